// A rewrite of a file that never loses the original: the new content goes to
// a file of its own beside the target, which replaces the target (taking its
// mode and owner) only once it is complete and on disk. Used by the log files
// and the options-file editor path. No lock: a rewrite belongs to one thread;
// the stream registry of psRewriteOpen takes its own lock.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

constexpr size_t PS_REWRITE_PATH_SIZE = 4096 + 32;  // room of a rewrite file's path

// Creates an empty file for a rewrite of target, in its directory, named
// prefix plus a unique suffix (stored in pathOut, of size bytes); unbuffered,
// open for update. Null with errno on failure (ENAMETOOLONG when the name
// does not fit).
FILE* psRewriteCreateTemp(const char* target, const char* prefix, char* pathOut, size_t size);

class PsRewrite {
 public:
  // target is copied; prefix: the rewrite file's name before its unique suffix.
  PsRewrite(const char* target, const char* prefix);
  ~PsRewrite() { abandon(); }
  PsRewrite(const PsRewrite&) = delete;
  PsRewrite& operator=(const PsRewrite&) = delete;

  FILE* file() const { return file_; }  // null when it could not be made, or after commit/abandon
  const char* name() const { return temp_; }
  int error() const { return error_; }  // errno of the last failure

  // Flushes and syncs the new content, gives it the target's mode and owner
  // (a new target: 0666 less the umask), renames it over the target (a link
  // at the name is replaced, never followed) and syncs the directory. false
  // keeps the target as it was and removes the new file; error() tells why,
  // failedWrite() whether the new content itself could not be written.
  bool commit();
  bool failedWrite() const { return failedWrite_; }
  // The mode commit gives the new file instead of the target's, for files
  // that must never be readable by others whatever mode the target had.
  void setMode(unsigned mode) { mode_ = static_cast<int>(mode); }
  // Drops the new file; the target stays as it was.
  void abandon();

 private:
  std::string target_;
  FILE* file_ = nullptr;
  int error_ = 0;
  bool failedWrite_ = false;
  int mode_ = -1;  // -1: the target's mode
  char temp_[PS_REWRITE_PATH_SIZE] = {};
};

// A rewrite behind a plain stream, for callers that write through a FILE*:
// psRewriteOpen starts the rewrite of target and hands out its stream;
// psRewriteClose(f, keep) commits it when keep is set and no write to it
// failed, else abandons it, and frees it. 0 when the target holds the new
// content, else the errno of the failure (EIO for a write that failed
// earlier); -1 when f is not a stream of psRewriteOpen (it is left alone).
FILE* psRewriteOpen(const char* target, const char* prefix);
int psRewriteClose(FILE* f, bool keep);
