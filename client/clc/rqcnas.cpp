// The NAS commands over the NAS object.
#include "client/clc/rqcnas.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/dclbstatus.h"
#include "client/clc/pklist.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcfsq.h"
#include "client/clc/rqcmain.h"
#include "client/clc/rqcrestore.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/objects/nasobj.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/string/dstringutils.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psmount.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/linklist.h"
#include "common/ut/numfmt.h"
#include "common/ut/picommon.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqcnas.cpp";

namespace {

// The request flag of a request for an operation the server runs.
constexpr uint32_t kRemoteOpObjectType = 0x80000;

constexpr int kMsgNoNasPlugin = 1445;
constexpr int kMsgProxyRefused = 1538;
constexpr int kMsgNoNasNode = 1286;
constexpr int kMsgServerLacks = 1943;
constexpr int kMsgFullImages = 1280;
constexpr int kMsgDiffImages = 1281;
constexpr int kMsgBadSpec = 1081;
constexpr int kMsgNoSpec = 1079;
constexpr int kMsgPitNeedsServer = 1093;
constexpr int kMsgFullImage = 1239;
constexpr int kMsgDiffImage = 1240;
constexpr int kMsgYes = 11088;
constexpr int kMsgNo = 11089;
constexpr int kMsgNotAuthorised = 1507;
constexpr int kMsgPickFileSpace = 11004;
constexpr int kMsgStopped = 1074;
constexpr int kMsgDeleteFs = 11317;
constexpr int kMsgDeleting = 1119;
constexpr int kMsgDeleted = 1121;
constexpr int kMsgNotDeleted = 1120;
constexpr int kMsgDeleteRc27 = 1126;
constexpr int kMsgFsInUse = 1122;
constexpr int kMsgBadChoice = 1118;
constexpr int kMsgNasRestore = 9785;
constexpr int kMsgWarning = 11021;
constexpr int kMsgRestoreTo = 11348;
constexpr int kMsgSameState = 1059;
constexpr int kMsgPickTitle = 1178;
constexpr int kMsgPickColumns = 1179;
constexpr int kMsgNoMemory = 1098;

// Position in the session's function map that pitRefused tests, to learn whether the server can
// answer a query for a given point in time.
constexpr unsigned kFuncPit = 6;
constexpr int kAdminAttempts = 3;
constexpr cliFuncState_t kNasBackupKind = 17;
constexpr int kNasRestoreKind = 20;
constexpr unsigned kLineSize = 1043;
// Numbers the user types come back from CheckResp negated, so this positive 1 means quit and
// cannot be mistaken for entry 1, which arrives as -1.
constexpr int kQuitAnswer = 1;
constexpr int kPickKindNas = 5;
constexpr int kNoObjects = 2;  // the code an empty listing reports
constexpr uint32_t kDeleteActive = 0;
constexpr uint8_t kRepositoryNas = 11;
constexpr int kRcDeleteBusy = 27;
constexpr int kRcFsInUse = 20;
constexpr unsigned PSWD_ACCESS_GENERATE = 1;

RvqcGlobalCB_t* cb() { return &rvqcCB; }

void report(int rc, Sess_o* sess, const char* what = nullptr) {
  ProcessError2(rc, sess, const_cast<char*>(what), nullptr, nullptr, 0,
                const_cast<char*>(trSrcFile), __LINE__);
}

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

const char* operand(int i) {
  // Null means the operand was not given, while an empty string means it was given without text.
  // Callers rely on the difference: QueryNas lists all file spaces for null but refuses an empty
  // name.
  return i < cb()->operandCount && cb()->operands != nullptr ? orEmpty(cb()->operands[i]) : nullptr;
}

const char* nasNode() { return optionsP != nullptr ? optionsP->opt.NASNODENAME : ""; }

template <size_t N>
void copyText(char (&dst)[N], const char* src) {
  // N is the size of the destination array, so a longer text is cut to N - 1 characters and still
  // terminated. A null source gives an empty string.
  snprintf(dst, N, "%s", orEmpty(src));
}

// The session's administrator into the object, as the plug-in signs on with it.
void giveCredentials(Sess_o* sess, nasObject_t* nas) {
  const char* user = sessGetString(sess, SESS_USER_ID);
  // Without a user ID in the session the object's own credential fields stay untouched, and the
  // password is not read either.
  if (user == nullptr || user[0] == '\0') return;
  copyText(nas->adminUser, user);
  copyText(nas->adminPassword, sess->sessGetPasswordAddr(sess));
}

// The command's point in time and version choice.
void giveChoices(nasObject_t* nas) {
  // Without a date from the command the object gets the infinitely late one, so no image is too
  // new for the query.
  if (cb()->pitDateGiven)
    nas->pitDate = cb()->pitDate;
  else
    dateSetPlusInfinite(&nas->pitDate);
  nas->inactive = cb()->inactive ? 1 : 0;
}

int setNames(fileSpec_t* spec, const char* fs, const char* hl, const char* ll) {
  // The parts are set from the file space down, and the first failure skips the rest, so the
  // returned code belongs to the part that failed.
  int rc = fmSetFileSpace(spec, fs);
  if (rc == 0) rc = fmSetPathName(spec, hl);
  if (rc == 0) rc = fmSetFileName(spec, ll);
  return rc;
}

// Meant for objects whose nasOpen succeeded, because it closes before it deletes. Where nasOpen
// failed, the code in this file calls delete_NasObject alone.
struct NasDeleter {
  void operator()(nasObject_t* nas) const {
    nasClose(nas);
    delete_NasObject(nas);
  }
};

// An opened NAS object of the session with the command's choices; null
// after its error.
nasObject_t* openedObject(Sess_o* sess, int* rc, const char* what = nullptr,
                          bool pluginMessage = false) {
  nasObject_t* nas = new_NasObject(sess, rc);
  if (nas == nullptr) {
    // With pluginMessage set, a missing object is reported as a memory error followed by the
    // message about the plug-in. Otherwise the code from new_NasObject is reported together with
    // the name in what.
    if (pluginMessage) {
      report(RC_NO_MEMORY, sess);
      nlprintf(kMsgNoNasPlugin);
    } else {
      report(*rc, sess, what);
    }
    return nullptr;
  }
  // Choices and credentials must be in the object before nasOpen, since opening is the step where
  // the plug-in signs on. On success the object belongs to the caller, who has to close and delete
  // it or hand it on.
  giveChoices(nas);
  giveCredentials(sess, nas);
  *rc = nasOpen(nas);
  if (*rc != 0) {
    report(*rc, sess, what);
    delete_NasObject(nas);
    return nullptr;
  }
  return nas;
}

// The index counts from 0. A null list or a missing node gives null, but the callers use the
// result unchecked, so they must keep i below countOf(list).
nasListData* itemAt(LinkedList_t* list, unsigned i) {
  llNode_t* n = list != nullptr ? list->llGetItemAt(list, i) : nullptr;
  return n != nullptr ? static_cast<nasListData*>(list->llGetData(list, n)) : nullptr;
}

unsigned countOf(LinkedList_t* list) { return list != nullptr ? list->llGetNumItems(list) : 0; }

// The images of every NAS file space of the node, into *images.
int listAllImages(nasObject_t* nas, LinkedList_t** images) {
  LinkedList_t* spaces = nullptr;
  nas->queryType = PI_NAS_QRY_FILESPACES;
  setNames(nas->srcFileSpec, "", "", "");
  int rc = nasMakeNasList(nas, &spaces);
  // One query finds the file spaces and one more per file space finds its images. With three file
  // spaces that makes four calls of nasMakeNasList, the last three sharing the same images list.
  // The first failing query ends the loop, and its code is returned.
  for (unsigned i = 0; rc == 0 && i < countOf(spaces); ++i) {
    setNames(nas->srcFileSpec, itemAt(spaces, i)->resp.fsName, NAS_IMAGE_HL, NAS_IMAGE_LL);
    nas->queryType = PI_NAS_QRY_IMAGES;
    rc = nasMakeNasList(nas, images);
  }
  if (spaces != nullptr) delete_LinkedList(spaces);
  // An empty result becomes an error code, so that callers report that nothing was found instead
  // of printing an empty listing.
  if (rc == 0 && countOf(*images) == 0) rc = kNoObjects;
  return rc;
}

bool pitRefused(Sess_o* sess) {
  // Without a date there is nothing to refuse. The callers ask after RqcInitializeNas, when the
  // session has been signed on and its function map can be tested.
  if (!cb()->pitDateGiven || sess->sessTestFuncMap(sess, kFuncPit)) return false;
  nlprintf(kMsgPitNeedsServer);
  return true;
}

// A message's text, for a column of a listing.
std::string messageText(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  // The text is copied before the message buffer is freed. The trailing newlines then go, because
  // the result sits in the middle of a listing line and would break it in two.
  std::string s = orEmpty(text);
  dsFree(text);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

// ---- Sign-on ----

int RqcInitializeNas(Sess_o* sess) {
  if (!IsPluginAvailable(PI_TYPE_NAS)) {
    nlprintf(kMsgNoNasPlugin);
    return RQC_REFUSED;
  }
  // A session that works for another node is turned away here, before its node name or
  // administrator is changed.
  if (sessGetBool(sess, SESS_ASNODE_SWITCH) || sessGetBool(sess, SESS_ASNODE_ACTIVE)) {
    nlprintf(kMsgProxyRefused);
    return RQC_NAS_PROXY_REFUSED;
  }
  char node[PI_NAS_NODE_LEN];
  copyText(node, nasNode());
  if (node[0] == '\0') {
    nlprintf(kMsgNoNasNode);
    return RQC_REFUSED;
  }
  // A session last used for a different node must not carry that node's administrator over, so the
  // prompt flag is cleared. If the session has no node yet, or already has this one, the flag
  // stays as it is.
  const char* current = sessGetString(sess, SESS_APP_NODE);
  if (current != nullptr && current[0] != '\0' && StriCmp(current, node) != 0)
    cb()->adminPrompted = 0;
  sessSetString(sess, SESS_APP_NODE, node);

  int rc = 0;
  // One attempt covers both the server session and the plug-in: log off, prompt, check the
  // session, then open a NAS object with the same credentials. The loop is left early with rc 0
  // only when both accept them.
  for (int attempt = 1; attempt <= kAdminAttempts; ++attempt) {
    LogoffAndPrompt(sess, node);
    rc = CheckSession(sess, SESS_LOAD_POLICY);
    if (rc == 0) {
      nasObject_t* nas = new_NasObject(sess, &rc);
      if (nas == nullptr) {
        report(rc, sess);
        return RQC_REFUSED;
      }
      giveCredentials(sess, nas);
      rc = nasOpen(nas);
      // The object only proves the sign-on through the plug-in.
      if (rc == 0) nasClose(nas);
      delete_NasObject(nas);
      if (rc == 0) break;
    }
    report(rc, sess);
    // Another attempt makes sense only for the codes RqcAdminRetryCode accepts. Any other failure
    // ends the command at once, even on the first attempt.
    if (!RqcAdminRetryCode(rc)) return RQC_REFUSED;
    // The prompt flag and the stored user ID are both cleared, so the next round starts without
    // the administrator that was just rejected.
    cb()->adminPrompted = 0;
    sessSetString(sess, SESS_USER_ID, const_cast<char*>(""));
  }
  // Reached with a code only when the last of the three attempts failed with a code that would
  // have allowed another try. That failure has already been reported in the loop.
  if (rc != 0) return RQC_REFUSED;
  if (!sess->sessTestFuncMap(sess, NAS_FUNC_SUPPORT)) {
    nlprintf(kMsgServerLacks);
    return RQC_REFUSED;
  }
  return 0;
}

// ---- BACKUP NAS ----

namespace {

// What a BACKUP NAS run owns; the destructor is the clean-up of every exit.
struct NasBackupRun {
  // All pointers start as null, because setUp can fail at any step and the destructor then runs
  // with only part of them filled in.
  DccBackupController* ctl = nullptr;
  DclBStatusOutput* out = nullptr;
  corrCTable_t* local = nullptr;
  corrSTable_t* server = nullptr;
  LinkedList_t* domain = nullptr;
  NasBackupRun() = default;
  // Two copies would release the same controller, tables and list twice, so copying is ruled out.
  NasBackupRun(const NasBackupRun&) = delete;
  NasBackupRun& operator=(const NasBackupRun&) = delete;
  ~NasBackupRun() {
    if (domain != nullptr) delete_LinkedList(domain);
    rqcBackCleanup(ctl, out, -1, local, server);
  }
  int setUp(Sess_o* sess) {
    ctl = new (std::nothrow) DccBackupController();
    // The output object is made only if the controller was, so the one test on out covers both
    // allocations.
    out = ctl != nullptr ? new (std::nothrow) DclBStatusOutput() : nullptr;
    if (out == nullptr) return fail(RC_NO_MEMORY, sess);
    rqcSetRunning(ctl, out);
    static int finished;
    // The controller keeps being handed this address by bacInit, so the flag is static rather than
    // on the stack, and it has to be reset for each run.
    finished = 0;
    // The value is 1 normally and 5 (1 | 4) with COLLOCATEBYFILESPEC.
    const int flags = 1 | (optionsP->opt.COLLOCATEBYFILESPEC ? 4 : 0);
    int rc = ctl->bacInit(static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)), &finished, sess,
                          sess, flags, optionsP->opt.RESOURCEUTILIZATION, kNasBackupKind, 0);
    if (rc != 0) return fail(rc, sess);
    ctl->bacSetOutputObject(out, 1, IsQuietModeSet(), cb()->schedLogging);
    local = new_CorrCTable();
    server = new_CorrSTable(sessGetString(sess, SESS_APP_NODE), nullptr, 0, 0, nullptr, 0);
    if (local == nullptr || server == nullptr) return fail(RC_NO_MEMORY, sess);
    rc = local->ctGetTable(local, PS_MNT_ALL, nullptr, nullptr, nullptr);
    if (rc == 0) rc = server->ctGetTable(sess, server);
    return rc != 0 ? fail(rc, sess) : 0;
  }
  // Reports the real code but returns RQC_REFUSED, so a caller can leave with one statement and
  // the destructor does the rest.
  static int fail(int rc, Sess_o* sess) {
    report(rc, sess);
    return RQC_REFUSED;
  }
};

}  // namespace

