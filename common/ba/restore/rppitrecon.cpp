/*
 * Turns the server's point-in-time answers into local deletions and a restore list. Up to four
 * query phases run one after another on the restore object's session: gone files, gone
 * directories, then directories and files to restore. The deletion phases gather names first and
 * remove them once the answers have ended, while the restore phases add each object as its answer
 * arrives. One restore request is re-pointed at object after object, and the list is restored in a
 * single call at the end. The add and restore steps go through a replaceable process-wide table.
 */
#include "common/ba/restore/rppitrecon.h"

#include <algorithm>
#include <cstring>

#include <memory>

#include "common/ba/restore/restbatch.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/signon/sesscntl.h"
#include "common/unx/psbelow.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

int addObjectDefault(void* rObj, RestoreSpec_t* spec, uint8_t, Attrib* attr, Attrib* baseAttr,
                     ServerAttrib* srv) {
  return rpBuildOneFile(rObj, spec, attr, baseAttr, srv, FUNC_RESTORE);
}

constexpr rpReconOps_t kDefaultReconOps = {
    .addObject = addObjectDefault,
    .restoreList = rpDoIt,
};

// Read afresh at each add and again for the final list restore, with no lock, so replacing it
// during a reconcile would let one table add the objects and another restore them.
rpReconOps_t gReconOps = kDefaultReconOps;

constexpr uint8_t kActionGone = 1;
constexpr uint8_t kActionRestore = 2;
constexpr int kNothingMatched = 2;

// Each component after a delimiter must be a plain name.
bool plainComponents(const std::string& s) {
  size_t pos = 0;
  // Traced on "/a/b": pos 0 gives "a" and moves to 2, which gives "b" and ends at 4. "/a/" fails
  // because the component after the last delimiter is empty, as does "a/b" for its first
  // character. An empty string passes, so an empty hl is accepted.
  while (pos < s.size()) {
    if (s[pos] != '/') return false;
    size_t end = s.find('/', pos + 1);
    if (end == std::string::npos) end = s.size();
    std::string c = s.substr(pos + 1, end - pos - 1);
    if (c.empty() || c == "." || c == "..") return false;
    pos = end;
  }
  return true;
}

int removeOne(const char* destFs, const rpReconName_t& n, int isDir) {
  // Checked before the two parts are joined, because the joined string no longer shows where the
  // file name began. The -1 keeps a refused name out of the callers' counts, which take only 0 as
  // deleted.
  if (!rpReconNameOk(n.hl, n.ll)) {
    TRACE(TR_RESTORE, "rpRecon: name '%s%s' refused\n", n.hl.c_str(), n.ll.c_str());
    return -1;
  }
  std::string rel = n.hl + n.ll;
  int rc = psRemoveBelow(destFs, rel.c_str(), isDir);
  TRACE(TR_RESTORE, "rpRecon: delete %s %s%s rc %d\n", isDir ? "dir" : "file", destFs, rel.c_str(),
        rc);
  return rc;
}

}  // namespace

int rpReconNameOk(const std::string& hl, const std::string& ll) {
  // The size test drops "" and "/", and the search from position 1 drops a second delimiter, so
  // "/c" passes and "/c/d" does not.
  if (ll.size() < 2 || ll[0] != '/' || ll.find('/', 1) != std::string::npos) return 0;
  return plainComponents(hl) && plainComponents(ll) ? 1 : 0;
}

// Depth decides before spelling: "/fs/z" has two delimiters and "/fs/a/b" three, so "/fs/z" sorts
// first although "a" precedes "z".
int nodeCompare(const std::string& a, const std::string& b) {
  long da = std::count(a.begin(), a.end(), '/');
  long db = std::count(b.begin(), b.end(), '/');
  if (da != db) return da < db ? -1 : 1;
  return a.compare(b);
}

unsigned rpReconDeleteFiles(const char* destFs, const std::vector<rpReconName_t>& files) {
  unsigned deleted = 0;
  for (const rpReconName_t& f : files)
    if (removeOne(destFs, f, 0) == 0) ++deleted;
  return deleted;
}

