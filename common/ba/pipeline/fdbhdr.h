// The object data prefix: the marker byte and the object data header that
// begin every plain or compressed file data stream. The backup data senders
// (txnsend.h) write it with fdbBuildPrefix; the restore side reads it with
// fdbParsePrefix to learn how to undo compression and encryption. No lock.
//
// Version 3, written by this client (10 bytes, big-endian):
//   offset size field
//   0      1    marker 0x80: bit 7 set, a header follows
//   1      1    header version: 3
//   2      1    compression: the item's compress value, 0 when not compressed
//   3      1    encryption type: 0x81 DES-56, 0x82 AES-128, 0 none; bit 7 set:
//               a key-check value is present
//   4      1    build of the writing client
//   5      1    modification level of the writing client
//   6      4    key-check value over the first 10 bytes that were enciphered
// Version 2, read only (13 bytes): marker, version 2, compression, encryption,
//   5 unused bytes, key-check value in the writer's own byte order (this
//   platform's).
// Old form, read only (1 byte): bit 7 clear; the byte itself says compressed
//   (not 0) or not (0).
#pragma once

#include <cstdint>

constexpr unsigned FDB_PREFIX_LEN = 10;     // the version-3 prefix
constexpr unsigned FDB_PREFIX_V2_LEN = 13;  // marker + 12 header bytes
constexpr unsigned FDB_PREFIX_OLD_LEN = 1;

constexpr unsigned FDB_OFF_MARKER = 0;
constexpr unsigned FDB_OFF_VERSION = 1;
constexpr unsigned FDB_OFF_COMPRESS = 2;
constexpr unsigned FDB_OFF_ENCRYPT = 3;
constexpr unsigned FDB_OFF_BUILD = 4;
constexpr unsigned FDB_OFF_MOD = 5;
constexpr unsigned FDB_OFF_KEYCHECK = 6;
constexpr unsigned FDB_V2_OFF_KEYCHECK = 9;

constexpr uint8_t FDB_MARKER = 0x80;
constexpr uint8_t FDB_VERSION_CURRENT = 3;
constexpr uint8_t FDB_VERSION_2 = 2;
constexpr uint8_t FDB_ENCR_HAS_KEYCHECK = 0x80;  // in the encryption byte
constexpr uint8_t FDB_BUILD_CURRENT = 38;
constexpr uint8_t FDB_MOD_CURRENT = 0;

// The header as readers hold it. An old-form stream has version 0.
struct FdbHdr {
  uint8_t version;
  uint8_t compress;
  uint8_t encrypt;
  uint8_t build;
  uint8_t mod;
  uint32_t keyCheck;
};

// Writes the version-3 prefix of hdr's compress, encrypt, build, mod and
// keyCheck into out[0, FDB_PREFIX_LEN); hdr->version is not consulted.
void fdbBuildPrefix(uint8_t* out, const FdbHdr* hdr);

// Reads the prefix at the start of buf[0, len) into *hdr and sets *consumed
// to its length (10, 13 or 1). 0, or 131 for an empty buffer, a header
// version other than 2 and 3, or a buffer shorter than its version's prefix.
int fdbParsePrefix(const uint8_t* buf, unsigned len, FdbHdr* hdr, unsigned* consumed);
