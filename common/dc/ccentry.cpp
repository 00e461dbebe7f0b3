/*
 * Keeps the cache's entries in a hash table and threads an LRU stack through them. A slot goes
 * from null to an empty, reserved entry and then to a named one, which ccNewEntry pushes on the
 * stack. The stack links are table keys, not pointers, with -1 for none, and the header holds both
 * ends. Eviction starts at the bottom and goes through ccLruDestroyVictim, which unlinks the
 * entry, deletes its files and corrects bytesUsed. Apart from ccMutexLock the functions here do
 * not take the cache mutex, so callers that share the object must hold it around them.
 */
#include "common/dc/ccentry.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "ccentry.cpp";

namespace {

ccDbHeader* hdr(dcObject* obj) { return obj->priv->header; }
ccHashEntry** table(dcObject* obj) { return obj->priv->hashTable; }
bool validKey(dcObject* obj, int key) { return key >= 0 && key < hdr(obj)->numEntries; }

// The entry at a valid key, else null.
ccHashEntry* at(dcObject* obj, int key) {
  if (!table(obj) || !validKey(obj, key)) return nullptr;
  return table(obj)[key];
}

// An entry without a name is only reserved: its slot is occupied, but it matches no name and is
// not on the LRU stack.
bool isEmpty(const ccHashEntry* e) { return e == nullptr || e->nameLen == 0; }

bool matches(const ccHashEntry* e, const char* name) {
  return !isEmpty(e) && e->pathName != nullptr && strcmp(e->pathName, name) == 0;
}

// Removes a file of the entry and adds the size it had to *total; a file that
// cannot be removed (or is not there) adds nothing.
void removeCounted(dcObject* obj, int key, unsigned char type, unsigned long long* total) {
  char path[CC_PATH_SIZE];
  if (ccGetLocalName(obj, key, type, path) != 0) return;
  unsigned long long size = 0;
  if (psFileRemove(path, &size) == 0) *total += size;
}

}  // namespace

// Needs numEntries of at least 2, since the remainder is taken by numEntries - 1; the last slot is
// therefore reached only by the second key. Saved records carry their key, so a change to this
// function would leave loaded entries where their names no longer lead.
unsigned ccHashName(const char* name, int numEntries) {
  uint32_t h = 0;
  for (const char* p = name; *p; ++p) {
    // A byte above 0x7F counts as a negative number.
    h = h * 16 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    // The top four bits are cleared and folded in eight bits lower, so h is below 2^28 before the
    // next multiplication by 16. For "ab" nothing is folded: 97 * 16 + 98 = 1650, which in a table
    // of 1000 slots gives 1650 % 999 = 651.
    uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g;
      h ^= g >> 8;
    }
  }
  return h % static_cast<uint32_t>(numEntries - 1);
}

void ccFreeHashEntry(ccHashEntry* entry) {
  if (!entry) return;
  if (entry->pathName) dsFree(entry->pathName);
  dsFree(entry);
}

int ccHashInit(dcObject* obj, unsigned char keepStack) {
  if (!obj || keepStack > 1 || hdr(obj)->numEntries < 1) return RC_INVALID_PARM;
  int n = hdr(obj)->numEntries;
  TRACE(TR_DELTA, "ccHashInit: creating table size: %d\n", n);
  auto** t = static_cast<ccHashEntry**>(dsCalloc(static_cast<size_t>(n), sizeof(ccHashEntry*)));
  if (!t) return RC_NO_MEMORY;
  obj->priv->hashTable = t;
  // With keepStack set, the stack ends already in the header are left alone, so they must belong
  // to the entries that will be put into the new table.
  if (!keepStack) ccLruNewStack(obj);
  return 0;
}

