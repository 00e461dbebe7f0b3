/*
 * Builds and serves an in-memory table of the file spaces a server holds for a node, reached
 * through the function pointers of corrSTable_t. A load, from the server query or from a backup
 * set, reads responses one at a time into a ctFsRecord, and ctFillEntry copies the accepted ones
 * into entries in a memory pool that a linked list strings together. Lookups, iteration, the index
 * array and the integrity check then work on that list. Entry pointers handed out stay usable
 * until the table is emptied, reloaded or deleted. The node name, token and table type kept in the
 * private record decide how the next load runs.
 */
#include "common/filem/corrstable.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/filem/bsload.h"
#include "common/filem/dsparse.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/string/dstringutils.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "corrstable.cpp";

// The private state behind corrSTable_t::priv. The record owns the texts, the list, the pool and
// the mutex, and freeTable releases them. List and pool go together: list nodes point into pool
// memory, so the list has to be emptied before the pool is destroyed.
struct privCorr_t {
  LinkedList_t* list;  // of _CorrSInfo*, not owned: the entries live in pool
  // Tested with >= 0 wherever it is destroyed, so 0 counts as a real pool and a zeroed record must
  // get its pool value before freeTable sees it.
  int pool;            // -1 when none
  MutexDesc* mutex;
  char* node;
  char* objSetName;
  uint8_t location;
  uint8_t tableType;
  int caseSensitivity;
  char* backupSetNames;
  uint8_t backupSetDataType;
  // 0 makes a load look for a table of contents first. Once a load has found a token it stays
  // here, so later loads skip that search until another value is set.
  uint32_t tocSetToken;
  DccStatusOutput* statusOutput;  // borrowed
};

namespace {

// The table of session calls is kept by pointer and not copied, so it must outlive its use here.
// The release store paired with the acquire load makes its contents visible to a thread that sees
// the pointer.
std::atomic<const ctSessionCalls*> gCalls{nullptr};
const ctSessionCalls* calls() { return gCalls.load(std::memory_order_acquire); }

constexpr unsigned kPoolIncKB = 8;
const char kAllSpaces[] = "*";
const char kNasPlatform[] = "KVRNAS";

// Without an installed lock call the session counts as locked, so callers go on as if
// single-threaded.
int sessLock(Sess_o* s, int kind) {
  const ctSessionCalls* c = calls();
  return c && c->sessLock ? c->sessLock(s, kind) : RC_OK;
}

// Holds the table's re-entrant mutex for a scope.
using TableLock = pkMutexNestedGuard;

// Copies text into a fresh heap copy replacing *slot; null text leaves null.
int replaceText(char** slot, const char* text) {
  char* copy = nullptr;
  if (text) {
    // The copy is made before the old text is freed. A failed copy therefore keeps the old value,
    // and text may even point into the old value.
    copy = StrDup(text);
    if (!copy) return RC_NO_MEMORY;
  }
  if (*slot) dsFree(*slot);
  *slot = copy;
  return RC_OK;
}

// Copies at most max characters and adds a terminator, so the result takes up to max + 1 bytes.
// Null text becomes an empty string, which leaves null to mean that the pool is out of memory. The
// copy is released with the pool, not singly.
char* poolCopy(int pool, const char* text, size_t max) {
  size_t n = strnlen(text ? text : "", max);
  char* out = static_cast<char*>(mpAlloc(pool, static_cast<unsigned>(n + 1)));
  if (!out) return nullptr;
  memcpy(out, text ? text : "", n);
  out[n] = '\0';
  return out;
}

}  // namespace

// Fills a new entry or overwrites one already in a list. Both texts are allocated before e is
// touched, so a failure leaves the entry as it was. When an entry is overwritten, its former texts
// stay in the pool until the pool is destroyed.
int ctFillEntry(_CorrSInfo* e, int pool, const fileSpaceInfo_t* in, int caseSensitivity) {
  const fileSpaceInfo_t& info = *in;
  char* name = poolCopy(pool, info.name, CT_ENTRY_NAME_MAX);
  char* type = poolCopy(pool, info.type, CT_FS_TYPE_MAX);
  if (!name || !type) return RC_NO_MEMORY;
  // The list node is saved across the memset because iteration and removal go through it. This
  // also means that e->node must be initialised before the call, even for a new entry.
  llNode_t* node = e->node;
  memset(e, 0, sizeof *e);
  e->node = node;
  e->name = name;
  e->type = type;
  e->fsID = info.fsID;
  // Shares the text of name, so it must not be freed or changed on its own.
  e->access = e->name;
  e->delimiter = info.delimiter;
  e->codeSetType = info.codeSetType;
  e->backStartDate = info.backStartDate;
  e->backCompleteDate = info.backCompleteDate;
  e->incrImageDate = info.incrImageDate;
  e->deleteDate = info.deleteDate;
  e->renameState = info.renameState;
  // Without source info the bytes stay zero from the memset; otherwise the source must hold at
  // least CT_FS_INFO_KEPT bytes.
  if (info.fsInfo) memcpy(e->fsInfo, info.fsInfo, CT_FS_INFO_KEPT);
  e->maxPathLength = info.maxPathLength;
  e->objectCount = info.objectCount;
  // The table's setting counts only for file system types that are case insensitive. Any other
  // type gives 1 even when caseSensitivity is 0.
  e->caseSensitive = !psIsFSCaseInsensitive(e->type) ? 1 : (caseSensitivity != 0 ? 1 : 0);
  if (TR_FS) {
    char date[DATE_TEXT_SIZE + 1] = "", time[TIME_TEXT_SIZE + 1] = "";
    dateFmt(&e->backStartDate, date, time);
    const uint8_t ord = e->fsInfo[CT_FS_INFO_DRIVE_OFF];
    // Drive ordinals start at 1 for A: ordinal 3 gives 3 + 64 = 67, the letter C. Ordinal 0 is
    // traced as a dash.
    char drive[2] = {ord ? static_cast<char>(ord + 64) : '-', '\0'};
    trNlsPrintf(trSrcFile, __LINE__, CT_MSG_ENTRY, e->name, e->fsID, date, time, drive);
  }
  return RC_OK;
}

