/*
 * Turns a browser's backup request into work for the backup controller, one function per kind of
 * backup, and opens and closes the mail-server object and the application-server group. The kind
 * functions shape the backupSpec and pass it to bacRequestHandler; a refusal there is answered to
 * the browser by sendFailure. Ownership of a file specification follows the outcome: once queued
 * it is the controller's, so spec->fileSpec no longer refers to it. A group has to be opened
 * before its files are queued and then closed or dropped, and the specification points into the
 * group object meanwhile.
 */
#include "diagent/agent/dibackkinds.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "common/ba/objects/bagroup.h"
#include "common/ba/objects/grouptable.h"
#include "common/ba/objects/mvxobj.h"
#include "common/ba/objects/zelobj.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/pbbind.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/opt/optmgr.h"
#include "common/pol/inclexcl.h"
#include "common/pol/policy.h"
#include "common/startup/clientutil.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/clntmisc.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "diagent/dicu/dicuback.h"
#include "diagent/dicu/dicubackup.h"

static const char trSrcFile[] = "dibackkinds.cpp";

namespace {

constexpr int kRcNoDomain = 3003;
constexpr int kRcSignedOff = 3004;
constexpr int kRcNotWholeFs = 163;
constexpr int kRcAllLocalFailed = 124;
constexpr int kMsgNotWholeFs = 1071;
constexpr int kMsgNoSystemState = 5186;
constexpr unsigned kFuncSystemState = 29;
// The failure answer of a kind: no size, type 255, message type 66.
constexpr unsigned char kFailType = 255;
constexpr unsigned short kFailMsgType = 66;
constexpr unsigned kMaskAllSysObj = 0x27fbe0;
constexpr unsigned kMaskSystemState = 0x4000000;
constexpr unsigned kMaskRegistry = 0x20000;
constexpr char kAnyMatch[] = "*";
constexpr int kRcTooLong = 136;
constexpr int kRcOnlyFileSpace = 3009;
constexpr int kRcGroupChanged = 990, kRcGroupChangedReported = 991;
constexpr int kMsgNotLocked = 1558;
constexpr unsigned kMvxMsgLen = 2302;
constexpr char kZelGroupFs[] = "ZELGROUP";
constexpr cliFuncState_t kBindFull = 23, kBindDiff = 24;

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

clientOptions* optionsOf(Sess_o* s) {
  return s != nullptr && s->sessGetOptions != nullptr ? s->sessGetOptions(s) : nullptr;
}

// The options of the calling thread (the connection's copy).
clientOptions* threadOptions() {
  clientOptions* o = optGetThreadOptionP();
  return o != nullptr ? o : optionsP;
}

// Answers a refused specification with its name parts, or empty strings where it has none, so a
// request without any file specification can be reported too.
void sendFailure(Sess_o* browserSess, backupSpec* spec, int rc) {
  fileSpec_t* fs = spec->fileSpec;
  char none[] = "";
  dicuSendBackupResp(browserSess, fs != nullptr && fs->fs ? fs->fs : none,
                     fs != nullptr && fs->hl ? fs->hl : none, fs != nullptr && fs->ll ? fs->ll : none,
                     0, kFailType, none, rc, kFailMsgType);
}

int queue(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller) {
  const int rc = controller->bacRequestHandler(sess, spec);
  if (rc != RC_OK) sendFailure(browserSess, spec, rc);
  return rc;
}

// Two equal leading slashes and something after them: "//srv" and "\\srv" qualify, "//" and "/srv"
// do not.
bool isUnc(const char* fs) {
  return fs != nullptr && (fs[0] == '\\' || fs[0] == '/') && fs[1] == fs[0] && fs[2] != '\0';
}

// The root or a UNC name without path and name stands for everything in it.
void rootRule(fileSpec_t* fs) {
  if (fs == nullptr || !empty(fs->hl) || !empty(fs->ll)) return;
  const char delim[] = {fs->dirDelimiter, '\0'};
  if ((fs->fs != nullptr && strcmp(fs->fs, delim) == 0) || isUnc(fs->fs)) {
    const char all[] = {fs->dirDelimiter, '*', '\0'};
    fmSetFileName(fs, all);
  }
}

int systemObjectStep(unsigned mask, DccBackupController* controller, backupSpec* spec,
                     Sess_o* sess) {
  // ProcessSystemObjects replaces spec->fileSpec for each type; the copy restores the caller's
  // specification for the next domain entry.
  const backupSpec saved = *spec;
  const int rc = ProcessSystemObjects(mask, controller, spec, sess);
  *spec = saved;
  return rc;
}

}  // namespace

