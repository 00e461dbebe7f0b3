/*
 * Writes log lines and hex records of verbs. Both classes hold their own lock while a whole line
 * goes out, so lines of different threads do not mix, and both do nothing without a destination: a
 * null stream, or a transcript that is not open.
 */
#include "tools/rvqserver/srvlog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>

#include "common/unx/psfile.h"

void SrvLog::line(const char* fmt, ...) {
  if (stream_ == nullptr) return;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(lock_);
  fprintf(stream_, "rvqserver: %s\n", text);
  fflush(stream_);
}

SrvTranscript::~SrvTranscript() {
  if (fd_ >= 0) psClose(fd_);
}

int SrvTranscript::open(const char* path) {
  int fd = psOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // An existing file keeps its bytes but not a wider mode: verbs may carry
  // what other users must not read.
  if (psFstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || psFchmod(fd, 0600) != 0) {
    psClose(fd);
    return -1;
  }
  fd_ = fd;
  return 0;
}

void SrvTranscript::verb(unsigned connection, bool in, unsigned code, const unsigned char* data,
                         unsigned len) {
  if (fd_ < 0) return;
  static const char kHex[] = "0123456789abcdef";
  char chunk[4096];
  size_t done = 0;
  std::lock_guard<std::mutex> g(lock_);
  int n = snprintf(chunk, sizeof chunk, "%u %s %#x %u: ", connection, in ? "in" : "out", code, len);
  size_t used = n > 0 ? static_cast<size_t>(n) : 0;
  for (unsigned i = 0; i < len; ++i) {
    // Three free bytes are needed: two digits here and the newline after the loop. At used 4093
    // the digits still fit and the newline takes index 4095; at 4094 the chunk is written out
    // first.
    if (used + 3 > sizeof chunk) {
      psWriteFull(fd_, chunk, used, &done);
      used = 0;
    }
    chunk[used++] = kHex[data[i] >> 4];
    chunk[used++] = kHex[data[i] & 0xf];
  }
  chunk[used++] = '\n';
  psWriteFull(fd_, chunk, used, &done);
}
