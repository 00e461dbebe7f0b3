// The in-memory directory tree. Entries come from memory pools and are never
// freed one by one. Loading appends in arrival order and finds directories
// through a hash index; a directory's children and files are sorted (files
// merged by name) once, before the directory is first examined, so loading
// stays O(n log n) whatever order the server answers in.
#include "common/ba/walk/dirtree.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/cu/cuqrepos.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/mempool.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "dirtree.cpp";

namespace {

constexpr unsigned kMsgNoPool = 20465;
constexpr unsigned kMsgNoHeader = 20466;
constexpr unsigned kMsgNoRoot = 20467;
constexpr unsigned kMsgNoName = 20468;
constexpr unsigned kMsgBadKind = 20472;
constexpr unsigned kMsgNoDirEntry = 20480;

constexpr unsigned kPoolIncrement = 31;
constexpr const char* kRootTreeName = ".[Root]";

// Set once dtInsDir has stored attributes. A directory created merely on the way to a file or to a
// deeper path lacks it, and dtFindMissingDir treats such a directory as missing.
constexpr uint8_t kHasAttrib = 0x01;
constexpr uint8_t kChildrenUnsorted = 0x02;  // children in arrival order
constexpr uint8_t kFilesUnsorted = 0x04;     // files in arrival order, names may repeat

// A file entry. The one-byte name array already counts the terminator, so sizeof(S_FNEntry) plus
// the name's length is exactly enough to allocate.
struct S_FNEntry {
  S_FNEntry* next;
  Attrib attr;
  uint64_t objId;
  char name[1];  // NUL-terminated, allocated to its length
};

// A directory entry. The root has an empty name and stands in no child list, so its next stays
// null; dtStrtExam and dtGetSubDir depend on that to end after it.
struct S_DirEntry {
  S_DirEntry* next;
  S_DirEntry* firstChild;
  S_DirEntry* lastChild;  // tail of the child list, for appending
  S_FNEntry* fileHead;
  S_FNEntry* fileTail;
  Attrib attr;  // valid with kHasAttrib
  // Points to a pool copy, taken from whichever pool was current when the server attributes
  // arrived; null until then.
  ServerAttrib* srvAttrP;
  uint8_t flags;
  uint64_t objId;
  char name[1];  // the component with its leading delimiter
};

// Folds ASCII letters alone, 'A' (65) to 'a' (97). Other bytes, including those of multi-byte
// characters, must match exactly even in a caseless lookup.
unsigned char foldByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Index key of a directory entry: its parent and its name. Hash and equality
// ignore case, so one index serves both case rules; the lookup picks the
// exact match among the candidates when the rule is case-sensitive.
struct ChildKey {
  const S_DirEntry* parent;
  // For a stored key this views the entry's own name in the pool, for a probe the caller's path.
  std::string_view name;
};
struct ChildKeyHash {
  // Must fold exactly as ChildKeyEq does: were "/Abc" and "/abc" equal but hashed apart,
  // equal_range would miss one of them.
  size_t operator()(const ChildKey& k) const {
    size_t h = std::hash<const void*>()(k.parent);
    for (unsigned char c : k.name) h = h * 131 + foldByte(c);
    return h;
  }
};
struct ChildKeyEq {
  bool operator()(const ChildKey& a, const ChildKey& b) const {
    if (a.parent != b.parent || a.name.size() != b.name.size()) return false;
    for (size_t i = 0; i < a.name.size(); ++i)
      if (foldByte(a.name[i]) != foldByte(b.name[i])) return false;
    return true;
  }
};

// The state of one dtGetSubDir enumeration: slot[i] is the entry handed out
// (or next to hand out) at depth i; path holds the names of slot[0..top-1];
// pathLen[i] is the length of path while slot i is the top.
struct SubDirEnum {
  // False before the first enumeration, after its end and after a memory failure; a call without a
  // tree then gets RC_FINISHED.
  bool active = false;
  std::vector<S_DirEntry*> slot;
  std::vector<size_t> pathLen;
  std::string path;
  std::string parentOut;  // what the caller's parent path points to
};

}  // namespace

