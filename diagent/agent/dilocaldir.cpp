#include "diagent/agent/dilocaldir.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "common/ba/walk/preview.h"
#include "common/com/session.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/fio/pbbind.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/clntmisc.h"
#include "common/ut/deventcol.h"
#include "common/ut/dstimer.h"
#include "common/ut/trace.h"
#include "diagent/agent/agentstart.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicudirent.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "dilocaldir.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr int kFuncBackup = 0;
constexpr int kFuncArchive = 3;
constexpr int kFuncNoFileBinding = 33;
constexpr uint16_t kTypeLoopedLink = 0x30;
constexpr uint16_t kClassMask = 0x38, kClassShift = 3;
constexpr uint16_t kClassPlain = 1;
constexpr int kRcExcludedDir = 205;
constexpr unsigned char kEventCategory = 12;
constexpr uint16_t kNameMax = 256, kPathMax = 1024;
constexpr unsigned kReadBits = 0444;

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// The library-mode rule: an agent that a user runs for themselves lists for a
// backup only their own files, for an archive only what they may read.
bool hiddenFromUser(const Attrib& a, int funcType) {
  if (isLibrary == 0) return false;
  const uid_t euid = geteuid();
  if (euid == 0 || (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) return false;
  if (funcType == kFuncBackup) return a.dep.uid != euid;
  if (funcType == kFuncArchive)
    return a.dep.uid != euid && a.dep.gid != getegid() && (a.dep.mode & kReadBits) == 0;
  return false;
}

// A link the scan did not follow is looked through once: one that leads
// round in a loop is marked as the scan marks a followed one. The scan left
// spec naming the entry.
bool loopsRound(fileSpec_t* spec, const Attrib& a) {
  if ((a.type & (ATTRIB_KIND_MASK | ATTRIB_SUBTYPE_MASK)) != (ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK))
    return false;
  Attrib target{};
  return fioGetAttrib(spec, &target, 1) == RC_LINK_LOOP;
}

struct Listing {
  Sess_o* sess;
  Sess_o* browser;
  policyObject_t* policy;
  void* timer;
  const dicuDirEntriesReq_t& q;

  // Whether the directory the entry names has no entry of the kind asked.
  unsigned char dirEmpty(fileSpec_t* spec, const S_DirEntNode* n, fileNameLimits* limits) {
    if (q.subdirObjs == 0) return 1;
    fileSpec_t* copy = fmFileSpecDup(spec);
    if (copy == nullptr) return 1;
    std::string path = std::string(empty(spec->hl) ? "" : spec->hl) + n->name;
    fmSetPathName(copy, path.c_str());
    fmSetFileName(copy, "");
    const bool any = fioDoSubdirsExist(copy, q.subdirObjs == 1 ? 1 : 0, q.funcType, limits, 0);
    fmDeleteFileSpec(copy);
    return any ? 0 : 1;
  }

  int send(fileSpec_t* spec, S_DirEntNode* n, unsigned char isEmpty, uint16_t type) {
    std::string full = std::string(spec->fs ? spec->fs : "") + (spec->hl ? spec->hl : "") + n->name;
    const unsigned char mp = fioIsPathVolMountPoint(full.c_str()) == 1 ? 1 : 0;
    int rc = dicuSendDirEntryResp(browser, n, spec, isEmpty, type, mp);
    if (rc == RC_OK) rc = dicuDoConfirm(browser, timer);
    return rc;
  }

  int run(fileSpec_t* spec, const char* pattern, bool wildcard) {
    std::string dir = std::string(spec->fs ? spec->fs : "") + (spec->hl ? spec->hl : "");
    if (dir.empty()) dir = "/";
    char path[FIO_SCAN_PATH_SIZE];
    snprintf(path, sizeof path, "%s", wildcard ? dir.c_str() : (dir + pattern).c_str());
    fileNameLimits limits{static_cast<uint16_t>(strlen(path)), kNameMax};
    (void)kPathMax;
    clientOptions* o = optGetThreadOptionP();
    int flags = FIO_SCAN_DIRS | FIO_SCAN_OTHERS;
    if (o != nullptr && o->opt.ARCHSYMLINKASFILE && q.funcType == kFuncArchive)
      flags |= FIO_SCAN_FOLLOW;
    void* scan = nullptr;
    int rc = fioScanBegin(spec, wildcard ? 1 : 0, path, static_cast<uint16_t>(strlen(path)), flags,
                          q.isFullyWildcarded, &scan, 0, nullptr, 0);
    if (rc != RC_OK) return rc;
    auto* node = static_cast<S_DirEntNode*>(dsCalloc(1, sizeof(S_DirEntNode)));
    if (node == nullptr) {
      fioScanEnd(scan);
      return RC_NO_MEMORY;
    }
    int len = 0;
    bool first = true;
    for (;;) {
      memset(node, 0, sizeof *node);
      rc = fioScanDirEntry(spec, &node, &len, scan, &limits, 0);
      if (rc == RC_FINISHED || rc == kRcExcludedDir) {
        rc = RC_FINISHED;
        break;
      }
      if (first && rc == RC_NOT_FOUND) break;
      first = false;
      if (rc != RC_OK && rc != RC_LINK_LOOP && rc != RC_NOT_FOUND && rc != RC_ACCESS_DENIED &&
          rc != RC_SKIP_OBJECT)
        break;
      if (rc == RC_SKIP_OBJECT) continue;
      if (wildcard && !IsMatch(node->name + 1, pattern + 1, 1)) continue;
      if (hiddenFromUser(node->attrib, q.funcType)) continue;
      if (rc == RC_OK && loopsRound(spec, node->attrib)) rc = RC_LINK_LOOP;
      uint16_t type = node->attrib.type;
      int sent = RC_OK;
      if (rc == RC_NOT_FOUND || rc == RC_ACCESS_DENIED) {
        if (q.funcType != kFuncArchive) sent = send(spec, node, 1, type);
      } else {
        if (rc == RC_LINK_LOOP) type = static_cast<uint16_t>(type + kTypeLoopedLink);
        const unsigned cls = (type & kClassMask) >> kClassShift;
        const bool isDir = rc != RC_LINK_LOOP && (type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR &&
                           cls == kClassPlain;
        if (cls == 3 || cls == 4) continue;
        if (isDir) {
          if (q.filesOnly) continue;
          std::string full = dir + node->name;
          pbDirBindWithName(policy, const_cast<char*>(full.c_str()), &node->attrib, q.funcType, 0);
          sent = send(spec, node, dirEmpty(spec, node, &limits), type);
        } else {
          if (q.dirsOnly) continue;
          if (q.funcType != kFuncNoFileBinding) {
            std::string full = dir + node->name;
            pbFileBind(policy, const_cast<char*>(full.c_str()), &node->attrib, q.funcType, 0);
          }
          sent = send(spec, node, 1, type);
        }
      }
      if (sent != RC_OK) {
        rc = sent;
        break;
      }
    }
    dsFree(node);
    fioScanEnd(scan);
    return rc == RC_FINISHED ? 0 : rc;
  }
};

}  // namespace

int diGetDirEntries(Sess_o* sess, Sess_o* browserSess, void**) {
  int rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != RC_OK) return dicuSendEndTxnResp(browserSess, kVoteAbort, rc), 0;
  dicuDirEntriesReq_t q;
  rc = dicuGetDirEntriesRequest(browserSess, &q);
  if (rc != RC_OK) return dicuSendEndTxnResp(browserSess, kVoteAbort, rc), 0;
  if (q.ll[0] == '\0') {
    q.ll[0] = q.hl[0] != '\0' ? q.hl[0] : '/';
    q.ll[1] = '*';
    q.ll[2] = '\0';
  }
  std::string full = std::string(q.fs) + q.hl + q.ll;
  int prc = 0;
  fileSpec_t* spec = parseBackOperand(const_cast<char*>(full.c_str()), &prc, 0);
  if (spec == nullptr) return dicuSendEndTxnResp(browserSess, kVoteAbort, prc ? prc : RC_NO_MEMORY), 0;
  std::string pattern = spec->ll != nullptr ? spec->ll : "";
  if (q.isWildcarded) fmSetFileName(spec, "");
  const bool wildcard = pattern.empty() || clmAnyWildCards(pattern.c_str());
  if (pattern.empty()) pattern = "/*";
  void* timer = dsCreateTimer();
  if (timer == nullptr) {
    fmDeleteFileSpec(spec);
    return dicuSendEndTxnResp(browserSess, kVoteAbort, RC_NO_MEMORY), 0;
  }
  dsStartTimer(timer, q.confirms);
  DEventCollector events(sess);
  if (q.dirsOnly && q.filesOnly) {
    rc = 0;
  } else {
    Listing l{sess, browserSess, sessGetPolicy(sess), timer, q};
    rc = l.run(spec, pattern.c_str(), wildcard);
  }
  events.HandleEvents(kEventCategory);
  dsDestroyTimer(timer);
  fmDeleteFileSpec(spec);
  TRACE(TR_GENERAL, "diGetDirEntries: '%s' ends with %d\n", full.c_str(), rc);
  dicuSendEndTxnResp(browserSess, rc == RC_FINISHED ? kVoteCommit : kVoteAbort, rc);
  return 0;
}

namespace {
const bool installed = (diSetHandler(dhGetDirEntries, diGetDirEntries), true);
}  // namespace
