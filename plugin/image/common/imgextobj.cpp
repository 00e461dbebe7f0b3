/*
 * Stores one extent-list object as a member of the image's open group, inside a transaction of its
 * own. SendExtObj takes the header either from imgBuildExtentList, which encodes the used-block
 * list, or from the control object's buf30; it then adds a member to the group, binds and opens
 * the object, sends the data and commits. For the second source the data comes from SendOBI, which
 * streams a file behind the header. The group leader must be stored beforehand, because its id is
 * read from the control object. A failed attempt may be repeated once.
 */
#include "plugin/image/common/imgextobj.h"

#include <cstdio>
#include <cstring>

#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgcons.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imglbsend.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgsnap.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/psimage.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr int kApiEndTxnRefused = 2302;
constexpr int kMsgRetrying = 1424;
constexpr int kMsgNoRetry = 1425;

SharedUtil* host() { return piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr; }

// Most significant byte first, whatever the host's byte order: 512 becomes 00 00 02 00.
void setFour(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void setEight(uint8_t* p, uint64_t v) {
  setFour(p, uint32_t(v >> 32));
  setFour(p + 4, uint32_t(v));
}
// Undoes setFour. The casts come before the shifts so that a first byte of 0x80 or more does not
// shift into the sign bit of an int.
uint32_t getFour(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Ends the transaction with the given vote. On 2302 the cause is in out.reason, which is handed
// back instead so that callers can judge it like other codes.
int endTxn(uint32_t h, uint8_t vote) {
  kvrEndTxnExIn_t in{};
  kvrEndTxnExOut_t out{};
  in.stVersion = 1;
  in.rvqHandle = h;
  in.vote = vote;
  out.stVersion = 1;
  int rc = kvrEndTxnEx(&in, &out);
  if (rc == kApiEndTxnRefused) rc = out.reason;
  return rc;
}

// Adds the compressed count to *sent, or the plain count when the compressed one is 0. A failed
// send leaves *sent as it was.
int sendBytes(uint32_t h, const void* data, unsigned len, uint64_t* sent) {
  DataBlk blk{};
  blk.stVersion = DataBlkVersion;
  blk.bufferLen = len;
  blk.bufferPtr = const_cast<char*>(static_cast<const char*>(data));
  const int rc = imgSendData(h, &blk);
  if (rc == 0 && sent) *sent += blk.numBytesCompressed ? blk.numBytesCompressed : blk.numBytes;
  return rc;
}

uint64_t u64(const dsStruct64_t& v) { return uint64_t(v.hi) << 32 | v.lo; }
dsStruct64_t d64(uint64_t v) { return {uint32_t(v >> 32), uint32_t(v)}; }

}  // namespace

// Walks the list twice, since the count goes into the header and sizes the entry buffer. Three
// ranges give a length of 30 + 16 * 3 = 78 at offset 2, the count 3 at offset 6 and the block size
// at offset 10. A null list gives length 30 and no entries.
unsigned imgBuildExtentList(DmUsedBlkList* list, uint8_t* hdr, std::vector<uint8_t>* entries) {
  unsigned count = 0;
  for (DmUsedBlkList* u = list; u; u = u->next) ++count;
  memset(hdr, 0, IMG_EXT_HDR_LEN);
  hdr[0] = imgsnap::OBF_MAGIC;
  hdr[1] = imgsnap::OBF_VERSION;
  setFour(hdr + 2, IMG_EXT_HDR_LEN + IMG_EXT_ENTRY_LEN * count);
  setFour(hdr + 6, count);
  setFour(hdr + 10, 512);
  entries->assign(size_t(count) * IMG_EXT_ENTRY_LEN, 0);
  uint8_t* p = entries->data();
  for (DmUsedBlkList* u = list; u; u = u->next, p += IMG_EXT_ENTRY_LEN) {
    setEight(p, u->start);
    setEight(p + 8, u->length);
  }
  return count;
}

// Sends the body of an object that SendExtObj has already opened: the 30 bytes of buf30, then the
// file named by obiName. It ends neither the object nor the transaction; on a non-zero return the
// caller aborts.
int16_t SendOBI(CtrlObject* c, piImgSendIn* in, uint64_t* bytesSent) {
  if (!c || !in || !c->buf30 || !c->snap) return IMG_RC_NO_MEMORY;
  ImgSnapState* s = c->snap;
  if (!s->obiName[0]) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendOBI(): obiName is empty: %s", s->obiName);
    return IMG_RC_AGAIN;
  }
  if (u64(s->obiSize) == 0) {
    imgTraceLine(c->kvrHandle, "SendOBI(): OBI File is empty: nothing to process.");
    return IMG_RC_AGAIN;
  }
  ImgFileHandle fh{};
  fh.flags = IMG_OPEN_READ;
  // Opened before the header goes out, so a file that cannot be opened fails with no data sent.
  if (int rc = psOpen(s->obiName, &fh, 0, 0)) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendOBI(): psOpen(): %s, rc = %d", s->obiName, rc);
    return int16_t(rc);
  }
  const unsigned size = in->readSize ? in->readSize : 262144;
  void* buf = psAlignedMalloc(size + 1);
  if (!buf) {
    psClose(&fh);
    return IMG_RC_NO_MEMORY;
  }
  int rc = sendBytes(c->kvrHandle, c->buf30, IMG_EXT_HDR_LEN, bytesSent);
  if (rc) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendOBI(): kvrSendData(ExtListHdr) failed, rc=%d.", rc);
  }
  unsigned pieces = 0;
  while (rc == 0) {
    // Goes in as the room in buf and comes back as the bytes to send, so it is set afresh on each
    // pass. End of data leaves the loop with rc still 0.
    unsigned len = size;
    const int r = psGetBuffer(0, nullptr, &fh, buf, &len);
    if (r == IMG_RC_END_OF_DATA) break;
    if (r != IMG_RC_MORE) {
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendOBI(): psGetBuffer() failed; rc = %d.", r);
      rc = r;
      break;
    }
    if ((rc = sendBytes(c->kvrHandle, buf, len, bytesSent)) != 0) {
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendOBI(): kvrSendData(OBI) failed, rc = %d.", rc);
      break;
    }
    ++pieces;
  }
  psClose(&fh);
  psAlignedFree(buf, size + 1);
  if (rc == 0 && pieces == 0) imgTraceLine(c->kvrHandle, "SendOBI(): Unable to read any of OBI!!!");
  return int16_t(rc);
}

