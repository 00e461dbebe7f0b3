#include "common/ba/objects/grouptable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/ba/walk/baobject.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/string/ansutil.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/nfsstat.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

namespace {

const char trSrcFile[] = __FILE__;

char* heapCopy(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = strlen(text) + 1;
  char* c = static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
  if (c != nullptr) memcpy(c, text, n);
  return c;
}

const char* itemName(const llNode_t* n) { return static_cast<const gtAttribItem*>(n->data)->name; }

// Sorts nodes by name as fileCompare does (byte order, stable), false when
// there is no memory for it. The names of a list share a long leading part;
// past it, each name's next eight bytes form a key that orders most pairs
// without reaching the name itself.
bool sortByKey(llNode_t** nodes, unsigned count) {
  struct Keyed {
    uint64_t key;  // big-endian: compares as the bytes do, 0 past the name's end
    const char* name;
    llNode_t* node;
  };
  std::unique_ptr<Keyed[]> keyed(new (std::nothrow) Keyed[count]);
  if (!keyed) return false;
  const char* first = itemName(nodes[0]);
  size_t common = strlen(first);
  for (unsigned i = 1; i < count && common > 0; ++i) {
    const char* n = itemName(nodes[i]);
    size_t k = 0;
    while (k < common && n[k] == first[k]) ++k;
    common = k;
  }
  for (unsigned i = 0; i < count; ++i) {
    const char* n = itemName(nodes[i]) + common;
    uint64_t key = 0;
    for (int b = 0, end = 0; b < 8; ++b) {
      const uint8_t c = end ? 0 : static_cast<uint8_t>(n[b]);
      if (c == 0) end = 1;
      key = key << 8 | c;
    }
    keyed[i] = {key, n, nodes[i]};
  }
  std::stable_sort(keyed.get(), keyed.get() + count, [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    // Equal keys: the names are equal when they end within them.
    return (a.key & 0xff) != 0 && strcmp(a.name + 8, b.name + 8) < 0;
  });
  for (unsigned i = 0; i < count; ++i) nodes[i] = keyed[i].node;
  return true;
}

// The nodes of list in one heap array (null for an empty list, *ok false
// when the array cannot be had), sorted by name.
llNode_t** sortedNodes(LinkedList_t* list, unsigned* count, bool* ok) {
  *ok = true;
  *count = list->llGetNumItems(list);
  if (*count == 0) return nullptr;
  auto** arr = static_cast<llNode_t**>(rvqMalloc(*count * sizeof(llNode_t*), trSrcFile, __LINE__));
  if (arr == nullptr) {
    *ok = false;
    return nullptr;
  }
  unsigned i = 0;
  bool inOrder = true;
  for (llNode_t* n = list->head; n != nullptr && i < *count; n = n->next) {
    arr[i] = n;
    if (inOrder && i > 0 && fileCompare(&arr[i - 1], &arr[i]) > 0) inOrder = false;
    ++i;
  }
  // A list file often names its files in order already.
  if (!inOrder && !sortByKey(arr, *count)) qsort(arr, *count, sizeof(llNode_t*), fileCompare);
  return arr;
}

// Splits the fully qualified names of a list. Names of one directory follow
// each other in a list, and they share their file space and path: the first
// of them is split against the local file systems, the ones after it only
// take their own file name into the same specification. A name that is itself
// a mount point is its own file space and is split anew, and so is any name
// the short way could not take; the specification is made anew now and then,
// so that the names its pool keeps do not pile up over a long list. The
// mount table is read once for the whole list.
// From a directory's second name on, the directory is held open and its
// names are read in it (a short look-up each instead of the whole path's),
// unless stats go through the NFS time-out guard.
class FullNameSplitter {
 public:
  FullNameSplitter() = default;
  FullNameSplitter(const FullNameSplitter&) = delete;
  FullNameSplitter& operator=(const FullNameSplitter&) = delete;
  ~FullNameSplitter() {
    if (spec_ != nullptr) fmDeleteFileSpec(spec_);
    closeDir();
    psFreeFSList(fsList_);
  }

