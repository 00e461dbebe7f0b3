// The local-backup dependent attributes: the 24-byte block that takes the
// place of the Unix dependent block in local-backup group objects, and its
// network form. Called by the attribute block converters; no lock.
//
// Network form (24 bytes, integers big-endian):
// | offset | size | field                 |
// |      0 |    1 | version: 201          |
// |      1 |    7 | carried bytes         |
// |      8 |    8 | u64 value             |
// |     16 |    1 | u8 value              |
// |     17 |    1 | u8 value              |
// |     18 |    2 | u16 value             |
// |     20 |    4 | u32 value             |
#pragma once

#include <cstdint>

constexpr int LB_DEPATTR_LEN = 24;
constexpr unsigned LB_OFF_VERSION = 0;
constexpr unsigned LB_OFF_CARRIED = 1;
constexpr unsigned LB_OFF_U64 = 8;
constexpr unsigned LB_OFF_U8A = 16;
constexpr unsigned LB_OFF_U8B = 17;
constexpr unsigned LB_OFF_U16 = 18;
constexpr unsigned LB_OFF_U32 = 20;
constexpr uint8_t LB_DEPATTR_VERSION = 201;

// In memory the same fields in the same order. The group code fills the
// values; this layer only converts them and never interprets them.
struct localBkupDepAttrib_t {
  uint8_t version;      // LB_DEPATTR_VERSION
  uint8_t carried[7];   // copied unchanged in both directions
  uint64_t size;        // the u64 value
  uint8_t attribByte;   // the first u8 value
  uint8_t location;     // the second u8 value
  uint16_t stateFlags;  // the u16 value
  uint32_t backupType;  // the u32 value
};
static_assert(sizeof(localBkupDepAttrib_t) == LB_DEPATTR_LEN, "in-memory form keeps its layout");

// Writes the 24-byte form; returns 24 (109 for null pointers).
int lbDepAttibToNet(unsigned char* net, localBkupDepAttrib_t* dep);
// Reads the 24-byte form; 109 for null pointers or a version other than 201
// (the record is then untouched), else 0.
int lbNetToDepAttib(localBkupDepAttrib_t* dep, unsigned char* net, unsigned char version);
