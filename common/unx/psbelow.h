// Changes to names below a fixed directory that nothing planted below it can
// redirect: every directory on the way is opened relative to the one before,
// never through a symbolic link, and names with "." or ".." components are
// refused. Called by the restore engine for deletions a server answer names
// and for files written beside their target and renamed. Takes no lock.
#pragma once

#include <sys/types.h>

// Checks rel (a name below the base, "/a/b/c" or "a/b/c") and opens the
// directory holding its last component, starting at base (resolved as the
// system resolves it) and taking each directory below it with O_NOFOLLOW.
// 0 with a search-only descriptor in *dirFd (closed by the caller) and the
// last component in *leaf (inside rel); 109 for an empty name, an empty,
// "." or ".." component, or no last component; 959 when a directory on the
// way is a symbolic link; else the errno translation.
int psOpenDirBelow(const char* base, const char* rel, int* dirFd, const char** leaf);

// Removes the file (or, with isDir 1, the empty directory) rel below base by
// unlinkat relative to its walked parent. A symbolic link as the last
// component is removed itself, never its target; a directory removal of one
// is refused by the system (ENOTDIR). Codes as psOpenDirBelow, or the
// translation of the unlinkat error.
int psRemoveBelow(const char* base, const char* rel, int isDir);

