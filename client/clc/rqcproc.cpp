// The server process commands and the list of remote operations.
#include "client/clc/rqcproc.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/com/sesscntl.h"
#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/numfmt.h"

static const char trSrcFile[] = "rqcproc.cpp";

namespace {

constexpr int MSG_ENTRY_IMAGE = 1459;
constexpr int MSG_ENTRY = 2003;
constexpr int MSG_START = 1325;
constexpr int MSG_ELAPSED = 2005;
constexpr int MSG_PROCESS = 2004;
constexpr int MSG_ADMIN = 2006;
constexpr int MSG_NODE = 2008;
constexpr int MSG_SOURCE = 2009;
constexpr int MSG_DEST = 2010;
constexpr int MSG_BYTES = 2011;
constexpr int MSG_PERCENT = 2012;
constexpr int MSG_ASK_MONITOR = 1210;
constexpr int MSG_ASK_CANCEL = 1211;
constexpr int MSG_QUIT = 1074;
constexpr int MSG_BAD_CHOICE = 1212;
constexpr int MSG_NO_PROCESS = 1324;

constexpr uint8_t kMoverImage = 3;
constexpr int kBytesWidth = 10;
constexpr int kQuitAnswer = 1;  // the first answer letter of messages 1210 and 1211

int operationMessage(uint8_t type, uint8_t mover) {
  switch (type) {
    case 1: return mover == kMoverImage ? 1186 : 2007;
    case 2: return 2013;
    case 3: return mover == kMoverImage ? 1187 : 2014;
    case 4: return 2015;
    case 9: return 2028;
    default: return 2016;
  }
}

int statusMessage(uint8_t status) {
  switch (status) {
    case 1: return 303;
    case 2: return 2017;
    case 3: return 2018;
    case 4: return 2019;
    case 5: return 2020;
    case 6: return 2021;
    case 7:
    case 8: return 2022;
    default: return 2023;
  }
}

// Formats a message and shows it through the paged display; false once the
// user ended the listing.
template <class... A>
bool show(int* lineCount, int msgNum, A... args) {
  char* text = nullptr;
  nlsprintf(text, msgNum, args...);
  int rc = RqcDisplayResp(text != nullptr ? text : "", lineCount);
  dsFree(text);
  return rc != RC_ABORT;
}

// The three parts of a name as one: the root file space does not double the slash.
std::string fullName(const char* fs, const char* hl, const char* ll) {
  std::string f = fs, h = hl;
  if (f == "/" && (h.empty() || h[0] == '/')) f.clear();
  return f + h + ll;
}

void report(int rc) {
  ProcessError2(rc, rvqcCB.session, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile),
                static_cast<unsigned short>(__LINE__));
}

}  // namespace

void PrintProcessEntry(ProcessEntry_t* e, unsigned number, int* lineCount) {
  const bool image = e->remoteMoverType == kMoverImage;
  char dateText[DATE_TEXT_SIZE + 1] = "", timeText[TIME_TEXT_SIZE + 1] = "";
  dateFmt(&e->procStartTime, dateText, timeText);
  if (!show(lineCount, image ? MSG_ENTRY_IMAGE : MSG_ENTRY, number)) return;
  if (!show(lineCount, MSG_START, dateText, timeText)) return;
  if (!show(lineCount, MSG_ELAPSED, e->elapsedTime)) return;
  if (!show(lineCount, MSG_PROCESS, e->processID)) return;
  if (!show(lineCount, MSG_ADMIN, e->initiatingAdmin)) return;
  if (!show(lineCount, operationMessage(e->operationType, e->remoteMoverType))) return;
  if (!show(lineCount, MSG_NODE, e->nodeName)) return;
  std::string source = fullName(e->sourceFsName, e->sourceHL, e->sourceLL);
  if (!show(lineCount, MSG_SOURCE, source.c_str())) return;
  std::string dest = fullName(e->destFsName, e->destHL, e->destLL);
  if (!dest.empty() && !show(lineCount, MSG_DEST, dest.c_str())) return;
  if (!show(lineCount, statusMessage(e->status))) return;
  if ((e->valuesToIgnore & PROC_IGNORE_BYTES) == 0) {
    char bytes[64] = "";
    numFormatUint64ToMegKB(e->bytesMoved, bytes, kBytesWidth);
    if (!show(lineCount, MSG_BYTES, bytes)) return;
  }
  if ((e->valuesToIgnore & PROC_IGNORE_PERCENT) == 0 &&
      !show(lineCount, MSG_PERCENT, static_cast<unsigned>(e->percentComplete)))
    return;
  RqcDisplayResp("\n", lineCount);
}

void PrintProcQryResp(ProcessList_t* list) {
  int lineCount = 0;
  for (unsigned i = 0; i < pmGetNumEntries(list); ++i) PrintProcessEntry(pmGetItemAt(list, i), i + 1, &lineCount);
}

int ChooseProcess(ProcessList_t* list, ProcessEntry_t** chosen, dsChooseProcessType_t type,
                  unsigned* number) {
  const unsigned n = pmGetNumEntries(list);
  const int question = type == dsChooseCancel ? MSG_ASK_CANCEL : MSG_ASK_MONITOR;
  PrintProcQryResp(list);
  for (;;) {
    nlprintf(question, n);
    fflush(stdout);
    int answer = CheckResp(question);
    // 0 is both the number 0 and the end of input; only the end quits.
    if (answer == kQuitAnswer || (answer == 0 && feof(stdin))) {
      nlprintf(MSG_QUIT);
      return RC_ABORT;
    }
    if (answer < 0 && static_cast<unsigned>(-answer) <= n) {
      unsigned k = static_cast<unsigned>(-answer);
      *chosen = pmGetItemAt(list, k - 1);
      if (type == dsChooseMonitor && number != nullptr) *number = k;
      return *chosen != nullptr ? 0 : -1;
    }
    nlprintf(MSG_BAD_CHOICE);
  }
}

int RqcCancelProcess() {
  Sess_o* session = rvqcCB.session;
  int rc = CheckSession(session, SESS_LOAD_POLICY);
  if (rc != 0) {
    report(rc);
    return -1;
  }
  ProcessList_t* list = new_ProcessList();
  if (list == nullptr) {
    report(RC_NO_MEMORY);
    return -1;
  }
  int result = -1;
  rc = pmGetProcessList(session, list);
  if (rc == PROC_NONE) {
    nlprintf(MSG_NO_PROCESS);
    result = RC_FINISHED;
  } else if (rc != 0) {
    report(rc);
  } else {
    ProcessEntry_t* entry = nullptr;
    rc = ChooseProcess(list, &entry, dsChooseCancel, nullptr);
    if (rc != 0) {
      report(rc);
    } else if ((rc = cuRemoteOpCancel(session, entry->procToken)) != 0) {
      report(rc);
    } else {
      result = 0;
    }
  }
  delete_ProcessList(list);
  return result;
}