int DoNasBackup(Sess_o* sess, DccBackupController* ctl, const char* fsName, backupSpec* spec) {
  int rc = 0;
  // Each file system gets an object of its own, because ownership moves to the pipeline with the
  // request. An object shared by two requests would be closed and deleted twice.
  nasObject_t* nas = new_NasObject(sess, &rc);
  if (nas == nullptr) {
    report(rc, sess, fsName);
    return rc;
  }
  giveCredentials(sess, nas);
  rc = nasOpen(nas);
  if (rc != 0) {
    // The open failed, so the object is deleted without being closed.
    delete_NasObject(nas);
    report(rc, sess, fsName);
    return rc;
  }
  nas->tocValue = cb()->tocChoice;
  nas->tocGiven = cb()->tocChoiceSet ? 1 : 0;
  nas->monitor = cb()->monitorValue ? 1 : 0;
  spec->fileSpec = fmNewFileSpec(fsName, "", "");
  if (spec->fileSpec == nullptr) {
    // The request does not hold the object yet, so it still has to be closed and deleted here.
    NasDeleter()(nas);
    report(RC_NO_MEMORY, sess, fsName);
    return RC_NO_MEMORY;
  }
  // The backup pipeline closes and deletes the object after its send.
  spec->pluginObject = nas;
  TRACE(TR_NAS, "DoNasBackup: queueing %s\n", fsName);
  rc = ctl->bacRequestHandler(sess, spec);
  if (rc != 0) HandleRequestErrors(rc, spec->fileSpec, spec);
  return rc;
}

