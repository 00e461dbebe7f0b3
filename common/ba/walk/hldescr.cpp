/*
 * Runs archive-description and backup-set queries on a server session and collects the answers as
 * records in the caller's list. Each query checks the session's function map, begins a
 * transaction, sends the request and reads answers until the stream ends, turning each into a
 * zeroed pool record with its own text copies. Object-set streams can interrupt the answers with
 * volume questions or a confirmation request, which have to be answered on the same session before
 * reading goes on. Records and texts belong to the caller's pool, and those added before an error
 * stay in the list.
 */
#include "common/ba/walk/hldescr.h"

#include <cstring>

#include "common/ba/status/statusblock.h"
#include "common/ba/status/statusoutput.h"
#include "common/ba/status/taskletmsg.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cuobjset.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/bsload.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// The stream's end of a query that matched nothing.
constexpr int kNothingMatched = 2;
// The reader's code for an answer stream the user stopped.
constexpr int kStoppedByUser = 3;
// Records between two yields to the process switch.
constexpr unsigned kYieldEvery = 50;
// The operation kind of a backup-set volume prompt's status block.
constexpr cliFuncState_t kFuncQueryBackupSet = 5;
// The third word of a volume request by the question asked.
constexpr uint32_t kVolReqFirst = 1;
constexpr uint32_t kVolReqOther = 2;
constexpr uint32_t kVolReqOrder3 = 3;
constexpr uint8_t kVolTypeFile = 1;

// Appends records to the caller's list from the caller's pool, yielding to
// the process switch before the first record and after every fiftieth.
class Appender {
 public:
  Appender(LinkedList_t* list, int pool) : list_(list), pool_(pool) {}
  template <typename T>
  T* make() {
    if (count_++ % kYieldEvery == 0) SwitchProcess(0);
    auto* r = static_cast<T*>(mpAlloc(pool_, sizeof(T)));
    // Zeroed so that fields a query does not fill are defined; hlQryUniqueObjDescr, for one,
    // leaves ucs2 at 0.
    if (r != nullptr) memset(r, 0, sizeof(T));
    return r;
  }
  // A pool copy of text, or null (then the query fails with 102).
  char* dup(const char* text) { return mpStrDup(pool_, text != nullptr ? text : ""); }
  // False means the record was not linked. It is not freed, since it goes with the pool.
  bool add(void* r) { return list_->llInsertAtBottom(list_, r) != nullptr; }

 private:
  LinkedList_t* list_;
  int pool_;
  unsigned count_ = 0;
};

// Answers the volume questions of one backup-set query. The volume type
// chosen at a prompt carries over to the next question; the volume name
// starts again from the caller's.
class VolumeAnswer {
 public:
  // Keeps the caller's pointer and no copy, so volName must stay valid until the query is over.
  // Null stands for an empty name.
  VolumeAnswer(Sess_o* sess, const char* volName, uint8_t volType, DccStatusOutput* out)
      : sess_(sess), volName_(volName != nullptr ? volName : ""), volType_(volType), out_(out) {}
  static bool isQuestion(int rc) {
    return rc == RC_OBJSET_VOLUME_FIRST || rc == RC_OBJSET_VOLUME_ORDER3 ||
           rc == RC_OBJSET_VOLUME_OTHER;
  }
  // Answers one question: the first from the caller's volume without a prompt, the others after
  // asking the user through out_. Returns the send's result, where 0 lets the caller read on.
  int answer(int question) {
    pvrSpecs_t specs;
    bsBuildPvrSpecs(&specs);
    DccStatusBlock block(kFuncQueryBackupSet, nullptr);
    DccTaskletMsgBackupset msg(nullptr, TM_QUERY_BACKUPSET_VOLUME);
    tmVolRequest* req = msg.volRequest;
    if (req == nullptr) return RC_NO_MEMORY;
    msg.waitForReply = 1;
    // Refilled from the caller's name for every question, so a name typed at one prompt is not
    // offered at the next. strncpy does not terminate a name that fills the field, hence the line
    // below.
    strncpy(req->volumeName, volName_, TM_VOLUME_NAME_SIZE - 1);
    req->volumeName[TM_VOLUME_NAME_SIZE - 1] = '\0';
    req->value2 = 1;
    req->kind = volType_ == HL_VOLTYPE_TAPE ? 1 : 0;
    req->value1 = question == RC_OBJSET_VOLUME_FIRST    ? kVolReqFirst
                  : question == RC_OBJSET_VOLUME_ORDER3 ? kVolReqOrder3
                                                        : kVolReqOther;
    // Without an output object no prompt appears, and the caller's volume name is sent for these
    // questions too.
    if (question != RC_OBJSET_VOLUME_FIRST) {
      // The prompt's own result is not what the answer depends on: the
      // block says which volume the user named.
      if (out_ != nullptr) out_->ccStatusOutput(&block, &msg);
      // The name is terminated again because the front end may have rewritten the buffer.
      req->volumeName[TM_VOLUME_NAME_SIZE - 1] = '\0';
      // Only two types come out of a prompt: kind 1 is tape, everything else becomes file. The
      // choice is kept in volType_ for the next question.
      volType_ = req->kind == 1 ? HL_VOLTYPE_TAPE : kVolTypeFile;
    }
    return cuSendGetVolumeInfoResp(sess_, volType_, req->volumeName, &specs,
                                   static_cast<uint16_t>(sizeof specs));
  }

