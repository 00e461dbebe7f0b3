/*
 * Restores image data through extents: it rebuilds a stored extent list as a linked used-block
 * list, maps used blocks to physical disk extents, and has the server write a data object to such
 * extents. MapLogicalToPhysical takes a used-block list and yields the map, count and
 * configuration that SfGetDataObj needs. GetExtObj reads its data in this process and may try
 * twice, whereas SfGetDataObj reads none: it names object and extents in a get transaction, starts
 * the remote operation and follows its progress. The control object carries the library handle and
 * the operation's state and token.
 */
#include "plugin/image/common/imgsfget.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "api/common/rvqapi.h"
#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgcons.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imglbget.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr int kMsgRetrying = 1424;
constexpr int kMsgNoRetry = 1425;
constexpr int kMsgCtrlFailed = 1064;
constexpr int kMsgCallFailed = 1418;
constexpr int kMsgRejected = 1419;
constexpr int kMsgNoPath = 1420;
constexpr int kMsgLookupFailed = 1421;
constexpr int kMsgCompressed = 1422;
constexpr int kRcNoPath = 238;
constexpr unsigned kHeadLen = 30;
constexpr unsigned kRecordLen = 16;

SharedUtil* host() { return piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr; }
uint64_t u64(const dsStruct64_t& v) { return uint64_t(v.hi) << 32 | v.lo; }
dsStruct64_t d64(uint64_t v) { return {uint32_t(v >> 32), uint32_t(v)}; }
// Big-endian whatever the machine's own order: bytes 00 00 04 01 give 1025.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

void logMessage(int n, const char* a = "", const char* b = "") {
  char msg[1024] = "";
  if (SharedUtil* su = host()) su->suNlsprintf(msg, n, a ? a : "", b ? b : "");
}
// 1419 names the status or code as text.
void logRejected(const char* dest, unsigned code) {
  char number[16];
  snprintf(number, sizeof number, "%u", code);
  logMessage(kMsgRejected, dest, number);
}

void logApiText(const CtrlObject* c, int rc) {
  char text[1024] = "";
  kvrRCMsg(c->kvrHandle, int16_t(rc), text);
  if (SharedUtil* su = host()) su->suLogMsg(text);
}

// Reads until len bytes are in buf or the object ends: the last code, the
// bytes got in *got.
int16_t readFull(uint32_t h, uint8_t* buf, unsigned len, unsigned* got) {
  *got = 0;
  // Starting from the more-data code lets the loop run its first pass. A short block only moves
  // the write position, so 30 bytes arriving as 20 and 10 take two calls.
  int16_t rc = IMG_API_MORE_DATA;
  while (*got < len && rc == IMG_API_MORE_DATA) {
    DataBlk blk{};
    blk.stVersion = DataBlkVersion;
    blk.bufferLen = len - *got;
    blk.bufferPtr = reinterpret_cast<char*>(buf + *got);
    rc = int16_t(imgGetData(h, &blk));
    if (rc != IMG_API_MORE_DATA && rc != IMG_API_FINISHED) return rc;
    *got += blk.numBytes > blk.bufferLen ? blk.bufferLen : blk.numBytes;
  }
  return rc;
}

int16_t beginGet(const piImgGetIn* in, uint32_t h, dsStruct64_t* objId) {
  rvqGetList list{};
  list.stVersion = 2;
  list.numObjId = 1;
  list.objId = objId;
  kvrBeginGetDataExIn_t b{};
  kvrBeginGetDataExOut_t bo{};
  b.stVersion = 1;
  b.rvqHandle = h;
  b.getType = gtBackup;
  b.objList = &list;
  b.tocSetToken = in->tocToken;
  bo.stVersion = 1;
  return int16_t(kvrBeginGetDataEx(&b, &bo));
}