void rqcSetRemoteOpFields(backupSpec* spec) {
  spec->objectType = kRemoteOpObjectType;
  spec->isSubdirsIncluded = 1;
  spec->processRoot = 1;
  spec->isEntireFilespace = 1;
  spec->fsIntegral = 1;
  spec->sparseTree = 1;
  spec->journaled = 1;
  spec->txnMode = 1;
}

int RqcSelNas(Sess_o* sess) {
  if (const int rc = RqcInitializeNas(sess)) return rc;
  // Any mode other than full gives a differential backup.
  const bool full = cb()->modeValue == CLC_MODE_FULL;
  if (!IsQuietModeSet() && optionsP->opt.VERBOSE) nlprintf(full ? kMsgFullImages : kMsgDiffImages);
  NasBackupRun run;
  if (const int rc = run.setUp(sess)) return rc;
  backupSpec tmpl = baInitDefaultSpec(nullptr, full ? BACKTYPE_NAS_FULL : BACKTYPE_NAS_DIFF);
  rqcSetRemoteOpFields(&tmpl);
  // The tables are only lent to the requests and stay owned by run. They must live until
  // bacWaitTillComplete has returned.
  tmpl.corrCTable = run.local;
  tmpl.corrSTable = run.server;

  nasListSearchEnum_t kind = NAS_SEARCH_OPTION;
  // Without operands the DOMAIN.NAS option names the file systems. If it is empty or contains
  // /ALL-NAS, its list is replaced by all NAS file systems, and kind changes because the entries
  // are then plain names instead of option values.
  if (cb()->operandCount == 0) {
    int rc = nasGetOptionValue(sess, &run.domain, "DOMAIN.NAS");
    // kNoObjects is no failure here, it only leads on to the list of all file systems.
    if (rc != 0 && rc != kNoObjects) return NasBackupRun::fail(rc, sess);
    if (countOf(run.domain) == 0 || SearchFSInList(run.domain, "/ALL-NAS", 1, NAS_SEARCH_OPTION)) {
      // The pointer is cleared as well as freed. If nasGetAllLocal fails, the destructor would
      // otherwise delete the old list a second time.
      if (run.domain != nullptr) delete_LinkedList(run.domain);
      run.domain = nullptr;
      rc = nasGetAllLocal(sess, &run.domain);
      if (rc != 0) return NasBackupRun::fail(rc, sess);
      kind = NAS_SEARCH_FSNAME;
    }
  }
  nasDomainIterator_t it;
  // The iterator already holds its first name when this returns 0, which is why the loop below
  // tests at its end.
  int rc = StartNasDomainIterator(&it, static_cast<unsigned>(cb()->operandCount), ctCLBackup,
                                  cb()->operands, nasNode(), operand(0), run.domain, kind);
  if (rc != 0 && rc != RC_NAS_EMPTY_OPERAND) {
    nlprintf(kMsgNoSpec);
    return RQC_REFUSED;
  }
  // An empty first operand ends the command before anything is queued, whereas an empty one
  // further on is reported in the loop and skipped.
  if (rc == RC_NAS_EMPTY_OPERAND) {
    nlprintf(kMsgBadSpec, orEmpty(operand(0)));
    return RQC_REFUSED;
  }
  int queued = 0;
  do {
    if (rc == RC_NAS_EMPTY_OPERAND) {
      nlprintf(kMsgBadSpec, it.result);
      // In a do loop, continue goes to the condition, so GetNextNasDomain still runs and the
      // iterator moves past the empty operand.
      continue;
    }
    // A fresh copy for each file system, because DoNasBackup stores that system's file spec and
    // NAS object in it. The template must stay free of both.
    backupSpec spec = tmpl;
    queued = DoNasBackup(sess, run.ctl, it.result, &spec);
    // The first request that fails stops the queueing. Those already queued still run and are
    // waited for below.
    if (queued != 0) break;
  } while ((rc = GetNextNasDomain(&it)) == 0 || rc == RC_NAS_EMPTY_OPERAND);
  if (rc == -1) return RQC_REFUSED;
  // Has to come before the wait: it tells the controller that no more requests will follow, so
  // that completion can be reached.
  run.ctl->bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
  int result = run.ctl->bacWaitTillComplete(1);
  // A failing code of the controller is kept as it is. Only a clean 0 is turned into 4, when a
  // request could not be queued or the status block counts failed objects.
  if (result == 0 && queued != 0) result = 4;
  DccTaskStatus* task = run.ctl->bacGetTaskObject();
  if (DccStatusBlock* b = task != nullptr ? task->ccGetStatusBlock() : nullptr)
    if (result == 0 && b->objectsFailed != 0) result = 4;
  return result;
}

