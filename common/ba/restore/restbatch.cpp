// Fetching a classic restore list in batches and writing the objects the
// server streams back.
#include "common/ba/restore/restbatch.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/pipeline/sessstream.h"
#include "common/ba/restore/nqrloop.h"
#include "common/ba/restore/nqrwriter.h"
#include "common/ba/restore/restdest.h"
#include "common/ba/restore/restdirs.h"
#include "common/ba/restore/restlink.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restmedia.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restorder.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/resttransform.h"
#include "common/ba/restore/restwrite.h"
#include "common/ba/status/rcbdata.h"
#include "common/com/commopt.h"
#include "common/com/session.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/dc/dclist.h"
#include "common/enc/crypto.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/hlopen.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

bool isSymlink(const RestEntry_t* e) { return (e->type & ATTRIB_SUBTYPE_MASK) == ATTRIB_SUB_SYMLINK; }
bool isDir(const Attrib& a) { return (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR; }
bool hasLinkChain(const RestEntry_t* e) {
  return (e->type & RL_TYPE_HARDLINK) && e->nextLink != nullptr;
}
bool linkKinds(const RestorePrivObject_t* ro) {
  return ro->rpType == RP_BACKUP || ro->rpType == RP_ARCHIVE;
}

int report(RestorePrivObject_t* ro, int type, int value) {
  if (!ro->callback) return RC_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, 0, 0.0, 0);
}

// The status record names the entry as stored and where it goes; attr,
// when given, holds the entry's attributes already unpacked.
void fillRecord(RestorePrivObject_t* ro, RestEntry_t* e, fileSpec_t* dest,
                const Attrib* attr = nullptr) {
  rCallBackData* rec = ro->cbDataP;
  if (!rec) return;
  rec->fsID = e->place->fsID;
  rec->srcFs = e->place->fs;
  rec->srcHl = e->place->hl;
  rec->srcLl = e->ll;
  rec->fs = dest ? dest->fs : e->place->destFs;
  rec->hl = dest ? dest->hl : e->place->destHl;
  rec->ll = dest ? dest->ll : e->destLl;
  rec->attrP = rlRecordAttrib(ro, e, attr);
  rec->destSpecP = dest;
  rec->bHasDest = e->place->hasDest;
  rec->bActive = e->isActive;
}

// The record must not keep pointing at a specification about to be freed;
// null clears whatever destination it names.
void clearRecordDest(RestorePrivObject_t* ro, fileSpec_t* dest) {
  rCallBackData* rec = ro->cbDataP;
  if (rec && (dest == nullptr || rec->destSpecP == dest)) {
    rec->destSpecP = nullptr;
    rec->fs = rec->hl = rec->ll = nullptr;
  }
}

struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecDeleter>;

uint8_t repositoryOf(const RestorePrivObject_t* ro) {
  return ro->rpType == RP_BACKUP ? RB_REPOSITORY_BACKUP : RB_REPOSITORY_ARCHIVE;
}

uint32_t tocTokenOf(RestoreSpec_t* spec) {
  corrSTable_t* t = spec ? spec->fsTableP : nullptr;
  return t && t->ctGetTocSetToken ? t->ctGetTocSetToken(t) : 0;
}

int sendRetrieve(RestorePrivObject_t* ro, RestoreSpec_t* spec, const uint64_t* ids, uint16_t n,
                 int mountWait) {
  const uint8_t wait = mountWait == 1 ? MOUNT_WAIT : 1;
  const uint32_t token = ro->rpType == RP_BACKUP ? tocTokenOf(spec) : 0;
  if (token != 0) return cuObjRtrvEnhanced(ro->sessP, ids, n, repositoryOf(ro), wait, token);
  return cuObjRtrv(ro->sessP, ids, n, repositoryOf(ro), wait);
}

uint64_t idAt(const uint8_t* verb, unsigned off) {
  return (static_cast<uint64_t>(cuGetU32(verb, off)) << 32) | cuGetU32(verb, off + 4);
}

// A partly written object is abandoned: the writer keeps it beside the
// destination under a temporary name, so the destination stays as it was.
void dropOpenObject(RestoreData_t* rd) {
  if (rcObjectOpen(rd)) rcAbandonRestoreFile(rd);
}

// Retries a single object while it asks to, reopening a lost session.
int processOne(void* rObj, RestoreSpec_t* spec, RestEntry_t* e);

int reopenAfter(RestorePrivObject_t* ro, int rc) {
  if (rc >= 0) return rc;
  const int answer = ReopenSess(ro->sessP, rcHandleReopenCallBack, ro);
  if (answer == RC_RB_SESSION_KEPT) return rc;
  return answer == 0 ? RC_RB_RETRY : answer;
}

int processOne(void* rObj, RestoreSpec_t* spec, RestEntry_t* e) {
  RestorePrivObject_t* ro = obj(rObj);
  // Each pass either finishes the object or follows a retry answer; a
  // server that keeps answering retry is given up on.
  constexpr int kMaxTries = 64;
  int rc = RC_RB_RETRY;
  for (int i = 0; i < kMaxTries && (rc == RC_RB_RETRY || rc == RC_RB_RETRY_MOUNT); ++i)
    rc = reopenAfter(ro, ProcessFile(rObj, e->place->spec ? e->place->spec : spec, e));
  return rc;
}

// What ProcessBatchList does with a batch that did not complete.
// CurrentDone: the object the stream was at failed and was reported where
// the failure was met; the rest goes one by one.
enum class BatchFail { Return, FirstDoneReport, Report, ReportReturn, OneByOne, CurrentDone };

BatchFail batchFailKind(int rc) {
  switch (rc) {
    case RC_SYMLINK: return BatchFail::CurrentDone;
    case 1: case 3: case 6: case 7: case 8: case 11: case 12: case 13: case 101: case 126:
      return BatchFail::Return;
    case 144: case 167: case 197: case 204: case 209: case 236: case 288: case 935: case 4580:
    case 4583: case 4584:
      return BatchFail::FirstDoneReport;
    case 159: return BatchFail::Report;
    case 4581: case 5801: case 5802: return BatchFail::ReportReturn;
    case 2: case 4: case 5: case 9: case 10: case 14: case 15: case -250: case 122: case 137:
    case 143: case 150: case 164: case 165: case 166: case 176: case 274: case 440: case 645:
      return BatchFail::OneByOne;
    default:
      if ((rc >= 105 && rc <= 112) || (rc >= 116 && rc <= 119) || (rc >= 127 && rc <= 130))
        return BatchFail::OneByOne;
      return BatchFail::Return;
  }
}

// Codes of a single object that count as done without a report (a link
// refused on its way was reported where it was met).
bool fileRcIsZero(int rc) {
  switch (rc) {
    case 0: case 5: case -250: case 105: case 106: case 107: case 109: case 110: case 112:
    case 122: case 128: case 129: case 130: case 137: case 150: case 164: case 165: case 166:
    case 176: case 274: case 440: case RC_SYMLINK:
      return true;
    default: return rc >= 116 && rc <= 119;
  }
}

bool fileRcReported(int rc) {
  switch (rc) {
    case 108: case 144: case 159: case 167: case 197: case 204: case 209: case 236: case 288:
    case 935: case 4580: case 4582: case 4583: case 4584:
      return true;
    default: return false;
  }
}

// The answer of a failure report: 140 goes on with keep, else the answer.
int answerOr(int answer, int keep) { return answer == RC_CONTINUE ? keep : answer; }

struct Collected {
  std::vector<RestEntry_t*> batch;
  RestEntry_t* single = nullptr;  // a link that stopped the collecting
  uint32_t next = 0;              // where the next collecting starts
  int rc = 0;
};