namespace {

// Appends without looking for an entry with the same id; callers that care search first. The entry
// is linked only after it is completely filled, so a failure leaves no partial entry in the list,
// though its memory stays in the pool.
int addCorrItem(privCorr_t* p, const fileSpaceInfo_t& info) {
  _CorrSInfo* e = static_cast<_CorrSInfo*>(mpAlloc(p->pool, sizeof(_CorrSInfo)));
  if (!e) return RC_NO_MEMORY;
  e->node = nullptr;
  int rc = ctFillEntry(e, p->pool, &info, p->caseSensitivity);
  if (rc != RC_OK) return rc;
  // The entry remembers its own node so that ctNextInList and llDeleteItem can work from an entry
  // pointer without a search.
  e->node = p->list->llInsertAtBottom(p->list, e);
  return e->node ? RC_OK : RC_NO_MEMORY;
}

_CorrSInfo* entryOf(LinkedList_t* l, llNode_t* n) {
  return n ? static_cast<_CorrSInfo*>(l->llGetData(l, n)) : nullptr;
}

_CorrSInfo* searchOnFsId(LinkedList_t* l, uint32_t id) {
  for (llNode_t* n = l->head; n; n = n->next) {
    _CorrSInfo* e = entryOf(l, n);
    if (e->fsID == id) return e;
  }
  return nullptr;
}

// Each entry decides how it is compared. With a case-sensitive entry /Home the name /home does not
// match, while an entry marked insensitive accepts it. The first match in list order wins.
_CorrSInfo* searchOnFilespace(LinkedList_t* l, const char* name) {
  for (llNode_t* n = l->head; n; n = n->next) {
    _CorrSInfo* e = entryOf(l, n);
    if (e->caseSensitive ? strcmp(e->name, name) == 0 : StriCmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

// Empties the table: a fresh pool for the entries, the list cleared.
int remTable(corrSTable_t* t) {
  privCorr_t* p = t->priv;
  if (!p) return RC_NO_MEMORY;
  // The mutex is re-entrant, so a load that already holds it can call this.
  TableLock lock(p->mutex);
  if (!lock.held()) return lock.rc();
  // The list goes first, while the entries its nodes point to still exist. Every entry pointer
  // given out earlier is invalid once the pool is destroyed.
  if (p->list && !p->list->llIsEmpty(p->list)) p->list->llDeleteAllItems(p->list);
  if (p->pool >= 0) rvqpDestroy(p->pool, __FILE__, __LINE__);
  // A new pool is made at once so that entries can be added again. If that fails, pool is negative
  // and later cleanup skips it.
  p->pool = rvqpCreate(kPoolIncKB, __FILE__, __LINE__);
  p->backupSetDataType = 0;
  return p->pool >= 0 ? RC_OK : RC_NO_MEMORY;
}

// Tells whether delimiters reported by the server are to be zeroed: for the NAS platform string or
// for an API client. The session's client type is preferred, and the thread's options are asked
// only when no session call for it is installed.
bool delimiterIgnored(Sess_o* s) {
  const ctSessionCalls* c = calls();
  const char* platform =
      c && c->sessGetString ? c->sessGetString(s, CT_SESS_CLIENT_PLATFORM) : nullptr;
  if (platform && strcmp(platform, kNasPlatform) == 0) return true;
  int clientType = 0;
  if (c && c->sessGetClientType)
    clientType = c->sessGetClientType(s);
  else if (clientOptions* o = optGetThreadOptionP())
    clientType = static_cast<int>(o->ctl.clientType);
  return clientType == CT_CLIENT_TYPE_API;
}

// An installed loadToc call replaces LoadToc completely; it then has to store any token in the
// table itself.
int loadToc(Sess_o* s, corrSTable_t* t) {
  const ctSessionCalls* c = calls();
  return c && c->loadToc ? c->loadToc(s, t) : LoadToc(s, t);
}

// Adapts addCorrItem to the callback form of the query and object-set loads, whose context here is
// the table.
int addToTable(void* ctx, const fileSpaceInfo_t* info) {
  return addCorrItem(static_cast<corrSTable_t*>(ctx)->priv, *info);
}
// The failure callback of a load. It drops the entries added so far; a list that is already empty
// keeps its pool.
void emptyTable(void* ctx) {
  auto* t = static_cast<corrSTable_t*>(ctx);
  if (t->priv->list->llGetNumItems(t->priv->list) > 0) remTable(t);
}

// The registration's record is its own: the name, drive and delimiter go in,
// the server's answer comes back into the table's record.
int registerFileSpace(Sess_o* s, fileSpaceInfo_t* fs, fileSpec_t* spec) {
  // The caller must supply fs with type and fsInfo pointing at writable buffers, as
  // ctFsRecord::clear arranges, because the answer is written through them. On a failed
  // registration fs is left unchanged.
  if (!spec) return RC_INVALID_PARM;
  std::unique_ptr<fsRegInfo_t> reg(new (std::nothrow) fsRegInfo_t{});
  if (!reg) return RC_NO_MEMORY;
  snprintf(reg->name, sizeof reg->name, "%s", fs->name);
  reg->driveOrdinal = static_cast<uint8_t>(fs->driveOrdinal);
  reg->delimiter = fs->delimiter;
  int rc = fsCheckAdd(s, reg.get(), spec);
  if (rc != RC_OK) return rc;
  fs->fsID = reg->fsID;
  // The bound is the size of the type buffer in ctFsRecord, terminator included, so a longer type
  // is cut.
  snprintf(fs->type, CT_FS_TYPE_MAX + 1, "%s", reg->type);
  memcpy(fs->fsInfo, reg->info, sizeof reg->info);
  fs->backStartDate = reg->backupStart;
  fs->backCompleteDate = reg->backupComplete;
  fs->incrImageDate = reg->incrImageDate;
  fs->delimiter = reg->delimiter;
  fs->codeSetType = reg->codePage;
  // Tells ctCheckAddFileSpace whether the server has just created the file space, in which case an
  // entry with the same id is out of date.
  fs->newlyRegistered = reg->added ? 1 : 0;
  return RC_OK;
}

// The update date of the session's policy set; the lowest date without one.
nfDate policySetDate(Sess_o* s) {
  nfDate date{};
  const ctSessionCalls* c = calls();
  policyObject_t* pol = c && c->sessGetPolicy ? c->sessGetPolicy(s) : nullptr;
  // Any missing link, be it the call, the policy or its header, leaves the zero date. A backup
  // with a real start date then counts as later than the policy.
  if (pmPolicyHdr* h = pol ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr) date = h->actDate;
  return date;
}

int ctGetTableNormal(Sess_o* s, corrSTable_t* t) {
  privCorr_t* p = t->priv;
  // Session first, then the table: a producer registering its file space
  // holds its session when it takes the table.
  ctSessionGuard sl(s);
  if (sl.rc() != RC_OK) return sl.rc();
  TableLock lock(p->mutex);
  if (!lock.held()) return lock.rc();
  // Old entries go before anything is fetched, so a load that fails later leaves an empty table
  // and not the previous contents.
  if (p->list->llGetNumItems(p->list) > 0) remTable(t);
  // loadToc may store a token in the table, and the query built below reads it. The search must
  // therefore come first, since a nonzero token selects the enhanced query.
  if (p->tocSetToken == 0) {
    int rc = loadToc(s, t);
    if (rc != RC_OK) return rc;
  }
  // A failure leaves no half table.
  const ctFsQuery_t q{p->node, p->tocSetToken, t, addToTable, emptyTable};
  return ctQueryFileSpaces(s, &q);
}

// The table type chooses the source: both backup set types read their file spaces from the object
// set, and anything else asks the server.
int ctGetTable(Sess_o* s, corrSTable_t* t) {
  if (!t || !t->priv) return RC_NO_MEMORY;
  if (t->priv->tableType == CT_TYPE_BACKUPSET || t->priv->tableType == CT_TYPE_LOCAL_BACKUPSET) {
    const ctSessionCalls* c = calls();
    return c && c->objSetLoad ? c->objSetLoad(s, t) : CtGetTableObjSet(s, t);
  }
  return ctGetTableNormal(s, t);
}

int ctGetTableForToken(Sess_o* s, corrSTable_t* t, uint32_t token) {
  if (!t || !t->priv) {
    TRACE(TR_FS, "ctGetTableForToken: corrtable is not valid.\n");
    return RC_NO_MEMORY;
  }
  // The token is stored before the load and kept afterwards. A nonzero one makes ctGetTableNormal
  // skip the table-of-contents search, while 0 brings the search back.
  t->priv->tocSetToken = token;
  return ctGetTable(s, t);
}

int ctRemTable(corrSTable_t* t) { return remTable(t); }

// Registers a file space with the server and brings the table in line with the answer. The mutex
// is held from the registration to the insertion, so another thread that takes it cannot change
// the list in between.
int ctCheckAddFileSpace(Sess_o* s, corrSTable_t* t, char* fsName, char driveOrdinal,
                        uint32_t* fsIdOut, fileSpec_t* spec) {
  privCorr_t* p = t->priv;
  TableLock lock(p->mutex);
  if (!lock.held()) return lock.rc();
  std::unique_ptr<ctFsRecord> buf(new (std::nothrow) ctFsRecord);
  if (!buf) return RC_NO_MEMORY;
  int rc = ctRegisterFileSpace(s, fsName, driveOrdinal, spec, buf.get());
  if (rc == RC_OK) {
    _CorrSInfo* same = searchOnFsId(p->list, buf->fs.fsID);
    // A newly registered space replaces an entry with its id, while a space the server already
    // knew is added only if the table lacks it. If id 7 is in the table and comes back as not new,
    // the existing entry stays as it is.
    if (buf->fs.newlyRegistered) {
      // The old entry's memory stays in the pool until the next load.
      if (same) p->list->llDeleteItem(p->list, same->node);
      addCorrItem(p, buf->fs);
    } else if (!same) {
      addCorrItem(p, buf->fs);
    }
  }
  if (fsIdOut) *fsIdOut = buf->fs.fsID;
  return rc;
}

// Indexed directly by the result of ctCheckFSIntegrity, so the order must follow the values of the
// CT_ result codes.
const char* const kIntegrityLabels[] = {"is_integral", "no_fs", "incr_date", "del_date",
                                        "pol_date"};

// Judges whether the last full incremental can still be relied on, comparing its start with the
// policy and delete dates. The lookup goes through t->ctFindItem, so the check also works for
// another table form that fills that slot.
int ctCheckFSIntegrity(Sess_o* s, corrSTable_t* t, char* fsName) {
  nfDate policy = policySetDate(s);
  int result;
  _CorrSInfo* e = t->ctFindItem(t, 0, fsName);
  if (!e) {
    result = CT_NO_FS;
  } else {
    const nfDate& start = e->backStartDate;
    const nfDate& done = e->backCompleteDate;
    // A year of zero in either date means that no incremental has both started and completed, and
    // the later comparisons would be meaningless.
    if ((start.year[0] == 0 && start.year[1] == 0) || (done.year[0] == 0 && done.year[1] == 0)) {
      result = CT_NO_INCR_DATE;
    } else {
      // The start must be strictly later than the policy date; an equal date gives
      // CT_POLICY_CHANGED.
      const bool afterPolicy = dateCmp(&start, &policy) > 0;
      // A policy change outranks a deletion. With a start in May, a policy from January and a
      // deletion in June, the result is CT_DELETED_SINCE; with the policy from May or later it is
      // CT_POLICY_CHANGED.
      if (dateCmp(&start, &e->deleteDate) < 0)
        result = afterPolicy ? CT_DELETED_SINCE : CT_POLICY_CHANGED;
      else
        result = afterPolicy ? CT_INTEGRAL : CT_POLICY_CHANGED;
    }
  }
  TRACE(TR_JOURNAL, "ctFsCheckFSIntegrity(): returning %d (%s) .\n", result,
        kIntegrityLabels[result]);
  return result;
}

uint32_t ctGetNumEntries(corrSTable_t* t) { return t->priv->list->llGetNumItems(t->priv->list); }

// Passing null starts at the head, and null comes back after the last entry. The entry passed must
// still be in the list.
_CorrSInfo* ctGetNextItem(corrSTable_t* t, _CorrSInfo* e) { return ctNextInList(t->priv->list, e); }

_CorrSInfo* ctFindItem(corrSTable_t* t, uint32_t fsId, char* fsName) {
  privCorr_t* p = t->priv;
  if (!p || !p->list) {
    TRLOG(TR_FS, "Corr Table Handle is NULL\n");
    return nullptr;
  }
  return ctFindInList(p->list, fsId, fsName);
}

uint32_t ctGetfsID(corrSTable_t*, _CorrSInfo* e) { return e ? e->fsID : 0; }
char* ctGetFilespaceName(corrSTable_t*, _CorrSInfo* e) { return e ? e->name : nullptr; }
char* ctGetMacHfsFsName(corrSTable_t*, _CorrSInfo*) { return nullptr; }
int ctGetBIsMacHfsFS(corrSTable_t*, _CorrSInfo*) { return 0; }
// Without an entry the answer is 1, so callers compare names exactly when nothing is known.
int ctGetBIsFSCaseSensitive(corrSTable_t*, _CorrSInfo* e) {
  return e ? static_cast<int>(e->caseSensitive) : 1;
}
char* ctGetFsAccess(corrSTable_t*, _CorrSInfo* e) { return e->access; }
char* ctGetFilespaceType(corrSTable_t*, _CorrSInfo* e) { return e->type; }
// Writes three bytes to out, which the caller must provide. A stored ordinal of 3 gives C followed
// by a colon.
void ctGetDriveLetter(corrSTable_t*, _CorrSInfo* e, char* out) {
  out[0] = static_cast<char>(e->fsInfo[CT_FS_INFO_DRIVE_OFF] + 64);
  out[1] = ':';
  out[2] = '\0';
}
nfDate ctGetBackStartDate(corrSTable_t*, _CorrSInfo* e) { return e->backStartDate; }
nfDate ctGetBackCompleteDate(corrSTable_t*, _CorrSInfo* e) { return e->backCompleteDate; }
nfDate ctGetIncrImageDate(corrSTable_t*, _CorrSInfo* e) { return e->incrImageDate; }
nfDate ctGetDeleteDate(corrSTable_t*, _CorrSInfo* e) { return e->deleteDate; }
uint32_t ctGetMaxPathLength(_CorrSInfo* e) { return e->maxPathLength; }
uint32_t ctGetObjectCount(_CorrSInfo* e) { return e->objectCount; }
uint8_t ctGetFsCsType(corrSTable_t*, _CorrSInfo* e) {
  return e->codeSetType == CT_CODESET_UNICODE ? 1 : 0;
}
uint8_t ctGetFsRenameState(corrSTable_t*, _CorrSInfo* e) { return e->renameState; }

// qsort passes pointers to the array slots, hence the double indirection. The order is plain byte
// order, even for entries whose names compare without case.
int sortOnFilespace(const void* a, const void* b) {
  return strcmp((*static_cast<_CorrSInfo* const*>(a))->name,
                (*static_cast<_CorrSInfo* const*>(b))->name);
}

// Returns a null-terminated array sorted by name. The caller owns the array but not the entries,
// which remain the table's and vanish with the next load. Access goes through the operation slots
// and not priv, so it serves any table form that fills them.
_CorrSInfo** ctMakeIndexArray(corrSTable_t* t) {
  const uint32_t n = t->ctGetNumEntries(t);
  // One slot more than the entries, so an empty table still gets an array.
  _CorrSInfo** a = static_cast<_CorrSInfo**>(dsMalloc((n + 1) * sizeof(_CorrSInfo*)));
  if (!a) return nullptr;
  uint32_t i = 0;
  // The bound on i keeps the walk inside the array should the list yield more entries than were
  // counted, and leaves room for the final null.
  for (_CorrSInfo* e = t->ctGetNextItem(t, nullptr); e && i < n; e = t->ctGetNextItem(t, e))
    a[i++] = e;
  a[i] = nullptr;
  qsort(a, i, sizeof *a, sortOnFilespace);
  return a;
}

void ctSetObjSetInfo(corrSTable_t* t, uint8_t tableType, uint8_t location, char* objSetName) {
  if (!t || !t->priv) return;
  TableLock lock(t->priv->mutex);
  if (!lock.held()) return;
  replaceText(&t->priv->objSetName, objSetName);
  t->priv->tableType = tableType;
  t->priv->location = location;
}

void ctSetTableType(corrSTable_t* t, uint8_t tableType) {
  TableLock lock(t->priv->mutex);
  if (!lock.held()) return;
  // Values above the last known type fall back to the normal one, so 7 is stored as
  // CT_TYPE_NORMAL.
  t->priv->tableType = tableType <= CT_TYPE_LOCAL_BACKUPSET ? tableType : CT_TYPE_NORMAL;
}

void ctSetCaseSensitivity(corrSTable_t* t, int v) { t->priv->caseSensitivity = v; }
// Must be paired with ctUnlockTable on the same thread. As the mutex is re-entrant, the table
// operations can be called in between.
uint32_t ctLockTable(corrSTable_t* t) {
  return static_cast<uint32_t>(pkAcquireMutexNested(t->priv->mutex));
}
uint32_t ctUnlockTable(corrSTable_t* t) {
  return static_cast<uint32_t>(pkReleaseMutexNested(t->priv->mutex));
}
uint32_t ctGetTocSetToken(corrSTable_t* t) { return t->priv->tocSetToken; }
int ctSetTocSetToken(corrSTable_t* t, uint32_t token) {
  t->priv->tocSetToken = token;
  return RC_OK;
}
int ctSetBackupSetNames(corrSTable_t* t, char* names) {
  // Null is refused here and the old names stay, whereas replaceText would clear them.
  if (!names) return RC_NO_MEMORY;
  return replaceText(&t->priv->backupSetNames, names);
}
void ctSetBackupSetDataType(corrSTable_t* t, uint8_t v) { t->priv->backupSetDataType = v; }
void ctSetBackupSetStatusOutput(corrSTable_t* t, DccStatusOutput* out) {
  t->priv->statusOutput = out;
}

// The template copied into every new table. Its priv and pool are null, so both must be set after
// the copy.
const corrSTable_t kOps = {
    .ctGetTable = ctGetTable,
    .ctGetTableForToken = ctGetTableForToken,
    .ctRemTable = ctRemTable,
    .ctCheckAddFileSpace = ctCheckAddFileSpace,
    .ctCheckFSIntegrity = ctCheckFSIntegrity,
    .ctGetNumEntries = ctGetNumEntries,
    .ctGetNextItem = ctGetNextItem,
    .ctFindItem = ctFindItem,
    .ctGetfsID = ctGetfsID,
    .ctGetFilespaceName = ctGetFilespaceName,
    .ctGetMacHfsFsName = ctGetMacHfsFsName,
    .ctGetBIsMacHfsFS = ctGetBIsMacHfsFS,
    .ctGetBIsFSCaseSensitive = ctGetBIsFSCaseSensitive,
    .ctGetFsAccess = ctGetFsAccess,
    .ctGetFilespaceType = ctGetFilespaceType,
    .ctGetDriveLetter = ctGetDriveLetter,
    .ctGetBackStartDate = ctGetBackStartDate,
    .ctGetBackCompleteDate = ctGetBackCompleteDate,
    .ctMakeIndexArray = ctMakeIndexArray,
    .ctGetIncrImageDate = ctGetIncrImageDate,
    .ctGetMaxPathLength = ctGetMaxPathLength,
    .ctGetObjectCount = ctGetObjectCount,
    .ctGetDeleteDate = ctGetDeleteDate,
    .ctGetFsCsType = ctGetFsCsType,
    .ctGetFsRenameState = ctGetFsRenameState,
    .ctSetObjSetInfo = ctSetObjSetInfo,
    .ctSetTableType = ctSetTableType,
    .ctSetCaseSensitivity = ctSetCaseSensitivity,
    .ctLockTable = ctLockTable,
    .ctUnlockTable = ctUnlockTable,
    .ctGetTocSetToken = ctGetTocSetToken,
    .ctSetTocSetToken = ctSetTocSetToken,
    .ctSetBackupSetNames = ctSetBackupSetNames,
    .ctSetBackupSetDataType = ctSetBackupSetDataType,
    .ctSetBackupSetStatusOutput = ctSetBackupSetStatusOutput,
    .priv = nullptr,
    .pool = nullptr,
};

// The seams of the operand parser and of the platform's name split.
void hookLoad(corrSTable_t* t, Sess_o* s, const char* node) {
  if (!t) return;
  // A given node replaces the table's node and stays in force for later loads; null keeps the
  // present one. The cast is harmless because the text is copied.
  if (node) ctTempSetFromNode(t, const_cast<char*>(node));
  t->ctGetTable(s, t);
}
// Hands the entry out as an opaque pointer, which hookFsId and hookCsType cast back. It becomes
// invalid when the table is reloaded.
const void* hookFind(corrSTable_t* t, const char* fs) {
  return t ? t->ctFindItem(t, 0, const_cast<char*>(fs)) : nullptr;
}
uint32_t hookFsId(const void* e) { return static_cast<const _CorrSInfo*>(e)->fsID; }
uint8_t hookCsType(const void* e) {
  return static_cast<const _CorrSInfo*>(e)->codeSetType == CT_CODESET_UNICODE ? 1 : 0;
}
int hookNumEntries(corrSTable_t* t) { return t ? static_cast<int>(t->ctGetNumEntries(t)) : 0; }
int hookHolds(corrSTable_t* t, const char* fs) { return hookFind(t, fs) ? 1 : 0; }

const dsFsTableHooks kParserHooks = {
    .load = hookLoad,
    .find = hookFind,
    .fsID = hookFsId,
    .csType = hookCsType,
    .numEntries = hookNumEntries,
};
const psServerFSTableHooks kPlatformHooks = {
    .load = hookLoad,
    .find = hookHolds,
};

// Also takes tables that are only partly built, so each member is tested before release. The list
// goes before the pool, and the mutex must not be held by anyone at this point.
void freeTable(corrSTable_t* t) {
  privCorr_t* p = t->priv;
  if (p) {
    if (p->list) delete_LinkedList(p->list);
    if (p->pool >= 0) rvqpDestroy(p->pool, __FILE__, __LINE__);
    if (p->node) dsFree(p->node);
    if (p->objSetName) dsFree(p->objSetName);
    if (p->backupSetNames) dsFree(p->backupSetNames);
    if (p->mutex) pkDestroyMutex(p->mutex);
    dsFree(p);
  }
  dsFree(t);
}

}  // namespace

void ctSetSessionCalls(const ctSessionCalls* c) { gCalls.store(c, std::memory_order_release); }

// Creates an empty table that owns copies of the texts; nothing is loaded until ctGetTable is
// called. The thread's LOCALBACKUPSET option sets the table type.
corrSTable_t* new_CorrSTable(char* node, char* backupSetNames, uint32_t tocSetToken,
                             uint8_t backupSetDataType, char* objSetName, uint8_t location) {
  corrSTable_t* t = static_cast<corrSTable_t*>(dsMalloc(sizeof(corrSTable_t)));
  if (!t) return nullptr;
  *t = kOps;
  privCorr_t* p = static_cast<privCorr_t*>(dsCalloc(1, sizeof(privCorr_t)));
  t->priv = p;
  if (!p) {
    freeTable(t);
    return nullptr;
  }
  // Set right after the zeroed allocation, because freeTable would take the zero for a valid pool.
  p->pool = rvqpCreate(kPoolIncKB, __FILE__, __LINE__);
  clientOptions* o = optGetThreadOptionP();
  p->tableType = o && o->opt.LOCALBACKUPSET ? CT_TYPE_LOCAL_BACKUPSET : CT_TYPE_NORMAL;
  p->caseSensitivity = 0;
  p->tocSetToken = tocSetToken;
  p->backupSetDataType = backupSetDataType;
  p->location = location;
  p->list = new_LinkedList(nullptr, 0);
  p->mutex = pkCreateMutex();
  // All parts are checked together, since freeTable can clean up whichever of them were made.
  if (p->pool < 0 || !p->list || !p->mutex || replaceText(&p->node, node) != RC_OK ||
      replaceText(&p->backupSetNames, backupSetNames) != RC_OK ||
      replaceText(&p->objSetName, objSetName) != RC_OK) {
    freeTable(t);
    return nullptr;
  }
  return t;
}

void delete_CorrSTable(corrSTable_t* t) {
  if (!t) return;
  if (t->priv) t->ctRemTable(t);
  freeTable(t);
}

void ctTempSetFromNode(corrSTable_t* t, char* node) {
  if (!t || !t->priv) return;
  TableLock lock(t->priv->mutex);
  if (!lock.held()) return;
  replaceText(&t->priv->node, node);
}

uint8_t ctGetTableType(corrSTable_t* t) { return t->priv->tableType; }
const char* ctGetNodeName(corrSTable_t* t) { return t->priv->node; }
const char* ctGetBackupSetNames(corrSTable_t* t) { return t->priv->backupSetNames; }

int ctAddItem(corrSTable_t* t, const fileSpaceInfo_t* info) {
  if (!t || !t->priv || !info) return RC_INVALID_PARM;
  TableLock lock(t->priv->mutex);
  if (!lock.held()) return lock.rc();
  return addCorrItem(t->priv, *info);
}

void ctInstallFsTableHooks() {
  dsSetFsTableHooks(&kParserHooks);
  psSetServerFSTableHooks(&kPlatformHooks);
}

// Overwrites the whole structure, priv and pool included, so it belongs before those are set.
void ctInitOperations(corrSTable_t* t) { *t = kOps; }

// Resets the record for the next response and points fs back at the record's own buffers. Since fs
// refers to memory inside the record, a copied record would still point into the original.
void ctFsRecord::clear() {
  memset(name, 0, sizeof name);
  memset(type, 0, sizeof type);
  memset(info, 0, sizeof info);
  macHfs[0] = '\0';
  fs = fileSpaceInfo_t{};
  fs.name = name;
  fs.type = type;
  fs.fsInfo = info;
  fs.macHfsName = macHfs;
}

// Forces an end at the last byte of each buffer, which bounds texts that were filled without a
// terminator.
void ctFsRecord::terminate() {
  name[CT_FS_NAME_MAX] = '\0';
  type[CT_FS_TYPE_MAX] = '\0';
}

_CorrSInfo* ctNextInList(LinkedList_t* l, _CorrSInfo* e) {
  return entryOf(l, e ? l->llGetNextItem(l, e->node) : l->head);
}

// A nonzero id decides alone and the name is then ignored, even if the id is not found. Id 0 means
// search by name.
_CorrSInfo* ctFindInList(LinkedList_t* l, uint32_t fsId, const char* fsName) {
  if (l->llIsEmpty(l)) return nullptr;
  if (fsId != 0) return searchOnFsId(l, fsId);
  if (fsName) return searchOnFilespace(l, fsName);
  TRACE(TR_FS, "fsFindDrive: No valid search criteria given.\n");
  return nullptr;
}

ctSessionGuard::ctSessionGuard(Sess_o* s) : s_(s), rc_(sessLock(s, CT_SESS_GETLOCK)) {}
ctSessionGuard::~ctSessionGuard() {
  // Released only if the constructor got the lock; callers must check rc() before relying on it.
  if (rc_ == RC_OK) sessLock(s_, CT_SESS_FREELOCK);
}

// Sends the query and passes each supported file space to q->add. On any failure q->fail is
// called, so the receiver can drop what it has taken. The record given to add is reused for the
// next response, so add must copy what it keeps.
int ctQueryFileSpaces(Sess_o* s, const ctFsQuery_t* q) {
  std::unique_ptr<ctFsRecord> buf(new (std::nothrow) ctFsRecord);
  if (!buf) {
    q->fail(q->ctx);
    return RC_NO_MEMORY;
  }
  // The query call takes a writable pattern, so the constant is copied to a local array.
  char pattern[sizeof kAllSpaces];
  memcpy(pattern, kAllSpaces, sizeof pattern);
  char* node = const_cast<char*>(q->node);
  const ctSessionCalls* c = calls();
  const uint8_t unicode = c && c->sessIsUnicodeEnabled && c->sessIsUnicodeEnabled(s) == 1 ? 1 : 0;
  // Remains the result when the query call needed for this token is not installed. Getting past
  // the check below therefore also proves that c is not null.
  int rc = RC_SESSION_FAILURE;
  if (q->token == 0) {
    if (c && c->cuFSQry) rc = c->cuFSQry(s, node, pattern, unicode);
  } else if (c && c->cuFSQryEnhanced) {
    rc = c->cuFSQryEnhanced(s, node, pattern, unicode, q->token);
  }
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_FS, CT_MSG_QUERY_SEND_FAILED, rc);
    q->fail(q->ctx);
    return rc;
  }
  if (TR_FS) trNlsPrintf(trSrcFile, __LINE__, CT_MSG_QUERY_START);
  const bool noDelimiter = delimiterIgnored(s);
  for (;;) {
    // Cleared for each response so that a field the server leaves out does not keep the previous
    // file space's value.
    buf->clear();
    rc = c->cuGetFSQryResp ? c->cuGetFSQryResp(s, &buf->fs) : RC_SESSION_FAILURE;
    // Both codes mean the normal end of the stream, so a query without any file spaces succeeds
    // with an empty result.
    if (rc == RC_FINISHED || rc == 2) return RC_OK;
    if (rc != RC_OK) {
      q->fail(q->ctx);
      trNlsLogPrintf(trSrcFile, __LINE__, TR_FS, CT_MSG_QUERY_FAILED, rc);
      return rc;
    }
    // A peer's name or type without its terminator must not run on.
    buf->terminate();
    // Done before the type check, which takes the delimiter into account, so the check and the
    // stored entry see the same value.
    if (noDelimiter) buf->fs.delimiter = 0;
    if (!fsIsFSTypeSupported(buf->fs.delimiter, buf->fs.type)) continue;
    if (q->add(q->ctx, &buf->fs) != RC_OK) {
      trNlsLogPrintf(trSrcFile, __LINE__, TR_FS, CT_MSG_ADD_FAILED,
                     static_cast<int>(sizeof(_CorrSInfo)));
      q->fail(q->ctx);
      return RC_NO_MEMORY;
    }
  }
}

int ctRegisterFileSpace(Sess_o* s, char* fsName, char driveOrdinal, fileSpec_t* spec,
                        ctFsRecord* rec) {
  snprintf(rec->name, sizeof rec->name, "%s", fsName ? fsName : "");
  rec->fs.driveOrdinal = driveOrdinal;
  // The slash is only a placeholder when spec is null, as registerFileSpace refuses that case.
  rec->fs.delimiter = spec ? spec->dirDelimiter : '/';
  int rc = registerFileSpace(s, &rec->fs, spec);
  rec->terminate();
  // Code 2, which ends a query normally, means here that the file space is not available, so it is
  // translated before callers see it.
  return rc == 2 ? RC_FS_NOT_AVAILABLE : rc;
}

// Takes one file space read from a backup set. An unsupported type is skipped with RC_OK so that
// the load goes on. The record is cleared only after add has returned, because add reads its
// texts.
int ctTakeObjSetSpace(ctFsRecord* rec, void* ctx,
                      int (*add)(void* ctx, const fileSpaceInfo_t* info)) {
  rec->terminate();
  rec->fs.delimiter = 0;
  int rc = fsIsFSTypeSupported(0, rec->fs.type) ? add(ctx, &rec->fs) : RC_OK;
  rec->clear();
  return rc;
}

namespace {

// The object-set load's side of the table: responses are read into rec.
struct ObjSetSink {
  corrSTable_t* t;
  ctFsRecord rec;
};

int addObjSetSpace(void* ctx, void*) {
  auto* k = static_cast<ObjSetSink*>(ctx);
  return ctTakeObjSetSpace(&k->rec, k->t, addToTable);
}

}  // namespace

int CtGetTableObjSet(Sess_o* s, corrSTable_t* t) {
  if (!t || !t->priv) return RC_NO_MEMORY;
  privCorr_t* p = t->priv;
  // With no object set named there is nothing to load: the call succeeds and the table keeps its
  // contents.
  if (p->objSetName == nullptr || p->objSetName[0] == '\0') return RC_OK;
  // Held through the whole load, since load borrows the node and object set name, which their
  // setters replace under this mutex.
  TableLock lock(p->mutex);
  if (!lock.held()) return lock.rc();
  std::unique_ptr<ObjSetSink> sink(new (std::nothrow) ObjSetSink);
  if (!sink) return RC_NO_MEMORY;
  sink->t = t;
  bsObjSetLoad_t load{};
  load.node = p->node;
  load.objSetName = p->objSetName;
  load.location = p->location;
  // A backup set on the server is named in upper case.
  load.keepCase = p->tableType != CT_TYPE_BACKUPSET;
  load.out = p->statusOutput;
  // Responses are written straight into the sink's record, and addObjSetSpace finds the same
  // record through ctx. The sink must stay in place until bsObjSetLoad returns.
  load.fsInfo = &sink->rec.fs;
  load.ctx = sink.get();
  load.add = addObjSetSpace;
  load.empty = [](void* ctx) { emptyTable(static_cast<ObjSetSink*>(ctx)->t); };
  return bsObjSetLoad(s, &load);
}

int LoadToc(Sess_o* s, corrSTable_t* t) {
  if (!t || !t->priv) return RC_NO_MEMORY;
  privCorr_t* p = t->priv;
  bsTocLoad_t load{};
  load.backupSetNames = p->backupSetNames;
  load.objSetName = p->objSetName;
  load.location = p->location;
  load.dataType = p->backupSetDataType;
  load.caseSensitive = 0;
  load.needToc = 1;
  uint32_t token = 0;
  int rc = bsLoadToc(s, &load, &token);
  // Success with token 0 means that no table of contents was found. The table's token then stays
  // as it was, and ctGetTableNormal goes on with the plain query.
  if (rc == RC_OK && token != 0) p->tocSetToken = token;
  return rc;
}