// ---- QUERY and DELETE ----

void PrintNasQuery(LinkedList_t* list, piNasQueryType_t type) {
  // The texts are fetched once, before the loop, rather than for every line.
  const std::string full = messageText(kMsgFullImage), diff = messageText(kMsgDiffImage);
  const std::string yes = messageText(kMsgYes), no = messageText(kMsgNo);
  int counter = 0;
  for (unsigned i = 0; i < countOf(list); ++i) {
    const piNasGetQueryRespOut& r = itemAt(list, i)->resp;
    char line[kLineSize];
    if (type == PI_NAS_QRY_IMAGES) {
      char size[64] = "", date[DATETIME_TEXT_SIZE] = "";
      // The size arrives as two 32-bit halves. The cast before the shift makes it a 64-bit
      // operation: with 1 in the high half and 0 in the low one the value is 4294967296.
      numFormatUint64ToMegKB((uint64_t{r.sizeEstHi} << 32) | r.sizeEstLo, size, 10);
      dateDsdateToString(&r.backupDate, date);
      // The printed number is the list index plus 1. Callers that let the user choose by number
      // have to subtract 1 again, as DeleteNasFilespace does.
      snprintf(line, sizeof line, "%2d %10s  %-5s  %s  %-10s  %c  %s", static_cast<int>(i + 1),
               size, (r.imageType == PI_NAS_IMAGE_FULL ? full : diff).c_str(), date, r.mcName,
               r.objState == PI_NAS_STATE_ACTIVE ? 'A' : 'I', r.fsName);
    } else {
      char date[DATETIME_TEXT_SIZE] = "";
      dateDsdateToString(&r.fsDate, date);
      if (cb()->detail)
        snprintf(line, sizeof line, "%2d       %10s   %-5s %4d      %-7s   %s ",
                 static_cast<int>(i + 1), date, r.fsType, static_cast<int>(r.fsNumber),
                 (r.fsFlag != 0 ? yes : no).c_str(), r.fsName);
      else
        snprintf(line, sizeof line, "%2d       %10s   %-5s    %s ", static_cast<int>(i + 1), date,
                 r.fsType, r.fsName);
    }
    // The pager keeps its line count in counter between the calls. When the user quits there, the
    // remaining lines are dropped, which is not an error.
    if (RqcDisplayResp(line, &counter) == RQC_PAGER_QUIT) return;
  }
}