 private:
  Sess_o* sess_;
  const char* volName_;
  uint8_t volType_;
  DccStatusOutput* out_;
};

// What a backup-set answer stream's non-answer result does: 0 to read on,
// else the loop's end result.
int objSetStep(Sess_o* sess, int rc, VolumeAnswer& vol, const char* who) {
  // An answer sent successfully gives 0, so the reading loop continues; a failed send ends it with
  // that code.
  if (VolumeAnswer::isQuestion(rc)) return vol.answer(rc);
  if (rc == RC_OBJSET_CONFIRM) return cuConfirmRespNum(sess, 1, 1);
  if (rc == kStoppedByUser) {
    TRACE(TR_GENERAL, "%s(): Operation stopped by user.\n", who);
    return RC_ABORT;
  }
  // RC_FINISHED passes through here as well and ends the loop; the callers then turn it into
  // RC_OK.
  return rc;
}

// One query in one text form: sends it and appends every answer to the list. The caller must have
// begun the transaction.
int archPass(Sess_o* sess, Appender& app, const char* descr, const char* node, const char* owner,
             int confirmMode, uint8_t form) {
  nfDate lo, hi;
  // The open range keeps the insertion date from narrowing the query.
  dateSetMinusInfinite(&lo);
  dateSetPlusInfinite(&hi);
  int rc = cuArchDescQry(sess, node, owner, lo, hi, descr, form);
  if (rc != RC_OK) return rc;
  char text[CU_QRY_DESCR_SIZE], fsName[CU_QRY_FSNAME_SIZE], own[CU_QRY_OWNER_SIZE];
  for (;;) {
    // Declared inside the loop so that a value the reader leaves unset is zero and not the
    // previous record's.
    uint32_t fsId = 0;
    nfDate ins{};
    uint8_t ver = 0, ucs2 = 0;
    rc = cuGetArchDescQryResp(sess, text, fsName, &fsId, own, &ins, &ver, confirmMode == 1 ? 1 : 0,
                              &ucs2);
    if (rc != RC_OK) break;
    auto* r = app.make<descrItem_t>();
    if (r == nullptr) return RC_NO_MEMORY;
    r->descr = app.dup(text);
    r->fsName = app.dup(fsName);
    r->owner = app.dup(own);
    // Nothing needs releasing on this path: the record and any copies already made belong to the
    // pool.
    if (r->descr == nullptr || r->fsName == nullptr || r->owner == nullptr) return RC_NO_MEMORY;
    r->fsId = fsId;
    r->insDate = ins;
    r->descrVer = ver;
    r->ucs2 = ucs2;
    if (!app.add(r)) return RC_NO_MEMORY;
  }
  // A query that matched nothing is a success with no records added, which hlIsDescriptionUnique
  // relies on.
  return rc == RC_FINISHED || rc == kNothingMatched ? RC_OK : rc;
}

}  // namespace

