// The MORVEX commands.
#include "client/clc/rqcmvx.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/cmdtables.h"
#include "client/clc/dclbstatus.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcmain.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/objects/mvxobj.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/globalrc.h"
#include "common/ut/linklist.h"
#include "common/ut/picommon.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcmvx.cpp";

namespace {

constexpr int kMsgNoSpec = 1079;
constexpr int kMsgPitNeedsServer = 1093;
constexpr int kMsgNoPlugin = 1168;
constexpr int kMsgStarting = 1953;
constexpr int kMsgRestoreInvoked = 11151;

constexpr cliFuncState_t kMailBackupKind = 37;
constexpr unsigned kFuncPit = 6;
constexpr int kTextLen = MVX_INIT_TEXT_LEN;
constexpr uint32_t kModeIncremental = 5, kModeSelective = 9;
constexpr mvxQueryType kQueryServer = 1, kQueryDbBackups = 3;
// The mail server's abbreviation: the letters after the Q of QMVX.
constexpr const char kMailServer[] = "MVX";

RvqcGlobalCB_t* cb() { return &rvqcCB; }

void report(int rc, Sess_o* sess, const char* what = nullptr) {
  ProcessError2(rc, sess, const_cast<char*>(what), nullptr, nullptr, 0,
                const_cast<char*>(trSrcFile), __LINE__);
}

bool verbose() { return optionsP != nullptr && optionsP->opt.VERBOSE != 0; }

void noOperands() { nlfprintf(stderr, kMsgNoSpec); }

// A text buffer of the plug-in's messages, zeroed.
struct TextBuf {
  std::vector<char> bytes = std::vector<char>(kTextLen, '\0');
  char* p() { return bytes.data(); }
};

// What INCREMENTAL or SELECTIVE of the mail server owns; the destructor
// ends the plug-in session and tears the operation down on every exit.
struct MvxBackupRun {
  mvxObject_t* mvx = nullptr;
  DccBackupController* ctl = nullptr;
  DclBStatusOutput* out = nullptr;
  corrCTable_t* local = nullptr;
  corrSTable_t* server = nullptr;
  LinkedList_t* names = nullptr;
  MvxBackupRun() = default;
  MvxBackupRun(const MvxBackupRun&) = delete;
  MvxBackupRun& operator=(const MvxBackupRun&) = delete;
  ~MvxBackupRun() {
    if (mvx != nullptr) {
      mvxClose(mvx);
      delete_MvxObject(mvx);
    }
    rqcBackCleanup(ctl, out, -1, local, server);
    // Freed only once the consumer that sends its names is done.
    if (names != nullptr) delete_LinkedList(names);
  }
};

// The entry records of one fetch.
struct QueryRecords {
  std::vector<char> sessInfo = std::vector<char>(MVX_RECORD_LEN, '\0');
  std::vector<char> apiVersion = std::vector<char>(MVX_RECORD_LEN, '\0');
  std::vector<char> serverInfo = std::vector<char>(MVX_SERVER_INFO_LEN, '\0');
  std::vector<char> dbInfo = std::vector<char>(MVX_DB_INFO_LEN, '\0');
  mvxqryRespBackupData backup{};

