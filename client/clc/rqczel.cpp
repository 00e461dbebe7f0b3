/*
 * Backs up, queries and restores ZEL data as a group on the server, and hands over the plug-in's
 * password. A backup opens a group leader, lets the controller send the files, then closes the
 * group or undoes it with GroupRecoveryProcess. The server queries and the restore find that
 * leader by its fixed name in a virtual file space derived from the node. The commands' options
 * come from the shared control block rvqcCB. Plug-in calls have a fixed order: zelOpen, the
 * prepare and end calls of the task, zelClose, then delete_ZelObject.
 */
#include "client/clc/rqczel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "client/clc/clcsupport.h"
#include "client/clc/dclbstatus.h"
#include "client/clc/pklist.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcgroup.h"
#include "client/clc/rqcmain.h"
#include "client/clc/rqcquery.h"
#include "client/clc/rqcrestore.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/objects/bagroup.h"
#include "common/ba/objects/grouptable.h"
#include "common/ba/objects/zelobj.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/rpgroup.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/pbbind.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/startup/clientutil.h"
#include "common/unx/anchor.h"
#include "common/unx/clhooks.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psmount.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/clntmisc.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqczel.cpp";

namespace {

constexpr int kMsgNoOperand = 1079;
constexpr int kMsgBadSpec = 1081;
constexpr int kMsgBadDestination = 1082;
constexpr int kMsgNoFs = 1084;
constexpr int kMsgQueryFailed = 1091;
constexpr int kMsgPitNeedsServer = 1093;
constexpr int kMsgEmptyAnswer = 1107;
constexpr int kMsgNoBackupCopyGroup = 1263;
constexpr int kMsgPluginTooOld = 1555;
constexpr int kMsgNotLocked = 1558;
constexpr int kMsgPasswordHandedOver = 1559;
constexpr int kMsgHandingOver = 1561;
constexpr int kMsgRestoringApp = 1564;
constexpr int kMsgVersionsNotComparable = 1567;
constexpr int kMsgServerLacks = 1943;
constexpr int kMsgAnnounce = 1953;
constexpr int kMsgGroupFailed = 1954;
constexpr int kMsgGroupDone = 1955;
constexpr int kMsgMembersWithInactive = 1957;
constexpr int kMsgNoBase = 1958;
constexpr int kMsgListHead1 = 11017, kMsgListHead2 = 11018;
constexpr int kMsgRestoreInvoked = 11151;
constexpr int kMsgPromptUser = 25551;
constexpr int kMsgPromptPassword = 25552;
constexpr int kMsgPromptNode = 25557;

constexpr int kRcNotFound = 2;
constexpr int kRcNotRoot = 928;
constexpr int kRcNoClass = 184;
constexpr int kRcGroupChanged = 990;
constexpr int kRcGroupChangedReported = 991;
constexpr int kRcVersionDiffers = 5129;
constexpr int kRcPluginTooOld = 5122;
constexpr int kPluginPasswordLevel = 5202;
constexpr unsigned kFuncPointInTime = 6;
constexpr int kLogInfo = 4, kLogWarning = 5;
constexpr int kZelTypeApp = 1, kZelTypeLocal = 2;
constexpr cliFuncState_t kKindFull = 23, kKindDiff = 24;
constexpr int kFuncStateRestore = 5;
constexpr int kAnswerRoom = 65;  // 64 characters and the terminator

constexpr char kGroupName[] = "ZELGROUP";

RvqcGlobalCB_t* cb() { return &rvqcCB; }
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }
bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }
// Records the message number as the client's return code; when gRC does not exist, nothing is
// recorded.
void raise(int msg) {
  if (gRC != nullptr) gRC->set(msg);
}
void report(int rc, Sess_o* sess, const char* what = nullptr) {
  ProcessError2(rc, sess, const_cast<char*>(what), nullptr, nullptr, 0, const_cast<char*>(trSrcFile),
                __LINE__);
}
char* queryNode(Sess_o* sess) { return sessGetString(sess, SESS_FROM_NODE); }
char* queryOwner(Sess_o* sess) { return sessGetString(sess, SESS_FROM_OWNER); }
// The value used here for "no date": callers pass it when no point in time was given, and
// newestLeader starts its comparison from it.
nfDate minusInfinity() {
  nfDate d;
  dateSetMinusInfinite(&d);
  return d;
}

bool appKind() { return cb()->zelType == kZelTypeApp; }
// The virtual file space of node's backups.
std::string vfsNameOf(const char* node) {
  // Node "n1" gives "/ZEL_n1" for the application kind and "/ZEL_ND_n1" otherwise; a null node
  // gives the bare prefix. Backup, query and restore derive the name here, so a change would keep
  // them from finding groups already stored.
  return std::string(appKind() ? "/ZEL_" : "/ZEL_ND_") + orEmpty(node);
}
// For the application kind and node "n1" this is "/ZEL_n1/ZELGROUP", the name under which the
// backup stores the group's leader.
std::string leaderTextOf(const char* node) { return vfsNameOf(node) + "/" + kGroupName; }

