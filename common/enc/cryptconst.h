// The built-in constants of the ciphers: every program that derives keys from
// key texts, reads streams another program wrote or checks a stored
// key-check value uses these values, so they never change. Included by the
// cipher objects (crypto.cpp, vyrcrypt.cpp).
#pragma once

#include <cstdint>

// DES-56: the one-shot and key-derivation initial chaining value, the
// key-derivation key and the streaming initial chaining value.
constexpr uint8_t CRYPT_DES_ONESHOT_IV[8] = {0x5A, 0x3C, 0x96, 0xE1, 0x2D, 0x78, 0xB4, 0x0F};
constexpr uint8_t CRYPT_DES_DERIVE_KEY[8] = {0x3B, 0x8E, 0x51, 0xC7, 0x6D, 0x02, 0xF9, 0xA4};
constexpr uint8_t CRYPT_DES_STREAM_IV[8] = {0xC4, 0x1F, 0x7A, 0x93, 0x0E, 0x68, 0xD5, 0x2B};

// AES-128: the key-derivation key. The cipher calls pass an all-zero
// initialisation vector.
constexpr uint8_t CRYPT_AES_DERIVE_KEY[16] = {0x8D, 0x27, 0xE4, 0x51, 0x0B, 0xC6, 0x93, 0x7A,
                                              0x3F, 0xD8, 0x62, 0xA5, 0x1C, 0xF0, 0x49, 0xB7};
constexpr uint8_t CRYPT_AES_IV[16] = {};

// The key-check value: a running product modulo a prime from a start value,
// a zero byte counting as a fixed substitute.
constexpr uint32_t CRYPT_CHECKSUM_START = 0x2F1B3D5Bu;
constexpr uint32_t CRYPT_CHECKSUM_ZERO = 0xA7u;
constexpr uint64_t CRYPT_CHECKSUM_MODULUS = 4294967291u;  // the largest 32-bit prime
