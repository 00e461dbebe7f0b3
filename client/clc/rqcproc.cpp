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
#include "client/clc/dclbstatus.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcmain.h"
#include "client/clc/rqcnas.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/numfmt.h"
#include "common/ut/trace.h"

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

// Operation kinds the status output shows a followed remote operation as.
constexpr cliFuncState_t kKindImageBackup = 14;
constexpr cliFuncState_t kKindNasBackup = 17;
constexpr cliFuncState_t kKindNasRestore = 20;
constexpr cliFuncState_t kKindImageRestore = 22;
constexpr cliFuncState_t kKindRemotePhase = 28;
constexpr cliFuncState_t kKindRemoteOther = 33;

int operationMessage(uint8_t type, uint8_t mover) {
  // The mover type matters only for operations 1 and 3, which have a separate image wording:
  // operation 1 gives 1186 for mover 3 and 2007 for the others. Codes not listed, such as 5 to 8,
  // share 2016.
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
  // Statuses 7 and 8 share a message, and a value not listed falls to 2023, so an entry shows a
  // status line whatever the server sent.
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
  // nlsprintf supplies the text, which is freed here once it has been shown. Only RC_ABORT counts
  // as the user's stop; any other display code lets the listing go on.
  char* text = nullptr;
  nlsprintf(text, msgNum, args...);
  int rc = RqcDisplayResp(text != nullptr ? text : "", lineCount);
  dsFree(text);
  return rc != RC_ABORT;
}

// The three parts of a name as one: the root file space does not double the slash.
std::string fullName(const char* fs, const char* hl, const char* ll) {
  // With fs "/", hl "/home" and ll "/a.txt" the lone slash is dropped, giving "/home/a.txt"
  // instead of "//home/a.txt". A file space such as "/usr" is kept and the parts are simply
  // joined.
  std::string f = fs, h = hl;
  if (f == "/" && (h.empty() || h[0] == '/')) f.clear();
  return f + h + ll;
}

void report(int rc) {
  ProcessError2(rc, rvqcCB.session, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile),
                static_cast<unsigned short>(__LINE__));
}

}  // namespace

// Sends the entry line by line through show and leaves as soon as one call returns false.
// lineCount belongs to the caller, so paging runs on across entries.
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
  // A set bit drops the whole line, so a figure the entry declares meaningless is not printed as
  // if it counted. The percentage is treated the same way.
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
  // The number shown is the index plus one; ChooseProcess undoes this when it turns an answer back
  // into an index.
  for (unsigned i = 0; i < pmGetNumEntries(list); ++i) PrintProcessEntry(pmGetItemAt(list, i), i + 1, &lineCount);
}

// Shows the list once, then repeats only the question until an answer is usable. The caller must
// keep the list for as long as it uses *chosen, which comes from pmGetItemAt.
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
    // CheckResp returns a typed number negated and an answer letter as a positive position, so the
    // two cannot be confused. With n = 3, typing 2 gives -2, hence k = 2 and index 1; typing 4
    // gives -4 and leads to the bad-choice message.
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
  // Starts as failure, so a failing branch only has to report its code. It changes in two places:
  // an empty process list gives RC_FINISHED, and a cancel the server accepted gives 0.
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

// ---- MONITOR PROCESS ----

int monitorKind(uint8_t mover, uint8_t operation) {
  // For the image mover, operations 1 and 2 count as backup and everything else as restore. The
  // other movers are split more finely, so operation 4 gives kind 22 for mover 3 but 20 for
  // another mover, and operation 9 has a kind of its own only there.
  if (mover == kMoverImage) return operation == 1 || operation == 2 ? kKindImageBackup : kKindImageRestore;
  switch (operation) {
    case 1: case 2: case 5: case 6: case 7: case 8: return kKindNasBackup;
    case 3: case 4: return kKindNasRestore;
    case 9: return kKindRemotePhase;
    default: return kKindRemoteOther;
  }
}

