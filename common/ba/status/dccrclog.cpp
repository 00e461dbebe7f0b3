// Server events and audit-log lines about one object.
#include "common/ba/status/dccrclog.h"

#include <cstring>

#include "common/cu/cuevent.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "dccrclog.cpp";

namespace {

// Return codes about a file space as a whole: their messages take the file
// space alone.
bool isFileSpaceCode(int rc) {
  switch (rc) {
    case 124:   // no mount point
    case 133:   // the server has no such file space
    case 600:   // two file systems of one name
    case 601:   // a removable file system without a name
    case 919:
    case 4358:
      return true;
    default:
      return false;
  }
}

// Messages whose last insert is the return code's low byte.
bool takesCodeByte(uint32_t msgNo) { return msgNo == 14014 || msgNo == 14015; }

constexpr int kRcExcluded = 185;

// Holds the session lock for its life when there is a session.
class SessGuard {
 public:
  explicit SessGuard(Sess_o* sess) : sess_(sess) {
    if (sess_) sess_->sessLock(sess_, GETLOCK);
  }
  ~SessGuard() {
    if (sess_) sess_->sessLock(sess_, FREELOCK);
  }
  SessGuard(const SessGuard&) = delete;
  SessGuard& operator=(const SessGuard&) = delete;

 private:
  Sess_o* sess_;
};

}  // namespace

void DccRCLog::ccLog(Sess_o* sess, uint8_t eventClass, uint32_t msgNo, int rc, char* fsName,
                     char* hlName, char* llName, int extraFlag, uint16_t line) {
  TRACE(TR_ENTER, "Enter DccRCLog::ccLog, msg = %d\n", static_cast<int>(msgNo));
  (void)line;
  if (msgNo == 0) return;

  char fsText[RCLOG_FS_TEXT_MAX + 1] = "";
  if (fsName) {
    std::strncpy(fsText, fsName, RCLOG_FS_TEXT_MAX);
    fsText[RCLOG_FS_TEXT_MAX] = '\0';
  }
  if (extraFlag) eventClass |= RCLOG_CLASS_EXTRA;
  const int codeByte = takesCodeByte(msgNo) ? static_cast<unsigned char>(rc) : 0;
  const int msg = static_cast<int>(msgNo);
  char empty[] = "";

  SessGuard guard(sess);
  if (isFileSpaceCode(rc)) {
    char* fs = fsName ? fsName : empty;
    if (codeByte)
      cuLogEvent(eventClass, sess, msg, fs, codeByte);
    else
      cuLogEvent(eventClass, sess, msg, fs);
    return;
  }
  // An exclusion at the root names the object by path and name alone.
  if (rc == kRcExcluded && fsName && std::strcmp(fsName, "/") == 0) fsText[0] = '\0';
  char* hl = hlName ? hlName : empty;
  char* ll = llName ? llName : empty;
  if (codeByte)
    cuLogEvent(eventClass, sess, msg, fsText, hl, ll, codeByte);
  else
    cuLogEvent(eventClass, sess, msg, fsText, hl, ll);
}

void LogMessageToAuditLog(int level, int minLevel, int msgNo, char* fsName, char* hlName,
                          char* llName) {
  if (level < minLevel) return;
  char* text = nullptr;
  nlMessage(text, msgNo, fsName, hlName, llName);
  if (!text) return;
  LogAuditMsg(text);
  dsFree(text);
}
