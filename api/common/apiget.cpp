// Restore and retrieve: the begin with its one request verb for a list of
// object ids, the walk through the server's stream to each object asked for,
// the data calls (copied or lent) and the ends of an object and of the
// restore. The decoding of an object's data is in apidecode.cpp.
#include "api/common/apiget.h"

#include <fcntl.h>

#include <cstring>
#include <new>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apiquery.h"
#include "api/common/apisend.h"
#include "common/ba/pipeline/sessstream.h"
#include "common/com/commopt.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cucommon.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/dc/cmlzw.h"
#include "common/enc/crypto.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

// Sends a list of object ids to the server in one request, then reads the answer strictly forward
// as a stream of verbs. A begin call opens the transaction and allocates the getInfo_t that the
// later calls share. Each get-object call makes SearchObj read on to the wanted object, after
// which data is copied out by RestoreObj or lent in place by kvrGetBufferDataWork. The field
// txnOpen says whether the stream still has something to read, and is cleared once the
// transaction's end is read or the rest is flushed. The end call settles or drains the
// transaction, reports statistics and frees the state.
static const char trSrcFile[] = "apiget.cpp";


namespace {

// Catalogue messages of this unit.
constexpr unsigned kMsgRtrvRequest = 20127;
constexpr unsigned kMsgRtrvSendFailed = 20129;
constexpr unsigned kMsgConfirmFailed = 20334;
constexpr unsigned kMsgUnexpectedVerb = 20345;

constexpr unsigned char kVerbMagic = 0xA5;
// Value of header byte 2 that marks the long header form, where code and length are four-byte
// fields at offsets 4 and 8.
constexpr unsigned char kExtMarker = 8;
constexpr unsigned kFuncMapPartialRetrieve = 3;
// A transaction aborted with this reason counts as a normal end: SearchObj and
// kvrGetBufferDataWork turn it into RC_FINISHED and hand other abort reasons back as the return
// code.
constexpr unsigned char kReasonObjectDone = 5;
constexpr unsigned char kRepositoryBackup = 11;
constexpr unsigned char kRepositoryArchive = 10;
constexpr unsigned char kMountWaitNo = 1;
constexpr unsigned char kMountWaitYes = 2;
constexpr unsigned char kSessLanFree = 61;        // byte attribute: 1 on the LAN-free path

// Compares the id stored in verb v with the one wanted. The two halves are read from separate
// offsets because each verb type places them differently.
bool idIs(const unsigned char* v, unsigned hi, unsigned lo, const dsStruct64_t* id) {
  return GetFour(v + hi) == id->hi && GetFour(v + lo) == id->lo;
}

// A descriptor of a received verb: its bytes when they lie inside the verb.
bool descBytes(const unsigned char* v, unsigned descAt, unsigned varAt, const unsigned char** p,
               unsigned* len) {
  const unsigned total = apiVerbLength(v);
  // The descriptor itself, a two-byte offset and a two-byte length, must lie inside the verb
  // before it may be read.
  if (descAt + 4 > total) return false;
  const unsigned off = GetTwo(v + descAt), n = GetTwo(v + descAt + 2);
  // The offset counts from varAt, not from the start of the verb. With varAt 40, offset 10 and
  // length 20 the verb must be at least 70 bytes long. Both values are 16-bit, so the sum cannot
  // wrap, and the outputs are written only after this test passes.
  if (varAt + off + n > total) return false;
  *p = v + varAt + off;
  *len = n;
  return true;
}

// The key sent with BeginObjDataEnhanced: four check bytes and the key text.
int takeServerKey(DSDATA* d, const unsigned char* v) {
  getInfo_t* g = d->getInfo;
  const unsigned char* field = nullptr;
  unsigned len = 0;
  if (!descBytes(v, BODE_KEY, BODE_VAR, &field, &len)) return RC_UNEXPECTED;
  // An empty field means no key came with the object, which is a valid answer and not an error.
  if (len == 0) return 0;
  // A field that cannot fit the get state is not read at all: what follows
  // in the stream is dropped, so the session stays in step.
  if (len > API_KEY_CHECK_LEN + API_SERVER_KEY_MAX) {
    TRACE(TR_API, "SearchObj: key field of %u bytes is too long\n", len);
    apiDrainStream(d);
    return RC_UNEXPECTED;
  }
  // One byte more than the longest accepted field, so the decryption can be offered sizeof work -
  // 1 bytes and still stay inside the array.
  unsigned char work[API_KEY_CHECK_LEN + API_SERVER_KEY_MAX + 1] = {};
  unsigned workLen = len;
  Sess_o* sess = d->session;
  // The field is decrypted only when the session is authenticated and offers a decrypt function;
  // otherwise its bytes are taken as they arrived. Either way work ends up holding the marker
  // followed by the key text.
  if (sess->sessGetUint8(sess, SESS_AUTHENTICATED) == 1 && sess->sessPswdDecrypt != nullptr) {
    unsigned char in[sizeof work];
    memcpy(in, field, len);
    unsigned outLen = sizeof work - 1;
    int rc = sess->sessPswdDecrypt(sess, in, len, work, &outLen, 0, nullptr);
    memset(in, 0, sizeof in);
    // The length reported back is checked as well as the return code, because workLen later
    // decides how much is copied into the get state.
    if (rc != 0 || outLen > sizeof work - 1) {
      memset(work, 0, sizeof work);
      return rc != 0 ? rc : RC_UNEXPECTED;
    }
    workLen = outLen;
  } else {
    memcpy(work, field, len);
  }
  static_assert(CU_ENCR_KEY_MARKER_LEN == API_KEY_CHECK_LEN, "the marker is four bytes");
  // The length is tested first so that a field shorter than the marker is rejected without
  // comparing bytes it did not supply. A wrong marker shows that the field did not decode to a
  // key.
  const bool marked =
      workLen >= API_KEY_CHECK_LEN && memcmp(work, CU_ENCR_KEY_MARKER, API_KEY_CHECK_LEN) == 0;
  if (!marked) {
    TRACE(TR_API, "CRC fail on key\n");
    memset(work, 0, sizeof work);
    return RC_API_KEY_CHECK;
  }
  // A field of 36 bytes leaves 32 for the key after the four marker bytes. workLen is at most
  // API_KEY_CHECK_LEN + API_SERVER_KEY_MAX on both paths above, so keyLen never exceeds
  // API_SERVER_KEY_MAX.
  const unsigned keyLen = workLen - API_KEY_CHECK_LEN;
  memcpy(g->serverKey, work + API_KEY_CHECK_LEN, keyLen);
  g->serverKey[keyLen] = '\0';
  memset(work, 0, sizeof work);
  return 0;
}

// May be called at any time: without an open file it does nothing, and the cleared pointer keeps a
// second call from closing the file twice.
void closeTestFile(getInfo_t* g) {
  if (g->testFile != nullptr) fclose(g->testFile);
  g->testFile = nullptr;
}

// Frees the expansion and decryption resources held by the get state. Each pointer is tested and
// then cleared, so a partly filled state is fine and a repeated call does nothing.
void releaseObjectBuffers(getInfo_t* g) {
  if (g->expander != nullptr) cmDeleteExpansion(g->expander);
  g->expander = nullptr;
  if (g->expBuf != nullptr) rvqFree(g->expBuf, trSrcFile, __LINE__);
  g->expBuf = nullptr;
  g->expBufSize = 0;
  if (g->crypto != nullptr) delete_Crypto(g->crypto);
  g->crypto = nullptr;
  if (g->decBuf != nullptr) rvqFree(g->decBuf, trSrcFile, __LINE__);
  g->decBuf = nullptr;
}

// Joins the two halves into one number: hi 1 and lo 2 give 0x100000002. The cast comes before the
// shift because shifting a 32-bit value by 32 is undefined.
uint64_t u64(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }

}  // namespace