// Asks for descriptions in one or two text forms and gathers all answers in one list, those of the
// second pass after those of the first.
int hlQryUniqueArchDescr(Sess_o* sess, LinkedList_t* list, int pool, const char* descr,
                         const char* node, const char* owner, int confirmMode, int force,
                         uint8_t forcedForm) {
  if (sess->sessTestFuncMap(sess, HL_CAP_ARCH_DESCR) != 1) return RC_NOT_SUPPORTED;
  // The forms to ask in, in order: a Unicode-enabled session cannot tell
  // from a pattern which form its file spaces were stored in.
  uint8_t forms[2] = {0, 0};
  int passes = 1;
  // A forced form overrides the session's own setting, but only for force equal to 1.
  if (force == 1) {
    forms[0] = forcedForm;
  } else if (sess->sessIsUnicodeEnabled(sess)) {
    // On a Unicode-enabled session "*" takes a single pass in form 1, while "tax*" or a null descr
    // takes form 0 and then form 1. Other sessions make one pass in form 0.
    if (descr != nullptr && strcmp(descr, "*") == 0) {
      forms[0] = 1;
    } else {
      forms[1] = 1;
      passes = 2;
    }
  }
  Appender app(list, pool);
  int rc = RC_OK;
  for (int i = 0; i < passes; ++i) {
    // Each pass is a query of its own and needs its own transaction. The first failure ends the
    // call, and what earlier passes added remains.
    if ((rc = cuBeginTxn(sess)) != RC_OK) return rc;
    if ((rc = archPass(sess, app, descr, node, owner, confirmMode, forms[i])) != RC_OK) return rc;
  }
  return rc;
}

// Like the archive query, but its stream may ask for volumes, so every result other than an answer
// goes through objSetStep first.
int hlQryUniqueObjDescr(Sess_o* sess, LinkedList_t* list, int pool, const char* descr,
                        const char* node, const char* owner, uint8_t setType, const char* volName,
                        uint8_t volType, DccStatusOutput* out) {
  if (sess->sessTestFuncMap(sess, HL_CAP_OBJECT_SET) != 1) return RC_NOT_SUPPORTED;
  nfDate lo, hi;
  dateSetMinusInfinite(&lo);
  dateSetPlusInfinite(&hi);
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  if ((rc = cuObjectDescQry(sess, setType, node, owner, &lo, &hi, descr)) != RC_OK) return rc;
  Appender app(list, pool);
  VolumeAnswer vol(sess, volName, volType, out);
  char text[CU_OBJSET_TEXT_SIZE], own[CU_OBJSET_TEXT_SIZE];
  for (;;) {
    nfDate ins{};
    uint8_t ver = 0, type = 0;
    rc = cuGetObjectDescQryResp(sess, text, own, &ins, &ver, &type);
    if (rc != RC_OK) {
      // rc now holds the step's outcome: RC_OK means the question was dealt with and the next
      // answer can be read.
      if ((rc = objSetStep(sess, rc, vol, "hlQryUniqueObjDescr")) != RC_OK) break;
      continue;
    }
    auto* r = app.make<descrItem_t>();
    if (r == nullptr) return RC_NO_MEMORY;
    r->descr = app.dup(text);
    r->fsName = app.dup("");
    r->owner = app.dup(own);
    if (r->descr == nullptr || r->fsName == nullptr || r->owner == nullptr) return RC_NO_MEMORY;
    // The answer carries no file space, so the record gets the fixed id 1 and an empty name, which
    // lets callers use it like an archive record.
    r->fsId = 1;
    r->insDate = ins;
    r->descrVer = ver;
    if (!app.add(r)) return RC_NO_MEMORY;
  }
  return rc == RC_FINISHED ? RC_OK : rc;
}

// Chooses the query by kind; any kind but HL_DESCR_KIND_OBJSET goes to the archive query.
// confirmMode, force and forcedForm have no effect on object sets, nor volName, volType and out on
// archives.
int hlQryUniqueDescription(Sess_o* sess, LinkedList_t* list, int pool, const char* descr,
                           const char* node, const char* owner, int confirmMode, uint8_t kind,
                           const char* volName, uint8_t volType, int force, uint8_t forcedForm,
                           DccStatusOutput* out) {
  if (kind == HL_DESCR_KIND_OBJSET)
    return hlQryUniqueObjDescr(sess, list, pool, descr, node, owner, HL_OBJSET_BACKUPSET, volName,
                               volType, out);
  return hlQryUniqueArchDescr(sess, list, pool, descr, node, owner, confirmMode, force, forcedForm);
}

// Runs the archive query into a private list and pool; the description is unique when nothing
// matched. *unique is 0 from the start and stays so on an error, so 0 means "not unique" only
// together with RC_OK.
int hlIsDescriptionUnique(Sess_o* sess, const char* descr, const char* node, const char* owner,
                          int confirmMode, int* unique) {
  *unique = 0;
  if (sess->sessTestFuncMap(sess, HL_CAP_ARCH_DESCR) != 1) return RC_NOT_SUPPORTED;
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  if (list == nullptr) return RC_NO_MEMORY;
  const int pool = rvqpCreate(4, __FILE__, __LINE__);
  if (pool < 0) {
    delete_LinkedList(list);
    return RC_NO_MEMORY;
  }
  const int rc = hlQryUniqueArchDescr(sess, list, pool, descr, node, owner, confirmMode, 0, 0);
  if (rc == RC_OK && list->llIsEmpty(list)) *unique = 1;
  delete_LinkedList(list);
  rvqpDestroy(pool, __FILE__, __LINE__);
  return rc;
}

