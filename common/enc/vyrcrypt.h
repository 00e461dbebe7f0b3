// AES-128 as a cipher object (Crypto), every operation through the crypto
// library's loader stub; the library is loaded on first use when start-up did
// not load it. Made by new_Crypto (common/enc/crypto.cpp); an object belongs
// to one thread at a time.
#pragma once

#include <cstdint>

#include "common/enc/crypto.h"

// A new AES-128 cipher object, or null with *rc set: 5802 when the library
// cannot be loaded, the mapped code of a failing library call, 102 without
// memory.
Crypto* vyrNewCrypto(uint8_t type, int* rc);
