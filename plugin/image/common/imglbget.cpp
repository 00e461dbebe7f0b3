#include "plugin/image/common/imglbget.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgcons.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/psimage.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr int kMsgRetrying = 1424;
constexpr int kMsgNoRetry = 1425;
constexpr int kMsgVerifyDiffers = 2026;
constexpr int kMsgVerifyRange = 1289;
constexpr int kRcAnswerVersion = 4150;
constexpr unsigned kDefaultWriteSize = 262144;
constexpr unsigned kMaxWriteSize = 1048576;
constexpr uint64_t kBlock = 512;

SharedUtil* host() { return piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr; }
uint64_t u64(const dsStruct64_t& v) { return uint64_t(v.hi) << 32 | v.lo; }
dsStruct64_t d64(uint64_t v) { return {uint32_t(v >> 32), uint32_t(v)}; }

imgGetData_t getData = kvrGetData;
imgVerifyRead_t verifyRead = psGetBuffer;

// An extent from the server lies inside the destination (limit bytes; 0 when
// its size is not known) and its byte offsets do not overflow.
bool extentFits(const DmUsedBlkList* u, uint64_t limit) {
  const uint64_t blocks = limit ? limit / kBlock : (UINT64_MAX / kBlock);
  return u->start <= blocks && u->length <= blocks - u->start;
}

int16_t beginGet(uint32_t handle, const piImgGetIn* in, dsStruct64_t objId) {
  rvqGetList list{};
  list.stVersion = 2;
  list.numObjId = 1;
  list.objId = &objId;
  kvrBeginGetDataExIn_t b{};
  kvrBeginGetDataExOut_t bo{};
  b.stVersion = 1;
  b.rvqHandle = handle;
  b.mountWait = 0;
  b.getType = gtBackup;
  b.objList = &list;
  b.tocSetToken = in->tocToken;
  bo.stVersion = 1;
  return int16_t(kvrBeginGetDataEx(&b, &bo));
}

// Receive buffers of one call: while the device writes the pieces of one,
// the next ones are received into the others.
constexpr int kRecvSlots = 3;

// The receive buffers of one call and, per receive buffer, the one its
// pieces are read back into when verified.
struct Buffers {
  Buffers(unsigned n, bool verified) : size(n) {
    for (int i = 0; i < kRecvSlots; ++i) {
      recv[i] = static_cast<char*>(psAlignedMalloc(n));
      back[i] = verified ? static_cast<char*>(psAlignedMalloc(n)) : nullptr;
      ok = ok && recv[i] && (back[i] || !verified);
    }
  }
  ~Buffers() {
    for (int i = 0; i < kRecvSlots; ++i) {
      if (recv[i]) psAlignedFree(recv[i], size);
      if (back[i]) psAlignedFree(back[i], size);
    }
  }
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  unsigned size;
  bool ok = true;
  char* recv[kRecvSlots];
  char* back[kRecvSlots];
};

// One write onto the device: len bytes of data at byte at (where the last
// write ended when at is negative); when verified, read back into back[0,
// len) and compared with data.
struct DeviceOp {
  int64_t at;
  const char* data;
  unsigned len;
  char* back;
};

// Where a verified write lies on the device.
struct VerifyDiff {
  uint64_t pos;
  unsigned len;
};

// Who is told of each verified write that read back different, in order.
struct DiffReport {
  void (*told)(DiffReport* r, const VerifyDiff& d);
};

// The device side of a LAN restore. A thread of its own writes the posted
// pieces in order (each read back in whole before the next is written, when
// verified), while the caller's thread receives the pieces that follow and
// compares what was read back. After a failure nothing more is written: the
// failure waits for the caller, who reuses a piece's buffers only once
// waitFor says it is done. Without a thread, post does the work itself. Room
// for the pieces in flight is taken up front; its own lock guards the counts,
// and each slot belongs to the thread the counts give it to (the device
// handle to the writing thread while pieces are in flight).
class DeviceWriter {
 public:
  // At most `most` pieces are in flight; ok() is false when there was no
  // room for them.
  DeviceWriter(uint32_t h, ImgFileHandle* fh, bool verify, size_t most, DiffReport* report)
      : h_(h), fh_(fh), verify_(verify), report_(report) {
    try {
      slots_.resize(most ? most : 1);
    } catch (const std::bad_alloc&) {
      return;
    }
    // Signals stay with the threads of the host.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~DeviceWriter() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stopping_ = true;
    }
    writerCv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  DeviceWriter(const DeviceWriter&) = delete;
  DeviceWriter& operator=(const DeviceWriter&) = delete;