struct PrivDirTree {
  S_DirEntry* root = nullptr;
  // The pool for file entries and server attributes. It equals treePool until dtChgMemPool swaps
  // it; directory entries come from treePool whatever is set here.
  int curPool = -1;
  int treePool = -1;
  S_DirEntry* lastDir = nullptr;
  S_DirEntry* subDirCursor = nullptr;
  // Shared by dtGetNext and dtFindFile, so a search made in the middle of a file enumeration moves
  // the enumeration.
  S_FNEntry* fileCursor = nullptr;
  bool haveLastPath = false;
  std::string lastPath;
  uint32_t treeID = 0;
  std::string treeName;
  bool hasName = false;
  int useAltName = 0;
  // Built by findDir from the stored names while useAltName is set, so after a caseless lookup it
  // can differ in case from lastPath, which keeps the caller's spelling.
  std::string altPath;
  char altDelim = 0;
  std::unordered_multimap<ChildKey, S_DirEntry*, ChildKeyHash, ChildKeyEq> index;
  SubDirEnum subDirs;
};

namespace {

thread_local PrivDirTree* tlsSubDirTree = nullptr;  // the calling thread's enumeration

PrivDirTree* priv(treeHandle t) { return reinterpret_cast<PrivDirTree*>(t); }

// Splits a path into components, each beginning with a delimiter: the path's
// first character, and (after the first component) the tree's second one.
std::vector<std::string_view> splitPath(std::string_view path, char altDelim) {
  std::vector<std::string_view> out;
  if (path.size() < 2) return out;
  const char delim = path[0];
  size_t start = 0;
  for (size_t i = 1; i <= path.size(); ++i) {
    // The second delimiter counts once a component is out: with altDelim '\', "/a\b/c\d" gives
    // "/a\b", "/c" and "\d". The pass at i == path.size() closes the last component. "/a//b/"
    // gives "/a" and "/b".
    bool end = i == path.size() || path[i] == delim || (altDelim && !out.empty() && path[i] == altDelim);
    if (!end) continue;
    if (i > start + 1) out.push_back(path.substr(start, i - start));  // empty components are skipped
    start = i;
  }
  return out;
}

S_DirEntry* newDirEntry(PrivDirTree* t, std::string_view name) {
  auto* e = static_cast<S_DirEntry*>(
      mpAlloc(t->treePool, static_cast<unsigned>(sizeof(S_DirEntry) + name.size())));
  if (!e) return nullptr;
  // Besides the links and flags this clears attr, so dtGetNext hands out zeroed attributes for a
  // directory that was never given any.
  memset(e, 0, sizeof(S_DirEntry));
  memcpy(e->name, name.data(), name.size());
  e->name[name.size()] = '\0';
  return e;
}

S_DirEntry* findChild(PrivDirTree* t, S_DirEntry* parent, std::string_view name, bool caseSensitive) {
  // The range holds every child whose name differs at most in case. An exact spelling wins under
  // both rules; the first other candidate is used only when case does not matter.
  auto range = t->index.equal_range(ChildKey{parent, name});
  S_DirEntry* loose = nullptr;
  for (auto it = range.first; it != range.second; ++it) {
    if (std::string_view(it->second->name) == name) return it->second;
    if (!loose) loose = it->second;
  }
  return caseSensitive ? nullptr : loose;
}

// The directory of path: found (create false) or found or created. Null
// with *rc RC_DIR_MISSING or RC_NO_MEMORY.
S_DirEntry* findDir(PrivDirTree* t, const char* path, bool create, bool caseSensitive, int* rc) {
  *rc = 0;
  // A null, empty or one-character path such as "/" means the root, so this lookup cannot fail.
  if (!path || strlen(path) < 2) {
    t->altPath.clear();
    return t->root;
  }
  if (t->useAltName) t->altPath.clear();
  S_DirEntry* cur = t->root;
  for (std::string_view comp : splitPath(path, t->altDelim)) {
    S_DirEntry* child = findChild(t, cur, comp, caseSensitive);
    if (!child) {
      if (!create) {
        *rc = RC_DIR_MISSING;
        return nullptr;
      }
      child = newDirEntry(t, comp);
      if (!child) {
        trNlsLogPrintf(trSrcFile, __LINE__, TR_DIRDETAIL, kMsgNoDirEntry, path);
        *rc = RC_NO_MEMORY;
        return nullptr;
      }
      // The key must view child->name and not comp, which points into the caller's path and would
      // dangle after the call. With create set, callers look up case-sensitively, so "/A" and "/a"
      // become two entries with equal keys, hence the multimap.
      t->index.emplace(ChildKey{cur, std::string_view(child->name, comp.size())}, child);
      if (cur->lastChild)
        cur->lastChild->next = child;
      else
        cur->firstChild = child;
      cur->lastChild = child;
      cur->flags |= kChildrenUnsorted;
    }
    if (t->useAltName) t->altPath += child->name;
    cur = child;
  }
  return cur;
}

void rememberPath(PrivDirTree* t, const char* path, S_DirEntry* dir) {
  t->lastDir = dir;
  t->haveLastPath = true;
  t->lastPath = path ? path : "";
}

void forgetPath(PrivDirTree* t) {
  t->lastDir = nullptr;
  t->haveLastPath = false;
  t->lastPath.clear();
  t->altPath.clear();
}

// Compares the text, not the directory: "/a" and "/a/" lead to the same entry but count as
// different, which costs no more than a new lookup. A null path equals an empty one.
bool isRemembered(const PrivDirTree* t, const char* path) {
  return t->haveLastPath && t->lastDir && t->lastPath == (path ? path : "");
}

// Brings a directory's children and files into name order. Files with one
// name merge into the first arrival's entry, carrying the latest attributes.
void sortDir(S_DirEntry* d) {
  // Both flags are raised only when the list has an entry, so v is never empty here and v.front()
  // and v.back() are valid. Without a flag the list is already in order and the call costs
  // nothing, which lets callers make it freely.
  if (d->flags & kChildrenUnsorted) {
    std::vector<S_DirEntry*> v;
    for (S_DirEntry* c = d->firstChild; c; c = c->next) v.push_back(c);
    std::stable_sort(v.begin(), v.end(),
                     [](const S_DirEntry* a, const S_DirEntry* b) { return strcmp(a->name, b->name) < 0; });
    for (size_t i = 0; i + 1 < v.size(); ++i) v[i]->next = v[i + 1];
    v.back()->next = nullptr;
    d->firstChild = v.front();
    d->lastChild = v.back();
    d->flags &= static_cast<uint8_t>(~kChildrenUnsorted);
  }
  if (d->flags & kFilesUnsorted) {
    std::vector<S_FNEntry*> v;
    for (S_FNEntry* f = d->fileHead; f; f = f->next) v.push_back(f);
    // The sort must be stable: equal names have to stay in arrival order for the merge below to
    // keep the first entry and end with the last attributes.
    std::stable_sort(v.begin(), v.end(),
                     [](const S_FNEntry* a, const S_FNEntry* b) { return strcmp(a->name, b->name) < 0; });
    // Counts the entries kept at the front of v. Arrivals b(1), a, b(2) sort to a, b(1), b(2); the
    // third equals v[1], so b(1) takes its attributes, keeps its own object id, and kept ends at
    // 2. The dropped entry stays in its pool.
    size_t kept = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      if (kept && strcmp(v[kept - 1]->name, v[i]->name) == 0)
        v[kept - 1]->attr = v[i]->attr;
      else
        v[kept++] = v[i];
    }
    v.resize(kept);
    for (size_t i = 0; i + 1 < v.size(); ++i) v[i]->next = v[i + 1];
    v.back()->next = nullptr;
    d->fileHead = v.front();
    d->fileTail = v.back();
    d->flags &= static_cast<uint8_t>(~kFilesUnsorted);
  }
}

