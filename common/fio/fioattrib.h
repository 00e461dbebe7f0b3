// Attrib, the record that carries an object's attributes through the system,
// and AttribDep, its part that depends on the platform family; and the Unix
// file layer that fills an Attrib from stat/lstat, compares two of them and
// applies attributes, times, deletions and directories locally. Called by
// the directory scan, the backup walk, the byte stream and the restore.
// Converted to and from the wire by common/fio/attribdep.h.
// No state of its own but the two process mutexes; callers on many threads.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <cstdint>
#include <cstdio>

#include "common/ut/nfdate.h"

struct S_mclass;
struct fileSpec_t;

// Object kind in the low three bits of Attrib::type.
constexpr uint16_t ATTRIB_KIND_MASK = 0x0007;
constexpr uint16_t ATTRIB_KIND_FILE = 1;
constexpr uint16_t ATTRIB_KIND_DIR = 2;
constexpr uint16_t ATTRIB_KIND_SPECIAL = 4;
constexpr uint16_t ATTRIB_KIND_OTHER = 6;

// Subtype in bits 3-5 of Attrib::type (value << 3).
constexpr uint16_t ATTRIB_SUBTYPE_MASK = 0x0038;
constexpr uint16_t ATTRIB_SUB_ORDINARY = 1 << 3;
constexpr uint16_t ATTRIB_SUB_SYMLINK = 2 << 3;
constexpr uint16_t ATTRIB_SUB_MOUNTPOINT = 3 << 3;   // mount point listed for the file space
constexpr uint16_t ATTRIB_SUB_OTHER_FS = 4 << 3;     // directory on another file system
constexpr uint16_t ATTRIB_SUB_DIREXCL = 5 << 3;      // tested by the directory exclusion
constexpr uint16_t ATTRIB_SUB_LOOPED_LINK = 6 << 3;  // set by the directory scan
// Further Attrib::type bits.
constexpr uint16_t ATTRIB_TYPE_BIT6 = 1u << 6;       // with bit 9: kinds 1, 2 and 4
constexpr uint16_t ATTRIB_TYPE_UNREAD = 1u << 7;     // other kinds; attributes not read
constexpr uint16_t ATTRIB_TYPE_MULTILINK = 1u << 8;  // more than one hard link
constexpr uint16_t ATTRIB_TYPE_BIT9 = 1u << 9;
constexpr uint16_t ATTRIB_TYPE_SNAPROOT = 1u << 10;  // with bit 9; set by the directory scan
constexpr uint16_t ATTRIB_TYPE_NAME_TOO_LONG = 1u << 12;
constexpr uint16_t ATTRIB_TYPE_NAME_INVALID = 1u << 13;
constexpr uint16_t ATTRIB_TYPE_ACL_FAILED = 1u << 14;
constexpr uint16_t ATTRIB_TYPE_ACL_FAILED_FS41 = 1u << 15;
// GetFileType's answer for a symbolic link: subtype 2, kind 0.
constexpr uint16_t ATTRIB_GFT_SYMLINK = 16;

// Attrib::flags bits; bits 1, 6 and 8 are carried.
constexpr uint16_t ATTRIB_FLAG_UNKNOWN_FORMAT = 1u << 0;
constexpr uint16_t ATTRIB_FLAG_POSSIBLY_SPARSE = 1u << 2;
constexpr uint16_t ATTRIB_FLAG_SERVER_FIELD = 3u << 3;  // two-bit field carried for the server
constexpr uint16_t ATTRIB_FLAG_COMPRESSED = 1u << 5;
constexpr uint16_t ATTRIB_FLAG_ENCRYPTED = 1u << 7;
constexpr uint16_t ATTRIB_FLAG_AES128 = 1u << 9;         // clear: 56-bit DES
constexpr uint16_t ATTRIB_FLAG_REALFSNAME = 1u << 10;    // real file-system name in the path
constexpr uint16_t ATTRIB_FLAG_NOT_WRITABLE = 1u << 11;  // an open for writing gives 204