// Ends the get transaction. A refused end says little by itself, so the reason reported with it is
// returned in its place.
int16_t endGetTxn(uint32_t h) {
  kvrEndGetDataExIn_t e{};
  kvrEndGetDataExOut_t eo{};
  e.stVersion = 1;
  e.rvqHandle = h;
  eo.stVersion = 1;
  int16_t rc = int16_t(kvrEndGetDataEx(&e, &eo));
  return rc == IMG_API_END_TXN_REFUSED ? int16_t(eo.reason) : rc;
}

}  // namespace

// Only the unknown case writes to buf and returns it, so the buffer must outlive the use of the
// name; a text such as "unknown type 255" needs 17 bytes with its terminator.
const char* imgKindName(uint8_t kind, char* buf, unsigned size) {
  switch (kind) {
    case 13: return "BASE";
    case 14: return "DELTA";
    case 15: return "VOLUME EXTENTS";
    case 16: return "VOLUME DATA";
    case 17: return "OBF EXTENTS";
    case 18: return "OBF DATA";
    case 252: return "MULTIPART";
    case 253: return "BASE AND DELTA";
    case 254: return "WILDCARD";
    default: snprintf(buf, size, "unknown type %u", unsigned(kind)); return buf;
  }
}

int16_t CompExtListHdrs(const nfExtentListHdr* l, const nfExtentListHdr* r) {
  if (!l || !r) return IMG_RC_NO_MEMORY;
  if (l->magic != r->magic || l->version != r->version || be32(l->length) != be32(r->length) ||
      be32(l->numExt) != be32(r->numExt) || be32(l->blockSize) != be32(r->blockSize))
    return IMG_RC_INTERNAL;
  return 0;
}

