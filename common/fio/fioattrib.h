// Attrib, the record that carries an object's attributes through the system,
// and AttribDep, its part that depends on the platform family. Filled by the
// file layer, converted to and from the wire by the platform layer
// (common/unx/attribdep.h). Plain data: no lock.
#pragma once

#include <cstdint>

struct S_mclass;

// Object kind in the low three bits of Attrib::type.
constexpr uint16_t ATTRIB_KIND_MASK = 0x0007;
constexpr uint16_t ATTRIB_KIND_FILE = 1;
constexpr uint16_t ATTRIB_KIND_DIR = 2;
constexpr uint16_t ATTRIB_KIND_SPECIAL = 4;
constexpr uint16_t ATTRIB_KIND_OTHER = 6;

// Attrib::stateFlags bit: the record was converted from an older attribute
// format (the comparison then treats it as attributes to be updated).
constexpr uint32_t ATTRIB_STATE_DOWNLEVEL = 1u << 30;

// Dependent layout versions of AttribDep::depType.
constexpr uint8_t ATTRIBDEP_VERSION_CURRENT = 8;
constexpr uint8_t ATTRIBDEP_VERSION_LOCALBKUP = 201;  // localBkupDepAttrib_t occupies the space

// Bytes of AttribDep::carried: 24 and then 4, kept unchanged between the wire
// and the record.
constexpr unsigned ATTRIBDEP_CARRIED_FIRST = 24;
constexpr unsigned ATTRIBDEP_CARRIED_SECOND = 4;

struct AttribDep {
  uint8_t depType;        // layout version: 8 current Unix layout, 201 local backup
  uint32_t inode;         // low 32 bits of st_ino
  uint32_t mode;          // st_mode
  uint32_t uid;
  uint32_t gid;
  uint32_t mtime;         // seconds since 1970
  uint32_t ctime;
  uint32_t aclSize;       // bytes of the structured ACL block; 0 when none
  uint32_t reserved;      // left zero; never carried on the wire
  uint32_t atime;
  uint64_t allocKB;       // space allocated, in KiB
  uint64_t extSize;       // 64-bit value of the version-8 pair
  uint32_t extValue;      // 32-bit value of the version-8 pair
  uint8_t carried[ATTRIBDEP_CARRIED_FIRST + ATTRIBDEP_CARRIED_SECOND];
  uint32_t aclChecksum;   // 0 when there is no ACL
  uint32_t rdevMajor;
  uint32_t rdevMinor;
  uint8_t xattrByte;      // applied on restore; 0 when read from the file system
  uint16_t tagCcsid;      // file tag code set; 0 here
  uint16_t tagFlags;      // file tag flags; 0 here
  uint64_t xattrSize;     // total size of the extended attributes
  uint32_t xattrChecksum;
};

struct Attrib {
  uint8_t os;             // operating-system code of the producing client; this platform 12
  uint8_t fs;             // file-system type code; 0 when unknown
  uint8_t client;         // client-kind code; 1, or 2 for a record without dependent part
  uint64_t size;          // object size in bytes
  uint16_t type;          // kind (ATTRIB_KIND_*) and type flags
  S_mclass* boundClass;   // management class bound to, null until bound
  uint32_t mcNum;
  uint32_t cgNum;
  uint8_t insDate[7];     // nfDate of the server's stored version; zero when read locally
  uint32_t stateFlags;    // ATTRIB_STATE_* and binding state bits
  uint16_t flags;         // one- and two-bit attribute flags
  uint8_t build;          // level stamp of the producing client
  uint8_t mod;
  uint32_t attrOnly;      // 1 for an attribute-only update
  AttribDep dep;
};