// Values the file layer writes.
constexpr uint8_t ATTRIB_OS_UNIX = 12;
constexpr uint8_t ATTRIB_CLIENT_FILE = 1;
constexpr uint8_t ATTRIB_CLIENT_NODEP = 2;  // record without dependent part
constexpr uint8_t ATTRIB_BUILD = 38;
constexpr uint8_t ATTRIB_MOD = 0;
// File-system type code with its own comparison and ACL-failure rules.
constexpr uint8_t ATTRIB_FS_41 = 41;
constexpr uint32_t FIO_FS_BASIC_ZFS = 59;

// Attrib::stateFlags bit: the record was converted from an older attribute
// format (the comparison then treats it as attributes to be updated).
constexpr uint32_t ATTRIB_STATE_DOWNLEVEL = 1u << 30;
constexpr uint32_t ATTRIB_STATE_BIND_MASK = 7u << 24;    // binding state (management-class binding)
constexpr uint32_t ATTRIB_STATE_SOURCE_MASK = 7u << 27;  // deciding statement's source code

// Dependent layout versions of AttribDep::depType.
constexpr uint8_t ATTRIBDEP_VERSION_CURRENT = 8;
constexpr uint8_t ATTRIBDEP_VERSION_LOCALBKUP = 201;  // localBkupDepAttrib_t occupies the space

// Bytes of AttribDep::carried: 24 and then 4, kept unchanged between the wire
// and the record.
constexpr unsigned ATTRIBDEP_CARRIED_FIRST = 24;
constexpr unsigned ATTRIBDEP_CARRIED_SECOND = 4;

struct AttribDep {
  uint8_t depType;  // layout version: 8 current Unix layout, 201 local backup
  uint32_t inode;   // low 32 bits of st_ino
  uint32_t mode;    // st_mode
  uint32_t uid;
  uint32_t gid;
  uint32_t mtime;  // seconds since 1970
  uint32_t ctime;
  // The nanoseconds of mtime and ctime as the file system gave them; 0 in a
  // record that came from elsewhere. In memory only, never carried.
  uint32_t mtimeNsec;
  uint32_t ctimeNsec;
  uint32_t aclSize;   // bytes of the structured ACL block; 0 when none
  uint32_t reserved;  // left zero; never carried on the wire
  uint32_t atime;
  uint64_t allocKB;   // space allocated, in KiB
  uint64_t extSize;   // 64-bit value of the version-8 pair
  uint32_t extValue;  // 32-bit value of the version-8 pair
  uint8_t carried[ATTRIBDEP_CARRIED_FIRST + ATTRIBDEP_CARRIED_SECOND];
  uint32_t aclChecksum;  // 0 when there is no ACL
  uint32_t rdevMajor;
  uint32_t rdevMinor;
  uint8_t xattrByte;   // applied on restore; 0 when read from the file system
  uint16_t tagCcsid;   // file tag code set; 0 here
  uint16_t tagFlags;   // file tag flags; 0 here
  uint64_t xattrSize;  // total size of the extended attributes
  uint32_t xattrChecksum;
};

struct Attrib {
  uint8_t os;            // operating-system code of the producing client; this platform 12
  uint8_t fs;            // file-system type code; 0 when unknown
  uint8_t client;        // client-kind code; 1, or 2 for a record without dependent part
  uint64_t size;         // object size in bytes
  uint16_t type;         // kind (ATTRIB_KIND_*) and type flags
  S_mclass* boundClass;  // management class bound to, null until bound
  uint32_t mcNum;
  uint32_t cgNum;
  nfDate insDate;       // the server's stored version; zero when read locally
  uint32_t stateFlags;  // ATTRIB_STATE_* and binding state bits
  uint16_t flags;       // one- and two-bit attribute flags
  uint8_t build;        // level stamp of the producing client
  uint8_t mod;
  uint32_t attrOnly;  // 1 for an attribute-only update
  AttribDep dep;
  // Held in memory only, never sent or stored (the attribute block keeps the
  // low 32 bits of the inode in dep.inode and no device): the object's
  // st_dev and whole st_ino as the local file system showed them, and the
  // times that did not fit dep's 32 bits and are held as 0 (ATTRIB_TIME_*).
  // All 0 in a record that came from the server.
  uint64_t dev;
  uint64_t ino;
  uint8_t timesOutOfRange;
  // In memory only: 1 when a scan that follows links read these attributes
  // through a symbolic link, so that they are those of the object it named.
  // Only then does a read open the name following the link, and it still
  // takes only the object with this device and inode.
  uint8_t linkFollowed;
};

