// The platform's file helpers around the plain file services: temporary
// names, record locks, symbolic links, directory creation and reading, the
// installation directory, path clean-up, console keys and local time. Called
// by the log, date and trace units, the file layer and the command-line
// client. Keeps no state and takes no lock.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <ctime>
#include <cwchar>

#include "common/unx/psfile.h"

// Room of the buffers psIsFileSymLink reads a link into and copies out of.
constexpr unsigned PS_SYMLINK_TARGET_SIZE = 1024;
// The installation directory when RVQ_DIR is not set.
constexpr const char PS_DEFAULT_BA_DIR[] = "/opt/quelm/kvr/client/ba/bin/";

// Creates a new empty file with a unique name in the system's temporary
// directory, exclusively (no other process can have made or linked it), and
// copies its name to buf, which holds at least L_tmpnam bytes. 0, or -1 for a
// null buffer or when no file could be created (buf then empty).
int psFileTempName(char* buf);
// Both as psFileTempName on their output (buf, out); the other arguments are
// not looked at.
int psFileTempNameEx(char* buf, char* dir);
int psGetAccessibleTempName(const char* dir, char* prefix, int len, char* out);

// fcntl(fd, cmd, lock) with the record {type, whence, start, len}: fcntl's
// result, errno left for the caller. A wait for a lock (F_SETLKW) is resumed
// when a signal interrupts it.
int psFileLock(int fd, int cmd, int type, long long start, int whence, long long len);
// Whether that lock could be placed: 0 when nothing is in the way, the
// process id of a holder of a conflicting lock, -1 when the question fails.
long psFileLockTest(int fd, int type, long long start, int whence, long long len);

// Room of the directory part psBuildCurrentPath writes, terminator included:
// the system's longest path (Linux directories can be deeper than 1023 bytes).
constexpr unsigned PS_CURRENT_PATH_DIR_SIZE = PATH_MAX;
// For a name without '/': out = the current directory (PWD when it is set and
// fits PS_CURRENT_PATH_DIR_SIZE, else the process's working directory), "/",
// and name without its leading white space; out holds at least
// PS_CURRENT_PATH_DIR_SIZE + strlen(name) + 1 bytes and may be name itself;
// when no directory can be had, it is empty (out = "/" + name). A name with a
// '/' leaves out untouched. Returns 0.
unsigned psBuildCurrentPath(char* out, char* name);

// 0 when path is a symbolic link, its target copied to target (when not null;
// room for PS_SYMLINK_TARGET_SIZE bytes, a longer target is cut); 104 when path does not exist, is
// no link or is not accessible; else the errno translation (errno left as readlink set it).
int psIsFileSymLink(char* path, char* target);
// Removes the link itself: 0 or the errno translation.
int psDeleteSymLink(char* path);
// mkdir(path, 0777): 0 or the errno translation (108 when it exists, 104 when
// a parent is missing). attributes is not looked at.
int psFileCreateDir(char* path, void* attributes);

// The next entry of dir into entry, *result = entry, or null at the end: 0
// or the error number. -1 for a null dir.
int psReadDir(DIR* dir, dirent* entry, dirent** result);

