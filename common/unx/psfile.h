// The platform's plain file services: open, read, write, seek, remove and
// rename by handle or path, the system calls of the file, log and trace units,
// and read-only mappings of whole files or windows. Called by the file layer,
// the log and trace units, and the local caches and databases. The mapping
// registry takes its own lock; everything else keeps no state.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Access values of psFileOpen (or-ed with the flags).
constexpr unsigned long PS_ACCESS_READ = 0;
constexpr unsigned long PS_ACCESS_READWRITE = 2;
// Flags of psFileOpen.
constexpr unsigned PS_OPEN_CREATE = 0x100;      // create a missing file
constexpr unsigned PS_OPEN_CREATE_NEW = 0x500;  // create a file that must not exist yet

// Origins of psFileSeek and psFileSeek64.
constexpr unsigned char PS_SEEK_SET = 0;
constexpr unsigned char PS_SEEK_CUR = 1;
constexpr unsigned char PS_SEEK_END = 2;

// Opens path; mode is the permission set of a created file. The handle, or
// -1 with the errno translation in *rc (rc is 0 on success).
int psFileOpen(char* path, unsigned long access, unsigned share, unsigned flags,
               unsigned attributes, unsigned mode, int* rc);
int psFileClose(int handle);
// One read: the bytes read, 0 at the end; on failure 0 with the code in *rc.
unsigned psFileRead(int handle, void* buffer, unsigned length, int* rc);
// One write: the bytes written; nothing written (also for length 0) gives 0
// with the code in *rc.
unsigned psFileWrite(int handle, void* buffer, unsigned length, int* rc);
// Moves the file position; 0 or the errno translation. psFileSeek64 also
// reports the new position.
int psFileSeek(int handle, unsigned offset, unsigned char origin);
int psFileSeek64(int handle, uint64_t offset, uint8_t whence, uint64_t* position);

// 1 when path exists, 0 otherwise and for a null or empty path.
int psFileExists(char* path);
// The size of a file (a symbolic link is followed); 104 when it does not exist.
int psFileGetFileSize(char* path, unsigned long long* size);
// Removes a file (a symbolic link itself, never its target) and reports the
// size it had; 0 or the errno translation.
int psFileRemove(char* path, unsigned long long* size);
// Removes an empty directory.
int psFileRemoveDir(char* path);
// Removes a directory with all its content. Symbolic links inside are
// removed, never followed; 0 or the first failure's code (what could be
// removed is removed).
int psFileRemoveDirEx(char* path);
// Renames from to to; an existing target is replaced only when replace is 1
// (else 108).
int psFileRenameEx(char* from, char* to, int replace);

// ---- System calls for the units above the platform layer ----
// Each gives the system call's own result and leaves its errno, so the caller
// translates (TransErrno) with the operation it reports. Calls a signal can
// interrupt are retried on EINTR here, never above. Every open adds
// O_CLOEXEC: no descriptor leaks into a program the process starts.
int psOpen(const char* path, int flags, mode_t mode = 0);
// As psOpen, name taken relative to dirFd (AT_FDCWD: as psOpen). The flags
// keep their meaning: with O_NOFOLLOW a link planted at name is refused.
int psOpenAt(int dirFd, const char* name, int flags, mode_t mode = 0);
// A stream over psOpen(path, flags, perm) with stdio mode fmode; null with
// errno (the descriptor closed) on failure. perm applies only when the open
// creates the file (and the umask still takes its bits).
FILE* psOpenStream(const char* path, int flags, const char* fmode, mode_t perm = 0666);
// Opens a file a program keeps where others may write - a log, a trace, a
// preview, the scheduler's timer file - so that nothing planted at its name
// is written, read or waited on: a link at the name is not followed (ELOOP),
// the open never waits (a FIFO there is refused, not opened for a peer), and
// only a regular file of the effective user or of root with no other name is
// taken (EPERM for any other). O_TRUNC cuts the file only once it has passed; the
// descriptor is then blocking unless flags ask otherwise. A file the open
// creates gets perm (less the umask). The descriptor, or -1 with errno.
int psOpenOwnFile(const char* path, int flags, mode_t perm = 0600);
// The same as a stream with stdio mode fmode; null with errno on failure.
FILE* psOpenOwnStream(const char* path, int flags, const char* fmode, mode_t perm = 0600);
ssize_t psRead(int fd, void* buf, size_t len);
// Writes all len bytes: 0, or -1 with errno; errno 0 when the system took no
// byte without reporting an error. *done: the bytes written, also on failure.
int psWriteFull(int fd, const void* buf, size_t len, size_t* done);
int psRename(const char* from, const char* to);
// Flushes the directory holding path (its entry of a new or renamed file) to
// disk: 0 or -1 with errno.
int psSyncDirOf(const char* path);
// Creates and opens a file named templ, whose last six characters "XXXXXX"
// become a unique suffix (mkstemp): the descriptor, or -1 with errno.
int psMakeTemp(char* templ);
int psFstat(int fd, struct stat* st);
// When fd's file (an O_PATH descriptor too) came into being, where its file
// system keeps that: 0, or -1 with errno (ENODATA when it keeps none).
int psBirthTime(int fd, struct timespec* born);
int psLstat(const char* path, struct stat* st);
int psFsync(int fd);
int psFtruncate(int fd, uint64_t length);
int psFchmod(int fd, mode_t mode);
int psUnlink(const char* path);
ssize_t psReadLink(const char* path, char* buf, size_t size);
int psMkdir(const char* path, mode_t mode);
// Closes fd: 0 or -1 with errno. On Linux the descriptor is released even
// when a signal interrupts the close, so EINTR is success and never retried
// (a retry could close a descriptor another thread just got).
int psClose(int fd);