  bool ok() const { return !slots_.empty(); }
  // Queues op once there is room: its number, counted from 1.
  uint64_t post(const DeviceOp& op) {
    if (posted_ - reaped_ == slots_.size()) {
      waitFor(reaped_ + 1);
      reap();
    }
    Slot& s = slots_[posted_ % slots_.size()];
    s = {op, false, 0};
    if (!thread_.joinable()) {
      finish(failed_ ? 0 : apply(&s));
      return posted_ = done_;
    }
    std::lock_guard<std::mutex> lk(mu_);
    ++posted_;
    if (writerWaits_) writerCv_.notify_one();
    return posted_;
  }
  // Waits until the pieces up to number n are written (or dropped after a
  // failure); their buffers are free again.
  void waitFor(uint64_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    while (done_ < n) {
      wanted_ = n;
      callerCv_.wait(lk);
    }
    wanted_ = 0;
  }
  void drain() { waitFor(posted_); }
  // The first failure of the pieces done so far; 0 while none.
  int failure() {
    std::lock_guard<std::mutex> lk(mu_);
    return failed_;
  }
  // Compares the pieces read back since the last call with what was
  // written, tells each difference in order, and frees their slots.
  void reap() {
    uint64_t done;
    {
      std::lock_guard<std::mutex> lk(mu_);
      done = done_;
    }
    for (; reaped_ < done; ++reaped_) {
      const Slot& s = slots_[reaped_ % slots_.size()];
      if (s.readBack && memcmp(s.op.back, s.op.data, s.op.len) != 0) report_->told(report_, {s.pos, s.op.len});
    }
  }

 private:
  struct Slot {
    DeviceOp op;
    // Set by the writing thread before the piece counts as done: the piece
    // was read back in whole from pos.
    bool readBack;
    uint64_t pos;
  };

  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      while (!stopping_ && done_ == posted_) {
        writerWaits_ = true;
        writerCv_.wait(lk);
        writerWaits_ = false;
      }
      if (done_ == posted_) return;
      Slot& s = slots_[done_ % slots_.size()];
      const bool skip = failed_ != 0;
      lk.unlock();
      const int rc = skip ? 0 : apply(&s);
      lk.lock();
      finish(rc);
      // The caller is woken once, when what it waits for is done.
      if (wanted_ && done_ >= wanted_) {
        wanted_ = 0;
        callerCv_.notify_one();
      }
    }
  }
  // With the lock held (or without a thread): the piece is done.
  void finish(int rc) {
    if (rc && !failed_) failed_ = rc;
    ++done_;
  }
  // Writes the slot's piece and, when verified, reads it back in whole: 0,
  // or the code the restore stops with.
  int apply(Slot* s) {
    const DeviceOp& op = s->op;
    if (op.at >= 0)
      if (int rc = psSetFilePtr(fh_, op.at, IMG_SEEK_SET)) return rc;
    if (int rc = psPutBuffer(fh_, op.data, op.len)) return rc;
    if (!verify_) return 0;
    if (int rc = psSetFilePtr(fh_, -int64_t(op.len), IMG_SEEK_CUR)) {
      imgTracef(h_, PI_IMG_TR_APPL, "LbGetDataObj(%d): Can't set volume pointer rc = %d", __LINE__, rc);
      return rc;
    }
    int64_t pos = 0;
    psGetFilePtr(fh_, &pos);
    // Read until the piece is whole (or the read fails): every byte compared
    // is one read back.
    unsigned got = 0;
    while (got < op.len) {
      unsigned len = op.len - got;
      if (verifyRead(0, nullptr, fh_, op.back + got, &len) != IMG_RC_MORE) return IMG_RC_READ;
      got += len;
    }
    s->readBack = true;
    s->pos = uint64_t(pos);
    return 0;
  }

  const uint32_t h_;
  ImgFileHandle* const fh_;
  const bool verify_;
  DiffReport* const report_;
  std::vector<Slot> slots_;  // piece n in slot n % size, from its post to its reap
  std::mutex mu_;
  std::condition_variable writerCv_;  // a piece posted, or the stop
  std::condition_variable callerCv_;  // the pieces up to wanted_ done
  uint64_t posted_ = 0;               // written under the lock by the caller alone
  uint64_t done_ = 0;
  uint64_t reaped_ = 0;  // the caller's alone
  uint64_t wanted_ = 0;  // while the caller waits: the piece it waits for
  int failed_ = 0;
  bool writerWaits_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The verify's messages of one restore: 2026 with the first piece that read