// The list is used for type 15 alone; other types need buf30 filled in. Returns 0 once the object
// is committed, else the code of the last failure.
int16_t SendExtObj(CtrlObject* c, piImgSendIn* in, piImgSendOut*, piImgCallBack_t cb,
                   DmUsedBlkList* list, uint8_t objType) {
  if (!c || !in) return IMG_RC_NO_MEMORY;
  checkTerminate(c);
  uint8_t hdr[IMG_EXT_HDR_LEN];
  std::vector<uint8_t> entries;
  unsigned count;
  if (objType == IMG_OBJ_VOL_EXTENTS) {
    count = imgBuildExtentList(list, hdr, &entries);
  } else {
    if (!c->buf30) return IMG_RC_NO_MEMORY;
    memcpy(hdr, c->buf30, IMG_EXT_HDR_LEN);
    // The header in buf30 has its entry count at offset 6, where imgBuildExtentList puts it too.
    count = getFour(hdr + 6);
  }
  // Widened before multiplying, so a large count cannot wrap at 32 bits.
  const uint64_t objLen = IMG_EXT_HDR_LEN + uint64_t(IMG_EXT_ENTRY_LEN) * count;
  kvrObjAttr attr{};
  attr.stVersion = 3;
  attr.sizeEstimate = d64(objLen);
  attr.objInfoLen = IMG_EXT_HDR_LEN;
  // The header travels twice: here as object info, which a query can return without fetching the
  // data, and again as the first 30 bytes of the data.
  attr.objInfo = reinterpret_cast<char*>(hdr);
  attr.compressOw = 2;
  attr.compressAlwaysOw = 2;
  // Done ahead of the loop so that a retry does not add the object's length a second time.
  if (ImgSnapState* s = imgSnapStateOf(c)) s->totalSize = d64(u64(s->totalSize) + objLen);

  int result = 0;
  int attempt = 0;
  // A failure reaches the next pass through continue with its code in result; the second pass
  // first decides from that code whether to go on.
  for (; attempt <= 1; ++attempt) {
    if (attempt == 1) {
      checkTerminate(c);
      if (!retryPossible(int16_t(result))) {
        imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendExtObj(): Severe error, rc=%d; retry not possible", result);
        if (result != 41 && result != 3) {
          char msg[1024] = "";
          if (SharedUtil* su = host()) su->suNlsprintf(msg, kMsgNoRetry, in->volName);
        }
        return int16_t(result);
      }
      char text[1024] = "";
      kvrRCMsg(c->kvrHandle, int16_t(result), text);
      SharedUtil* su = host();
      if (su) su->suLogMsg(text);
      piImgUIMessage(cb, c->imgHandle, piImgCBType_t(PI_IMG_CBKIND_SEND), in->imgObj, text, 0,
                     int16_t(IMG_NO_MESSAGE));
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendExtObj(): Retrying previous operation, retry = %d", attempt);
      char msg[1024] = "";
      if (su) su->suNlsprintf(msg, kMsgRetrying, in->volName);
      piImgUIMessage(cb, c->imgHandle, piImgCBType_t(PI_IMG_CBKIND_SEND), in->imgObj, msg, 0,
                     int16_t(kMsgRetrying));
    }
    // Only the attempt that stores the object counts its bytes.
    uint64_t sent = 0;
    // No transaction is open when this fails, so there is nothing to abort.
    if ((result = kvrBeginTxn(c->kvrHandle)) != 0) continue;
    kvrObjName name{};
    fillObjName(in->virtFsName, in->virtPathName, in->volName, IMG_IDENTIFIER,
                objType == IMG_OBJ_VOL_EXTENTS ? "VOL_EXTENTS" : "OBF_EXTENTS", objType, &name);
    kvrGroupHandlerIn_t g{};
    kvrGroupHandlerOut_t go{};
    g.stVersion = 1;
    g.rvqHandle = c->kvrHandle;
    g.groupType = 2;
    g.actionType = KVR_GROUP_ADD;
    g.memberType = 2;
    g.leaderObjId = c->leaderId;
    go.stVersion = 1;
    kvrBindMCOut_t bound{};
    bound.stVersion = 1;
    // The steps run in this order and stop at the first failure. No data has been sent yet, so
    // endTxn is enough; its own code is dropped to keep the one that explains the failure.
    if ((result = kvrGroupHandler(&g, &go)) != 0 ||
        (result = kvrBindMC(c->kvrHandle, &name, stBackup, &bound)) != 0 ||
        (result = kvrSendObj(c->kvrHandle, stBackup, nullptr, &name, &attr, nullptr)) != 0) {
      endTxn(c->kvrHandle, KVR_VOTE_ABORT);
      continue;
    }
    if (objType == IMG_OBJ_VOL_EXTENTS) {
      imgTraceLine(c->kvrHandle, "SendExtObj(): Sending ExtListHdr.");
      result = sendBytes(c->kvrHandle, hdr, IMG_EXT_HDR_LEN, &sent);
      if (result == 0) {
        imgTraceLine(c->kvrHandle, "SendExtObj(): Sending ExtList.");
        result = sendBytes(c->kvrHandle, entries.data(), unsigned(entries.size()), &sent);
      }
    } else {
      result = SendOBI(c, in, &sent);
    }
    if (result) {
      // From here on an object is open for sending, so the abort goes through closeSend rather
      // than endTxn.
      closeSend(c->kvrHandle, KVR_VOTE_ABORT, "SendExtObj", nullptr);
      continue;
    }
    kvrEndSendObjExOut_t end{};
    // The object counts as stored only when this commit returns 0; a refused commit is retried
    // like a failed send.
    if ((result = closeSend(c->kvrHandle, KVR_VOTE_COMMIT, "SendExtObj", &end)) != 0) {
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendExtObj(): closeSend() failed; rc=%d.", result);
      continue;
    }
    if (cb) {
      piImgCallBackIn r{};
      piImgCallBackOut o{};
      r.stVersion = 1;
      r.imgHandle = c->imgHandle;
      r.cbType = PI_IMG_CB_PROGRESS;
      r.bytesSinceLast = d64(sent);
      r.cbData = in->cbData;
      r.cbKind = piImgCBType_t(PI_IMG_CBKIND_SEND);
      r.imgObj = in->imgObj;
      r.msgNum = IMG_NO_MESSAGE;
      o.stVersion = 1;
      cb(&r, &o);
      // The same record serves the second report, so fields not set again, such as cbData and
      // bytesSinceLast, keep their values. The host's answers in o are not looked at.
      r.imgHandle = in->imgHandle;
      r.cbType = PI_IMG_CB_REMOTE_END;
      r.totalToApi = d64(objLen);
      r.totalCompressed = d64(sent);
      r.lanFreeBytes = end.totalLFBytesSent;
      r.remoteBytes = {0, 0};
      r.cbKind = 0;
      cb(&r, &o);
    }
    return 0;
  }
  // Reached after the second failure, with attempt at 2, so the trace shows one retry.
  imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SendExtObj(): Exiting with rc = %d, after retries=%d", result,
            attempt - 1);
  return int16_t(result);
}