  int fetch(mvxObject_t* mvx, mvxQueryType type) {
    return mvxGetNextQObj(mvx, type, reinterpret_cast<mvxApiSessInfo*>(sessInfo.data()),
                          reinterpret_cast<mvxrvqApiVersion*>(apiVersion.data()),
                          reinterpret_cast<mvxServerInfo_t*>(serverInfo.data()),
                          reinterpret_cast<mvxDbInfoEnt_t*>(dbInfo.data()), &backup, nullptr);
  }
  // A text of a record, ended within its room whatever the plug-in left.
  static std::string text(const std::vector<char>& rec, unsigned off, unsigned room) {
    return std::string(rec.data() + off, strnlen(rec.data() + off, room));
  }
  void printServer() const {
    printf("name %s\n build %s\n", text(serverInfo, 0, MVX_SERVER_BUILD_OFF).c_str(),
           text(serverInfo, MVX_SERVER_BUILD_OFF, MVX_SERVER_BUILD_OFF).c_str());
  }
  void printEntry() const {
    printf("%s\n%s\n", text(dbInfo, MVX_DB_TEXT1_OFF, MVX_DB_TEXT2_OFF - MVX_DB_TEXT1_OFF).c_str(),
           text(dbInfo, MVX_DB_TEXT2_OFF, MVX_PATH_LEN).c_str());
  }
};

// A name stack of capacity entries holding name.
struct NameStack {
  std::vector<char> buf;
  mvxNameStack_t stack{};
  NameStack(unsigned capacity, const char* name)
      : buf(static_cast<size_t>(capacity) * MVX_PATH_LEN, '\0') {
    stack.capacity = capacity;
    stack.names = buf.data();
    snprintf(stack.names, MVX_PATH_LEN, "%s", name);
    stack.used = 1;
  }
};

int beginQuery(mvxObject_t* mvx, mvxQueryType type, char* text, mvxNameStack_t* names) {
  static const uint8_t kNoDate[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  static const uint8_t kDbbDate[8] = {0, 0, 2, 5, 20, 0, 0, 0};
  char flag[1] = {0};
  const bool dbb = type == kQueryDbBackups;
  return mvxBeginQuery(mvx, type, 1, 0, kTextLen, text, names, flag, dbb ? kDbbDate : kNoDate,
                       dbb ? 1 : 0, 1, 1);
}

void traceBackupRecord(const mvxqryRespBackupData& b) {
  TRACE(TR_MVX, "QDBB entry: name %s, fields %d %d %d %d\n", b.name != nullptr ? b.name : "(none)",
        b.itemFields[0], b.itemFields[1], b.itemFields[2], b.itemFields[3]);
}

// The mail-server plug-in is missing: said, the return code raised for it.
int noPlugin() {
  nlprintf(kMsgNoPlugin);
  GlobalRC::Instance()->set(kMsgNoPlugin);
  return RQC_REFUSED;
}

// QMVX and QDBB; they differ in the query type, the lines printed and the
// names of a query without operands.
int queryMvx(mvxQueryType type) {
  const bool dbb = type == kQueryDbBackups;
  if (!IsPluginAvailable(PI_TYPE_MORVEX)) return noPlugin();
  Sess_o* sess = cb()->session;
  sessSetString(sess, SESS_FROM_NODE, cb()->fromNode);
  if (cb()->fromOwner[0] != '\0') sessSetString(sess, SESS_FROM_OWNER, cb()->fromOwner);
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
    report(rc, sess);
    return rc;
  }
  if (!sess->sessTestFuncMap(sess, kFuncPit) && cb()->pitDateGiven) {
    nlfprintf(stderr, kMsgPitNeedsServer);
    return RQC_REFUSED;
  }

  domainIterator_t it{};
  const char* name = nullptr;
  unsigned count = 0;
  if (cb()->fileListGiven) {
    name = cb()->fileListName;
    count = static_cast<unsigned>(cb()->operandCount);
  } else if (StartDomainIterator(&it, cb()->operandCount, optionsP->domainList) == -1) {
    fputs(dbb ? "This is just a generic query dbb command\n" : "This is just a morvex server query\n",
          stdout);
  } else {
    name = it.entry;
    count = static_cast<unsigned>(cb()->operandCount);
  }
  TraceDomainList(cb()->operandCount, optionsP->domainList);

  int rc = 0;
  mvxObject_t* mvx = new_MvxObject(sess, nullptr, &rc);
  if (mvx == nullptr) {
    printf("Unable to get a new Morvex Object %d\n", rc);
    report(rc, sess);
    return rc;
  }
  TextBuf text;
  auto fail = [&](int code) {
    mvxClose(mvx);
    delete_MvxObject(mvx);
    report(code, sess);
    return code;
  };
  if ((rc = mvxOpen(mvx, kTextLen, text.p())) != 0) return fail(rc);

  QueryRecords rec;
  int result = 0;
  if (count == 0) {
    NameStack all(1, "*");
    if ((rc = beginQuery(mvx, type, text.p(), dbb ? &all.stack : nullptr)) != 0) return fail(rc);
    rc = rec.fetch(mvx, type);
    if (rc == 0 && !dbb) {
      rec.printServer();
      rec.printEntry();
    } else if (rc == 0) {
      traceBackupRecord(rec.backup);
    } else if (rc != RC_FINISHED) {
      report(rc, sess);
      result = rc;
    }
    if ((rc = mvxEndQuery(mvx, type)) != 0) return fail(rc);
  } else {
    bool serverShown = false;
    for (;;) {
      NameStack one(count, name != nullptr ? name : "");
      if ((rc = beginQuery(mvx, type, text.p(), &one.stack)) != 0) return fail(rc);
      // The entries of this name; the fetch that ends them prints nothing.
      while ((rc = rec.fetch(mvx, type)) == 0) {
        if (dbb) {
          traceBackupRecord(rec.backup);
          continue;
        }
        if (!serverShown) rec.printServer();
        serverShown = true;
        rec.printEntry();
      }
      if (rc != RC_FINISHED) {
        report(rc, sess, name);
        result = rc;
      }
      if ((rc = mvxEndQuery(mvx, type)) != 0) return fail(rc);
      if (cb()->fileListGiven || GetNextDomain(&it) == RQC_ITER_END) break;
      name = it.entry;
    }
  }
  mvxClose(mvx);
  delete_MvxObject(mvx);
  return result;
}

}  // namespace

