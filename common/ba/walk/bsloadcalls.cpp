/*
 * Adapts the session, client-utility and status calls to the table of functions through which the
 * backup set loader reaches them. Many of the adapters only forward their arguments. The others
 * convert between the two sides: an id list becomes an array, query answers become the loader's
 * entries, a volume prompt travels through a status message and back, and a file space answer is
 * fitted into a record with its own text limits. The adapters keep no state of their own, so
 * whatever outlives a call lies in the session, the caller's structures or the caller's memory
 * pool.
 */
#include "common/ba/walk/bsloadcalls.h"

#include <cstdio>
#include <cstring>

#include <vector>

#include "common/ba/walk/hldescr.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/statusoutput.h"
#include "common/ba/status/taskletmsg.h"
#include "common/com/session.h"
#include "common/cu/cuobjset.h"
#include "common/cu/curemote.h"
#include "common/cu/cutxn.h"
#include "common/filem/bsload.h"
#include "common/filem/corrstable.h"
#include "common/mem/mempool.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

constexpr cliFuncState_t kFuncBackupSet = 5;  // the status block's operation kind

// The session's operations are function pointers inside the session, so sess serves both to find
// the function and as its first argument.
int funcMapBit(Sess_o* sess, uint8_t bit) { return sess->sessTestFuncMap(sess, bit); }
uint8_t byte(Sess_o* sess, uint8_t id) { return sessGetUint8(sess, id); }
char* text(Sess_o* sess, uint8_t id) { return sessGetString(sess, id); }
int mapReason(Sess_o* sess, uint8_t reason, uint8_t function) {
  return sess->sessFuncMapReasonRCToRC(sess, reason, function);
}
int unicodeEnabled(Sess_o* sess) { return sess->sessIsUnicodeEnabled(sess); }
// The table carries the lock type as a plain int. The cast checks nothing, so the caller must pass
// a valid sessLockType_t value.
int lockSession(Sess_o* sess, int type) {
  return sessLock(sess, static_cast<sessLockType_t>(type));
}

int volumeAnswer(Sess_o* sess, uint8_t deviceClass, char* volumeName, void* specs,
                 uint16_t specsLength) {
  return cuSendGetVolumeInfoResp(sess, deviceClass, volumeName, specs, specsLength);
}

// The loader's id list holds 8-byte object-set ids.
int sendLoadToc(Sess_o* sess, uint8_t kind, LinkedList_t* objSetIds, uint32_t token, int) {
  // The sender takes a pointer and a count, so the linked ids are gathered into one contiguous
  // array, which lives until the send returns.
  std::vector<uint64_t> ids;
  if (objSetIds != nullptr)
    for (llNode_t* n = objSetIds->head; n != nullptr; n = objSetIds->llGetNextItem(objSetIds, n))
      ids.push_back(*static_cast<uint64_t*>(objSetIds->llGetData(objSetIds, n)));
  // A null list and an empty one are sent alike, as a null pointer with count 0. The adapter's
  // unnamed last argument is ignored and 0 goes out in its place.
  return cuSendLoadToc(sess, kind, ids.empty() ? nullptr : ids.data(), ids.size(), token, 0);
}

int loadTocAnswer(Sess_o* sess, uint32_t* token, uint8_t* state, uint16_t* abortReason,
                  uint8_t* percent, uint16_t* waitSeconds) {
  return cuGetLoadTocResp(sess, token, state, abortReason, percent, waitSeconds);
}

