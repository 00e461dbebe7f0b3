#include "common/ba/restore/rpdelete.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/ba/pipeline/jnlclient.h"
#include "common/ba/pipeline/jnlproto.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/rcbdata.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cubackup.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;

// Marks the restore object busy for the life of one operation.
class BusyMark {
 public:
  explicit BusyMark(RestorePrivObject_t* ro) : ro_(ro) { ro_->bBusy = 1; }
  ~BusyMark() { ro_->bBusy = 0; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  RestorePrivObject_t* ro_;
};

// The status record for one entry; fsName, when given, replaces the
// destination file space.
void fillRecord(RestorePrivObject_t* ro, RestoreSpec_t* spec, const rpDelEntry_t* e,
                const char* fsName) {
  rCallBackData* rec = ro->cbDataP;
  if (rec == nullptr) return;
  char* fs = spec->srcFileSpec != nullptr ? spec->srcFileSpec->fs : nullptr;
  rec->fsID = e->fsID;
  rec->srcFs = fs;
  rec->srcHl = const_cast<char*>(e->hl);
  rec->srcLl = const_cast<char*>(e->ll);
  rec->fs = fsName != nullptr ? const_cast<char*>(fsName) : fs;
  rec->hl = rec->srcHl;
  rec->ll = rec->srcLl;
  rec->attrP = const_cast<Attrib*>(e->attrP);
  rec->bActive = e->isActive;
  rec->cbSessP = ro->sessP;
}

// The callback's answer; a restore object without one always goes on.
int report(RestorePrivObject_t* ro, int type, int value) {
  if (ro->callback == nullptr) return RC_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, 0, 0.0, 0);
}

int answerResult(int answer) { return answer == RC_CONTINUE ? 0 : answer; }

// The session's transaction limit; never below one object.
uint16_t txnLimit(Sess_o* sess) {
  return std::max<uint16_t>(1, sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT));
}

// A batched delete: the entries sent in the open transaction and not yet
// reported, and whether a transaction is open.
struct DelBatch {
  RestorePrivObject_t* ro;
  RestoreSpec_t* spec;
  bool archive;    // ArchDel, else ObjectDel of a backup version
  int reportType;  // of a deleted object
  uint16_t limit;
  std::vector<rpDelEntry_t*> pending;
  bool txnOpen = false;

  int begin() {
    int rc = cuBeginTxn(ro->sessP);
    txnOpen = rc == RC_OK;
    return rc;
  }
  int send(const rpDelEntry_t* e) {
    return archive ? cuArchDel(ro->sessP, e->objId)
                   : cuObjectDel(ro->sessP, RP_REPOSITORY_BACKUP, e->objId);
  }
  int end(unsigned char* vote, unsigned char* reason) {
    *vote = kVoteCommit;
    *reason = 0;
    txnOpen = false;
    return cuEndTxn(ro->sessP, vote, reason);
  }

  // Each pending entry in a transaction of its own, so that one refused
  // object does not take the rest of its batch with it.
  int retryOneByOne(const std::vector<rpDelEntry_t*>& batch) {
    for (rpDelEntry_t* e : batch) {
      int rc = begin();
      if (rc != RC_OK) return rc;
      fillRecord(ro, spec, e, nullptr);
      rc = send(e);
      unsigned char vote = 0, reason = 0;
      const int endRc = end(&vote, &reason);
      if (rc != RC_OK) return rc;
      if (endRc != RC_OK) return endRc;
      const int answer =
          vote == kVoteCommit ? report(ro, reportType, 0) : report(ro, RCB_FAILED, reason);
      if (answer != RC_CONTINUE) return answerResult(answer);
    }
    return 0;
  }

  // Adds e (not final) and ends the transaction once the batch is full, or
  // ends it whatever it holds (final).
  int check(rpDelEntry_t* e, bool final) {
    if (!final) {
      pending.push_back(e);
      if (pending.size() < limit) return 0;
    }
    std::vector<rpDelEntry_t*> batch;
    batch.swap(pending);
    unsigned char vote = 0, reason = 0;
    int rc = end(&vote, &reason);
    int result = 0;
    if (rc == RC_OK && vote == kVoteCommit) {
      for (rpDelEntry_t* d : batch) {
        fillRecord(ro, spec, d, nullptr);
        const int answer = report(ro, reportType, 0);
        if (answer != RC_CONTINUE) {
          result = answerResult(answer);
          break;
        }
      }
    } else {
      TRACE(TR_RESTORE, "rpDelete: batch of %u ended rc %d vote %u reason %u; one by one\n",
            static_cast<unsigned>(batch.size()), rc, vote, reason);
      result = retryOneByOne(batch);
    }
    if (!final && result == 0) return begin();
    return result;
  }

