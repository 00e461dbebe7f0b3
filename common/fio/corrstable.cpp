/*
 * Keeps an in-memory table of a node's filespaces and answers lookups on it by id, by name or by
 * walking the list. A table is a struct of function pointers copied from kOps plus private state
 * in priv; new_CorrSTable builds it empty, and ctGetTable fills it by querying the server and
 * passing each supported response to addCorrItem. Entries and their strings live in one memory
 * pool, so an entry pointer handed out by a lookup dies when remTable replaces that pool, as a
 * reload does. The session functions are reached through a table installed with ctSetSessionCalls,
 * which has to happen before a load can succeed. Where both locks are needed, the table mutex is
 * taken before the session lock.
 */
#include "common/fio/corrstable.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/filem/dsparse.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/string/dstringutils.h"
#include "common/thrd/pkmutex.h"
#include "common/unx/psfsquery.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "corrstable.cpp";

// State behind corrSTable_t::priv. The node, objSetName and backupSetNames strings are heap copies
// owned by the table: replaceText swaps them and freeTable releases them.
struct privCorr_t {
  LinkedList_t* list;  // of _CorrSInfo*, not owned: the entries live in pool
  int pool;            // -1 when none
  MutexDesc* mutex;
  char* node;
  char* objSetName;
  uint8_t location;
  uint8_t tableType;
  // Read only while an entry is being added, and it matters only for types that
  // psIsFSCaseInsensitive reports as case-insensitive.
  int caseSensitivity;
  char* backupSetNames;
  uint8_t backupSetDataType;
  // Zero means no token: ctGetTableNormal then tries loadToc and, if the token is still zero,
  // sends the plain query instead of the enhanced one.
  uint32_t tocSetToken;
  DccStatusOutput* statusOutput;  // borrowed
};

namespace {

// The release store in ctSetSessionCalls pairs with the acquire load below, so a thread that sees
// the pointer also sees the function table behind it filled in. Only the pointer is kept, so that
// table must outlive its use here.
std::atomic<const ctSessionCalls*> gCalls{nullptr};
const ctSessionCalls* calls() { return gCalls.load(std::memory_order_acquire); }

constexpr unsigned kPoolIncKB = 8;
const char kAllSpaces[] = "*";
const char kNasPlatform[] = "KVRNAS";

// Without an installed lock function this reports RC_OK, so locking becomes a no-op instead of
// blocking a load.
int sessLock(Sess_o* s, int kind) {
  const ctSessionCalls* c = calls();
  return c && c->sessLock ? c->sessLock(s, kind) : RC_OK;
}

// Holds the table's re-entrant mutex for a scope.
using TableLock = pkMutexNestedGuard;

// Holds the session lock for a scope, taken after the table lock.
class SessionLock {
 public:
  // The result is kept because the destructor may release only a lock that was really obtained;
  // users have to test rc() before relying on it.
  explicit SessionLock(Sess_o* s) : s_(s), rc_(sessLock(s, CT_SESS_GETLOCK)) {}
  ~SessionLock() {
    if (rc_ == RC_OK) sessLock(s_, CT_SESS_FREELOCK);
  }
  // A copy would release the same session lock a second time.
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;
  int rc() const { return rc_; }