// nlsprintf allocates the text, which is copied and freed here. Trailing newlines are dropped,
// since the text serves as a prompt; a message that yields no text becomes "".
std::string msgText(int num) {
  char* t = nullptr;
  nlsprintf(t, num);
  std::string s = t != nullptr ? t : "";
  if (t != nullptr) dsFree(t);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The object, made for the session with the command's kind and node; null
// with the code in *rc, reported.
zelObject_t* makeObject(Sess_o* sess, int* rc, int checkServer, const char* node) {
  zelSetHostService(ClientUtilP);
  zelObject_t* obj = new_ZelObject(sess, rc, checkServer);
  if (obj == nullptr) return nullptr;
  // A node longer than the field is cut by snprintf. With a null node the field stays as
  // new_ZelObject left it, which is how the password command and the local query use it. The
  // caller owns the object and frees it with delete_ZelObject.
  obj->sess = sess;
  obj->appKind = appKind() ? 1 : 0;
  if (node != nullptr) snprintf(obj->node, sizeof obj->node, "%s", node);
  return obj;
}

// Ends the plug-in's backup and session and frees the object.
void endPlugin(zelObject_t* obj) {
  // For use once zelPrepSend has succeeded, because zelEndSend is its counterpart; earlier
  // failures close and delete by themselves. The results are dropped, as the callers are already
  // leaving with an error of their own.
  zelEndSend(obj);
  zelClose(obj);
  delete_ZelObject(obj);
}

// The newest leader of spec: its object type and insert date, and the
// application words of its attributes; false when the query could not run.
struct Newest {
  uint8_t objType = GROUP_OBJ_ANY_LEADER;
  nfDate insDate{};
  uint32_t pluginWord = 0, appWord = 0;
  bool any = false;
  int endCode = 0;
};
// True means that the query ran, not that a leader was found: callers look at out->any for that.
// The answers are read until a nonzero code, which is kept in endCode, so the caller's next
// transaction starts with none of them pending.
bool newestLeader(Sess_o* sess, fileSpec_t* spec, uint8_t state, const nfDate& when, Newest* out) {
  if (cuBeginTxn(sess) != 0 ||
      cuBackQry(sess, queryNode(sess), spec, GROUP_OBJ_ANY_LEADER, 0, 0, queryOwner(sess), state, 2,
                &when, 0) != 0)
    return false;
  std::vector<char> hl(CU_QRY_HL_SIZE), ll(CU_QRY_LL_SIZE);
  out->insDate = minusInfinity();
  for (;;) {
    uint32_t fsID = 0;
    Attrib attr{};
    ServerAttrib srv{};
    int cs = 0;
    uint8_t leader = 0;
    const int rc = cuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &attr, nullptr, &srv, 0, &cs,
                                    &leader, 0, 0, nullptr, 0, nullptr);
    // Freed before rc is looked at, so the last answer's entries go too. srv is a new zeroed
    // record on each turn, so a pointer from an earlier answer cannot be freed again.
    if (srv.groupEntries != nullptr) dsFree(srv.groupEntries);
    if (rc != 0) {
      out->endCode = rc;
      break;
    }
    // The first answer is taken whatever its date; later ones replace it only when strictly newer,
    // so on equal dates the earlier answer stays. Type, date and application words are taken from
    // the same answer and thus belong together.
    if (!out->any || dateCmp(&srv.insDate, &out->insDate) > 0) {
      out->any = true;
      out->insDate = srv.insDate;
      out->objType = srv.objType;
      zelGetAppWords(&attr, &out->pluginWord, &out->appWord);
    }
  }
  return true;
}

// The operand's leader specification: null after message 1081 or 1084.
fileSpec_t* parseLeaderSpec(Sess_o* sess, const std::string& text, corrSTable_t* table) {
  // The parser gets a writable copy, so the caller's text stays as it is.
  std::string t = text;
  std::vector<char> fsName(t.size() + DSP_REST_FS_NAME_SIZE);
  fileSpec_t* spec = parseRestOperand(t.data(), queryNode(sess), fsName.data(), table, sess);
  if (spec == nullptr) {
    nlfprintf(stderr, kMsgBadSpec, t.c_str());
    raise(kMsgBadSpec);
    return nullptr;
  }
  // The text was parsed but no file space answers to it. The specification is freed here, because
  // the caller only gets null.
  if (spec->fsID == 0) {
    nlfprintf(stderr, kMsgNoFs, t.c_str());
    raise(kMsgNoFs);
    fmDeleteFileSpec(spec);
    return nullptr;
  }
  // The leader has an empty path, which the query names by any path.
  if (empty(spec->hl)) fmSetPathName(spec, "*");
  return spec;
}

using SpecPtr = std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)>;

// The files below a location directory, one a line in a list file of its
// own, so that the group can compare them at its close; the list file's name,
// "" when none could be written. A location that is a file is a list already.
class LocationList {
 public:
  // Three outcomes: a location that is null or cannot be examined leaves the name empty; a file is
  // used as it stands and is not removed later; a directory gets a temporary list, which own_
  // marks for removal in the destructor.
  explicit LocationList(const char* location) {
    struct stat st;
    if (location == nullptr || stat(location, &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
      name_ = location;
      return;
    }
    char tmp[L_tmpnam + 1];
    if (psFileTempName(tmp) != 0) return;
    FILE* f = fopen(tmp, "w");
    if (f == nullptr) {
      // own_ is still false at this point, so the destructor would not remove the temporary file.
      unlink(tmp);
      return;
    }
    // The error_code forms make a file system error end the walk instead of throwing. Directories
    // are entered but not listed; paths are written in quotes, so "/data/a b" stays one entry.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(location, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec)) fprintf(f, "\"%s\"\n", it->path().c_str());
    }
    fclose(f);
    name_ = tmp;
    own_ = true;
  }
  ~LocationList() {
    if (own_) unlink(name_.c_str());
  }
  LocationList(const LocationList&) = delete;
  LocationList& operator=(const LocationList&) = delete;
  // An empty name becomes null, the form in which baOpenGroup and baCloseGroup are told that there
  // is no list.
  const char* name() const { return name_.empty() ? nullptr : name_.c_str(); }

 private:
  std::string name_;
  bool own_ = false;
};

// What one BACKUP ZEL run owns apart from the plug-in object.
struct ZelRun {
  DccBackupController* ctl = nullptr;
  DclBStatusOutput* out = nullptr;
  corrCTable_t* local = nullptr;
  corrSTable_t* server = nullptr;
  LinkedList_t* attribList = nullptr;
  // Members may still be null when a run ends early, and they are handed over as they are. The
  // attribute list is not among the arguments of rqcBackCleanup, so it is deleted here.
  ~ZelRun() {
    rqcBackCleanup(ctl, out, -1, local, server);
    if (attribList != nullptr) delete_LinkedList(attribList);
  }
  // Null until the controller exists and has a task with a status block, so callers must test the
  // result.
  DccStatusBlock* statusBlock() const {
    DccTaskStatus* task = ctl != nullptr ? ctl->bacGetTaskObject() : nullptr;
    return task != nullptr ? task->ccGetStatusBlock() : nullptr;
  }
};

}  // namespace

// No length is passed, so out must have room for kAnswerRoom bytes. "n1" followed by Enter gives
// "n1"; end of input or a read error gives "", which SetZelPassword treats as a missing answer.
void rqcZelReadAnswer(char* out) {
  out[0] = '\0';
  if (fgets(out, kAnswerRoom, stdin) == nullptr) {
    out[0] = '\0';
    return;
  }
  const size_t n = strlen(out);
  const bool wholeLine = n > 0 && out[n - 1] == '\n';
  if (n > 0) out[n - 1] = '\0';
  // The rest of an over-long line is no answer to the next question.
  if (!wholeLine)
    for (int c = getchar(); c != EOF && c != '\n'; c = getchar()) {
    }
}