  // The final end: a walk stopped by a failed begin or by the callback left
  // no transaction open, and its result stands.
  int finish(int stopRc) { return txnOpen ? check(nullptr, true) : stopRc; }
};

// The common start: 113 while busy, the empty list's code, or -1 to go on.
int startOp(RestorePrivObject_t* ro, RestoreSpec_t* spec, const rpDelList_t* list,
            bool emptyIsTwo) {
  if (ro->bBusy) return RC_RP_BUSY;
  if (list == nullptr || list->count == 0) {
    const bool fromFileList = spec->srcFileSpec != nullptr && spec->srcFileSpec->isFileListObj;
    return emptyIsTwo && !fromFileList ? RC_RP_EMPTY_LIST : 0;
  }
  return -1;
}

int doBatchedDelete(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list, bool archive) {
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  int rc = startOp(ro, spec, list, false);
  if (rc >= 0) return rc;
  BusyMark busy(ro);
  DelBatch b{ro,
             spec,
             archive,
             archive ? RCB_ARCHIVE_DELETE
                     : (spec->func == FUNC_IMAGE_DELETE ? RCB_BACKUP_DELETE_2 : RCB_BACKUP_DELETE),
             txnLimit(ro->sessP),
             {}};
  b.pending.reserve(b.limit);
  rc = b.begin();
  if (rc != RC_OK) return rc;
  Sess_o* sess = ro->sessP;
  int sendRc = RC_OK;
  for (uint32_t i = 0; rc == RC_OK && i < list->count; ++i) {
    rpDelEntry_t* head = list->slots[i];
    for (rpDelEntry_t* e = head; e != nullptr; e = e->nextLink) {
      if (e->skip) continue;
      if ((sendRc = b.send(e)) != RC_OK) break;
      rc = b.check(e, false);
      if (rc != RC_OK) break;
    }
    // The journal daemon keeps active files and directories only.
    if (!archive && spec->jnlConnP != nullptr && head != nullptr && !head->skip && head->isActive &&
        (head->objType == 1 || head->objType == 2)) {
      std::string name = spec->srcFileSpec != nullptr && spec->srcFileSpec->fs != nullptr
                             ? spec->srcFileSpec->fs
                             : "";
      name += head->hl != nullptr ? head->hl : "";
      name += head->ll != nullptr ? head->ll : "";
      const int jrc = jnlNotify(spec->jnlConnP, sess->sessGetString(sess, SESS_SERVER_NAME),
                                sess->sessGetString(sess, SESS_FROM_NODE), name.c_str(),
                                head->attrP != nullptr ? head->attrP->dep.mtime : 0,
                                head->attrP != nullptr ? head->attrP->type : 0, addJournalEntry, 0);
      if (jrc != 0 && rc == RC_OK) rc = jrc;
    }
    if (sendRc != RC_OK) break;
  }
  // What was sent before a failed send is still ended and reported; the
  // objects never sent make the operation fail all the same.
  const int endRc = b.finish(rc);
  return endRc == RC_OK ? sendRc : endRc;
}

struct SignalRun {
  RestorePrivObject_t* ro;
  RestoreSpec_t* spec;
  bool ended = false;  // a batch whose verb could not be sent ends the operation

  uint8_t typeOf(const rpDelEntry_t* e) const {
    return e->spec != nullptr ? e->spec->retentionEventType : spec->retentionEventType;
  }

  int oneByOne(const std::vector<rpDelEntry_t*>& batch) {
    Sess_o* sess = ro->sessP;
    for (rpDelEntry_t* e : batch) {
      fillRecord(ro, spec, e, nullptr);
      int rc = cuBeginTxn(sess);
      if (rc != RC_OK) return rc;
      LinkedList_t* one = new_LinkedList(nullptr, 0);
      if (one == nullptr) return RC_NO_MEMORY;
      one->llInsertAtBottom(one, &e->objId);
      rc = cuSignalObj(sess, typeOf(e), one);
      delete_LinkedList(one);
      if (rc != RC_OK) return rc;
      unsigned char vote = kVoteCommit, reason = 0;
      rc = cuEndTxn(sess, &vote, &reason);
      if (rc != RC_OK) return rc;
      const int answer =
          vote == kVoteCommit ? report(ro, RCB_RETENTION_EVENT, 0) : report(ro, RCB_FAILED, reason);
      if (answer != RC_CONTINUE) return answer;
    }
    return 0;
  }