// A named file space wins over the list and makes an iteration of exactly one step; with neither,
// -1 tells the caller there is nothing to walk. On success current already holds the first name,
// so callers use a do-while loop.
int StartDomainIterator(domainIterator_t* it, const char* fsName, DomainEntryList* list) {
  if (it == nullptr) return -1;
  it->fsName = fsName;
  it->entry = list;
  if (!empty(fsName)) {
    it->current = fsName;
    return 0;
  }
  if (list == nullptr) return -1;
  it->current = list->name;
  return 0;
}

int GetNextDomain(domainIterator_t* it) {
  if (!empty(it->fsName)) return RC_FINISHED;
  it->entry = it->entry != nullptr ? it->entry->next : nullptr;
  if (it->entry == nullptr) return RC_FINISHED;
  it->current = it->entry->name;
  return 0;
}

void TraceDomainList(const char* fsName, DomainEntryList* list) {
  domainIterator_t it{};
  if (StartDomainIterator(&it, fsName, list) != 0) return;
  TRACE(TR_GENERAL, "The domain list:\n");
  do TRACE(TR_GENERAL, "  %s\n", it.current != nullptr ? it.current : "");
  while (GetNextDomain(&it) == 0);
}

// Queues one specification for each set bit of mask that clmCheckSysObjectType accepts with 0. A
// failing type does not stop the rest, and the first error is returned. Mask 0x20000 tries just
// bit 17; 0x27fbe0 tries 14 bits, 17 among them. spec->fileSpec is overwritten on the way, so a
// caller that needs its own must save it.
int ProcessSystemObjects(unsigned mask, DccBackupController* controller, backupSpec* spec,
                         Sess_o* sess) {
  int first = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    const unsigned type = 1u << bit;
    if ((mask & type) == 0 || clmCheckSysObjectType(type, sess) != 0) continue;
    spec->fileSpec = fmNewFileSpec("", "", "");
    int rc = spec->fileSpec == nullptr ? RC_NO_MEMORY : baInitSysObjSpec(spec, type);
    if (rc == RC_OK) rc = controller->bacRequestHandler(sess, spec);
    if (rc != RC_OK && first == 0) first = rc;
  }
  return first;
}