int SetZelPassword(Sess_o* sess) {
  if (!psZelIsSupported()) return rqcPlatformRefuses("SET", "ZELPASSWORD");
  int rc = 0;
  zelObject_t* obj = makeObject(sess, &rc, 0, nullptr);
  if (obj == nullptr) {
    report(rc, sess);
    return rc;
  }
  // The level is asked of the object before zelOpen, so this way out has no plug-in session to
  // close.
  if (zelPluginLevel(obj) < kPluginPasswordLevel) {
    nlprintf(kMsgPluginTooOld);
    delete_ZelObject(obj);
    return kRcPluginTooOld;
  }
  // The password is set for the application kind, whatever kind makeObject took from the command.
  obj->appKind = 1;
  struct Field {
    // Points into the object itself, so an answer lands where zelOpen and zelSetPassword find it.
    // Both fields must hold kAnswerRoom bytes.
    char* value;
    int prompt;
  } const fields[] = {{obj->node, kMsgPromptNode}, {obj->user, kMsgPromptUser}};
  // The command line cannot give ZELNODE or ZELUSER: both are asked for.
  for (const Field& f : fields) {
    nlfprintf(stderr, f.prompt);
    fflush(stderr);
    rqcZelReadAnswer(f.value);
    fputs("\n", stderr);
    // Both answers are required. They are asked for before zelOpen, so giving up here only means
    // deleting the object.
    if (f.value[0] == '\0') {
      nlprintf(kMsgEmptyAnswer, f.value);
      delete_ZelObject(obj);
      return -1;
    }
  }
  nlprintf(kMsgHandingOver);
  if ((rc = zelOpen(obj)) != 0) {
    delete_ZelObject(obj);
    report(rc, sess);
    return rc;
  }
  // zelSetPassword is given nothing but the object, so the prompt text has to be in its field
  // beforehand.
  snprintf(obj->passwordPrompt, sizeof obj->passwordPrompt, "%s", msgText(kMsgPromptPassword).c_str());
  rc = zelSetPassword(obj);
  fputs("\n", stdout);
  if (rc != 0) {
    zelClose(obj);
    delete_ZelObject(obj);
    report(rc, sess);
    return rc;
  }
  // The close counts as part of the command: if it fails, its code is the result and the closing
  // message is not printed.
  if ((rc = zelClose(obj)) != 0) {
    delete_ZelObject(obj);
    report(rc, sess);
    return rc;
  }
  delete_ZelObject(obj);
  nlfprintf(stderr, kMsgPasswordHandedOver);
  return 0;
}