  int sendBatch(LinkedList_t* ids, const std::vector<rpDelEntry_t*>& batch) {
    Sess_o* sess = ro->sessP;
    int rc = cuBeginTxn(sess);
    if (rc != RC_OK) return rc;
    rc = cuSignalObj(sess, spec->retentionEventType, ids);
    if (rc != RC_OK) {
      // The one-object transactions must not open inside this one.
      unsigned char vote = kVoteAbort, reason = 0;
      cuEndTxn(sess, &vote, &reason);
      ended = true;
      return oneByOne(batch);
    }
    unsigned char vote = kVoteCommit, reason = 0;
    rc = cuEndTxn(sess, &vote, &reason);
    if (rc != RC_OK || vote != kVoteCommit) return answerResult(oneByOne(batch));
    for (rpDelEntry_t* e : batch) {
      fillRecord(ro, spec, e, nullptr);
      const int answer = report(ro, RCB_RETENTION_EVENT, 0);
      if (answer != RC_CONTINUE) return answerResult(answer);
    }
    return 0;
  }
};

// Expire and group delete: one object per transaction, each confirmed first.
int doOneByOne(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list, bool group) {
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  int rc = startOp(ro, spec, list, true);
  if (rc >= 0) return rc;
  BusyMark busy(ro);
  Sess_o* sess = ro->sessP;
  const fileSpec_t* src = spec->srcFileSpec;
  int lastReason = 0;
  rc = 0;
  for (uint32_t i = 0; rc == RC_OK && i < list->count; ++i) {
    const rpDelEntry_t* e = list->slots[i];
    if (e == nullptr || e->skip) continue;
    fillRecord(ro, spec, e, group ? spec->fsName : nullptr);
    const int answer = report(ro, group ? RCB_DELETE_GROUP : RCB_BACKUP_EXPIRE, 0);
    if (answer == 0) continue;
    if (answer != RC_CONTINUE) {
      rc = answer;
      break;
    }
    fileSpec_t* fs = nullptr;
    if (!group) {
      fs = fmNewFileSpec(src != nullptr ? src->fs : "", e->hl, e->ll);
      if (fs == nullptr) {
        rc = RC_NO_MEMORY;
        break;
      }
      fmSetfsID(fs, e->fsID);
      if (src != nullptr) {
        fmSetFsCsType(fs, src->fsCsType);
        fmSetFSCaseSensitivity(fs, src->bIsFSCaseSensitive);
        fmSetBIsMacHfsFS(fs, src->bIsMacHfsFS);
        if (src->bIsMacHfsFS) fmSetMacHfsFsName(fs, src->macHfsFsName);
      }
    }
    rc = cuBeginTxn(sess);
    if (rc == RC_OK) {
      rc = group ? cuObjectDel(sess, RP_REPOSITORY_BACKUP, e->objId)
                 : cuBackDel(sess, fs, e->objType, e->attrP != nullptr ? e->attrP->cgNum : 0);
      unsigned char vote = kVoteCommit, reason = 0;
      const int endRc = cuEndTxn(sess, &vote, &reason);
      if (rc == RC_OK) rc = endRc;
      if (rc == RC_OK && vote != kVoteCommit) {
        TRACE(TR_RESTORE, "rpDelete: object %llu refused, reason %u\n",
              static_cast<unsigned long long>(e->objId), reason);
        lastReason = reason;
      }
    }
    fmDeleteFileSpec(fs);
  }
  return lastReason != 0 ? lastReason : rc;
}

}  // namespace

int rpDoArDel(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list) {
  return doBatchedDelete(rObj, spec, list, true);
}

int rpDoBackDel(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list) {
  return doBatchedDelete(rObj, spec, list, false);
}

int rpDoBackExpire(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list) {
  return doOneByOne(rObj, spec, list, false);
}

int rpDoDeleteGroup(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list) {
  return doOneByOne(rObj, spec, list, true);
}