// A descriptor closed with psClose on leaving the scope, unless released.
struct PsFd {
  int fd = -1;
  explicit PsFd(int f) : fd(f) {}
  PsFd(const PsFd&) = delete;
  PsFd& operator=(const PsFd&) = delete;
  ~PsFd() {
    if (fd >= 0) psClose(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};
// Names relative to a directory descriptor (AT_FDCWD: the working
// directory); flags as the *at calls take them (AT_SYMLINK_NOFOLLOW,
// AT_EMPTY_PATH, AT_REMOVEDIR).
int psUnlinkAt(int dirFd, const char* name, int flags);
int psMknodAt(int dirFd, const char* name, mode_t mode, unsigned major, unsigned minor);
int psFchmodAt(int dirFd, const char* name, mode_t mode, int flags);
int psFchownAt(int dirFd, const char* name, uid_t uid, gid_t gid, int flags);
int psFstatAt(int dirFd, const char* name, struct stat* st, int flags);
int psUtimensAt(int dirFd, const char* name, const struct timespec times[2], int flags);
int psFutimens(int fd, const struct timespec times[2]);
int psFchown(int fd, uid_t uid, gid_t gid);
int psLchown(const char* path, uid_t uid, gid_t gid);
int psChmod(const char* path, mode_t mode);
int psStat(const char* path, struct stat* st);
int psAccess(const char* path, int how);
int psRmdir(const char* path);
// The canonical absolute name of path (realpath) into out, of PATH_MAX
// bytes: out, or null with errno.
char* psRealPath(const char* path, char* out);
// A shared lock over the whole of fd's file, not waiting for it: 0 or -1
// with errno (EAGAIN or EACCES: another process holds a conflicting lock).
int psLockSharedNoWait(int fd);
// The effective user, for the owner checks the file calls' callers make.
uid_t psEffectiveUid();
// The effective group, the group a new file gets outside set-group-id directories.
gid_t psEffectiveGid();
// The process's file mode creation mask, which the kernel tells in
// /proc/self/status without it being changed for a moment (umask would):
// read once, 0 with it in *mask, or -1 when it cannot be told.
int psCreationMask(mode_t* mask);
// While one lives, psEffectiveUid and psEffectiveGid on its thread ask the
// system once each and answer the same from then on: for a run of file
// calls (a restore's stream of objects) during which this thread changes
// neither id. Holds nest; each gives back the one it found.
class psEffectiveIdsHold {
 public:
  psEffectiveIdsHold();
  ~psEffectiveIdsHold();
  psEffectiveIdsHold(const psEffectiveIdsHold&) = delete;
  psEffectiveIdsHold& operator=(const psEffectiveIdsHold&) = delete;
  uid_t uid();
  gid_t gid();

 private:
  psEffectiveIdsHold* outer_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool haveUid_ = false;
  bool haveGid_ = false;
};
// The real user, for what only the superuser may do (giving away ownership).
uid_t psRealUid();

// ---- Walks that a planted link cannot redirect ----
// Which symbolic links a walk below its base follows. With followOwn, one
// that root or the effective user owns, its target walked by the same rule
// (from "/" when absolute, else from the directory holding the link); every
// other link is refused. With madeFrom set (not both fields zero), an owned
// link is followed only when its change time (ctime, which nobody can set) is
// before madeFrom: a link that changed at or after the start of an operation
// may be the operation's own work.
struct psLinkRule_t {
  bool followOwn;
  struct timespec madeFrom;
};
constexpr psLinkRule_t PS_LINKS_NONE = {false, {0, 0}};
constexpr psLinkRule_t PS_LINKS_OWN = {true, {0, 0}};
// Why a walk refused a link.
enum psLinkRefusal_t {
  PS_LINK_NOT_OWNED,      // neither root nor the effective user owns it
  PS_LINK_MADE_SINCE,     // it changed at or after the rule's madeFrom
  PS_LINK_NONE_FOLLOWED,  // the rule follows no link
};
// The symbolic link a walk refused, for the caller's messages.
constexpr unsigned PS_WALK_NAME_SIZE = 4096;
struct psRefusedLink_t {
  char link[PS_WALK_NAME_SIZE];    // the link as reached by the walk
  char target[PS_WALK_NAME_SIZE];  // what it points to
  psLinkRefusal_t why;
};
// Now, by the clock the file systems stamp change times with: a link made
// after this call never has a change time before what it answers.
void psFileClockNow(struct timespec* now);
// Opens the directory holding the last component of path, starting at base
// (a file space; its own name is resolved as the system resolves it) and
// taking the directories of path below it one at a time, relative to the one
// before and without following a symbolic link, unless rule follows it.
// base must be a prefix of path; null or empty: the walk starts at "/" (or
// "." for a relative path). 0 with a search-only descriptor of the directory
// in *dirFd (closed by the caller) and the last component in *leaf (inside
// path); 959 with the refused link in *refused; 109 for a path without a last
// component; else the errno translation.
int psOpenParentByRule(const char* base, const char* path, const psLinkRule_t& rule, int* dirFd,
                       const char** leaf, psRefusedLink_t* refused);
// psOpenParentByRule following the links root or the effective user owns (a
// system's own /home -> /data/home).
int psOpenParentNoFollow(const char* base, const char* path, int* dirFd, const char** leaf,
                         psRefusedLink_t* refused);
// psOpenParentByRule refusing every link below base, whoever owns it.
int psOpenParentNoLinks(const char* base, const char* path, int* dirFd, const char** leaf,
                        psRefusedLink_t* refused);
// What psMakeDirsNoLinks could not do.
struct psMakeDirsFailure_t {
  char name[PS_WALK_NAME_SIZE];  // the directory it could not open or make
  bool making;                   // the mkdir failed, not the open
};
// Makes every missing directory of path below base and opens the last one.
// Each directory is taken relative to the one before without following a
// link, whoever owns it; one that is missing is made there (mkdirat with
// mode) and then opened the same way, so that a directory swapped for a link
// between the two is refused too. base is resolved as the system resolves it
// and never made; null or empty: the walk starts at "/" (or "."). 0 with a
// search-only descriptor of path's last directory in *dirFd (closed by the
// caller); RC_SYMLINK with the link in *refused; else -1 with errno left
// (ENOTDIR: something not a directory is in the way) and failed filled. *made
// (may be null) counts the directories made, also on failure.
int psMakeDirsNoLinks(const char* base, const char* path, mode_t mode, int* dirFd,
                      psRefusedLink_t* refused, psMakeDirsFailure_t* failed, unsigned* made);
// The same, following a link on the way that rule follows (its target's
// directories must exist: nothing is made through a link).
int psMakeDirsByRule(const char* base, const char* path, mode_t mode, const psLinkRule_t& rule,
                     int* dirFd, psRefusedLink_t* refused, psMakeDirsFailure_t* failed,
                     unsigned* made);
// One step of such a walk, for a caller that keeps the directories it walked
// through: name, one component below the directory dirFd (whose full name is
// dir, for the reports), opened for search without following a link unless
// rule follows it (the descriptor is then the directory the link leads to);
// with make, made first (mkdirat with mode) when missing, as
// psMakeDirsNoLinks makes each. The descriptor (closed by the caller), or
// -1 with *rc: RC_SYMLINK with the link in *refused (may be null), else -1
// with errno left and failed (may be null) filled. *made (may be null)
// counts a directory made.
int psOpenDirByRuleAt(int dirFd, const char* dir, const char* name, bool make, mode_t mode,
                      const psLinkRule_t& rule, psRefusedLink_t* refused,
                      psMakeDirsFailure_t* failed, unsigned* made, int* rc);
// Test seam: called by psMakeDirsNoLinks with the full name of each missing
// directory just before it is made (a test swaps a directory of the path for a
// link there). Null removes it; returns the previous one.
typedef void (*psBeforeMkdir_t)(const char* name);
psBeforeMkdir_t psSetBeforeMkdir(psBeforeMkdir_t hook);
// Test seam: called by the walks above with the full name of each link they
// meet, once its owner and change time are read and before its target is
// (a test swaps another link in there). Null removes it; returns the
// previous one.
typedef void (*psLinkJudged_t)(const char* name);
psLinkJudged_t psSetLinkJudged(psLinkJudged_t hook);
// renameat: the system call's result, errno left for the caller.
int psRenameAt(int fromDir, const char* from, int toDir, const char* to);
// renameat that never replaces: 0, or -1 with errno (EEXIST when something
// holds to). Where the file system cannot refuse a replacement atomically, a
// hard link that fails on an existing target is made and from removed.
int psRenameAtNoReplace(int fromDir, const char* from, int toDir, const char* to);
// Removes the entries of the directory dirFd that pick(name, arg) chooses,
// each reached by name relative to dirFd and removed itself (a link is never
// followed, a directory never removed), so nothing outside the directory is
// touched. 0 or the first failure's code; an entry gone meanwhile is none.
int psRemoveEntriesAt(int dirFd, bool (*pick)(const char* name, void* arg), void* arg);
// linkat (no link followed at from) and symlinkat: the system call's
// result, errno left for the caller.
int psLinkAt(int fromDir, const char* from, int toDir, const char* to);
int psSymlinkAt(const char* target, int dirFd, const char* name);

// ---- Files made without a name ----
// A regular file made in the directory dirFd without a name (O_TMPFILE, with
// flags such as O_WRONLY and the permission bits mode): nothing of it is
// found under any name until psLinkUnnamedAt gives it one, and a process
// ended before that takes it away with it. The descriptor, or -1 with
// errno: EOPNOTSUPP, EISDIR or EINVAL where the file system or the kernel
// makes no such file.
int psOpenUnnamedAt(int dirFd, int flags, mode_t mode);
// Whether this process can be sure to name such a file: the superuser links
// the descriptor itself; anyone else may need /proc/self/fd (a kernel lets
// only some callers link a descriptor), which must then be there.
bool psUnnamedLinkable();
// Gives the file psOpenUnnamedAt made, open at fd, the name to inside toDir.
// A link never replaces: EEXIST when something holds the name. 0, or -1
// with errno.
int psLinkUnnamedAt(int fd, int toDir, const char* to);
// Test seam: psOpenUnnamedAt fails with err, making nothing, as a file
// system without such files does (0: it makes them). Returns the previous.
int psSetUnnamedRefusal(int err);

// ---- Read-only mappings ----
// The alignment a mapped window may start at (the page size).
unsigned psGetAllocationGranularity();
// Maps a whole file; its address and *size, or null with the code in *rc
// (an empty file maps to null with rc 0 and size 0).
unsigned char* psFileMap(char* path, unsigned long long* size, int* rc);
// Maps length bytes from offset (any offset; bounded by the file's end) and
// reports the bytes mapped; null on failure or when offset is at or past the end.
unsigned char* psFileMapEx(char* path, unsigned long long offset, unsigned length,
                           unsigned long long* mappedSize);
// Opens a file for mapping: a mapping handle (closed with psFileClose), the
// file's size, and a second handle of the file; -1 on failure.
int psCreateFileMap(char* path, unsigned long long* size, int* fileHandle);
// Maps a view of a mapping handle (length 0: to the end of the file); null on failure.
unsigned char* psFileMapView(int mapHandle, unsigned long long offset, unsigned length);
// Unmaps what one of the calls above returned; an unknown address is ignored.
void psFileUnmap(unsigned char* address);
