// Ordering of the classic restore list: restore-order and name sorts, the
// system-object and directory-services orderings, and the duplicate marks.
#include "common/ba/restore/restorder.h"

#include <cstdlib>
#include <cstring>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/string/dstringutils.h"
#include "common/string/strutils.h"
#include "common/unx/clhooks.h"
#include "common/ut/trace.h"

// Puts the restore list into processing order and sets the done mark on entries that repeat a name
// already kept. rpOrderRestList drives the whole pass: an optional sort by name groups equal names
// so that duplicates can be marked, then a second sort establishes the restore order. Entries are
// never removed; the sorts move pointers in the array and the marks are left for later steps to
// read. Marking compares neighbouring entries, so it depends on the sort that ran before it.
static const char trSrcFile[] = __FILE__;

namespace {

// qsort hands over the address of an array slot, and the slot holds an entry pointer, hence the
// extra dereference.
const RestEntry_t* entryAt(const void* p) { return *static_cast<RestEntry_t* const*>(p); }

bool isDir(const RestEntry_t* e) { return (e->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR; }

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool hasCatRoot(const RestEntry_t* e) {
  return e->place->hl && strstr(e->place->hl, "\\CatRoot\\") != nullptr;
}

void sortBy(RestEntry_t** list, uint32_t count, int (*cmp)(const void*, const void*)) {
  if (count > 1) qsort(list, count, sizeof(RestEntry_t*), cmp);
}

bool sameChainName(const RestEntry_t* a, const RestEntry_t* b) {
  return a->place->fsID == b->place->fsID && strcmp(a->place->hl, b->place->hl) == 0 &&
         strcmp(a->ll, b->ll) == 0;
}

// Later members of one hard-link chain that name the same object.
void markChainDuplicates(RestEntry_t* head) {
  // Compares each member with all members after it, so the work grows with the square of the chain
  // length. Equal names need not be adjacent here, unlike in the runs MakeUnique closes.
  for (RestEntry_t* e = head; e; e = e->nextLink) {
    SwitchProcess(0);
    for (RestEntry_t* later = e->nextLink; later; later = later->nextLink)
      if (!later->done && sameChainName(e, later)) later->done = 1;
  }
}

bool sameRunName(RestEntry_t* anchor, RestEntry_t* e) {
  // Every file system of this platform is case-sensitive.
  const int caseSensitive = 1;
  return e->place->fsID == anchor->place->fsID &&
         strStrCmpFS(anchor->place->hl, e->place->hl, caseSensitive) == 0 &&
         strStrCmpFS(anchor->ll, e->ll, caseSensitive) == 0;
}

// Closes the run that ends before i: keeps its first entry that is not yet
// done and marks the rest (directories only in RO_UNIQUE_DIRS). Returns the
// start of the next run.
uint32_t closeRun(RestEntry_t** list, uint32_t k, uint32_t i, int mode) {
  while (k < i && list[k]->done) ++k;
  // With entries 3, 4 and 5 sharing a name and 3 already done, k has moved to 4, so 4 is kept and
  // 5 is marked. In RO_UNIQUE_DIRS mode 5 is marked only if it is a directory.
  for (uint32_t m = k + 1; m < i; ++m)
    if (mode != RO_UNIQUE_DIRS || isDir(list[m])) list[m]->done = 1;
  return k + 1 > i ? k + 1 : i;
}

}  // namespace

int SortCmp(const void* pa, const void* pb) {
  SwitchProcess(0);
  const RestEntry_t* a = entryAt(pa);
  const RestEntry_t* b = entryAt(pb);
  const bool da = isDir(a), db = isDir(b);
  if (da && !db) return -1;
  if (db && !da) return 1;
  // The first differing word decides, so 0.0.0.5.9 sorts before 0.0.0.6.1. Entries equal in all
  // five words have no guaranteed order, since qsort is not stable.
  for (int w = 0; w < 5; ++w) {
    if (a->restoreOrder[w] != b->restoreOrder[w])
      return a->restoreOrder[w] > b->restoreOrder[w] ? 1 : -1;
  }
  return 0;
}

// Sorts by file space, then hl, then ll. Having the newest version first matters because
// MakeUnique keeps the first entry of a run that is not yet done, so older versions are the ones
// marked.
int SortCmpUnique(const void* pa, const void* pb) {
  SwitchProcess(0);
  const RestEntry_t* a = entryAt(pa);
  const RestEntry_t* b = entryAt(pb);
  if (a->place->fsID != b->place->fsID) return a->place->fsID < b->place->fsID ? -1 : 1;
  int rc = StrColl(a->place->hl, b->place->hl);
  if (rc != 0) return rc;
  rc = StrColl(a->ll, b->ll);
  if (rc != 0) return rc;
  // Newest version first among equal names.
  return memcmp(&b->insDate, &a->insDate, sizeof(nfDate));
}

// Only splits the list into two groups; the order inside each group is undefined until
// SysObjSortRestList sorts the groups separately.
int CatCmp(const void* pa, const void* pb) {
  SwitchProcess(0);
  const bool ca = hasCatRoot(entryAt(pa)), cb = hasCatRoot(entryAt(pb));
  if (ca == cb) return 0;
  return ca ? -1 : 1;
}

int nwDirCmp(const void* pa, const void* pb) {
  SwitchProcess(0);
  const bool da = isDir(entryAt(pa)), db = isDir(entryAt(pb));
  if (da == db) return 0;
  return da ? -1 : 1;
}

int nwDirSort(const void* pa, const void* pb) {
  SwitchProcess(0);
  const RestEntry_t* a = entryAt(pa);
  const RestEntry_t* b = entryAt(pb);
  int rc = sign(StriCmp(a->place->hl, b->place->hl));
  if (rc != 0) return rc;
  return sign(StriCmp(a->ll, b->ll));
}

void SortRestList(RestEntry_t** list, uint32_t count) { sortBy(list, count, SortCmp); }

void MakeUnique(RestEntry_t** list, uint32_t count, int mode) {
  if (count == 0) return;
  // Hard-link chains are handled first and regardless of mode, so the run pass below already sees
  // their done marks and can skip those entries.
  for (uint32_t i = 0; i < count; ++i) markChainDuplicates(list[i]);
  uint32_t j = 0, k = 0;
  for (uint32_t i = 1; i < count; ++i) {
    SwitchProcess(0);
    // Entry j is the anchor of the current run. For names A, A, B the run 0 to 1 is closed when i
    // reaches 2, which marks entry 1.
    if (sameRunName(list[j], list[i])) continue;
    j = k = closeRun(list, k, i, mode);
  }
  // A run is closed when a different name appears, so the last one has to be closed here.
  closeRun(list, k, count, mode);
}

// Expects directories at the front, as SortRestList leaves them, and re-sorts just that leading
// block by name. The files behind it keep their restore order. With fewer than two directories
// there is nothing to sort or mark.
void DirSortRestList(void* rObj) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  RestEntry_t** list = static_cast<RestEntry_t**>(ro->listP);
  uint32_t dirs = 0;
  while (dirs < ro->listCount && isDir(list[dirs])) ++dirs;
  if (dirs <= 1) return;
  sortBy(list, dirs, SortCmpUnique);
  MakeUnique(list, ro->listCount, RO_UNIQUE_DIRS);
}