// Collects the next batch from start; marks processed what it passes.
Collected collect(RestorePrivObject_t* ro, RestoreSpec_t* spec, RestEntry_t** list,
                  uint32_t count, uint32_t start, unsigned groupMax, bool* processed) {
  Collected c;
  uint64_t total = 0;
  uint32_t idBytes = 8;
  clientOptions* opts = ro->sessP ? sessGetOptions(ro->sessP) : nullptr;
  const uint64_t byteLimit = opts ? opts->opt.TXNBYTELIMIT : UINT64_MAX;
  uint32_t i = start;
  for (; i < count; ++i) {
    RestEntry_t* e = list[i];
    if (e->done) continue;
    RestoreSpec_t* es = e->place->spec ? e->place->spec : spec;
    if (linkKinds(ro) && isSymlink(e)) {
      c.single = e;
      *processed = true;
      break;
    }
    Attrib attr;
    rlEntryAttrib(e, &attr);
    if (fioIsUnknownAttribFormat(&attr) == 1 || e->type == 0xFFFF) {
      e->done = 1;
      *processed = true;
      fillRecord(ro, e, nullptr);
      report(ro, RCB_FAILED, RC_RB_UNREADABLE);
      if (c.batch.empty())
        c.rc = es->srcFileSpec && es->srcFileSpec->isSystemObject ? RC_RB_UNREADABLE : 0;
      ++i;
      break;
    }
    if (!c.batch.empty()) {
      const bool oneOnly = ro->rpType == 2 && !es->bInactive;
      if (total + e->size > byteLimit || idBytes + 8 > RB_ID_LIST_MAX ||
          c.batch.size() >= groupMax || oneOnly)
        break;
    }
    total += e->size;
    c.batch.push_back(e);
    idBytes += 8;
    *processed = true;
  }
  c.next = c.single ? i + 1 : i;
  return c;
}

}  // namespace

int rcHandleReopenCallBack(Sess_o*, unsigned char state, void* data, char* text) {
  RestorePrivObject_t* ro = obj(data);
  if (!ro || state < 1 || state > RCB_REOPEN_LAST - RCB_REOPEN_FIRST + 1) return RC_CONTINUE;
  if (ro->cbDataP) ro->cbDataP->reopenName = text;
  const int answer = report(ro, RCB_REOPEN_FIRST + state - 1, 0);
  if (ro->cbDataP) ro->cbDataP->reopenName = nullptr;
  return answer;
}

namespace {

// The delta list rebuilds the sub-file pairs of this list; its working files
// and directories go once every batch has been fetched, however it ended.
void beginDeltaList(RestorePrivObject_t* ro) {
  if (ro->dcListP != nullptr) ro->dcListP->restoreKind = DC_RESTORE_CLASSIC;
}

void finishDeltaList(RestorePrivObject_t* ro) {
  dcListObj_t* list = ro->dcListP;
  if (list == nullptr || list->itemList == nullptr || list->dirList == nullptr) return;
  list->cleanUp(ro, list);
  list->destroyMemPool(list);
}

// The directories of this list keep their recorded attributes back until
// every batch has been fetched (the list is sorted with its directories
// first). Without a list of its own (no memory) each gets them at once.
RestDirList* beginDirList(RestorePrivObject_t* ro) {
  if (ro->restDirsP != nullptr) return nullptr;
  ro->restDirsP = rcNewDirList();
  return ro->restDirsP;
}

void finishDirList(RestorePrivObject_t* ro, RestDirList* mine) {
  if (mine == nullptr) return;
  const int rc = rcPutBackDirs(mine);
  if (rc != 0) TRACE(TR_RESTORE, "rpDoIt: directory attributes not all put back, rc %d\n", rc);
  rcDeleteDirList(mine);
  ro->restDirsP = nullptr;
}

// The writer threads of the list's batches, kept from one batch to the
// next while rpDoIt runs (none when the restore object has some already).
class ListWriter {
 public:
  explicit ListWriter(RestorePrivObject_t* ro) : ro_(ro) {
    if (ro_->batchWriterP != nullptr || !nqrWriterOn()) return;
    // Its files' names are found free before they are handed: the writers
    // look in no directory, and need no time the restore began.
    mine_ = std::make_unique<NqrWriter>(0);
    ro_->batchWriterP = mine_.get();
  }
  ~ListWriter() {
    if (mine_ != nullptr) ro_->batchWriterP = nullptr;
  }
  ListWriter(const ListWriter&) = delete;
  ListWriter& operator=(const ListWriter&) = delete;

 private:
  RestorePrivObject_t* ro_;
  std::unique_ptr<NqrWriter> mine_;
};

}  // namespace

int rpDoIt(void* rObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!ro || !spec) return RC_INVALID_PARM;
  if (ro->bBusy) return RC_RB_LIST_BUSY;
  if (ro->listCount == 0 || !ro->listP) return 0;
  ro->bBusy = 1;
  beginDeltaList(ro);
  RestDirList* dirs = beginDirList(ro);
  const ListWriter writers(ro);
  auto** list = static_cast<RestEntry_t**>(ro->listP);
  TRACE(TR_RESTORE, "rpDoIt: %u entries\n", ro->listCount);

  bool processed = false;
  int rc = 0;
  fillRecord(ro, list[0], nullptr);
  rc = report(ro, RCB_START, 0);
  if (rc != RP_ANSWER_ABORT) {
    rc = 0;
    rpOrderRestList(ro, spec);
    list = static_cast<RestEntry_t**>(ro->listP);
    const uint32_t count = ro->listCount;
    unsigned groupMax = ro->sessP ? sessGetUint16(ro->sessP, SESS_TXN_GROUP_LIMIT) : 0;
    if (groupMax == 0) groupMax = 1;
    uint32_t start = 0;
    // A server that answers retry for ever would hold the restore here; each
    // retry of a batch restarts it from where it began.
    constexpr int kMaxBatchRetries = 64;
    int retries = 0;
    while (start < count) {
      Collected c = collect(ro, spec, list, count, start, groupMax, &processed);
      rc = c.rc;
      if (rc == 0 && c.batch.size() == 1) {
        RestEntry_t* e = c.batch[0];
        if (!e->done) {
          rc = processOne(ro, spec, e);
          if (linkKinds(ro) && hasLinkChain(e))
            rc = HardLinkRestore(ro, e->place->spec ? e->place->spec : spec, e, rc, processOne);
          e->done = 1;
        }
      } else if (rc == 0 && c.batch.size() > 1) {
        RestoreSpec_t* bs = c.batch.back()->place->spec ? c.batch.back()->place->spec : spec;
        rc = ProcessBatchList(ro, bs, c.batch.data(), static_cast<unsigned>(c.batch.size()));
        for (int i = 0; i < kMaxBatchRetries && rc == RC_RB_RETRY_MOUNT; ++i)
          rc = ProcessBatchList(ro, bs, c.batch.data(), static_cast<unsigned>(c.batch.size()));
        rc = reopenAfter(ro, rc);
      }
      if (rc == RC_RB_RETRY && ++retries < kMaxBatchRetries) continue;
      if (rc == 0 && c.single) {
        rc = processOne(ro, spec, c.single);
        c.single->done = 1;
      }
      if (rc != 0) break;
      retries = 0;
      start = c.next;
    }
    if (rc != 0 && rc != RP_ANSWER_ABORT) {
      TRACE(TR_RESTORE, "rpDoIt: ended with %d\n", rc);
      finishDirList(ro, dirs);
      finishDeltaList(ro);
      return rc;  // the list stays busy; the restore object's end frees it
    }
  }

  finishDirList(ro, dirs);
  if (ro->sessP && sessGetUint8(ro->sessP, SESS_DESTINATION) == 1 && processed) {
    rmGetLfStatsFromVS(ro->sessP, ro->cbDataP);
    const int answer = report(ro, RCB_LANFREE_STATS, 0);
    if (rc == 0) rc = answer;
  }
  fileSpec_t* src = spec->srcFileSpec;
  const bool fromList = src && src->isFileListObj;
  if (rc != RP_ANSWER_ABORT && !fromList && spec->objType != 0x4000000 &&
      spec->objType != 0x8000000 && processed) {
    if (ro->cbDataP) {
      // The entries' names go with the list; the end names the request.
      clearRecordDest(ro, nullptr);
      ro->cbDataP->srcFs = src ? src->fs : nullptr;
      ro->cbDataP->srcHl = src ? src->hl : nullptr;
      ro->cbDataP->srcLl = src ? src->ll : nullptr;
      ro->cbDataP->attrP = nullptr;
    }
    report(ro, RCB_FINISHED, rc == RC_CONTINUE ? 0 : rc);
  }
  finishDeltaList(ro);
  ro->bBusy = 0;
  rpAbort(ro, spec);
  ro->listCount = 0;
  ro->listCapacity = 0;
  if (rc != 0) TRACE(TR_RESTORE, "rpDoIt: rc %d\n", rc);
  if (rc == RC_CONTINUE) rc = 0;
  return processed ? rc : RC_RB_NOTHING_DONE;
}