void addFile(S_DirEntry* d, S_FNEntry* f) {
  f->next = nullptr;
  if (!d->fileHead) {
    d->fileHead = d->fileTail = f;
    return;
  }
  // While the flag is clear the list is strictly ascending, so comparing with the tail is enough.
  // An equal name must raise it too, since the merge happens only in sortDir. After a, c, b the
  // flag stays up although a following d is greater than the tail.
  if (strcmp(f->name, d->fileTail->name) <= 0) d->flags |= kFilesUnsorted;
  d->fileTail->next = f;
  d->fileTail = f;
}

}  // namespace

treeHandle dtCreate(uint32_t treeID, const char* name) {
  TRACE(TR_DIRDETAIL, "dtCreate(): tree %u.\n", treeID);
  int pool = rvqpCreate(kPoolIncrement, trSrcFile, __LINE__);
  if (pool < 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_DIRDETAIL, kMsgNoPool, treeID);
    return nullptr;
  }
  auto* t = new (std::nothrow) PrivDirTree;
  if (!t) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_DIRDETAIL, kMsgNoHeader, treeID);
    rvqpDestroy(pool, trSrcFile, __LINE__);
    return nullptr;
  }
  // Has to come before the root is made, because newDirEntry allocates from treePool.
  t->curPool = t->treePool = pool;
  t->treeID = treeID;
  t->root = newDirEntry(t, "");
  if (!t->root) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_DIRDETAIL, kMsgNoRoot, treeID);
    delete t;
    rvqpDestroy(pool, trSrcFile, __LINE__);
    return nullptr;
  }
  if (name) {
    // A name that cannot be copied is logged and the tree is used without it. The delimiter test
    // below reads the argument, not the copy, and so still works.
    try {
      t->treeName = name;
      t->hasName = true;
    } catch (const std::bad_alloc&) {
      trNlsLogPrintf(trSrcFile, __LINE__, TR_DIRDETAIL, kMsgNoName, treeID);
    }
    if (strcmp(name, kRootTreeName) == 0) t->altDelim = '\\';
  }
  return reinterpret_cast<treeHandle>(t);
}

