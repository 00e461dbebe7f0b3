// ImageCallback: the reports of the image plug-in's send and get entries,
// turned into reports of the image object's backup or restore status
// callback. The plug-in calls it from any of its threads while one entry
// runs. What the reports change of the object and of its transaction item
// (the status block, the byte counters, the once-only wait markers) is
// changed under the object's lock; reports that hand the item itself to the
// status callback are made under it too, so that no other report changes
// the item while the callback reads it. Reports that hand a record of their
// own are made outside it: the status callbacks serialise their own work.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "common/ba/objects/imgobj.h"
#include "common/ba/status/dccrcmap.h"
#include "common/ba/status/rcbdata.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/ut/dstimer.h"
#include "common/ut/globalrc.h"

// Each plug-in report enters through ImageCallback, which raises the process return code and then
// picks getReport for a restore or sendReport for the rest. Those switch on cbType, update the
// object, its item or the restore record, and pass a status kind on through restReport or
// backReport. The user's answer travels back through answerOf as the verdict, 0 to go on and 1 to
// abort, though several report types ignore it. cbLock is a plain std::mutex: a status callback
// run under it must not re-enter code that takes it, or the thread deadlocks.
static const char trSrcFile[] = "imgcallback.cpp";

namespace {

constexpr uint16_t kNoMessage = 1112;
constexpr int kRcContinue = 140;
constexpr uint32_t kUpdImageDate = 1024;
constexpr size_t kMessageTextMax = 1024;  // the plug-in's message buffer

// Backup status kinds.
constexpr int kBackStart = 64, kBackFailed = 66, kBackTimer = 67, kBackWait = 70, kBackStatus = 83,
              kBackRemote = 87;
// Restore status kinds.
constexpr int kRestRestoring = 2, kRestFailed = 4, kRestWakeUp = 10, kRestWait = 15,
              kRestDestLarger = 37, kRestRemote = 47, kRestLanFree = 87, kRestStatusMsg = 88,
              kRestSrvFree = 89;

uint64_t words(const dsStruct64_t& v) { return imgStruct64(v); }

// For a failure report the cbData pointer holds the code itself, not an address, so it is
// converted and never dereferenced. Going through the signed intptr_t keeps negative codes: a
// pointer value of -1 comes out as -1.
int32_t codeOf(const piImgCallBackIn* in) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(in->cbData));
}

// Just 0 and 140 let the entry run on; a callback that returns 8, for example, gives verdict 1. An
// object without a callback makes backReport and restReport return 0, which also means go on.
uint32_t answerOf(int rc) {
  if (rc == 0 || rc == kRcContinue) return 0;
  TRACE(TR_IMAGE, "Action Aborted because or rc = %d from user\n", rc);
  return 1;
}

// A message number other than 1112 wins over in->rc. Otherwise a nonzero rc is mapped first, and a
// mapping that yields 1112 again leaves the process code as it was.
void raiseProcessRc(const piImgCallBackIn* in) {
  if (in->msgNum != kNoMessage) {
    GlobalRC::Instance()->set(in->msgNum);
  } else if (in->rc != 0) {
    const unsigned short mapped = DccRCMap::ccMap(in->rc);
    if (mapped != kNoMessage) GlobalRC::Instance()->set(mapped);
  }
}

// The object's status block into its item: the status callback reads it there.
void copyStatus(imageObject_t* img) {
  TxnBlock* item = img->item;
  if (item == nullptr) return;
  item->attr.size = img->status.size;
  item->preCompressBytes = img->status.bytes[0];
  item->postCompressBytes = img->status.bytes[1];
  item->vsAgntBytesSent = img->status.bytes[2];
}

// The callback's parameter is typed TxnBlock whatever is passed, so kind alone tells it what the
// pointer really is: the item, a TxnTimerRec, a TxnStatusRec or a TxnRemoteOpRec. A kind paired
// with the wrong record would be read as the wrong type.
int backReport(imageObject_t* img, int kind, void* record) {
  if (img->backCallback == nullptr) return 0;
  return img->backCallback(kind, static_cast<TxnBlock*>(record), img->cbUserData);
}