namespace {

// What one MONITOR PROCESS run owns; the destructor tears it down on every exit.
struct MonitorRun {
  // The pointers stay null until RqcMonitorProcess fills them, so the destructor can tell what a
  // run got as far as creating. Copying is deleted because a second object would tear down the
  // same pointers again.
  DccBackupController* ctl = nullptr;
  DclBStatusOutput* out = nullptr;
  ProcessList_t* list = nullptr;
  MonitorRun() = default;
  MonitorRun(const MonitorRun&) = delete;
  MonitorRun& operator=(const MonitorRun&) = delete;
  ~MonitorRun() {
    rqcBackCleanup(ctl, out, -1, nullptr, nullptr);
    if (list != nullptr) delete_ProcessList(list);
  }
};

}  // namespace

// Follows the operation by sending one BACKTYPE_MONITOR request through the ordinary backup
// controller. The order of steps matters: the entry is chosen before bacInit because its types
// decide the kind passed there, the output is attached before the request is queued, and the
// controller is told that all requests are in before the wait.
int RqcMonitorProcess() {
  Sess_o* session = rvqcCB.session;
  int rc = CheckSession(session, SESS_LOAD_POLICY);
  if (rc != 0) {
    report(rc);
    return -1;
  }
  MonitorRun run;
  run.ctl = new (std::nothrow) DccBackupController();
  if (run.ctl == nullptr) {
    report(RC_NO_MEMORY);
    return -1;
  }
  rqcSetRunning(run.ctl, nullptr);
  run.list = new_ProcessList();
  if (run.list == nullptr) {
    report(RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  rc = pmGetProcessList(session, run.list);
  if (rc == PROC_NONE) {
    nlprintf(MSG_NO_PROCESS);
    return RC_FINISHED;
  }
  if (rc != 0) return rc;
  ProcessEntry_t* entry = nullptr;
  unsigned number = 0;
  rc = ChooseProcess(run.list, &entry, dsChooseMonitor, &number);
  if (rc != 0) return rc;
  const cliFuncState_t kind = monitorKind(entry->remoteMoverType, entry->operationType);
  TRACE(TR_NAS, "RqcMonitorProcess: entry %u, mover %u, operation %u, kind %d\n", number,
        entry->remoteMoverType, entry->operationType, kind);

  // Static because bacInit is given its address, which thus stays valid after this function
  // returns. The value also survives from one call to the next, hence the reset on each run.
  static int finished;
  finished = 0;
  rc = run.ctl->bacInit(static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)), &finished,
                        session, session, 1, optionsP->opt.RESOURCEUTILIZATION, kind, 0);
  if (rc != 0) {
    report(rc);
    return -1;
  }
  run.out = new (std::nothrow) DclBStatusOutput();
  if (run.out == nullptr) {
    report(RC_NO_MEMORY);
    return -1;
  }
  rqcSetRunning(run.ctl, run.out);
  if ((entry->valuesToIgnore & PROC_IGNORE_BYTES) != 0) run.out->ccShowProgressBytes(0);
  run.ctl->bacSetOutputObject(run.out, 1, IsQuietModeSet(), rvqcCB.schedLogging);

  backupSpec spec = baInitDefaultSpec(nullptr, BACKTYPE_MONITOR);
  spec.fileSpec = fmNewFileSpec(entry->sourceFsName, "", "");
  if (spec.fileSpec == nullptr) {
    report(RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  spec.funcFlag2 = entry->remoteMoverType;
  // The process token travels in the request's funcText. The copy is as long as the token, so this
  // check stops the build if the token ever outgrows the field.
  static_assert(sizeof spec.funcText >= sizeof entry->procToken);
  memcpy(spec.funcText, entry->procToken, sizeof entry->procToken);
  rqcSetRemoteOpFields(&spec);
  // The controller's copy of the request owns the file specification once queued.
  rc = run.ctl->bacRequestHandler(session, &spec);
  if (rc == 0) {
    run.ctl->bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
    rc = run.ctl->bacWaitTillComplete(1);
  }
  // An operation the server ended in failure is no success of the command.
  DccTaskStatus* task = run.ctl->bacGetTaskObject();
  // rc tells how the following went, objectsFailed how the followed operation ended. With rc 0 and
  // one failed object the result is 4; a nonzero rc is kept as it is.
  if (DccStatusBlock* b = task != nullptr ? task->ccGetStatusBlock() : nullptr)
    if (rc == 0 && b->objectsFailed != 0) rc = 4;
  return rc;
}
