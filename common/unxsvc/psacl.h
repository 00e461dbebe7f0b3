// Access control lists of local objects: read for backup, written back on
// restore, sized and summed for the attribute comparison. POSIX lists go
// through the system's ACL library in the 12-byte entry form below; NFSv4
// lists through the security library loaded at run time. Called by the file
// layer and the ACL streams. No lock; the security library's look-ups are
// made once for the process under a once-only guard.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>

// ---- Entry form: 12 bytes, machine byte order, both models ----
// | model        | bytes 0-3          | bytes 4-7       | bytes 8-9      | bytes 10-11 |
// | 0 POSIX      | entry type (int32) | user/group id   | permission u16 | padding, 0  |
// | 1 NFSv4      | user/group id u32  | access mask u32 | flags u16      | type u16    |
constexpr unsigned PS_ACL_ENTRY_SIZE = 12;
constexpr unsigned PS_ACL_OFF_TYPE = 0;
constexpr unsigned PS_ACL_OFF_ID = 4;
constexpr unsigned PS_ACL_OFF_PERM = 8;
constexpr unsigned PS_ACL_OFF_PAD = 10;
// At most this many entries are read at once.
constexpr unsigned PS_ACL_MAX_ENTRIES = 1024;
// A POSIX list of fewer entries holds the base entries only and is not sent.
constexpr unsigned PS_ACL_MIN_POSIX_ENTRIES = 5;

// POSIX entry types; a default (inherited) entry adds PS_ACL_DEFAULT.
constexpr int32_t PS_ACL_USER_OBJ = 0x01;
constexpr int32_t PS_ACL_USER = 0x02;
constexpr int32_t PS_ACL_GROUP_OBJ = 0x04;
constexpr int32_t PS_ACL_GROUP = 0x08;
constexpr int32_t PS_ACL_CLASS_OBJ = 0x10;  // the mask
constexpr int32_t PS_ACL_OTHER_OBJ = 0x20;
constexpr int32_t PS_ACL_DEFAULT = 0x10000;

// ACL models.
constexpr unsigned long long PS_ACL_MODEL_POSIX = 0;
constexpr unsigned long long PS_ACL_MODEL_NFSV4 = 1;
// The file-system basic type of ZFS; on Linux its objects carry POSIX lists.
constexpr uint32_t PS_FS_BASIC_ZFS = 59;
// Operating-system id of the structured form made here.
constexpr uint64_t PS_ACL_OS_ID = 2;

// ---- Structured ACL buffer: every number a u64, least significant byte first ----
// | offset | field                                                        |
// |      0 | buffer version: 1                                            |
// |      8 | total length: 24 + the lengths of the sub-blocks             |
// |     16 | number of sub-blocks                                         |
// |     24 | first sub-block: its length (72 + AclSize rounded up to 8)   |
// |  24+ 8 | OsId                                                         |
// |  24+16 | OsVersion (major * 65536 + minor * 256 of the system)        |
// |  24+24 | FsType (file-system basic type; 0 when none)                 |
// |  24+32 | reserved, 0                                                  |
// |  24+40 | AclType (model 0 or 1)                                       |
// |  24+48 | reserved, 0                                                  |
// |  24+56 | reserved, 0                                                  |
// |  24+64 | AclSize: bytes of entries                                    |
// |  24+72 | the entries, then padding up to the next multiple of 8       |
// A sub-block starts where the previous one ends (its start plus its length).
constexpr unsigned PS_SACL_OFF_VERSION = 0;
constexpr unsigned PS_SACL_OFF_TOTAL = 8;
constexpr unsigned PS_SACL_OFF_COUNT = 16;
constexpr unsigned PS_SACL_HEADER = 24;
constexpr unsigned PS_SACL_SUB_OFF_LEN = 0;
constexpr unsigned PS_SACL_SUB_OFF_OSID = 8;
constexpr unsigned PS_SACL_SUB_OFF_OSVERSION = 16;
constexpr unsigned PS_SACL_SUB_OFF_FSTYPE = 24;
constexpr unsigned PS_SACL_SUB_OFF_ACLTYPE = 40;
constexpr unsigned PS_SACL_SUB_OFF_ACLSIZE = 64;
constexpr unsigned PS_SACL_SUB_HEADER = 72;
constexpr uint64_t PS_SACL_VERSION = 1;

// One sub-block's header, then its entries (borrowed, AclSize bytes).
struct structuredAclSubblock_t {
  uint64_t OsId;
  uint64_t OsVersion;
  uint64_t FsType;
  uint64_t reserved1;
  uint64_t AclType;
  uint64_t reserved2;
  uint64_t reserved3;
  uint64_t AclSize;
  unsigned char* entries;
};