// A report handing the item: made under the object's lock.
int itemReport(imageObject_t* img, int kind) {
  // The counters must be in the item before the callback runs, as it reads them from there. The
  // caller already holds cbLock, so nothing on this path may lock it again.
  copyStatus(img);
  return backReport(img, kind, img->item);
}

void copyDate(const piImgDate_t& from, nfDate* to) {
  // nfDate keeps the year as two bytes, high byte first: 2024 is 0x07E8 and becomes 7 and 232.
  to->year[0] = static_cast<uint8_t>(from.year >> 8);
  to->year[1] = static_cast<uint8_t>(from.year);
  to->mon = from.month;
  to->day = from.day;
  to->hour = from.hour;
  to->min = from.minute;
  to->sec = from.second;
}

// The time since the last report (or the start), in microseconds.
double sinceLastReport(imageObject_t* img) {
  // Takes cbLock itself, so it can't be called with the lock held. The lock keeps two reporting
  // threads from using lastReport at the same time.
  std::lock_guard<std::mutex> g(img->cbLock);
  return dsTimeSinceLastReport(&img->lastReport);
}

uint32_t sendReport(imageObject_t* img, piImgCallBackIn* in) {
  switch (in->cbType) {
    case PI_IMG_CB_PROGRESS:
    case PI_IMG_CB_STATS: {
      TxnTimerRec rec{};
      rec.timerKind = TXN_TIMER_DATA;
      rec.bytes = words(in->bytesSinceLast);
      rec.elapsedUsec = sinceLastReport(img);
      rec.currentObject = 1;
      rec.srvfreeBytes = words(in->remoteBytes);
      const int rc = backReport(img, kBackTimer, &rec);
      // A progress report feeds the timer record alone; the totals in the status block grow just
      // on statistics and counter reports. They are added after the callback has returned, because
      // the lock is not held during that report, and they count even when the answer is to abort.
      if (in->cbType == PI_IMG_CB_STATS) {
        std::lock_guard<std::mutex> g(img->cbLock);
        img->status.bytes[0] += words(in->totalToApi);
        img->status.bytes[1] += words(in->totalCompressed);
      }
      return answerOf(rc);
    }
    case PI_IMG_CB_START: {
      std::lock_guard<std::mutex> g(img->cbLock);
      // Clearing the whole block drops the byte counts of an earlier run, and itemReport then
      // carries the zeros and the new size into the item. The callback's answer is not used here.
      img->status = imgStatusBlock_t{};
      img->status.size = words(in->totalSize);
      itemReport(img, kBackStart);
      return 0;
    }
    case PI_IMG_CB_WAIT: {
      std::lock_guard<std::mutex> g(img->cbLock);
      // Only the first wait reaches the user and can abort the entry; later ones are answered 0
      // until sendWaitShown is cleared.
      if (img->sendWaitShown) return 0;
      img->sendWaitShown = 1;
      if (img->item != nullptr) img->item->itemRc = 1;
      return answerOf(itemReport(img, kBackWait));
    }
    case PI_IMG_CB_CANCEL_PENDING: {
      TxnStatusRec rec{};
      {
        // The item is read under the lock, but the block ends before the report because the record
        // handed over is this thread's own.
        std::lock_guard<std::mutex> g(img->cbLock);
        rec.statusKind = img->item != nullptr ? img->item->itemKind : 0;
      }
      rec.value = 10;
      rec.fileSpec = img->srcFileSpec;
      return answerOf(backReport(img, kBackStatus, &rec));
    }
    case PI_IMG_CB_MESSAGE: {
      // The plug-in's message is a catalogue text it formatted: shown as it
      // is, like any other status text. Without one there is nothing to say.
      const char* text = static_cast<const char*>(in->cbData);
      if (text == nullptr || text[0] == '\0') return 0;
      // strnlen bounds the read to 1024 bytes if the text has no terminator, and the string
      // supplies one. The copy lives until this case returns, so the callback must not keep text3.
      std::string copy(text, strnlen(text, kMessageTextMax));
      TxnStatusRec rec{};
      rec.statusKind = TXN_STATUS_TEXT;
      rec.text3 = copy.data();
      return answerOf(backReport(img, kBackStatus, &rec));
    }
    case PI_IMG_CB_FAILED: {
      std::lock_guard<std::mutex> g(img->cbLock);
      if (img->item != nullptr) {
        img->item->itemRc = codeOf(in);
        img->item->fileSpec = img->srcFileSpec;
        // In a failure report this field carries the address of the request record, not a byte
        // count.
        img->item->postCompressBytes = reinterpret_cast<uintptr_t>(img->requestRecord);
      }
      // backReport is called directly since itemReport would run copyStatus and overwrite the
      // record address just stored in postCompressBytes.
      return answerOf(backReport(img, kBackFailed, img->item));
    }
    case PI_IMG_CB_REMOTE_BEGUN: {
      const auto* op = static_cast<const piImgRemoteOp*>(in->cbData);
      TxnRemoteOpRec rec{};
      // The record's name fields get a pointer to a static empty string instead of null, so it
      // outlasts the call and can be read without a test.
      static char empty[1] = "";
      if (op != nullptr) {
        rec.opNumber = op->opNumber;
        copyDate(op->opStart, &rec.opStart);
        rec.opKind = op->opByte1;
        rec.opState = op->opByte2;
        rec.opBytes = words(op->opBytes);
        rec.opFlag1 = op->opByte3;
        rec.opFlag2 = op->opByte4;
      }
      rec.srcFsName = img->srcFileSpec != nullptr ? img->srcFileSpec->fs : empty;
      rec.srcHlName = empty;
      rec.srcLlName = empty;
      return answerOf(backReport(img, kBackRemote, &rec));
    }
    case PI_IMG_CB_COUNTERS: {
      std::lock_guard<std::mutex> g(img->cbLock);
      img->status.bytes[0] += words(in->totalToApi);
      img->status.bytes[1] += words(in->totalCompressed);
      // No report follows: the sums stay in the object until the next itemReport copies them into
      // the item.
      img->status.bytes[2] += words(in->lanFreeBytes);
      return 0;
    }
    case PI_IMG_CB_FS_TIMESTAMP: {
      // The session calls run without cbLock, so other threads can report meanwhile. An object
      // without a session takes the failure path and answers 1, as does a failed check or update.
      Sess_o* sess = img->sessP;
      int rc = sess != nullptr ? CheckSession(sess, SESS_CHECK_ONLY) : RC_NOT_SUPPORTED;
      TRACE(TR_IMAGE, "ImageCallback(): cbMsg_FSUpdSaveTimeStamp: check session rc = %d.\n", rc);
      if (rc == 0) {
        fileSpec_t* src = img->srcFileSpec;
        rc = fsIncrDateUpdate(sess, src != nullptr ? src->fsID : img->fsID,
                              src != nullptr ? src->fs : nullptr, kUpdImageDate, nullptr);
        if (rc == 0)
          TRACE(TR_IMAGE, "ImageCallback(): cbMsg_FSUpdSaveTimeStamp: succeeded.\n");
        else
          TRACE(TR_IMAGE,
                "ImageCallback(): cbMsg_FSUpdSaveTimeStamp: failed to save time stamp, rc = %d.\n",
                rc);
      }
      return rc == 0 || rc == kRcContinue ? 0 : 1;
    }
    default: return 0;
  }
}