int ProcessBatchList(void* rObj, RestoreSpec_t* spec, RestEntry_t** batch, unsigned count) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!ro || !batch || count == 0) return RC_INVALID_PARM;
  RestoreData_t rd{};
  rcSetupRestData(ro, spec, &rd);
  std::vector<uint64_t> ids(count);
  for (unsigned i = 0; i < count; ++i) ids[i] = batch[i]->versId;

  int rc = cuBeginTxn(ro->sessP);
  if (rc != 0) {
    TRACE(TR_RESTORE, "ProcessBatchList: BeginTxn failed, rc %d\n", rc);
    rcDestroyRestData(&rd);
    return rc;
  }
  rc = sendRetrieve(ro, batch[0]->place->spec ? batch[0]->place->spec : spec, ids.data(),
                    static_cast<uint16_t>(count), batch[0]->mountWait);
  if (rc != 0) {
    TRACE(TR_RESTORE, "ProcessBatchList: retrieve failed, rc %d\n", rc);
    rcDestroyRestData(&rd);
    return rc;
  }
  unsigned index = 0;
  bool streamOver = false;
  rc = ReceiveAndProcessVerbs(ro, batch[0]->place->spec ? batch[0]->place->spec : spec, &rd, batch,
                              count, &index, &streamOver);
  if (rc == 0) {
    for (unsigned i = 0; i < count && rc == 0; ++i)
      if (linkKinds(ro) && hasLinkChain(batch[i]))
        rc = HardLinkRestore(ro, batch[i]->place->spec ? batch[i]->place->spec : spec, batch[i], 0,
                             processOne);
  } else if (rc > 0) {
    // A lost session has no stream left to drain, nor one whose end came.
    const int frc = streamOver ? 0 : cuFlushServerStream(ro->sessP);
    if (frc != 0) rc = frc;
    dropOpenObject(&rd);
  } else {
    dropOpenObject(&rd);
  }
  rcDestroyRestData(&rd);
  if (rc == 0) return 0;

  fillRecord(ro, batch[index < count ? index : 0], nullptr);
  switch (batchFailKind(rc)) {
    case BatchFail::Return: return rc;
    case BatchFail::FirstDoneReport:
      batch[0]->done = 1;
      report(ro, RCB_FAILED, rc);
      break;
    case BatchFail::Report: report(ro, RCB_FAILED, rc); break;
    case BatchFail::ReportReturn: return answerOr(report(ro, RCB_FAILED, rc), 0);
    case BatchFail::OneByOne: break;
    case BatchFail::CurrentDone:
      if (index < count) batch[index]->done = 1;
      break;
  }
  for (unsigned i = 0; i < count; ++i) {
    RestEntry_t* e = batch[i];
    if (e->done) continue;
    rc = processOne(ro, spec, e);
    e->done = 1;
    if (linkKinds(ro) && hasLinkChain(e))
      rc = HardLinkRestore(ro, e->place->spec ? e->place->spec : spec, e, rc, processOne);
    if (rc != 0) return rc;
  }
  return 0;
}

int ProcessFile(void* rObj, RestoreSpec_t* spec, RestEntry_t* entry) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!ro || !spec || !entry) return RC_INVALID_PARM;
  RestoreSpec_t* es = entry->place->spec ? entry->place->spec : spec;
  SpecPtr dest(getDestFileSpec(es, entry));
  if (!dest) return RC_NO_MEMORY;
  fillRecord(ro, entry, dest.get());
  SpecPtr dir(fmNewFileSpec(dest->fs ? dest->fs : "", dest->hl ? dest->hl : "", ""));
  if (!dir) {
    clearRecordDest(ro, dest.get());
    return RC_NO_MEMORY;
  }
  // The directory's times, read and put back through the walk the restore
  // writes by: never by a name that a link swapped into the path redirects.
  Attrib dirAttr{};
  const bool haveDirAttr = hlRestoredDirTimes(dir.get(), &dirAttr) == 0;

  int rc = 0;
  if (linkKinds(ro) && isSymlink(entry)) {
    rc = RestoreSymLink(ro, es, entry, dest.get());
    if (!es->bPick && haveDirAttr) hlChgRestoredTimes(dir.get(), &dirAttr);
  } else {
    // The existing-object question is the writer's: it asks when it opens
    // the destination and takes the answer from its own open's result.
    rc = RestoreFile(ro, es, nullptr, entry, dest.get(), nullptr, ro->callback != nullptr, 0);
  }
  clearRecordDest(ro, dest.get());
  fillRecord(ro, entry, nullptr);

  if (fileRcIsZero(rc)) {
    rc = 0;
  } else if (rc == 2) {
    const int answer = report(ro, RCB_FAILED, rc);
    if (answer != RC_CONTINUE) return answer;
  } else if (rc == 9) {
    const int answer = HandleMediaWaitCallBack(ro, rc);
    if (answer == RM_MEDIA_RETRY) {
      entry->mountWait = 1;
      TRACE(TR_RESTORE, "ProcessFile: fetching again with mount wait\n");
      rc = RC_RB_RETRY;
    } else {
      rc = answer == RM_MEDIA_SKIPPED ? 0 : answer;
    }
  } else if (rc == 14) {
    const int answer = report(ro, RCB_DATA_UNAVAILABLE, rc);
    if (answer == RC_CONTINUE) entry->mountWait = 0;
    rc = answer;
  } else if (fileRcReported(rc)) {
    rc = answerOr(report(ro, RCB_FAILED, rc), 0);
  } else if (rc == 4581) {
    const int answer = report(ro, RCB_FAILED, rc);
    return answer != RC_CONTINUE ? answer : 0;
  } else if (rc == 5801 || rc == 5802) {
    const int answer = report(ro, RCB_FAILED, rc);
    if (answer != RC_CONTINUE) return answer;
  } else if (rc == RC_LINK_UNSUPPORTED) {
    const int answer = report(ro, RCB_NULL_SYMLINK, 0);
    return answer != RC_CONTINUE ? answer : 0;
  }
  if (ro->sessP) sessFlushEvent(ro->sessP);
  if (rc == RC_CONTINUE || rc == RP_ANSWER_SKIP) rc = 0;
  return rc;
}

