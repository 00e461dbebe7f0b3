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

// In memory the same fields in the same order.
struct localBkupDepAttrib_t {
  uint8_t version;      // 201
  uint8_t carried[7];   // the backup date, carried unchanged
  uint64_t size;
  uint8_t attribByte;
  uint8_t location;
  uint16_t stateFlags;
  uint32_t backupType;
};
static_assert(sizeof(localBkupDepAttrib_t) == LB_DEPATTR_LEN, "in-memory form keeps its layout");

// Writes the 24-byte form; returns 24.
int lbDepAttibToNet(unsigned char* net, localBkupDepAttrib_t* dep);
// Reads the 24-byte form; 109 for null pointers or a version other than 201
// (the record is then untouched), else 0.
int lbNetToDepAttib(localBkupDepAttrib_t* dep, unsigned char* net, unsigned char version);