// In the short header byte 2 is the code itself. When it holds kExtMarker, the real code is the
// four-byte value at offset 4.
unsigned apiVerbCode(const unsigned char* verb) {
  return verb[2] == kExtMarker ? GetFour(verb + 4) : verb[2];
}

// Returns the length of the whole verb, header included. The short form keeps it in the first two
// bytes; the long form, whose first two bytes ApiObjRtrv sets to 0, keeps it at offset 8.
unsigned apiVerbLength(const unsigned char* verb) {
  return verb[2] == kExtMarker ? GetFour(verb + 8) : GetTwo(verb);
}

// Reads and drops what is left of the server's answer. When a get state exists and its transaction
// is already closed there is nothing to read, so the call returns 0 at once. After a flush the
// stream counts as ended even if the flush failed, so it is not tried again.
int apiDrainStream(DSDATA* d) {
  getInfo_t* g = d->getInfo;
  if (g != nullptr && !g->txnOpen) return 0;
  const int rc = cuFlushServerStream(d->session);
  if (g != nullptr) apiGetStreamEnded(g);
  return rc;
}

// Every path that sees the end of the stream comes through here, so that txnOpen and the receiving
// object are dropped together. Deleting a null pointer is harmless, so repeated calls are fine.
void apiGetStreamEnded(getInfo_t* g) {
  g->txnOpen = 0;
  delete g->receiving;
  g->receiving = nullptr;
}

// Adds n to the bytes received and, once the total reaches API_STREAM_AFTER, creates the
// SessStream for the rest of the transaction. InitGetInfo does not reset dataIn, so many small
// objects reach the threshold together.
void apiCountData(DSDATA* d, unsigned n) {
  getInfo_t* g = d->getInfo;
  g->dataIn += n;
  if (g->streamAsked || g->dataIn < API_STREAM_AFTER || !g->txnOpen) return;
  // Set before the allocation, so the attempt is made once per get state. If it fails, receiving
  // stays null and the retrieve goes on without it.
  g->streamAsked = 1;
  g->receiving = new (std::nothrow) SessStream(d->session, TCP_OPT_STREAM_RECEIVE);
}

// Releases everything the get state owns and then the state itself. Clearing d->getInfo makes a
// second call return at the top. It does not touch the server's stream, so callers must have
// drained or ended that first.
void apiFreeGetState(DSDATA* d) {
  getInfo_t* g = d->getInfo;
  if (g == nullptr) return;
  delete g->receiving;
  g->receiving = nullptr;
  releaseObjectBuffers(g);
  closeTestFile(g);
  memset(g->serverKey, 0, sizeof g->serverKey);
  rvqFree(g, trSrcFile, __LINE__);
  d->getInfo = nullptr;
}

