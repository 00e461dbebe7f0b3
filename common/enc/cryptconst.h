// The built-in constants of the ciphers: every program that derives keys from
// key texts, reads streams another program wrote or checks a stored
// key-check value uses these values, so they never change. Included by the
// cipher objects (crypto.cpp, vyr/vyrcrypt.cpp) and the crypto library loader.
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

// The two key texts handed to the crypto library's initialisation: 512
// hexadecimal digits each. Our own library ignores them.
constexpr unsigned CRYPT_LIB_KEY_TEXT_LEN = 512;
constexpr char CRYPT_LIB_KEY_TEXT1[] =
    "1CFCAD234C510280F0246A5E7964AA5FF00552A6EBB5A021CAD9DADCF8305BE3"
    "19DCE1BE09CAEC0DBC9A29A7132390734EE825E3652D2722F9DC0BC9AE4A638A"
    "78E569F1795470D2FFA8B7E4F9D0EF669AB0B5FD4EB30F3B476C88EF9590969D"
    "09FD23C95D2A930CF35DF70C52C2C7D58AE58B033DD75D79C768CB27DE04E148"
    "0B37A35C772A816DE8ACCC02317CE9802708C9083B79E355D240E5D7EE7AC074"
    "82FF10655AE4A1E5DE8FA7AFE45D6B7B669DD639387787809C84A1B9AA934602"
    "F0933B5FC2E47D8F16012731971BA1AE1636BDD6CEC3B06DC63E67901E4D34F7"
    "CA5EDCDE7A6809057F352415FEC0F39D35FC0603A100F99503B43B6F2ACD8941";
constexpr char CRYPT_LIB_KEY_TEXT2[] =
    "7E27C4DC3B26C719B98B0FB67C215C3F01F18EEA4907567FD2C87DAB13304348"
    "652FF05B32B00FE1AA44AAC4D4513BB0087AFA15DCFCE9AB3CBDDD6F5F163B88"
    "7BF9BA1EC4028F8DE53DF1159FAC731715E519F36D967050047351107272D615"
    "80A2FD77F3A829C0BA3A5C4D5288019830BF51B22AA3DC7CEA2AC0530D77391B"
    "6B577AEB53557FFAB42A56CEF095F413C5E10B0E3D2B8334EA389DC96C87D8AE"
    "47B040385040F86B539BE6D7E8F1EAD49A8240E555A899503BD8CEC10B11DF8B"
    "F1BD7493890181E23B85A61671D9FDE3DC81E307ECB1E73E579D49043000F24D"
    "EE2FCC82D6FB966EFEFC93FCA8F3FA24087F9139D7B5437FB2E9D07D9F0EEF66";
static_assert(sizeof CRYPT_LIB_KEY_TEXT1 - 1 == CRYPT_LIB_KEY_TEXT_LEN);
static_assert(sizeof CRYPT_LIB_KEY_TEXT2 - 1 == CRYPT_LIB_KEY_TEXT_LEN);