// Queues an incremental backup of the one file space the request names, or else walks the
// session's domain list. The code is reset at the start of each pass, so a walk that reaches its
// end returns the last entry's; refusals by the controller have by then been answered one by one.
int BackIncr(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller) {
  clientOptions* o = optionsOf(sess);
  if (o == nullptr) return kRcNoDomain;
  const bool single = spec->fileSpec != nullptr && !empty(spec->fileSpec->fs);
  fileSpec_t* request = spec->fileSpec;
  if (!single) {
    const optControl_t& c = o->ctl;
    if (c.grpImplicitLocal || c.grpAllLocal) {
      if (o->optGetLocalFS(0) != 0) return kRcAllLocalFailed;
    }
  }
  // Exclusions are taken out after optGetLocalFS, so that they apply to the list as that call left
  // it.
  o->optDomainRemoveEntries(o->excludedDomains, &o->domainList);
  domainIterator_t it{};
  if (StartDomainIterator(&it, single ? request->fs : nullptr, o->domainList) != 0)
    return kRcNoDomain;
  if (TR_GENERAL) TraceDomainList(single ? request->fs : nullptr, o->domainList);
  // In domain mode the request names nothing: each entry brings its own.
  if (!single && request != nullptr) {
    fmDeleteFileSpec(request);
    spec->fileSpec = nullptr;
  }
  // Taken after the request's file specification is gone in domain mode. Each pass starts from
  // this copy, so flags set for one entry do not carry over to the next.
  const backupSpec templ = *spec;
  bool requestQueued = false;  // the request's own specification went to the controller
  int rc = 0;
  do {
    // Checked on each pass, since a long walk can outlive the sign-on.
    if (!sess->sessIsSignedOn(sess)) return kRcSignedOff;
    const char* name = it.current != nullptr ? it.current : "";
    rc = 0;
    *spec = templ;
    if (strcmp(name, "SYSTEMOBJECT") == 0) {
      // A continue in this do-while jumps to GetNextDomain, so a skipped entry still advances the
      // walk.
      if (!psIsSysObjValidDomain()) continue;
      rc = systemObjectStep(kMaskAllSysObj, controller, spec, sess);
    } else if (strcasecmp(name, "SYSTEMSTATE") == 0) {
      if (!psIsSysStateValidDomain() || !sess->sessTestFuncMap(sess, kFuncSystemState)) {
        trNlsLogPrintf(trSrcFile, __LINE__, TR_GENERAL, kMsgNoSystemState);
        continue;
      }
      rc = systemObjectStep(kMaskSystemState, controller, spec, sess);
    } else if (strcmp(name, "REGISTRY") == 0) {
      rc = systemObjectStep(kMaskRegistry, controller, spec, sess);
    } else if (single) {
      spec->fileSpec = request;
      spec->sparseTree = spec->filesOnly;
      rc = controller->bacRequestHandler(sess, spec);
      if (rc != RC_OK) {
        sendFailure(browserSess, spec, rc);
        continue;
      }
      requestQueued = true;
    } else {
      int prc = 0;
      fileSpec_t* fs = parseBackOperand(const_cast<char*>(name), &prc, 0);
      if (fs == nullptr || empty(fs->fs)) {
        if (fs != nullptr) fmDeleteFileSpec(fs);
        if (prc == RC_NO_MEMORY) return RC_NO_MEMORY;
        rc = prc;
        continue;
      }
      const bool whole = empty(fs->hl) && empty(fs->ll);
      auto* ie = static_cast<inclExclObj*>(o->inclExcl);
      // A result of 0 means that the file space is excluded: it is skipped without an error. An
      // entry with a path is refused below instead, so one parsed as file space "/home" plus path
      // "/ann" ends with 163.
      if (whole && ie != nullptr && ie->CheckFsExclude(fs->fs, 1) == 0) {
        fmDeleteFileSpec(fs);
        continue;
      }
      if (!whole) {
        nlprintf(kMsgNotWholeFs, name);
        fmDeleteFileSpec(fs);
        rc = kRcNotWholeFs;
        continue;
      }
      spec->fileSpec = fs;
      spec->isSubdirsIncluded = spec->isEntireFilespace = 1;
      spec->isFullyWildcarded = spec->isWildcarded = 1;
      spec->sparseTree = spec->filesOnly;
      rc = controller->bacRequestHandler(sess, spec);
    }
    if (rc != 0) {
      sendFailure(browserSess, spec, rc);
      // A refused entry of the list is freed here; the request's own is
      // freed with the request.
      if (!single && spec->fileSpec != nullptr) fmDeleteFileSpec(spec->fileSpec);
    }
  } while (GetNextDomain(&it) == 0);
  // What the controller took is its own.
  spec->fileSpec = single && !requestQueued ? request : nullptr;
  return rc;
}

int BackSelArch(Sess_o* sess, Sess_o* browserSess, backupSpec* spec,
                DccBackupController* controller) {
  rootRule(spec->fileSpec);
  const int rc = queue(sess, browserSess, spec, controller);
  // A queued file specification is the controller's; a refused one stays the request's.
  if (rc == RC_OK) spec->fileSpec = nullptr;
  return rc;
}

int BackOther(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller) {
  const int rc = queue(sess, browserSess, spec, controller);
  if (rc == RC_OK) spec->fileSpec = nullptr;
  return rc;
}