// Resets the decoding state for one object. It must run after SearchObj and before the first data
// is read. Values that belong to the whole retrieve, such as txnOpen, dataIn, lastReason and
// overheadBytes, are left alone, and so are serverKey and cachedHdr, which SearchObj has just
// filled for this same object.
int InitGetInfo(S_DSANCHOR* anchor) {
  getInfo_t* g = anchor->data->getInfo;
  g->firstData = 1;
  g->compressType = 0;
  g->curPos = 0;
  g->expUsed = 0;
  if (g->expBuf != nullptr) rvqFree(g->expBuf, trSrcFile, __LINE__);
  g->expBuf = nullptr;
  g->expBufSize = 0;
  g->lastKind = 0;
  g->lastLen = 0;
  g->actSize = 0;
  g->inBlock = 0;
  g->versionSeen = 0;
  g->blockHdrFill = 0;
  g->blockRemaining = 0;
  g->structVersion = 0;
  g->skip = 0;
  g->cmStatus = 1;
  g->objEnded = 0;
  g->encrType = 0;
  g->encResidual = 0;
  g->chunk = nullptr;
  g->chunkLen = 0;
  g->chunkWaits = 0;
  g->endPending = 0;
  g->endResult = 0;
  g->objDone = 0;
  return 0;
}

// Builds and sends the single request for count ids in one of three layouts. A nonzero tocSetToken
// selects the enhanced verb, which carries ids only; otherwise a partial array selects the partial
// verb, with an offset and a length after each id; otherwise the plain verb is used. The answer is
// not read here.
int ApiObjRtrv(Sess_o* sess, const dsStruct64_t* ids, uint16_t count, uint8_t repository,
               int mountWait, const PartialObjData* partial, uint32_t tocSetToken) {
  unsigned char* v = sess->sessGetBufferP(sess);
  if (v == nullptr) return RC_SESSION_FAILURE;
  const bool enhanced = tocSetToken != 0;
  // Partial retrieve needs a function the server must have announced. The buffer is handed back
  // because this path never reaches the send.
  if (!enhanced && partial != nullptr && !sess->sessTestFuncMap(sess, kFuncMapPartialRetrieve)) {
    sess->sessRetBuffer(sess, v);
    return RC_API_NO_PARTIAL;
  }
  const bool part = !enhanced && partial != nullptr;
  const unsigned char wait = mountWait ? kMountWaitYes : kMountWaitNo;
  if (TR_API)
    trNlsPrintf(trSrcFile, __LINE__, kMsgRtrvRequest, static_cast<int>(count),
                repository == kRepositoryBackup ? "BACKUP" : "ARCHIVE",
                mountWait ? "true" : "false");
  unsigned char* list;
  if (enhanced) {
    const unsigned listLen = RTRV_ID_LEN * count;
    memset(v, 0, RTRVE_LIST);
    SetTwo(v, 0);
    v[2] = kExtMarker;
    v[3] = kVerbMagic;
    SetFour(v + 4, VB_ObjRtrvEnhanced);
    SetFour(v + RTRVE_LEN, RTRVE_LIST + listLen);
    SetTwo(v + RTRVE_VERSION, 1);
    v[RTRVE_REPOSITORY] = repository;
    v[RTRVE_MOUNTWAIT] = wait;
    SetFour(v + RTRVE_TOKEN, tocSetToken);
    SetTwo(v + RTRVE_LIST_OFF, 0);
    SetTwo(v + RTRVE_LIST_LEN, static_cast<uint16_t>(listLen));
    list = v + RTRVE_LIST;
  } else {
    // The verb length covers the fixed part plus one entry per id, so three ids give RTRV_LIST + 3
    // * RTRV_ID_LEN. The list offset stays 0 because the list starts right at RTRV_LIST.
    const unsigned listLen = (part ? RTRV_PARTIAL_ID_LEN : RTRV_ID_LEN) * count;
    SetTwo(v + RTRV_LEN, static_cast<uint16_t>(RTRV_LIST + listLen));
    v[2] = static_cast<unsigned char>(part ? VB_ObjRtrvPartial : VB_ObjRtrv);
    v[3] = kVerbMagic;
    v[RTRV_REPOSITORY] = repository;
    v[RTRV_MOUNTWAIT] = wait;
    SetTwo(v + RTRV_LIST_OFF, 0);
    SetTwo(v + RTRV_LIST_LEN, static_cast<uint16_t>(listLen));
    list = v + RTRV_LIST;
  }
  for (unsigned i = 0; i < count; ++i) {
    SetFour(list, ids[i].hi);
    SetFour(list + 4, ids[i].lo);
    list += RTRV_ID_LEN;
    if (!part) {
      TRACE(TR_API_DETAIL, "ApiObjRtrv:  restore objid: %lu %lu\n",
            static_cast<unsigned long>(ids[i].hi), static_cast<unsigned long>(ids[i].lo));
      continue;
    }
    const PartialObjData& p = partial[i];
    TRACE(TR_API_DETAIL,
          "ApiObjRtrv: partial obj restore objid: %lu %lu, offset: %lu %lu, length: %lu %lu\n",
          static_cast<unsigned long>(ids[i].hi), static_cast<unsigned long>(ids[i].lo),
          static_cast<unsigned long>(p.partialObjOffset.hi),
          static_cast<unsigned long>(p.partialObjOffset.lo),
          static_cast<unsigned long>(p.partialObjLength.hi),
          static_cast<unsigned long>(p.partialObjLength.lo));
    // The caller counts in its own data; the stored stream has the prefix
    // and the structured header in front of it.
    const bool whole = u64(p.partialObjOffset) == 0 && u64(p.partialObjLength) == 0;
    // Offset 0 with length 0 asks for the whole object and is sent unshifted. Any other range
    // moves by API_STREAM_PREFIX: offset 100 becomes 100 + API_STREAM_PREFIX, while the length is
    // unchanged. The sum is made in 64 bits so that a carry out of the low half reaches the high
    // half.
    const uint64_t off = whole ? 0 : u64(p.partialObjOffset) + API_STREAM_PREFIX;
    SetFour(list, static_cast<uint32_t>(off >> 32));
    SetFour(list + 4, static_cast<uint32_t>(off));
    SetFour(list + 8, p.partialObjLength.hi);
    SetFour(list + 12, p.partialObjLength.lo);
    list += 16;
  }
  const int rc = sess->sessSendVerb(sess, v);
  if (rc != 0) trNlsLogPrintf(trSrcFile, __LINE__, TR_API, kMsgRtrvSendFailed, rc);
  return rc;
}