void SysObjSortRestList(RestEntry_t** list, uint32_t count) {
  TRACE(TR_ENTER, "=========> Entering SysObjSortRestList\n");
  sortBy(list, count, CatCmp);
  uint32_t k = 0;
  while (k < count && hasCatRoot(list[k])) ++k;
  // Each block is sorted on its own, so the entries under CatRoot stay ahead of the rest whatever
  // their restore order; within a block directories still come first.
  sortBy(list, k, SortCmp);
  sortBy(list + k, count - k, SortCmp);
  TRACE(TR_ENTER, "=========> Exit SysObjSortRestList\n");
}

void nwSortRestList(RestEntry_t** list, uint32_t count) {
  TRACE(TR_ENTER, "=========> Entering nwSortRestList\n");
  sortBy(list, count, nwDirCmp);
  uint32_t k = 0;
  while (k < count && isDir(list[k])) ++k;
  sortBy(list, k, nwDirSort);
  // k, one past the last directory, stands for "not found". If several directories match, the last
  // one is taken.
  uint32_t schema = k;
  for (uint32_t i = 0; i < k; ++i)
    if (list[i]->destLl && StriCmp(list[i]->destLl, ".SCHEMA") == 0) schema = i;
  if (schema != k && schema > 0) {
    // The pointer is saved first because the shift overwrites its slot: with schema at 3, entries
    // 0 to 2 move to 1 to 3 and the saved one goes to slot 0.
    RestEntry_t* s = list[schema];
    memmove(list + 1, list, schema * sizeof(RestEntry_t*));
    list[0] = s;
  }
  sortBy(list + k, count - k, SortCmp);
}

void rpSortUnique(void* rObj) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  sortBy(static_cast<RestEntry_t**>(ro->listP), ro->listCount, SortCmpUnique);
}

