// The process-wide state of the outside crypto library (AES-128): loaded once
// by the common start-up when the options select AES-128 and the program asks
// for it, released once by the common shut-down. Main thread only; no lock.
#pragma once

// The crypto library cannot be loaded.
constexpr int RC_VYR_LOAD_FAILED = 5802;

// The directory the crypto library is loaded from.
#define VYR_LIBRARY_DIR "/opt/quelm/kvr/client/vyr32"

// 0 when the library is ready; 5802 when it cannot be loaded (always on this
// build: the loader stub is not linked, so the library is never available).
int vyrGlobalInit();
// Releases the library's global state; harmless when it was never loaded.
void vyrGlobalCleanUp();
// 1 while the library is loaded.
int vyrIsLoaded();