// Stores attributes for a directory, creating it and any missing parents. The first call that
// brings attr decides attr and objId for good; a later one can change nothing but the server
// attributes. Remembering the path spares a following dtInsFile for the same directory its lookup.
int dtInsDir(treeHandle tree, const char* dirPath, const Attrib* attr, const ServerAttrib* srvAttr,
             uint64_t objId) {
  PrivDirTree* t = priv(tree);
  int rc = 0;
  S_DirEntry* d = findDir(t, dirPath, true, true, &rc);
  if (!d) return rc;
  rememberPath(t, dirPath, d);
  // Without attr the flag stays clear, so the next call for this directory comes through here
  // again and replaces the object id and the server attributes.
  if (!(d->flags & kHasAttrib)) {
    d->srvAttrP = nullptr;
    if (srvAttr) {
      auto* copy = static_cast<ServerAttrib*>(mpAlloc(t->curPool, sizeof(ServerAttrib)));
      if (!copy) return DT_ALLOC_FAILED;
      *copy = *srvAttr;
      d->srvAttrP = copy;
    }
    d->objId = objId;
    if (attr) {
      d->attr = *attr;
      d->flags |= kHasAttrib;
    }
    return 0;
  }
  if (!srvAttr) return DT_DIR_HAD_ATTRIB;
  // The first server attributes need a pool copy. Later ones overwrite that copy in place, and
  // only when their insDate is bytewise greater, so on equal dates the earlier set stays.
  if (!d->srvAttrP) {
    auto* copy = static_cast<ServerAttrib*>(mpAlloc(t->curPool, sizeof(ServerAttrib)));
    if (!copy) return DT_ALLOC_FAILED;
    *copy = *srvAttr;
    d->srvAttrP = copy;
  } else if (memcmp(&srvAttr->insDate, &d->srvAttrP->insDate, sizeof(nfDate)) > 0) {
    *d->srvAttrP = *srvAttr;
  }
  return 0;
}

// Appends a file without looking for one of the same name; duplicates are merged when the
// directory is next sorted. Parents that do not exist yet are created without attributes.
int dtInsFile(treeHandle tree, const char* dirPath, const char* fileName, const Attrib* attr,
              uint64_t objId) {
  PrivDirTree* t = priv(tree);
  TRACE(TR_DIRDETAIL, "dtInsFile(): '%s' '%s'.\n", dirPath ? dirPath : "", fileName);
  S_DirEntry* d;
  if (isRemembered(t, dirPath)) {
    d = t->lastDir;
  } else {
    // Forgotten before the lookup, so that a failure does not leave the previous directory
    // remembered.
    forgetPath(t);
    int rc = 0;
    d = findDir(t, dirPath, true, true, &rc);
    if (!d) return rc;
    rememberPath(t, dirPath, d);
  }
  size_t len = strlen(fileName);
  auto* f = static_cast<S_FNEntry*>(mpAlloc(t->curPool, static_cast<unsigned>(sizeof(S_FNEntry) + len)));
  if (!f) return DT_ALLOC_FAILED;
  memset(f, 0, sizeof(S_FNEntry));
  if (attr) f->attr = *attr;
  f->objId = objId;
  memcpy(f->name, fileName, len + 1);
  addFile(d, f);
  return 0;
}

