// The process-wide state of the outside crypto library (AES-128): loaded once
// by the common start-up when the options select AES-128 and the program asks
// for it, or by the first AES-128 cipher object; released once by the common
// shut-down. No lock: loading at first use is not serialised.
#pragma once

#include "vyr/vyrstub.h"

// A library call reported failure (message 1467 is logged).
constexpr int RC_VYR_CALL_FAILED = 5801;
// The crypto library cannot be loaded.
constexpr int RC_VYR_LOAD_FAILED = 5802;

// The directory the crypto library is loaded from.
#define VYR_LIBRARY_DIR "/opt/quelm/kvr/client/vyr32"

// The library's context while it is loaded, else null.
extern VYR_t* ctxP;

// 0 when the library is ready or not to be used (TESTFLAGS NOAES); 5802 when
// it cannot be loaded; the mapped code of a failing set-up call. With
// TESTFLAGS LOCALVYR the library comes from the installation directory of the
// options (the current directory without options) instead of VYR_LIBRARY_DIR.
int vyrGlobalInit();
// Releases the library; harmless when it was never loaded.
void vyrGlobalCleanUp();
// 1 while the library is loaded.
int vyrIsLoaded();
// Whether AES-128 may be used at all: false with TESTFLAGS NOAES.
bool vyrIsSupported();
// 0 for a major code of 0 (success) or 1 (warning), else 5801. A 5801, or any
// status when logAlways is set, is traced and logged (message 1467) with
// function as the name of the call.
int vyrMapStatus(const VYR_STATUS_t* status, const char* function, int logAlways);
// The same for the context's last status (VYRC_GetStatus), logAlways 0.
int vyrMapStatus(VYR_t* ctx, const char* function);