int RestoreFile(void* rObj, RestoreSpec_t* spec, void*, RestEntry_t* entry, fileSpec_t* dest,
                double* seconds, int hasCallback, int) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!ro || !entry || !dest) return RC_INVALID_PARM;
  if (seconds) *seconds = 0;
  RestoreData_t rd{};
  rcSetupRestData(ro, spec, &rd);
  rd.bReportStatus = hasCallback ? 1 : 0;
  int rc = cuBeginTxn(ro->sessP);
  if (rc != 0) {
    TRACE(TR_RESTORE, "RestoreFile: BeginTxn failed, rc %d\n", rc);
    rcDestroyRestData(&rd);
    return rc;
  }
  rc = sendRetrieve(ro, spec, &entry->versId, 1, entry->mountWait);
  if (rc != 0) {
    TRACE(TR_RESTORE, "RestoreFile: retrieve failed, rc %d\n", rc);
    rcDestroyRestData(&rd);
    return rc;
  }
  RestEntry_t* one[1] = {entry};
  unsigned index = 0;
  rc = ReceiveAndProcessVerbs(ro, spec, &rd, one, 1, &index);
  if (rc > 0) {
    const int frc = cuFlushServerStream(ro->sessP);
    if (frc != 0) rc = frc;
  }
  dropOpenObject(&rd);
  rcDestroyRestData(&rd);
  return rc;
}

namespace {

// A file of a batch handed to the writer threads, with what its reports
// need and what writing it the present way after all needs.
struct BatchFile : NqwJob {
  RestEntry_t* entry = nullptr;
  unsigned index = 0;             // its place in the batch
  RestoreSpec_t* spec = nullptr;  // its entry's request
  // Its restore data at its first data verb, owning nothing.
  RestoreData_t header{};
  rCallBackData cb{};          // the status record as it named the file
  std::vector<NqwVerb> verbs;  // its data verbs
  NqwVerb end;                 // its end verb
};

// Per-stream state of ReceiveAndProcessVerbs.
struct Stream {
  RestorePrivObject_t* ro;
  RestoreSpec_t* spec;
  RestoreData_t* rd;
  RestEntry_t** entries;
  unsigned count;
  unsigned* index;
  RestEntry_t* cur = nullptr;
  // Every entry before open is done: an entry of the stream is only ever
  // marked done, so an object is looked for from there.
  unsigned open = 0;
  bool skipData = false;
  bool unbuilt = false;  // cur is a sub-file component that is not rebuilt here
  bool subFilePathSet = false;  // cur's working path replaced its destination
  // The destination the working path replaced: the file's name.
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> subFileFinal{nullptr, fmDeleteFileSpec};
  // Small new files of a batch go to the writer threads whole; each is
  // reported here, in its place, once its outcome is in and before anything
  // of a later object is reported or done. Every other object waits for
  // the writers' files first, and so does a move to another directory (the
  // one left gets its times back).
  bool useWriter = false;
  bool mayHand = false;                       // cur may yet be handed
  std::unique_ptr<BatchFile> gathering{};     // cur's data so far, while it may
  std::shared_ptr<const NqwDir> handedDir{};  // the directory of the files last handed
  std::vector<uint8_t> handed{};              // by place: the entry is with the writers
  NqrWriter* writer = nullptr;                // the list's (batchWriterP), else ownWriter
  std::unique_ptr<NqrWriter> ownWriter{};
  // A handed file's outcome ended the batch: nothing more is settled.
  bool halted = false;
  bool ended = false;  // the EndTxn has been taken
};

int beginObject(Stream& s, uint64_t id);
int dataVerb(Stream& s);
int endObject(Stream& s, unsigned reason);
void dropCipher(RestoreData_t* rd);

// The status record of the object being received, and the attributes it
// points at, put back after a handed file was reported through them.
class RecordKeep {
 public:
  explicit RecordKeep(RestorePrivObject_t* ro) : ro_(ro) {
    if (ro_->cbDataP) live_ = *ro_->cbDataP;
    if (ro_->recAttribP) {
      attr_ = *ro_->recAttribP;
      haveAttr_ = true;
    }
  }
  // The journal connection stays as the reports left it (a failed notice
  // clears it).
  ~RecordKeep() {
    if (rCallBackData* cb = ro_->cbDataP) {
      Comm_p* const jnl = cb->jnlConnP;
      *cb = live_;
      cb->jnlConnP = jnl;
    }
    if (haveAttr_ && ro_->recAttribP) *ro_->recAttribP = attr_;
  }
  RecordKeep(const RecordKeep&) = delete;
  RecordKeep& operator=(const RecordKeep&) = delete;