int RqcBackZel(Sess_o* sess) {
  // Declared first and so destroyed last: the backup specification points to both tables, and the
  // controller is cleaned up before they go.
  groupTable_t table, prior;
  if (!psZelIsSupported()) return rqcPlatformRefuses("BACKUP", "ZEL");
  if (cb()->operandCount == 0) {
    nlfprintf(stderr, kMsgNoOperand);
    raise(kMsgNoOperand);
    return -1;
  }
  // The policy is loaded with the session because the copy group check and the binding of the
  // leader below read it.
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
    report(rc, sess);
    return 1;
  }
  const char* node = cb()->operands[0];
  const std::string vfs = vfsNameOf(node);
  // Only the differential mode makes a differential backup; other mode values mean full. The flag
  // can still turn to full further down, when the group has no base.
  bool full = cb()->modeValue != CLC_MODE_DIFFERENTIAL;
  if (!IsQuietModeSet()) nlprintf(kMsgAnnounce, "ZEL", full ? "FULL" : "DIFFERENTIAL");

  int rc = 0;
  zelObject_t* obj = makeObject(sess, &rc, 1, node);
  if (obj == nullptr) {
    report(rc, sess);
    return rc;
  }
  if ((rc = zelOpen(obj)) != 0) {
    delete_ZelObject(obj);
    report(rc, sess);
    return rc;
  }
  // Has to be in the object before zelPrepSend, which receives nothing else.
  obj->forceUnlock = cb()->forceUnlock;
  // If this fails, zelClose and the deletion are enough. Once it has succeeded, each way out must
  // call zelEndSend as well.
  if ((rc = zelPrepSend(obj)) != 0) {
    zelClose(obj);
    delete_ZelObject(obj);
    report(rc, sess);
    return rc;
  }
  // Kept in a local because the return code depends on it after the object has been deleted.
  const bool notLocked = obj->lockReason != 0;
  if (notLocked) {
    // The backup goes on; the leader records it as made offline.
    report(obj->lockReason, sess);
    nlprintf(kMsgNotLocked);
    obj->offline = 1;
  }
  policyObject_t* pol = sessGetPolicy(sess);
  pmPolicyHdr* hdr = pol != nullptr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
  // Tested before the controller is built: without a backup copy group in the policy the files
  // cannot be bound for backup.
  if (hdr == nullptr || !hdr->hasBackupCG) {
    endPlugin(obj);
    nlfprintf(stderr, kMsgNoBackupCopyGroup);
    raise(kMsgNoBackupCopyGroup);
    return -1;
  }

  ZelRun run;
  // Ends the plug-in's work before reporting, and returns the code so that an exit is a single
  // return. What run holds is left to its destructor.
  auto fail = [&](int code, const char* what = nullptr) {
    endPlugin(obj);
    report(code, sess, what);
    return code;
  };
  run.ctl = new (std::nothrow) DccBackupController();
  if (run.ctl == nullptr) return fail(RC_NO_MEMORY);
  // The controller is given the address of this flag. Static storage keeps that address valid
  // after the function returns, and the assignment clears what an earlier run left.
  static int finished;
  finished = 0;
  const int flags = 1 | (optionsP->opt.COLLOCATEBYFILESPEC ? 4 : 0);
  if ((rc = run.ctl->bacInit(static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)), &finished,
                             sess, sess, flags, optionsP->opt.RESOURCEUTILIZATION,
                             full ? kKindFull : kKindDiff, 0)) != 0)
    return fail(rc);
  run.out = new (std::nothrow) DclBStatusOutput();
  if (run.out == nullptr) return fail(RC_NO_MEMORY);
  rqcSetRunning(run.ctl, run.out);
  run.ctl->bacSetOutputObject(run.out, 1, IsQuietModeSet(), cb()->schedLogging);
  run.local = new_CorrCTable();
  run.server = new_CorrSTable(sessGetString(sess, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0);
  if (run.local == nullptr || run.server == nullptr || !table.valid || !prior.valid)
    return fail(RC_NO_MEMORY);
  if ((rc = run.local->ctGetTable(run.local, PS_MNT_ALL, nullptr, nullptr, nullptr)) != 0 ||
      (rc = run.server->ctGetTable(sess, run.server)) != 0)
    return fail(rc);

  // A location that is a directory stands for the files below it.
  std::string location = obj->fileListLocation;
  int prc = 0;
  fileSpec_t* fs = parseBackOperand(location.data(), &prc, 0);
  struct stat st;
  const bool isDir = stat(location.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (fs != nullptr && isDir && !(empty(fs->hl) && empty(fs->ll))) {
    fmDeleteFileSpec(fs);
    while (location.size() > 1 && location.back() == '/') location.pop_back();
    location += "/*";
    fs = parseBackOperand(location.data(), &prc, 0);
  }
  if (fs == nullptr) {
    endPlugin(obj);
    if (prc != 0) report(prc, sess, vfs.c_str());
    return prc;
  }
  // Frees the specification on the early returns between here and the hand-over to the controller.
  SpecPtr fsOwner(fs, fmDeleteFileSpec);
  // Case sensitivity comes from the mount table's entry for the file space; without an entry the
  // parser's setting stays.
  if (_CorrCInfo* item = run.local->ctFindItem(run.local, nullptr, fs->fs, nullptr))
    fmSetFSCaseSensitivity(fs, item);
  if (empty(fs->hl) && empty(fs->ll)) {
    // A location naming only a file space backs nothing up: a failure.
    endPlugin(obj);
    nlfprintf(stderr, kMsgBadSpec, vfs.c_str());
    raise(kMsgBadSpec);
    return -1;
  }
  const dsBackType_t backType = full ? BACKTYPE_APP_FULL : BACKTYPE_APP_CHANGED;
  backupSpec spec = baInitDefaultSpec(fs, backType);
  // The specification keeps plain pointers to the group name and to vfs, so vfs must live as long
  // as the controller works. It is declared before run and therefore outlives it.
  spec.groupName = const_cast<char*>(kGroupName);
  spec.virtualFsName = const_cast<char*>(vfs.c_str());
  spec.isSubdirsIncluded = isDir ? 1 : 0;
  if (fmSetVirtualFSName(fs, vfs.c_str()) != 0) {
    endPlugin(obj);
    return -1;
  }
  if (clmAnyWildCards(fmGetFullName(fs)) && fs->ll != nullptr && fs->ll[0] == fs->dirDelimiter &&
      strcmp(fs->ll + 1, "*") == 0) {
    spec.isFullyWildcarded = 1;
    spec.isWildcarded = 1;
  }
  if (IsPathValid(fs, spec.dirsOnly, 0, optionsP->opt.AUDITLOGGING) != 0) {
    endPlugin(obj);
    return -1;
  }
  spec.corrCTable = run.local;
  spec.corrSTable = run.server;
  spec.groupTable = &table;
  spec.groupTable2 = &prior;

  // The leader: the location's root directory for its attributes, named
  // "/ZELGROUP" in the virtual file space, with the application words.
  SpecPtr leader(fmFileSpecDup(fs), fmDeleteFileSpec);
  Attrib attr{};
  // Path, name and virtual name are set first so that the attributes are read from the real root
  // directory. Giving the leader its virtual name earlier would point the read at something that
  // is not on disk.
  if (!leader || fmSetPathName(leader.get(), "/") != 0 || fmSetFileName(leader.get(), "") != 0 ||
      fmSetVirtualFSName(leader.get(), "") != 0 || fioGetAttrib(leader.get(), &attr, 1) != 0) {
    endPlugin(obj);
    return -1;
  }
  // Stored with the leader so that a restore can read the words back and compare them with the
  // installed application.
  zelSetAppWords(&attr, zelPluginWord(obj), zelAppServerWord(obj));
  baSetGroupFileSpecName(leader.get(), vfs.c_str(), nullptr, kGroupName);
  fmSetVirtualFSName(leader.get(), vfs.c_str());
  pbFileBind(pol, const_cast<char*>(vfs.c_str()), &attr, full ? kKindFull : kKindDiff, 0);
  spec.groupSpec = leader.get();
  spec.groupMgmtClass = attr.mcNum;
  spec.groupCopyGroup = attr.cgNum;
  // The binding above fills in the class and copy group numbers, which the group's open and close
  // both use. Copy group 0 means that the leader could not be bound, so the group is not opened.
  if (attr.cgNum == 0) return fail(kRcNoClass);

  // The list's name goes to the group's open and again to its close, so the object must live until
  // both are done; its destructor removes a temporary list.
  LocationList listed(obj->fileListLocation);
  run.attribList = new_LinkedList(StandardFreeDestructor, 0);
  if (run.attribList == nullptr) return fail(RC_NO_MEMORY);
  uint8_t objType = full ? GROUP_OBJ_BASE : GROUP_OBJ_DIFF;
  rc = baOpenGroup(sess, &spec, leader.get(), &attr, objType, run.attribList, listed.name());
  // The switch to full has to reach the flag, the specification's backup type, the object type and
  // the control block together. The attribute list is made anew because the first open may have
  // filled it, and the group id is cleared because it belonged to the leader just removed.
  if (rc == RC_GROUP_NO_BASE && !full) {
    // No base to differ from: the temporary leader goes, a full backup runs.
    delete_LinkedList(run.attribList);
    run.attribList = new_LinkedList(StandardFreeDestructor, 0);
    if (run.attribList == nullptr) return fail(RC_NO_MEMORY);
    GroupRecoveryProcess(sess, spec.groupId);
    spec.groupId = 0;
    spec.backType = BACKTYPE_APP_FULL;
    full = true;
    cb()->modeValue = CLC_MODE_FULL;
    nlfprintf(stderr, kMsgNoBase, kGroupName);
    objType = GROUP_OBJ_BASE;
    rc = baOpenGroup(sess, &spec, leader.get(), &attr, objType, run.attribList, listed.name());
  }
  if (rc != 0) return fail(rc);
  const uint64_t groupId = spec.groupId;

  bool failed = false;
  spec.groupBackup = 1;
  fsOwner.release();  // the controller owns the file specification from here on
  // The controller receives the address of a local specification, so the wait must end before this
  // function returns. If the request is refused, the wait is skipped and the refusal is handled
  // like a failed run.
  int queued = run.ctl->bacRequestHandler(sess, &spec);
  if (queued == 0) {
    run.ctl->bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
    queued = run.ctl->bacWaitTillComplete(0);
  }
  if (queued != 0) {
    HandleRequestErrors(queued, run.ctl->bacGetErrorFileSpec(), nullptr);
    failed = true;
  }
  // The wait can end with 0 although single objects failed. A group that lacks a member is not
  // closed, so one failed object fails the whole backup.
  DccStatusBlock* block = run.statusBlock();
  if (block != nullptr && block->objectsFailed != 0) failed = true;
  // Called after a failed transfer as well; its own failure also keeps the group from being
  // closed.
  if ((rc = zelGenerateFilelist(obj)) != 0) {
    report(rc, sess);
    failed = true;
  }
  if (!failed) {
    _CorrSInfo* e = run.server->ctFindItem(run.server, 0, const_cast<char*>(vfs.c_str()));
    // A node's first backup can create its file space during this run, after the table was read.
    // The table is therefore read once more before the leader's own id and code type are used
    // instead.
    if (e == nullptr) {
      run.server->ctGetTable(sess, run.server);
      e = run.server->ctFindItem(run.server, 0, const_cast<char*>(vfs.c_str()));
    }
    const uint32_t fsID = e != nullptr ? run.server->ctGetfsID(run.server, e) : leader->fsID;
    const uint8_t csType = e != nullptr ? run.server->ctGetFsCsType(run.server, e) : leader->fsCsType;
    // The leader carries the byte total of the run as its size, or 0 without a status block.
    attr.size = block != nullptr ? block->totalBytes : 0;
    rc = baCloseGroup(sess, fsID, kGroupName, vfs.c_str(), csType, objType, attr.mcNum, attr.cgNum,
                      &attr, groupId, run.attribList, listed.name());
    if (rc == 0) {
      nlprintf(kMsgGroupDone, vfs.c_str());
      psLogNlsMsg(kMsgGroupDone, kLogInfo, optionsP->opt.EVENTLOGGING, obj->fileListLocation);
    } else {
      // The code 990 is reported as 991; other codes are reported as they come.
      report(rc == kRcGroupChanged ? kRcGroupChangedReported : rc, sess);
      failed = true;
    }
  }
  if (failed) {
    // Removes the group that was opened but not completed.
    GroupRecoveryProcess(sess, groupId);
    nlprintf(kMsgGroupFailed, vfs.c_str());
    psLogNlsMsg(kMsgGroupFailed, kLogWarning, optionsP->opt.EVENTLOGGING, obj->fileListLocation);
    if (block != nullptr) {
      // The group counts as a whole: ten examined with one failed becomes ten failed, none
      // completed and 0 bytes. This must come before ccFinalStats so that the final figures
      // include it.
      block->objectsFailed = block->objectsExamined;
      block->objectsCompleted = 0;
      block->totalBytes = 0;
    }
  }
  if (DccTaskStatus* task = run.ctl->bacGetTaskObject()) {
    task->ccFinalStats();
    SwitchProcess(1);
  }
  if ((rc = zelEndSend(obj)) != 0) {
    // endPlugin would call zelEndSend a second time, so the remaining two steps are done here.
    zelClose(obj);
    delete_ZelObject(obj);
    report(rc, sess);
    return rc;
  }
  rc = zelClose(obj);
  delete_ZelObject(obj);
  if (rc != 0) return rc;
  // The catalogue's 1545 is the return-code map's message of code 5117, an
  // error: a successful run prints no closing line rather than that.
  if (notLocked) return 8;
  // Reached only when lockReason was zero: a run that was not locked has already returned 8,
  // whether or not it failed.
  return failed ? 4 : 0;
}

// ---- QUERY ZEL ----

int QueryZel() {
  Sess_o* sess = cb()->session;
  if (!psZelIsSupported()) return rqcPlatformRefuses("QUERY", "ZEL");
  if (geteuid() != 0) {
    report(kRcNotRoot, sess);
    return kRcNotRoot;
  }
  if (cb()->showMembers && cb()->inactive) {
    nlfprintf(stderr, kMsgMembersWithInactive);
    raise(kMsgNoOperand);
    return -1;
  }
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
    report(rc, sess);
    return 1;
  }
  if (!sess->sessTestFuncMap(sess, ZEL_SERVER_FUNC_BIT)) {
    nlfprintf(stderr, kMsgServerLacks);
    raise(kMsgServerLacks);
    return RQC_SERVER_LACKS;
  }
  if (cb()->pitDateGiven && !sess->sessTestFuncMap(sess, kFuncPointInTime)) {
    nlfprintf(stderr, kMsgPitNeedsServer);
    raise(kMsgPitNeedsServer);
    return -1;
  }
  rqcPagerReset();
  if (cb()->operandCount == 0) {
    // Without an operand the kind decides: kind 2 lists what the plug-in reports on this machine,
    // other kinds list the file spaces on the server.
    if (cb()->zelType != kZelTypeLocal) return QueryAllZel();
    const int rc = QueryLocalZel();
    if (rc != 0) {
      report(rc, sess);
      return -1;
    }
    return 0;
  }
  SpecPtr spec(parseLeaderSpec(sess, leaderTextOf(cb()->operands[0]), cb()->fsTable),
               fmDeleteFileSpec);
  if (!spec) return -1;
  const uint8_t state = cb()->inactive ? CU_STATE_ANY : CU_STATE_ACTIVE;
  const nfDate when = cb()->pitDateGiven ? cb()->pitDate : minusInfinity();
  Newest newest;
  // With inactive versions wanted and no date given, the search for the newest leader is skipped
  // and the query asks for leaders of either type. In the other cases newestLeader supplies the
  // type, and its failure ends the command.
  if (!(cb()->inactive && !cb()->pitDateGiven) && !newestLeader(sess, spec.get(), state, when, &newest)) {
    nlfprintf(stderr, kMsgQueryFailed);
    raise(kMsgQueryFailed);
    return -1;
  }
  // For active versions the newest leader's insert date narrows the second query to that version.
  // With inactive ones the given date is used, or minus infinity when there is none.
  const nfDate listDate = cb()->inactive ? when : (newest.any ? newest.insDate : when);
  if (cuBeginTxn(sess) != 0 ||
      cuBackQry(sess, queryNode(sess), spec.get(), newest.objType, 0, 0, queryOwner(sess), state, 2,
                &listDate, 0) != 0) {
    nlfprintf(stderr, kMsgQueryFailed);
    raise(kMsgQueryFailed);
    return -1;
  }
  int shown = 0;
  if (!cb()->showMembers) {
    const int rc = PrintQryResp(spec.get(), RQC_QRY_GROUPED, &shown, RQC_QRY_FILTER_TOP, nullptr, nullptr);
    // Leaving at the pager's prompt is no error, so the command still returns 0.
    if (rc != 0 && rc != RQC_PAGER_QUIT) {
      report(rc, sess, cb()->operands[0]);
      return -1;
    }
    return 0;
  }
  uint64_t leaderId = 0;
  int rc = PrintQryResp(spec.get(), RQC_QRY_GROUPED, &shown, RQC_QRY_FILTER_TOP, &leaderId, nullptr);
  if (rc != 0) {
    report(rc, sess, cb()->operands[0]);
    return -1;
  }
  // The listing stores the leader's id through the pointer; 0 means that it met none, so there is
  // no group whose members could be listed.
  if (leaderId == 0) {
    nlfprintf(stderr, kMsgNoFs, leaderTextOf(cb()->operands[0]).c_str());
    return -1;
  }
  fputs("\n", stdout);
  nlprintf(kMsgListHead1);
  nlprintf(kMsgListHead2);
  if (cuBeginTxn(sess) != 0) return -1;
  if ((rc = cuBackQryGroups(sess, queryNode(sess), queryOwner(sess), spec->fsID, CU_GROUP_PEER,
                            leaderId, 2, nullptr, CU_STATE_ANY, 0)) != 0) {
    report(rc, sess, spec->fs);
    return -1;
  }
  // The ids are gathered during one listing and queried only after it has ended, because each
  // group query begins a transaction of its own.
  std::vector<uint64_t> leaders;
  if ((rc = PrintQryResp(spec.get(), RQC_QRY_GROUPED, &shown, RQC_QRY_FILTER_LEADERS, nullptr,
                         &leaders)) != 0 && rc != RQC_PAGER_QUIT)
    return -1;
  for (uint64_t id : leaders) {
    if (cuBeginTxn(sess) != 0) return -1;
    if ((rc = cuBackQryGroups(sess, queryNode(sess), queryOwner(sess), spec->fsID, CU_GROUP_PEER, id,
                              CU_STATE_ANY, nullptr, CU_STATE_ANY, 0)) != 0) {
      report(rc, sess, spec->fs);
      return -1;
    }
    if ((rc = PrintQryResp(spec.get(), RQC_QRY_GROUPED, &shown, 3, nullptr, nullptr)) != 0)
      return rc == RQC_PAGER_QUIT ? 0 : -1;
  }
  return 0;
}

