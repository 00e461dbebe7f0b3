/*
 * Collects directories into a tree, by recursion over the local file system or by queries to the
 * server, and then hands them out one per call. A "first" call creates the tree, drops an
 * unfinished one of the same side, fills the new one, adds the file-space root where it applies
 * and hands out the first entry. The "next" calls continue until the walk ends and the tree is
 * destroyed. Local and server enumerations each have their own state, which outlives the calls and
 * is not locked.
 */
#include "common/ba/walk/hlsubdir.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/ba/walk/hlquery.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/mem/mempool.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "hlsubdir.cpp";

namespace {

// The one enumeration in progress: its tree (null when none) and the path
// last handed out, which the caller's name points into.
struct SubDirEnum {
  treeHandle tree = nullptr;
  std::string name;
};
SubDirEnum gClnt;
SubDirEnum gServ;

// Insertions between two yields to the process switch.
constexpr unsigned kYieldEvery = 50;

struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecDeleter>;

// Holds the entries of one directory level and releases them on every way out. A negative handle
// means that creation failed, and then there is nothing to destroy.
struct PoolGuard {
  int h = rvqpCreate(32, __FILE__, __LINE__);
  ~PoolGuard() {
    if (h >= 0) rvqpDestroy(h, __FILE__, __LINE__);
  }
};

void replaceTree(SubDirEnum* e, treeHandle t) {
  // A new enumeration takes the place of an unfinished one.
  if (e->tree) dtDestroy(e->tree);
  e->tree = t;
}

// Hands out the enumeration's next directory (first: start it); at the end
// the tree is destroyed.
int handOut(SubDirEnum* e, bool first, char** name, Attrib** attr, ServerAttrib** srvAttr) {
  // Without a tree the enumeration was never started or has ended, so extra "next" calls keep
  // returning RC_FINISHED.
  if (!e->tree) return RC_FINISHED;
  char* parent = nullptr;
  char* leaf = nullptr;
  Attrib* a = nullptr;
  ServerAttrib* s = nullptr;
  int depth = 0, last = 0;
  // The tree is passed only to start the walk. Null continues it and names no tree, so the
  // position is kept outside this function.
  int rc = dtGetSubDir(first ? e->tree : nullptr, &parent, &leaf, &a, &s, &depth, &last);
  // A path that is too long is still handed out, with its code, and the tree stays, so the caller
  // can go on with the next directory.
  if (rc == RC_OK || rc == RC_OPERAND_TOO_LONG) {
    // The parts are joined without a separator, so they must bring their own: "/home" and "/ann"
    // become "/home/ann". Assigning may move the buffer, which ends the life of the name handed
    // out before.
    e->name.assign(parent).append(leaf);
    *name = e->name.data();
    if (attr) *attr = a;
    if (srvAttr) *srvAttr = s;
    return rc;
  }
  // Reached by the normal end and by a failure alike; either way the enumeration is over and
  // cannot be resumed.
  dtDestroy(e->tree);
  e->tree = nullptr;
  return rc;
}

// Only a lack of memory stops an enumeration; any other result of an insertion is accepted and the
// walk goes on.
bool insertFailed(int rc) { return rc == DT_ALLOC_FAILED || rc == RC_NO_MEMORY; }

}  // namespace

// Goes depth first and inserts a directory before it descends into it. Each level keeps its
// specification and pool until its whole subtree is done, so memory use grows with the depth of
// the tree.
int hlGetClntSubDir(policyObject_t* policy, treeHandle tree, const char* fsName, const char* path) {
  const std::string fs = fsName ? fsName : "";
  const std::string dir = path ? path : "";
  // File space and path count together: 23 and 1000 bytes make 1023 and pass, one byte more is
  // refused.
  if (fs.size() + dir.size() > HL_CLNT_PATH_MAX) return RC_OPERAND_TOO_LONG;
  SpecPtr spec(fmNewFileSpec(fs.c_str(), dir.c_str(), ""));
  if (!spec) return RC_NO_MEMORY;
  PoolGuard pool;
  if (pool.h < 0) return RC_NO_MEMORY;
  S_DirEntNode* dirs = nullptr;
  int rc = fioGetDirEntries2(policy, pool.h, pool.h, spec.get(), &dirs, nullptr,
                             static_cast<cliFuncState_t>(0), 1, nullptr, 1, 1, 0, 1, nullptr,
                             static_cast<cliType_t>(0), nullptr);
  // Returning RC_OK lets the caller's loop go on with the sibling directories. Below the starting
  // level, the directory itself is already in the tree and merely gets no children.
  if (rc == RC_DIR_MISSING || rc == RC_ACCESS_DENIED) return RC_OK;
  if (rc != RC_OK) {
    const std::string full = fs + dir;
    trNlsLogPrintf(trSrcFile, __LINE__, TR_DIROPS, HL_MSG_SUBDIR_READ_FAILED, full.c_str(), rc);
    return rc;
  }
  for (S_DirEntNode* d = dirs; d; d = d->next) {
    // The entry's name starts with its delimiter.
    const std::string sub = dir + d->name;
    // Tested before the insertion, so that no path over the limit enters the tree.
    if (fs.size() + sub.size() > HL_CLNT_PATH_MAX) return RC_OPERAND_TOO_LONG;
    if (insertFailed(dtInsDir(tree, sub.c_str(), &d->attrib, nullptr, 0))) return RC_NO_MEMORY;
    if ((rc = hlGetClntSubDir(policy, tree, fsName, sub.c_str())) != RC_OK) return rc;
  }
  return RC_OK;
}