// Reads verbs until the one that starts objId. The walk only goes forward: objects passed over are
// gone, and asking for one of them later runs on to the end of the transaction and gives
// RC_FINISHED. On success the next verb in the stream is the first after the object's begin.
int SearchObj(S_DSANCHOR* anchor, const dsStruct64_t* objId) {
  DSDATA* d = anchor->data;
  getInfo_t* g = d->getInfo;
  Sess_o* sess = d->session;
  if (!g->txnOpen) return RC_FINISHED;
  for (;;) {
    unsigned char* v = nullptr;
    int rc = sess->sessRecvVerb(sess, &v);
    // The get state is unchanged here, so a caller that sees RC_API_MOUNT_RETRY can simply search
    // again.
    if (rc != 0) {
      TRACE(TR_API, "sessRecvVerb received rc = %d\n", rc);
      return rc;
    }
    g->verb = v;
    const unsigned code = apiVerbCode(v);
    switch (code) {
      case VB_Data:
      case VB_ExtData:
      case VB_FramedData:
      case VB_EndObjData:
      case VB_ObjectSetInsNorm:
        // Data and end verbs met during the search belong to objects that were skipped or not read
        // to their end. This is what allows a caller to leave an object early.
        continue;
      case VB_Confirm:
        // The server is answered in the middle of the walk. A failed answer is only logged, and
        // the next receive decides how the search goes on.
        rc = cuConfirmResp(sess, CU_CONFIRM_YES);
        if (rc != 0) trNlsPrintf(trSrcFile, __LINE__, kMsgConfirmFailed, rc);
        continue;
      case VB_EndTxn: {
        apiGetStreamEnded(g);
        g->lastReason = v[ET_REASON];
        // A transaction that was not aborted has simply run out of objects. An abort returns the
        // server's reason as the return code, except reason 5, which also gives RC_FINISHED.
        if (v[ET_VOTE] != CU_VOTE_ABORT) return RC_FINISHED;
        TRACE(TR_API, "Server aborted transaction. Reason code: %d\n", v[ET_REASON]);
        return v[ET_REASON] == kReasonObjectDone ? RC_FINISHED : v[ET_REASON];
      }
      case VB_BeginObjData:
        if (idIs(v, BOD_ID_HI, BOD_ID_LO, objId)) return 0;
        continue;
      case VB_ObjectInsNorm: {
        // The header is cached before the id is compared, and the flag is cleared first, so the
        // cache describes the latest such verb and never an earlier one.
        g->cachedHdrSet = 0;
        const unsigned char* hdr = nullptr;
        unsigned len = 0;
        if (descBytes(v, OIN_HDR, OIN_VAR, &hdr, &len) && len != 0) {
          memset(g->cachedHdr, 0, sizeof g->cachedHdr);
          // A header longer than the cache is cut to its size; a shorter one leaves zeros behind
          // it from the memset.
          memcpy(g->cachedHdr, hdr, len < sizeof g->cachedHdr ? len : sizeof g->cachedHdr);
          g->cachedHdrSet = 1;
        }
        if (idIs(v, OIN_ID_HI, OIN_ID_LO, objId)) return 0;
        continue;
      }
      case VB_BeginObjDataEnhanced:
        if (!idIs(v, BODE_ID_HI, BODE_ID_LO, objId)) continue;
        return takeServerKey(d, v);
      default:
        trNlsLogPrintf(trSrcFile, __LINE__, TR_API, kMsgUnexpectedVerb, code);
        return RC_UNEXPECTED;
    }
  }
}