int QueryNas(piNasQueryType_t type) {
  Sess_o* sess = cb()->session;
  if (const int rc = RqcInitializeNas(sess)) return rc;
  if (pitRefused(sess)) return RQC_REFUSED;
  const char* fs = operand(0);
  // Only a name that was given but is empty is refused. No name at all is valid and takes the
  // listAllImages branch below.
  if (type == PI_NAS_QRY_IMAGES && fs != nullptr && fs[0] == '\0') {
    nlprintf(kMsgBadSpec, fs);
    return RQC_REFUSED;
  }
  int rc = 0;
  nasObject_t* nas = openedObject(sess, &rc);
  if (nas == nullptr) return RQC_REFUSED;
  LinkedList_t* list = nasNewList();
  if (list == nullptr) {
    NasDeleter()(nas);
    report(RC_NO_MEMORY, sess);
    return RQC_REFUSED;
  }
  if (type == PI_NAS_QRY_FILESPACES) {
    nas->queryType = PI_NAS_QRY_FILESPACES;
    rc = nasMakeNasList(nas, &list);
  } else if (fs != nullptr) {
    setNames(nas->srcFileSpec, fs, NAS_IMAGE_HL, NAS_IMAGE_LL);
    nas->queryType = PI_NAS_QRY_IMAGES;
    rc = nasMakeNasList(nas, &list);
  } else {
    rc = listAllImages(nas, &list);
  }
  // This also reports the code for an empty listing from listAllImages. The list is printed only
  // for rc 0, but the list and the object are released either way.
  if (rc != 0) report(rc, sess, fs);
  rqcPagerReset();
  if (rc == 0) PrintNasQuery(list, type);
  delete_LinkedList(list);
  NasDeleter()(nas);
  return rc;
}