int QueryAllZel() {
  Sess_o* sess = cb()->session;
  if (cb()->showMembers && cb()->inactive) {
    nlfprintf(stderr, kMsgMembersWithInactive);
    raise(kMsgNoOperand);
    return -1;
  }
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
    report(rc, sess);
    return 1;
  }
  corrSTable_t* table = cb()->fsTable;
  if (table == nullptr) return -1;
  // Must come before ctGetTable, so that the table is filled for the node being queried.
  ctTempSetFromNode(table, queryNode(sess));
  if (table->ctGetTable(sess, table) != 0) return -1;
  if (table->ctGetNumEntries(table) == 0) {
    report(kRcNotFound, sess);
    return kRcNotFound;
  }
  _CorrSInfo** index = table->ctMakeIndexArray(table);
  if (index == nullptr) {
    nlfprintf(stderr, 1075, trSrcFile, __LINE__);
    raise(1075);
    return RC_NO_MEMORY;
  }
  // Frees only the index array, on whichever return is taken; the entries it points to are still
  // reached through the table.
  struct FreeIndex {
    _CorrSInfo** i;
    ~FreeIndex() { dsFree(i); }
  } freeIndex{index};
  const uint8_t state = cb()->inactive ? CU_STATE_ANY : CU_STATE_ACTIVE;
  // One specification serves the whole loop: the name stays "/ZELGROUP", while file space, id and
  // code type are replaced for each entry.
  SpecPtr spec(fmNewFileSpec("", "", (std::string("/") + kGroupName).c_str()), fmDeleteFileSpec);
  if (!spec) return RC_NO_MEMORY;
  bool listed = false;
  int result = 0, shown = 0;
  const unsigned n = table->ctGetNumEntries(table);
  // Walks the index backwards: three entries are visited as 2, 1, 0. Testing before the decrement
  // takes effect ends the loop without using a wrapped unsigned index.
  for (unsigned k = n; k-- > 0;) {
    _CorrSInfo* e = index[k];
    const char* type = orEmpty(table->ctGetFilespaceType(table, e));
    const bool nd = strcmp(type, "ZELND") == 0, app = strcmp(type, "ZEL") == 0;
    // Kind 0 keeps only "ZELND" file spaces, the application kind only "ZEL" ones, and other kinds
    // keep both.
    if (cb()->zelType == 0 ? !nd : cb()->zelType == kZelTypeApp ? !app : !(nd || app)) continue;
    fmSetFileSpace(spec.get(), table->ctGetFilespaceName(table, e));
    spec->fsID = table->ctGetfsID(table, e);
    spec->fsCsType = table->ctGetFsCsType(table, e);
    Newest newest;
    const nfDate when = cb()->pitDateGiven ? cb()->pitDate : minusInfinity();
    // Skipped when inactive versions are listed without a date. Otherwise a file space with no
    // matching leader is passed over without being an error.
    if (state == CU_STATE_ACTIVE || cb()->pitDateGiven) {
      if (!newestLeader(sess, spec.get(), state, when, &newest)) {
        nlfprintf(stderr, kMsgQueryFailed);
        return -1;
      }
      if (!newest.any) continue;
    }
    const nfDate listDate = state == CU_STATE_ACTIVE && newest.any ? newest.insDate : when;
    if (cuBeginTxn(sess) != 0 ||
        cuBackQry(sess, queryNode(sess), spec.get(), newest.objType, 0, 0, queryOwner(sess), state,
                  2, &listDate, 0) != 0) {
      nlfprintf(stderr, kMsgQueryFailed);
      return -1;
    }
    result = PrintQryResp(spec.get(), RQC_QRY_GROUPED, &shown, RQC_QRY_FILTER_TOP, nullptr, nullptr);
    listed = true;
  }
  // shown is carried through the whole loop. File spaces that were queried but printed no row give
  // the same not-found result as having none.
  if (!listed || shown == 0) {
    report(kRcNotFound, sess);
    return kRcNotFound;
  }
  return result;
}