// Length of a one-sub-block buffer for aclSize bytes of entries:
// 24 + 72 + aclSize rounded up to a multiple of 8.
uint64_t psStructAcl_SimpleLenght(uint64_t aclSize);
// The buffer of one sub-block, allocated (free with dsFree) into *out with
// its length in *len: 0, or 102.
int psStructAcl_SingleSubblockToBuffer(const structuredAclSubblock_t* sub, unsigned char** out,
                                       uint64_t* len);
// The sub-blocks of buf[0, len), their entries pointing into buf, as an
// allocated array (free with dsFree) of *count records: 0, or 102 when no
// memory or the buffer is not well formed (a length, count or size beyond the
// bytes given, an entry size that is not whole entries, another version).
int psStructAcl_BufferToSubblockList(const unsigned char* buf, uint64_t len,
                                     structuredAclSubblock_t** list, unsigned* count);

// Fills sub for size bytes of model's entries of an object on a file system
// of type fsType, for this machine.
void makeAclStruct(structuredAclSubblock_t* sub, unsigned char* entries, int size,
                   unsigned long long model, uint32_t fsType);
// 0 when the sub-block was made on this platform, else -1.
int checkAclStruct(const structuredAclSubblock_t* sub);

// The model of a file system's basic type (POSIX for every type on Linux, ZFS
// included) and the size of one entry. 0.
int psGetACLTypeAndSize(uint32_t basicType, unsigned long long* model, unsigned* entrySize);
unsigned psGetACLStructSize(unsigned long long model);  // 12

// ---- The object an ACL operation works on ----
// Bits of psAclObject_t::flags and ::status.
constexpr uint32_t PS_ACL_FLAG_READ = 0x1;        // the stream read the ACL
constexpr uint32_t PS_ACL_STATUS_RESTORED = 0x2;  // the ACL was written to the object

struct psAclObject_t {
  const char* name;    // full name of the object
  int fd;              // descriptor open on the object, or -1: opened here by name
  int follow;          // 1: a symbolic link at name was followed by the scan
  int byName;          // 1 for directories and special files (no data descriptor)
  uint32_t basicType;  // file-system basic type, recorded in the structured form
  int nfs4;            // 1: the NFSv4 model of the security library, whatever basicType says
  uint32_t ownerUid;   // owner of the object, for the owner checks and the retry
  uint64_t ino;        // inode the scan saw; 0: not checked
  // Not null: the last component of name, opened relative to atDir (the
  // open directory the scan read it from) instead of by the full name.
  const char* leaf;
  DIR* atDir;
  // Not null: pathFd is an O_PATH descriptor the caller holds on the object
  // and *pathStat its fstat. The lists are read through it, with no open and
  // no inode check of their own: the descriptor is the object the caller saw.
  const struct stat* pathStat;
  int pathFd;
  // Not null (with leaf and atDir): the caller's stat of leaf, taken by name
  // (following a link there only when follow is set). The entry is first asked by name
  // whether it stores a list (psAclProbeAt); only one that does, or one the
  // probe cannot answer for, is opened and read, its inode checked against ino.
  const struct stat* leafStat;
  // Not null (with fd): the caller's fstat of fd, taken for this same read;
  // the object is not stat'ed again (its inode is still checked).
  const struct stat* fdStat;
  // Not null (with no leaf, no descriptor): the caller's stat of name itself,
  // taken by the full name (following a link there when follow is set). The
  // object is first asked by that name whether it stores a list
  // (psAclProbeName); only one that does, or one the question cannot be
  // answered for, is opened and read, its inode checked against ino.
  const struct stat* nameStat;
  uint32_t* flags;   // the stream's flag word, or null
  uint32_t* status;  // the open file's status word, or null
};

// The checksum the attribute comparison keeps (CheckSumBuff of the file layer's
// utilities): buffer, length, result, start value.
using psAclSumFn = void (*)(void* buf, unsigned len, unsigned* out, unsigned start);

// Opening by name uses O_NOFOLLOW unless follow is set and checks the inode
// when ino is set, so a link or another object swapped in is neither read nor
// written: such a read or write gives 153.

