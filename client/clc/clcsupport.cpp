// The command handlers' and the scheduler's helpers.
#include "client/clc/clcsupport.h"

#include <cstdio>
#include <cstring>

#include "client/clc/clcmsgs.h"
#include "client/clc/clcutil.h"
#include "client/clc/rvqccb.h"
#include "common/ba/status/dccrclog.h"
#include "common/ba/status/dccrcmap.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/string/dstringutils.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/dstimer.h"
#include "common/ut/globalrc.h"

static const char trSrcFile[] = "clcsupport.cpp";

namespace {

constexpr int kRcNoLog1 = 121, kRcNoLog2 = 144, kRcNoLog3 = 159;
constexpr int kRcNoStoredPassword = 168;
constexpr uint8_t kEventClassCommand = 15;
constexpr int kContinue = 140, kStop = 101;
constexpr unsigned kPasswordMax = 64;

// A password operand, upper-cased, in a buffer wiped when it goes.
struct PasswordCopy {
  char text[kPasswordMax + 1] = "";
  char* get(char* operand) {
    if (operand == nullptr) return nullptr;
    snprintf(text, sizeof text, "%s", operand);
    StrUpper7Bit(text);
    return text;
  }
  ~PasswordCopy() {
    volatile char* p = text;
    for (size_t i = 0; i < sizeof text; ++i) p[i] = 0;
  }
};

bool consoleOutput(const RvqcGlobalCB_t* cb) {
  return cb != nullptr && !cb->stdoutRedirected && cb->echoMacroLines;
}

}  // namespace

void ProcessError2(int rc, Sess_o* session, char* detail1, char* detail2, char* detail3, int number,
                   char* sourceFile, unsigned short sourceLine) {
  if (TR_ENTER && TR_DEBUG)
    TRACE(TR_ENTER, "ProcessError2: rc=%d, from=%s(%d)\n", rc, sourceFile ? sourceFile : "",
          sourceLine);
  unsigned short msg = DccRCMap::ccMap(rc);
  if (gRC != nullptr) gRC->set(msg);
  if (rc == RC_OK || rc == kRcNoLog1 || rc == kRcNoLog2 || rc == kRcNoLog3) return;
  if (rc == kRcNoStoredPassword) {
    nlfprintf(stderr, CLC_MSG_NO_STORED_PASSWORD,
              optionsP != nullptr ? optionsP->opt.SERVERNAME : "");
    return;
  }
  DccRCLog::ccLog(session, kEventClassCommand, msg, rc, detail1, detail2, detail3, number,
                  sourceLine);
  if (rc == RC_NO_MEMORY) psOutOfMemoryAbort();
}

int SetPassword(cliType_t type, char** operands, unsigned short count, Sess_o* session) {
  (void)type;
  if (count > 2) {
    nlfprintf(stderr, CLC_MSG_TOO_MANY_OPERANDS);
    return 1;
  }
  PasswordCopy current, fresh;
  char* oldPassword = count >= 1 ? current.get(operands[0]) : nullptr;
  char* newPassword = count >= 2 ? fresh.get(operands[1]) : nullptr;
  return NewPassword(session, oldPassword, newPassword);
}

int clcSleepCallbackFunc(unsigned short event, void* timer, void* data) {
  auto* cb = static_cast<RvqcGlobalCB_t*>(data);
  switch (event) {
    case CLC_SLEEP_BEGINS:
      if (consoleOutput(cb)) {
        nlprintf(CLC_MSG_SLEEP_BEGINS);
        fflush(stdout);
      }
      break;
    case CLC_SLEEP_POLL: {
      unsigned char key = 0;
      if (consoleOutput(cb) && psKeyhit(&key) && (key == 'Q' || key == 'q')) return kStop;
      break;
    }
    case CLC_SLEEP_TICK: {
      // This platform has no power management, so no slept time to add.
      if (!consoleOutput(cb) || timer == nullptr) break;
      unsigned h = 0, m = 0, s = 0;
      dsFormatTime(dsTimeRemaining(timer), &h, &m, &s);
      char* text = nullptr;
      nlsprintf(text, CLC_MSG_TIME_LEFT, h, m, s);
      if (text != nullptr) {
        unsigned char n = putString(reinterpret_cast<unsigned char*>(text));
        doBackSpace(n, 0);
        fflush(stdout);
        dsFree(text);
      }
      break;
    }
    case CLC_SLEEP_ENDS:
      if (consoleOutput(cb)) {
        nlprintf(CLC_MSG_SLEEP_ENDS);
        fflush(stdout);
      }
      break;
    case CLC_SLEEP_SUSPEND: psSuspendCPU(1); break;
    default: break;
  }
  return kContinue;
}