  // The directory of the last name split, held open, and the name's leaf in
  // it; null when the name is to be read by its full name.
  DIR* dir(const char** leaf) {
    if (uses_ == 0 || dirFailed_ || virtStatGetNfsTimeout() != 0) return nullptr;
    if (dir_ == nullptr) {
      const int fd =
          open(dirName_.empty() ? "/" : dirName_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir_ = fd >= 0 ? fdopendir(fd) : nullptr;
      if (dir_ == nullptr) {
        if (fd >= 0) close(fd);
        dirFailed_ = true;
        return nullptr;
      }
    }
    *leaf = leaf_;
    return dir_;
  }

  // The specification of name (borrowed until the next call), or null when
  // it cannot be split.
  fileSpec_t* split(char* name) {
    const char* slash = strrchr(name, '/');
    const char* leaf = slash + 1;
    const size_t dirLen = static_cast<size_t>(slash - name);
    const size_t leafLen = strlen(leaf);
    if (spec_ != nullptr && reusable_ && uses_ < kUsesPerSpec && leafLen > 0 &&
        leafLen + 1 <= DSP_NAME_MAX && dirName_.size() == dirLen &&
        memcmp(dirName_.data(), name, dirLen) == 0 && !isFileSystem(name)) {
      if (uses_ == 0) takeNameBase();
      ll_.assign(1, '/');
      ll_.append(leaf, leafLen);
      if (fmSetFileName(spec_, ll_.c_str()) == 0) {
        ++uses_;
        leaf_ = leaf;
        nameFrom(uses_ == 1);
        return spec_;
      }
      base_ = kNoBase;
    }
    if (spec_ != nullptr) fmDeleteFileSpec(spec_);
    const bool sameDir = dirName_.size() == dirLen && memcmp(dirName_.data(), name, dirLen) == 0;
    if (!sameDir) {
      closeDir();
      dirFailed_ = false;
    }
    base_ = kNoBase;
    spec_ = parseFullQName(name, &fsList_);
    if (spec_ == nullptr) return nullptr;
    dirName_.assign(name, dirLen);
    uses_ = 0;
    reusable_ = fsList_ != nullptr && leafLen > 0 && !isFileSystem(name);
    return spec_;
  }

  // The full name of the last name split as its specification gives it, or
  // null when the specification is to assemble it.
  const char* fullName() const { return base_ == kTrusted ? full_.c_str() : nullptr; }

 private:
  static constexpr unsigned kUsesPerSpec = 256;
  enum Base { kNoBase, kCandidate, kTrusted };

  // A specification's full name is a part that its file name does not touch
  // followed by that file name: the part is taken from the first name, before
  // the specification takes the second.
  void takeNameBase() {
    base_ = kNoBase;
    const char* ll = spec_->ll != nullptr ? spec_->ll : "";
    const char* full =
        spec_->nameSpace != FM_NS_NDS && ll[0] != '\0' ? fmGetFullName(spec_) : nullptr;
    if (full == nullptr) return;
    const size_t fullLen = strlen(full), llLen = strlen(ll);
    if (fullLen < llLen || strcmp(full + fullLen - llLen, ll) != 0) return;
    nameBase_.assign(full, fullLen - llLen);
    base_ = kCandidate;
  }

  // The full name of the file name just set; the first is checked against
  // the specification's own assembly.
  void nameFrom(bool check) {
    if (base_ == kNoBase) return;
    full_.assign(nameBase_);
    full_.append(ll_);
    if (check) {
      const char* full = fmGetFullName(spec_);
      base_ = full != nullptr && full_ == full ? kTrusted : kNoBase;
    }
  }

  bool isFileSystem(const char* name) const {
    for (char** p = fsList_; p != nullptr && *p != nullptr; ++p)
      if (strcmp(*p, name) == 0) return true;
    return false;
  }

  void closeDir() {
    if (dir_ != nullptr) closedir(dir_);
    dir_ = nullptr;
  }

  fileSpec_t* spec_ = nullptr;
  std::string dirName_;  // the directory part of the name spec_ was split from
  bool reusable_ = false;
  unsigned uses_ = 0;           // names that took spec_ since it was split
  const char* leaf_ = nullptr;  // the last name's leaf (in the caller's text)
  DIR* dir_ = nullptr;          // dirName_, held open
  bool dirFailed_ = false;      // dirName_ could not be opened
  char** fsList_ = nullptr;
  std::string ll_;        // the file name last set in spec_
  Base base_ = kNoBase;   // what nameBase_ holds
  std::string nameBase_;  // spec_'s full name without its file name
  std::string full_;      // the full name of the last name split
};

struct ItemFree {
  void operator()(gtAttribItem* item) const { rvqFree(item, trSrcFile, __LINE__); }
};
using ItemPtr = std::unique_ptr<gtAttribItem, ItemFree>;

// Copies a list's token into an item's name field.
void copyName(char* to, const char* token) {
  const size_t n = strnlen(token, GT_ATTRIB_NAME_LEN - 1);
  memcpy(to, token, n);
  to[n] = '\0';
}

// The objects a list file names, one at a time: each line's first token (a
// name may be quoted), parsed into a specification, and the object's
// attributes read now. A fully qualified name is split against the list's
// file systems; any other is parsed as an operand (current directory,
// canonical form). The name is all the snapshot needs: no file-system type.
class ListedNames {
 public:
  explicit ListedNames(const char* listFile)
      : f_(utFileOpen(listFile, "r", nullptr, nullptr), fclose) {}