 private:
  Sess_o* s_;
  int rc_;
};

// Copies text into a fresh heap copy replacing *slot; null text leaves null.
int replaceText(char** slot, const char* text) {
  // The new copy is made before the old text is freed, so running out of memory leaves the old
  // value in place, and text may even point at the current value.
  char* copy = nullptr;
  if (text) {
    copy = StrDup(text);
    if (!copy) return RC_NO_MEMORY;
  }
  if (*slot) dsFree(*slot);
  *slot = copy;
  return RC_OK;
}

// Here max counts characters without the terminator, and longer text is cut: with max 4, "abcdef"
// is stored as "abcd" in 5 bytes. Null text becomes an empty string, so a null result means only
// that the pool allocation failed.
char* poolCopy(int pool, const char* text, size_t max) {
  size_t n = strnlen(text ? text : "", max);
  char* out = static_cast<char*>(mpAlloc(pool, static_cast<unsigned>(n + 1)));
  if (!out) return nullptr;
  memcpy(out, text ? text : "", n);
  out[n] = '\0';
  return out;
}

// Copies info into a new entry and links it at the end of the list; the caller holds the table
// mutex. The entry is linked last, so a failure on the way leaves the list as it was, and the
// memory already taken goes back when the pool is destroyed.
int addCorrItem(privCorr_t* p, const fileSpaceInfo_t& info) {
  _CorrSInfo* e = static_cast<_CorrSInfo*>(mpAlloc(p->pool, sizeof(_CorrSInfo)));
  if (!e) return RC_NO_MEMORY;
  memset(e, 0, sizeof *e);
  e->name = poolCopy(p->pool, info.name, CT_ENTRY_NAME_MAX);
  e->type = poolCopy(p->pool, info.type, CT_FS_TYPE_MAX);
  if (!e->name || !e->type) return RC_NO_MEMORY;
  e->fsID = info.fsID;
  // An alias, not a second copy: access and name share the same pool memory.
  e->access = e->name;
  e->delimiter = info.delimiter;
  e->codeSetType = info.codeSetType;
  e->backStartDate = info.backStartDate;
  e->backCompleteDate = info.backCompleteDate;
  e->incrImageDate = info.incrImageDate;
  e->deleteDate = info.deleteDate;
  e->renameState = info.renameState;
  // The source must hold at least CT_FS_INFO_KEPT bytes. With a null source the field keeps the
  // zeros from the memset above.
  if (info.fsInfo) memcpy(e->fsInfo, info.fsInfo, CT_FS_INFO_KEPT);
  e->maxPathLength = info.maxPathLength;
  e->objectCount = info.objectCount;
  // A type not reported as case-insensitive gives 1 whatever the table setting is. For a
  // case-insensitive type the setting decides: 0 gives 0, and any other value gives 1.
  e->caseSensitive = !psIsFSCaseInsensitive(e->type) ? 1 : (p->caseSensitivity != 0 ? 1 : 0);
  if (TR_FS) {
    char date[DATE_TEXT_SIZE + 1] = "", time[TIME_TEXT_SIZE + 1] = "";
    dateFmt(&e->backStartDate, date, time);
    // For the trace text only: ordinal 3 becomes 3 + 64 = 67, the letter C, and 0 is shown as a
    // dash.
    const uint8_t ord = e->fsInfo[CT_FS_INFO_DRIVE_OFF];
    char drive[2] = {ord ? static_cast<char>(ord + 64) : '-', '\0'};
    trNlsPrintf(trSrcFile, __LINE__, CT_MSG_ENTRY, e->name, e->fsID, date, time, drive);
  }
  // The entry remembers its own list node, which lets ctGetNextItem and the delete in
  // ctCheckAddFileSpace work from an entry without searching. Adding at the bottom keeps the order
  // in which the server answered.
  e->node = p->list->llInsertAtBottom(p->list, e);
  return e->node ? RC_OK : RC_NO_MEMORY;
}

// A null node yields a null entry, which is how an empty list or the end of a walk shows up to
// callers.
_CorrSInfo* entryOf(LinkedList_t* l, llNode_t* n) {
  return n ? static_cast<_CorrSInfo*>(l->llGetData(l, n)) : nullptr;
}

_CorrSInfo* searchOnFsId(privCorr_t* p, uint32_t id) {
  for (llNode_t* n = p->list->head; n; n = n->next) {
    _CorrSInfo* e = entryOf(p->list, n);
    if (e->fsID == id) return e;
  }
  return nullptr;
}

// Each entry picks its own comparison: a stored "/Home" marked case-insensitive matches "/home",
// while one marked case-sensitive does not. If several entries match, the first in list order
// wins.
_CorrSInfo* searchOnFilespace(privCorr_t* p, const char* name) {
  for (llNode_t* n = p->list->head; n; n = n->next) {
    _CorrSInfo* e = entryOf(p->list, n);
    if (e->caseSensitive ? strcmp(e->name, name) == 0 : StriCmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

// Empties the table: a fresh pool for the entries, the list cleared.
int remTable(corrSTable_t* t) {
  privCorr_t* p = t->priv;
  if (!p) return RC_NO_MEMORY;
  TableLock lock(p->mutex);
  if (!lock.held()) return lock.rc();
  // The list is cleared before the pool goes, so that no list item is left pointing at an entry in
  // destroyed memory.
  if (p->list && !p->list->llIsEmpty(p->list)) p->list->llDeleteAllItems(p->list);
  if (p->pool >= 0) rvqpDestroy(p->pool, __FILE__, __LINE__);
  p->pool = rvqpCreate(kPoolIncKB, __FILE__, __LINE__);
  // The node, token, backup set names and table type are left alone, so a reload asks for the same
  // data again.
  p->backupSetDataType = 0;
  return p->pool >= 0 ? RC_OK : RC_NO_MEMORY;
}

// The buffers a fileSpaceInfo_t points into, zeroed.
struct InfoBuffers {
  char name[CT_FS_NAME_MAX + 1];
  char type[CT_FS_TYPE_MAX + 1];
  uint8_t info[CT_FS_INFO_SIZE];
  char macHfs[CT_FS_NAME_MAX + 1];
  // Its pointers lead into the arrays of this same object, so a copy of fs is usable only as long
  // as this InfoBuffers exists.
  fileSpaceInfo_t fs;
  InfoBuffers() { clear(); }
  // Clears the fields for the next response, keeping the buffers.
  void clear() {
    memset(name, 0, sizeof name);
    memset(type, 0, sizeof type);
    memset(info, 0, sizeof info);
    macHfs[0] = '\0';
    // Resetting the struct also wipes its pointers, so they have to be set again after it, not
    // before.
    fs = fileSpaceInfo_t{};
    fs.name = name;
    fs.type = type;
    fs.fsInfo = info;
    fs.macHfsName = macHfs;
  }
};

// True for the platform named by kNasPlatform or for an API client. The client type comes from the
// session when that call is installed, otherwise from the thread's options; with neither it stays
// 0.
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

// Without an installed loader, only a table that has no backup set names may go on. RC_OK does not
// promise a token, so the caller tests the token again.
int loadToc(Sess_o* s, corrSTable_t* t) {
  const ctSessionCalls* c = calls();
  if (c && c->loadToc) return c->loadToc(s, t);
  return t->priv->backupSetNames ? RC_NOT_SUPPORTED : RC_OK;
}

// The registration's record is its own: the name, drive and delimiter go in,
// the server's answer comes back into the table's record.
int registerFileSpace(Sess_o* s, fileSpaceInfo_t* fs, fileSpec_t* spec) {
  if (!spec) return RC_INVALID_PARM;
  std::unique_ptr<fsRegInfo_t> reg(new (std::nothrow) fsRegInfo_t{});
  if (!reg) return RC_NO_MEMORY;
  snprintf(reg->name, sizeof reg->name, "%s", fs->name);
  reg->driveOrdinal = static_cast<uint8_t>(fs->driveOrdinal);
  reg->delimiter = fs->delimiter;
  // On failure the caller's record is left untouched, since the answer is copied back only after
  // success.
  int rc = fsCheckAdd(s, reg.get(), spec);
  if (rc != RC_OK) return rc;
  fs->fsID = reg->fsID;
  // The type buffer must have room for CT_FS_TYPE_MAX + 1 bytes, as the one in InfoBuffers does;
  // the info buffer must take the whole of reg->info.
  snprintf(fs->type, CT_FS_TYPE_MAX + 1, "%s", reg->type);
  memcpy(fs->fsInfo, reg->info, sizeof reg->info);
  fs->backStartDate = reg->backupStart;
  fs->backCompleteDate = reg->backupComplete;
  fs->incrImageDate = reg->incrImageDate;
  fs->delimiter = reg->delimiter;
  fs->codeSetType = reg->codePage;
  fs->newlyRegistered = reg->added ? 1 : 0;
  return RC_OK;
}

// The update date of the session's policy set; the lowest date without one.
nfDate policySetDate(Sess_o* s) {
  nfDate date{};
  const ctSessionCalls* c = calls();
  policyObject_t* pol = c && c->sessGetPolicy ? c->sessGetPolicy(s) : nullptr;
  if (pmPolicyHdr* h = pol ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr) date = h->actDate;
  return date;
}

// Replaces the table's content with the server's current list. Both locks are scope guards, so
// every return releases the session lock first and the table mutex second. The table mutex is
// re-entrant, which lets remTable take it again from inside this function.
int ctGetTableNormal(Sess_o* s, corrSTable_t* t) {
  privCorr_t* p = t->priv;
  TableLock lock(p->mutex);
  if (!lock.held()) return lock.rc();
  // Several kilobytes of buffers: from the heap, not the caller's stack.
  std::unique_ptr<InfoBuffers> buf(new (std::nothrow) InfoBuffers);
  if (!buf) return RC_NO_MEMORY;
  // The query functions get a modifiable local copy, not the shared constant.
  char pattern[sizeof kAllSpaces];
  memcpy(pattern, kAllSpaces, sizeof pattern);

  SessionLock sl(s);
  if (sl.rc() != RC_OK) return sl.rc();
  // Without this a second load would append to the first and list the filespaces twice.
  if (p->list->llGetNumItems(p->list) > 0) remTable(t);
  // The loader receives the whole table and can set the token, which is why the token is tested
  // again below before a query is chosen.
  if (p->tocSetToken == 0) {
    int rc = loadToc(s, t);
    if (rc != RC_OK) return rc;
  }
  const ctSessionCalls* c = calls();
  const uint8_t unicode = c && c->sessIsUnicodeEnabled && c->sessIsUnicodeEnabled(s) == 1 ? 1 : 0;
  // Starting from a failure covers a missing session table or query function. It also means that c
  // is not null once the check after the query has passed.
  int rc = RC_SESSION_FAILURE;
  if (p->tocSetToken == 0) {
    if (c && c->cuFSQry) rc = c->cuFSQry(s, p->node, pattern, unicode);
  } else if (c && c->cuFSQryEnhanced) {
    rc = c->cuFSQryEnhanced(s, p->node, pattern, unicode, p->tocSetToken);
  }
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_FS, CT_MSG_QUERY_SEND_FAILED, rc);
    return rc;
  }
  if (TR_FS) trNlsPrintf(trSrcFile, __LINE__, CT_MSG_QUERY_START);
  const bool noDelimiter = delimiterIgnored(s);
  for (;;) {
    buf->clear();
    rc = c->cuGetFSQryResp ? c->cuGetFSQryResp(s, &buf->fs) : RC_SESSION_FAILURE;
    // Either code ends the responses normally. If no response came before it, the result is an
    // empty table and RC_OK.
    if (rc == RC_FINISHED || rc == 2) return RC_OK;
    if (rc != RC_OK) {
      // Entries already added are dropped, so a broken query does not leave a partial list that
      // looks complete.
      remTable(t);
      trNlsLogPrintf(trSrcFile, __LINE__, TR_FS, CT_MSG_QUERY_FAILED, rc);
      return rc;
    }
    // A peer's name or type without its terminator must not run on.
    buf->name[CT_FS_NAME_MAX] = '\0';
    buf->type[CT_FS_TYPE_MAX] = '\0';
    // Must come before the support check, which takes the delimiter into account.
    if (noDelimiter) buf->fs.delimiter = 0;
    // Unsupported types are skipped without an error, so the table can hold fewer entries than the
    // server sent.
    if (!fsIsFSTypeSupported(buf->fs.delimiter, buf->fs.type)) continue;
    if (addCorrItem(p, buf->fs) != RC_OK) {
      trNlsLogPrintf(trSrcFile, __LINE__, TR_FS, CT_MSG_ADD_FAILED,
                     static_cast<int>(sizeof(_CorrSInfo)));
      remTable(t);
      return RC_NO_MEMORY;
    }
  }
}

// The two backup set types are filled by the installed objSetLoad function and fail with
// RC_NOT_SUPPORTED without it; other types go through the server query.
int ctGetTable(Sess_o* s, corrSTable_t* t) {
  if (!t || !t->priv) return RC_NO_MEMORY;
  if (t->priv->tableType == CT_TYPE_BACKUPSET || t->priv->tableType == CT_TYPE_LOCAL_BACKUPSET) {
    const ctSessionCalls* c = calls();
    return c && c->objSetLoad ? c->objSetLoad(s, t) : RC_NOT_SUPPORTED;
  }
  return ctGetTableNormal(s, t);
}

int ctGetTableForToken(Sess_o* s, corrSTable_t* t, uint32_t token) {
  if (!t || !t->priv) {
    TRACE(TR_FS, "ctGetTableForToken: corrtable is not valid.\n");
    return RC_NO_MEMORY;
  }
  // The token stays in the table, so later plain ctGetTable calls use it too.
  t->priv->tocSetToken = token;
  return ctGetTable(s, t);
}

int ctRemTable(corrSTable_t* t) { return remTable(t); }

// Registers the filespace with the server and then brings the table into line with the answer,
// without a full reload. The id is written to fsIdOut even when registration fails, holding then
// just the initial value from InfoBuffers; the two early returns above the registration do not
// write it.
int ctCheckAddFileSpace(Sess_o* s, corrSTable_t* t, char* fsName, char driveOrdinal,
                        uint32_t* fsIdOut, fileSpec_t* spec) {
  privCorr_t* p = t->priv;
  TableLock lock(p->mutex);
  if (!lock.held()) return lock.rc();
  std::unique_ptr<InfoBuffers> buf(new (std::nothrow) InfoBuffers);
  if (!buf) return RC_NO_MEMORY;
  snprintf(buf->name, sizeof buf->name, "%s", fsName ? fsName : "");
  buf->fs.driveOrdinal = driveOrdinal;
  // The test only avoids dereferencing a null spec; registerFileSpace then rejects it with
  // RC_INVALID_PARM.
  buf->fs.delimiter = spec ? spec->dirDelimiter : '/';
  int rc = registerFileSpace(s, &buf->fs, spec);
  if (rc == RC_OK) {
    buf->name[CT_FS_NAME_MAX] = '\0';
    buf->type[CT_FS_TYPE_MAX] = '\0';
    // The id from the server decides. Say it answers 7: if newly registered, any entry with id 7
    // is replaced; if not new and 7 is already listed, the table stays as it is; if not new and
    // unlisted, an entry is added.
    _CorrSInfo* same = searchOnFsId(p, buf->fs.fsID);
    if (buf->fs.newlyRegistered) {
      // The old entry's memory stays in the pool until the next load.
      if (same) p->list->llDeleteItem(p->list, same->node);
      addCorrItem(p, buf->fs);
    } else if (!same) {
      addCorrItem(p, buf->fs);
    }
  } else if (rc == 2) {
    // Code 2 ends a listing normally in ctGetTableNormal, but here it is reported as an error.
    rc = RC_FS_NOT_AVAILABLE;
  }
  if (fsIdOut) *fsIdOut = buf->fs.fsID;
  return rc;
}

// Indexed directly by the result of ctCheckFSIntegrity, so the order has to follow the values of
// the CT_ result constants.
const char* const kIntegrityLabels[] = {"is_integral", "no_fs", "incr_date", "del_date",
                                        "pol_date"};

// Compares the last backup's start with the policy and deletion dates. With a start on March 10
// and a policy date of March 1, a deletion on March 5 gives CT_INTEGRAL and one on March 12 gives
// CT_DELETED_SINCE. A policy date of March 10 or later gives CT_POLICY_CHANGED whatever the
// deletion date, because the start must be strictly later.
int ctCheckFSIntegrity(Sess_o* s, corrSTable_t* t, char* fsName) {
  nfDate policy = policySetDate(s);
  int result;
  _CorrSInfo* e = t->ctFindItem(t, 0, fsName);
  if (!e) {
    result = CT_NO_FS;
  } else {
    const nfDate& start = e->backStartDate;
    const nfDate& done = e->backCompleteDate;
    // A year with both bytes zero counts as a date that was never set; lacking either the start or
    // the completion date is enough.
    if ((start.year[0] == 0 && start.year[1] == 0) || (done.year[0] == 0 && done.year[1] == 0)) {
      result = CT_NO_INCR_DATE;
    } else {
      const bool afterPolicy = dateCmp(&start, &policy) > 0;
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

// Passing null starts the walk at the head; null comes back after the last entry. The entry passed
// in must still be linked, since its stored node leads to the next one.
_CorrSInfo* ctGetNextItem(corrSTable_t* t, _CorrSInfo* e) {
  LinkedList_t* l = t->priv->list;
  return entryOf(l, e ? l->llGetNextItem(l, e->node) : l->head);
}

// A non-zero id takes precedence, and the name is not tried if that id is missing; pass 0 to
// search by name. No lock is taken here, and the result points into the table itself.
_CorrSInfo* ctFindItem(corrSTable_t* t, uint32_t fsId, char* fsName) {
  privCorr_t* p = t->priv;
  if (!p || !p->list) {
    TRLOG(TR_FS, "Corr Table Handle is NULL\n");
    return nullptr;
  }
  if (p->list->llIsEmpty(p->list)) return nullptr;
  if (fsId != 0) return searchOnFsId(p, fsId);
  if (fsName) return searchOnFilespace(p, fsName);
  TRACE(TR_FS, "fsFindDrive: No valid search criteria given.\n");
  return nullptr;
}

uint32_t ctGetfsID(corrSTable_t*, _CorrSInfo* e) { return e ? e->fsID : 0; }
char* ctGetFilespaceName(corrSTable_t*, _CorrSInfo* e) { return e ? e->name : nullptr; }
char* ctGetMacHfsFsName(corrSTable_t*, _CorrSInfo*) { return nullptr; }
int ctGetBIsMacHfsFS(corrSTable_t*, _CorrSInfo*) { return 0; }
// A null entry is reported as case-sensitive.
int ctGetBIsFSCaseSensitive(corrSTable_t*, _CorrSInfo* e) {
  return e ? static_cast<int>(e->caseSensitive) : 1;
}
// This accessor and the ones after it, down to ctGetFsRenameState, dereference the entry, so it
// must not be null. Returned strings belong to the entry's pool and must not be freed.
char* ctGetFsAccess(corrSTable_t*, _CorrSInfo* e) { return e->access; }
char* ctGetFilespaceType(corrSTable_t*, _CorrSInfo* e) { return e->type; }
// The output needs room for three bytes. Ordinals 1 to 26 map to A to Z: 4 gives 68, so "D:".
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

// qsort passes the addresses of array slots, and the slots are pointers themselves, hence the
// double dereference. The order is by byte value, even for case-insensitive entries.
int sortOnFilespace(const void* a, const void* b) {
  return strcmp((*static_cast<_CorrSInfo* const*>(a))->name,
                (*static_cast<_CorrSInfo* const*>(b))->name);
}

// Returns the entries sorted by name and ended by a null pointer. The array comes from dsMalloc
// and belongs to the caller, while the entries still belong to the table and go away with its next
// reload.
_CorrSInfo** ctMakeIndexArray(corrSTable_t* t) {
  const uint32_t n = t->ctGetNumEntries(t);
  // One slot more than the entries, so an empty table still gets an array.
  _CorrSInfo** a = static_cast<_CorrSInfo**>(dsMalloc((n + 1) * sizeof(_CorrSInfo*)));
  if (!a) return nullptr;
  uint32_t i = 0;
  // The bound on i keeps the walk inside the allocation even if the list has grown since it was
  // counted.
  for (_CorrSInfo* e = t->ctGetNextItem(t, nullptr); e && i < n; e = t->ctGetNextItem(t, e))
    a[i++] = e;
  a[i] = nullptr;
  // Only the i real entries are sorted, so the null terminator stays last.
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
  // Values above CT_TYPE_LOCAL_BACKUPSET fall back to the normal type.
  t->priv->tableType = tableType <= CT_TYPE_LOCAL_BACKUPSET ? tableType : CT_TYPE_NORMAL;
}

// Entries already in the table keep the flag computed when they were added, so set this before
// loading.
void ctSetCaseSensitivity(corrSTable_t* t, int v) { t->priv->caseSensitivity = v; }
// A thread holding this lock can still call the methods that lock for themselves, because the
// mutex nests; each successful lock needs its own unlock.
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
  // Null is refused here, whereas new_CorrSTable accepts it as having no names.
  if (!names) return RC_NO_MEMORY;
  return replaceText(&t->priv->backupSetNames, names);
}
void ctSetBackupSetDataType(corrSTable_t* t, uint8_t v) { t->priv->backupSetDataType = v; }
void ctSetBackupSetStatusOutput(corrSTable_t* t, DccStatusOutput* out) {
  t->priv->statusOutput = out;
}

// Template copied into each new table, which then gets its own priv. The functions find their
// state only through the table passed as first argument.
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
  // The node has to be set before the load, because the query sends the stored node name. A null
  // node keeps the current one.
  if (node) ctTempSetFromNode(t, const_cast<char*>(node));
  t->ctGetTable(s, t);
}
const void* hookFind(corrSTable_t* t, const char* fs) {
  return t ? t->ctFindItem(t, 0, const_cast<char*>(fs)) : nullptr;
}
// The pointer must be one that hookFind returned; callers see entries only as opaque pointers.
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

// Also used on half-built tables from new_CorrSTable, hence the test before each release.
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

// Builds an empty table without contacting the server. The strings are copied, so the caller keeps
// its own, and null is accepted for each. On any failure all that was built is released and null
// is returned.
corrSTable_t* new_CorrSTable(char* node, char* backupSetNames, uint32_t tocSetToken,
                             uint8_t backupSetDataType, char* objSetName, uint8_t location) {
  corrSTable_t* t = static_cast<corrSTable_t*>(dsMalloc(sizeof(corrSTable_t)));
  if (!t) return nullptr;
  *t = kOps;
  // Zeroed memory is required: replaceText frees a non-null old value, and freeTable releases
  // whatever members are set.
  privCorr_t* p = static_cast<privCorr_t*>(dsCalloc(1, sizeof(privCorr_t)));
  t->priv = p;
  if (!p) {
    freeTable(t);
    return nullptr;
  }
  // Assigned before any path that reaches freeTable with priv set, since the zero left by dsCalloc
  // would pass there for a valid pool.
  p->pool = rvqpCreate(kPoolIncKB, __FILE__, __LINE__);
  clientOptions* o = optGetThreadOptionP();
  p->tableType = o && o->opt.LOCALBACKUPSET ? CT_TYPE_LOCAL_BACKUPSET : CT_TYPE_NORMAL;
  p->caseSensitivity = 0;
  p->tocSetToken = tocSetToken;
  p->backupSetDataType = backupSetDataType;
  p->location = location;
  p->list = new_LinkedList(nullptr, 0);
  p->mutex = pkCreateMutex();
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
  // Emptying leaves a fresh pool behind, which freeTable then destroys.
  if (t->priv) t->ctRemTable(t);
  freeTable(t);
}

// Changes only the name used by the next query; entries loaded for the previous node stay until
// then.
void ctTempSetFromNode(corrSTable_t* t, char* node) {
  if (!t || !t->priv) return;
  TableLock lock(t->priv->mutex);
  if (!lock.held()) return;
  replaceText(&t->priv->node, node);
}

uint8_t ctGetTableType(corrSTable_t* t) { return t->priv->tableType; }
// The pointer belongs to the table and is valid only until the node is replaced or the table
// deleted.
const char* ctGetNodeName(corrSTable_t* t) { return t->priv->node; }
const char* ctGetBackupSetNames(corrSTable_t* t) { return t->priv->backupSetNames; }

// Adds without looking for an existing entry of the same id or name. The name, type and info bytes
// are copied, so the caller may reuse its buffers.
int ctAddItem(corrSTable_t* t, const fileSpaceInfo_t* info) {
  if (!t || !t->priv || !info) return RC_INVALID_PARM;
  TableLock lock(t->priv->mutex);
  if (!lock.held()) return lock.rc();
  return addCorrItem(t->priv, *info);
}

void ctInstallFsTableHooks() {
  // Both hook tables have static storage, so the registered pointers stay valid after this
  // returns.
  dsSetFsTableHooks(&kParserHooks);
  psSetServerFSTableHooks(&kPlatformHooks);
}