// Checks the header from the query before opening the object, then reads the data in at most two
// attempts. Failed library calls may lead to the second one, while data that contradicts the
// header ends the call at once.
int16_t GetExtObj(piImgGetIn* in, CtrlObject* c, uint8_t kind, piImgCallBack_t cb, DmUsedBlkList** list) {
  if (!in || !c || !list) return IMG_RC_INTERNAL;
  *list = nullptr;
  const uint32_t h = c->kvrHandle;
  SharedUtil* su = host();
  dsStruct64_t objId{0, 0};
  uint8_t info[256] = {};
  kvrQryRespBackupData resp{};
  int16_t rc = QueryForObj(in, c, kind, &objId, info, &resp);
  if (rc == 0 && u64(objId) == 0) rc = IMG_API_NO_MATCH;  // the image has no such object
  if (rc) {
    char text[1024];
    imgRCMsg(uint16_t(rc), text);
    imgTracef(h, PI_IMG_TR_APPL, "GetExtObj(): QueryForObj failed: %s", text);
    return rc;
  }
  nfExtentListHdr want;
  memcpy(&want, info, sizeof want);
  if (resp.objInfoLen < sizeof want || want.version != 1) {
    imgTraceLine(h, "GetExtObj(): The extent list header version mismatch");
    return IMG_RC_INTERNAL;
  }
  // The header's count and length must agree before any record is trusted.
  const uint32_t numExt = be32(want.numExt);
  // The product is taken in 64 bits: two records need 30 + 32 = 62 bytes, while a count of
  // 268435456 would wrap to 0 in 32 bits and pass with a length of 30.
  if (be32(want.length) != kHeadLen + uint64_t(kRecordLen) * numExt) {
    imgTraceLine(h, "GetExtObj(): The extent list length does not fit its count");
    return IMG_RC_INTERNAL;
  }
  // Three records get a 48-byte buffer, 5000 get one for 1024 records, and an empty list still
  // gets room for one, so that the library is handed a buffer of non-zero length.
  const unsigned perRead = numExt < IMG_EXT_RECORDS_PER_READ ? (numExt ? numExt : 1) : IMG_EXT_RECORDS_PER_READ;
  std::vector<uint8_t> records;
  try {
    records.resize(size_t(perRead) * kRecordLen);
  } catch (const std::bad_alloc&) {
    imgTraceLine(h, "GetExtObj():No more memory left");
    return IMG_RC_NO_MEMORY;
  }

  int16_t result = 0;
  int attempt = 0;
  for (; attempt <= 1; ++attempt) {
    if (attempt == 1) {
      checkTerminate(c);
      if (!retryPossible(result)) {
        if (result != 3) logMessage(kMsgNoRetry, in->srcVolName);
        return result;
      }
      imgShowApiText(cb, c, in, result);
      imgGetMessage(cb, c, in, true, kMsgRetrying, in->srcVolName);
    }
    // Nodes of a failed first attempt go before anything is read again, and tail starts afresh
    // with them; otherwise the second list would be chained to freed memory.
    DiskMapper::freeUsedBlockList(su, *list);
    DmUsedBlkList* tail = nullptr;
    if ((result = beginGet(in, h, &objId)) != 0) continue;
    // Data must follow an opened object, as even an empty list has its head. A plain 0 is
    // therefore made an error, so that the attempts cannot run out and return success without a
    // list.
    if ((result = int16_t(kvrGetObj(h, &objId, nullptr))) != IMG_API_MORE_DATA) {
      if (result == 0) result = IMG_RC_INTERNAL;
      endGetTxn(h);
      continue;
    }
    uint8_t head[kHeadLen];
    unsigned got = 0;
    result = readFull(h, head, kHeadLen, &got);
    if (result != IMG_API_MORE_DATA || got != kHeadLen) {
      if (result == IMG_API_MORE_DATA || result == IMG_API_FINISHED) result = IMG_RC_INTERNAL;
      CloseGet(h, "GetExtObj", nullptr);
      continue;
    }
    // The header at the start of the data must match the one from the query. A mismatch is final,
    // so the host is shown the no-retry message.
    if (CompExtListHdrs(reinterpret_cast<nfExtentListHdr*>(head), &want) != 0) {
      CloseGet(h, "GetExtObj", nullptr);
      imgGetMessage(cb, c, in, true, kMsgNoRetry, in->srcVolName);
      imgTraceLine(h, "GetExtObj(): Severe error, ExtLstHdrs do not match; retry not possible");
      return IMG_RC_INTERNAL;
    }
    uint64_t received = kHeadLen;
    uint64_t nodes = 0;
    unsigned carry = 0;  // bytes of a record split over two reads
    bool failed = false;
    for (;;) {
      DataBlk blk{};
      blk.stVersion = DataBlkVersion;
      // The read goes behind the carried bytes. carry is below 16 and the buffer holds at least
      // 16, so at least one byte is free for each read.
      blk.bufferLen = unsigned(records.size()) - carry;
      blk.bufferPtr = reinterpret_cast<char*>(records.data() + carry);
      result = int16_t(imgGetData(h, &blk));
      if (result != IMG_API_MORE_DATA && result != IMG_API_FINISHED) {
        CloseGet(h, "GetExtObj", nullptr);
        failed = true;
        break;
      }
      const unsigned filled = blk.numBytes > blk.bufferLen ? blk.bufferLen : blk.numBytes;
      received += blk.numBytesCompressed ? blk.numBytesCompressed : filled;
      const unsigned have = carry + filled;
      const unsigned whole = have / kRecordLen;
      // More records than the header counts, or a record cut off at the end:
      // the list does not fit its header.
      if (nodes + whole > numExt || (result == IMG_API_FINISHED && have % kRecordLen)) {
        imgTraceLine(h, "GetExtObj(): The extent records do not fit the header");
        CloseGet(h, "GetExtObj", nullptr);
        DiskMapper::freeUsedBlockList(su, *list);
        return IMG_RC_INTERNAL;
      }
      for (unsigned i = 0; i < whole; ++i) {
        const uint8_t* p = records.data() + size_t(i) * kRecordLen;
        DmUsedBlkList* n = DiskMapper::allocUsedBlockList(su, be64(p), be64(p + 8));
        if (!n) {
          CloseGet(h, "GetExtObj", nullptr);
          DiskMapper::freeUsedBlockList(su, *list);
          return IMG_RC_NO_MEMORY;
        }
        (tail ? tail->next : *list) = n;
        tail = n;
      }
      nodes += whole;
      // A read may end inside a record: 40 bytes make two records and leave 8, which move to the
      // front so that the next read completes them.
      carry = have % kRecordLen;
      if (carry) memmove(records.data(), records.data() + size_t(whole) * kRecordLen, carry);
      if (result == IMG_API_FINISHED) break;
    }
    if (failed) continue;
    if (nodes != numExt) {
      imgTraceLine(h, "GetExtObj(): The extent records do not fit the header");
      CloseGet(h, "GetExtObj", nullptr);
      DiskMapper::freeUsedBlockList(su, *list);
      return IMG_RC_INTERNAL;
    }
    kvrEndGetDataExOut_t end{};
    // The records are accepted only once the transaction has ended well, so a failure here counts
    // as a failed attempt even though the whole list was read.
    if ((result = CloseGet(h, "GetExtObj", &end)) != 0) continue;
    piImgCallBackIn r;
    imgFillGetReport(&r, c, in, PI_IMG_CB_PROGRESS);
    r.bytesSinceLast = d64(received);
    imgAskHost(cb, &r, c);
    imgFillGetReport(&r, c, in, PI_IMG_CB_COUNTERS);
    r.imgHandle = in->imgHandle;
    r.cbKind = PI_IMG_CBKIND_GET;
    r.lanFreeBytes = end.totalLFBytesRecv;
    imgAskHost(cb, &r, c);
    return 0;
  }
  DiskMapper::freeUsedBlockList(su, *list);
  imgTracef(h, PI_IMG_TR_APPL, "GetExtObj(): Exiting with rc = %d, after retries=%d.", result, attempt - 1);
  return result;
}