// Attrib::timesOutOfRange bits: the time was before 1970 or after 2106.
constexpr uint8_t ATTRIB_TIME_MTIME = 1u << 0;
constexpr uint8_t ATTRIB_TIME_CTIME = 1u << 1;
constexpr uint8_t ATTRIB_TIME_ATIME = 1u << 2;

// ---- Comparison results of fioCmpAttribs ----
constexpr int ATTRIBS_EQUAL = 0;
constexpr int ATTRIBS_BACKUP = 1;   // the data must be sent again
constexpr int ATTRIBS_UPDATE = -1;  // only the attributes must be sent

// fioAttrToNfdate selectors.
constexpr int FIO_DATE_MTIME = 1;
constexpr int FIO_DATE_MINUS_INFINITE = 2;
constexpr int FIO_DATE_ATIME = 3;

// fioCheckFileAccess: how 2 checks writability through stat.
constexpr int16_t FIO_ACCESS_WRITE = 2;

// One entry of a file system's mount-entry list (fileSpec_t::mountEntry),
// filled by the file-system table. Entries compared by identity match on
// device and inode; the others by name under their three name-test flags.
struct fioMountEntry_t {
  fioMountEntry_t* next;
  const char* name;  // mount-point name
  uint64_t dev;      // st_dev of the mount point
  uint64_t ino;      // st_ino of the mount point
  int byIdentity;    // 1: compare device and inode, not the name
  int nameTest1;     // the three name-test flags
  int nameTest2;
  int nameTest3;
  int isVirtual;  // a virtual mount point: subtype 4, not 3
};

// Buffered stream of the file layer; the stream is the second member.
struct fioStruct {
  int reserved;
  FILE* stream;
};

// ---- Records ----
int fioCopyAttrib(Attrib* to, const Attrib* from);  // 109 for a null pointer

// ---- Reading attributes ----
// Fills attr for the object spec names: lstat when follow is 0, else stat
// (through rvqNFSsyscalls). 0, or 104, 106, 119, 438, 439, the errno
// translation; on a failure attr->type is 128 (119) or 134.
int fioGetAttrib(fileSpec_t* spec, Attrib* attr, int follow);
// The same for the entry leaf of the open directory dir (spec still names it
// in full, for the checks by name): the entry is stat'ed relative to dir, so
// a link swapped in above it cannot redirect the read.
int fioGetAttribAt(fileSpec_t* spec, DIR* dir, const char* leaf, Attrib* attr, int follow);
// The same, fullName being the entry's full name as fmGetFullName(spec) gives
// it, known to the caller (null: assembled from spec).
int fioGetAttribAtName(fileSpec_t* spec, DIR* dir, const char* leaf, const char* fullName,
                       Attrib* attr, int follow);
// The same for the object open on fd (spec names it): fstat and the access
// lists through the descriptor, so that the object read is the one described;
// *st gets the stat taken.
int fioGetAttribFd(fileSpec_t* spec, int fd, Attrib* attr, struct stat* st);
// The same, scanned being the object's record from the scan (or null): an
// object the scan found without access lists whose status has not changed
// since (the same inode, the same change time to the nanosecond) has had no
// list set on it, and its lists are not asked again.
int fioGetAttribFdSince(fileSpec_t* spec, int fd, Attrib* attr, struct stat* st,
                        const Attrib* scanned);