// back different, 1289 with each.
struct VerifyMessages : DiffReport {
  VerifyMessages(piImgCallBack_t cb, const CtrlObject* c, const piImgGetIn* in)
      : DiffReport{say}, cb(cb), c(c), in(in) {}
  static void say(DiffReport* r, const VerifyDiff& d) {
    auto* m = static_cast<VerifyMessages*>(r);
    if (!m->reported) {
      imgGetMessage(m->cb, m->c, m->in, true, kMsgVerifyDiffers, m->in->destVolName);
      m->reported = true;
    }
    const uint64_t firstBlk = d.pos / kBlock;
    const uint64_t lastBlk = (d.pos + d.len) / kBlock - 1;
    char msg[1024] = "";
    if (SharedUtil* su = host())
      su->suNlsprintf(msg, kMsgVerifyRange, m->in->destVolName, unsigned(firstBlk >> 32), unsigned(firstBlk),
                      unsigned(lastBlk >> 32), unsigned(lastBlk));
  }
  piImgCallBack_t cb;
  const CtrlObject* c;
  const piImgGetIn* in;
  bool reported = false;
};

}  // namespace

void imgSetGetData(imgGetData_t f) { getData = f ? f : kvrGetData; }
void imgSetVerifyRead(imgVerifyRead_t f) { verifyRead = f ? f : psGetBuffer; }
kvrRC imgGetData(uint32_t handle, DataBlk* blk) { return getData(handle, blk); }

void imgFillGetReport(piImgCallBackIn* r, const CtrlObject* c, const piImgGetIn* in, uint32_t type) {
  memset(r, 0, sizeof *r);
  r->stVersion = 1;
  r->imgHandle = c ? c->imgHandle : 0;
  r->cbType = type;
  r->cbData = in->cbData;
  r->cbKind = piImgCBType_t(in->one);
  r->imgObj = in->imgObj;
  r->rc = 0;
  r->msgNum = IMG_NO_MESSAGE;
}

bool imgAskHost(piImgCallBack_t cb, piImgCallBackIn* r, const CtrlObject* c) {
  if (!cb) return true;
  piImgCallBackOut o{};
  o.stVersion = 1;
  cb(r, &o);
  if (o.stVersion > 1) {
    char text[1024];
    imgRCMsg(kRcAnswerVersion, text);
    imgTracef(c ? c->kvrHandle : 0, PI_IMG_TR_APPL, "%s (answer version %u)", text, unsigned(o.stVersion));
    return true;
  }
  return o.verdict != 1;
}

void imgShowApiText(piImgCallBack_t cb, const CtrlObject* c, const piImgGetIn* in, int rc) {
  char text[1024] = "";
  kvrRCMsg(c ? c->kvrHandle : 0, int16_t(rc), text);
  if (SharedUtil* su = host()) su->suLogMsg(text);
  piImgUIMessage(cb, c ? c->imgHandle : 0, piImgCBType_t(in->one), in->imgObj, text, 0,
                 int16_t(IMG_NO_MESSAGE));
}

