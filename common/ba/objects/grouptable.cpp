#include "common/ba/objects/grouptable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/ba/walk/baobject.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/string/ansutil.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/thrd/pkmutex.h"
#include "common/unx/psfsquery.h"
#include "common/unx/rcodes.h"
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
  for (llNode_t* n = list->head; n != nullptr && i < *count; n = n->next) arr[i++] = n;
  qsort(arr, *count, sizeof(llNode_t*), fileCompare);
  return arr;
}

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
  std::unique_ptr<FILE, int (*)(FILE*)> f(utFileOpen(listFile, "r", nullptr, nullptr), fclose);
  if (!f) return RC_NOT_FOUND;
  char line[GT_ATTRIB_NAME_LEN];
  char token[MAX_QUOTED_TOKEN + 1];
  // The local file systems, read once for the whole list: a list names
  // thousands of files and the mount table does not change under one call.
  char** fsList = nullptr;
  std::unique_ptr<char**, void (*)(char***)> fsListGuard(&fsList,
                                                         [](char*** l) { psFreeFSList(*l); });
  while (utGetNextLine(line, sizeof line, f.get(), nullptr, 0, 0) != nullptr) {
    char* cursor = line;
    int rc = GetQuotedToken(&cursor, token);
    if (rc != 0) return rc;
    if (token[0] == '\0') continue;
    // A fully qualified name is split against the list's file systems; any
    // other is parsed as an operand (current directory, canonical form).
    // The name is all the snapshot needs: no file-system type.
    fileSpec_t* parsed =
        token[0] == '/' ? parseFullQName(token, &fsList) : parseBackOperand(token, &rc, 1);
    if (parsed == nullptr) return rc != 0 ? rc : RC_NOT_FOUND;
    std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> spec(parsed, fmDeleteFileSpec);
    if (rc != 0) return rc;
    auto* item = static_cast<gtAttribItem*>(rvqMalloc(sizeof(gtAttribItem), trSrcFile, __LINE__));
    if (item == nullptr) return RC_NO_MEMORY;
    memset(item, 0, sizeof *item);
    if ((rc = fioGetAttrib(spec.get(), &item->attr, 1)) != 0) {
      rvqFree(item, trSrcFile, __LINE__);
      return rc;
    }
    snprintf(item->name, sizeof item->name, "%s", token);
    if (list->llInsertAtBottom(list, item) == nullptr) {
      rvqFree(item, trSrcFile, __LINE__);
      return RC_NO_MEMORY;
    }
  }
  TRACE(TR_GROUPS, "BuildAttribList completed for %s\n", listFile);
  return 0;
}

int CompareLists(LinkedList_t* atOpen, const char* listFile) {
  std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> fresh(
      new_LinkedList(StandardFreeDestructor, 0), delete_LinkedList);
  if (!fresh) return RC_NO_MEMORY;
  int rc = BuildAttribList(listFile, fresh.get());
  if (rc != 0) {
    TRACE(TR_GROUPS, "baCloseGroup() Exit.  BuildAttribList() failed.  rc = %d\n", rc);
    return rc;
  }
  unsigned nFresh = 0, nOpen = 0;
  bool ok = true;
  std::unique_ptr<llNode_t*, void (*)(llNode_t**)> freshArr(
      sortedNodes(fresh.get(), &nFresh, &ok), [](llNode_t** a) { rvqFree(a, trSrcFile, __LINE__); });
  if (!ok) return RC_NO_MEMORY;
  std::unique_ptr<llNode_t*, void (*)(llNode_t**)> openArr(
      sortedNodes(atOpen, &nOpen, &ok), [](llNode_t** a) { rvqFree(a, trSrcFile, __LINE__); });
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
