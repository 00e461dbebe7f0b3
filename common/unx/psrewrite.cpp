/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target.
 * PsRewrite owns the temporary file: commit() sets its mode and owner, syncs, closes and renames
 * it, and a failure on the way removes it. psRewriteOpen and psRewriteClose wrap this for callers
 * that hold just a FILE*, finding the owning object in the streams map.
 */
#include "common/unx/psrewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/unx/psfile.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "psrewrite.cpp";

namespace {

// The directory part of path with its final '/', or "" for a bare name.
std::string dirPart(const char* path) {
  // For "/a/b.log" this gives "/a/". Sharing the target's directory keeps the final rename within
  // one file system.
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? std::string(path, static_cast<size_t>(slash - path) + 1)
                          : std::string();
}

mode_t currentUmask() {
  // The umask can be read only by setting it, so it is changed briefly and put back.
  mode_t m = umask(022);
  umask(m);
  return m;
}

std::mutex streamsLock;
std::map<FILE*, std::unique_ptr<PsRewrite>> streams;  // guarded by streamsLock

}  // namespace

FILE* psRewriteCreateTemp(const char* target, const char* prefix, char* pathOut, size_t size) {
  int n = snprintf(pathOut, size, "%s%s.XXXXXX", dirPart(target).c_str(), prefix);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) pathOut[0] = '\0';
    errno = ENAMETOOLONG;
    return nullptr;
  }
  int fd = psMakeTemp(pathOut);
  FILE* f = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (f == nullptr) {
    int err = errno;
    if (fd >= 0) {
      close(fd);
      unlink(pathOut);
    }
    TRACE(TR_GENERAL, "Couldn't open temp file <%s>.\nerrno = %d, %s\n", pathOut, err,
          strerror(err));
    errno = err;
    return nullptr;
  }
  // Without a buffer, a failing write shows at that write and marks the stream, which commit()
  // checks with ferror.
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

PsRewrite::PsRewrite(const char* target, const char* prefix) : target_(target) {
  file_ = psRewriteCreateTemp(target_.c_str(), prefix, temp_, sizeof temp_);
  if (file_ == nullptr) error_ = errno;
}

bool PsRewrite::commit() {
  if (file_ == nullptr) return false;
  int fd = fileno(file_);
  struct stat st;
  if (lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    fchmod(fd, mode_ >= 0 ? static_cast<mode_t>(mode_) : st.st_mode & 07777);
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Not the owner's to give: the new file keeps the writer's ownership.
    }
  } else {
    // With a umask of 027 a new target gets 0640. A symbolic link at the name also comes here,
    // because lstat does not follow it.
    fchmod(fd, mode_ >= 0 ? static_cast<mode_t>(mode_) : 0666 & ~currentUmask());
  }
  if (ferror(file_) || fflush(file_) != 0 || fsync(fd) != 0) {
    // A write that failed earlier left its errno; none left is an I/O error.
    error_ = errno != 0 ? errno : EIO;
    failedWrite_ = true;
    abandon();
    errno = error_;
    return false;
  }
  FILE* f = file_;
  // Cleared before fclose, which ends the stream even when it fails; the destructor's abandon()
  // then cannot close it twice.
  file_ = nullptr;
  if (fclose(f) != 0) {
    error_ = errno;
    failedWrite_ = true;
    unlink(temp_);
    errno = error_;
    return false;
  }
  if (psRename(temp_, target_.c_str()) != 0) {
    error_ = errno;
    TRACE(TR_GENERAL, "Couldn't replace <%s> with <%s>. errno = %d, %s\n", target_.c_str(), temp_,
          error_, strerror(error_));
    unlink(temp_);
    errno = error_;
    return false;
  }
  // Syncing the directory makes the rename itself last through a crash.
  psSyncDirOf(target_.c_str());
  return true;
}

void PsRewrite::abandon() {
  if (file_ == nullptr) return;
  int err = errno;
  fclose(file_);
  file_ = nullptr;
  unlink(temp_);
  errno = err;
}

FILE* psRewriteOpen(const char* target, const char* prefix) {
  if (target == nullptr || target[0] == '\0') {
    errno = EINVAL;
    return nullptr;
  }
  std::unique_ptr<PsRewrite> rw(new PsRewrite(target, prefix));
  FILE* f = rw->file();
  if (f == nullptr) {
    errno = rw->error();
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(streamsLock);
  streams[f] = std::move(rw);
  return f;
}

int psRewriteClose(FILE* f, bool keep) {
  std::unique_ptr<PsRewrite> rw;
  {
    std::lock_guard<std::mutex> guard(streamsLock);
    auto it = streams.find(f);
    if (it == streams.end()) return -1;
    // The entry leaves the map before the stream is closed. After fclose the same FILE* address
    // may be handed out again, and another thread could register it while this commit is still
    // running.
    rw = std::move(it->second);
    streams.erase(it);
  }
  if (!keep) {
    rw->abandon();
    return EIO;
  }
  return rw->commit() ? 0 : (rw->error() != 0 ? rw->error() : EIO);
}