void imgGetMessage(piImgCallBack_t cb, const CtrlObject* c, const piImgGetIn* in, bool report, int n,
                   const char* insert) {
  char msg[1024] = "";
  if (SharedUtil* su = host()) su->suNlsprintf(msg, n, insert ? insert : "");
  if (report)
    piImgUIMessage(cb, c ? c->imgHandle : 0, piImgCBType_t(in->one), in->imgObj, msg, 0, int16_t(n));
}

int16_t CloseGet(uint32_t handle, const char* caller, kvrEndGetDataExOut_t* out) {
  const int16_t objRc = int16_t(kvrEndGetObj(handle));
  if (objRc)
    imgTracef(handle, PI_IMG_TR_APPL, "%s: CloseGet(): rvqEndGetObj() failed. rc = %d", caller ? caller : "",
              objRc);
  kvrEndGetDataExIn_t e{};
  kvrEndGetDataExOut_t eo{};
  e.stVersion = 1;
  e.rvqHandle = handle;
  eo.stVersion = 1;
  int16_t rc = int16_t(kvrEndGetDataEx(&e, &eo));
  if (rc == IMG_API_END_TXN_REFUSED) rc = int16_t(eo.reason);
  if (objRc) return objRc;
  if (out) *out = eo;
  return rc;
}

int16_t QueryForObj(piImgGetIn* in, CtrlObject* c, uint8_t kind, dsStruct64_t* objId, void* objInfo,
                    kvrQryRespBackupData* resp) {
  if (!in || !c) return IMG_RC_INTERNAL;
  kvrObjName name{};
  if (int rc = imgFillObjName(in->virtFsName, in->virtPathName, in->srcVolName, kind, &name))
    return int16_t(rc);
  kvrQryBackupGroups q{};
  q.stVersion = 2;
  q.groupType = 2;
  q.fsName = name.fs;
  q.owner = nullptr;
  q.groupLeaderObjId = in->objId;
  q.objType = kind;
  q.tocSetToken = in->tocToken;
  q.fsIdInToc = in->fsID;
  int16_t rc = int16_t(kvrBeginQuery(c->kvrHandle, qtKvrBackupGroups, &q));
  if (rc) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "QueryForObj(): kvrBeginQuery() failed. rc = %d", rc);
    return rc;
  }
  kvrQryRespBackupData r{};
  r.stVersion = 6;
  DataBlk blk{};
  blk.stVersion = DataBlkVersion;
  blk.bufferLen = sizeof r;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  int16_t result = int16_t(kvrGetNextQObj(c->kvrHandle, &blk));
  bool found = false;
  if (result == IMG_API_FINISHED || result == IMG_API_MORE_DATA) {
    if (blk.numBytes == 0) {
      result = result == IMG_API_FINISHED ? 0 : int16_t(IMG_API_MORE_DATA);
    } else {
      found = true;
      result = 0;
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "QueryForObj(): found one object, size estimate %llu",
                static_cast<unsigned long long>(u64(r.sizeEstimate)));
      if (objId) *objId = r.objId;
      if (objInfo) {
        const unsigned n = r.objInfoLen <= sizeof r.objInfo ? r.objInfoLen : sizeof r.objInfo;
        memcpy(objInfo, r.objInfo, n);
      }
      if (resp) *resp = r;
    }
  } else {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "QueryForObj(): kvrGetNextQObj() failed. rc = %d", result);
  }
  if (int16_t endRc = int16_t(kvrEndQuery(c->kvrHandle))) return endRc;
  checkTerminate(c);
  if (result == 0 && found && (kind == 16 || kind == 18)) {
    if (piImgLockMutex() == 0) {
      (kind == 16 ? c->volDataEstimate : c->obfDataEstimate) = r.sizeEstimate;
      piImgUnlockMutex();
    }
  }
  return result;
}

void AdjustSkipBlkWithUsedBlk(DmUsedBlkList** list, unsigned srcBlkToSkip,
                              unsigned long long* discardDataBlk) {
  if (!list || !discardDataBlk || srcBlkToSkip == 0) return;
  *discardDataBlk = 0;
  DmUsedBlkList* u = *list;
  while (u) {
    if (u->start >= srcBlkToSkip) break;
    if (u->start + u->length - 1 < srcBlkToSkip) {
      *discardDataBlk += u->length;
      u = u->next;
      continue;
    }
    const uint64_t cut = srcBlkToSkip - u->start;
    *discardDataBlk += cut;
    u->start = srcBlkToSkip;
    u->length -= cut;
    if (u->length == 0) u = u->next;
    break;
  }
  *list = u;
}

