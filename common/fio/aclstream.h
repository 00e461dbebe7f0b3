// The access-control-list blocks of the object byte stream (fiostream.h):
// the older family (block type 0x11, restored only) and the structured one
// (0x23, the buffer of common/unxsvc/psacl.h) over a local file handle
// (hlopen.h), and the readers of an object's ACL size and checksum. Called
// through the stream's block table; no lock.
#pragma once

#include <cstdint>

#include "common/fio/fioattrib.h"
#include "common/unxsvc/psacl.h"

struct fileSpec_t;
struct HlHandle;

constexpr uint32_t ACL_EYECATCHER = 0xACACACAC;
constexpr uint32_t ACL_EYECATCHER_CLOSED = 0xFFFFFFFF;

// AclHandle::state bit: the list has been read (the platform's
// PS_ACL_FLAG_READ).
constexpr uint32_t ACL_STATE_READ = PS_ACL_FLAG_READ;

// One open ACL block. Fields in order.
struct AclHandle {
  uint32_t eyeCatcher;  // ACL_EYECATCHER while valid
  int32_t seqNum;       // process-wide count of ACL opens (traced)
  uint32_t state;       // ACL_STATE_*
  HlHandle* local;      // mode, attributes and name of the object
  fileSpec_t* spec;     // structured family only; null for the older one
  psAclObject_t obj;    // what the platform's ACL calls work on
};

// Open: a read mode with the local handle's aclSize of 0 gives 0 and no
// handle (the block is empty); read modes report that size in sizeOut.
// 0, 102, 109, 110 for a local handle that is not one.
int ACLOpen(fileSpec_t* spec, Attrib* attrib, int16_t mode, uint64_t* sizeOut, void** handleOut,
            void* local);
int StructACLOpen(fileSpec_t* spec, Attrib* attrib, int16_t mode, uint64_t* sizeOut,
                  void** handleOut, void* local);
// The first read delivers the whole list (up to len bytes), every later one
// 0 bytes. 106 for a handle opened for writing, 110, or the platform's code.
int ACLRead(void* h, uint8_t* buf, uint32_t len, uint32_t* got);
int StructACLRead(void* h, uint8_t* buf, uint32_t len, uint32_t* got);
// Applies owner, permissions and times of the local handle's attributes
// (for root or the owner), then the list. The space-management modes take
// the block as written without applying it. 106 for a mode other than 2 or
// 4, 110, or the platform's code.
int ACLWrite(void* h, uint8_t* buf, uint32_t len, uint32_t* written);
int StructACLWrite(void* h, uint8_t* buf, uint32_t len, uint32_t* written);
// Frees the handle: 0 or 110.
int ACLClose(void* h);
int StructACLClose(void* h);

// Size and checksum of the older list into attrib (0 and 0 without one); a
// 106 for a caller other than root becomes 0.
int fioGetACL_Attrib(fileSpec_t* spec, Attrib* attrib);
// aclSize and aclChecksum of the structured list into attrib: 0 and 0 with
// SKIPACL and for objects other than files and directories. A 106 for a
// caller other than root becomes 0; other codes are the platform's.
int StructACLGetAttrib(fileSpec_t* spec, Attrib* attrib);

// Takes away the own lists of the object leaf inside the open directory
// dirFd, reached without following a link there (a link is left alone):
// psAclDropLists. spec names it for the traces and gives its file system.
int fioDropAclAt(int dirFd, const char* leaf, fileSpec_t* spec);

// Rounds up to a multiple of 8.
uint64_t AlignTo8Bytes(uint64_t n);
// Length of a structured buffer holding one sub-block per non-zero length;
// 0 when there is none.
uint64_t psStructAcl_MultipleLenght(const uint32_t* lengths, uint32_t count);
