// The local file open below the object byte stream: HlOpen decides the open
// flags of a mode, keeps opens for writing and locked reads of one file name
// exclusive among the threads of the process, recreates special files and
// keeps the object's attributes for the close. Called by the stream layer
// (fioOpen, fioGotoStart, fioClose). Takes the file I/O mutex (fioattrib.h)
// around the open-name registry only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "common/fio/fioattrib.h"
#include "common/unx/psfile.h"

struct fileSpec_t;
struct psMakeDirsFailure_t;

// Open modes of the stream layer, also handed to every block operation.
constexpr int16_t HL_MODE_READ = 1;          // read for backup
constexpr int16_t HL_MODE_WRITE = 2;         // write, replacing an existing object
constexpr int16_t HL_MODE_CREATE = 4;        // write, creating a new object
constexpr int16_t HL_MODE_READ_LOCKED = 8;   // read with a shared lock on the whole file
constexpr int16_t HL_MODE_SM_READ = 16;      // read through the space-management session
constexpr int16_t HL_MODE_SM_WRITE = 32;     // write through the space-management session
constexpr int16_t HL_MODE_WRITE_RESET = 64;  // write after making the target writable
constexpr int16_t HL_MODE_DMI_READ = 128;    // read through the space-management file interface
constexpr int16_t HL_MODE_DMI_WRITE = 256;   // write through the space-management file interface

int hlIsReadMode(int16_t mode);   // 1, 8, 16, 128
int hlIsWriteMode(int16_t mode);  // 2, 4, 32, 256

constexpr uint32_t HL_EYECATCHER = 0x11112222;
constexpr uint32_t HL_EYECATCHER_CLOSED = 0xFFFFFFFF;

// HlHandle::state bits.
constexpr uint32_t HL_STATE_NO_ATTRIB = 0x1;    // no attributes were given
constexpr uint32_t HL_STATE_ACL_APPLIED = 0x2;  // set by the platform's ACL write
// Set by a caller that applies times, owner and permissions itself once the
// object is in place (a restore's temporary, after its rename): the close
// sets only the extended attributes.
constexpr uint32_t HL_STATE_ATTRIB_AFTER = 0x4;

// An existing target below this size that is not cut by the object is
// overwritten in place rather than truncated.
constexpr uint64_t HL_OVERWRITE_IN_PLACE_LIMIT = 1000000;

// File-system basic types the open tests (FIO_FS_BASIC_ZFS in fioattrib.h).
constexpr uint32_t HL_FS_NFS = 2;
constexpr uint32_t HL_FS_ACL_RESET = 41;    // reset the ACL at close; never produced here
constexpr uint32_t HL_FS_CHMOD_RETRY = 57;  // never produced here

// The session of the space-management modes 16 and 32, handed to HlOpen as
// its extra argument: the session's descriptor and, for writes, the number of
// bytes the session already holds (written by advancing the offset).
struct hlSmSession_t {
  int fd;
  uint64_t dataSize;
};

// HlOpen's extra argument in HL_MODE_CREATE for a new regular file that is
// to have no name until it is complete: it is made in the directory spec
// names without a name, and fioClose gives it spec's name once its data,
// length and attributes are in place, before its descriptor goes (a link,
// which never replaces: 108 when something took the name meanwhile). An
// object not completed is never found under its name or beside it, however
// the restore ends. Where no such file can be made or named here (the file
// system, the kernel, no /proc for a restorer that is not the superuser),
// HlOpen sets refused and answers 906, having made nothing.
struct HlUnnamed {
  bool refused;
  // Set by the caller before the close: the directory (open, not the
  // close's to close) and the name the close gives the file; a null leaf
  // leaves it without one, and the close drops it.
  int dirFd;
  const char* leaf;
};

// The local file handle. Fields in order; the name is stored inline.
struct HlHandle {
  uint32_t eyeCatcher;  // HL_EYECATCHER while valid
  int32_t seqNum;       // process-wide count of local opens (traced)
  int16_t mode;
  int32_t openFlags;      // flags given to open
  uint32_t createMode;    // the object's permission bits for writes; 0 for reads
  uint64_t existingSize;  // size of the existing target found by the write-access check
  Attrib attrib;
  uint32_t state;   // HL_STATE_*
  int32_t special;  // handled by the platform's special-file calls
  uint8_t specialFlags;
  int32_t aclResetOnClose;
  int32_t tempPerm;  // owner write was added for the open; HlClose puts createMode back
  int32_t fd;        // -1 when none (directories, special files)
  // A backup read's descriptor as the open found it: its change time, which
  // any later change to the object (data, owner, mode, lists, links, names)
  // moves.
  int64_t openCtimeSec;
  int64_t openCtimeNsec;
  void* smHandle;    // space-management handle, or the hlSmSession_t of modes 16 and 32
  // With HL_STATE_ATTRIB_AFTER: where the close applies the caller's owner,
  // permissions and times on the descriptor; null leaves them to the caller.
  HlAttribOnClose* attribOnClose;
  HlUnnamed* unnamed;  // a file made without a name (HL_MODE_CREATE); null for every other
  // A regular file the open made (HL_MODE_CREATE) whose owner, group and
  // mode follow from what the open knew (createdKnown): the restorer's own
  // owner and group (its directory is the restorer's, with the restorer's
  // group, so no set-group-id bit or mount option gives it another), the
  // permission bits of the create less the creation mask (no default ACL
  // where it was made), and no access list for the data stream to set. Only
  // data is written to it before the close.
  bool createdKnown;
  uid_t createdUid;
  gid_t createdGid;
  mode_t createdMode;
  char name[1];      // full name of the object, terminated
};