int16_t LbGetDataObj(piImgGetIn* in, CtrlObject* c, piImgCallBack_t cb, lvAttrib* source, uint8_t kind) {
  if (!in || !c || !source) return IMG_RC_INTERNAL;
  const uint32_t h = c->kvrHandle;
  ImgFileHandle* fh = &c->fh;
  dsStruct64_t objId = in->objId;
  uint64_t expected = 0;
  if (kind == 6) {
    expected = u64(source->size);
  } else {
    int16_t rc = QueryForObj(in, c, kind, &objId, nullptr, nullptr);
    if (rc) {
      char text[1024];
      imgRCMsg(uint16_t(rc), text);
      imgTracef(h, PI_IMG_TR_APPL, "LbGetDataObj(): QueryForObj failed: %s", text);
      return rc;
    }
    expected = u64(kind == 16 ? c->volDataEstimate : c->obfDataEstimate);
  }
  unsigned size = in->writeSize ? in->writeSize : kDefaultWriteSize;
  if (size > kMaxWriteSize) size = kMaxWriteSize;
  const bool verify = in->verify == 1;
  Buffers buf(size, verify);
  if (!buf.ok) return IMG_RC_NO_MEMORY;

  piImgCallBackIn rec;
  imgFillGetReport(&rec, c, in, PI_IMG_CB_START);
  rec.totalSize = d64(expected);
  imgAskHost(cb, &rec, c);
  rec.cbType = PI_IMG_CB_PROGRESS;
  rec.totalSize = {0, 0};

  VerifyMessages told(cb, c, in);
  // Room for the pieces of every receive buffer, each cut at most at every
  // block and at both of its ends.
  DeviceWriter device(h, fh, verify, kRecvSlots * (size / kBlock + 2), &told);
  if (!device.ok()) return IMG_RC_NO_MEMORY;
  auto reportDiffs = [&] { device.reap(); };
  // Every piece posted is written before the get ends; a failure of the
  // device came first and is the one returned.
  auto settle = [&](int16_t rc) {
    device.drain();
    reportDiffs();
    const int failed = device.failure();
    return failed ? int16_t(failed) : rc;
  };
  auto stop = [&](int16_t rc) {
    rc = settle(rc);
    CloseGet(h, "LbGetDataObj", nullptr);
    return rc;
  };
  int16_t result = 0;
  int attempt = 0;
  for (; attempt <= 1; ++attempt) {
    if (attempt == 1) {
      checkTerminate(c);
      if (!retryPossible(result)) {
        imgTracef(h, PI_IMG_TR_APPL, "LbGetDataObj(): Severe error, rc=%d; retry not possible", result);
        if (result != 3) imgGetMessage(cb, c, in, false, kMsgNoRetry, in->srcVolName);
        return result;
      }
      imgShowApiText(cb, c, in, result);
      imgTracef(h, PI_IMG_TR_APPL, "LbGetDataObj(): Retrying previous operation, retry = %d", attempt);
      imgGetMessage(cb, c, in, true, kMsgRetrying, in->srcVolName);
    }
    if ((result = beginGet(h, in, objId)) != 0) continue;
    if ((result = int16_t(kvrGetObj(h, &objId, nullptr))) != IMG_API_MORE_DATA) {
      imgTracef(h, PI_IMG_TR_APPL, "LbGetDataObj(): rvqGetObj() failed. rc = %d", result);
      CloseGet(h, "LbGetDataObj", nullptr);
      if (result == 0) result = IMG_RC_INTERNAL;
      continue;
    }
    if (c->timerObjP) c->timerObjP->dsStartTimer(double(in->cbVersion));
    const uint64_t limit = u64(c->lv.size);
    uint64_t writePos = 0;

    // Placement of this attempt; the straddling extent is cut on a copy.
    DmUsedBlkList* list = source->usedBlocks;
    DmUsedBlkList first{};
    DmUsedBlkList* cur = nullptr;
    uint64_t dataBlkToSkip = 0;
    uint64_t firstSeekSize = 0;
    uint64_t extentLeft = 0;
    bool positioned = false, firstExtent = true;
    if (!list) {
      dataBlkToSkip = c->srcSkip;
      writePos = uint64_t(c->dstSkip) * kBlock;
      if (int rc = psSetFilePtr(fh, int64_t(uint64_t(c->dstSkip) * kBlock), IMG_SEEK_SET)) return stop(int16_t(rc));
    } else {
      unsigned long long discard = 0;
      // The walk may cut the extent it ends on: it runs over copies up to it.
      DmUsedBlkList* walk = list;
      uint64_t skip = c->srcSkip;
      while (walk && skip && walk->start < skip && walk->start + walk->length - 1 < skip) {
        discard += walk->length;
        walk = walk->next;
      }
      if (walk) {
        first = *walk;
        DmUsedBlkList* p = &first;
        if (skip) {
          unsigned long long d2 = 0;
          AdjustSkipBlkWithUsedBlk(&p, unsigned(skip), &d2);
          discard += d2;
        }
        cur = p;
      }
      dataBlkToSkip = discard;
      if (cur && !extentFits(cur, limit)) {
        imgTraceLine(h, "LbGetDataObj(): an extent lies outside the destination");
        return stop(IMG_RC_INTERNAL);
      }
      if (cur) {
        firstSeekSize = cur->start * kBlock;
        extentLeft = cur->length * kBlock;
      }
    }
    uint64_t bytesToSkip = dataBlkToSkip * kBlock;
    bool bGetData = true;
    bool noMoreExtents = list && !cur;
    const char* cache = nullptr;
    unsigned cacheBytes = 0;
    int16_t cacheRc = 0;
    uint64_t sinceReport = 0, total = 0;
    bool failed = false, done = false;
    // The receive buffer in use, and per buffer the last write made from it.
    int slot = 0;
    uint64_t lastWrite[kRecvSlots] = {};

    while (!done) {
      checkTerminate(c);
      int16_t rc;
      const char* data;
      unsigned toWrite;
      if (bGetData) {
        // The next buffer once the device is done with it; a failure there
        // ends the restore as it happened.
        slot = (slot + 1) % kRecvSlots;
        device.waitFor(lastWrite[slot]);
        reportDiffs();
        if (device.failure()) return stop(0);
        DataBlk blk{};
        blk.stVersion = DataBlkVersion;
        blk.bufferLen = size;
        blk.bufferPtr = buf.recv[slot];
        rc = int16_t(imgGetData(h, &blk));
        if (rc != IMG_API_MORE_DATA && rc != IMG_API_FINISHED) {
          imgTracef(h, PI_IMG_TR_APPL, "LbGetDataObj(): kvrGetData() failed. rc = %d", rc);
          if (int16_t frc = settle(0)) {
            CloseGet(h, "LbGetDataObj", nullptr);
            return frc;
          }
          CloseGet(h, "LbGetDataObj", nullptr);
          result = rc;
          failed = true;
          break;
        }
        const unsigned filled = blk.numBytes > size ? size : blk.numBytes;
        const uint64_t counted = blk.numBytesCompressed ? blk.numBytesCompressed : filled;
        sinceReport += counted;
        total += counted;
        data = buf.recv[slot];
        toWrite = filled;
        if (bytesToSkip) {
          if (toWrite <= bytesToSkip) {
            bytesToSkip -= toWrite;
            toWrite = 0;
          } else {
            data += bytesToSkip;
            toWrite -= unsigned(bytesToSkip);
            bytesToSkip = 0;
          }
        }
      } else {
        data = cache;
        toWrite = cacheBytes;
        rc = cacheRc;
        cacheBytes = 0;
      }

      bool extentFull = false;
      if (toWrite) {
        if (noMoreExtents) {
          imgTraceLine(h, "LbGetDataObj(): Internal Error: Data left, but no extents");
          return stop(IMG_RC_INTERNAL);
        }
        // Where the write goes when it does not follow the last one.
        int64_t seekTo = -1;
        if (cur) {
          if (!positioned) {
            const uint64_t at = firstExtent ? firstSeekSize : cur->start * kBlock;
            seekTo = int64_t(at);
            positioned = true;
            firstExtent = false;
            writePos = at;
          }
          if (toWrite > extentLeft) {
            cache = data + extentLeft;
            cacheBytes = toWrite - unsigned(extentLeft);
            cacheRc = rc;
            toWrite = unsigned(extentLeft);
            bGetData = false;
            extentFull = true;
          } else {
            extentLeft -= toWrite;
            extentFull = extentLeft == 0;
            bGetData = true;
          }
        }
        // Nothing is written past the end of the destination, whatever the
        // stream or the lists say.
        if (limit && (writePos > limit || toWrite > limit - writePos)) {
          imgTracef(h, PI_IMG_TR_APPL, "LbGetDataObj(): %u bytes at %llu lie past the destination", toWrite,
                    static_cast<unsigned long long>(writePos));
          return stop(IMG_RC_INTERNAL);
        }
        writePos += toWrite;
        char* back = buf.back[slot] ? buf.back[slot] + (data - buf.recv[slot]) : nullptr;
        lastWrite[slot] = device.post({seekTo, data, toWrite, back});
      }
      if (cur && extentFull) {
        cur = cur == &first ? first.next : cur->next;
        if (cur && !extentFits(cur, limit)) {
          imgTraceLine(h, "LbGetDataObj(): an extent lies outside the destination");
          return stop(IMG_RC_INTERNAL);
        }
        if (cur) {
          extentLeft = cur->length * kBlock;
          positioned = false;
        } else if (rc == IMG_API_MORE_DATA || cacheBytes) {
          noMoreExtents = true;
        }
      }
      if (rc == IMG_API_FINISHED) {
        if (cacheBytes) {
          cacheRc = IMG_API_FINISHED;
        } else {
          done = true;
          if (total != expected) {
            char line[256];
            snprintf(line, sizeof line,
                     "IMG Restore Expected vs. Actual Diff: Expected Hi(%lu) Lo(%lu) - Actual: Hi(%lu) Lo(%lu)",
                     static_cast<unsigned long>(expected >> 32), static_cast<unsigned long>(expected & 0xffffffffu),
                     static_cast<unsigned long>(total >> 32), static_cast<unsigned long>(total & 0xffffffffu));
            if (SharedUtil* su = host()) su->suLogMsg(line);
          }
        }
      }
      if (c->timerObjP && c->timerObjP->dsHasTimerPopped()) {
        rec.bytesSinceLast = d64(sinceReport);
        sinceReport = 0;
        if (!imgAskHost(cb, &rec, c)) {
          c->timerObjP->dsStopTimer();
          return stop(IMG_RC_STOPPED);
        }
      }
    }
    if (failed) continue;
    device.drain();
    reportDiffs();
    if (device.failure()) return stop(0);
    rec.bytesSinceLast = d64(sinceReport);
    imgAskHost(cb, &rec, c);
    if (c->timerObjP) c->timerObjP->dsStopTimer();
    kvrEndGetDataExOut_t end{};
    if ((result = CloseGet(h, "LbGetDataObj", &end)) != 0) {
      imgTracef(h, PI_IMG_TR_APPL, "LbGetDataObj():  CloseGet() failed.  rc = %d", result);
      continue;
    }
    piImgCallBackIn lf;
    imgFillGetReport(&lf, c, in, PI_IMG_CB_COUNTERS);
    lf.imgHandle = in->imgHandle;
    lf.cbKind = PI_IMG_CBKIND_GET;
    lf.lanFreeBytes = end.totalLFBytesRecv;
    imgAskHost(cb, &lf, c);
    return 0;
  }
  imgTracef(h, PI_IMG_TR_APPL, "LbGetDataObj(): Exiting with rc = %d, after retries=%d.", result, attempt - 1);
  return result;
}