 private:
  RestorePrivObject_t* ro_;
  rCallBackData live_{};
  Attrib attr_{};
  bool haveAttr_ = false;
};

// The record names the handed file as it did when the file was handed,
// with the restore's journal connection as it is now.
void nameHanded(RestorePrivObject_t* ro, BatchFile& f) {
  if (rCallBackData* cb = ro->cbDataP) {
    Comm_p* const jnl = cb->jnlConnP;
    *cb = f.cb;
    cb->jnlConnP = jnl;
  }
  fillRecord(ro, f.entry, f.dest, &f.attr);
}

// A handed file that failed with nothing made under its name is written
// the present way from its verbs, on a restore data of its own: it asks,
// reports and fails as ever. 0 to go on, else the batch's code.
int rewriteHanded(Stream& s, BatchFile& f) {
  RestoreData_t rd{};
  rcSetupRestData(s.ro, f.spec, &rd);
  RestEntry_t* one[1] = {f.entry};
  unsigned index = 0;
  Stream js{s.ro, s.spec, &rd, one, 1, &index};
  int rc = beginObject(js, f.entry->versId);
  for (size_t i = 0; rc == 0 && i < f.verbs.size(); ++i) {
    nqwTakeVerb(rd, f.verbs[i]);
    rc = dataVerb(js);
  }
  if (rc == 0) {
    nqwTakeVerb(rd, f.end);
    rc = endObject(js, 0);
  }
  dropOpenObject(&rd);
  dropCipher(&rd);
  fmDeleteFileSpec(rd.destSpec);
  rd.destSpec = nullptr;
  clearRecordDest(s.ro, nullptr);
  rcDestroyRestData(&rd);
  return rc;
}

// A handed file's outcome, reported as the stream reports a file it wrote
// itself: 0 to go on, else the batch's code.
int settleHanded(Stream& s, BatchFile& f) {
  RestorePrivObject_t* ro = s.ro;
  RecordKeep keep(ro);
  // Another writer took the name while the file was written: as the close
  // that finds it taken, which ends the batch.
  const bool taken = f.rc == RC_FILE_EXISTS && f.stage == RC_WHOLE_CLOSE;
  if (f.rc != 0 && f.stage != RC_WHOLE_ATTRIB && !taken) return rewriteHanded(s, f);
  nameHanded(ro, f);
  int answer = nqwReportWritten(ro, f.verbs);
  if (taken) return answer == RC_CONTINUE ? f.rc : answer;
  if (f.rc == 0) {
    // Whole under its name already: it is reported restored even when an
    // answer before ends the restore, so that nothing the restore made goes
    // unreported.
    f.entry->done = 1;
    const int restored = report(ro, RCB_RESTORED, 0);
    if (ro->cbDataP) f.spec->jnlConnP = ro->cbDataP->jnlConnP;
    if (answer == RC_CONTINUE) answer = restored;
    return answer == RC_CONTINUE ? 0 : answer;
  }
  if (answer != RC_CONTINUE) return answer;
  // Named, its attributes failed: as a close whose attributes fail.
  if (f.rc == 106 || f.rc == -250 || f.rc == 935) {
    answer = report(ro, RCB_FAILED, f.rc);
    return answer == RC_CONTINUE ? 0 : answer;
  }
  return f.rc;
}

// After the batch ended at a handed file, the files the writers named
// behind it: each is whole, so it is reported restored (or, named with
// attributes that failed, as failed), and the answers change nothing.
void settleNamedBehind(Stream& s) {
  while (std::unique_ptr<NqwJob> job = s.writer->next()) {
    BatchFile& f = static_cast<BatchFile&>(*job);
    s.handed[f.index] = 0;
    // The writers hold back after a failure: nothing behind it is named.
    if (f.rc != 0 && f.stage != RC_WHOLE_ATTRIB) break;
    RecordKeep keep(s.ro);
    nameHanded(s.ro, f);
    nqwReportWritten(s.ro, f.verbs);
    if (f.rc == 0) {
      f.entry->done = 1;
      report(s.ro, RCB_RESTORED, 0);
    } else {
      report(s.ro, RCB_FAILED, f.rc);
      break;
    }
  }
}

// Takes back the oldest handed file the writers are done with and reports
// it: false when there was none. An outcome that ends the batch (in *rc)
// drops the files queued behind it and not named (nothing of them is left;
// their entries stay to do), reports those the writers named, and halts the
// stream there.
bool reapOne(Stream& s, int* rc) {
  std::unique_ptr<NqwJob> job = s.writer->next();
  if (job == nullptr) return false;
  BatchFile& f = static_cast<BatchFile&>(*job);
  s.handed[f.index] = 0;
  *rc = settleHanded(s, f);
  if (*rc != 0) {
    *s.index = f.index;
    s.halted = true;
    s.writer->discard();
    settleNamedBehind(s);
  } else if (f.rc != 0) {
    s.writer->resume();
  }
  return true;
}

// Reports the handed files done, in order: 0, or the code that ended the
// batch at one.
int reapDone(Stream& s) {
  int rc = 0;
  if (s.writer == nullptr || s.halted) return 0;
  while (rc == 0 && reapOne(s, &rc)) {
  }
  return rc;
}

// Reports every handed file, waiting for each: 0, or the batch's code.
int drain(Stream& s) {
  if (s.writer == nullptr) return 0;
  int rc = 0;
  while (rc == 0 && !s.halted && s.writer->pending() != 0) {
    s.writer->waitDone(s.writer->pending());
    rc = reapDone(s);
  }
  return rc;
}

// A new regular file, small, of no link group, for the stream's own
// request and kind of restore, and without a key of its own: the writers
// may take it, once its data shows stored as it is.
bool handable(const Stream& s) {
  const RestoreData_t* rd = s.rd;
  const Attrib& a = rd->objAttrib;
  const RestoreSpec_t* es = s.cur->place->spec ? s.cur->place->spec : s.spec;
  return s.useWriter && !s.unbuilt && !rd->bSubFile && !es->restoreIfNewer &&
         rd->keyMode != RW_KEY_TRANSPARENT && (s.cur->type & RL_TYPE_HARDLINK) == 0 &&
         (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_FILE &&
         (a.type & ATTRIB_SUBTYPE_MASK) != ATTRIB_SUB_SYMLINK &&
         (a.type & ATTRIB_TYPE_MULTILINK) == 0 &&
         fioApproxSize(const_cast<Attrib*>(&a)) < NQW_HAND_MAX;
}

// At cur's first data verb: whether cur may be gathered for the writers
// (nqwStartGathering).
bool startGathering(Stream& s) {
  RestoreData_t* rd = s.rd;
  rcLocateVerbData(rd);
  RestoreData_t header{};
  if (!nqwStartGathering(*rd, s.ro, &s.handedDir, &header)) return false;
  // As the open sets them: the mode a name found taken is met with.
  rcSetOverWrite(s.ro, rd);
  s.gathering = std::make_unique<BatchFile>();
  s.gathering->header = header;
  return true;
}

// The gathered data verbs written the present way, before the verb being
// handled (put back after): 0 or the code.
int writeGathered(Stream& s) {
  std::unique_ptr<BatchFile> f = std::move(s.gathering);
  s.mayHand = false;
  int rc = drain(s);
  if (rc != 0) return rc;
  RestoreData_t* rd = s.rd;
  nqwRestartTransformer(*rd, f->header);
  const NqwVerbKeep keep(*rd);
  for (size_t i = 0; rc == 0 && i < f->verbs.size(); ++i) {
    nqwTakeVerb(*rd, f->verbs[i]);
    rc = dataVerb(s);
  }
  return rc;
}

int gatherVerb(Stream& s) {
  RestoreData_t* rd = s.rd;
  BatchFile& f = *s.gathering;
  rcLocateVerbData(rd);
  const uint32_t skip = rd->dataHdrLen;
  const uint32_t n = rd->dataLen > skip ? rd->dataLen - skip : 0;
  if (f.data.size() + n >= NQW_HAND_MAX) {
    // More than its attributes said: written the present way.
    const int rc = writeGathered(s);
    return rc != 0 ? rc : dataVerb(s);
  }
  f.verbs.push_back(nqwKeepVerb(*rd, rcDataElapsedUsec(rd)));
  if (n > 0) f.data.insert(f.data.end(), rd->dataP + skip, rd->dataP + skip + n);
  rd->dataHdrLen = 0;
  return 0;
}

// cur, whole, goes to the writers (*handed); else it is left to be written
// the present way. 0, or the code a handed file before it ended the batch
// with (cur is then dropped, nothing of it made).
int handGathered(Stream& s, bool* handed) {
  *handed = false;
  RestoreData_t* rd = s.rd;
  RestorePrivObject_t* ro = s.ro;
  BatchFile& f = *s.gathering;
  f.dest = fmFileSpecDup(rd->destSpec);
  if (f.dest == nullptr) return 0;
  f.attr = rd->objAttrib;
  f.replaceMode = rd->replaceMode;
  f.dir = s.handedDir;
  f.end = nqwKeepVerb(*rd, 0.0);
  f.entry = s.cur;
  f.index = *s.index;
  f.spec = s.cur->place->spec ? s.cur->place->spec : s.spec;
  if (ro->cbDataP) f.cb = *ro->cbDataP;
  if (s.writer == nullptr) {
    if (ro->batchWriterP == nullptr)
      s.ownWriter = std::make_unique<NqrWriter>(rd->restoreStartNsec);
    s.writer = ro->batchWriterP != nullptr ? ro->batchWriterP : s.ownWriter.get();
    s.handed.assign(s.count, 0);
  }
  int rc = 0;
  // A full queue is let run down to half, so that the threads do not wake
  // each other for every file.
  while (rc == 0 && !s.halted && s.writer->full(f.data.size())) {
    s.writer->waitDone(s.writer->pending() / 2);
    rc = reapDone(s);
  }
  if (rc != 0) {
    s.gathering.reset();
    return rc;
  }
  const unsigned index = f.index;
  std::unique_ptr<NqwJob> job = std::move(s.gathering);
  if (s.writer->hand(job) != 0) {
    s.gathering.reset(static_cast<BatchFile*>(job.release()));
    return 0;
  }
  *handed = true;
  s.handed[index] = 1;
  rd->bWriteData = 0;
  rd->bNeedOpen = 0;
  fmDeleteFileSpec(rd->destSpec);
  rd->destSpec = nullptr;
  clearRecordDest(ro, nullptr);
  s.cur = nullptr;
  // The outcomes in by now are reported now.
  return reapDone(s);
}

// The delta list's entry of a sub-file component: cur becomes a part of the
// pair the list rebuilds into one file. false when the list holds no pair
// for it (nothing can be rebuilt then).
bool joinSubFilePair(Stream& s) {
  dcListObj_t* list = s.ro->dcListP;
  if (list == nullptr || list->itemList == nullptr) return false;
  pairType_t kind = dcNoPair;
  dcListItem_t* entry = list->findListItem(list, s.cur->versId, &kind);
  if (entry == nullptr || kind == dcNoPair || (kind == dcBase) != (s.cur->isBase != 0))
    return false;
  RestoreData_t* rd = s.rd;
  rd->bSubFile = 1;
  rd->bSubFileDecides = kind == dcDelta ? 1 : 0;
  rd->subFileEntry = entry;
  // The deciding component found the final name not to be written.
  if (entry->finalChecked && entry->finalFailed) {
    rd->bWriteData = 0;
    rd->bSkipped = 1;
  }
  return true;
}

// A sub-file component is written to its working file, never to its
// destination; false when no working path can be made.
bool subFileWorkPath(Stream& s) {
  RestoreData_t* rd = s.rd;
  if (!rd->bSubFile || rd->subFileEntry == nullptr || s.subFilePathSet) return true;
  dcListObj_t* list = s.ro->dcListP;
  s.subFileFinal.reset(fmFileSpecDup(rd->destSpec));
  const int rc = s.subFileFinal == nullptr
                     ? RC_NO_MEMORY
                     : list->calculatePath(list, rd->subFileEntry, rd->destSpec,
                                           rd->bSubFileDecides ? dcDelta : dcBase);
  if (rc != 0) {
    TRACE(TR_DELTA, "ReceiveAndProcessVerbs: no working path for object %llu: %d\n",
          static_cast<unsigned long long>(s.cur->versId), rc);
    return false;
  }
  s.subFilePathSet = true;
  if (s.ro->cbDataP) s.ro->cbDataP->msgExtra = 1;
  return true;
}

// A component without a working path: nothing is written for it, and it is
// reported failed.
int failSubFile(Stream& s) {
  RestoreData_t* rd = s.rd;
  rd->bWriteData = 0;
  s.cur->done = 1;
  const int answer = report(s.ro, RCB_FAILED, RC_DELTA_PAIR_FAILED);
  dropOpenObject(rd);
  fmDeleteFileSpec(rd->destSpec);
  rd->destSpec = nullptr;
  clearRecordDest(s.ro, nullptr);
  s.cur = nullptr;
  return answer == RC_CONTINUE ? 0 : answer;
}

bool isSubFileComponent(const Stream& s) {
  return s.rd->bSubFile && s.rd->subFileEntry != nullptr && s.subFilePathSet;
}

// The component has been written whole: once both are there the file is
// rebuilt and moved to its final name. The pair is reported once, when the
// second component closes: restored (type 3) under its final name, or
// failed (type 4), nothing being left there then; the component that
// arrived first reports nothing. 0, or the report's answer.
int finishSubFile(Stream& s) {
  RestoreData_t* rd = s.rd;
  dcListObj_t* list = s.ro->dcListP;
  dcListItem_t* entry = rd->subFileEntry;
  if (!rd->bSubFile || entry == nullptr || !s.subFilePathSet) return 0;
  list->updListItemStatus(list, entry, rd->bSubFileDecides ? dcDelta : dcBase, 1);
  if (!entry->bothReceived) return 0;
  int rc = list->reconstructDeltaBase(list, entry);
  if (rc == 0) rc = list->renameToFinalLocation(list, entry);
  int answer = RC_CONTINUE;
  if (rc == 0) {
    answer = rcReportSubFile(s.ro, rd, s.subFileFinal.get(), RCB_RESTORED, 0);
  } else {
    TRACE(TR_DELTA, "ReceiveAndProcessVerbs: '%s' not rebuilt from its base and delta: %d\n",
          entry->finalPath ? entry->finalPath : "", rc);
    answer = rcReportSubFile(s.ro, rd, s.subFileFinal.get(), RCB_FAILED, rc);
  }
  return answer == RC_CONTINUE ? 0 : answer;
}

int beginObject(Stream& s, uint64_t id) {
  RestoreData_t* rd = s.rd;
  *s.index = 0;
  s.mayHand = false;
  // No object is open here: the writers' outcomes in by now are reported.
  int rc = s.gathering != nullptr ? writeGathered(s) : reapDone(s);
  if (rc != 0) return rc;
  while (s.open < s.count && s.entries[s.open]->done) ++s.open;
  // The server sends the objects in the order asked: the first open entry
  // is nearly always the one.
  unsigned i = s.open;
  for (; i < s.count; ++i)
    if (!s.entries[i]->done && s.entries[i]->versId == id && (s.handed.empty() || !s.handed[i]))
      break;
  if (i == s.count) {
    TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: object %llu is not in the batch\n",
          static_cast<unsigned long long>(id));
    return RC_UNEXPECTED;
  }
  *s.index = i;
  s.cur = s.entries[i];
  // The batch keeps one restore data for all its objects: each object
  // checks the kept directory's name afresh.
  hlBeginRestoreObject();
  RestoreSpec_t* es = s.cur->place->spec ? s.cur->place->spec : s.spec;
  fmDeleteFileSpec(rd->destSpec);
  // The attributes are unpacked once, for the writer, the destination and
  // the status record.
  rlEntryAttrib(s.cur, &rd->objAttrib);
  rd->destSpec = getDestFileSpec(es, s.cur, &rd->objAttrib);
  if (!rd->destSpec) return RC_NO_MEMORY;
  fillRecord(s.ro, s.cur, rd->destSpec, &rd->objAttrib);
  // Leaving a directory puts its times back: the writers' files in it first.
  if (s.writer != nullptr && !rcInKeptParent(rd) && (rc = drain(s)) != 0) return rc;
  rc = rcSetupParentFileSpec(rd);
  if (rc != 0) return rc;
  if (s.ro->rpType == RP_BACKUP && isSymlink(s.cur)) return RC_RB_RETRY;
  rd->bSubFile = 0;
  rd->subFileEntry = nullptr;
  rd->bWriteData = 1;
  rd->bNeedOpen = 1;
  rd->bCompressed = 0;
  rd->fdb = nullptr;
  rd->fdbHave = 0;
  rd->bFdbPending = 0;
  rd->bKeyChecked = 0;
  rd->bFirstBlock = 1;
  rd->bSkipped = 0;
  rd->bSkipRest = 0;
  s.skipData = false;
  // Neither the delta nor its base is the file: without a rebuild of the
  // pair nothing may be written for either.
  s.subFilePathSet = false;
  s.subFileFinal.reset();
  s.unbuilt = s.cur->isDeltaPair != 0 && !joinSubFilePair(s);
  if (s.unbuilt) {
    s.skipData = true;
    rd->bWriteData = 0;
  }
  s.mayHand = handable(s);
  return s.mayHand ? 0 : drain(s);
}

void dropCipher(RestoreData_t* rd) {
  delete rd->cipher;
  rd->cipher = nullptr;
}

int dataVerb(Stream& s) {
  RestoreData_t* rd = s.rd;
  if (!rd->bWriteData || s.skipData || !s.cur) return 0;
  if (s.gathering != nullptr) return gatherVerb(s);
  if (rd->bNeedOpen && !rd->fdb) {
    if (s.mayHand) {
      s.mayHand = false;
      if (startGathering(s)) return gatherVerb(s);
      const int rc = drain(s);
      if (rc != 0) return rc;
    }
    rcLocateVerbData(rd);
    int rc = rcInitDataTransformer(rd, s.ro, s.ro->keyRingP);
    if (rc == 4582) {
      s.skipData = true;
      return 0;
    }
    if (rc != 0) {
      TRACE(TR_ENCRYPT, "error %d From rcInitDataTransformer.\n", rc);
      rd->fdb = nullptr;
      rd->fdbHave = 0;
      rd->bFdbPending = 0;
      if (rc == RC_REST_OBJ_SKIPPED) TRACE(TR_ENCRYPT, "File skipped by user\n");
      return rc;
    }
    if (rd->bFdbPending) return 0;
    if (rd->bSubFile && rd->subFileEntry != nullptr && rd->bSubFileDecides && !s.subFilePathSet) {
      // The file the pair becomes must be writable at its final name.
      rc = rcCheckSubFileFinalPath(s.ro, s.cur->place->spec ? s.cur->place->spec : s.spec, rd,
                                   rd->destSpec);
      if (rc != 0) {
        s.skipData = true;
        rd->bWriteData = 0;
        if (rc != RC_REST_OBJ_SKIPPED && rc != RP_ANSWER_SKIP) return rc;
        s.cur->done = 1;
        return 0;
      }
    }
    if (!subFileWorkPath(s)) {
      s.skipData = true;
      return failSubFile(s);
    }
  }
  const int rc = rcWriteFile(s.ro, s.cur->place->spec ? s.cur->place->spec : s.spec, rd, rd->cipher,
                             s.ro->keyRingP);
  if (rc == RP_ANSWER_SKIP || rc == RC_REST_OBJ_SKIPPED) {
    // The writer left the object (the user said no); its data is passed over.
    s.skipData = true;
    s.cur->done = 1;
    rd->bWriteData = 0;
    return 0;
  }
  return rc;
}

// The object is over without being finished here (the writer left it, or
// the user's answer keeps what is there): done, its destination dropped.
int passOver(Stream& s) {
  s.cur->done = 1;
  fmDeleteFileSpec(s.rd->destSpec);
  s.rd->destSpec = nullptr;
  s.cur = nullptr;
  return 0;
}

int endObject(Stream& s, unsigned reason) {
  RestoreData_t* rd = s.rd;
  RestorePrivObject_t* ro = s.ro;
  // Whole, a gathered file goes to the writers; else it is written the
  // present way, and ends as that does, once the writers' files are in.
  s.mayHand = false;
  bool handed = false;
  int wrc = s.gathering != nullptr && reason == 0 ? handGathered(s, &handed) : 0;
  if (wrc == 0 && !handed) wrc = s.gathering != nullptr ? writeGathered(s) : drain(s);
  if (wrc != 0 || handed) return wrc;
  if (!s.cur) return reason;
  RestoreSpec_t* es = s.cur->place->spec ? s.cur->place->spec : s.spec;
  if (s.unbuilt) {
    // Reported once, by the delta; its base goes quietly.
    s.unbuilt = false;
    dropCipher(rd);
    dropOpenObject(rd);
    s.cur->done = 1;
    int answer = RC_CONTINUE;
    if (!s.cur->isBase) {
      TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: object %llu is a sub-file delta; not rebuilt\n",
            static_cast<unsigned long long>(s.cur->versId));
      answer = report(ro, RCB_FAILED, RC_NOT_SUPPORTED);
    }
    fmDeleteFileSpec(rd->destSpec);
    rd->destSpec = nullptr;
    clearRecordDest(ro, nullptr);
    s.cur = nullptr;
    return answer == RC_CONTINUE ? 0 : answer;
  }
  int rc = 0;
  // The expander and the cipher give up what they still hold: a cipher
  // keeps the stream's last part block back until the end.
  if (!rd->bNeedOpen && (rd->bCompressed || rd->cipher != nullptr) && rcObjectOpen(rd)) {
    rd->bExpandPending = 1;
    rc = rcWriteFile(ro, es, rd, rd->cipher, ro->keyRingP);
    if (rc == RC_FINISHED) rc = 0;
    if (rc != 0) {
      TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: draining the object failed, rc %d\n", rc);
      dropCipher(rd);
      return rc;
    }
  }
  dropCipher(rd);
  bool created = false;
  if (reason != 0) {
    TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: object ended with reason %u\n", reason);
    rc = static_cast<int>(reason);
    if (reason == RC_RB_ABORT_REASON_OBJ) {
      dropOpenObject(rd);
      Attrib attr;
      rlEntryAttrib(s.cur, &attr);
      if (fioApproxSize(&attr) == 0 && subFileWorkPath(s)) {
        rc = rcCreateZeroLengthFile(ro, es, rd);
        if (rc == RC_CONTINUE) rc = 0;
        created = rc == 0;
      }
    }
  } else if (rd->bSkipped || (!rd->bWriteData && !rd->ioHandle && !rd->bNeedOpen)) {
    // The writer left this object (skipped or refused): nothing to finish.
    return passOver(s);
  } else if (rd->bNeedOpen) {
    // Nothing was written: a directory or an empty file is made as it is.
    if (!subFileWorkPath(s)) return failSubFile(s);
    rc = rcCreateZeroLengthFile(ro, es, rd);
    if (rc == RC_CONTINUE) rc = 0;
    // Kept as it is by the user's answer.
    if (rc == RP_ANSWER_SKIP || rc == RC_REST_OBJ_SKIPPED) return passOver(s);
    created = rc == 0;
  } else {
    // The data gathered for one write goes first, answered as a data
    // verb's write: an object the answer left is passed over as one.
    rc = rcFlushRestoreData(ro, es, rd);
    if (rc == RP_ANSWER_SKIP || rc == RC_REST_OBJ_SKIPPED) return passOver(s);
    if (rc != 0) return rc;
    rc = rcCloseFileHandle(ro, rd);
    if (rc == RC_DISK_FULL || rc == 166 || rc == 431) {
      rc = rcHandleDiskFullCallBack(ro, es, rd, rc == 431 ? 431 : RC_DISK_FULL);
      if (rc == RC_CONTINUE) rc = 0;
    } else if (rc == 0 && !isDir(rd->objAttrib)) {
      rc = rcChgRestoredAttrib(rd);
    }
    created = rc == 0;
  }
  // A directory's attributes and lists wait for what is restored into it.
  if (rc == 0 && (reason == 0 || created) && isDir(rd->objAttrib))
    rc = rcKeepRestoredDir(ro->restDirsP, rd);
  if (rc == 0 && (reason == 0 || created)) {
    s.cur->done = 1;
    rd->bWriteData = 0;
    // A sub-file component is not the file: the pair reports once, as one.
    int answer = isSubFileComponent(s) ? finishSubFile(s) : report(ro, RCB_RESTORED, 0);
    if (ro->cbDataP) es->jnlConnP = ro->cbDataP->jnlConnP;
    fmDeleteFileSpec(rd->destSpec);
    rd->destSpec = nullptr;
    clearRecordDest(ro, nullptr);
    s.cur = nullptr;
    return answer == RC_CONTINUE ? 0 : answer;
  }
  if (rc == 106 || rc == -250 || rc == 935) {
    dropOpenObject(rd);
    const int answer = report(ro, RCB_FAILED, rc);
    fmDeleteFileSpec(rd->destSpec);
    rd->destSpec = nullptr;
    return answer == RC_CONTINUE ? 0 : answer;
  }
  return rc;
}

}  // namespace