extern "C" {

static int kvrBeginGetDataExWork(kvrBeginGetDataExIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  rvqGetList* list = in->objList;
  TRACE(TR_API,
        "kvrBeginGetDataEx ENTRY: rvqHandle=%d getType=%d mountWait: %d NumOfObjects=%d "
        "tocsetToken=%d\n",
        static_cast<int>(in->rvqHandle), static_cast<int>(in->getType),
        static_cast<int>(in->mountWait), list != nullptr ? static_cast<int>(list->numObjId) : 0,
        static_cast<int>(in->tocSetToken));
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  if (list == nullptr) return RC_API_EMPTY_LIST;
  // The partial array is looked at only when the list declares the structure version that has this
  // field.
  const PartialObjData* partial =
      list->stVersion == rvqGetListPORVersion
          ? static_cast<const PartialObjData*>(list->partialObjData)
          : nullptr;
  // Partial and whole retrieves have different limits on the number of ids. Both are checked
  // before the state machine runs and before anything is sent, so a refused list leaves the
  // session as it was.
  if (partial != nullptr) {
    if (d->useKvrBuffers) return RC_API_PARTIAL_WITH_BUFFERS;
    if (list->numObjId > API_MAX_RTRV_PARTIAL) {
      TRACE(TR_API, "rvqBeginGetData: rvqGetListPORVer numObjId (%ul) exceeds the max (%d).\n",
            list->numObjId, API_MAX_RTRV_PARTIAL);
      return RC_API_TOO_MANY_IDS;
    }
  } else if (list->numObjId > API_MAX_RTRV_IDS) {
    TRACE(TR_API, "rvqBeginGetData: numObjId (%ul) exceeds the max (%d).\n", list->numObjId,
          API_MAX_RTRV_IDS);
    return RC_API_TOO_MANY_IDS;
  }
  rc = anRunStateMachine(a, AN_EV_BEGIN_GET_DATA);
  if (rc != 0) return rc;
  Sess_o* sess = d->session;
  rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  if (list->stVersion < 1 || list->stVersion > rvqGetListPORVersion) return RC_API_BAD_VERSION;
  if (list->objId == nullptr || list->numObjId == 0) return RC_API_EMPTY_LIST;
  // From here on the server has an open transaction, so each failure below must either end it or
  // flush the stream before returning.
  rc = cuBeginTxn(sess);
  if (rc != 0) {
    TRACE(TR_API, "rvqBeginRestore: BeginTxn received rc = %d\n", rc);
    return rc;
  }
  rc = ApiObjRtrv(sess, list->objId, static_cast<uint16_t>(list->numObjId),
                  in->getType == 0 ? kRepositoryBackup : kRepositoryArchive,
                  in->mountWait != 0, partial, in->tocSetToken);
  if (rc != 0) TRACE(TR_API, "rvqBeginGetData: ApiObjRtrv received rc = %d\n", rc);
  if (rc == 0) {
    // A state left from an earlier retrieve is released before its pointer is overwritten. The new
    // one is zeroed, which gives null buffers and cleared counters.
    apiFreeGetState(d);
    d->getInfo = static_cast<getInfo_t*>(rvqCalloc(1, sizeof(getInfo_t), trSrcFile, __LINE__));
    if (d->getInfo == nullptr) {
      // The request went out: its stream must be read before anything else.
      (void)cuFlushServerStream(sess);
      return RC_NO_MEMORY;
    }
  }
  if (rc != 0) {
    // The server's transaction is open but carries no request: end it, so
    // that the session is ready for the next call.
    unsigned char vote = CU_VOTE_ABORT, reason = 0;
    const int erc = cuEndTxn(sess, &vote, &reason);
    if (erc != 0) TRACE(TR_API, "rvqBeginGetData: ending the transaction gave rc = %d\n", erc);
    return rc;
  }
  getInfo_t* g = d->getInfo;
  // Set only now that the request is out and the state exists; SearchObj and apiDrainStream read
  // the stream only while this is set.
  g->txnOpen = 1;
  g->mountWait = in->mountWait != 0;
  g->overheadBytes = 0;
  return anFinishStateMachine(a);
}

kvrRC kvrBeginGetDataEx(kvrBeginGetDataExIn_t* in, kvrBeginGetDataExOut_t* out) {
  (void)out;
  return apiCall("rvqBeginGetData", [&] { return kvrBeginGetDataExWork(in); },
                 apicall::Entry::own, instrAPIGetData);
}

kvrRC kvrBeginGetData(uint32_t handle, rvqBool_t mountWait, uint32_t getType, rvqGetList* list) {
  S_DSANCHOR* a = nullptr;
  // A bad handle is reported here, before the argument structure is built, with its own exit
  // trace.
  const int rc = anFindAnchor(handle, &a);
  if (rc != 0) {
    TRACE(TR_API, "%s EXIT: rc = >%d<.\n", "rvqBeginGetData", rc);
    return static_cast<kvrRC>(rc);
  }
  kvrBeginGetDataExIn_t in{};
  in.stVersion = 1;
  in.rvqHandle = handle;
  in.mountWait = mountWait;
  in.getType = getType;
  in.objList = list;
  in.tocSetToken = globalTocSetToken;
  kvrBeginGetDataExOut_t out{};
  out.stVersion = 1;
  return kvrBeginGetDataEx(&in, &out);
}

kvrRC rvqBeginGetData(uint32_t handle, rvqBool_t mountWait, uint32_t getType, rvqGetList* list) {
  return kvrBeginGetData(handle, mountWait, getType, list);
}

// Positions the stream on objId and, when blk has a buffer, also delivers the first data.
// RC_API_MORE_DATA is the normal result even when no bytes were copied; the caller goes on with
// the data calls.
static int kvrGetObjWork(uint32_t handle, dsStruct64_t* objId, DataBlk* blk) {
  TRACE(TR_API, "rvqGetObj ENTRY: rvqHandle=%d objId:%lu %lu dataBlkPtr: %p\n",
        static_cast<int>(handle), objId != nullptr ? static_cast<unsigned long>(objId->hi) : 0ul,
        objId != nullptr ? static_cast<unsigned long>(objId->lo) : 0ul,
        static_cast<void*>(blk));
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_GET_OBJ);
  if (rc != 0) return rc;
  if (objId == nullptr) return RC_INVALID_PARM;
  DSDATA* d = a->data;
  getInfo_t* g = d->getInfo;
  // The block is checked before the search reads the stream, so that a
  // call refused for its block can be made again.
  if (blk != nullptr) {
    if (blk->stVersion != 1 && blk->stVersion != 2) return RC_API_BAD_VERSION;
    if (d->useKvrBuffers) return RC_API_BUFFERS_IN_USE;
  }
  // With mountWait set, a retry answer is repeated here until the medium is ready or another
  // result comes; without it the code goes to the caller.
  do {
    rc = SearchObj(a, objId);
  } while (rc == RC_API_MOUNT_RETRY && g->mountWait);
  if (rc == 0 && TEST_APIDATAFILE.set && d->options != nullptr) {
    char path[4096];
    snprintf(path, sizeof path, "%s/ID%lu-%lu.GET", d->options->ctl.logDir,
             static_cast<unsigned long>(objId->hi), static_cast<unsigned long>(objId->lo));
    // A file still open from the previous object is closed first. An id with hi 0 and lo 1234 is
    // written to ID0-1234.GET in the log directory.
    closeTestFile(g);
    // The log directory may be writable by others: nothing planted at the
    // name is written through or waited on.
    g->testFile = psOpenOwnStream(path, O_WRONLY | O_CREAT | O_TRUNC, "wb", 0600);
  }
  if (rc != 0) return rc;
  InitGetInfo(a);
  if (blk == nullptr) return anFinishStateMachine(a) != 0 ? RC_API_BAD_CALL_SEQUENCE
                                                          : RC_API_MORE_DATA;
  blk->numBytes = 0;
  rc = RC_API_MORE_DATA;
  // A block without a buffer is accepted: numBytes stays 0 and the data waits for the next call.
  if (blk->bufferLen != 0 && blk->bufferPtr != nullptr) {
    do {
      rc = RestoreObj(a, blk);
    } while (rc == RC_API_MOUNT_RETRY && g->mountWait);
  }
  TRACE(TR_API, "rvqGetObj: DataBlk.numBytes = %lu.\n", static_cast<unsigned long>(blk->numBytes));
  // Only these two results complete the state change begun by anRunStateMachine; an error returns
  // without finishing it.
  if (rc != RC_API_MORE_DATA && rc != RC_FINISHED) return rc;
  (void)anFinishStateMachine(a);
  return rc;
}