unsigned rpReconDeleteDirs(const char* destFs, const std::vector<rpReconName_t>& dirs,
                           std::vector<std::string>* order) {
  // Pointers into dirs, so sorting moves no strings; they hold because dirs is not changed here.
  std::vector<const rpReconName_t*> sorted;
  for (const rpReconName_t& d : dirs) sorted.push_back(&d);
  const std::string fs = destFs ? destFs : "";
  std::sort(sorted.begin(), sorted.end(), [&](const rpReconName_t* a, const rpReconName_t* b) {
    return nodeCompare(fs + a->hl + a->ll, fs + b->hl + b->ll) < 0;
  });
  unsigned deleted = 0;
  // A directory's full name has more delimiters than its parent's, so walking from the end reaches
  // "/a/b/c" before "/a/b" and "/a".
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    if (order) order->push_back(fs + (*it)->hl + (*it)->ll);
    if (removeOne(destFs, **it, 1) == 0) ++deleted;
  }
  return deleted;
}

// The old table is returned by value, so a caller can pass it back later to undo the replacement.
rpReconOps_t rpSetReconOps(const rpReconOps_t* ops) {
  rpReconOps_t old = gReconOps;
  gReconOps = ops ? *ops : kDefaultReconOps;
  return old;
}

namespace {

// One answer of a reconcile query, with room for the longest names.
struct ReconAnswer {
  uint32_t fsID = 0;
  std::unique_ptr<char[]> hl{new char[CU_QRY_HL_SIZE]()};
  std::unique_ptr<char[]> ll{new char[CU_QRY_LL_SIZE]()};
  Attrib attr{};
  Attrib base{};
  ServerAttrib srv{};
  uint8_t action = 0;
  int caseSensitive = 0;
};

// Runs one phase: begins its transaction, sends the query and hands every
// answer to each. 0 when the answers ended with 121 or 2, else the code.
template <typename Each>
int reconPhase(Sess_o* sess, const char* node, uint32_t fsID, uint8_t objType, uint8_t action,
               const nfDate* from, const nfDate* to, Each each) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  rc = cuPitReconQry(sess, node, fsID, objType, action, from, to);
  if (rc != 0) return rc;
  ReconAnswer a;
  for (;;) {
    rc = cuGetPitReconQryResp(sess, &a.fsID, a.hl.get(), a.ll.get(), &a.attr, &a.base, &a.srv,
                              &a.action, 0, &a.caseSensitive, 0);
    if (rc != 0) break;
    // A non-zero code from the callback ends the phase at once, and the remaining answers are not
    // read here.
    int erc = each(a);
    if (erc != 0) return erc;
  }
  return rc == RC_FINISHED || rc == kNothingMatched ? 0 : rc;
}

using SpecPtr = std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)>;

SpecPtr dupSpec(fileSpec_t* fs) { return SpecPtr(fmFileSpecDup(fs), fmDeleteFileSpec); }

// The reconcile's own restore request; its file specifications live in its
// pool, the per-object ones in `names` until the list is restored.
struct ReconRequest {
  RestoreSpec_t* spec = nullptr;
  std::vector<SpecPtr> names;
  ReconRequest() = default;
  ReconRequest(const ReconRequest&) = delete;
  ReconRequest& operator=(const ReconRequest&) = delete;
  ~ReconRequest() {
    if (spec == nullptr) return;
    // The specifications it points at are pool copies or held in names.
    spec->srcFileSpec = spec->destFileSpec = nullptr;
    delete_RestoreSpec(spec);
  }
};