int SessionOpen(Sess_o* session, char* node, char* owner) {
  int rc = CheckSession(session, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  if (node != nullptr && node[0] != '\0') sessSetString(session, SESS_FROM_NODE, node);
  if (owner != nullptr && owner[0] != '\0') sessSetString(session, SESS_FROM_OWNER, owner);
  return CheckSession(session, SESS_LOAD_POLICY);
}

int RqcBackMvx(Sess_o* session) {
  if (cb()->operandCount == 0) {
    noOperands();
    return RQC_REFUSED;
  }
  if (const int rc = CheckSession(session, SESS_LOAD_POLICY)) {
    report(rc, session);
    return 1;
  }
  const bool selective = cb()->subCmdCode == SUB_MVX_SELECTIVE;
  if (verbose())
    nlprintf(kMsgStarting, kMailServer,
             cb()->modeValue == CLC_MODE_DIFFERENTIAL ? "DIFFERENTIAL" : "FULL");

  MvxBackupRun run;
  run.names = new_LinkedList(StandardFreeDestructor, 0);
  if (run.names == nullptr) {
    report(RC_NO_MEMORY, session);
    return RC_NO_MEMORY;
  }
  int rc = 0;
  mvxObject_t* mvx = new_MvxObject(session, nullptr, &rc);
  if (mvx == nullptr) {
    report(rc, session);
    return rc;
  }
  TextBuf text;
  if ((rc = mvxOpen(mvx, kTextLen, text.p())) != 0) {
    delete_MvxObject(mvx);
    report(rc, session);
    return rc;
  }
  run.mvx = mvx;

  domainIterator_t it{};
  if (StartDomainIterator(&it, cb()->operandCount, nullptr) == -1) {
    noOperands();
    return RQC_REFUSED;
  }
  run.ctl = new (std::nothrow) DccBackupController();
  if (run.ctl == nullptr) {
    report(RC_NO_MEMORY, session);
    return RC_NO_MEMORY;
  }
  rqcSetRunning(run.ctl, nullptr);
  static int finished;
  finished = 0;
  rc = run.ctl->bacInit(static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)), &finished,
                        session, session, 1, optionsP->opt.RESOURCEUTILIZATION, kMailBackupKind, 0);
  if (rc != 0) {
    report(rc, session);
    return rc;
  }
  run.out = new (std::nothrow) DclBStatusOutput();
  if (run.out == nullptr) {
    report(RC_NO_MEMORY, session);
    return RC_NO_MEMORY;
  }
  rqcSetRunning(run.ctl, run.out);
  run.ctl->bacSetOutputObject(run.out, 1, IsQuietModeSet(), cb()->schedLogging);
  run.local = new_CorrCTable();
  run.server = new_CorrSTable(sessGetString(session, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0);
  if (run.local == nullptr || run.server == nullptr) {
    report(RC_NO_MEMORY, session);
    return RC_NO_MEMORY;
  }
  if ((rc = run.local->ctGetTable(run.local, PS_MNT_ALL, nullptr, nullptr, nullptr)) != 0) {
    report(rc, session);
    return rc;
  }

  // Only the first operand is backed up.
  fileSpec_t* fs = parseMvxOperand(it.entry);
  if (fs == nullptr) return RQC_REFUSED;
  fs->isFileListObj = 0;
  const size_t n = strlen(it.entry) + 1;
  char* copy = static_cast<char*>(dsMalloc(n));
  if (copy == nullptr || !run.names->llInsertAtBottom(run.names, copy)) {
    if (copy != nullptr) dsFree(copy);
    fmDeleteFileSpec(fs);
    report(RC_NO_MEMORY, session);
    return RC_NO_MEMORY;
  }
  memcpy(copy, it.entry, n);
  fs->nameList = run.names;

  backupSpec spec = baInitDefaultSpec(fs, BACKTYPE_MAIL);
  spec.pluginObject = mvx;
  spec.objectType = selective ? kModeSelective : kModeIncremental;
  spec.corrCTable = run.local;
  spec.corrSTable = run.server;
  bool failed = false;
  // The controller's copy of the request owns the file specification once queued.
  rc = run.ctl->bacRequestHandler(session, &spec);
  if (rc != 0) fmDeleteFileSpec(fs);
  if (rc == 0) {
    run.ctl->bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
    rc = run.ctl->bacWaitTillComplete(0);
  }
  if (rc != 0) {
    HandleRequestErrors(rc, run.ctl->bacGetErrorFileSpec(), nullptr);
    failed = true;
  }
  if (mvx->sendRc != 0) failed = true;
  if (DccTaskStatus* task = run.ctl->bacGetTaskObject()) {
    DccStatusBlock* b = task->ccGetStatusBlock();
    if (b != nullptr && b->objectsFailed > 0) failed = true;
    task->ccFinalStats();
  }
  return failed ? 4 : 0;
}

int RqcQueryMvx() { return queryMvx(kQueryServer); }

int RqcQueryDbb() { return queryMvx(kQueryDbBackups); }

int RqcRestoreMvx(Sess_o*) {
  if (!IsPluginAvailable(PI_TYPE_MORVEX)) return noPlugin();
  if (verbose()) nlprintf(kMsgRestoreInvoked);
  if (cb()->operandCount == 0)
    noOperands();
  else
    fputs("RqcRestoreMvx is back level\n", stdout);
  return RQC_REFUSED;
}

int RqcActMvx(Sess_o* session) {
  if (!IsPluginAvailable(PI_TYPE_MORVEX)) return noPlugin();
  if (verbose()) nlprintf(kMsgRestoreInvoked);
  if (cb()->operandCount == 0) {
    noOperands();
    return RQC_REFUSED;
  }
  const int rc = SessionOpen(session, nullptr, nullptr);
  if (rc == 0)
    fputs("RqcActMvx is back level\n", stdout);
  else
    report(rc, session);
  return RQC_REFUSED;
}