int QueryLocalZel() {
  Sess_o* sess = cb()->session;
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
    report(rc, sess);
    return 1;
  }
  int rc = 0;
  zelObject_t* obj = makeObject(sess, &rc, 1, nullptr);
  if (obj == nullptr) return rc;
  if ((rc = zelOpen(obj)) != 0) {
    delete_ZelObject(obj);
    report(rc, sess);
    return rc;
  }
  int shown = 0;
  // For failures while the plug-in session is open: it closes and frees first, then reports, and
  // hands the code back for the return.
  auto stop = [&](int code) {
    zelClose(obj);
    delete_ZelObject(obj);
    report(code, sess);
    return code;
  };
  for (uint32_t kind : {ZEL_KIND_APP, ZEL_KIND_ND}) {
    // Each kind is a query of its own, and the one for the first kind is ended before the next
    // begins.
    if ((rc = zelBeginQuery(obj, kind)) != 0) return stop(rc);
    // The highest offset read below is a four-byte word at 1632, so the buffer must hold at least
    // 1636 bytes.
    std::vector<unsigned char> out(ZEL_QOBJ_OUT_LEN);
    while ((rc = zelGetNextQObj(obj, out.data())) == RC_ZEL_QOBJ_MORE) {
      auto textAt = [&](size_t at, size_t room) {
        // strnlen stops at the field's size, so a field filled to the end without a terminator
        // does not run into the next one.
        const char* s = reinterpret_cast<const char*>(out.data() + at);
        return std::string(s, strnlen(s, room));
      };
      auto wordAt = [&](size_t at) {
        uint32_t v;
        // Copied byte by byte, so the read does not depend on how the word is aligned in the byte
        // buffer.
        memcpy(&v, out.data() + at, sizeof v);
        return v;
      };
      char line[2048];
      // The fixed columns and their blanks take 59 characters and the last text at most 1024, so a
      // line is no longer than 1083 and fits the buffer. The precision cuts a longer name, which
      // keeps the columns aligned.
      snprintf(line, sizeof line, "%-20.20s %-15.14s %-6.6s %-6s %-3s %-3s %s",
               textAt(8, 256).c_str(), textAt(1289, 259).c_str(), textAt(1552, 68).c_str(),
               wordAt(1548) == 1 ? "zelND" : "zelAPP", wordAt(1620) == 1 ? "Yes" : "No",
               wordAt(1632) == 1 ? "Yes" : "No", textAt(264, 1024).c_str());
      RqcDisplayResp(line, &shown);
    }
    // Both codes are a normal end: a kind with nothing to list must not stop the other kind from
    // being queried.
    if (rc != RC_ZEL_QOBJ_END && rc != RC_ZEL_QOBJ_NONE) return stop(rc);
    if ((rc = zelEndQuery(obj)) != 0) return stop(rc);
  }
  rc = zelClose(obj);
  delete_ZelObject(obj);
  if (rc != 0) return rc;
  if (shown == 0) {
    report(kRcNotFound, sess);
    return kRcNotFound;
  }
  return 0;
}