  bool opened() const { return f_ != nullptr; }

  // 1 with the next name in token(); 0 at the end of the file; -1 with *rc
  // the parser's code.
  int next(int* rc) {
    while (utGetNextLine(line_, sizeof line_, f_.get(), nullptr, 0, 0) != nullptr) {
      char* cursor = line_;
      *rc = GetQuotedToken(&cursor, token_);
      if (*rc != 0) return -1;
      if (token_[0] == '\0') continue;
      operand_.reset();
      if (token_[0] == '/') {
        spec_ = fullNames_.split(token_);
      } else {
        operand_.reset(parseBackOperand(token_, rc, 1));
        spec_ = operand_.get();
      }
      if (spec_ == nullptr) {
        if (*rc == 0) *rc = RC_NOT_FOUND;
        return -1;
      }
      return *rc != 0 ? -1 : 1;
    }
    return 0;
  }

  const char* token() const { return token_; }

  // The attributes of the object next() gave: 0 or the reader's code.
  int read(Attrib* attr) {
    const char* leaf = nullptr;
    DIR* dir = operand_ ? nullptr : fullNames_.dir(&leaf);
    if (dir == nullptr) return fioGetAttrib(spec_, attr, 1);
    return fioGetAttribAtName(spec_, dir, leaf, fullNames_.fullName(), attr, 1);
  }

 private:
  std::unique_ptr<FILE, int (*)(FILE*)> f_;
  char line_[GT_ATTRIB_NAME_LEN];
  char token_[MAX_QUOTED_TOKEN + 1];
  FullNameSplitter fullNames_;
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> operand_{nullptr, fmDeleteFileSpec};
  fileSpec_t* spec_ = nullptr;
};
static_assert(MAX_QUOTED_TOKEN < GT_ATTRIB_NAME_LEN, "a token fits an item's name");

}  // namespace

// ---- Entries and tables ----

groupEntry_t::groupEntry_t(const char* n, uint64_t parent, uint64_t id, int poolHandle)
    : name(mpStrDup(poolHandle, n != nullptr ? n : "")),
      parentId(parent),
      groupId(id),
      valid(name != nullptr ? 1 : 0) {}

groupTable_t::groupTable_t() : pool(-1), mutex(nullptr), valid(0), entries(nullptr) {
  // The entries die with the table, not through the list.
  entries = new_LinkedList(nullptr, 0);
  pool = rvqpCreate(1, trSrcFile, __LINE__);
  mutex = pkCreateMutex();
  valid = entries != nullptr && pool != -1 && mutex != nullptr ? 1 : 0;
}

groupTable_t::~groupTable_t() {
  if (entries != nullptr) {
    for (llNode_t* n = entries->head; n != nullptr; n = n->next)
      delete static_cast<groupEntry_t*>(n->data);
    delete_LinkedList(entries);
  }
  if (pool != -1) rvqpDestroy(pool, trSrcFile, __LINE__);
  if (mutex != nullptr) pkDestroyMutex(mutex);
}

void groupTable_t::gtAddToTable(groupEntry_t* entry) {
  if (entries != nullptr) entries->llInsertAtBottom(entries, entry);
}

groupEntry_t* groupTable_t::gtFindItem(uint64_t id, const char* name) {
  if (id == 0 && name == nullptr) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_FS, MSG_GT_NO_KEY);
    return nullptr;
  }
  if (entries == nullptr || entries->head == nullptr) return nullptr;
  llNode_t* n = id != 0 ? entries->llFindItem(entries, &id, SearchOnGroupID)
                        : entries->llFindItem(entries, const_cast<char*>(name), SearchOnGroupName);
  return n != nullptr ? static_cast<groupEntry_t*>(n->data) : nullptr;
}