// Points req at one answered object (source and destination copies with the
// answer's path and name, the source with its file space id), completes the
// request and adds the object. 0 or a code.
int addReconObject(void* rObj, ReconRequest& req, fileSpec_t* src, fileSpec_t* dest,
                   uint8_t objType, ReconAnswer& a) {
  // Fresh copies for each object keep the caller's src and dest unchanged, so the next answer
  // starts from the same base.
  SpecPtr s = dupSpec(src);
  SpecPtr d = dupSpec(dest);
  if (!s || !d) return RC_NO_MEMORY;
  for (fileSpec_t* f : {s.get(), d.get()}) {
    if (fmSetPathName(f, a.hl.get()) != 0 || fmSetFileName(f, a.ll.get()) != 0)
      return RC_NO_MEMORY;
  }
  s->fsID = a.fsID;
  RestoreSpec_t* spec = req.spec;
  spec->bSingleFile = 1;
  spec->srcFileSpec = s.get();
  spec->destFileSpec = d.get();
  // Ownership moves to names before the calls that can fail, so the request never points at freed
  // specifications. Growth of the vector moves only the owning pointers, and the addresses stored
  // in spec stay valid.
  req.names.push_back(std::move(s));
  req.names.push_back(std::move(d));
  int rc = rmInitFinalSpec(rObj, spec);
  if (rc != 0) return rc;
  return gReconOps.addObject(rObj, spec, objType, &a.attr, &a.base, &a.srv);
}

}  // namespace

int rpDoPitRecon(void* rObj, const char* node, fileSpec_t* src, fileSpec_t* dest, uint32_t fsID,
                 const nfDate* fromDate, const nfDate* toDate, int bDeleteFiles, int csType) {
  (void)csType;
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  if (ro == nullptr || ro->sessP == nullptr || CheckSession(ro->sessP, SESS_CHECK_ONLY) != 0)
    return -1;
  if (src == nullptr || dest == nullptr || dest->fs == nullptr || dest->fs[0] == '\0')
    return RC_INVALID_PARM;
  nfDate plusInf;
  dateSetPlusInfinite(&plusInf);
  const nfDate* to = toDate ? toDate : &plusInf;
  Sess_o* sess = ro->sessP;
  ReconRequest req;
  // Made ahead of the deletions, so running out of memory here ends the reconcile with nothing
  // removed.
  req.spec = new_RestoreSpec(-1);
  if (req.spec == nullptr) return RC_NO_MEMORY;
  int rc = 0;
  if (bDeleteFiles == 1) {
    // A file query that fails returns before any deletion. A directory query that fails comes
    // after the files have already been removed.
    std::vector<rpReconName_t> files;
    rc = reconPhase(sess, node, fsID, RM_OBJ_FILE, kActionGone, fromDate, to,
                    [&](const ReconAnswer& a) {
                      files.push_back({a.hl.get(), a.ll.get()});
                      return 0;
                    });
    if (rc != 0) return rc;
    rpReconDeleteFiles(dest->fs, files);
    std::vector<rpReconName_t> dirs;
    rc = reconPhase(sess, node, fsID, RM_OBJ_DIR, kActionGone, fromDate, to,
                    [&](const ReconAnswer& a) {
                      dirs.push_back({a.hl.get(), a.ll.get()});
                      return 0;
                    });
    if (rc != 0) return rc;
    rpReconDeleteDirs(dest->fs, dirs, nullptr);
  }
  // Sets the request up from the caller's whole specifications; addReconObject then replaces
  // source and destination for each object.
  rc = req.spec->initDefaultSpec(req.spec, sess, src, dest, FUNC_RESTORE, 1);
  if (rc != 0) return rc;
  // What the reconcile restores is newer than what the image put back.
  if (ro->restGlobalDataP != nullptr) {
    ro->restGlobalDataP->setReplace(RR_REPLACE_ALL);
    ro->restGlobalDataP->setMountWait(1);
  }
  // Directories are added to the list ahead of the files. Both phases feed the same request, whose
  // names collection keeps growing until the function returns.
  for (uint8_t objType : {RM_OBJ_DIR, RM_OBJ_FILE}) {
    rc = reconPhase(sess, node, fsID, objType, kActionRestore, fromDate, to, [&](ReconAnswer& a) {
      return addReconObject(rObj, req, src, dest, objType, a);
    });
    if (rc != 0) return rc;
  }
  // Called even when neither phase had an answer, so the result for an empty list is whatever
  // restoreList gives.
  return gReconOps.restoreList(rObj, req.spec);
}