// The backup sets of the query as the loader's entries, in answer order.
// The query's own date buffers are only its scratch.
int queryBackupSets(Sess_o* sess, LinkedList_t* out, int pool, const bsBackupSetQuery_t* q) {
  // The temporary list has no delete routine for its items, which matters because the entries made
  // below go on using the names those items point to.
  LinkedList_t* sets = new_LinkedList(nullptr, pool);
  if (sets == nullptr) return RC_NO_MEMORY;
  nfDate insLow, insHigh, expLow, expHigh;
  // The result is held back instead of being tested at once, so sets already in the list are
  // handed over even when the query ends with another code.
  const int qrc = hlQryBackupSet(sess, sets, pool, q->node, q->owner, q->backupSetNames,
                                 q->objectSetType, q->description, &insLow, &insHigh, &expLow,
                                 &expHigh, q->objSetName, q->location, q->dataType, 0, nullptr);
  int rc = RC_OK;
  for (llNode_t* n = sets->head; n != nullptr && rc == RC_OK; n = sets->llGetNextItem(sets, n)) {
    const auto* set = static_cast<backupSetItem_t*>(sets->llGetData(sets, n));
    auto* e = static_cast<bsBackupSetEntry_t*>(mpAlloc(pool, sizeof(bsBackupSetEntry_t)));
    if (e == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    // Only the pointer is taken, not the text, so the name and the pool must last as long as the
    // caller uses out.
    e->name = set->objectSetName;
    e->hasToc = set->tocExists;
    e->objSetId = set->objId;
    // A failed insert ends the loop through its condition. Entries added before it stay in out.
    if (out->llInsertAtBottom(out, e) == nullptr) rc = RC_NO_MEMORY;
  }
  delete_LinkedList(sets);
  // A failure while copying takes precedence. Otherwise the caller gets the query's own code,
  // whatever out holds by then.
  return rc != RC_OK ? rc : qrc;
}

// The volume prompt: the front end answers in the message's request, which
// is copied back whatever the output's own result.
int promptVolume(DccStatusOutput* out, bsVolumeRequest_t* request) {
  DccStatusBlock block(kFuncBackupSet, nullptr);
  DccTaskletMsgBackupset msg(nullptr, TM_QUERY_BACKUPSET_VOLUME);
  tmVolRequest* req = msg.volRequest;
  if (req == nullptr) return RC_NO_MEMORY;
  // Must be set before the message is output, since the answer is read from the request as soon as
  // that call returns.
  msg.waitForReply = 1;
  static_assert(TM_VOLUME_NAME_SIZE == BS_VOLNAME_SIZE, "one volume-name size");
  snprintf(req->volumeName, TM_VOLUME_NAME_SIZE, "%s", request->volumeName);
  // The field names do not line up: the loader's tape flag travels in kind, while the loader's own
  // kind travels in value1.
  req->kind = request->tape;
  req->value1 = request->kind;
  req->value2 = request->last;
  out->ccStatusOutput(&block, &msg);
  // The front end may have written the whole buffer, so it is terminated before it is read as a
  // string.
  req->volumeName[TM_VOLUME_NAME_SIZE - 1] = '\0';
  snprintf(request->volumeName, BS_VOLNAME_SIZE, "%s", req->volumeName);
  // Only a kind of 1 counts as tape; a 2, for example, comes back as 0. The other two values are
  // not copied back.
  request->tape = req->kind == 1 ? 1 : 0;
  return RC_OK;
}

int objSetQuery(Sess_o* sess, char* node, char* fsPattern, char* objSetName, uint8_t* location,
                int keepCase, uint8_t unicode) {
  return cuFSObjSetQry(sess, node, fsPattern, objSetName, location, keepCase, unicode);
}

// One file space into the table's record (a fileSpaceInfo_t over the
// record's buffers); the reader's larger texts must fit them.
int objSetAnswer(Sess_o* sess, void* fsInfo) {
  auto* info = static_cast<fileSpaceInfo_t*>(fsInfo);
  char name[CU_OBJSET_TEXT_SIZE], type[CU_OBJSET_TEXT_SIZE];
  // Zeroed because the whole block is copied below whatever blockLen says, so bytes the answer
  // does not fill reach the record as zeros.
  unsigned char block[CU_OBJSET_FSINFO_COPY] = {};
  uint16_t blockLen = 0, codePage = 0;
  // The ids, dates and delimiter go straight into the record, while the name and type go through
  // local buffers. After a failure the record may therefore be partly filled.
  int rc = cuGetFSObjSetQryResp(sess, name, &info->fsID, type, block, &blockLen,
                                &info->delimiter, &codePage, &info->backStartDate,
                                &info->backCompleteDate, &info->incrImageDate, &info->renameState);
  if (rc != RC_OK) return rc;
  const int n = snprintf(info->name, CT_FS_NAME_MAX + 1, "%s", name);
  const int t = snprintf(info->type, CT_FS_TYPE_MAX + 1, "%s", type);
  // snprintf returns the length the full text needs, so a result above the limit means the text
  // was cut. A name of exactly CT_FS_NAME_MAX characters still fits, as the buffer has one more
  // byte for the terminator.
  if (n < 0 || n > static_cast<int>(CT_FS_NAME_MAX) || t < 0 || t > static_cast<int>(CT_FS_TYPE_MAX))
    return RC_SESSION_FAILURE;
  static_assert(CU_OBJSET_FSINFO_COPY <= CT_FS_INFO_SIZE, "an information block fits the record");
  memcpy(info->fsInfo, block, sizeof block);
  info->codeSetType = codePage;
  return RC_OK;
}

int confirm(Sess_o* sess, uint8_t response, uint16_t nextCount) {
  return cuConfirmRespNum(sess, response, nextCount);
}

// Designated initialisers must follow the order in which bsLoadCalls_t declares its members, so a
// new adapter goes in at its member's place.
const bsLoadCalls_t kLoadCalls = {
    .sessTestFuncMap = funcMapBit,
    .sessGetUint8 = byte,
    .sessGetString = text,
    .sessFuncMapReasonRCToRC = mapReason,
    .cuSendGetVolumeInfoResp = volumeAnswer,
    .cuSendLoadToc = sendLoadToc,
    .cuGetLoadTocResp = loadTocAnswer,
    .hlQryBackupSet = queryBackupSets,
    .ccStatusOutput = promptVolume,
    .sessLock = lockSession,
    .sessIsUnicodeEnabled = unicodeEnabled,
    .cuFSObjSetQry = objSetQuery,
    .cuGetFSObjSetQryResp = objSetAnswer,
    .cuConfirmRespNum = confirm,
};

}  // namespace

// Passing the address is enough because the table is a constant with static storage and stays
// valid until the program ends.
void baInstallBackupSetLoadCalls() { bsSetLoadCalls(&kLoadCalls); }

void baRemoveBackupSetLoadCalls() { bsSetLoadCalls(nullptr); }
