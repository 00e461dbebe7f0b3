// Lent send buffers: the caller writes an object's data into the data area
// of a session verb buffer and has it sent as one extended data verb, with
// no copy by the library. Requests are serialised by the handle's request
// lock (bufferMutex[0]), sends and give-backs by its send lock
// (bufferMutex[1]); the two are never held together.
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apisend.h"
#include "common/ba/pipeline/txnconfirm.h"
#include "common/com/session.h"
#include "common/cu/cutxn.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "apibuff.cpp";

namespace {

constexpr unsigned kExtHdr = 12;
constexpr unsigned char kStreamStart[11] = {0x00, 0x02, 0x02, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void extHeader(unsigned char* verb, unsigned total) {
  SetTwo(verb, 0);
  verb[2] = 8;
  verb[3] = 0xA5;
  SetFour(verb + 4, VB_ExtData);
  SetFour(verb + 8, total);
}

bool sending(DSDATA* d) { return d->useKvrBuffers && d->state == AN_ST_SEND_OBJ && d->send; }

class Hold {
 public:
  explicit Hold(pthread_mutex_t* m) : m_(m) { psMutexLock(m_); }
  ~Hold() { psMutexUnlock(m_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  pthread_mutex_t* m_;
};

}  // namespace

extern "C" {

static int kvrRequestBufferWork(kvrRequestBufferIn_t* in, kvrRequestBufferOut_t* out) {
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  TRACE(TR_API_DETAIL, "rvqRequestBuffer ENTRY: kvrHandle=%d \n", static_cast<int>(in->rvqHandle));
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  if (!d->useKvrBuffers) return RC_API_BAD_CALL_SEQUENCE;
  Hold lock(&d->bufferMutex[0]);
  if (!sending(d)) return RC_API_BAD_CALL_SEQUENCE;
  if (d->send->sizeEstimate == 0) return RC_API_NO_SIZE_ESTIMATE;
  Sess_o* sess = d->session;
  if (!d->send->structHdrSent) {
    // The plain stream's first byte and structured header go out ahead of
    // the first lent buffer of the object.
    unsigned char* verb = sess->sessGetBufferP(sess);
    if (verb == nullptr) return RC_NO_SEND_BUFFER;
    memcpy(verb + kExtHdr, kStreamStart, sizeof kStreamStart);
    extHeader(verb, kExtHdr + sizeof kStreamStart);
    rc = sess->sessSendVerb(sess, verb);
    if (rc != 0) {
      TRACE(TR_API, "rvqSendBufferData: sessSendVerb:header rc = %d\n", rc);
      return rc;
    }
    d->send->bytesIn += sizeof kStreamStart;
    d->send->structHdrSent = 1;
  }
  unsigned char* verb = sess->sessGetBufferP(sess);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  char* area = reinterpret_cast<char*>(verb + kExtHdr);
  const uint8_t slot =
      sbCreateBlock(d->buffers, reinterpret_cast<ExtDataVerb*>(verb), area, kExtHdr);
  if (slot == 0) {
    sess->sessRetBuffer(sess, verb);
    return RC_API_BUFFER_MISMATCH;
  }
  if (!sending(d)) {
    TRACE(TR_API, "rvqRequestBuffer FAIL: after wait state is not sendobj kvrHandle=%d \n",
          static_cast<int>(in->rvqHandle));
    sbRemoveBlock(d->buffers, slot, area);
    sess->sessRetBuffer(sess, verb);
    return RC_NO_SEND_BUFFER;
  }
  extHeader(verb, kExtHdr);
  out->bufferHandle = slot;
  out->dataPtr = area;
  out->bufferLen = KVR_LENT_BUFFER_LEN;
  TRACE(TR_API, "rvqRequestBuffer Buffer Handle =%d , DataP=%p,  bufferLen=%d\n", slot,
        static_cast<void*>(area), KVR_LENT_BUFFER_LEN);
  return 0;
}

kvrRC kvrRequestBuffer(kvrRequestBufferIn_t* in, kvrRequestBufferOut_t* out) {
  return apiCall("rvqRequestBuffer", [&] { return kvrRequestBufferWork(in, out); },
                 apicall::Entry::own, instrAPIMisc);
}
kvrRC rvqRequestBuffer(kvrRequestBufferIn_t* in, kvrRequestBufferOut_t* out) {
  return kvrRequestBuffer(in, out);
}

static int kvrSendBufferDataWork(kvrSendBufferDataIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  TRACE(TR_API, "rvqSendBufferData ENTRY: kvrHandle=%d kvrBufferHandle=%d numBytes = %d\n",
        static_cast<int>(in->rvqHandle), in->bufferHandle, static_cast<int>(in->numBytes));
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  if (!sending(d)) return RC_API_BAD_CALL_SEQUENCE;
  Hold lock(&d->bufferMutex[1]);
  SESSBUFFBLOCK* b = sbFindBlock(d->buffers, in->bufferHandle, in->dataPtr);
  if (b == nullptr) {
    TRACE(TR_API, "rvqSendBufferData: sbFindBlock failed rc = %d\n", RC_API_NOT_LENT);
    return RC_API_NOT_LENT;
  }
  if (in->numBytes > KVR_LENT_BUFFER_LEN) return RC_API_LENT_TOO_LONG;
  Sess_o* sess = d->session;
  auto* verb = reinterpret_cast<unsigned char*>(b->verb);
  b->size += in->numBytes;
  extHeader(verb, b->size);
  const unsigned total = b->size;
  rc = sess->sessSendVerb(sess, verb);
  // The session owns the verb now, whatever the send gave.
  const int rrc = sbRemoveBlock(d->buffers, in->bufferHandle, in->dataPtr);
  if (rc != 0) {
    TRACE(TR_API, "rvqSendBufferData: sessSendVerb rc = %d\n", rc);
    return rc;
  }
  d->send->bytesIn += total - kExtHdr;
  if (rrc != 0) {
    TRACE(TR_API, "rvqSendBufferData: sbRemoveBlock rc = %d\n", rrc);
    return rrc;
  }
  dsConfirmSet* cs = d->txn != nullptr ? d->txn->confirmSet : nullptr;
  if (cs != nullptr && dsHasTxnConfirmTimerPopped(cs)) {
    TRACE(TR_API, "rvqSendBufferData: issue cuConfirm.\n");
    rc = cuConfirm(sess);
    if (rc != 0) {
      TRACE(TR_API, "rvqSendBufferData: cuConfirm rc = %d\n", rc);
      return rc;
    }
    dsIncrNumberOfConfirmsDone(cs);
    dsStartTxnConfirmTimer(cs);
  }
  return 0;
}

kvrRC kvrSendBufferData(kvrSendBufferDataIn_t* in, kvrSendBufferDataOut_t* out) {
  (void)out;
  return apiCall("rvqSendBufferData", [&] { return kvrSendBufferDataWork(in); },
                 apicall::Entry::own, instrAPISendData);
}
kvrRC rvqSendBufferData(kvrSendBufferDataIn_t* in, kvrSendBufferDataOut_t* out) {
  return kvrSendBufferData(in, out);
}

static int kvrReleaseBufferWork(kvrReleaseBufferIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  TRACE(TR_API, "rvqReleaseBuffer ENTRY: kvrHandle=%d bufferHandle=%d bufferP=%p\n",
        static_cast<int>(in->rvqHandle), in->bufferHandle, static_cast<void*>(in->dataPtr));
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  if (!d->useKvrBuffers) return RC_API_BAD_CALL_SEQUENCE;
  // Under the send lock, so that a buffer cannot be given back while a send
  // of the same slot is under way, and only a slot that is lent.
  Hold lock(&d->bufferMutex[1]);
  SESSBUFFBLOCK* b = sbFindBlock(d->buffers, in->bufferHandle, in->dataPtr);
  if (b == nullptr) {
    TRACE(TR_API, "rvqReleaseBuffer: sbFindBlock failed rc = %d\n", RC_API_NOT_LENT);
    return RC_API_NOT_LENT;
  }
  auto* verb = reinterpret_cast<unsigned char*>(b->verb);
  rc = sbRemoveBlock(d->buffers, in->bufferHandle, in->dataPtr);
  if (rc != 0) {
    TRACE(TR_API, "rvqReleaseBuffer: sbRemoveBlock rc = %d\n", rc);
    return rc;
  }
  d->session->sessRetBuffer(d->session, verb);
  return 0;
}

kvrRC kvrReleaseBuffer(kvrReleaseBufferIn_t* in, kvrReleaseBufferOut_t* out) {
  (void)out;
  return apiCall("rvqReleaseBuffer", [&] { return kvrReleaseBufferWork(in); },
                 apicall::Entry::own, instrAPIMisc);
}
kvrRC rvqReleaseBuffer(kvrReleaseBufferIn_t* in, kvrReleaseBufferOut_t* out) {
  return kvrReleaseBuffer(in, out);
}

}  // extern "C"