int ccFindKey(dcObject* obj, const char* name, int* key) {
  if (!obj || !name || !key || !table(obj) || hdr(obj)->numEntries < 2) return RC_INVALID_PARM;
  uint32_t n = static_cast<uint32_t>(hdr(obj)->numEntries);
  uint32_t k1 = ccHashName(name, static_cast<int>(n));
  uint32_t len = static_cast<uint32_t>(strlen(name));
  // The second key depends on the name's length as well. With 1000 slots, "ab" has first key 651
  // and second key (651 + 652 * 2) % 1000 = 955. There are no further probes, and the two keys may
  // coincide.
  uint32_t k2 = (k1 + (k1 + 1) * len) % n;
  ccHashEntry* e1 = table(obj)[k1];
  ccHashEntry* e2 = table(obj)[k2];
  if (!e1) {
    // The second slot is searched even when the first is free: the name may have gone there while
    // the first was occupied, and taking the hole would give one file two entries.
    if (e2 && matches(e2, name)) {
      *key = static_cast<int>(k2);
      return RC_DC_KEY_FOUND;
    }
    if (e2) {
      TRACE(TR_DELTA, "ccFindKey: taking first key (hole) for %s\n", name);
      TRACE(TR_DELTA, "           keys attempted: %#8.8x %#8.8x\n", k1, k2);
    }
    *key = static_cast<int>(k1);
    return RC_DC_KEY_FREE;
  }
  if (matches(e1, name)) {
    *key = static_cast<int>(k1);
    return RC_DC_KEY_FOUND;
  }
  // The first slot belongs to another name or is reserved, so the second is the last choice.
  if (!e2) {
    TRACE(TR_DELTA, "ccFindKey: taking second key (collision) for %s\n", name);
    *key = static_cast<int>(k2);
    return RC_DC_KEY_FREE;
  }
  if (matches(e2, name)) {
    *key = static_cast<int>(k2);
    return RC_DC_KEY_FOUND;
  }
  TRACE(TR_DELTA, "ccFindKey: unable to add key for %s\n", name);
  return RC_DC_NO_KEY;
}

int ccAllocateHashEntry(dcObject* obj, int key) {
  if (!obj || !table(obj) || !validKey(obj, key)) return RC_INVALID_PARM;
  if (table(obj)[key]) {
    TRACE(TR_DELTA, "ccAllocateHashEntry: item %#8.8x is not empty.\n", key);
    return RC_INVALID_PARM;
  }
  // The zeroed entry has nameLen 0 and so counts as empty. Its links are 0 rather than -1, which
  // is why it must stay off the stack until ccNewEntry sets them.
  auto* e = static_cast<ccHashEntry*>(dsCalloc(1, sizeof(ccHashEntry)));
  if (!e) return RC_NO_MEMORY;
  table(obj)[key] = e;
  return 0;
}

int ccNewEntry(dcObject* obj, const char* name, unsigned long long fileSize, unsigned fsID,
               int key) {
  if (!obj || !name) return RC_INVALID_PARM;
  // The slot must already hold an empty entry from ccAllocateHashEntry; a null slot is refused
  // just like a named entry.
  ccHashEntry* e = at(obj, key);
  if (!e) return RC_INVALID_PARM;
  if (!isEmpty(e)) {
    TRACE(TR_DELTA, "ccNewEntry: entry at key %#8.8x is not empty.\n", key);
    return RC_INVALID_PARM;
  }
  size_t len = strlen(name);
  if (len == 0 || len > 0xFFFF) return RC_INVALID_PARM;  // nameLen is 16 bits, 0 means empty
  auto* copy = static_cast<char*>(dsMalloc(len + 1));
  if (!copy) return RC_NO_MEMORY;
  memcpy(copy, name, len + 1);
  e->hashIndex = key;
  e->compression = 0;
  // dirty and busy are both set at birth: the base does not exist yet, so it must be neither used
  // for a delta nor evicted.
  e->dirty = 1;
  e->busy = 1;
  e->baseEpoch = hdr(obj)->epoch;
  // Provisional: ccAddFile overwrites baseSize with the real size of the base once it is made.
  e->baseSize = fileSize;
  e->fileBytes = fileSize;
  e->fsID = fsID;
  e->nextIndex = -1;
  e->prevIndex = -1;
  e->nameLen = static_cast<unsigned short>(len);
  e->pathName = copy;
  return ccLruInsert(obj, key) == 0 ? 0 : RC_DC_LRU_BROKEN;
}

// Frees the memory and clears the slot only. An entry on the stack must be unlinked first, or its
// neighbours keep a key that leads to nothing; ccLruDestroyVictim does both in that order.
int ccRemoveEntry(dcObject* obj, int key) {
  ccHashEntry* e = obj ? at(obj, key) : nullptr;
  if (!e) return RC_INVALID_PARM;
  ccFreeHashEntry(e);
  table(obj)[key] = nullptr;
  return 0;
}

