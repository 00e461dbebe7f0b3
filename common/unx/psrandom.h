// Random bytes from the kernel's generator, for keys and generated passwords.
// Called by the cipher objects; no lock (the kernel call is thread-safe).
#pragma once

#include <cstddef>

// Fills buf[0, len) from getrandom(2), resuming after signals and short
// reads. 0, or the errno translation when the generator cannot be read (buf
// is then zeroed, never left half random).
int psGetRandom(void* buf, size_t len);