// Opens the directory path for reading so that a symbolic link swapped in for
// it, or for a directory above it, cannot redirect the read: the walk of
// psOpenParentNoFollow and an O_NOFOLLOW|O_DIRECTORY open of the last
// component ("/" is opened as it is); the start of a walk living on this
// thread (psDirChainStart) through the directory it reached. The stream, or
// null with the errno (ELOOP or ENOTDIR for a refused link) in *err.
DIR* psOpenDirNoFollow(const char* path, int* err);
// While a walk holds one of these on its thread, psOpenDirNoFollow keeps a
// descriptor of each directory it opened that is an ancestor of the last one
// (at most PS_DIR_CHAIN_MAX), and opens a directory whose parent it keeps with
// one O_NOFOLLOW|O_DIRECTORY open relative to that parent instead of walking
// the path from "/" again: the parent is the object already reached by a
// walk that could not be redirected. Scopes nest; the outermost one's end
// closes what is kept. Only absolute paths are kept.
constexpr unsigned PS_DIR_CHAIN_MAX = 64;
class psDirChainScope {
 public:
  psDirChainScope();
  ~psDirChainScope();
  psDirChainScope(const psDirChainScope&) = delete;
  psDirChainScope& operator=(const psDirChainScope&) = delete;
};
// Descriptors the calling thread's chain keeps now.
unsigned psDirChainHeld();
// Opens the directory path for search, every directory of it taken as
// psOpenParentByRule takes them (from "/", relative to the one before) and
// its own last name too: a link on the way, the last name included, is
// followed only where rule follows it. 0 with the descriptor (O_PATH,
// closed by the caller) in *fd; 959 with the link in *refused; else the
// errno translation.
int psOpenDirByRule(const char* path, const psLinkRule_t& rule, int* fd, psRefusedLink_t* refused);
// The directory a walk starts at, which its caller may name through a
// link: opened once by psOpenDirByRule, and while this lives psOpenDirNoFollow
// on this thread opens that name through the directory then reached, not by
// its name again. It is a psDirChainScope too, so the directories below it
// are opened relative to it. Starts nest; each gives back the one it found.
class psDirChainStart {
 public:
  psDirChainStart(const char* path, const psLinkRule_t& rule);
  ~psDirChainStart();
  psDirChainStart(const psDirChainStart&) = delete;
  psDirChainStart& operator=(const psDirChainStart&) = delete;
  // psOpenDirByRule's answer; refused() holds the link when it is 959.
  int rc() const { return rc_; }
  const psRefusedLink_t& refused() const { return refused_; }
  // The name as given, without trailing delimiters, and the directory it
  // led to (-1 when rc() is not 0).
  const char* path() const { return path_; }
  int fd() const { return fd_; }

 private:
  psDirChainScope scope_;
  psDirChainStart* outer_;
  int rc_ = 0;
  int fd_ = -1;
  psRefusedLink_t refused_{};
  char path_[PS_WALK_NAME_SIZE] = "";
};
// closedir: 0 or -1 with errno; null is ignored.
int psCloseDir(DIR* dir);
// fstatat relative to the stream's own descriptor (flags: AT_SYMLINK_NOFOLLOW,
// AT_NO_AUTOMOUNT or 0): 0, or -1 with errno.
int psDirStatAt(DIR* dir, const char* name, struct stat* st, int flags);

// The installation directory, ending in '/': RVQ_DIR when set and not
// empty, else PS_DEFAULT_BA_DIR. 0; 109 (out empty) when it does not fit
// into size bytes.
int psGetBADir(char* out, unsigned size);

// The process's working directory into out (size bytes). 0, or the code the
// operand parsers report for it: 102 no memory, 106 access denied, 109 a zero
// size, 128 the directory does not fit out, 114 any other failure (out empty).
int psGetCurrentDir(char* out, unsigned size);

// Every run of '/' in path becomes one '/', in place; null is allowed.
void psRemoveUnnecessaryDelimiters(char* path);
void psRemoveUnnecessaryDelimiters(wchar_t* path);

// 1 when standard input is a terminal of which this process is the
// foreground group: psKeyhit can read keys from it. Else 0.
int psKeysReadable();
// 1 with the byte in *key when standard input, of which this process is the
// foreground group, has a key waiting; else 0. Changes the terminal's mode
// for the one read: not for two threads at once.
int psKeyhit(unsigned char* key);
// Waits for a key, polling psKeyhit once a second.
unsigned char psGetkey();
void psSuspendCPU(unsigned seconds);

// The local time of *t (seconds since 1970) into out: 0, or -1 with out
// zeroed when the time cannot be represented.
int psLocalTime(const long* t, std::tm& out);
