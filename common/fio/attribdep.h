// The Unix attribute dependent block: the platform part of an object's
// attributes as the client sends it behind the attribute header
// (transCliAttribDep) and reads it back from query results
// (transSrvAttribDep); and the owner information of a record. No lock.
//
// Block layout (ATTRIBDEP_LEN bytes). Integers are big-endian except the two
// areas marked host order, which are copied byte for byte from the record.
// "read from" is the block version from which the receiver reads the field.
// | offset | size | field                                        | read from |
// |      0 |    1 | block version (the record's version, 8)      | always    |
// |      1 |    4 | inode number                                 | always    |
// |      5 |    4 | mode                                         | always    |
// |      9 |    4 | owner user id                                | always    |
// |     13 |    4 | owner group id                               | always    |
// |     17 |    4 | modification time                            | always    |
// |     21 |    4 | change time                                  | always    |
// |     25 |    4 | ACL size                                     | always    |
// |     29 |    4 | access time                                  | always    |
// |     33 |    4 | allocated KiB, low 32 bits (high read as 0)  | always    |
// |     37 |   24 | carried bytes, host order                    | always    |
// |     61 |    4 | carried bytes, host order                    | always    |
// |     65 |    4 | ACL checksum                                 | always    |
// |     69 |    4 | device major number                          | 2         |
// |     73 |    4 | device minor number                          | 2         |
// |     77 |    1 | extended-attribute byte                      | always    |
// |     78 |    2 | file tag code set                            | 5         |
// |     80 |    2 | file tag flags                               | 5         |
// |     82 |    8 | zero; never read                             | -         |
// |     90 |    8 | extended-attribute size                      | 7         |
// |     98 |    4 | extended-attribute checksum                  | 7         |
// |    102 |    8 | 64-bit value of the version-8 pair           | 8         |
// |    110 |    4 | 32-bit value of the version-8 pair           | 8         |
// A block whose version byte is 201 is the local-backup form (fio/lbattrib.h).
//
// Old block (read only; carried by the oldest header forms): seven big-endian
// 32-bit words at 0, 4, ... 24: inode, mode, uid, gid, mtime, ctime, ACL size.
#pragma once

#include "common/fio/fioattrib.h"
#include "common/unx/idnames.h"
#include "common/ut/nfdate.h"

constexpr int ATTRIBDEP_LEN = 114;
constexpr unsigned ADB_OFF_VERSION = 0;
constexpr unsigned ADB_OFF_INODE = 1;
constexpr unsigned ADB_OFF_MODE = 5;
constexpr unsigned ADB_OFF_UID = 9;
constexpr unsigned ADB_OFF_GID = 13;
constexpr unsigned ADB_OFF_MTIME = 17;
constexpr unsigned ADB_OFF_CTIME = 21;
constexpr unsigned ADB_OFF_ACLSIZE = 25;
constexpr unsigned ADB_OFF_ATIME = 29;
constexpr unsigned ADB_OFF_ALLOCKB = 33;
constexpr unsigned ADB_OFF_CARRIED1 = 37;
constexpr unsigned ADB_OFF_CARRIED2 = 61;
constexpr unsigned ADB_OFF_ACLCHECKSUM = 65;
constexpr unsigned ADB_OFF_RDEVMAJOR = 69;
constexpr unsigned ADB_OFF_RDEVMINOR = 73;
constexpr unsigned ADB_OFF_XATTRBYTE = 77;
constexpr unsigned ADB_OFF_TAGCCSID = 78;
constexpr unsigned ADB_OFF_TAGFLAGS = 80;
constexpr unsigned ADB_OFF_ZERO = 82;
constexpr unsigned ADB_ZERO_LEN = 8;
constexpr unsigned ADB_OFF_XATTRSIZE = 90;
constexpr unsigned ADB_OFF_XATTRCHECKSUM = 98;
constexpr unsigned ADB_OFF_EXTSIZE = 102;
constexpr unsigned ADB_OFF_EXTVALUE = 110;

// Block versions from which the optional fields are present.
constexpr unsigned ADB_VER_RDEV = 2;
constexpr unsigned ADB_VER_TAG = 5;
constexpr unsigned ADB_VER_XATTR = 7;
constexpr unsigned ADB_VER_EXT = 8;

constexpr int ATTRIBDEP_OLD_LEN = 28;
constexpr unsigned ADB_OLD_OFF_INODE = 0;
constexpr unsigned ADB_OLD_OFF_MODE = 4;
constexpr unsigned ADB_OLD_OFF_UID = 8;
constexpr unsigned ADB_OLD_OFF_GID = 12;
constexpr unsigned ADB_OLD_OFF_MTIME = 16;
constexpr unsigned ADB_OLD_OFF_CTIME = 20;
constexpr unsigned ADB_OLD_OFF_ACLSIZE = 24;

// The network attribute header belongs to the backup pipeline; this unit reads
// only its byte 0 (major version) and byte 7 (client kind of the attributes).
struct NetAttribHdr;
constexpr unsigned NAH_OFF_MAJOR = 0;
constexpr unsigned NAH_OFF_CLIENT = 7;

// The platform-neutral owner information of an object.
struct PSObjInfo {
  char owner[PS_ID_NAME_MAX + 1];  // UidToName of the owner
  char group[PS_ID_NAME_MAX + 1];  // GidToName of the group
  nfDate ctime;                    // change time, local
};

// Writes the block for the record into out (room for ATTRIBDEP_LEN bytes) and
// returns its length; a version-201 record is written in the local-backup
// form and the result of that writer is returned.
int transCliAttribDep(unsigned char* out, AttribDep* dep);

// Fills attr->dep from a received block. Under a header of major version 5,
// 6 or 7 with client kind 1 the block has the layout above; otherwise it is
// the old block (attr is then marked ATTRIB_STATE_DOWNLEVEL, version 8, and
// its allocated KiB computed from attr->size). blockLen, when above 0, bounds
// what is read: fields behind it stay 0. Returns 0.
int transSrvAttribDep(NetAttribHdr* hdr, Attrib* attr, unsigned char* block, int blockLen);

// Attributes of another platform family are not converted here: clears the
// record and returns RC_CROSS_PLATFORM_ATTRIBS (922).
int psCrossClientCnvtAttribs(AttribDep* dep, unsigned char* block, int blockLen,
                             unsigned long long size, unsigned char os, unsigned char client);

// Owner and group names and the local change time of the record. Nothing is
// done when either pointer is null.
void psGetObjAttributes(const AttribDep* dep, PSObjInfo* info);