// Maps the used blocks one node at a time and joins the resulting chains into one. On a failure
// past the argument check *map is null and *count zero, so the caller has no map to free.
int16_t MapLogicalToPhysical(DiskMapper* dm, const char* volume, DmUsedBlkList* used, unsigned* count,
                             DmExtentMapList** map, DmVolInfo** config) {
  if (!dm || !volume || !count || !map || !config) return IMG_RC_INTERNAL;
  *count = 0;
  *map = nullptr;
  char current[1024] = "";
  dm->dmGetEntityName(current);
  if (strcmp(current, volume) != 0) {
    if (int rc = dm->dmSetEntityName(volume, 32)) return imgMapDMRc(unsigned(rc));
  }
  if (int rc = dm->dmGetVolConfig(config, 1)) return imgMapDMRc(unsigned(rc));
  SharedUtil* su = host();
  DmExtentMapList* tail = nullptr;
  unsigned n = 0;
  for (DmUsedBlkList* u = used; u; u = u->next) {
    DmExtentMapList* ext = nullptr;
    if (int rc = dm->dmMapLogicalExt(1, u->start, u->length, &ext)) {
      DiskMapper::freeExtentMapList(su, *map);
      *map = nullptr;
      *count = 0;
      return imgMapDMRc(unsigned(rc));
    }
    if (!ext) continue;
    (tail ? tail->next : *map) = ext;
    // One logical extent can yield several physical ones: for a chain of three, the start counts
    // one and the walk two more, leaving tail on the last node for the next chain.
    for (tail = ext, ++n; tail->next; tail = tail->next) ++n;
  }
  if (int rc = imgVerifyPhysExtents(used, *map)) {
    DiskMapper::freeExtentMapList(su, *map);
    *map = nullptr;
    return int16_t(rc);
  }
  *count = n;
  return 0;
}

