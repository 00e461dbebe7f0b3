// The network attribute block: the attribute header that the backup pipeline
// writes in front of an object's dependent attribute block and that travels
// unchanged as the object's objInfo. The insert and update builders copy it;
// the query readers (common/cu/cuqrepos.h) decode it. AttribToNet writes the
// header; the save/restore pair keeps the producer's decisions across a fresh
// read of a file's attributes. No lock.
//
// Current formats (major version 5 to 7; this client writes 7.9), big-endian:
//   offset size field
//   0      1    major version
//   1      1    minor version
//   2      1    header length: where the dependent block starts (22)
//   3      2    dependent block length
//   5      1    platform (12 = this client's platform)
//   6      1    file-system type
//   7      1    client kind: 1 backup-archive client, 2 and 3 interface-library clients
//   8      8    object size, high word first
//   16     2    object type
//   18     1    flags 0-7: bits 0-5 carried, bit 5 compressed, bit 6 (major 7),
//               bit 7 encrypted (major 7, minor 9 and later)
//   19     1    flags 8-11 (major 7, minor 9 and later): bit 0 client-managed key,
//               bit 1 AES-128 (clear: DES-56), bit 2 real file-space name, bit 3
//   20     1    build (major 7)
//   21     1    modification in bits 0-6 (major 7); bit 7 attributes only, no data
// Old formats (major 1 and 2):
//   1 dependent block length, 2 platform, 3 file-system type, 4-7 object size
//   (32 bits), 8-9 object type, dependent block from 10.
// Interface-library formats (major 3 and 4): 2-3 object-info length, the
// object info from 4.
#pragma once

#include <cstdint>

#include "common/fio/attribdep.h"

struct NetAttribHdr {
  uint8_t bytes[22];
};
static_assert(sizeof(NetAttribHdr) == 22, "the network attribute header is 22 bytes");

constexpr unsigned NAH_LEN = sizeof(NetAttribHdr);
// NAH_OFF_MAJOR (0) and NAH_OFF_CLIENT (7) come from attribdep.h.
constexpr unsigned NAH_OFF_MINOR = 1;
constexpr unsigned NAH_OFF_HDRLEN = 2;
constexpr unsigned NAH_OFF_DEPLEN = 3;
constexpr unsigned NAH_OFF_PLATFORM = 5;
constexpr unsigned NAH_OFF_FSTYPE = 6;
constexpr unsigned NAH_OFF_SIZE = 8;
constexpr unsigned NAH_OFF_OBJTYPE = 16;
constexpr unsigned NAH_OFF_FLAGS1 = 18;
constexpr unsigned NAH_OFF_FLAGS2 = 19;
constexpr unsigned NAH_OFF_BUILD = 20;
constexpr unsigned NAH_OFF_MOD = 21;

constexpr unsigned char NAH_MAJOR_CURRENT = 7;
constexpr unsigned char NAH_MINOR_CURRENT = 9;
constexpr unsigned char NAH_MINOR_ENCRYPTION = 9;  // first minor of major 7 with flags 7-11
constexpr unsigned char NAH_MOD_ATTR_ONLY = 0x80;  // in the modification byte
constexpr unsigned char NAH_FLAG1_COMPRESSED = 0x20;
constexpr unsigned char NAH_FLAG1_BIT6 = 0x40;
constexpr unsigned char NAH_FLAG1_ENCRYPTED = 0x80;
constexpr unsigned char NAH_FLAG2_CLIENT_KEY = 0x01;
constexpr unsigned char NAH_FLAG2_AES128 = 0x02;

// Old formats.
constexpr unsigned NAH_OLD_OFF_DEPLEN = 1;
constexpr unsigned NAH_OLD_OFF_PLATFORM = 2;
constexpr unsigned NAH_OLD_OFF_FSTYPE = 3;
constexpr unsigned NAH_OLD_OFF_SIZE = 4;
constexpr unsigned NAH_OLD_OFF_OBJTYPE = 8;
constexpr unsigned NAH_OLD_DEP_START = 10;

// Interface-library formats.
constexpr unsigned NAH_API_OFF_LEN = 2;
constexpr unsigned NAH_API_OFF_INFO = 4;

constexpr unsigned char NAH_FLAG2_REAL_FSNAME = 0x04;
constexpr unsigned NAH_DEP_LEN_UNIX = 114;
constexpr unsigned NAH_MAX_OBJINFO = 1536;  // header, dependent block and case-map trailer

// Clears *hdr and fills it from attr: version 7.9, dependent length 114,
// flag bit 0 always clear.
void AttribToNet(NetAttribHdr* hdr, const Attrib* attr);
// Writes the dependent block of dep at out; answers its length.
int AttribDepToNetDep(unsigned char* out, AttribDep* dep);
void AttribSetDepAttribSize(NetAttribHdr* hdr, int size);

// The management-class binding and the producer's compression and encryption
// decisions of an Attrib; and, for a link the scan followed, which object the
// scan took: attributes read again through the link keep that object's
// device and inode, so that the read still takes only it.
struct SdAttrSave_t {
  S_mclass* boundClass;
  uint32_t mcNum;
  uint32_t cgNum;
  uint32_t stateFlags;
  uint16_t flags;  // flag bits 2, 3-4 and 7-10 only
  uint8_t linkFollowed;
  uint64_t dev;
  uint64_t ino;
};
void SaveAttrState(SdAttrSave_t* save, const Attrib* attr);
// Puts back what SaveAttrState took; every other field of attr stays.
void RestoreAttrState(Attrib* attr, const SdAttrSave_t* save);