int restReport(imageObject_t* img, int kind, int rc, uint64_t bytes, double seconds, int flag) {
  if (img->callback == nullptr) return 0;
  return img->callback(kind, img->cbDataP, img->cbUserData, rc, bytes, seconds, flag);
}

uint64_t recordSize(imageObject_t* img) {
  rCallBackData* rec = img->cbDataP;
  return rec != nullptr && rec->attrP != nullptr ? rec->attrP->size : 0;
}

uint32_t getReport(imageObject_t* img, piImgCallBackIn* in) {
  rCallBackData* rec = img->cbDataP;
  switch (in->cbType) {
    case PI_IMG_CB_PROGRESS:
    case PI_IMG_CB_CANCEL_PENDING: {
      const int rc =
          restReport(img, kRestWakeUp, 0, words(in->bytesSinceLast), sinceLastReport(img), 1);
      // Server-free bytes bring a second report, which is passed the first one's return code. The
      // verdict still comes from the first report alone.
      const uint64_t srvFree = words(in->remoteBytes);
      if (srvFree != 0) {
        std::lock_guard<std::mutex> g(img->cbLock);
        if (rec != nullptr) rec->srvFreeBytes = srvFree;
        restReport(img, kRestSrvFree, rc, recordSize(img), 0.0, 1);
      }
      return answerOf(rc);
    }
    case PI_IMG_CB_PROMPT:
      // With prompting off, the larger destination is accepted without asking the user.
      if (TEST_IMAGENOPROMPT.set || img->bNoPrompt) return 0;
      return answerOf(restReport(img, kRestDestLarger, 0, words(in->bytesSinceLast), 0.0, 1));
    case PI_IMG_CB_START: {
      std::lock_guard<std::mutex> g(img->cbLock);
      // The plug-in's total replaces the size in the record, and recordSize hands that value to
      // the later restore reports.
      if (rec != nullptr && rec->attrP != nullptr) rec->attrP->size = words(in->totalSize);
      restReport(img, kRestRestoring, 0, recordSize(img), 0.0, 1);
      return 0;
    }
    case PI_IMG_CB_WAIT: {
      std::lock_guard<std::mutex> g(img->cbLock);
      if (img->getWaitShown) return 0;
      img->getWaitShown = 1;
      return answerOf(restReport(img, kRestWait, 0, recordSize(img), 0.0, 0));
    }
    case PI_IMG_CB_FAILED:
      return answerOf(restReport(img, kRestFailed, codeOf(in), recordSize(img), 0.0, 1));
    case PI_IMG_CB_REMOTE_BEGUN: {
      const auto* op = static_cast<const piImgRemoteOp*>(in->cbData);
      std::lock_guard<std::mutex> g(img->cbLock);
      if (rec != nullptr && op != nullptr) {
        rec->remoteOp.opNumber = op->opNumber;
        copyDate(op->opStart, &rec->remoteOp.opStart);
        rec->remoteOp.opKind = op->opByte1;
        rec->remoteOp.opState = op->opByte2;
        rec->remoteOp.opBytes = words(op->opBytes);
        rec->remoteOp.opFlag1 = op->opByte3;
        rec->remoteOp.opFlag2 = op->opByte4;
      }
      restReport(img, kRestRemote, 0, recordSize(img), 0.0, 1);
      return 0;
    }
    case PI_IMG_CB_MESSAGE: {
      // As during a send: the plug-in's own text, shown as it is; nothing
      // without one. The record carries it for this report only.
      const char* text = static_cast<const char*>(in->cbData);
      if (text == nullptr || text[0] == '\0' || rec == nullptr) return 0;
      std::string copy(text, strnlen(text, kMessageTextMax));
      std::lock_guard<std::mutex> g(img->cbLock);
      // msgText is swapped under the lock and put back before it is released, so the record never
      // keeps a pointer into the local copy, which dies on return.
      char* const saved = rec->msgText;
      rec->msgText = copy.data();
      const int rc = restReport(img, kRestStatusMsg, 0, recordSize(img), 0.0, 1);
      rec->msgText = saved;
      return answerOf(rc);
    }
    case PI_IMG_CB_COUNTERS: {
      const uint64_t lanFree = words(in->lanFreeBytes);
      if (lanFree == 0) return 0;
      std::lock_guard<std::mutex> g(img->cbLock);
      if (rec != nullptr) rec->lanFreeStats[0] = lanFree;
      restReport(img, kRestLanFree, 0, recordSize(img), 0.0, 1);
      return 0;
    }
    default: return 0;
  }
}

}  // namespace

extern "C" void ImageCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  if (out != nullptr) {
    // The verdict is set to go on before anything can return early, so a null input or a missing
    // object doesn't stop the plug-in.
    out->stVersion = 1;
    out->verdict = 0;
  }
  if (in == nullptr) return;
  // Runs ahead of the object test, so a code is raised even for a report that names no object.
  raiseProcessRc(in);
  imageObject_t* img = in->imgObj;
  if (img == nullptr) return;
  const uint32_t answer =
      in->cbKind == PI_IMG_CBKIND_GET ? getReport(img, in) : sendReport(img, in);
  if (out != nullptr) out->verdict = answer;
}