int dtStrtExam(treeHandle tree, const char* dirPath, int caseSensitive) {
  PrivDirTree* t = priv(tree);
  // A null path and an empty one differ: null offers the root itself as the single sub-directory,
  // with the name "", while "" examines the root's contents.
  if (!dirPath) {
    t->subDirCursor = t->root;
    t->fileCursor = nullptr;
    return 1;
  }
  TRACE(TR_DIRDETAIL, "dtStrtExam(): '%s'.\n", dirPath);
  int rc = 0;
  S_DirEntry* d = findDir(t, dirPath, false, caseSensitive != 0, &rc);
  if (!d) {
    t->subDirCursor = nullptr;
    t->fileCursor = nullptr;
    return 0;
  }
  rememberPath(t, dirPath, d);
  // Sorting relinks both lists and may drop duplicate files, so the cursors can be set only
  // afterwards.
  sortDir(d);
  t->subDirCursor = d->firstChild;
  t->fileCursor = d->fileHead;
  return 1;
}

// Steps the cursor that dtStrtExam set for this kind; the two kinds advance independently. The
// name returned is the entry's own storage, not a copy.
char* dtGetNext(treeHandle tree, int kind, Attrib* attr, uint64_t* objId) {
  PrivDirTree* t = priv(tree);
  if (kind == DT_NEXT_SUBDIR) {
    S_DirEntry* d = t->subDirCursor;
    if (!d) return nullptr;
    if (attr) *attr = d->attr;
    if (objId) *objId = d->objId;
    t->subDirCursor = d->next;
    return d->name;
  }
  if (kind == DT_NEXT_FILE) {
    S_FNEntry* f = t->fileCursor;
    if (!f) return nullptr;
    if (attr) *attr = f->attr;
    if (objId) *objId = f->objId;
    t->fileCursor = f->next;
    return f->name;
  }
  trNlsLogPrintf(trSrcFile, __LINE__, TR_DIRDETAIL, kMsgBadKind, kind);
  return nullptr;
}

void dtInitFindFile(treeHandle tree) {
  PrivDirTree* t = priv(tree);
  // With lastDir null, isRemembered fails, so the next dtFindFile looks its directory up afresh
  // and searches from the first file. lastPath is left alone.
  t->lastDir = nullptr;
  t->fileCursor = nullptr;
}

// Searches the sorted files of one directory, and is cheapest when the caller asks for names in
// ascending order with remember set. For a path just examined by dtStrtExam it takes the
// remembered directory, even if that was found by ignoring case; its own lookup is case-sensitive.
int dtFindFile(treeHandle tree, const char* dirPath, const char* fileName, Attrib* attr, int remember) {
  PrivDirTree* t = priv(tree);
  S_DirEntry* d;
  bool sameDir = isRemembered(t, dirPath);
  if (sameDir) {
    d = t->lastDir;
  } else {
    forgetPath(t);
    int rc = 0;
    d = findDir(t, dirPath, false, true, &rc);
    if (!d) return 0;
    if (remember) rememberPath(t, dirPath, d);
    t->fileCursor = nullptr;
  }
  sortDir(d);
  S_FNEntry* f = d->fileHead;
  // With files a, c, e and the cursor on c from the last hit, a search for e starts at e. A name
  // equal to or below the cursor's, or any search after a miss, starts at the head.
  if (sameDir && t->fileCursor && strcmp(fileName, t->fileCursor->name) > 0) f = t->fileCursor->next;
  for (; f; f = f->next) {
    int c = strcmp(f->name, fileName);
    if (c == 0) {
      t->fileCursor = f;
      if (attr) *attr = f->attr;
      return 1;
    }
    // The list is ascending, so the first greater name proves the file absent.
    if (c > 0) break;
  }
  t->fileCursor = nullptr;
  return 0;
}