void CopyStatToAttrib(Attrib* attr, const struct stat* st, uint16_t type);
uint16_t GetFileType(uint32_t mode);

// ---- Comparing ----
int fioCmpAttribs(Attrib* oldAttr, Attrib* newAttr, int* unused);
void fioAttrOnlyUpdate(Attrib* oldAttr, Attrib* newAttr);
int fioCmpRoot(Attrib* oldAttr, Attrib* newAttr, nfDate* since);  // non-zero: changed
int fioCmpforNewer(Attrib* a, Attrib* b);
int fioAttrToNfdate(Attrib* attr, nfDate* out, int which, uint8_t unused);
uint64_t fioApproxSize(Attrib* attr);
void fioTraceBuildMod(uint8_t build, uint8_t mod);
int fioCmpObjectName(fileSpec_t* spec, char* a, char* b, Attrib* attrA, Attrib* attrB, char* unused,
                     int caseSensitive);

// ---- Access and existence ----
int fioCheckFileAccess(fileSpec_t* spec, int16_t how);
// Whether spec's object exists for a backup: 0, or fioCheckFileAccess's
// code. A symbolic link that points to nothing exists: it is backed up as a
// link.
int fioCheckFileAccessExt(fileSpec_t* spec);
int fioFileExists(char* path, int* rc);
int fioCheckIsSpecialFS(fileSpec_t* spec);
int fioIsSymlinkToNowhere(fileSpec_t* spec);
int fioUnxIsSymlinkToNowhere(char* path);
int IsSocketFile(Attrib* attr);
int IsVirtual(char* path);
int fioCheckIfVmp(char* path);

// ---- Applying attributes on restore ----
// Owner, permissions and times, set on a descriptor opened without following
// a symbolic link at the final component (a symbolic link object itself gets
// its owner and times without being followed). 0, 106 (EPERM), 158 (EROFS),
// 104 when the object vanished, 119 for a name over the limit.
int FIOChgAttrib(fileSpec_t* spec, Attrib* attr);
// The same for spec's object reached as leaf (one name, no "/") inside the
// already-open directory dirFd: nothing on the way to it is resolved again.
int FIOChgAttribAt(int dirFd, const char* leaf, fileSpec_t* spec, Attrib* attr);
// The same on fd, the open descriptor of spec's object (never a symbolic
// link); failures are reported under spec's name. now, when given, is the
// object as fd shows it: an owner and group it already has are not set again.
int FIOChgAttribFd(int fd, fileSpec_t* spec, Attrib* attr, const struct stat* now = nullptr);
// Owner, permissions and times a write handle's close sets on its descriptor
// after the last byte, for a caller that reports their outcome itself: rc is
// FIOChgAttribFd's answer once applied is set.
struct HlAttribOnClose {
  fileSpec_t* spec;  // the name failures are reported under
  Attrib* attrib;
  int rc;
  bool applied;
  bool nowKnown;  // now holds the descriptor's status from just before the close
  struct stat now;
};
// The times alone: 0, 109, 102 (no name), -1 when they cannot be set.
int FIOChgUtime(fileSpec_t* spec, Attrib* attr);
// FIOChgUtime for the object leaf inside the open directory dirFd (spec
// names it, for the trace), a link at leaf not followed.
int FIOChgUtimeAt(int dirFd, const char* leaf, fileSpec_t* spec, Attrib* attr);
int fioResetAttrib(fileSpec_t* spec);                     // mode 0600
int fioResetBackupDate(Attrib* saved, fileSpec_t* spec);  // 1 when the access time was put back