// Attaches the plug-in object that the browser session holds, or null where the session has no
// accessor, before the plain queuing.
int BackNas(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller) {
  spec->pluginObject =
      browserSess->sessGetPluginObjP != nullptr ? browserSess->sessGetPluginObjP(browserSess)
                                                : nullptr;
  return BackOther(sess, browserSess, spec, controller);
}

int BackImage(Sess_o* sess, Sess_o* browserSess, backupSpec* spec,
              DccBackupController* controller) {
  // One image specification is built and queued per domain, or a single one for the named file
  // space. The request's own is not queued: it supplies the virtual names and the parent group id,
  // and is put back in spec at the end so that the caller still holds it. A refusal does not stop
  // the walk, and the last code is returned.
  fileSpec_t* request = spec->fileSpec;
  const bool named = request != nullptr && !empty(request->fs);
  clientOptions* o = threadOptions();
  domainIterator_t it{};
  if (StartDomainIterator(&it, named ? request->fs : nullptr,
                          o != nullptr ? o->imgDomains : nullptr) != 0)
    return kRcNoDomain;
  int rc = 0;
  do {
    if (!sess->sessIsSignedOn(sess)) {
      rc = kRcSignedOff;
      break;
    }
    fileSpec_t* fs = fmNewFileSpec(it.current, "", "");
    if (fs == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    if (request != nullptr) {
      if (!empty(request->virtualFSName)) fmSetVirtualFSName(fs, request->virtualFSName);
      if (!empty(request->virtualHLName)) fmSetVirtualHLName(fs, request->virtualHLName);
      if (request->parentGroupObjId != 0) fs->parentGroupObjId = request->parentGroupObjId;
    }
    const char all[] = {fs->dirDelimiter, '\0'};
    std::string name = std::string(all) + kAnyMatch;
    fmSetFileName(fs, name.c_str());
    spec->imageMode = 2;
    spec->imageParam = named && spec->backType != BACKTYPE_INCR_BY_IMAGE_DATE ? 1 : 0;
    spec->fileSpec = fs;
    rc = queue(sess, browserSess, spec, controller);
  } while (GetNextDomain(&it) == 0);
  spec->fileSpec = request;
  return rc;
}

// ---- Mail-server databases ----

int BackMorvex(Sess_o* sess, Sess_o* browserSess, backupSpec* spec, DccBackupController* controller,
               int finished, LinkedList_t* databases) {
  // Meant to run once per database of a request: each call adds a path to databases, and only the
  // call with finished == 1 queues the specification, with the whole list as its nameList. Earlier
  // calls return 0 and leave the file specification with the caller.
  fileSpec_t* fs = spec->fileSpec;
  if (fs == nullptr || databases == nullptr) return RC_INVALID_PARM;
  rootRule(fs);
  // The database's path: the path and the name, which brings its own
  // delimiter when it has one.
  const char* hl = fs->hl != nullptr ? fs->hl : "";
  const char* ll = fs->ll != nullptr ? fs->ll : "";
  std::string path = hl;
  if (path.empty())
    path = ll;
  else {
    // With path "/sg1" both "mbx" and "/mbx" give "/sg1/mbx".
    if (ll[0] != '\0' && ll[0] != fs->dirDelimiter) path += fs->dirDelimiter;
    path += ll;
  }
  // Equal length is refused too, because the text buffer needs room for the terminating zero.
  if (path.size() >= MVX_PATH_LEN) return kRcTooLong;
  auto* text = static_cast<char*>(dsMalloc(MVX_PATH_LEN));
  if (text == nullptr) return RC_NO_MEMORY;
  snprintf(text, MVX_PATH_LEN, "%s", path.c_str());
  if (!databases->llInsertAtBottom(databases, text)) {
    dsFree(text);
    return RC_NO_MEMORY;
  }
  TRACE(TR_GENERAL, "BackMorvex: database '%s' (%u so far)\n", text,
        databases->llGetNumItems(databases));
  if (finished != 1) return 0;
  fs->nameList = databases;
  const int rc = queue(sess, browserSess, spec, controller);
  if (rc == RC_OK) spec->fileSpec = nullptr;
  return rc;
}

int diMvxPrepare(Sess_o* sess, const char* cfgPath, mvxObject_t** mvx, LinkedList_t** databases) {
  *mvx = nullptr;
  *databases = nullptr;
  // Both outputs start as null and are set together at the end, so a failing call leaves nothing
  // for the caller to release. The path is copied because the constructor is given a writable
  // buffer.
  std::string cfg = cfgPath != nullptr ? cfgPath : "";
  int rc = 0;
  mvxObject_t* m = new_MvxObject(sess, cfg.data(), &rc);
  if (m == nullptr) return rc != 0 ? rc : RC_NO_MEMORY;
  char msg[kMvxMsgLen] = "";
  rc = mvxOpen(m, sizeof msg, msg);
  msg[sizeof msg - 1] = '\0';
  if (msg[0] != '\0') TRACE(TR_GENERAL, "diBackup: the mail-server object: %s\n", msg);
  if (rc != RC_OK) {
    // The object was not opened, so it is deleted without mvxClose; after a successful open
    // diMvxRelease does both.
    delete_MvxObject(m);
    return rc;
  }
  LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
  if (list == nullptr) {
    diMvxRelease(m, nullptr);
    return RC_NO_MEMORY;
  }
  *mvx = m;
  *databases = list;
  return 0;
}

void diMvxRelease(mvxObject_t* mvx, LinkedList_t* databases) {
  if (mvx != nullptr) {
    mvxClose(mvx);
    delete_MvxObject(mvx);
  }
  if (databases != nullptr) delete_LinkedList(databases);
}

// ---- The application-server group ----

struct diZelGroup {
  diZelGroup() = default;
  diZelGroup(const diZelGroup&) = delete;
  diZelGroup& operator=(const diZelGroup&) = delete;
  // Undoes whatever was reached: ends the plug-in's backup if one was prepared, closes, then
  // deletes the object, and after that frees the leader and the members. diZelOpenGroup relies on
  // this for its early returns. The list file is removed only when it was created here, not when
  // it is the location itself.
  ~diZelGroup() {
    if (obj != nullptr) {
      if (sending) zelEndSend(obj);
      zelClose(obj);
      delete_ZelObject(obj);
    }
    if (leader != nullptr) fmDeleteFileSpec(leader);
    if (members != nullptr) delete_LinkedList(members);
    if (ownList) unlink(listFile.c_str());
  }
  const char* listName() const { return listFile.empty() ? nullptr : listFile.c_str(); }

  zelObject_t* obj = nullptr;
  bool sending = false;  // the plug-in prepared a backup, which it must be told the end of
  std::string name;      // the group's virtual file space, "/ZEL_..." or "/ZEL_ND_..."
  fileSpec_t* leader = nullptr;
  Attrib attr{};
  LinkedList_t* members = nullptr;
  // The files of a location directory, one a line, for the group to compare
  // at its close; a location that is a file is the list itself.
  std::string listFile;
  bool ownList = false;
  groupTable_t table, prior;
  uint8_t objType = GROUP_OBJ_BASE;
  uint64_t groupId = 0;
  bool opened = false;  // a temporary leader is on the server
};

namespace {

// Writes the list of the regular files below location (quoted, one a line).
bool writeLocationList(diZelGroup* g, const char* location) {
  struct stat st;
  // A location that cannot be examined is no error: listFile stays empty and listName() gives
  // null.
  if (stat(location, &st) != 0) return true;
  if (!S_ISDIR(st.st_mode)) {
    g->listFile = location;
    return true;
  }
  char tmp[L_tmpnam + 1];
  if (psFileTempName(tmp) != 0) return false;
  g->listFile = tmp;
  // Set before the open, so that the destructor removes the temporary file even when the steps
  // below fail.
  g->ownList = true;
  // The file was made for us; a link put in its place is not followed.
  const int fd = open(tmp, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    // fdopen takes over the descriptor only on success; after a failure it is still ours to close.
    if (fd >= 0) close(fd);
    return false;
  }
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(location, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) fprintf(f, "\"%s\"\n", it->path().c_str());
  // Buffered output may fail as late as the close, so its result counts.
  return fclose(f) == 0;
}

}  // namespace

int diZelOpenGroup(Sess_o* sess, const dicuBackupReq_t& q, backupSpec* spec,
                   corrCTable_t* localFsTable, corrSTable_t* serverFsTable, diZelGroup** out) {
  *out = nullptr;
  // Held by the smart pointer until the group is handed out, so that each early return below runs
  // the destructor.
  std::unique_ptr<diZelGroup> g(new (std::nothrow) diZelGroup());
  if (g == nullptr || !g->table.valid || !g->prior.valid) return RC_NO_MEMORY;
  int rc = 0;
  zelSetHostService(ClientUtilP);
  g->obj = new_ZelObject(sess, &rc, 1);
  if (g->obj == nullptr) return rc != 0 ? rc : RC_NO_MEMORY;
  g->obj->sess = sess;
  const bool app = q.zelType == 1;
  // Instance "prod1" gives "/ZEL_prod1" for zelType 1 and "/ZEL_ND_prod1" for any other.
  g->name = std::string(app ? "/ZEL_" : "/ZEL_ND_") + q.zelInstanceName;
  g->obj->appKind = app ? 1 : 0;
  snprintf(g->obj->node, sizeof g->obj->node, "%s", q.zelInstanceName);
  if ((rc = zelOpen(g->obj)) != 0) {
    // Deleted by hand and set to null, because the destructor would call zelClose on an object
    // that did not open.
    delete_ZelObject(g->obj);
    g->obj = nullptr;
    return rc;
  }
  if ((rc = zelPrepSend(g->obj)) != 0) return rc;
  g->sending = true;
  if (g->obj->lockReason != 0) {
    // The backup goes on; the leader records it as made offline.
    nlprintf(kMsgNotLocked);
    g->obj->offline = 1;
  }

  // The operand: the plug-in's file-list location; a directory stands for
  // the files below it.
  std::string location = g->obj->fileListLocation;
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
  if (fs == nullptr) return prc != 0 ? prc : RC_NO_MEMORY;
  if (_CorrCInfo* item = localFsTable != nullptr
                             ? localFsTable->ctFindItem(localFsTable, nullptr, fs->fs, nullptr)
                             : nullptr)
    fmSetFSCaseSensitivity(fs, item);
  if (empty(fs->hl) && empty(fs->ll)) {
    const char delim[] = {fs->dirDelimiter, '\0'};
    if (!(fs->fs != nullptr && strcmp(fs->fs, delim) == 0) && !isUnc(fs->fs)) {
      fmDeleteFileSpec(fs);
      return kRcOnlyFileSpace;
    }
  }

  // The specification is the operand's alone: the request's flags go.
  const backupSpec request = *spec;
  const dsBackType_t type = static_cast<dsBackType_t>(q.backupType);
  fmDeleteFileSpec(request.fileSpec);
  *spec = baInitDefaultSpec(fs, type);
  spec->controller = request.controller;
  spec->description = request.description;
  spec->corrCTable = localFsTable;
  spec->corrSTable = serverFsTable;
  spec->groupName = const_cast<char*>(kZelGroupFs);
  // The specification borrows the group's name, tables and leader, so the group must outlive its
  // use and the name must not change meanwhile.
  spec->virtualFsName = g->name.data();
  spec->isSubdirsIncluded = isDir ? 1 : 0;
  spec->sparseTree = request.filesOnly;
  spec->groupTable = &g->table;
  spec->groupTable2 = &g->prior;
  if (fmSetVirtualFSName(fs, g->name.c_str()) != 0) return RC_NO_MEMORY;
  if (clmAnyWildCards(fmGetFullName(fs)) && fs->ll != nullptr && fs->ll[0] == fs->dirDelimiter &&
      strcmp(fs->ll + 1, kAnyMatch) == 0)
    spec->isFullyWildcarded = spec->isWildcarded = 1;

  // The leader: the operand's file-space root for its attributes, named
  // after the group, with the plug-in's and the application server's levels.
  g->leader = fmFileSpecDup(fs);
  if (g->leader == nullptr || fmSetPathName(g->leader, "/") != 0 ||
      fmSetFileName(g->leader, "") != 0 || fmSetVirtualFSName(g->leader, "") != 0)
    return RC_NO_MEMORY;
  // The attributes are read while the leader still names the real root; the virtual group name is
  // set only afterwards.
  if ((rc = fioGetAttrib(g->leader, &g->attr, 1)) != 0) return rc;
  zelSetAppWords(&g->attr, zelPluginWord(g->obj), zelAppServerWord(g->obj));
  baSetGroupFileSpecName(g->leader, g->name.c_str(), nullptr, kZelGroupFs);
  fmSetVirtualFSName(g->leader, g->name.c_str());
  const bool diff = type == BACKTYPE_APP_CHANGED;
  std::string bindName = (isUnc(g->leader->fs) ? "C:\\" : "") + g->name;
  pbFileBind(sessGetPolicy(sess), bindName.data(), &g->attr, diff ? kBindDiff : kBindFull, 0);
  spec->groupSpec = g->leader;
  // Read after pbFileBind has been given these attributes, so that the specification carries the
  // same class and copy group as the leader.
  spec->groupMgmtClass = g->attr.mcNum;
  spec->groupCopyGroup = g->attr.cgNum;

  if (!writeLocationList(g.get(), g->obj->fileListLocation)) return RC_NO_MEMORY;
  g->members = new_LinkedList(StandardFreeDestructor, 0);
  if (g->members == nullptr) return RC_NO_MEMORY;
  g->objType = diff ? GROUP_OBJ_DIFF : GROUP_OBJ_BASE;
  rc = baOpenGroup(sess, spec, g->leader, &g->attr, g->objType, g->members, g->listName());
  if (rc == RC_GROUP_NO_BASE && diff) {
    // Nothing to differ from: the temporary leader goes and a full backup runs.
    delete_LinkedList(g->members);
    g->members = new_LinkedList(StandardFreeDestructor, 0);
    if (g->members == nullptr) return RC_NO_MEMORY;
    GroupRecoveryProcess(sess, spec->groupId);
    // Zero marks the first group as dealt with: if the second open fails without setting a new id,
    // the check below does not recover the old one again.
    spec->groupId = 0;
    spec->backType = BACKTYPE_APP_FULL;
    g->objType = GROUP_OBJ_BASE;
    rc = baOpenGroup(sess, spec, g->leader, &g->attr, g->objType, g->members, g->listName());
  }
  if (rc != 0) {
    if (spec->groupId != 0) GroupRecoveryProcess(sess, spec->groupId);
    return rc;
  }
  spec->groupBackup = 1;
  g->groupId = spec->groupId;
  g->opened = true;
  TRACE(TR_GENERAL, "diBackup: group '%s' open, id %llu, location '%s'\n", g->name.c_str(),
        static_cast<unsigned long long>(g->groupId), g->obj->fileListLocation);
  *out = g.release();
  return 0;
}

int diZelCloseGroup(Sess_o* sess, diZelGroup* group, DccBackupController* controller, int rc,
                    int* abortVote) {
  // Takes ownership at once: the group is gone after this call, whatever it returns.
  std::unique_ptr<diZelGroup> g(group);
  *abortVote = 0;
  DccTaskStatus* task = controller != nullptr ? controller->bacGetTaskObject() : nullptr;
  DccStatusBlock* block = task != nullptr ? task->ccGetStatusBlock() : nullptr;
  // A group stands or falls as a whole: a single failed object is enough to discard it, even with
  // rc 0.
  bool failed = rc != 0 || (block != nullptr && block->objectsFailed != 0);
  int grc = zelGenerateFilelist(g->obj);
  if (grc != 0) {
    // The list of what was backed up cannot be made: the group goes.
    GroupRecoveryProcess(sess, g->groupId);
    *abortVote = 1;
    return grc;
  }
  int closeRc = 0;
  if (!failed) {
    // The group's file space as the server now has it.
    corrSTable_t* server = new_CorrSTable(sessGetString(sess, SESS_NODE_NAME), nullptr, 0, 0,
                                          nullptr, 0);
    _CorrSInfo* e = nullptr;
    if (server != nullptr && server->ctGetTable(sess, server) == 0)
      e = server->ctFindItem(server, 0, g->name.data());
    // Without a server entry for the group's file space, the leader's own id and character-set
    // type are used.
    const uint32_t fsID = e != nullptr ? server->ctGetfsID(server, e) : g->leader->fsID;
    const uint8_t csType = e != nullptr ? server->ctGetFsCsType(server, e) : g->leader->fsCsType;
    if (server != nullptr) delete_CorrSTable(server);
    g->attr.size = block != nullptr ? block->totalBytes : 0;
    closeRc = baCloseGroup(sess, fsID, kZelGroupFs, g->name.c_str(), csType, g->objType,
                           g->attr.mcNum, g->attr.cgNum, &g->attr, g->groupId, g->members,
                           g->listName());
    if (closeRc == kRcGroupChanged) closeRc = kRcGroupChangedReported;
    if (closeRc != 0) failed = true;
  }
  if (failed) {
    GroupRecoveryProcess(sess, g->groupId);
    HandleRequestErrors(closeRc != 0 ? closeRc : rc,
                        controller != nullptr ? controller->bacGetErrorFileSpec() : nullptr, nullptr);
    if (block != nullptr) {
      // The counters must match the discarded group: 120 examined with 2 failed become 120 failed,
      // 0 completed and 0 bytes. ccFinalStats comes after this, so it runs on the corrected
      // numbers.
      block->objectsFailed = block->objectsExamined;
      block->objectsCompleted = 0;
      block->totalBytes = 0;
    }
  }
  if (task != nullptr) task->ccFinalStats();
  const int erc = zelEndSend(g->obj);
  g->sending = false;
  const int crc = zelClose(g->obj);
  delete_ZelObject(g->obj);
  // Null keeps the destructor from ending and closing a second time.
  g->obj = nullptr;
  // A plug-in failure outranks the group's own result and asks for an abort vote.
  if (erc != 0 || crc != 0) {
    *abortVote = 1;
    return erc != 0 ? erc : crc;
  }
  return closeRc != 0 ? closeRc : rc;
}

void diZelDropGroup(Sess_o* sess, diZelGroup* group) {
  if (group == nullptr) return;
  // Covers a group that was opened but not closed: only then is there a temporary leader on the
  // server to remove.
  if (group->opened && sess != nullptr) GroupRecoveryProcess(sess, group->groupId);
  delete group;
}

// Prints a message for the listed codes and is silent for the rest; it returns 0 in every case.
// Paired codes share a message and differ in the argument: 3018 prints the drive letter, 3019 the
// file-space name.
int HandleRequestErrors(int rc, fileSpec_t* fs, backupSpec*) {
  const char* name = fs != nullptr && fs->fs != nullptr ? fs->fs : "";
  const char drive[2] = {fs != nullptr ? fs->driveLetter : '\0', '\0'};
  switch (rc) {
    case 124: trNlsPrintf(trSrcFile, __LINE__, 1134, name); break;
    case 601: trNlsPrintf(trSrcFile, __LINE__, 1072, name); break;
    case 3008: trNlsPrintf(trSrcFile, __LINE__, 1135, name); break;
    case 3018: trNlsPrintf(trSrcFile, __LINE__, 1151, drive); break;
    case 3019: trNlsPrintf(trSrcFile, __LINE__, 1151, name); break;
    case 3020: trNlsPrintf(trSrcFile, __LINE__, 1153, drive); break;
    case 3021: trNlsPrintf(trSrcFile, __LINE__, 1153, name); break;
    default: break;
  }
  return 0;
}
