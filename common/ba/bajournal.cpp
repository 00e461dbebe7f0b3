/*
 * Runs one journal-based backup request: it asks the journal for changed entries and passes them
 * to the transaction producer or to the installed journal calls. BaJournaled starts the producer,
 * sends the query and, unless the query thread is disabled, starts a reader thread with a fifo
 * between it and the loop. responseLoop then takes one entry at a time until the list is complete
 * or a result stops it. Only a complete list reaches tlEnd; a loop that stops early leaves its
 * result code with the producer. While an entry is handled, the spec's file specification is lent
 * to it and then put back.
 */
#include "common/ba/bajournal.h"

#include <cstring>

#include "common/ba/jnlclient.h"
#include "common/ba/txnblock.h"
#include "common/ba/txnitemops.h"
#include "common/ba/txnproducer.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/unx/psfsquery.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/ut/fifo.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr uint16_t kExpireObjectType = 255;
constexpr long kJnlDeleteForever = 0x7FFFFFFF;  // the entry is done with, whatever its time
constexpr int kItemExpire = 5;

// Until baSetJournalCalls installs others, changed objects and renamed directories answer
// RC_NOT_SUPPORTED, which stops the response loop at the first such entry. Expired objects do not
// pass through these calls.
const baJournalCalls_t kBuiltInCalls = {
    .changedObject = [](backupPrivObject_t*, backupSpec*, fileSpec_t*, jnlFlag,
                        unsigned short) { return RC_NOT_SUPPORTED; },
    .renamedDir = [](backupPrivObject_t*, backupSpec*, fileSpec_t*, jnlFlag) {
      return RC_NOT_SUPPORTED;
    },
};
baJournalCalls_t jnlCalls = kBuiltInCalls;

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// Passes a TxnStatusRec through the callback's TxnBlock pointer, so a callback must check for
// BA_CB_SPEC_STATUS before reading the argument; BA_CB_JNL_ENTRY passes a real TxnBlock. The
// record lives in this stack frame and is gone after the call.
void reportStatus(backupPrivObject_t* bo, uint32_t kind, uint32_t value, fileSpec_t* fs) {
  if (bo->callback == nullptr) return;
  TxnStatusRec rec{};
  rec.statusKind = kind;
  rec.value = value;
  rec.fileSpec = fs;
  bo->callback(BA_CB_SPEC_STATUS, reinterpret_cast<TxnBlock*>(&rec), bo->callbackData);
}

// What one run holds; released by end() in every case.
struct JournalRun {
  backupPrivObject_t* bo;
  Comm_p* sess;
  Comm_p* resp = nullptr;
  fifoObject* queue = nullptr;  // null: the loop reads the pipe itself
  jnlQueryRespThreadArgs reader;
  char** parts = nullptr;  // the reader's cache of file systems
  const char* server;
  const char* node;

  void end() {
    // The reader is ended first because it was given the queue and the response pipe, which are
    // released after it. This also runs when no reader was started, so the reader arguments must
    // then still be zeroed, as run{} in BaJournaled leaves them.
    jnlEndQueryResponseThread(&reader);
    if (queue != nullptr) deletefifoObject(queue);
    queue = nullptr;
    psFreeFSList(parts);
    parts = nullptr;
    if (resp != nullptr) jnlClose(sess, resp);
    resp = nullptr;
  }
};

// An entry of another file space that is not a mount point inside this one
// is not this run's to back up: the journal forgets it.
bool foreignEntry(JournalRun& run, fileSpec_t* request, fileSpec_t* entry,
                  unsigned short objectType) {
  // An entry is foreign only when both names are known and differ; a null on either side keeps it
  // in this run.
  if (request->fs == nullptr || entry->fs == nullptr || strcmp(request->fs, entry->fs) == 0)
    return false;
  if (entry->fsIsVMP != 0) return false;
  const char* full = fmGetActualFullName(entry);
  int rc = jnlNotify(run.sess, run.server, run.node, orEmpty(full), kJnlDeleteForever, objectType,
                     deleteJournalEntry, 0);
  // A failed notify is only logged: the entry is skipped in this run either way.
  if (rc != 0)
    TRLOG(TR_JOURNAL, "baJournaled(): jnlNotify(deleteJournalEntry): failed, rc=%d.\n", rc);
  return true;
}

int handleEntry(JournalRun& run, backupSpec* spec, fileSpec_t* request, fileSpec_t* entry,
                jnlFlag kind, unsigned short objectType) {
  backupPrivObject_t* bo = run.bo;
  if (foreignEntry(run, request, entry, objectType)) return 0;
  Attrib attr{};
  // The callback sees the entry before any work is done on it, with zeroed attributes; the type
  // set below for an expired object does not reach it.
  if (bo->callback != nullptr) {
    TxnBlock item{};
    item.itemKind = TXN_ITEM_FILE;
    item.fileSpec = entry;
    item.attr = attr;
    bo->callback(BA_CB_JNL_ENTRY, &item, bo->callbackData);
  }
  switch (kind) {
    case expireObject:
      attr.type = kExpireObjectType;
      return tlBackObj(bo->producer, kItemExpire, entry, &attr);
    case renameDirOldName:
    case renameDirNewName:
      return jnlCalls.renamedDir(bo, spec, entry, kind);
    default:
      return jnlCalls.changedObject(bo, spec, entry, kind, objectType);
  }
}