// ---- RESTORE ZEL ----

int RqcZelRestore(Sess_o* sess) {
  if (!psZelIsSupported()) return rqcPlatformRefuses("RESTORE", "ZEL");
  if (!IsQuietModeSet()) nlprintf(kMsgRestoreInvoked);
  if (cb()->operandCount == 0) {
    nlfprintf(stderr, kMsgNoOperand);
    return -1;
  }
  if (const int rc = SessionOpen(sess, nullptr, nullptr)) {
    report(rc, sess);
    return -1;
  }
  const char* node = cb()->operands[0];
  const std::string leaderText = leaderTextOf(node);
  int rc = 0;
  zelObject_t* obj = makeObject(sess, &rc, 1, node);
  if (obj == nullptr) {
    report(rc, sess);
    return rc;
  }
  if ((rc = zelOpen(obj)) != 0) {
    delete_ZelObject(obj);
    report(rc, sess);
    return rc;
  }
  // Every way out from here closes the plug-in session and frees the object.
  struct Plugin {
    zelObject_t* obj;
    bool open = true;
    ~Plugin() {
      if (open) zelClose(obj);
      delete_ZelObject(obj);
    }
  } plugin{obj};
  if ((rc = zelPrepRest(obj)) != 0) {
    report(rc, sess);
    return rc;
  }
  // The restore replaces what is there without asking, for this command.
  if (optionsP != nullptr) optionsP->opt.REPLACE = RR_REPLACE_ALL;
  if ((rc = SessionOpen(sess, nullptr, nullptr)) != 0) {
    report(rc, sess);
    return -1;
  }
  RqcRestRun run;
  if ((rc = run.init(sess, kFuncStateRestore, 0)) != 0) {
    report(rc, sess);
    return -1;
  }
  run.ctl->setQuietMode(IsQuietModeSet());

  uint32_t pluginWord = 0, appWord = 0;
  uint64_t pickedId = 0;
  char pickedName[1025] = "";
  // Both branches supply the application words for the version check. Only a pick also sets
  // pickedId; otherwise it stays 0 and is passed on like that in the restore requests.
  if (!cb()->pick) {
    SpecPtr spec(parseLeaderSpec(sess, leaderText, cb()->fsTable), fmDeleteFileSpec);
    if (!spec) return -1;
    Newest newest;
    const nfDate when = cb()->pitDateGiven ? cb()->pitDate : minusInfinity();
    if (!newestLeader(sess, spec.get(), CU_STATE_ACTIVE, when, &newest)) {
      nlfprintf(stderr, kMsgQueryFailed);
      return -1;
    }
    pluginWord = newest.pluginWord;
    appWord = newest.appWord;
  } else {
    groupMember_t member{};
    rc = RqcRestoreGroupPick(sess, leaderText.c_str(), &pickedId, pickedName, &member);
    if (rc != 0) {
      report(rc, sess);
      return rc;
    }
    // The words are read before the record's parts are freed, since attr is one of them.
    if (member.attr != nullptr) zelGetAppWords(member.attr, &pluginWord, &appWord);
    // The record's parts are heap copies; the freeing takes a heap record.
    rpFreeGroupMember(new groupMember_t(member));
  }
  int marker = 0, version = 0, release = 0, level = 0;
  zelDecodeAppWords(pluginWord, appWord, &marker, &version, &release, &level);
  // Versions are compared only if the plug-in reports one and the leader's marker is 1; otherwise
  // a message is printed and the restore goes on. A backup made with 9.1.0 against an installed
  // 9.1.2 ends the command before a file is requested.
  if ((obj->appVersion == 0 && obj->appRelease == 0 && obj->appLevel == 0) || marker != 1) {
    nlprintf(kMsgVersionsNotComparable);
  } else if (obj->appVersion != version || obj->appRelease != release || obj->appLevel != level) {
    report(kRcVersionDiffers, sess);
    return kRcVersionDiffers;
  }

  // The group's files lie in the node's virtual file space under their own
  // paths, beside the leader at its top: one request per top-level
  // directory takes them with their whole paths and leaves the leader out.
  SpecPtr dest(nullptr, fmDeleteFileSpec);
  std::string destText = "/";
  if (cb()->operandCount > 1) {
    destText = cb()->operands[1];
    // The destination must be written as a directory: "/tmp/out/" is accepted, while "/tmp/out"
    // and an empty text are refused.
    if (destText.empty() || destText.back() != '/') {
      nlprintf(kMsgBadDestination, destText.c_str());
      return -1;
    }
  }
  if (cb()->pitDateGiven && !sess->sessTestFuncMap(sess, kFuncPointInTime)) {
    nlprintf(kMsgPitNeedsServer);
    return -1;
  }
  std::vector<std::string> tops;
  {
    SpecPtr all(parseLeaderSpec(sess, vfsNameOf(node) + "/*", run.table), fmDeleteFileSpec);
    if (!all) return -1;
    // Emptying the path limits the query to what lies directly at the top of the virtual file
    // space.
    fmSetPathName(all.get(), "");
    const nfDate when = cb()->pitDateGiven ? cb()->pitDate : minusInfinity();
    if (cuBeginTxn(sess) != 0 ||
        cuBackQry(sess, queryNode(sess), all.get(), 0, 0, 0, queryOwner(sess), CU_STATE_ACTIVE, 2,
                  &when, 0) != 0) {
      nlfprintf(stderr, kMsgQueryFailed);
      return -1;
    }
    std::vector<char> hl(CU_QRY_HL_SIZE), ll(CU_QRY_LL_SIZE);
    for (;;) {
      uint32_t fsID = 0;
      Attrib attr{};
      ServerAttrib srv{};
      int cs = 0;
      uint8_t leaderMark = 0;
      const int qrc = cuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &attr, nullptr, &srv, 0,
                                       &cs, &leaderMark, 0, 0, nullptr, 0, nullptr);
      if (srv.groupEntries != nullptr) dsFree(srv.groupEntries);
      if (qrc != 0) break;
      // Only directories with an empty path are kept. The leader at the same level has another
      // object type and drops out here.
      if (srv.objType == GROUP_OBJ_DIRECTORY && hl[0] == '\0') tops.push_back(ll.data());
    }
  }
  bool failed = false;
  for (const std::string& top : tops) {
    std::string text = vfsNameOf(node) + top + "/*";
    char parsed[DSP_REST_FS_NAME_SIZE + 1280] = "";
    fileSpec_t* src = parseRestOperand(text.data(), queryNode(sess), parsed, run.table, sess, -1, 1);
    if (src == nullptr || src->fsID == 0) {
      nlprintf(src == nullptr ? kMsgBadSpec : kMsgNoFs, text.c_str());
      // The specification may exist without a file space id, in which case it has no owner yet and
      // is freed by hand.
      if (src != nullptr) fmDeleteFileSpec(src);
      return -1;
    }
    SpecPtr srcOwner(src, fmDeleteFileSpec);
    src->isFileListObj = 0;
    dest.reset(parseDestOperand(src, destText.data(), -1));
    if (!dest) {
      nlprintf(kMsgBadDestination, destText.c_str());
      return -1;
    }
    RestoreSpec_t* req = new_RestoreSpec(-1);
    if (req == nullptr) {
      report(RC_NO_MEMORY, sess);
      return RC_NO_MEMORY;
    }
    req->initDefaultSpec(req, sess, src, dest.get(), FUNC_RESTORE, 1);
    InitRestSpec(req, parsed);
    req->bSingleFile = 0;
    // Needed because a request names only the top-level directory; the files further down come
    // from its subdirectories.
    req->procSubDirs = 1;
    req->objType = RS_OBJ_DIR_TREE;
    req->preservePath = RL_PRESERVE_COMPLETE;
    req->fsTableP = run.table;
    req->groupLeaderId = pickedId;
    if ((rc = run.ctl->addRequest(req, 0)) != 0) {
      HandleRequestErrors(rc, src, nullptr);
      failed = true;
      break;
    }
  }
  // Done even when adding a request failed, so that requests queued before it can still finish.
  // The controller must know that no more will come before the wait starts.
  run.ctl->addRequest(nullptr, 1);
  run.ctl->boolRequest(RC_SET_ALL_QUEUED);
  const int wrc = run.ctl->waitTillComplete();
  if (wrc != 0) {
    HandleRequestErrors(wrc, nullptr, nullptr);
    failed = true;
  }
  // A restore that ended with 0 may still have failed objects, and these count as a failure too.
  if (DccTaskStatus* task = run.ctl->getTaskObject())
    if (DccStatusBlock* b = task->ccGetStatusBlock(); b != nullptr && b->objectsFailed != 0)
      failed = true;
  // The plug-in's closing step is left out after a failure, so it works only on a restore whose
  // files are in place.
  if (!failed) {
    if (obj->appKind == 1) nlprintf(kMsgRestoringApp);
    if ((rc = zelEndRest(obj)) != 0) {
      report(rc, sess);
      sessFlushEvent(sess);
      return rc;
    }
  }
  // The close is done by hand to get its code; clearing the flag first keeps the destructor from
  // closing the session again.
  plugin.open = false;
  rc = zelClose(obj);
  sessFlushEvent(sess);
  if (rc != 0) return rc;
  return failed ? 4 : 0;
}