int hlGetFirstClntSubDir(policyObject_t* policy, const char* fsName, const char* path, char** name,
                         Attrib** attr, unsigned* count) {
  treeHandle t = dtCreate(0, fsName);
  if (!t) return RC_NO_MEMORY;
  // From here gClnt owns the tree, and the error path below needs only replaceTree with null to
  // free it.
  replaceTree(&gClnt, t);
  int rc = hlGetClntSubDir(policy, t, fsName, path);
  if (rc == RC_OK) {
    // The recursion inserts only what it finds below path, so the root has to be read and added by
    // itself.
    SpecPtr root(fmNewFileSpec(fsName ? fsName : "", "", "/"));
    Attrib rootAttr{};
    if (!root) {
      rc = RC_NO_MEMORY;
    } else {
      fmSetNameSpace(root.get(), 7);
      rc = fioGetAttrib(root.get(), &rootAttr, 0);
      if (rc == RC_OK && insertFailed(dtInsDir(t, "", &rootAttr, nullptr, 0))) rc = RC_NO_MEMORY;
    }
  }
  // One failure discards everything collected so far; the caller never gets a partial enumeration.
  if (rc != RC_OK) {
    replaceTree(&gClnt, nullptr);
    return rc;
  }
  if (count) *count = dtCountSubDirs(t);
  return handOut(&gClnt, true, name, attr, nullptr);
}

int hlGetNextClntSubDir(char** name, Attrib** attr) {
  return handOut(&gClnt, false, name, attr, nullptr);
}

namespace {

// One query of the server enumeration in its own transaction; every answer
// goes into the tree, with its attributes (withAttr) or only as the
// directory path it lies in. *found says whether anything was answered.
struct ServQuery {
  Sess_o* sess;
  treeHandle tree;
  uint8_t kind;
  uint32_t fsId;
  uint8_t csType;
  const char* node;
  const char* owner;
  const nfDate* date;
  // Counts across all runs of one ServQuery, so several short queries together still reach the
  // next yield.
  unsigned inserted = 0;

  int run(const std::string& hl, uint8_t objType, uint8_t state, uint8_t ordering, bool withAttr,
          bool* found) {
    *found = false;
    SpecPtr q(fmNewFileSpec("", hl.c_str(), "/*"));
    if (!q) return RC_NO_MEMORY;
    q->fsID = fsId;
    q->fsCsType = csType;
    int rc = cuBeginTxn(sess);
    if (rc != RC_OK) return rc;
    if (kind == HL_QRY_BACKUP) {
      rc = cuBackQry(sess, node, q.get(), objType, 0, 0, owner, state, ordering, date, 0);
    } else {
      nfDate lo, hi;
      dateSetMinusInfinite(&lo);
      dateSetPlusInfinite(&hi);
      rc = cuArchQry(sess, node, q.get(), objType, 0, 0, owner, ordering, lo, hi, lo, hi, "*");
    }
    if (rc != RC_OK) return rc;
    nfDate pit{};
    // Copied once before the first answer, so the whole stream is measured against one date even
    // if another is set meanwhile.
    const bool havePit = hlGetToDate(&pit) != 0;
    char rhl[CU_QRY_HL_SIZE], rll[CU_QRY_LL_SIZE];
    uint32_t respFs = 0;
    for (;;) {
      Attrib a{};
      ServerAttrib s{};
      rc = kind == HL_QRY_BACKUP ? cuGetBackQryResp(sess, &respFs, rhl, rll, &a, nullptr, &s, 0,
                                                    nullptr, nullptr, 0, 0, nullptr, 0, nullptr)
                                 : cuGetArchQryResp(sess, &respFs, rhl, rll, &a, &s, nullptr, 0, 0);
      if (rc != RC_OK) break;
      *found = true;
      // The answer has already set *found, so a match whose versions are all too new still counts
      // as answered.
      if (havePit && dateCmp(&s.insDate, &pit) > 0) continue;
      // With attributes the key is path plus name, such as "/home" and "/ann" giving "/home/ann".
      // Without them only the path "/home" goes in, since the answer merely proves that this
      // directory exists.
      const int ins = withAttr ? dtInsDir(tree, (std::string(rhl) + rll).c_str(), &a, &s, s.objId)
                               : dtInsDir(tree, rhl, nullptr, nullptr, 0);
      if (insertFailed(ins)) return RC_NO_MEMORY;
      if (++inserted % kYieldEvery == 0) SwitchProcess(0);
    }
    // No match is not a failure here: *found carries that news, and the caller can go on to its
    // next query.
    return rc == RC_FINISHED || rc == RC_SRV_NO_MATCH ? RC_OK : rc;
  }
};

// A null or empty node stands for the session's own; otherwise the names are compared without
// regard to case.
bool isOwnNode(Sess_o* sess, const char* node) {
  const char* own = sess->sessGetString(sess, SESS_NODE_NAME);
  return node == nullptr || node[0] == '\0' || (own != nullptr && strcasecmp(node, own) == 0);
}

bool noOwner(Sess_o* sess) {
  const char* o = sess->sessGetString(sess, SESS_OWNER);
  return o == nullptr || o[0] == '\0';
}

}  // namespace