// Opens the object named by spec in mode. Read modes need attrib and report
// its size in sizeOut. Modes 1 and 8 reach the object's directory from the
// file space as the directory scan reached it (a link on the way followed
// only where root or the effective user owns it); the object opened must be
// the one attrib describes (device, whole inode number, type), and a symbolic
// link in its place is not followed unless FOLLOWSYMBOLIC is on. Modes 2 and
// 4 reach the object's directory from the file space following only a link
// the restore cannot have made (hlBeginRestoreOperation), and create the
// object relative to it. 0 and the
// handle in *handleOut; else the code and a null handle: 102, 106 (access
// denied, or the name is open for writing or locked reading in another
// thread), 109, 153 (a read found another object than the scanned one), 172,
// 204, 209, 906 (HlUnnamed::refused), 933, 959 (a link on the restore path
// was refused, reported with message 1194; nothing is written), or the errno
// translation.
int HlOpen(fileSpec_t* spec, Attrib* attrib, int16_t mode, void* extra, uint64_t* sizeOut,
           void** handleOut);
// Closes and frees the handle; 110 for a handle that is not one.
int HlClose(void* handle);
// What a file the open made is known to be (HlHandle::createdKnown) as a
// status of it, owner, group and mode filled: false when not known.
bool hlCreatedStatus(const HlHandle* h, struct stat* st);
// Gives a file made without a name the name its HlUnnamed holds, for the
// stream layer's close once everything else of the object succeeded: 0
// (also when there is nothing to name) or the link's errno translation.
int hlNameUnnamed(void* handle);

// The directory the restored object name (spec's file space first) goes
// into, reached as modes 2 and 4 reach it, and the object's last component
// in *leaf (inside name). The descriptor is this thread's kept one: valid
// until the thread's next call here or hlDropRestoreParent, never closed by
// the caller. While the thread restores (hlBeginRestoreObject) the
// directories kept from earlier walks are used as they are: each holds the
// directory its walk reached, wherever it has been moved since, so nothing
// done through it follows a link put in its place. 0, 959 (a link on the way
// was refused; reported with message 1194 when report is set), 109 or the
// walk's failure.
int hlRestoreParent(fileSpec_t* spec, const char* name, int* dirFd, const char** leaf,
                    bool report = false);
// Hands this thread the directory that spec's object goes into, reached by
// another thread's walk (dirFd, a descriptor of it that stays the caller's):
// until the thread asks for another directory, hlRestoreParent and the
// opens of modes 2 and 4 use a descriptor of that very directory, wherever
// its name leads by now. 0, 109, or the errno translation (nothing handed).
int hlPinRestoreParent(fileSpec_t* spec, int dirFd);
// Makes every missing directory of path below the file space base as
// psMakeDirsNoLinks does (its answers, no descriptor to close): while the
// thread restores, through its kept directories, and the last directory
// kept for what is restored into it.
int hlMakeRestoreDirs(const char* base, const char* path, mode_t mode, psRefusedLink_t* refused,
                      psMakeDirsFailure_t* failed, unsigned* made);
// Owner, permissions and times of the restored object spec names, set
// relative to its directory reached as modes 2 and 4 reach it and never
// through a link at its own name: 0, 959 (a link on the way, no message) or
// FIOChgAttribAt's code.
int hlChgRestoredAttrib(fileSpec_t* spec, Attrib* attr);
// The recorded times of the directory spec names (one the restore wrote
// into), set relative to the directory above it reached as modes 2 and 4
// reach it, never through a link: 0, 959 (a link on the way, no message),
// -1 when the times could not be set. The file space itself by its name.
int hlChgRestoredTimes(fileSpec_t* spec, Attrib* attr);
// The times of the directory spec names, read as hlChgRestoredTimes sets
// them (the file space itself by its name), before the restore writes into
// it: in *attr, whose other fields but the kind and mode are zero. 0, 959
// (a link on the way, no message) or the errno translation.
int hlRestoredDirTimes(fileSpec_t* spec, Attrib* attr);
// The operation whose walk refused a link, whose user its reason names.
enum hlLinkWork_t { HL_LINKS_OF_RESTORE, HL_LINKS_OF_BACKUP };
// Prints and logs message 1194 for the link a walk to name refused, with
// the reason the walk gave.
void hlReportRefusedLink(const psRefusedLink_t* refused, const char* name,
                         hlLinkWork_t work = HL_LINKS_OF_RESTORE);
// A restore operation begins (its controller, before anything is written):
// from now on a link on a restore path below the file space is followed
// only when root or the restoring user owns it and its change time is before
// this moment; one that changed since may be the restore's own. Before the
// first call no such link is followed.
void hlBeginRestoreOperation();
// The operation continues one that began at start (a restart of an
// interrupted restore): what changed since start counts as the restore's own
// too. Keeps the earlier of start and the moment already noted.
void hlRestoreBeganAt(time_t start);
// The links a walk on a restore path below the file space follows, as the
// rule above says (none before a restore operation began).
psLinkRule_t hlRestoreLinkRule();
// A restored object starts in this thread: from now until
// hlDropRestoreParent the thread restores, and its kept directories are used
// as they are. Every other use reuses the kept directory only while its name
// still leads to it.
void hlBeginRestoreObject();
// Closes this thread's kept directories: a restore that ends leaves no
// descriptor holding a directory (or a file system) open.
void hlDropRestoreParent();