int dtFindMissingDir(treeHandle tree, const char* path, char* out, int caseSensitive) {
  PrivDirTree* t = priv(tree);
  out[0] = '\0';
  if (!path) return 0;
  size_t used = 0;
  S_DirEntry* cur = t->root;
  for (std::string_view comp : splitPath(path, t->altDelim)) {
    memcpy(out + used, comp.data(), comp.size());
    used += comp.size();
    out[used] = '\0';
    S_DirEntry* child = findChild(t, cur, comp, caseSensitive != 0);
    // A directory known only as a parent counts as missing. If "/a" has attributes and "/a/b" was
    // created by dtInsFile, the path "/a/b/c" stops here with out holding "/a/b".
    if (!child || !(child->flags & kHasAttrib)) return RC_DIR_MISSING;
    cur = child;
  }
  out[0] = '\0';
  return 0;
}

// Walks with an explicit stack, since a path of 8192 bytes can hold 4096 two-byte components. The
// starting directory is not itself passed to f, and a start that does not exist counts as an empty
// walk with result 0.
int dtWalk(treeHandle tree, fileSpec_t* spec, dtWalkFunc f, void* ctx) {
  PrivDirTree* t = priv(tree);
  TRACE(TR_DIRDETAIL, "dtWalk(): '%s'.\n", spec->ll ? spec->ll : "");
  std::string start = std::string(spec->hl ? spec->hl : "") + (spec->ll ? spec->ll : "");
  int rc = 0;
  S_DirEntry* top = findDir(t, start.c_str(), false, true, &rc);
  if (!top) return 0;
  if (start.size() > DT_PATH_MAX) return RC_OPERAND_TOO_LONG;

  fileSpec_t copy = *spec;
  // Passes f a shallow copy of spec with hl, ll and the valid marks reset for each entry. hl is
  // good only during the call, whereas the Attrib is the tree's own, so f can change it in place.
  auto call = [&](const std::string& dirPath, char* name, Attrib* a) {
    copy.hl = const_cast<char*>(dirPath.c_str());
    copy.ll = name;
    copy.fullNameValid = copy.fullPathValid = copy.ntwFullNameValid = 0;
    return f(ctx, &copy, a);
  };

  // One frame per directory being walked; path is the directory's own path.
  struct Frame {
    S_DirEntry* dir;
    S_DirEntry* nextChild;
    std::string path;
  };
  std::vector<Frame> stack;
  auto enter = [&](S_DirEntry* d, std::string path) -> int {
    sortDir(d);
    for (S_FNEntry* fe = d->fileHead; fe; fe = fe->next) {
      if (path.size() + strlen(fe->name) > DT_PATH_MAX) return RC_OPERAND_TOO_LONG;
      int r = call(path, fe->name, &fe->attr);
      if (r) return r;
    }
    stack.push_back(Frame{d, d->firstChild, std::move(path)});
    return 0;
  };
  rc = enter(top, start);
  while (rc == 0 && !stack.empty()) {
    Frame& fr = stack.back();
    S_DirEntry* child = fr.nextChild;
    if (!child) {
      S_DirEntry* done = fr.dir;
      stack.pop_back();
      // Reports a directory after its contents, under its parent's path. The starting directory
      // leaves an empty stack and is passed over, as are directories without attributes.
      if (!stack.empty() && (done->flags & kHasAttrib)) rc = call(stack.back().path, done->name, &done->attr);
      continue;
    }
    // Must be done before enter(), whose push_back may move the frames and leave fr dangling.
    fr.nextChild = child->next;
    std::string childPath = fr.path + child->name;
    if (childPath.size() > DT_PATH_MAX) return RC_OPERAND_TOO_LONG;
    rc = enter(child, std::move(childPath));
  }
  return rc;
}