int hlGetServSubDir(treeHandle tree, Sess_o* sess, uint8_t kind, uint32_t fsId, const char* path,
                    uint8_t state, const char* node, const char* owner, const nfDate* date,
                    uint8_t csType) {
  const std::string dir = path ? path : "";
  ServQuery q{sess, tree, kind, fsId, csType, node, owner, date};
  bool found = false, any = false;
  int rc;
  if (kind == HL_QRY_BACKUP) {
    if ((rc = q.run(dir, 2, state, 1, true, &found)) != RC_OK) return rc;
    any = found;
    if (!dir.empty()) {
      if ((rc = q.run(dir + "/*", 2, state, 1, true, &found)) != RC_OK) return rc;
      any = any || found;
    }
    // The superuser's own node holds nothing the directory queries missed.
    if (isOwnNode(sess, node) && noOwner(sess)) return any ? RC_OK : RC_SRV_NO_MATCH;
    // Adds directories that are known only because an object lies in them; they get no attributes.
    if ((rc = q.run(dir + "/*", 1, state, 2, false, &found)) != RC_OK) return rc;
    any = any || found;
    return any ? RC_OK : RC_SRV_NO_MATCH;
  }
  // An archive query without answers gives RC_OK, as found is not evaluated here.
  return q.run(dir + "/*", 2, state, 2, false, &found);
}

int hlGetFirstServSubDir(Sess_o* sess, uint8_t kind, uint32_t fsId, uint8_t state, const char* path,
                         char** name, Attrib** attr, ServerAttrib** srvAttr, unsigned* count,
                         const char* node, const char* owner, const nfDate* date, uint8_t csType) {
  treeHandle t = dtCreate(fsId, nullptr);
  if (!t) return RC_NO_MEMORY;
  replaceTree(&gServ, t);
  int rc = hlGetServSubDir(t, sess, kind, fsId, path, state, node, owner, date, csType);
  // Kept because a successful hand-out returns this code. If the queries matched nothing but the
  // root is added below, the caller receives the root together with RC_SRV_NO_MATCH.
  const int fill = rc;
  const std::string dir = path ? path : "";
  if ((rc == RC_OK || rc == RC_SRV_NO_MATCH) &&
      (dir.empty() || (kind == HL_QRY_BACKUP && dir == "/"))) {
    SpecPtr root(fmNewFileSpec("", "", "/"));
    if (!root) {
      rc = RC_NO_MEMORY;
    } else {
      root->fsID = fsId;
      root->fsCsType = csType;
      Attrib a{};
      ServerAttrib s{};
      // The root is looked up among the backup versions, for an archive enumeration too. The query
      // opens its own transaction, so it runs only after the streams above have ended.
      const int q = hlQryOneObj(sess, HL_QRY_BACKUP, root.get(), state, node, owner, 1, &a, &s,
                                nullptr, nullptr, BACKTYPE_INCREMENTAL);
      const nfDate zero{};
      // RC_OK alone does not prove a version exists; with a zero insert date neither branch
      // applies and the root is left out.
      if (q == RC_OK && dateCmp(&s.insDate, &zero) != 0) {
        if (insertFailed(dtInsDir(t, "", &a, &s, s.objId))) rc = RC_NO_MEMORY;
      } else if (q != RC_OK && q != RC_SRV_NO_MATCH) {
        rc = q;
      }
    }
  }
  if (rc != RC_OK && rc != RC_SRV_NO_MATCH) {
    replaceTree(&gServ, nullptr);
    return rc;
  }
  if (count) *count = dtCountSubDirs(t);
  const int out = handOut(&gServ, true, name, attr, srvAttr);
  return out == RC_OK ? fill : out;
}

int hlGetNextServSubDir(char** name, Attrib** attr, ServerAttrib** srvAttr) {
  return handOut(&gServ, false, name, attr, srvAttr);
}
