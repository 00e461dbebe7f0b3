// The restore side of the object data prefix: reads it from an object's
// first data verb, prepares the expander and the decrypting cipher, proves
// the key before data is written, and takes the server's transparent key.
// Called by the writer (restwrite.h) on the verb loop's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ba/restore/restwrite.h"

// Object data prefix, as the backup side writes it:
// | offset | size | field                                            |
// |      0 |    1 | marker; bit 7 clear: it is the compression byte  |
// |      1 |    1 | version 3 (or 2)                                 |
// |      2 |    1 | compression                                      |
// |      3 |    1 | encryption (bit 7: key-check value present)      |
// |      4 |    1 | build (version 2: five bytes not used)           |
// |      5 |    1 | modification level                               |
// |      6 |    4 | key-check value, big-endian (version 2: at 9, own order) |
constexpr uint8_t RT_MARKER_HDR = 0x80;
constexpr uint8_t RT_FDB_V2 = 2;
constexpr uint8_t RT_FDB_V3 = 3;
constexpr uint8_t RT_FDB_V2_BODY = 12;
constexpr uint8_t RT_FDB_V3_BODY = 9;
// Encrypted bytes the key check needs beyond the cipher's overhead.
constexpr uint32_t RT_KEYCHECK_BYTES = 10;

// dataP and dataLen of the current verb from its code and header.
void rcLocateVerbData(RestoreData_t* rd);

// Whether an object's data as its first data verb brings it (data[0, len),
// after the verb's header) is stored as it is: its whole prefix in this
// verb, neither compressed nor enciphered. Reads nothing but the bytes.
bool rcPlainData(const uint8_t* data, uint32_t len);

// Reads the prefix (possibly across two verbs; bFdbPending then asks for
// the next) and creates rd->cipher for an encrypted object. 0, 150 unknown
// version, 4584 encryption not usable, 4581 no key and no prompting, or the
// expander's, the callback's or the cipher's code.
int rcInitDataTransformer(RestoreData_t* rd, void* rObj, keyRingObject* keyRing);

// Proves the object's key with the first encrypted bytes data[0, len):
// *valid 1 when it decrypts the key-check value; too little data sets both
// flags and answers 0. 140 for a wrong transparent key.
int CheckKeyValidity(void* rObj, RestoreData_t* rd, keyRingObject* keyRing, const uint8_t* data,
                     uint32_t len, int* valid, int* notChecked);

// Takes the server's transparent key field[0, len) into rd: 4580 when the
// field is RW_KEY_FIELD_MAX + 1 bytes or more, or the key in it longer than
// RW_KEY_TEXT_MAX, before anything is copied. Never traced.
int rcSetTransparentKey(RestoreData_t* rd, const uint8_t* field, uint32_t len);

// The temporary path of a sub-file restore: "/~kvrtemp/" then the name's
// hash and the time as 8 hexadecimal digits each, then suffix. 102 for a
// null out.
int rcBuildDcSubPath(char* out, const char* name, const char* suffix);

// Creates the sub-file temporary of rcBuildDcSubPath below base: the
// directory base/~kvrtemp is made 0700 when missing and must then be a
// directory of the effective user, not a link, open to no one else (lstat);
// the file is created O_CREAT|O_EXCL|O_NOFOLLOW 0600. 0 with the full name
// in out (outSize bytes) and the open descriptor in *fd; 106 for a
// directory that fails the check, 119 when the name does not fit, else the
// errno translation.
int rcCreateDcSubFile(const char* base, const char* name, const char* suffix, char* out,
                      size_t outSize, int* fd);