kvrRC kvrGetObj(uint32_t handle, dsStruct64_t* objId, DataBlk* dataBlk) {
  return apiCall("rvqGetObj", [&] { return kvrGetObjWork(handle, objId, dataBlk); },
                 apicall::Entry::own, instrAPIGetData);
}

kvrRC rvqGetObj(uint32_t handle, dsStruct64_t* objId, DataBlk* dataBlk) {
  return kvrGetObj(handle, objId, dataBlk);
}

static int kvrGetDataWork(uint32_t handle, DataBlk* blk) {
  TRACE(TR_API_DETAIL, "rvqGetData ENTRY: rvqHandle=%d dataBlkPtr: %p\n",
        static_cast<int>(handle), static_cast<void*>(blk));
  if (blk == nullptr) return RC_API_NULL_DATABLK;
  if (blk->stVersion != 1 && blk->stVersion != 2) return RC_API_BAD_VERSION;
  if (blk->bufferLen == 0) return RC_API_ZERO_BUFLEN;
  if (blk->bufferPtr == nullptr) return RC_API_NULL_BUFPTR;
  // Cleared before the handle is looked up, so a call that fails from here on reports no bytes.
  blk->numBytes = 0;
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_GET_DATA);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  if (d->useKvrBuffers) return RC_API_BUFFERS_IN_USE;
  getInfo_t* g = d->getInfo;
  // What the last call could not deliver goes first (RestoreObj sees to it).
  do {
    rc = RestoreObj(a, blk);
  } while (rc == RC_API_MOUNT_RETRY && g->mountWait);
  TRACE(TR_API_DETAIL, "rvqGetData: DataBlk.numBytes = %lu.\n",
        static_cast<unsigned long>(blk->numBytes));
  if (rc != RC_API_MORE_DATA && rc != RC_FINISHED) return rc;
  (void)anFinishStateMachine(a);
  return rc;
}

kvrRC kvrGetData(uint32_t handle, DataBlk* dataBlk) {
  return apiCall("rvqGetData", [&] { return kvrGetDataWork(handle, dataBlk); },
                 apicall::Entry::own, instrAPIGetData);
}