// Copies the done mark of each delta to its base, so the two are handled alike. It has to run
// after MakeUnique has set the marks it copies.
void SynchSubFileEntries(RestEntry_t** list, uint32_t count, dcListObj_t* dcList) {
  // Without a delta list there is no delta whose done mark a base must follow.
  if (count == 0 || !dcList) return;
  for (uint32_t i = 0; i < count; ++i) {
    SwitchProcess(0);
    RestEntry_t* d = list[i];
    if (!d->isDeltaPair || d->isBase) continue;
    for (uint32_t m = i + 1; m < count; ++m) {
      RestEntry_t* b = list[m];
      // Only entries behind the delta are searched, and baseLinked keeps one base from being
      // claimed by two deltas.
      if (b->isBase && !b->baseLinked && b->versId == rlPairVersId(d)) {
        b->done = d->done;
        b->baseLinked = 1;
        break;
      }
    }
  }
}

void DebugRestEntry(const RestEntry_t* e) {
  if (!TR_GENERAL && !TR_TXN) return;
  trPrintf(trSrcFile, __LINE__, "RestEntry '%s' order %u.%u.%u.%u.%u\n", e->ll ? e->ll : "",
           e->restoreOrder[0], e->restoreOrder[1], e->restoreOrder[2], e->restoreOrder[3],
           e->restoreOrder[4]);
}

void TestRestList(RestEntry_t** list, uint32_t count) {
  constexpr uint32_t kFar = 16384;
  if (count > kFar) {
    DebugRestEntry(list[0]);
    DebugRestEntry(list[kFar]);
    if (memcmp(list[0]->restoreOrder, list[kFar]->restoreOrder, sizeof list[0]->restoreOrder) == 0)
      trPrintf(trSrcFile, __LINE__, "TestRestList: entries 0 and %u have equal restore orders\n",
               kFar);
  }
  static const uint32_t kZero[5] = {0, 0, 0, 0, 0};
  for (uint32_t i = 0; i + 1 < count; ++i) {
    SwitchProcess(0);
    DebugRestEntry(list[i]);
    // An entry without a restore order cannot be compared with its successor, so the pair is
    // skipped.
    if (memcmp(list[i]->restoreOrder, kZero, sizeof kZero) == 0) continue;
    RestEntry_t* pa = list[i];
    RestEntry_t* pb = list[i + 1];
    bool smaller = false;
    for (int w = 0; w < 5; ++w)
      if (pa->restoreOrder[w] != pb->restoreOrder[w]) {
        smaller = pa->restoreOrder[w] < pb->restoreOrder[w];
        break;
      }
    // Equal neighbours also end up here, since smaller stays false when no word differs.
    if (!smaller) {
      trPrintf(trSrcFile, __LINE__, "TestRestList: list out of order at entry %u\n", i);
      return;
    }
  }
  trPrintf(trSrcFile, __LINE__, "TestRestList: list in order\n");
}

namespace {

void traceList(RestEntry_t** list, uint32_t count) {
  if (!TR_DIRDETAIL) return;
  for (uint32_t i = 0; i < count; ++i)
    trPrintf(trSrcFile, __LINE__, "%s %s%s%s\n", isDir(list[i]) ? "DIR " : "FILE",
             list[i]->place->fs ? list[i]->place->fs : "",
             list[i]->place->hl ? list[i]->place->hl : "", list[i]->ll ? list[i]->ll : "");
}

}  // namespace

void rpOrderRestList(void* rObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  RestEntry_t** list = static_cast<RestEntry_t**>(ro->listP);
  const uint32_t count = ro->listCount;
  if (!list || count == 0) return;
  traceList(list, count);
  // Without bInactive and bLatest, a backup list skips the name pass and an archive list loses
  // only repeated directories. Otherwise names are sorted for every list, and with listMode 0 one
  // entry per name remains unmarked.
  if (!spec->bInactive && !spec->bLatest) {
    if (ro->rpType == RP_ARCHIVE) {
      rpSortUnique(ro);
      MakeUnique(list, count, RO_UNIQUE_DIRS);
    }
  } else {
    rpSortUnique(ro);
    if (spec->listMode == 0) MakeUnique(list, count, RO_UNIQUE_ALL);
    SynchSubFileEntries(list, count, ro->dcListP);
  }
  // The first entry's tsaType selects the ordering for the whole list.
  if (list[0]->place->tsaType == 6) {
    nwSortRestList(list, count);
  } else {
    if (spec->objType & RO_SYSOBJ_MASK) {
      SysObjSortRestList(list, count);
    } else {
      SortRestList(list, count);
      DirSortRestList(ro);
    }
    if (spec->listMode == 0) MakeUnique(list, count, RO_UNIQUE_DIRS);
  }
  traceList(list, count);
  if (TR_MEMORY || (getenv("RP_DEBUG") && atoi(getenv("RP_DEBUG")) != 0)) TestRestList(list, count);
}
