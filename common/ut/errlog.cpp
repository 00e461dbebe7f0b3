// Least error log: lines go to standard error.
#include "common/ut/errlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/nls/nlsfmt.h"
#include "common/ut/globalrc.h"

namespace {

// The severity code from which a message is copied to the error log (W).
constexpr unsigned kLogSeverity = 5;

}  // namespace

int LogMsg(const char* text) {
  if (!text) return 0;
  int saved = errno;
  size_t n = strlen(text);
  int rc = fprintf(stderr, "%s%s", text, (n && text[n - 1] == '\n') ? "" : "\n");
  errno = saved;
  return rc < 0 ? 0 : rc;
}

int nlLogvsprintf(char*& out, int msgNum, va_list args) {
  out = nullptr;
  if (gRC) gRC->set(msgNum);
  unsigned char sev = 0;
  nlVmessage(msgNum, out, args, &sev);
  if (!out) return 0;
  if (sev >= kLogSeverity) LogMsg(out);
  return static_cast<int>(strlen(out));
}