int dtGetSubDir(treeHandle tree, char** parentPath, char** name, Attrib** attr, ServerAttrib** srvAttr,
                int* depth, int* lastSibling) {
  // A null tree means the one this thread last started, which is how later calls find their place.
  PrivDirTree* t = tree ? priv(tree) : tlsSubDirTree;
  if (!t) return RC_FINISHED;
  SubDirEnum& e = t->subDirs;
  try {
    if (tree) {
      tlsSubDirTree = t;
      e.slot.assign(1, t->root);
      e.pathLen.assign(1, 0);
      e.path.clear();
      e.active = true;
    }
    if (!e.active) return RC_FINISHED;
    // Climb while the current level is exhausted.
    while (!e.slot.back()) {
      e.slot.pop_back();
      e.pathLen.pop_back();
      if (e.slot.empty()) {
        e.active = false;
        return RC_FINISHED;
      }
      e.path.resize(e.pathLen.back());
      e.slot.back() = e.slot.back()->next;
    }
    S_DirEntry* d = e.slot.back();
    // A separate copy is needed, because path grows by this directory's own name before the call
    // returns.
    e.parentOut = e.path;
    *parentPath = const_cast<char*>(e.parentOut.c_str());
    *name = d->name;
    bool has = (d->flags & kHasAttrib) != 0;
    if (attr) *attr = has ? &d->attr : nullptr;
    if (srvAttr) *srvAttr = has ? d->srvAttrP : nullptr;
    *depth = static_cast<int>(e.slot.size()) - 1;
    *lastSibling = d->next == nullptr;
    // Sorts this directory's children before firstChild is taken below, which is also what makes
    // lastSibling right when they are handed out.
    sortDir(d);
    if (e.path.size() + strlen(d->name) > DT_PATH_MAX) {
      // Its parent path fits, its own does not: handed out, not entered.
      e.path.append(d->name);
      // A null slot makes the next call climb at once, so the directories below are skipped and
      // the enumeration goes on with the next sibling.
      e.slot.push_back(nullptr);
      e.pathLen.push_back(e.path.size());
      return RC_OPERAND_TOO_LONG;
    }
    e.path.append(d->name);
    e.slot.push_back(d->firstChild);
    e.pathLen.push_back(e.path.size());
    return 0;
  } catch (const std::bad_alloc&) {
    e.active = false;
    return RC_NO_MEMORY;
  }
}

// Counts from the root, so an empty tree gives 1. Neither sorts nor touches the cursors.
unsigned dtCountSubDirs(treeHandle tree) {
  PrivDirTree* t = priv(tree);
  unsigned n = 0;
  std::vector<S_DirEntry*> todo{t->root};
  while (!todo.empty()) {
    S_DirEntry* d = todo.back();
    todo.pop_back();
    ++n;
    for (S_DirEntry* c = d->firstChild; c; c = c->next) todo.push_back(c);
  }
  return n;
}

// The tree takes over the new pool: dtDestroy destroys the current pool and treePool, while a pool
// replaced here is the caller's again. That pool must outlive the tree's use of entries allocated
// from it.
int dtChgMemPool(treeHandle tree, int pool) {
  PrivDirTree* t = priv(tree);
  int old = t->curPool;
  t->curPool = pool;
  return old;
}

void dtDestroy(treeHandle tree) {
  PrivDirTree* t = priv(tree);
  if (!t) return;
  TRACE(TR_DIRDETAIL, "dtDestroy(): tree %u.\n", t->treeID);
  // Ends this thread's enumeration of the tree, so that a later dtGetSubDir with a null tree
  // answers RC_FINISHED and does not reach the deleted header.
  if (tlsSubDirTree == t) tlsSubDirTree = nullptr;
  // The two are the same pool unless dtChgMemPool was used, and it must not be destroyed twice.
  if (t->curPool != t->treePool) rvqpDestroy(t->curPool, trSrcFile, __LINE__);
  rvqpDestroy(t->treePool, trSrcFile, __LINE__);
  delete t;
}

void dtPrintDirTree(treeHandle tree) {
  PrivDirTree* t = priv(tree);
  struct Item {
    S_DirEntry* d;
    int depth;
  };
  std::vector<Item> todo{{t->root, 0}};
  while (!todo.empty()) {
    Item it = todo.back();
    todo.pop_back();
    TRACE(TR_DIRDETAIL, "%*s%s\n", it.depth * 3, "", it.d->name);
    sortDir(it.d);
    std::vector<S_DirEntry*> kids;
    for (S_DirEntry* c = it.d->firstChild; c; c = c->next) kids.push_back(c);
    // Pushed in reverse, because the list is used as a stack: the first name then comes off first
    // and the trace is in name order.
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) todo.push_back({*k, it.depth + 1});
  }
}

// Hands out a pointer into the tree's own string, which the next lookup may change or move; a
// caller that needs it longer must copy it.
int dtDirPath(treeHandle tree, char** out) {
  PrivDirTree* t = priv(tree);
  *out = const_cast<char*>(t->useAltName ? t->altPath.c_str() : t->lastPath.c_str());
  return 0;
}

int dtSetUseAltName(treeHandle tree, int on) {
  priv(tree)->useAltName = on;
  return 0;
}