int ReceiveAndProcessVerbs(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd,
                           RestEntry_t** entries, unsigned count, unsigned* index,
                           bool* streamOver) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!ro || !rd || !entries || !index) return RC_INVALID_PARM;
  Stream s{ro, spec, rd, entries, count, index};
  s.useWriter = count > 1 && linkKinds(ro) && nqrWriterOn();
  if (streamOver != nullptr) *streamOver = false;
  *index = 0;
  SessStream receiving(ro->sessP, TCP_OPT_STREAM_RECEIVE);
  // The stream's objects are opened and closed under the same ids: asked once.
  psEffectiveIdsHold ids;
  int rc = 0;
  for (;;) {
    uint8_t* verb = nullptr;
    rc = ro->sessP->sessRecvVerb(ro->sessP, &verb);
    if (rc != 0) {
      TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: receive failed, rc %d\n", rc);
      break;
    }
    const unsigned code = cuVerbCode(verb);
    rd->verbP = verb;
    rd->verbCode = code;
    rd->verbLen = cuVerbLen(verb);
    rd->bExtVerb = verb[2] == 8;
    rd->verbHdrLen = rd->bExtVerb ? 12 : 4;
    if (code == VB_Data || code == VB_ExtData || code == VB_FramedData) {
      rc = dataVerb(s);
    } else if (code == VB_Confirm) {
      rc = cuConfirmResp(ro->sessP, 1);
    } else if (code == VB_EndTxn) {
      const unsigned vote = cuGetU8(verb, 4);
      const unsigned reason = cuGetU8(verb, 5);
      if (vote == 2) {
        TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: server aborted, reason %u\n", reason);
        if (reason == RC_RB_ABORT_REASON_OBJ && s.cur) s.cur->done = 1;
        rc = static_cast<int>(reason);
        if (rc == 0) rc = RC_UNEXPECTED;
      } else {
        rc = 0;
      }
      s.ended = true;
      break;
    } else if (code == VB_MigrBeginData) {
      rd->bWriteData = 1;
      rd->bNeedOpen = 1;
    } else if (code == VB_BeginObjData) {
      rc = beginObject(s, idAt(verb, 4));
    } else if (code == VB_ObjectInsNorm) {
      rc = beginObject(s, idAt(verb, 83));
    } else if (code == VB_BeginObjDataEnhanced) {
      unsigned char* key = nullptr;
      unsigned short keyLen = 0;
      rd->keyMode = RW_KEY_RING;
      rc = cuGetField(verb, 21, &key, &keyLen);
      if (rc == 0 && keyLen == 0) {
        TRACE(TR_RESTORE, "Zero length key in VB_BeginObjDataEnhanced verb\n");
      } else if (rc == 0) {
        // The field is the backup's (its marker before the key, enciphered
        // on an authenticated session); the transformer wants the key alone.
        rc = nqrTakeTransparentKey(ro->sessP, rd, key, keyLen);
      }
      if (rc == 0) rc = beginObject(s, idAt(verb, 13));
    } else if (code == VB_EndObjData) {
      const uint64_t id = idAt(verb, 4);
      const unsigned reason = cuGetU8(verb, 12);
      if (reason == 0 && s.cur && id != s.cur->versId) {
        TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: end of another object\n");
        rc = RC_UNEXPECTED;
      } else {
        rc = endObject(s, reason);
      }
    } else if (code == VB_EndFramedData) {
      rc = endObject(s, cuGetU8(verb, 23));
    } else if (code == VB_MigrEndData) {
      rc = endObject(s, cuGetU8(verb, 8));
    } else if (code == VB_PartialObjData) {
      if (rd->bWriteData && rd->bNeedOpen) {
        rd->fdb = nullptr;
        rd->bCompressed = 0;
        rd->dataLen = rd->verbLen > 4 ? rd->verbLen - 4 : 0;
        rd->dataP = verb + 4;
        rd->dataHdrLen = 0;
      }
      rc = drain(s);
      if (rc == 0) rc = rcWriteFile(ro, spec, rd, nullptr, nullptr);
    } else if (code == VB_ObjectSetInsNorm) {
      // nothing to do
    } else {
      TRACE(TR_TXN, "ReceiveAndProcessVerbs: unexpected verb 0x%x\n", code);
      rc = RC_UNEXPECTED;
    }
    if (rc != 0) break;
  }
  if (!s.halted) {
    // What the writers still hold came before where the stream stopped:
    // each is reported in its place, and one that ends the batch gives its
    // code (a lost session's stays, for the session to be opened again).
    int wrc = s.gathering != nullptr ? writeGathered(s) : 0;
    if (wrc == 0) wrc = drain(s);
    if (wrc != 0 && rc >= 0) {
      if (streamOver != nullptr) *streamOver = s.ended;
      rc = wrc;
    }
  }
  // Writers kept for the next batch take nothing of this one with them.
  if (s.halted && s.writer == ro->batchWriterP) s.writer->clear();
  s.ownWriter.reset();
  if ((rc == 159 || rc == 165 || rc == 197 || rc == 288) && *index < count)
    entries[*index]->done = 1;
  dropOpenObject(rd);
  dropCipher(rd);
  fmDeleteFileSpec(rd->destSpec);
  rd->destSpec = nullptr;
  clearRecordDest(ro, nullptr);
  return rc;
}