kvrRC rvqGetData(uint32_t handle, DataBlk* dataBlk) { return kvrGetData(handle, dataBlk); }

// Lends the caller one data verb in place: dataPtr points into the received verb and nothing is
// copied. Works only for handles using kvr buffers, and checks d->state itself instead of running
// a state machine event.
static int kvrGetBufferDataWork(kvrGetBufferDataIn_t* in, kvrGetBufferDataOut_t* out) {
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  TRACE(TR_API_DETAIL, "kvrGetBufferData ENTRY: kvrHandle=%d \n", static_cast<int>(in->rvqHandle));
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  getInfo_t* g = d->getInfo;
  if (!d->useKvrBuffers || (d->state != AN_ST_GET_OBJ && d->state != AN_ST_GET_OBJ_MC) ||
      g == nullptr || g->objEnded)
    return RC_API_BAD_CALL_SEQUENCE;
  out->bufferHandle = 0;
  out->dataPtr = nullptr;
  out->numBytes = 0;
  Sess_o* sess = d->session;
  // Held while the verb is received and entered in the buffer table. Every exit from the loop is a
  // break, so that the unlock below it is reached.
  psMutexLock(&d->bufferMutex[0]);
  for (;;) {
    unsigned char* v = nullptr;
    rc = sess->sessRecvVerb(sess, &v);
    if (rc != 0) break;
    g->verb = v;
    const unsigned code = apiVerbCode(v);
    if (code == VB_Confirm) {
      const int crc = cuConfirmResp(sess, CU_CONFIRM_YES);
      if (crc != 0) trNlsPrintf(trSrcFile, __LINE__, kMsgConfirmFailed, crc);
      continue;
    }
    if (code == VB_EndTxn) {
      apiGetStreamEnded(g);
      g->lastReason = v[ET_REASON];
      rc = v[ET_VOTE] != CU_VOTE_ABORT || v[ET_REASON] == kReasonObjectDone ? RC_FINISHED
                                                                             : v[ET_REASON];
      break;
    }
    if (code == VB_EndObjData) {
      // Makes the next call fail with RC_API_BAD_CALL_SEQUENCE until InitGetInfo clears the flag
      // for a new object.
      g->objEnded = 1;
      rc = RC_FINISHED;
      break;
    }
    if (code != VB_ExtData) {
      trNlsLogPrintf(trSrcFile, __LINE__, TR_API, kMsgUnexpectedVerb, code);
      rc = RC_UNEXPECTED;
      break;
    }
    unsigned char* data = v + DATA_EXT;
    unsigned n = apiVerbLength(v) - DATA_EXT;
    // The first byte of an object tells how it was stored. Lent data cannot be decoded, so 0x80 is
    // refused as encrypted and any other nonzero value as compressed; 0x80 is tested first because
    // it is nonzero too. For plain data the stream prefix is stepped over, so the caller sees only
    // what follows it.
    if (g->firstData) {
      if (n > 0 && data[0] == 0x80) {
        rc = RC_API_BUFFERS_ENCRYPTED;
        break;
      }
      if (n > 0 && data[0] != 0) {
        rc = RC_API_BUFFERS_COMPRESSED;
        break;
      }
      const unsigned skip = n < API_STREAM_PREFIX ? n : API_STREAM_PREFIX;
      data += skip;
      n -= skip;
      g->firstData = 0;
    }
    const uint8_t slot = sbCreateBlock(d->buffers, reinterpret_cast<ExtDataVerb*>(v),
                                       reinterpret_cast<char*>(data), n);
    // Slot numbers start above 0, since 0 means that no block was entered. The verb is reset in
    // the session only after a slot was obtained.
    if (slot == 0) {
      rc = RC_API_BUFFER_MISMATCH;
      break;
    }
    sess->sessResetVerbP(sess);
    out->bufferHandle = slot;
    out->dataPtr = reinterpret_cast<char*>(data);
    out->numBytes = n;
    TRACE(TR_API_DETAIL, "kvrGetBufferData: Handle=%d BufferHandle=%d numBytes=%d dataP=%p\n",
          static_cast<int>(in->rvqHandle), slot, static_cast<int>(n), static_cast<void*>(data));
    if (g->testFile != nullptr) fwrite(data, 1, n, g->testFile);
    rc = RC_API_MORE_DATA;
    break;
  }
  psMutexUnlock(&d->bufferMutex[0]);
  return rc;
}

kvrRC kvrGetBufferData(kvrGetBufferDataIn_t* in, kvrGetBufferDataOut_t* out) {
  return apiCall("rvqGetBufferData", [&] { return kvrGetBufferDataWork(in, out); },
                 apicall::Entry::own, instrAPIGetData);
}

kvrRC rvqGetBufferData(kvrGetBufferDataIn_t* in, kvrGetBufferDataOut_t* out) {
  return kvrGetBufferData(in, out);
}

// Ends one object without reading the rest of its data; SearchObj passes over what remains when
// the next object is asked for.
static int kvrEndGetObjWork(uint32_t handle) {
  TRACE(TR_API, "rvqEndGetObj ENTRY: rvqHandle=%d \n", static_cast<int>(handle));
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  getInfo_t* g = a->data->getInfo;
  if (g != nullptr) {
    if (g->expander != nullptr) cmDeleteExpansion(g->expander);
    g->expander = nullptr;
    closeTestFile(g);
    // Sums the bytes per object that are not the caller's data. kvrEndGetDataExWork subtracts the
    // total from the LAN-free byte count.
    g->overheadBytes += g->encrType != 0 ? 20 : API_STREAM_PREFIX;
  }
  rc = anRunStateMachine(a, AN_EV_END_GET_OBJ);
  if (rc != 0) return rc;
  return anFinishStateMachine(a);
}