namespace {

// The reader's file-space list text, freed whatever becomes of its answer.
struct FsListGuard {
  cuObjectSetInfo* info;
  // Runs at the end of every turn of the reading loop, on continue and break too. Clearing the
  // pointer matters because the same info block serves the next read.
  ~FsListGuard() {
    if (info->fsNameList != nullptr) rvqFree(info->fsNameList, __FILE__, __LINE__);
    info->fsNameList = nullptr;
  }
};

// Copies one answer into a pool record, including the file-space list, whose original FsListGuard
// frees right afterwards. A null source text becomes an empty string.
int addBackupSet(Appender& app, const cuObjectSetInfo& in) {
  auto* r = app.make<backupSetItem_t>();
  if (r == nullptr) return RC_NO_MEMORY;
  char** texts[] = {&r->nodeName, &r->platform, &r->owner,    &r->objectSetName, &r->fsNameList,
                    &r->descr,    &r->command,  &r->langAttr, &r->serverName,    &r->nodeNmList};
  const char* from[] = {in.nodeName, in.platform, in.owner,    in.objectSetName, in.fsNameList,
                        in.descr,    in.command,  in.langAttr, in.serverName,    in.nodeNmList};
  // Checks the number of entries only. The two arrays are paired by position, so a new text must
  // go into the same place in both.
  static_assert(sizeof texts / sizeof texts[0] == sizeof from / sizeof from[0], "one source each");
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i)
    if ((*texts[i] = app.dup(from[i])) == nullptr) return RC_NO_MEMORY;
  r->objectSetType = in.objectSetType;
  r->tocExists = in.tocExists;
  r->retention = in.retention;
  r->generationDate = in.generationDate;
  r->objId = in.objId;
  r->protocol = in.protocol;
  r->dataType = in.dataType;
  r->baseObjId = in.baseObjId;
  r->baseDataType = in.baseDataType;
  return app.add(r) ? RC_OK : RC_NO_MEMORY;
}

}  // namespace

// Lists backup sets with all their details. The caller's four date bounds are set to the open
// range before the request, so neither insertion nor expiry date narrows the answer.
int hlQryBackupSet(Sess_o* sess, LinkedList_t* list, int pool, const char* node, const char* owner,
                   const char* setName, uint8_t setType, const char* descr, nfDate* insLow,
                   nfDate* insHigh, nfDate* expLow, nfDate* expHigh, const char* volName,
                   uint8_t volType, uint8_t dataType, int tocWanted, DccStatusOutput* out) {
  if (sess->sessTestFuncMap(sess, HL_CAP_OBJECT_SET) != 1) return RC_NOT_SUPPORTED;
  dateSetMinusInfinite(insLow);
  dateSetPlusInfinite(insHigh);
  dateSetMinusInfinite(expLow);
  dateSetPlusInfinite(expHigh);
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  rc = cuObjectSetQuery(sess, node, owner, setName, setType, descr, insLow, insHigh, expLow,
                        expHigh, dataType, tocWanted);
  if (rc != RC_OK) return rc;
  Appender app(list, pool);
  VolumeAnswer vol(sess, volName, volType, out);
  // Large: the reader's texts are fixed fields.
  auto* info = static_cast<cuObjectSetInfo*>(dsCalloc(1, sizeof(cuObjectSetInfo)));
  if (info == nullptr) return RC_NO_MEMORY;
  for (;;) {
    FsListGuard guard{info};
    rc = cuGetObjectSetQryResp(sess, info);
    if (rc != RC_OK) {
      if ((rc = objSetStep(sess, rc, vol, "hlQryBackupSet")) != RC_OK) break;
      continue;
    }
    // A set with a higher protocol than this client handles is traced and left out, and the query
    // still succeeds with the others.
    if (info->protocol > HL_BACKUPSET_MAX_PROTOCOL) {
      TRACE(TR_GENERAL,
            "hlQueryBackupSet: cannot process: %s  Skipping. Uplevel server generated "
            "backupset.\n",
            info->objectSetName);
      continue;
    }
    // Leaves by break, not return, so that info is freed below. The guard has already run by then,
    // as it must, because it reads info.
    if ((rc = addBackupSet(app, *info)) != RC_OK) break;
  }
  dsFree(info);
  return rc == RC_FINISHED ? RC_OK : rc;
}