// The response loop: 0 after a complete list, else the result that stops it.
int responseLoop(JournalRun& run, backupSpec* spec, fileSpec_t* request, bool* complete) {
  backupPrivObject_t* bo = run.bo;
  bool hitsReported = false;
  for (;;) {
    long objectTime = 0;
    unsigned short objectType = 0;
    unsigned hits = 0;
    // Starts as a read error, so a call that returned no entry and left it unset would end the
    // loop instead of repeating it.
    jnlFlag action = journalReadError;
    fileSpec_t* entry = jnlNextQueryResp(run.sess, run.resp, &objectTime, &objectType, &hits,
                                         &action, &run.parts, run.queue);
    if (entry != nullptr) {
      spec->fileSpec = entry;
      const int rc = handleEntry(run, spec, request, entry, action, objectType);
      // An entry handed on (a queued rename) has left spec's place.
      if (spec->fileSpec == entry) fmDeleteFileSpec(entry);
      // Put back before the result is looked at, so an early return does not leave the spec
      // pointing at a deleted entry.
      spec->fileSpec = request;
      if (rc != 0) return rc;
      continue;
    }
    switch (action) {
      case journalQueryInProgress:
      case journalQueryHeartbeat:
        reportStatus(bo, BA_JNL_KIND_PROGRESS, 0, nullptr);
        break;
      case journalQueryResults:
      case noMoreEntries:
        // Both carry the hit count; the list's size is reported once.
        if (!hitsReported) reportStatus(bo, BA_JNL_KIND_HITS, hits, nullptr);
        hitsReported = true;
        if (action == noMoreEntries) {
          *complete = true;
          return 0;
        }
        break;
      case journalReadError:
        TRLOG(TR_JOURNAL, "BaJournaled(): jnlNextQueryResp(): returned journal read error.\n");
        reportStatus(bo, BA_JNL_KIND_READ_ERROR, 0, nullptr);
        // The list broke off partway, so the producer is aborted here; a failed query below
        // returns without doing so.
        tlAbort(bo->producer);
        return RC_JNL_READ_ERROR;
      case journalQueryFailure:
        TRLOG(TR_JOURNAL, "BaJournaled(): jnlNextQueryResp(): returned journal query error.\n");
        reportStatus(bo, BA_JNL_KIND_FAILED, 0, nullptr);
        return RC_JNL_QUERY_FAILED;
      default:
        // Also an entry whose name could not be parsed: it comes without a
        // file specification.
        TRLOG(TR_JOURNAL,
              "BaJournaled(): jnlNextQueryResp() returned unknown journal  response %d .\n",
              static_cast<int>(action));
        return RC_UNKNOWN_ERROR;
    }
  }
}

}  // namespace

// Copies the table, so the caller's may go out of scope afterwards; null restores the built-in
// calls. No lock guards it, so it should be set before a run starts.
void baSetJournalCalls(const baJournalCalls_t* calls) {
  jnlCalls = calls != nullptr ? *calls : kBuiltInCalls;
}

int BaJournaled(backupPrivObject_t* bo, backupSpec* spec) {
  fileSpec_t* request = spec->fileSpec;
  JournalRun run{};
  run.bo = bo;
  run.sess = bo->jnlComm;
  run.server = orEmpty(bo->sess != nullptr ? sessGetString(bo->sess, SESS_SERVER_NAME) : nullptr);
  run.node = orEmpty(bo->sess != nullptr ? sessGetString(bo->sess, SESS_FROM_NODE) : nullptr);
  spec->processed = 1;
  if (!TEST_JNLDISABLEQUERYTHREAD.set) {
    run.queue = newfifoObject();
    // Nothing needs releasing yet, so this return may skip end(); the later paths all pass through
    // it.
    if (run.queue == nullptr) return RC_NO_MEMORY;
  }
  // Without a journal connection the run fails here, before the producer is started.
  int rc = run.sess == nullptr ? RC_NOT_SUPPORTED : tlInit(bo->producer, spec->txnMode);
  if (rc == 0) {
    reportStatus(bo, BA_JNL_KIND_QUERY, 0, request);
    rc = jnlQuery(run.sess, &run.resp, run.server, run.node, request, spec->isSubdirsIncluded);
  }
  if (rc == 0 && run.queue != nullptr) {
    // The id is the low 32 bits of the structure's address: 0x7ffd12345678 gives 0x12345678.
    run.reader.threadId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&run.reader));
    rc = JnlStartQueryResponseThread(run.sess, run.resp, run.queue, &run.reader);
  }
  bool complete = false;
  if (rc == 0) rc = responseLoop(run, spec, request, &complete);
  spec->fileSpec = request;
  // The return value comes from tlEnd alone. If the loop stops with RC_JNL_READ_ERROR, for
  // example, that code goes to the producer and 0 is returned, so callers must look for the
  // failure there.
  int result = 0;
  if (complete) {
    result = tlEnd(bo->producer);
  } else {
    tlSetFuncSpecRC(bo->producer, rc);
  }
  run.end();
  TRACE(TR_JOURNAL, "BaJournaled(): ends, rc %d.\n", result);
  return result;
}