int rpDoRetentionEvent(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list) {
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  int rc = startOp(ro, spec, list, false);
  if (rc >= 0) return rc;
  BusyMark busy(ro);
  // The ids point at the entries' own; the list owns none of them.
  LinkedList_t* ids = new_LinkedList(nullptr, 0);
  if (ids == nullptr) return RC_NO_MEMORY;
  const uint16_t limit = std::min<uint16_t>(txnLimit(ro->sessP), RP_SIGNAL_MAX_IDS);
  std::vector<rpDelEntry_t*> pending;
  pending.reserve(limit);
  SignalRun run{ro, spec};
  rc = 0;
  for (uint32_t i = 0; rc == 0 && !run.ended && i < list->count; ++i) {
    for (rpDelEntry_t* e = list->slots[i]; rc == 0 && !run.ended && e != nullptr; e = e->nextLink) {
      if (e->skip) continue;
      pending.push_back(e);
      ids->llInsertAtBottom(ids, &e->objId);
      if (pending.size() < limit && i + 1 < list->count) continue;
      rc = run.sendBatch(ids, pending);
      if (!run.ended) rc = answerResult(rc);
      ids->llDeleteAllItems(ids);
      pending.clear();
    }
  }
  if (rc == 0 && !run.ended && !pending.empty()) rc = run.oneByOne(pending);
  delete_LinkedList(ids);
  return rc;
}

namespace {

// The restore object's classic list seen as a delete list. The entries
// point into the restore list's own entries, which outlive the operation,
// and at the view's own copies of their attributes.
class ListView {
 public:
  explicit ListView(RestorePrivObject_t* ro) {
    auto** table = static_cast<RestEntry_t**>(ro->listP);
    const uint32_t count = table != nullptr ? ro->listCount : 0;
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
      for (RestEntry_t* r = table[i]; r != nullptr; r = r->nextLink) ++total;
    // Reserved in full first: the chains point at elements of entries_, and
    // each entry at its unpacked attributes in attribs_.
    entries_.reserve(total);
    attribs_.reserve(total);
    heads_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      rpDelEntry_t* prev = nullptr;
      for (RestEntry_t* r = table[i]; r != nullptr; r = r->nextLink) {
        entries_.push_back(entryOf(*r));
        rpDelEntry_t* e = &entries_.back();
        if (prev == nullptr)
          heads_.push_back(e);
        else
          prev->nextLink = e;
        prev = e;
      }
    }
    list_ = rpDelList_t{heads_.data(), static_cast<uint32_t>(heads_.size())};
  }
  const rpDelList_t* list() const { return &list_; }

 private:
  rpDelEntry_t entryOf(RestEntry_t& r) {
    rpDelEntry_t e{};
    e.objId = r.versId;
    e.skip = r.done;
    e.objType = r.objType;
    e.isActive = r.isActive;
    e.fsID = r.place->fsID;
    e.hl = r.place->hl;
    e.ll = r.ll;
    attribs_.emplace_back();
    rlEntryAttrib(&r, &attribs_.back());
    e.attrP = &attribs_.back();
    e.spec = r.place->spec;
    return e;
  }

  std::vector<rpDelEntry_t> entries_;
  std::vector<Attrib> attribs_;
  std::vector<rpDelEntry_t*> heads_;
  rpDelList_t list_{};
};

int onRestoreList(void* rObj, RestoreSpec_t* spec,
                  int (*op)(void*, RestoreSpec_t*, const rpDelList_t*)) {
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  if (ro == nullptr || spec == nullptr) return RC_INVALID_PARM;
  ListView view(ro);
  return op(rObj, spec, view.list());
}

}  // namespace

int rpArDelRequest(void* rObj, RestoreSpec_t* spec) { return onRestoreList(rObj, spec, rpDoArDel); }
int rpBackDelRequest(void* rObj, RestoreSpec_t* spec) {
  return onRestoreList(rObj, spec, rpDoBackDel);
}
int rpBackExpireRequest(void* rObj, RestoreSpec_t* spec) {
  return onRestoreList(rObj, spec, rpDoBackExpire);
}
int rpDeleteGroupRequest(void* rObj, RestoreSpec_t* spec) {
  return onRestoreList(rObj, spec, rpDoDeleteGroup);
}
int rpRetentionEventRequest(void* rObj, RestoreSpec_t* spec) {
  return onRestoreList(rObj, spec, rpDoRetentionEvent);
}