groupEntry_t* groupTable_t::gtFindGroup(groupTable_t* other, const char* name) {
  if (other == nullptr || name == nullptr || other->entries == nullptr) return nullptr;
  llNode_t* n = other->entries->llFindItem(other->entries, const_cast<char*>(name),
                                           SearchOnGroupName);
  return n != nullptr ? static_cast<groupEntry_t*>(n->data) : nullptr;
}

groupEntry_t* groupTable_t::gtGetNextItem(groupEntry_t* entry) {
  if (entries == nullptr) return nullptr;
  llNode_t* n = entries->head;
  if (entry != nullptr) {
    while (n != nullptr && n->data != entry) n = n->next;
    if (n != nullptr) n = n->next;
  }
  return n != nullptr ? static_cast<groupEntry_t*>(n->data) : nullptr;
}

dsCompare_t SearchOnGroupID(void* entry, void* key) {
  return static_cast<groupEntry_t*>(entry)->groupId == *static_cast<uint64_t*>(key) ? dsEqual
                                                                                     : dsGreater;
}

dsCompare_t SearchOnGroupName(void* entry, void* key) {
  const int c = StrCmp(static_cast<groupEntry_t*>(entry)->name, static_cast<const char*>(key));
  return c == 0 ? dsEqual : (c > 0 ? dsGreater : dsLess);
}

int GroupSortOnFilespace(const void* a, const void* b) {
  return StrCmp(**static_cast<char* const* const*>(a), **static_cast<char* const* const*>(b));
}

int fileCompare(const void* a, const void* b) {
  return StrCmp(itemName(*static_cast<llNode_t* const*>(a)),
                itemName(*static_cast<llNode_t* const*>(b)));
}

int gtDeleteGroupItem(groupMember_t* member) {
  rpFreeGroupMember(member);
  return 0;
}

// ---- Requests ----

int InsertGroupReqEntry(backupSpec* spec, LinkedList_t* list) {
  auto* r = new (std::nothrow) groupRequest_t{};
  if (r == nullptr) return RC_NO_MEMORY;
  const char* ll = spec->groupSpec != nullptr ? spec->groupSpec->ll : nullptr;
  r->groupName = heapCopy(ll != nullptr && ll[0] != '\0' ? ll + 1 : "");
  r->virtualFsName = heapCopy(spec->virtualFsName != nullptr ? spec->virtualFsName : "");
  r->groupId = spec->groupId;
  r->mgmtClass = spec->groupMgmtClass;
  r->copyGroup = spec->groupCopyGroup;
  r->fsTable = spec->corrSTable;
  if (r->groupName == nullptr || r->virtualFsName == nullptr ||
      list->llInsertAtBottom(list, r) == nullptr) {
    DeleteGroupReqEntry(r);
    return RC_NO_MEMORY;
  }
  return 0;
}

int DeleteGroupReqEntry(groupRequest_t* r) {
  if (r == nullptr) return 0;
  if (r->groupName != nullptr) rvqFree(r->groupName, trSrcFile, __LINE__);
  if (r->virtualFsName != nullptr) rvqFree(r->virtualFsName, trSrcFile, __LINE__);
  delete r;
  return 0;
}

// ---- Attribute lists ----