ccHashEntry* ccGetHashEntry(dcObject* obj, int key) { return obj ? at(obj, key) : nullptr; }

int ccSetHashEntry(dcObject* obj, int key, ccHashEntry* entry) {
  if (!obj || !table(obj) || !validKey(obj, key)) return RC_INVALID_PARM;
  // An entry already in the slot is not freed here. The stored one belongs to the table from now
  // on, and ccRemoveEntry or ccCleanHashTable frees it.
  table(obj)[key] = entry;
  return 0;
}

int ccIsHashEntryEmpty(dcObject* obj, ccHashEntry* entry) { return !obj || isEmpty(entry); }

int ccVerifyHashEntry(dcObject* obj, int key, const char* name, ccHashEntry* entry) {
  // The stored key is compared as well as the name, so an entry that sits in a slot other than its
  // own does not pass.
  if (!obj || !entry || !name || entry->hashIndex != key || !entry->pathName) return 0;
  return strcmp(entry->pathName, name) == 0;
}

int ccGetFileType(dcObject* obj, int key) {
  ccHashEntry* e = obj && key >= 0 ? at(obj, key) : nullptr;
  return e ? e->fileType : -1;
}

int ccMarkEntry(dcObject* obj, int key, unsigned char mark) {
  ccHashEntry* e = obj ? at(obj, key) : nullptr;
  if (!e) return RC_INVALID_PARM;
  switch (mark) {
    case CC_MARK_CLEAN: e->dirty = 0; break;
    case CC_MARK_DIRTY: e->dirty = 1; break;
    case CC_MARK_BUSY: e->busy = 1; break;
    case CC_MARK_NOT_BUSY: e->busy = 0; break;
    default: return RC_INVALID_PARM;
  }
  return 0;
}

int ccCleanHashTable(dcObject* obj) {
  if (!obj || !table(obj) || hdr(obj)->numEntries < 1) return RC_INVALID_PARM;
  // Only memory is released and the base and meta files stay on disk, unlike in ccDeleteEntries.
  // The stack is reset because its keys would lead to freed entries.
  ccLruNewStack(obj);
  for (int i = 0; i < hdr(obj)->numEntries; ++i) ccFreeHashEntry(table(obj)[i]);
  dsFree(table(obj));
  obj->priv->hashTable = nullptr;
  return 0;
}