// ---- Asking an entry by name whether it stores a list ----
enum psAclProbe_t {
  PS_ACL_PROBE_NONE = 0,     // no list of its own: its lists are those its mode makes
  PS_ACL_PROBE_FOUND = 1,    // an access list, or for a directory a default list, is stored
  PS_ACL_PROBE_UNKNOWN = 2,  // no answer by name: read the lists through a descriptor
};
// Whether entry leaf of the directory open on dirFd stores a POSIX list (for
// isDir also the default list), asked of the entry itself, never of what a
// symbolic link in its place points to, and without copying the list. The
// kernel's getxattrat does this in one call; where the kernel has no such
// call or refuses it (ENOSYS, EBADF, EINVAL, E2BIG) the answer is UNKNOWN
// from then on for the whole process. Any other failure is UNKNOWN for that
// entry alone. No lock.
// With follow, a symbolic link at leaf is followed and its target asked.
psAclProbe_t psAclProbeAt(int dirFd, const char* leaf, bool isDir, bool follow = false);
// Whether the directory held by dirFd (an O_PATH descriptor will do) stores
// a default list, asked of the directory itself without copying the list:
// NONE also where its file system keeps no lists at all; UNKNOWN when it
// cannot be asked. No lock.
psAclProbe_t psDefaultAclProbeFd(int dirFd);
// The same question asked of the object a full name resolves to, following
// a symbolic link at the name only when follow is set: NONE only when neither
// list is there, UNKNOWN when the object cannot be asked. No lock.
psAclProbe_t psAclProbeName(const char* name, bool isDir, bool follow);
// False once the process knows psAclProbeAt cannot answer.
bool psAclProbeUsable();
// For tests: 0 switches the probe off as an old kernel would (UNKNOWN, and
// psAclProbeUsable false); 1 gives the kernel's answers again.
void psAclProbeEnable(int on);

// ---- Legacy stream: the POSIX entries alone ----
// Reads up to min(len / 12, 1024) entries into buf; *done 0 for a list of
// base entries only. 0 or the translated error.
int psACLRead(psAclObject_t* obj, void* buf, unsigned len, unsigned* done);
// Writes len / 12 entries. A caller who is neither the superuser nor the
// owner writes nothing; a file system without ACLs takes the stream as written.
int psACLWrite(psAclObject_t* obj, void* buf, unsigned len, unsigned* done);
// Size (count * 12, 0 for base entries only) and checksum (sum from 0, padding
// zeroed) of the legacy list. 0, 102, or the translated error.
int psGetACLAttrib(psAclObject_t* obj, uint32_t* size, uint32_t* checksum, psAclSumFn sum);

// ---- Structured stream ----
// Reads the entries and writes the one-sub-block buffer into buf; the number
// read is limited so that the whole buffer fits in len. *done its length, 0
// when there is nothing to send.
int psStructACLRead(psAclObject_t* obj, void* buf, unsigned len, unsigned* done);
// Writes every sub-block of buf made on this platform for the object's model.
int psStructACLWrite(psAclObject_t* obj, void* buf, unsigned len, unsigned* done);
// *size: psStructAcl_SimpleLenght of the entries, *checksum their sum (0 and 0
// when nothing is sent). 0, 102, 115 (NFSv4 without the security library),
// -1 (the trivial-list test failed), or the translated error.
int psStructACLGetAttrib(psAclObject_t* obj, uint64_t* size, uint64_t* checksum, psAclSumFn sum);

// Takes the object's own lists away: its access list becomes the one its
// mode makes and a directory's default list goes, so that nothing made in
// it inherits entries. Nothing for a caller who is neither the superuser
// nor the owner, nor where the object stores no list or its file system
// keeps none. 0, 153 for another object than the scan saw, or the
// translated error.
int psAclDropLists(psAclObject_t* obj);

// ---- Security library (NFSv4 lists) ----
// The library's ACL record handed to acl_set and facl_set.
struct acl_info {
  int acl_type;  // model
  int acl_cnt;   // entries
  int acl_entry_size;
  int acl_flags;   // PS_ACL_INFO_ISDIR for a directory
  void* acl_aclp;  // the entries
};
constexpr int PS_ACL_INFO_ISDIR = 2;
// Commands of the library's acl call.
constexpr int PS_ACE_GETACL = 4;
constexpr int PS_ACE_GETACLCNT = 6;

using psAclFn = int (*)(char*, int, int, void*);
using psAclSetFn = int (*)(const char*, acl_info*);
using psFaclSetFn = int (*)(int, acl_info*);
using psAclTrivialFn = int (*)(char*);

// The library's entries are looked up once through psGetFunctionPointer (psplugin.h).
// The cached pointers (null after a failed look-up): 0, or 115.
int psGetACLFunctionPointer(psAclFn* out, int unused);
int psGetACLSETFctPointers(psAclSetFn* setOut, psFaclSetFn* fsetOut, int unused);
int psGetACLTrivialFctPointer(psAclTrivialFn* out, int unused);

// Runs fn(ctx) with the calling thread's file-system user id switched to uid
// and puts it back; other threads keep their ids throughout. Returns fn's
// result, or -1 with errno EPERM when the switch is refused.
int psAclRunAsOwner(uint32_t uid, int (*fn)(void*), void* ctx);