int BuildAttribList(const char* listFile, LinkedList_t* list) {
  TRACE(TR_GROUPS, "BuildAttribList entered for %s\n", listFile);
  ListedNames names(listFile);
  if (!names.opened()) return RC_NOT_FOUND;
  int rc = 0, got;
  try {
    while ((got = names.next(&rc)) == 1) {
      ItemPtr item(
          static_cast<gtAttribItem*>(rvqMalloc(sizeof(gtAttribItem), trSrcFile, __LINE__)));
      if (!item) return RC_NO_MEMORY;
      memset(item.get(), 0, sizeof *item);
      if ((rc = names.read(&item->attr)) != 0) return rc;
      copyName(item->name, names.token());
      if (list->llInsertAtBottom(list, item.get()) == nullptr) return RC_NO_MEMORY;
      item.release();
    }
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  if (got < 0) return rc;
  TRACE(TR_GROUPS, "BuildAttribList completed for %s\n", listFile);
  return 0;
}

namespace {

using NodeArray = std::unique_ptr<llNode_t*, void (*)(llNode_t**)>;

void freeNodeArray(llNode_t** a) { rvqFree(a, trSrcFile, __LINE__); }

// The snapshot at close, held apart from the attribute-list items: a list
// file most often names at close what it named at open, in the same order,
// and then each fresh entry needs no name of its own, only its attributes
// beside the open-time item of the same place.
class FreshSnapshot {
 public:
  // Reads the objects listFile names now: 0, or the code BuildAttribList
  // would give.
  int read(LinkedList_t* atOpen, const char* listFile) {
    TRACE(TR_GROUPS, "BuildAttribList entered for %s\n", listFile);
    ListedNames names(listFile);
    if (!names.opened()) return RC_NOT_FOUND;
    llNode_t* at = atOpen->head;
    int rc = 0, got;
    try {
      entries_.reserve(atOpen->llGetNumItems(atOpen));
      while ((got = names.next(&rc)) == 1) {
        gtAttribItem* open = nullptr;
        if (inStep_ && at != nullptr && strcmp(item(at)->name, names.token()) == 0) {
          open = item(at);
          at = at->next;
        } else {
          inStep_ = false;
        }
        Entry& e = entries_.emplace_back();
        e.open = open;
        if ((rc = names.read(&e.attr)) != 0) return rc;
        if (open == nullptr) {
          e.nameAt = names_.size();
          names_.append(names.token(), strnlen(names.token(), GT_ATTRIB_NAME_LEN - 1));
          names_.push_back('\0');
        }
      }
    } catch (const std::bad_alloc&) {
      return RC_NO_MEMORY;
    }
    if (got < 0) return rc;
    if (at != nullptr) inStep_ = false;
    TRACE(TR_GROUPS, "BuildAttribList completed for %s\n", listFile);
    return 0;
  }

  // Each entry names what the open-time item of its place names, and there
  // are as many.
  bool inStep() const { return inStep_; }

  // The comparison of an in-step snapshot: what CompareArrays gives over the
  // two sorted arrays, whose pairs are then the entries and their open-time
  // items, and whose messages come in the order of the names.
  int compareInStep() {
    std::vector<size_t> changed;
    for (size_t k = 0; k < entries_.size(); ++k)
      if (fioCmpAttribs(&entries_[k].open->attr, &entries_[k].attr, nullptr) != ATTRIBS_EQUAL)
        changed.push_back(k);
    if (changed.empty()) return 0;
    std::stable_sort(changed.begin(), changed.end(), [this](size_t a, size_t b) {
      return strcmp(entries_[a].open->name, entries_[b].open->name) < 0;
    });
    for (size_t k : changed)
      trNlsLogPrintf(trSrcFile, __LINE__, TR_GROUPS, MSG_GT_ATTRIB_CHANGED, entries_[k].open->name);
    return RC_GROUP_FILES_CHANGED;
  }

  // The snapshot as an attribute list: 0 or 102.
  int toList(LinkedList_t* list) const {
    for (const Entry& e : entries_) {
      ItemPtr it(static_cast<gtAttribItem*>(rvqMalloc(sizeof(gtAttribItem), trSrcFile, __LINE__)));
      if (!it) return RC_NO_MEMORY;
      memset(it.get(), 0, sizeof *it);
      copyName(it->name, e.open != nullptr ? e.open->name : names_.c_str() + e.nameAt);
      it->attr = e.attr;
      if (list->llInsertAtBottom(list, it.get()) == nullptr) return RC_NO_MEMORY;
      it.release();
    }
    return 0;
  }

 private:
  struct Entry {
    gtAttribItem* open = nullptr;  // the open-time item of the same name and place, if any
    size_t nameAt = 0;             // else the name's place in names_
    Attrib attr{};
  };

  static gtAttribItem* item(llNode_t* n) { return static_cast<gtAttribItem*>(n->data); }

  std::vector<Entry> entries_;
  std::string names_;  // the names of the entries out of step, each ended by a 0
  bool inStep_ = true;
};

}  // namespace

int CompareLists(LinkedList_t* atOpen, const char* listFile) {
  FreshSnapshot snapshot;
  int rc = snapshot.read(atOpen, listFile);
  if (rc != 0) {
    TRACE(TR_GROUPS, "baCloseGroup() Exit.  BuildAttribList() failed.  rc = %d\n", rc);
    return rc;
  }
  // The attribute comparison's own trace shows each pair in sorted order.
  if (snapshot.inStep() && !TR_FIOATTRIBS) {
    TRACE(TR_GROUPS, "baCloseGroup() comparing file attributes\n");
    try {
      return snapshot.compareInStep();
    } catch (const std::bad_alloc&) {
      return RC_NO_MEMORY;
    }
  }
  std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> fresh(
      new_LinkedList(StandardFreeDestructor, 0), delete_LinkedList);
  if (!fresh) return RC_NO_MEMORY;
  if ((rc = snapshot.toList(fresh.get())) != 0) {
    TRACE(TR_GROUPS, "baCloseGroup() Exit.  BuildAttribList() failed.  rc = %d\n", rc);
    return rc;
  }
  unsigned nFresh = 0, nOpen = 0;
  bool ok = true;
  NodeArray freshArr(sortedNodes(fresh.get(), &nFresh, &ok), freeNodeArray);
  if (!ok) return RC_NO_MEMORY;
  NodeArray openArr(sortedNodes(atOpen, &nOpen, &ok), freeNodeArray);
  if (!ok) return RC_NO_MEMORY;
  TRACE(TR_GROUPS, "baCloseGroup() comparing file attributes\n");
  if (nFresh < nOpen) {
    TRACE(TR_GROUPS, "Files were deleted during backup\n");
    return CompareArrays(openArr.get(), nOpen, freshArr.get(), nFresh);
  }
  if (nOpen < nFresh) TRACE(TR_GROUPS, "Files were added during backup\n");
  return CompareArrays(freshArr.get(), nFresh, openArr.get(), nOpen);
}

int CompareArrays(llNode_t** L, unsigned nL, llNode_t** S, unsigned nS) {
  if (nL == 0 || nS == 0) return 0;
  // How far the long walk may run ahead of the short one to find its match.
  const unsigned window = (nL - nS) + 2;
  bool differs = false;
  unsigned i = 0, j = 0;
  do {
    if (i == nS) {
      TRACE(TR_GROUPS, "Reached end of short list at %s\n", itemName(L[i]));
      return RC_GROUP_FILES_CHANGED;
    }
    if (strcmp(itemName(S[j]), itemName(L[i])) != 0) {
      differs = true;
      trNlsLogPrintf(trSrcFile, __LINE__, TR_GROUPS, MSG_GT_NAME_DIFFERS, itemName(S[j]),
                     itemName(L[i]));
      while (i - j < window) {
        if (++i == nL) return RC_GROUP_FILES_CHANGED;
        TRACE(TR_GROUPS, "Trying to get insync %s with %s\n", itemName(S[j]), itemName(L[i]));
        if (strcmp(itemName(S[j]), itemName(L[i])) == 0) break;
        trNlsLogPrintf(trSrcFile, __LINE__, TR_GROUPS, MSG_GT_NAME_DIFFERS, itemName(S[j]),
                       itemName(L[i]));
      }
    }
    auto* s = static_cast<gtAttribItem*>(S[j]->data);
    auto* l = static_cast<gtAttribItem*>(L[i]->data);
    if (fioCmpAttribs(&s->attr, &l->attr, nullptr) != ATTRIBS_EQUAL) {
      differs = true;
      trNlsLogPrintf(trSrcFile, __LINE__, TR_GROUPS, MSG_GT_ATTRIB_CHANGED, s->name);
    }
    ++i;
    ++j;
  } while (i < nL && j < nS);
  return differs ? RC_GROUP_FILES_CHANGED : 0;
}