int DeleteNasFilespace() {
  Sess_o* sess = cb()->session;
  // Either condition is enough to go on: a nonzero psGetpswdA or generated password access.
  // Missing options count as access that is not generated.
  if (psGetpswdA() == 0 && (optionsP == nullptr || optionsP->opt.PASSWORDACCESS != PSWD_ACCESS_GENERATE)) {
    nlprintf(kMsgNotAuthorised);
    return RQC_REFUSED;
  }
  if (const int rc = RqcInitializeNas(sess)) return rc;
  if (pitRefused(sess)) return RQC_REFUSED;
  int rc = 0;
  nasObject_t* nas = openedObject(sess, &rc);
  if (nas == nullptr) return RQC_REFUSED;
  nas->queryType = PI_NAS_QRY_FILESPACES;
  nas->tocValue = 2;
  nas->tocGiven = 0;
  LinkedList_t* list = nullptr;
  rc = nasMakeNasList(nas, &list);
  if (rc != 0) {
    report(rc, sess);
    if (list != nullptr) delete_LinkedList(list);
    NasDeleter()(nas);
    return RQC_REFUSED;
  }
  // Turns on the detailed line form, so the user sees the file space number and flag before
  // choosing. It is set in the shared command block and stays on afterwards.
  cb()->detail = 1;
  int result = 0;
  // Only an invalid choice brings the list up again. Quitting, declining the confirmation, and a
  // deletion attempt with any outcome all leave the loop.
  for (;;) {
    rqcPagerReset();
    PrintNasQuery(list, PI_NAS_QRY_FILESPACES);
    const unsigned n = countOf(list);
    nlprintf(kMsgPickFileSpace, n);
    fflush(stdout);
    const int answer = CheckResp(kMsgPickFileSpace);
    // 0 is both the number 0 and the end of input; only the end quits.
    if (answer == kQuitAnswer || (answer == 0 && feof(stdin))) {
      nlprintf(kMsgStopped);
      result = 1;
      break;
    }
    // With five file spaces, the answer -3 means number 3 and selects index 2, while -7 is out of
    // range and falls through to the message about a bad choice.
    if (answer < 0 && static_cast<unsigned>(-answer) <= n) {
      const std::string name = itemAt(list, static_cast<unsigned>(-answer) - 1)->resp.fsName;
      nlprintf(kMsgDeleteFs, name.c_str());
      if (!PromptYN()) {
        nlprintf(kMsgStopped);
        break;
      }
      nlprintf(kMsgDeleting, name.c_str());
      setNames(nas->srcFileSpec, name.c_str(), "", "");
      nas->deleteType = kDeleteActive;
      nas->repository = kRepositoryNas;
      rc = nasDelete(nas);
      if (rc == 0) {
        nlprintf(kMsgDeleted, name.c_str());
      } else {
        nlprintf(kMsgNotDeleted, name.c_str());
        // These two codes have messages of their own. Every other code goes through the general
        // error report.
        if (rc == kRcDeleteBusy)
          nlprintf(kMsgDeleteRc27);
        else if (rc == kRcFsInUse)
          nlprintf(kMsgFsInUse, name.c_str());
        else
          report(rc, sess, name.c_str());
      }
      break;
    }
    nlprintf(kMsgBadChoice);
  }
  delete_LinkedList(list);
  // Closed and deleted step by step rather than through NasDeleter, because the code of the close
  // becomes the result unless the user quit.
  const int closeRc = nasClose(nas);
  delete_NasObject(nas);
  return result != 0 ? result : closeRc;
}

// ---- RESTORE NAS ----

namespace {

// One restore of the image nas holds, after the confirmation: 0 queued or
// declined, else the failure's code (reported).
int queueRestore(Sess_o* sess, DccRestoreController* ctl, void* fsTable, fileSpec_t* src,
                 fileSpec_t* dest, nasObject_t* nas) {
  // Ownership of nas passes to this function on entry, so the caller must not touch it after the
  // call, whatever is returned. The two file specs remain the caller's.
  nlprintf(kMsgWarning);
  nlprintf(kMsgRestoreTo, orEmpty(dest->fs));
  if (!PromptYN()) {
    nlprintf(kMsgStopped);
    NasDeleter()(nas);
    return 0;
  }
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  int rc = spec != nullptr ? spec->initDefaultSpec(spec, sess, src, dest, FUNC_NAS_RESTORE, 1)
                           : RC_NO_MEMORY;
  if (rc != 0) {
    if (spec != nullptr) delete_RestoreSpec(spec);
    NasDeleter()(nas);
    report(RC_NO_MEMORY, sess);
    return RC_NO_MEMORY;
  }
  spec->bInactive = cb()->inactive;
  spec->bPitDate = cb()->pitDateGiven;
  if (cb()->pitDateGiven) spec->pitDate = cb()->pitDate;
  spec->fsTableP = static_cast<corrSTable_t*>(fsTable);
  spec->bIncremental = cb()->incrementalGiven;
  nas->monitor = cb()->monitorValue ? 1 : 0;
  // From here on the request carries the object, and this function no longer closes or deletes it.
  spec->appObjectP = nas;
  TRACE(TR_NAS, "RESTORE NAS: %s to %s queued\n", orEmpty(src->fs), orEmpty(dest->fs));
  rc = ctl->addRequest(spec, 1);
  if (rc != 0) HandleRequestErrors(rc, src, nullptr);
  return rc;
}

}  // namespace

