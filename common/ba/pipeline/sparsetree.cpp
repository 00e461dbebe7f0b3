#include "common/ba/pipeline/sparsetree.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "common/ba/status/txnblock.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

// One file space's tree: the directory paths already dealt with, folded to
// lower case when the file space ignores case.
struct spTreeRec_t {
  spTreeRec_t* next;
  uint32_t fsId;
  std::set<std::string> known;
  std::string lastWhole;  // the last path found known at every level, as given
};

namespace {

constexpr int kQryFound = 0;
constexpr int kQryNotFound = 2;
constexpr int kBindBackup = 0;
constexpr int kBindArchive = 3;

std::string key(const std::string& path, int caseSensitive) {
  if (caseSensitive) return path;
  std::string k = path;
  for (char& ch : k) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return k;
}

spTreeRec_t* findTree(spTreeState_t* st, uint32_t fsId) {
  for (spTreeRec_t* r = st->list; r; r = r->next)
    if (r->fsId == fsId) return r;
  return nullptr;
}

// The first level of path (from the top) the tree does not know: 105 with
// the level written to out, else 0.
int findMissingDir(spTreeRec_t* tree, const char* path, char delim, int caseSensitive,
                   std::string* out) {
  size_t n = strlen(path);
  for (size_t i = 1; i <= n; ++i) {
    if (i != n && path[i] != delim) continue;
    std::string level(path, i);
    if (!tree->known.count(key(level, caseSensitive))) {
      *out = level;
      return RC_DIR_MISSING;
    }
  }
  return 0;
}

// Whether every level of path is known. A level is only ever added once
// those above it are (here and by tlAddToSparseTree), so the deepest level
// known means all are. The files of one directory come one after another:
// the last path found whole answers them without a lookup.
bool wholeKnown(spTreeRec_t* tree, const char* path, int caseSensitive) {
  if (*path == '\0') return true;
  if (tree->lastWhole == path) return true;
  if (!tree->known.count(key(path, caseSensitive))) return false;
  try {
    tree->lastWhole = path;
  } catch (const std::bad_alloc&) {
    tree->lastWhole.clear();
  }
  return true;
}

bool insertDir(spTreeRec_t* tree, const std::string& path, int caseSensitive) {
  try {
    tree->known.insert(key(path, caseSensitive));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

spTreeRec_t* treeFor(spTreeState_t* st, fileSpec_t* spec) {
  spTreeRec_t* tree = findTree(st, spec->fsID);
  if (tree) return tree;
  tree = new (std::nothrow) spTreeRec_t{nullptr, spec->fsID, {}};
  if (!tree) return nullptr;
  tree->next = st->list;
  st->list = tree;
  return tree;
}

// Owns the working copy of the object's file specification, in a pool of its own.
struct SpecCopy {
  fileSpec_t* spec;
  explicit SpecCopy(fileSpec_t* s) : spec(fmFileSpecDup(s)) {}
  ~SpecCopy() { fmDeleteFileSpec(spec); }
  SpecCopy(const SpecCopy&) = delete;
  SpecCopy& operator=(const SpecCopy&) = delete;
};

// Adds one missing directory as an item, with the tree switched off so the
// add does not resolve its own parents again.
int addMissingDir(spTreeState_t* st, const spTreeOps_t* ops, fileSpec_t* dir, Attrib* attrib,
                  unsigned char op, const char* description) {
  if (op == SP_OP_ARCHIVE) {
    if (ops->openTxnEmpty(ops->ctx)) {
      st->reportDirs = 1;
      ops->status(ops->ctx, SP_STATUS_DIR_SENT, dir, attrib);
    } else if (st->reportDirs) {
      ops->status(ops->ctx, SP_STATUS_DIR_SENT, dir, attrib);
    }
    if (st->txnFilesOnly && ops->serverSupports(ops->ctx, SP_FUNCMAP_ARCH_FILES)) {
      TRACE(TR_TXN, "tlSolveSparseTree: Archive using V2ARCHIVE option: sending only files.\n");
      return 0;
    }
  } else if (st->reportDirs) {
    ops->status(ops->ctx, SP_STATUS_DIR_SENT, dir, attrib);
  }
  st->sparseTree = 0;
  int rc = ops->addDir(ops->ctx, dir, attrib, op,
                       op == SP_OP_ARCHIVE ? SP_ITEM_ARCH_DIR : TXN_ITEM_DIR, description);
  st->sparseTree = 1;
  return rc;
}

}  // namespace

int tlSolveSparseTree(spTreeState_t* st, const spTreeOps_t* ops, fileSpec_t* spec,
                      unsigned char op, const char* description) {
  if (!st->sparseTree) return 0;
  spTreeRec_t* tree = treeFor(st, spec);
  if (!tree) {
    SpTrDestroy(st);
    return RC_NO_MEMORY;
  }
  // Most objects sit in a directory already dealt with: nothing to copy.
  if (wholeKnown(tree, spec->hl ? spec->hl : "", spec->bIsFSCaseSensitive)) return 0;
  SpecCopy work(spec);
  if (!work.spec) return RC_NO_MEMORY;
  const int bindKind = op == SP_OP_ARCHIVE ? kBindArchive : kBindBackup;
  const int caseSensitive = spec->bIsFSCaseSensitive;
  const char delim = spec->dirDelimiter ? spec->dirDelimiter : '/';
  const std::string objPath = spec->hl ? spec->hl : "";
  const char* fsName = spec->fs ? spec->fs : "";

  std::string missing;
  while (findMissingDir(tree, objPath.c_str(), delim, caseSensitive, &missing) == RC_DIR_MISSING) {
    snprintf(st->sparsePath, sizeof st->sparsePath, "%s%s", fsName, missing.c_str());
    TRACE(TR_DIROPS, "tlSolveSparseTree: missing directory %s\n", st->sparsePath);

    // The directory itself, to read and bind it.
    if (fmSetPathName(work.spec, missing.c_str()) != 0 || fmSetFileName(work.spec, "") != 0)
      return RC_NO_MEMORY;
    Attrib attrib{};
    if (ops->getAttrib(ops->ctx, work.spec, &attrib) != 0) return 0;
    ops->bind(ops->ctx, work.spec, &attrib, bindKind);
    if (!insertDir(tree, missing, caseSensitive)) {
      SpTrDestroy(st);
      return RC_NO_MEMORY;
    }

    // From here on the copy names the directory as parent path and component.
    size_t cut = missing.rfind(delim);
    std::string parent = missing.substr(0, cut);
    std::string component = missing.substr(cut);
    if (fmSetPathName(work.spec, parent.c_str()) != 0 ||
        fmSetFileName(work.spec, component.c_str()) != 0)
      return RC_NO_MEMORY;

    spQryResult_t found{};
    int qrc = kQryNotFound;
    if (op == SP_OP_BACKUP || ops->serverSupports(ops->ctx, SP_FUNCMAP_ARCH_OWNER))
      qrc = ops->query(ops->ctx, work.spec, op, description, &found);

    if (qrc == kQryFound) {
      if (op == SP_OP_ARCHIVE && ops->serverSupports(ops->ctx, SP_FUNCMAP_ARCH_FILES)) {
        st->sparseTree = 0;
        int rc = ops->addDir(ops->ctx, work.spec, found.srvAttrib ? found.srvAttrib : &attrib, op,
                             SP_ITEM_ARCH_AGAIN, description);
        st->sparseTree = 1;
        if (rc != 0) return rc;
      }
    } else if (qrc == SP_QRY_GROUP_MEMBER) {
      TRACE(TR_TXN, "SolveSparseTree queuing ID %llu, for %s%s\n",
            static_cast<unsigned long long>(found.objId), parent.c_str(), component.c_str());
      int rc = ops->insertObjId(ops->ctx, found.objId, work.spec);
      if (rc != 0) return rc;
      ops->status(ops->ctx, SP_STATUS_GROUP_MEMBER, work.spec, &attrib);
      ops->status(ops->ctx, SP_STATUS_DIR_SENT, work.spec, &attrib);
    } else if (qrc == kQryNotFound) {
      snprintf(st->sparseName, sizeof st->sparseName, "%s", component.c_str());
      int rc = addMissingDir(st, ops, work.spec, &attrib, op, description);
      if (rc != 0) return rc;
    } else {
      if (qrc == RC_NO_MEMORY) SpTrDestroy(st);
      return qrc;
    }
  }
  return 0;
}

int tlAddToSparseTree(spTreeState_t* st, fileSpec_t* spec, Attrib*) {
  spTreeRec_t* tree = treeFor(st, spec);
  if (!tree) {
    SpTrDestroy(st);
    return RC_NO_MEMORY;
  }
  std::string path = std::string(spec->hl ? spec->hl : "") + (spec->ll ? spec->ll : "");
  const char delim = spec->dirDelimiter ? spec->dirDelimiter : '/';
  // Every level down to the directory: the walk has dealt with its parents.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != delim) continue;
    if (!insertDir(tree, path.substr(0, i), spec->bIsFSCaseSensitive)) {
      SpTrDestroy(st);
      return RC_NO_MEMORY;
    }
  }
  return 0;
}

void SpTrDestroy(spTreeState_t* st) {
  while (spTreeRec_t* r = st->list) {
    st->list = r->next;
    delete r;
  }
}