// Works in a fixed order: query and eligibility, kvrRemoteInit with the target extents, a get
// transaction that carries only the reference, kvrRemoteBegin, then monitoring. The disks of
// config and the map are lent to the library, so they must stay valid until the transaction is
// over.
int16_t SfGetDataObj(piImgGetIn* in, piImgGetOut* out, CtrlObject* c, piImgCallBack_t cb, unsigned count,
                     DmExtentMapList* map, DmVolInfo* config, uint8_t kind) {
  if (!in || !c) return IMG_RC_INTERNAL;
  const uint32_t h = c->kvrHandle;
  const bool volData = kind == 16;
  char kindBuf[32];
  dsStruct64_t objId{0, 0};
  uint8_t info[256] = {};
  kvrQryRespBackupData resp{};
  int16_t rc = QueryForObj(in, c, kind, &objId, info, &resp);
  if (rc == 0 && u64(objId) == 0) rc = IMG_API_NO_MATCH;
  if (rc) {
    logMessage(kMsgLookupFailed, imgKindName(kind, kindBuf, sizeof kindBuf));
    return rc;
  }
  // Unless alwaysServerFree is 1, an estimate of 10485759 bytes is turned away and one of 10485760
  // goes on.
  if (kind == 18 && u64(resp.sizeEstimate) < IMG_SF_MIN_OBF && in->alwaysServerFree != 1) {
    imgTraceLine(h, "SfGetDataObj: OBF too small for serverfree transfer.");
    return IMG_RC_OBF_TOO_SMALL;
  }
  // The version is read big-endian from the first two bytes, 00 01 being 1. Version 1 is refused
  // whatever the compression type says, and so are types 0 and 1.
  const unsigned infoVersion = unsigned(info[0]) << 8 | info[1];
  if (infoVersion == 1 || resp.compressType == 0 || resp.compressType == 1) {
    imgGetMessage(cb, c, in, true, kMsgCompressed, in->srcVolName);
    imgTracef(h, PI_IMG_TR_APPL, "SfGetDataObj(): Compress type is set or unknown for volume %s", in->srcVolName);
    return IMG_RC_SF_COMPRESSED;
  }

  unsigned disks = 0;
  DmDiskList* diskList = config ? config->disks : nullptr;
  for (DmDiskList* d = diskList; d; d = d->next) ++disks;
  kvrRemoteDiskExtentList_t del{};
  del.stVersion = 1;
  del.numDisks = disks;
  // The casts hand over the mapper's nodes unconverted; the static_asserts in imgsfsend.cpp keep
  // the two layouts equal.
  del.disks = reinterpret_cast<kvrRemoteDisk*>(diskList);
  del.numExtents = count;
  del.extents = reinterpret_cast<kvrRemoteExtent*>(map);

  kvrRemoteInitIn ri{};
  kvrRemoteInitOut ro{};
  ri.stVersion = 3;
  ri.remoteMoverType = KVR_REMOTE_EXTENTS;
  ri.operation = 3;
  ri.mountWait = 1;
  snprintf(ri.nodeName, sizeof ri.nodeName, "%s", in->fromNode);
  ri.diskList = &del;
  ro.stVersion = 2;
  if ((rc = int16_t(kvrRemoteInit(h, &ri, &ro))) != 0) {
    logApiText(c, rc);
    logMessage(kMsgCallFailed, "kvrRemoteInit()");
    return rc;
  }
  if (ro.resultCode != 0) {
    if (ro.resultCode == kRcNoPath) {
      imgGetMessage(cb, c, in, volData, kMsgNoPath, in->destVolName);
    } else {
      char text[1024] = "";
      kvrRCMsg(h, int16_t(ro.resultCode), text);
      if (SharedUtil* su = host()) su->suLogMsg(text);
      if (volData)
        piImgUIMessage(cb, c->imgHandle, piImgCBType_t(in->one), in->imgObj, text, 0, int16_t(IMG_NO_MESSAGE));
    }
    return int16_t(ro.resultCode);
  }
  if ((rc = beginGet(in, h, &objId)) != 0) {
    imgShowApiText(cb, c, in, rc);
    logMessage(kMsgCallFailed, "kvrBeginGetData()");
    return rc;
  }
  kvrRemoteRefIn ref{};
  ref.stVersion = 1;
  ref.remoteMoverType = KVR_REMOTE_EXTENTS;
  ref.operation = 3;
  ref.ref.diskList = &del;
  if ((rc = int16_t(kvrRemoteRef(h, &ref))) != 0) {
    imgShowApiText(cb, c, in, rc);
    logMessage(kMsgCallFailed, "kvrRemoteRef()");
    endGetTxn(h);
    return rc;
  }
  if ((rc = endGetTxn(h)) != 0) {
    imgShowApiText(cb, c, in, rc);
    logMessage(kMsgCallFailed, "kvrEndGetDataEx()");
    return rc;
  }
  kvrRemoteBeginIn bi{};
  bi.stVersion = 1;
  snprintf(bi.nodeName, sizeof bi.nodeName, "%s", in->fromNode);
  kvrRemoteBeginOut bo{};
  bo.stVersion = 1;
  if ((rc = int16_t(kvrRemoteBegin(h, &bi, &bo))) != 0) {
    imgShowApiText(cb, c, in, rc);
    logMessage(kMsgCallFailed, "kvrRemoteBegin()");
    return rc;
  }
  if (out) {
    // The start output in the get block's reply, by the places the host reads.
    auto* o = reinterpret_cast<uint8_t*>(out);
    // The later fields lie close together: eight bytes at 52 end at 60, and the 65-byte name there
    // ends at 125, where the status begins. Widening one of them would overwrite the next.
    memcpy(o + 4, &bo.processID, 4);
    memcpy(o + 8, &bo.procStartTime, 8);
    memcpy(o + 16, bo.procToken, KVR_PROC_TOKEN);
    o[49] = bo.remoteMoverType;
    o[50] = bo.operationType;
    memcpy(o + 52, &bo.totalBytesInOp, 8);
    snprintf(reinterpret_cast<char*>(o + 60), 65, "%s", bo.nodeName);
    o[125] = bo.status;
    o[126] = bo.abortReasonCode;
  }
  if (volData && cb) {
    // The host is told before the status is judged, so it also hears of an operation the server
    // refused.
    piImgRemoteOp op{};
    op.opNumber = bo.processID;
    memcpy(&op.opStart, &bo.procStartTime, sizeof op.opStart);
    op.opByte1 = bo.remoteMoverType;
    op.opByte2 = 3;
    op.opBytes = bo.totalBytesInOp;
    op.opByte3 = bo.status;
    op.opByte4 = bo.abortReasonCode;
    piImgCallBackIn r;
    imgFillGetReport(&r, c, in, PI_IMG_CB_REMOTE_BEGUN);
    r.cbData = &op;
    imgAskHost(cb, &r, c);
  }
  // These five values end the restore, and others go on to monitoring. The test comes after out is
  // filled, so the caller can still read the status and reason.
  switch (bo.status) {
    case 3: case 4: case 6: case 7: case 8:
      logRejected(in->destVolName, bo.status);
      imgTraceLine(h, "SfGetDataObj(): Server rejected the restore");
      return IMG_RC_SF_REJECTED;
    default: break;
  }
  CtrlObject copy;
  initUpdateCopy(&copy);
  copy.state = IMG_STATE_SF_RESTORE;
  memcpy(copy.remoteOpName, bo.procToken, sizeof copy.remoteOpName);
  if ((rc = int16_t(piUpdateImgCtrlObj(&copy, c))) != 0) {
    logMessage(kMsgCtrlFailed);
    return rc;
  }
  piImgCallBackIn start;
  imgFillGetReport(&start, c, in, PI_IMG_CB_START);
  start.totalSize = volData ? c->volDataEstimate : c->obfDataEstimate;
  imgAskHost(cb, &start, c);
  rc = int16_t(piImgMonitorProgress(c, cb, &start, volData ? 1 : 0));
  if (rc == 0 || rc == IMG_RC_NO_MORE) return 0;
  logRejected(in->destVolName, unsigned(rc));
  // A stop asked for by the host does not by itself end the server's work, so the operation is
  // cancelled, and the caller sees IMG_RC_STOPPED instead of the monitor's code.
  if (rc == IMG_RC_HOST_ASKED_ABORT) {
    piImgRemoteOpCancel(c);
    return IMG_RC_STOPPED;
  }
  return rc;
}