// ---- Deleting and creating ----
int fioDelete(fileSpec_t* spec);
int fioDirDelete(fileSpec_t* spec);
// Deletes the object only while it is still what sent describes (size,
// modification and change times to the nanosecond, inode and kind, read
// without following a link at any component): 0 when deleted; 153 when it
// changed since and was kept; 959 for a refused link on the way; else the
// errno translation.
int fioDeleteIfUnchanged(fileSpec_t* spec, const Attrib* sent);
int fioDeleteIfNeeded(fileSpec_t* target, fileSpec_t* other);
int fioMakeDirectory(char* path, int unused);

// ---- Names ----
int fioFileSpaceExpand(char* in, char* out);  // out needs FM_MAX_NAME_LEN + 1 bytes
int fioStartKey(char* buf);                   // buf needs 65 bytes

// ---- Buffered streams: each returns what the stdio call returns ----
int fioFopen(const char* path, const char* mode, fioStruct* f);  // -1 or 0
int fioFclose(fioStruct* f);
size_t fioFwrite(fioStruct* f, const void* buf, size_t len);
size_t fioFread(fioStruct* f, void* buf, size_t len);
int fioFseek(fioStruct* f, int64_t offset, int whence);
int fioFputs(fioStruct* f, const char* text);
char* fioFgets(fioStruct* f, int size, char* buf);
int fioFflush(fioStruct* f);

// ---- Process mutexes (start-up and clean-up) ----
int remoteFilesMutexInit();
int remoteFilesMutexDestroy();
int fioMutexInit();
int fioMutexDestroy();
// The file I/O mutex guards the open-file registration.
int fioMutexLock();
int fioMutexUnlock();

// ---- Entry points with a fixed result on this platform ----
int rvqFileOpen(const char* path, int flags, void** handle);
int rvqFileRead(void* handle, void* buf, unsigned len, unsigned* got);
int rvqFileWrite(void* handle, const void* buf, unsigned len, unsigned* written);
int rvqFileClose(void* handle);
int fioGetLegacyAcl(fileSpec_t* spec, Attrib* attr);
int fioIsStagingDirSecure(const char* path);
int fioSetGroupAttrib(fileSpec_t* spec, Attrib* attr);
int fioResetArchiveAttribute(fileSpec_t* spec);
int fioGetObjectAttrib(fileSpec_t* spec, Attrib* attr);
int fioCheckObjAccess(fileSpec_t* spec);
int fioPathCase(fileSpec_t* spec);
int fioNameCase(fileSpec_t* spec);
int fioGetName(fileSpec_t* spec);
int fioSetFileShortName(fileSpec_t* spec, const char* name);
int fioIsFilesizeSupported(fileSpec_t* spec);
int smIsFileResident(const char* name);
int fioIsEncrypted(fileSpec_t* spec);
int fioIsPathVolMountPoint(const char* path);
int fioIsPathMSDfsJunction(const char* path);
int fioIsUnknownAttribFormat(Attrib* attr);
int fioGetDriveLetter(fileSpec_t* spec);
int fioUnixNumToName(unsigned id, char* out);
int createDfsMountPoint(fileSpec_t* spec);
int getAfsMountPoint(const char* path, int* out);
int getDfsMountPoint(const char* path, int* out);
const char* fioGetAltName(fileSpec_t* spec);
int fioGetNameSpace(fileSpec_t* spec);
uint64_t fioGetTotalNamedStreamSize(fileSpec_t* spec);
void* fioObjScanBegin(fileSpec_t* spec);
int fioGetNextObj(void* scan, void* obj);
void fioObjScanClose(void* scan);
int fioGetFileAttr(fileSpec_t* spec, Attrib* attr);
int fioTapeDevExists(char* name, int* rc);
int fioSkipOsCompressedFile(Attrib* attr, fileSpec_t* spec);
int fioSkipOsEncryptedFile(Attrib* attr, fileSpec_t* spec);

// The modification and access times of the record as local date-and-time
// texts of psDateTimeToString (PS_DATETIME_TEXT_LEN bytes each, common/ut/nfdate.h);
// a null text is skipped.
void psGetFileTimes(const Attrib* attr, char* mtimeText, char* atimeText);