// One entry more than count is allocated, so an empty list still gets a valid array. The result is
// then 0 with an array the caller must free, while 0 after a memory failure comes with a null
// array.
int MakeNasArray(LinkedList_t* list, unsigned count, pickTextEntry** array, pickHeader* header) {
  // The pick list frees its lines with free().
  *array = static_cast<pickTextEntry*>(calloc(count + 1, sizeof(pickTextEntry)));
  if (*array == nullptr) {
    nlprintf(kMsgNoMemory);
    return 0;
  }
  copyText(header->title, messageText(kMsgPickTitle).c_str());
  copyText(header->columns, messageText(kMsgPickColumns).c_str());
  for (unsigned i = 0; i < count; ++i) {
    const piNasGetQueryRespOut& r = itemAt(list, i)->resp;
    Attrib attr{};
    attr.client = 1;
    attr.size = (uint64_t{r.sizeEstHi} << 32) | r.sizeEstLo;
    nfDate d{};
    dateDsdateToNfdate(&r.backupDate, &d);
    std::tm tm = dateNFDate2Tm(&d);
    // -1 lets mktime work out whether daylight saving time applied on that date. With the 0 from
    // the conversion of a summer date, the time could be an hour off.
    tm.tm_isdst = -1;
    attr.dep.mtime = static_cast<uint32_t>(mktime(&tm));
    char text[kLineSize + 2 * PI_NAS_NAME_LEN];
    pkFormatEntry(kPickKindNas, r.objState == PI_NAS_STATE_ACTIVE, &attr, nullptr, r.fsName, "", "",
                  text, 0);
    (*array)[i].text = strdup(text);
    if ((*array)[i].text == nullptr) {
      nlprintf(kMsgNoMemory);
      // The entries not reached yet are still null from calloc, so the whole count can be passed.
      // Setting the caller's pointer to null afterwards keeps it from freeing the array again.
      DeletePickArray(*array, static_cast<int>(count));
      *array = nullptr;
      return 0;
    }
  }
  return static_cast<int>(count);
}

int pkNasPickHandler(LinkedList_t* list) {
  pickTextEntry* lines = nullptr;
  pickHeader header{};
  const int n = MakeNasArray(list, countOf(list), &lines, &header);
  // Covers both an empty list and a memory failure. In the second case lines is null, which free
  // accepts.
  if (n == 0) {
    free(lines);
    return 0;
  }
  const int rc = ProcessPick(lines, n, &header, PK_SCROLL_PICK, 0);
  // Line i was built from item i, so the marks can be copied back by index. For any other answer
  // the marks in the list are left alone.
  if (rc == 1)
    for (int i = 0; i < n; ++i) itemAt(list, static_cast<unsigned>(i))->selected = lines[i].selected;
  DeletePickArray(lines, n);
  return rc;
}

int NasPick(Sess_o* sess, DccRestoreController* ctl, void* fsTable, fileSpec_t* source,
            fileSpec_t* destination) {
  int rc = 0;
  // This object only fetches the list. The restores below open their own, since queueRestore takes
  // its object over.
  nasObject_t* picker = openedObject(sess, &rc, nullptr, true);
  if (picker == nullptr) return rc;
  picker->queryType = PI_NAS_QRY_IMAGES;
  LinkedList_t* list = nasNewList();
  const int operands = cb()->operandCount;
  if (list == nullptr) {
    rc = RC_NO_MEMORY;
  } else if (operands == 0) {
    rc = listAllImages(picker, &list);
  } else {
    setNames(picker->srcFileSpec, source->fs, NAS_IMAGE_HL, NAS_IMAGE_LL);
    setNames(picker->destFileSpec, destination->fs, NAS_IMAGE_HL, NAS_IMAGE_LL);
    picker->queryType = PI_NAS_QRY_IMAGES;
    rc = nasMakeNasList(picker, &list);
  }
  if (rc != 0) {
    report(rc, sess, source->fs);
    if (list != nullptr) delete_LinkedList(list);
    NasDeleter()(picker);
    return rc;
  }
  int result = pkNasPickHandler(list);
  unsigned picked = 0;
  for (unsigned i = 0; i < countOf(list); ++i) picked += itemAt(list, i)->selected != 0;
  if (result == 0 || (operands >= 2 && picked > 1)) {
    delete_LinkedList(list);
    NasDeleter()(picker);
    return result;
  }
  result = 0;
  // Picked images of the same file space are merged into one restore. If entries 0 (inactive) and
  // 2 (active) of one file space are picked, entry 2 is chosen and its mark cleared, so the loop
  // does not restore it again. Two picks in the same state are refused. A declined confirmation
  // returns 0, so the next image still gets its turn.
  for (unsigned i = 0; i < countOf(list) && result == 0; ++i) {
    nasListData* item = itemAt(list, i);
    if (item->selected == 0) continue;
    nasListData* chosen = item;
    for (unsigned j = i + 1; j < countOf(list) && result == 0; ++j) {
      nasListData* later = itemAt(list, j);
      if (later->selected == 0 || StrCmp(later->resp.fsName, item->resp.fsName) != 0) continue;
      if (later->resp.objState == item->resp.objState) {
        nlprintf(kMsgSameState);
        result = RQC_REFUSED;
        break;
      }
      // The states differ at this point. If the later image is not the active one, the earlier one
      // is kept.
      chosen = later->resp.objState == PI_NAS_STATE_ACTIVE ? later : item;
      later->selected = 0;
    }
    item->selected = 0;
    if (result != 0) break;
    picker->curResp = chosen->resp;
    // The caller's specs are reused for every image. That works because queueRestore has the
    // request processed before it returns.
    fmSetFileSpace(source, chosen->resp.fsName);
    if (operands == 0) fmSetFileSpace(destination, chosen->resp.fsName);
    nasObject_t* nas = openedObject(sess, &rc, source->fs, true);
    if (nas == nullptr) {
      result = rc;
      break;
    }
    setNames(nas->srcFileSpec, source->fs, NAS_IMAGE_HL, NAS_IMAGE_LL);
    setNames(nas->destFileSpec, destination->fs, NAS_IMAGE_HL, NAS_IMAGE_LL);
    nas->curResp = chosen->resp;
    result = queueRestore(sess, ctl, fsTable, source, destination, nas);
  }
  delete_LinkedList(list);
  NasDeleter()(picker);
  return result;
}