kvrRC kvrEndGetObj(uint32_t handle) {
  return apiCall("rvqEndGetObj", [&] { return kvrEndGetObjWork(handle); }, apicall::Entry::own,
                 instrAPIGetData);
}

kvrRC rvqEndGetObj(uint32_t handle) { return kvrEndGetObj(handle); }

// Ends the retrieve: closes the transaction, collects the byte count and frees the get state.
// Later steps still run after an error, and the first error is kept in result.
static int kvrEndGetDataExWork(kvrEndGetDataExIn_t* in, kvrEndGetDataExOut_t* out) {
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  TRACE(TR_API, "rvqEndGetDataEx ENTRY: rvqHandle=%d \n", static_cast<int>(in->rvqHandle));
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(in->rvqHandle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_END_GET_DATA);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  getInfo_t* g = d->getInfo;
  int result = 0;
  out->reason = 0;
  out->totalLFBytesRecv.hi = out->totalLFBytesRecv.lo = 0;
  if (g != nullptr) {
    Sess_o* sess = d->session;
    if (g->txnOpen && d->remoteDefined != 0 && d->remoteMover != 0) {
      // The server moved the data itself: the transaction ends with the
      // client's commit and the server's vote.
      unsigned char vote = CU_VOTE_COMMIT, reason = 0;
      const int erc = cuEndTxn(sess, &vote, &reason);
      if (erc != 0 || reason != 0)
        TRACE(TR_API, "cuEndTxn: rc = %d, reason code = %d\n", erc, static_cast<int>(reason));
      apiGetStreamEnded(g);
      g->lastReason = reason;
      const int trc = apiEndTxn(a);
      // A failed exchange outranks the server's abort vote, and the vote outranks the result of
      // apiEndTxn.
      result = erc != 0 ? erc : vote == CU_VOTE_ABORT ? RC_API_TXN_ABORTED : trc;
    } else if (g->txnOpen) {
      (void)apiDrainStream(d);
    }
    out->reason = g->lastReason;
    if (sess->sessGetUint8(sess, kSessLanFree) == 1) {
      unsigned long long sent = 0, recv = 0, dataSent = 0, dataRecv = 0;
      int src = cuGetStats(sess);
      if (src == 0) src = cuGetStatsRespVerb(sess, &sent, &recv, &dataSent, &dataRecv);
      // Counts from a failed query are not used. The error itself is reported only if nothing
      // failed earlier.
      if (src != 0) dataRecv = 0;
      TRACE(TR_API, "kvrEndGetData: totalLFBytesRecv : %lu %lu\n",
            static_cast<unsigned long>(dataRecv >> 32), static_cast<unsigned long>(dataRecv));
      if (dataRecv != 0) {
        // With 1000 bytes received and three encrypted objects at 20 bytes each, 940 are reported.
        // An overhead larger than the count gives 0 instead of wrapping.
        const unsigned long long net =
            dataRecv > g->overheadBytes ? dataRecv - g->overheadBytes : 0;
        out->totalLFBytesRecv.hi = static_cast<uint32_t>(net >> 32);
        out->totalLFBytesRecv.lo = static_cast<uint32_t>(net);
      }
      if (result == 0) result = src;
    }
    // Comes last because lastReason and overheadBytes are read from the state above.
    apiFreeGetState(d);
  }
  rc = anFinishStateMachine(a);
  return rc != 0 ? rc : result;
}

kvrRC kvrEndGetDataEx(kvrEndGetDataExIn_t* in, kvrEndGetDataExOut_t* out) {
  return apiCall("rvqEndGetDataEx", [&] { return kvrEndGetDataExWork(in, out); },
                 apicall::Entry::own, instrAPIGetData);
}

kvrRC kvrEndGetData(uint32_t handle) {
  kvrEndGetDataExIn_t in{};
  in.stVersion = 1;
  in.rvqHandle = handle;
  kvrEndGetDataExOut_t out{};
  out.stVersion = 1;
  return kvrEndGetDataEx(&in, &out);
}

kvrRC rvqEndGetData(uint32_t handle) { return kvrEndGetData(handle); }

// Converts between the rvq and kvr structures around the same call. The results are copied back
// even on failure; kout starts zeroed, so fields that were not filled come back as 0.
kvrRC rvqEndGetDataEx(rvqEndGetDataExIn_t* in, rvqEndGetDataExOut_t* out) {
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  kvrEndGetDataExIn_t kin{};
  kin.stVersion = in->stVersion;
  kin.rvqHandle = in->rvqHandle;
  kvrEndGetDataExOut_t kout{};
  kout.stVersion = out->stVersion;
  const kvrRC rc = kvrEndGetDataEx(&kin, &kout);
  out->reason = kout.reason;
  out->totalLFBytesRecv = kout.totalLFBytesRecv;
  return rc;
}

}  // extern "C"
