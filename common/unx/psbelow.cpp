/*
 * Walks a name down from a base directory one component at a time, holding one descriptor that
 * moves to each child, and removes the leaf through the parent descriptor the walk hands back.
 */
#include "common/unx/psbelow.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"

namespace {

// A component a server answer may not use to climb out of the base.
bool badComponent(const std::string& c) { return c.empty() || c == "." || c == ".."; }

}  // namespace

int psOpenDirBelow(const char* base, const char* rel, int* dirFd, const char** leaf) {
  if (!base || !base[0] || !rel || !dirFd || !leaf) return RC_INVALID_PARM;
  *dirFd = -1;
  // Only one leading slash is dropped, so "//a" leaves an empty component and is refused.
  const char* p = rel[0] == '/' ? rel + 1 : rel;
  const char* last = strrchr(p, '/');
  last = last ? last + 1 : p;
  if (badComponent(last)) return RC_INVALID_PARM;

  int dfd = psOpen(base, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return TransErrno(errno, "open");
  // For "/a/b/c" the loop opens a, then b, and ends when p reaches last at "c".
  while (p < last) {
    const char* slash = strchr(p, '/');
    std::string name(p, static_cast<size_t>(slash - p));
    p = slash + 1;
    if (badComponent(name)) {
      close(dfd);
      return RC_INVALID_PARM;
    }
    int next = openat(dfd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int err = errno;
      struct stat st;
      // A link can fail here with ENOTDIR just as a plain file does, so the entry itself is
      // examined.
      bool link = (err == ELOOP || err == ENOTDIR) &&
                  fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      close(dfd);
      return link ? RC_SYMLINK : TransErrno(err, "openat");
    }
    close(dfd);
    dfd = next;
  }
  *dirFd = dfd;
  *leaf = last;
  return 0;
}

int psRemoveBelow(const char* base, const char* rel, int isDir) {
  int dfd = -1;
  const char* leaf = nullptr;
  int rc = psOpenDirBelow(base, rel, &dfd, &leaf);
  if (rc != 0) return rc;
  // errno is translated before close can overwrite it.
  if (unlinkat(dfd, leaf, isDir == 1 ? AT_REMOVEDIR : 0) != 0)
    rc = TransErrno(errno, isDir == 1 ? "rmdir" : "unlink");
  close(dfd);
  return rc;
}