int ccDeleteEntries(dcObject* obj, unsigned char kind, ...) {
  if (!obj) return RC_INVALID_PARM;
  unsigned fsID = 0;
  int key = -1;
  va_list ap;
  va_start(ap, kind);
  const char* stars = "***************************************************\n";
  switch (kind) {
    case CC_DELETE_FSID:
      // The caller must pass an unsigned id for CC_DELETE_FSID, an int key for CC_DELETE_KEY and
      // nothing more for CC_DELETE_ALL.
      fsID = va_arg(ap, unsigned);
      TRACE(TR_DELTA, "%s* DELETING CACHE ENTRIES FOR FSID %#8.8x      *\n%s", stars, fsID, stars);
      break;
    case CC_DELETE_KEY:
      key = va_arg(ap, int);
      TRACE(TR_DELTA, "%s* DELETING CACHE ENTRY %#8.8x                 *\n%s", stars, key, stars);
      break;
    case CC_DELETE_ALL:
      TRACE(TR_DELTA, "%s* DELETING ALL CACHE ENTRIES                      *\n%s", stars, stars);
      break;
    default: va_end(ap); return RC_INVALID_PARM;
  }
  va_end(ap);
  if (!table(obj)) return 0;
  int first = 0;
  for (int i = 0; i < hdr(obj)->numEntries; ++i) {
    ccHashEntry* e = table(obj)[i];
    if (!e) continue;
    bool match = kind == CC_DELETE_ALL || (kind == CC_DELETE_FSID && e->fsID == fsID) ||
                 (kind == CC_DELETE_KEY && i == key);
    if (!match) continue;
    int rc = ccLruDestroyVictim(obj, i, nullptr, 0);
    // A failure does not stop the loop; the remaining matches are still deleted and the first
    // error is returned.
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

int ccMutexLock(dcObject* obj, int lock) {
  if (!obj || !obj->priv->cacheMutex) return RC_INVALID_PARM;
  return lock ? pkAcquireMutex(obj->priv->cacheMutex) : pkReleaseMutex(obj->priv->cacheMutex);
}

int ccLruNewStack(dcObject* obj) {
  if (!obj) return RC_INVALID_PARM;
  hdr(obj)->lruTop = -1;
  hdr(obj)->lruBottom = -1;
  return 0;
}

// nextIndex points towards the bottom and prevIndex towards the top. Pushing 9 on a stack with 5
// on top sets 5's prevIndex to 9, 9's nextIndex to 5 and lruTop to 9. The entry must not be linked
// already, as its old links are overwritten.
int ccLruInsert(dcObject* obj, int key) {
  ccHashEntry* e = obj ? at(obj, key) : nullptr;
  if (!e) return RC_INVALID_PARM;
  int top = hdr(obj)->lruTop;
  if (top == -1) {
    hdr(obj)->lruBottom = key;
  } else {
    ccHashEntry* old = at(obj, top);
    if (!old) return RC_DC_LRU_BROKEN;
    old->prevIndex = key;
  }
  e->nextIndex = top;
  e->prevIndex = -1;
  hdr(obj)->lruTop = key;
  return 0;
}

int ccLruMoveToTop(dcObject* obj, int key) {
  ccHashEntry* e = obj && key >= 0 ? at(obj, key) : nullptr;
  if (!e) return RC_INVALID_PARM;
  // No entry above means either the top itself, with nothing to do, or an entry that is not on the
  // stack.
  if (e->prevIndex == -1) {
    if (key == hdr(obj)->lruTop) return 0;
    TRACE(TR_DELTA, "ccLruMoveToTop: Hash entry %d not part of LRU stack.\n", key);
    return RC_DC_LRU_BROKEN;
  }
  ccHashEntry* above = at(obj, e->prevIndex);
  ccHashEntry* below = e->nextIndex == -1 ? nullptr : at(obj, e->nextIndex);
  if (!above || (e->nextIndex != -1 && !below)) return RC_DC_LRU_BROKEN;
  above->nextIndex = e->nextIndex;
  // When the bottom entry moves up, the one above it becomes the new bottom. That entry exists
  // here, so the stack is not empty when ccLruInsert runs.
  if (e->nextIndex == -1) hdr(obj)->lruBottom = e->prevIndex;
  if (below) below->prevIndex = e->prevIndex;
  return ccLruInsert(obj, key);
}

// The removed entry keeps its old links, so it has to be freed or pushed again afterwards; a
// leftover prevIndex would make ccLruMoveToTop take it for a stacked entry. A slot without an
// entry counts as success.
int ccLruRemove(dcObject* obj, int key) {
  if (!obj || key < 0) return RC_INVALID_PARM;
  ccHashEntry* e = at(obj, key);
  if (!e) return 0;
  ccDbHeader* h = hdr(obj);
  if (h->lruBottom == h->lruTop) {
    // One entry or none: only that entry itself empties the stack.
    if (h->lruTop == key) ccLruNewStack(obj);
    return 0;
  }
  if (e->nextIndex != -1) {
    ccHashEntry* below = at(obj, e->nextIndex);
    if (below) below->prevIndex = e->prevIndex;
  }
  if (h->lruTop == key) h->lruTop = e->nextIndex;
  if (e->prevIndex != -1) {
    ccHashEntry* above = at(obj, e->prevIndex);
    if (above) above->nextIndex = e->nextIndex;
  }
  if (h->lruBottom == key) h->lruBottom = e->prevIndex;
  return 0;
}

int ccLruStackIsValid(dcObject* obj) {
  if (!obj) return 0;
  ccDbHeader* h = hdr(obj);
  // Equal ends mean one entry or an empty stack, and both pass without a walk. Otherwise only the
  // nextIndex chain is followed; prevIndex links are not checked.
  if (h->lruTop == h->lruBottom) return 1;
  int key = h->lruTop;
  // At most numEntries entries are on the stack: a longer walk is a loop.
  for (int steps = 0; steps < h->numEntries; ++steps) {
    if (key == h->lruBottom) return 1;
    ccHashEntry* e = at(obj, key);
    if (!e) return 0;
    key = e->nextIndex;
  }
  return 0;
}

unsigned long long ccLruSpaceNeeded(dcObject* obj, unsigned long long request) {
  if (!obj) return 0;
  // One percent of the cache is kept free. A cache of 10485760 bytes has a limit of 10380903; with
  // 10000000 used and 500000 requested, 119097 bytes must be freed. The result is that excess, not
  // the size of the request.
  unsigned long long limit = hdr(obj)->cacheSize - hdr(obj)->cacheSize / 100;
  unsigned long long total = hdr(obj)->bytesUsed + request;
  return total > limit ? total - limit : 0;
}

int ccLruDestroyVictim(dcObject* obj, int key, unsigned long long* freed, int reallocate) {
  if (!obj) return RC_INVALID_PARM;
  ccHashEntry* e = at(obj, key);
  // An empty entry was never pushed, and its zeroed links name key 0.
  if (!isEmpty(e)) ccLruRemove(obj, key);
  unsigned long long total = 0;
  removeCounted(obj, key, CC_NAME_BASE, &total);
  removeCounted(obj, key, CC_NAME_META, &total);
  int rc = ccRemoveEntry(obj, key);
  if (rc == 0) {
    unsigned long long& used = hdr(obj)->bytesUsed;
    // Clamped at 0, because the sizes found on disk can add up to more than was counted and an
    // unsigned subtraction would wrap.
    used = total < used ? used - total : 0;
    if (freed) *freed = total;
  }
  // With reallocate the result is that of the allocation alone, so a key that held no entry still
  // ends up with an empty one and returns 0.
  if (reallocate) rc = ccAllocateHashEntry(obj, key);
  return rc;
}

int CcLruVictim(dcObject* obj, unsigned long long* freed) {
  if (!obj) return RC_INVALID_PARM;
  if (freed) *freed = 0;
  int key = hdr(obj)->lruBottom;
  if (key == -1) {
    TRACE(TR_DELTA, "CcLruVictim: LRU stack is empty.\n");
    return RC_DC_NO_VICTIM;
  }
  for (int steps = 0; key != -1 && steps < hdr(obj)->numEntries; ++steps) {
    ccHashEntry* e = at(obj, key);
    if (!e) return RC_DC_LRU_BROKEN;
    // Busy entries are passed over on the way up from the least recently used one. The step limit
    // ends the walk if damaged links form a loop.
    if (!e->busy) return ccLruDestroyVictim(obj, key, freed, 0);
    key = e->prevIndex;
  }
  return RC_DC_NO_VICTIM;
}

int ccReclaim(dcObject* obj, unsigned long long amount) {
  if (!obj) return RC_INVALID_PARM;
  TRACE(TR_DELTA, "ccRelaim: request to reclaim %u.%u bytes.\n",
        static_cast<unsigned>(amount >> 32), static_cast<unsigned>(amount));
  // Asked for 119097 bytes, a first victim of 100000 leaves 19097, and a second of 50000 ends the
  // loop. A victim whose files were missing frees 0 and the next one is tried. If the victims run
  // out, those already destroyed stay destroyed.
  while (amount != 0) {
    unsigned long long freed = 0;
    int rc = CcLruVictim(obj, &freed);
    if (rc != 0) return rc;
    if (freed >= amount) break;
    amount -= freed;
  }
  return 0;
}

int ccKey2String(dcObject*, int key, char* out) {
  if (!out) return RC_INVALID_PARM;
  // Eight hex digits and the terminator, so out needs 9 bytes; key 300 becomes 0000012C.
  snprintf(out, 9, "%08X", static_cast<unsigned>(key));
  return 0;
}

int ccGetLocalName(dcObject* obj, int key, unsigned char type, char* out) {
  if (!obj || !out || key < 0 || (type != CC_NAME_BASE && type != CC_NAME_META))
    return RC_INVALID_PARM;
  const char* dir = obj->priv->cacheDir ? obj->priv->cacheDir : "";
  size_t len = strlen(dir);
  const char* sep = len > 0 && dir[len - 1] == '/' ? "" : "/";
  const char* suffix = type == CC_NAME_BASE ? obj->priv->baseSuffix : obj->priv->metaSuffix;
  char digits[9];
  ccKey2String(obj, key, digits);
  int n = snprintf(out, CC_PATH_SIZE, "%s%s%s%s", dir, sep, digits, suffix ? suffix : "");
  // out must hold CC_PATH_SIZE bytes. A path that does not fit is reported as an error, since a
  // shortened name could lead to a different file.
  return n > 0 && static_cast<unsigned>(n) < CC_PATH_SIZE ? 0 : RC_INVALID_PARM;
}