int RestoreSymLink(void* rObj, RestoreSpec_t* spec, RestEntry_t* entry, fileSpec_t* dest) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!ro || !spec || !entry || !dest) return RC_INVALID_PARM;
  Attrib existing{};
  if (fioGetAttrib(dest, &existing, 0) == 0) {
    int mode = RR_MODE_ASK;
    const int replaceFile = rcGetReplaceFile(ro, &mode);
    if (replaceFile == RR_REPLACE_NO) {
      if (ro->cbDataP) ro->cbDataP->existsFlag = 1;
      report(ro, RCB_FILE_EXISTS, RC_FILE_EXISTS);
      return 0;
    }
    if (mode == RR_MODE_ASK) {
      const int answer = report(ro, RCB_FILE_EXISTS, RC_FILE_EXISTS);
      if (answer == RP_ANSWER_NO) return 0;
      if (answer == RP_ANSWER_ALL) rcSetReplaceFile(ro, RR_REPLACE_YES);
      else if (answer == RP_ANSWER_NONE) {
        rcSetReplaceFile(ro, RR_REPLACE_NO);
        return 0;
      } else if (answer != RP_ANSWER_YES && answer != RC_CONTINUE) {
        return answer;
      }
    }
  }
  const uint64_t size = entry->size;
  Attrib attr;
  rlEntryAttrib(entry, &attr);
  // An empty text needs no transaction: the link is refused by the system.
  if (size == 0) return rlMakeSymlink(ro, dest, "", &attr);
  if (size > 0xFFFFFFu) return RC_LINK_FAILED;  // no link text is that long

  int rc = cuBeginTxn(ro->sessP);
  if (rc != 0) return rc;
  rc = sendRetrieve(ro, spec, &entry->versId, 1, entry->mountWait);
  if (rc != 0) return rc;
  std::string text;
  int result = -1;  // no end of object seen yet
  for (;;) {
    uint8_t* verb = nullptr;
    rc = ro->sessP->sessRecvVerb(ro->sessP, &verb);
    if (rc != 0) return rc;
    const unsigned code = cuVerbCode(verb);
    const unsigned len = cuVerbLen(verb);
    if (code == VB_Data || code == VB_ExtData || code == VB_FramedData) {
      const unsigned hdr = code == VB_Data ? 4 : code == VB_ExtData ? 12 : RW_FRAMED_HDR_LEN;
      if (len < hdr) continue;
      const char* p = reinterpret_cast<const char*>(verb) + hdr;
      size_t n = len - hdr;
      if (text.empty() && n > 0 && p[0] == '\0') {
        ++p;
        --n;
      }
      if (text.size() + n > size) {
        TRACE(TR_RESTORE, "RestoreSymLink: link text longer than its size\n");
        cuFlushServerStream(ro->sessP);
        return RC_LINK_FAILED;
      }
      text.append(p, n);
    } else if (code == VB_Confirm) {
      rc = cuConfirmResp(ro->sessP, 1);
      if (rc != 0) return rc;
    } else if (code == VB_BeginObjData || code == VB_BeginObjDataEnhanced) {
      if (code == VB_BeginObjDataEnhanced)
        TRACE(TR_ENCRYPT, "Transparent encryption key ignored for symbolic link\n");
    } else if (code == VB_EndObjData) {
      const unsigned reason = cuGetU8(verb, 12);
      if (reason != 0) {
        result = static_cast<int>(reason);
      } else if (text.find('\0') != std::string::npos) {
        result = RC_LINK_FAILED;  // a link text cannot hold a zero byte
      } else {
        result = rlMakeSymlink(ro, dest, text.c_str(), &attr);
      }
    } else if (code == VB_EndTxn) {
      if (result < 0) result = cuGetU8(verb, 4) == 2 ? cuGetU8(verb, 5) : RC_UNEXPECTED;
      if (result == 0 && cuGetU8(verb, 4) == 2) result = cuGetU8(verb, 5);
      break;
    } else {
      TRACE(TR_TXN, "RestoreSymLink: unexpected verb 0x%x\n", code);
      return RC_UNEXPECTED;
    }
  }
  return result;
}