int RqcNasRestore(Sess_o* sess) {
  if (!IsQuietModeSet() && optionsP->opt.VERBOSE) nlprintf(kMsgNasRestore);
  // Checked before the sign-on, so that a command without operands does not prompt for an
  // administrator first.
  if (cb()->operandCount == 0) {
    nlprintf(kMsgNoSpec);
    return RQC_REFUSED;
  }
  if (const int rc = RqcInitializeNas(sess)) return rc;
  RqcRestRun run;
  int rc = run.init(sess, kNasRestoreKind, RP_BACKUP);
  if (rc != 0) {
    // The -1 from init is reported as lack of memory, but the caller still receives the -1.
    report(rc == -1 ? RC_NO_MEMORY : rc, sess);
    return rc;
  }
  const char* srcFs = operand(0);  // the operands outlive the command's run
  // With a single operand the image goes back to the file space it came from.
  const char* destFs = cb()->operandCount >= 2 ? operand(1) : srcFs;
  for (const char* fs : {srcFs, destFs}) {
    if (fs[0] == '\0') {
      nlprintf(kMsgBadSpec, fs);
      return RQC_REFUSED;
    }
  }
  fileSpec_t* src = fmNewFileSpec(srcFs, NAS_IMAGE_HL, NAS_IMAGE_LL);
  fileSpec_t* dest = fmNewFileSpec(destFs, NAS_IMAGE_HL, NAS_IMAGE_LL);
  // The specs are plain pointers, so every exit after this point has to call release. The null
  // tests let it serve the failed allocation too.
  auto release = [&] {
    if (src != nullptr) fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
  };
  if (src == nullptr || dest == nullptr) {
    release();
    report(RC_NO_MEMORY, sess);
    return RC_NO_MEMORY;
  }
  if (!cb()->pick) {
    nasObject_t* nas = openedObject(sess, &rc, src->fs, true);
    if (nas == nullptr) {
      release();
      return rc;
    }
    nas->queryType = PI_NAS_QRY_IMAGES;
    setNames(nas->srcFileSpec, src->fs, NAS_IMAGE_HL, NAS_IMAGE_LL);
    setNames(nas->destFileSpec, dest->fs, NAS_IMAGE_HL, NAS_IMAGE_LL);
    rc = nasGetNasInfo(nas);
    // No image listed for the source: nothing to restore.
    if (rc == 0 && nas->curResp.fsName[0] == '\0') rc = kNoObjects;
    if (rc != 0) {
      report(rc, sess, src->fs);
      NasDeleter()(nas);
      release();
      return rc;
    }
    // nas now belongs to queueRestore, which is why no branch below closes it.
    rc = queueRestore(sess, run.ctl, run.table, src, dest, nas);
  } else {
    rc = NasPick(sess, run.ctl, run.table, src, dest);
  }
  release();
  // A failure before or while queueing ends here without a wait. A declined restore or a cancelled
  // pick gives 0 and goes on with nothing queued.
  if (rc != 0) return rc;
  // Each request was processed as it was queued (addRequest with done):
  // a done token would run the last one again.
  run.ctl->boolRequest(RC_SET_ALL_QUEUED);
  // Two signs of failure lead to 4: a code from the wait itself, or a wait that ended well while
  // the status block counts failed objects.
  const int wrc = run.ctl->waitTillComplete();
  bool failed = false;
  if (wrc != 0) {
    HandleRequestErrors(wrc, nullptr, nullptr);
    failed = true;
  }
  if (DccTaskStatus* task = run.ctl->getTaskObject())
    if (DccStatusBlock* b = task->ccGetStatusBlock(); b != nullptr && b->objectsFailed != 0)
      failed = true;
  return failed ? 4 : 0;
}
