// What becomes of a consumer transaction's item after its own send failed or
// after the server aborted the pass it was in. The answers are state bits of
// the item (txnconsumer.h); TXN_ST_FATAL stops the flush with *code.
#include "common/ba/pipeline/txnconsumer.h"

#include "common/com/session.h"
#include "common/dc/ccentry.h"
#include "common/dc/dcobject.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = __FILE__;

namespace {

// The server's abort reasons the settlement tells apart.
constexpr unsigned short kReasonNone = 0;
constexpr unsigned short kReasonNoMatch = 2;
constexpr unsigned short kReasonDirRefused = 4;
constexpr unsigned short kReasonRetry8 = 8;
constexpr unsigned short kReasonMountNeeded = 9;
constexpr unsigned short kReasonRetry10 = 10;
constexpr unsigned short kReasonNoSpace = 11;
constexpr unsigned short kReasonNoSpaceObject = 12;
constexpr unsigned short kReasonSizeExceeded = 13;
constexpr unsigned short kReasonResend15 = 15;
constexpr unsigned short kReasonStop24 = 24;
constexpr unsigned short kReasonStop25 = 25;
constexpr unsigned short kReasonDuplicate = 32;
constexpr unsigned short kReasonStorageFull = 41;
constexpr unsigned short kReasonBadSubfileToken = 44;
constexpr unsigned short kReasonAttribsInconsistent = 45;
constexpr unsigned short kReasonCrc = 236;
constexpr unsigned short kReasonResend242 = 242;

// An object of at most this size refused for storage while fewer than three
// objects were committed means the storage really is full.
constexpr uint64_t kSmallObjectBytes = 307200;
constexpr uint32_t kCountedMinimum = 3;

constexpr uint16_t kDirSubKind2 = 2;

// The sub-kind sits in bits 3 to 5 of type: 16 >> 3 = 2 matches, while the 10 that findAbortState
// writes gives 10 >> 3 = 1 and no longer does.
bool isDirOfSubKind2(const TxnBlock* item) {
  return (item->attr.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR &&
         ((item->attr.type >> 3) & 0x7) == kDirSubKind2;
}

int callback(txnPrivConsumer_t* priv, int code, TxnBlock* item) {
  if (priv->statusCallback == nullptr) return RC_CONTINUE;
  return priv->statusCallback(code, item, priv->callbackData);
}

// The server refused the item's delta base: the entry is marked bad and
// released, so that the resend goes whole.
void markBaseBad(txnPrivConsumer_t* priv, TxnBlock* item) {
  const int key = txnDeltaEntry(priv, item);
  if (key < 0) return;
  // Marked dirty before it is given up as busy, so the entry is not free for use while it still
  // looks good.
  priv->dcObj->ccMarkEntry(priv->dcObj, key, CC_MARK_DIRTY);
  priv->dcObj->ccMarkEntry(priv->dcObj, key, CC_MARK_NOT_BUSY);
}

}  // namespace

// Turns the item's own result into a state. *code is set just for the fatal answers and stays 0
// for the rest, so a nonzero code is the reason to stop.
int findNextState(txnPrivConsumer_t*, TxnBlock* item, int* code) {
  *code = 0;
  const int rc = item->itemRc;
  if (rc < 0) {
    *code = rc;
    return TXN_ST_FATAL;
  }
  switch (rc) {
    case RC_ABORT:
    case RC_NO_MEMORY:
    case 113: case 114: case 115: case 131: case 136: case 154: case 156: case 500: case 653:
      *code = rc;
      return TXN_ST_FATAL;
    case 104: case 106: case 118: case 119: case 159: case 192: case 280: case 800: case 802:
    case 803: case 993:
      return TXN_ST_FAILED;
    case RC_COMPRESS_GREW:
      // Compression goes off first; left on, the resend would compress the same data and could
      // grow again.
      item->compress = 0;
      return TXN_ST_RESEND_HEAD;
    case RC_CONFIRM_REFUSED:
      return TXN_ST_SEND;
    default:
      return TXN_ST_RESEND_HEAD;
  }
}

// The mode kept in priv is both the setting and the last answer, so one answer holds for later
// items: after 912 they are skipped without another question. mediaWaitPrompted limits the
// question or the notice to one. On 907 findAbortState sends the item again.
int HandleMediaWaitCallBack(txnPrivConsumer_t* priv, TxnBlock* item) {
  if (priv->mediaWaitMode == TXN_MEDIA_ASK && !priv->mediaWaitPrompted) {
    item->itemRc = 0;  // ask
    priv->mediaWaitMode = callback(priv, TXN_CB_MEDIA_WAIT, item);
    priv->mediaWaitPrompted = 1;
  }
  switch (priv->mediaWaitMode) {
    case RC_ABORT:
      return RC_ABORT;
    case TXN_MEDIA_ASK:
    case TXN_MEDIA_INFORM:
      if (!priv->mediaWaitPrompted) {
        item->itemRc = 1;  // inform only
        priv->mediaWaitPrompted = 1;
        if (callback(priv, TXN_CB_MEDIA_WAIT, item) == RC_ABORT) return RC_ABORT;
      }
      return 907;
    case 912:
      return RC_SKIP_REDUNDANT;
    default:
      // An answer of any other value permits this wait and puts the mode back to ask; the prompted
      // flag stays set, so no second question follows.
      priv->mediaWaitMode = TXN_MEDIA_ASK;
      return 907;
  }
}

// Decides whether a storage refusal is down to the object or to the storage: a large object fails
// by itself, while a refused small one shows that storage is full and ends the flush with *code.
int DetermineAbortMetric(txnPrivConsumer_t* priv, TxnBlock* item, unsigned short reason,
                         int* code) {
  *code = 0;
  if (priv->verbose == 0) {  // QUIET: each object fails by itself
    item->itemRc = reason;
    if (reason == kReasonNoSpace) priv->noSpaceReason = RC_TXN_OBJECT_NO_SPACE;
    return TXN_ST_FAILED;
  }
  // Once the limit is reached, size no longer matters. The count is not lowered in this function.
  if (priv->noSpaceAborts >= TXN_MAX_NOSPACE_ABORTS) {
    *code = reason;
    return TXN_ST_FATAL;
  }
  ++priv->noSpaceAborts;
  bool fail = true;
  if (reason == kReasonNoSpace) {
    // Under three commits the fixed size decides, which also keeps the division from a zero count.
    // With 4 objects and 4000000 bytes committed the average is 1000000: a refused object of
    // 1500000 bytes fails alone, one of 200000 is fatal.
    if (priv->committedCount < kCountedMinimum)
      fail = item->attr.size > kSmallObjectBytes;
    else
      fail = item->attr.size >= priv->committedBytes / priv->committedCount;
  }
  if (!fail) {
    *code = reason;
    return TXN_ST_FATAL;
  }
  item->itemRc = reason;
  if (reason == kReasonNoSpace) priv->noSpaceReason = RC_TXN_OBJECT_NO_SPACE;
  return TXN_ST_FAILED;
}

// The caller must have put the duplicate reason in *code already, for the fatal path below leaves
// it as it is.
int HandleAbortDuplicateObject(TxnBlock* item, Sess_o*, int* code) {
  fileSpec_t* spec = item->fileSpec;
  auto named = [](const char* t) { return t != nullptr && t[0] != '\0'; };
  if (spec == nullptr || (!named(spec->newPathName) && !named(spec->newFileName))) {
    *code = 0;
    return TXN_ST_SEND;
  }
  // The server already holds an object under the rename target: the resend
  // must rename whatever it finds there.
  fileSpec_t* target = fmFileSpecDup(spec);  // its own pool: freed here
  bool formed = target != nullptr;
  // The target names go on a copy, used just to log the full name; the item's own specification
  // keeps its names and gets the rename flag alone.
  if (formed && named(spec->newPathName)) formed = fmSetPathName(target, spec->newPathName) == 0;
  if (formed && named(spec->newFileName)) formed = fmSetFileName(target, spec->newFileName) == 0;
  const char* name = formed ? fmGetFullName(target) : nullptr;
  if (name == nullptr) {
    if (target != nullptr) fmDeleteFileSpec(target);
    return TXN_ST_FATAL;  // *code keeps the duplicate reason
  }
  TRLOG(TR_TXN, "Duplicate object '%s' was found on the server. Trying to force rename.\n", name);
  fmDeleteFileSpec(target);
  fmSetDoRenameAlways(spec, 1);
  *code = 0;
  return TXN_ST_SEND;
}

// For several reasons the number of items in the aborted pass decides: among others, this item
// cannot be singled out and is resent alone; by itself it takes the blame. Reason 10 with n = 3
// gives TXN_ST_RESEND_ALONE, with n = 1 TXN_ST_FAILED.
int findAbortState(txnPrivConsumer_t* priv, TxnBlock* item, unsigned short reason, int sentInPass,
                   int* code) {
  *code = 0;
  const int n = sentInPass;
  switch (reason) {
    case kReasonNone:
    case kReasonResend15:
      return TXN_ST_SEND;
    case kReasonNoMatch:
    case kReasonRetry8:
    case kReasonRetry10:
      if (n < 2) {
        item->itemRc = reason;
        return TXN_ST_FAILED;
      }
      return TXN_ST_RESEND_ALONE;
    case kReasonDirRefused:
      if (n > 1) return TXN_ST_RESEND_ALONE;
      item->itemRc = reason;
      if (n == 1 && isDirOfSubKind2(item)) item->attr.type = 10;
      return TXN_ST_FAILED;
    case kReasonMountNeeded: {
      if (n >= 2 && priv->retryAloneOnMount) return TXN_ST_RESEND_ALONE;
      // The callback may take long, so the session lock is given up meanwhile. It has to be held
      // again before returning, and failing to get it back is fatal.
      if (priv->sess != nullptr) sessLock(priv->sess, FREELOCK);
      const int answer = HandleMediaWaitCallBack(priv, item);
      if (priv->sess != nullptr) {
        const int lrc = sessLock(priv->sess, GETLOCK);
        if (lrc != 0) {
          *code = lrc;
          return TXN_ST_FATAL;
        }
      }
      if (answer == RC_ABORT) {
        *code = RC_ABORT;
        return TXN_ST_FATAL;
      }
      if (answer == RC_SKIP_REDUNDANT) {
        item->itemRc = RC_KEY_FOR_ALL;  // skipped by the user
        return TXN_ST_FAILED;
      }
      item->mediaWait = 2;
      return priv->retryAloneOnMount ? TXN_ST_RESEND_ALONE : TXN_ST_SEND;
    }
    case kReasonNoSpace:
    case kReasonNoSpaceObject:
      // With groupLeaderSet on, the item is not resent alone, whatever the number in the pass.
      if (n < 2 || priv->groupLeaderSet) return DetermineAbortMetric(priv, item, reason, code);
      return TXN_ST_RESEND_ALONE;
    case kReasonSizeExceeded:
      item->itemRc = reason;
      item->sizeExceeded = 1;
      TRACE(TR_TXN, "findAbortState(): SIZE_ESTIMATE_EXCEEDED, retries = %d \n",
            static_cast<int>(item->itemRetries));
      return n < 2 ? TXN_ST_SEND : TXN_ST_RESEND_ALONE;
    case kReasonStop24:
    case kReasonStop25:
      *code = reason;
      return TXN_ST_FATAL;
    case kReasonDuplicate:
      if (n < 2 || priv->groupLeaderSet) {
        const uint32_t k = item->itemKind;
        *code = reason;
        // Kinds other than these four have no rename to try here and stop the flush with the
        // duplicate reason.
        if (k == TXN_ITEM_FILE || k == TXN_ITEM_DIR || k == TXN_ITEM_EXPIRE ||
            k == TXN_ITEM_UPDATE)
          return HandleAbortDuplicateObject(item, priv->sess, code);
        TRLOG(TR_TXN, "findAbortState(): duplicate object, server abort reason %d\n",
              static_cast<int>(reason));
        return TXN_ST_FATAL;
      }
      return TXN_ST_RESEND_ALONE;
    case kReasonStorageFull:
      // The one non-fatal answer with a nonzero *code: the item stays due for sending, with its
      // retry count back at 0, while the caller learns that storage is full.
      item->itemRetries = 0;
      *code = RC_SRV_STORAGE_FULL;
      return TXN_ST_SEND;
    case kReasonBadSubfileToken:
      TRLOG(TR_TXN,
          "Invalid subfile recognition token encountered in transaction. Resending "
                  "transaction using full file backup.\n");
      item->itemRc = reason;
      markBaseBad(priv, item);
      return TXN_ST_RESEND_ALONE;
    case kReasonAttribsInconsistent:
      item->itemRc = reason;
      return TXN_ST_FAILED;
    case kReasonCrc:
      item->itemRc = reason;
      return TXN_ST_RESEND_ALONE;
    case kReasonResend242:
      return TXN_ST_RESEND_ALONE;
    default:
      TRLOG(TR_TXN, "findAbortState(): server abort reason %d\n",
                  static_cast<int>(reason));
      *code = reason;
      return TXN_ST_FATAL;
  }
}
