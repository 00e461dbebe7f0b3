// Server-driven remote operations: the caller defines an operation the
// server carries out itself (from a network-attached file server, or by
// disk extents), starts it, hands over its data references, follows its
// progress and may cancel it; and asks for an image object's retrieve.
// The wire forms of the disk list, the disk-handle list and the extent list
// live here. No lock.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apiquery.h"
#include "api/common/apiremote.h"
#include "api/common/apistruct.h"
#include "common/com/session.h"
#include "common/cu/curemote.h"
#include "common/cu/cutxn.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/pol/ieoptval.h"
#include "common/pol/inclexcl.h"
#include "common/signon/sesscntl.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/trace.h"

// Six workers carry out the exported calls, and three pairs of begin and get-next functions serve
// the remote queries. A worker finds the anchor behind the handle, runs the state machine with its
// own event, and checks the caller's arguments after that. An accepted definition leaves its mover
// and operation in DSDATA and the server's disk handles in the caller's disk records, where the
// later data references pick them up. Starting the operation yields a process token, which the
// caller hands back to ask for progress or to cancel. A query's transaction is opened by its begin
// function and stays open for the readers.
static const char trSrcFile[] = "apiremote.cpp";

namespace {

// The server builds tables of contents of NDMP backups.
constexpr unsigned kFuncMapToc = 29;
// A begin reply with this status makes remoteBeginWork return the record's abort reason as its own
// code.
constexpr uint8_t kStatusRefused = 6;
// Must hold a full batch from ApiExtentListToNet, which takes no buffer size: 1636 extents of 20
// bytes are 32,720 bytes.
constexpr unsigned kExtentBuffer = 32768;

// Covers the plain backup codes; tocOperation turns these into 5 to 8, which this test no longer
// matches, so it has to run on the caller's original code.
bool ndmpBackup(uint8_t op) { return op == 1 || op == 2; }
bool ndmpRestore(uint8_t op) { return op == 3 || op == 4; }

uint64_t u64(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }
// The high word comes first: 0x100000002 becomes hi 1 and lo 2.
dsStruct64_t split(uint64_t v) {
  return dsStruct64_t{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

// A text bounded by its field: the field's size when it has no terminator.
size_t fieldLen(const char* s, size_t field) { return strnlen(s, field); }

// Copies a reader's text into a caller's field, cut to fit with its
// terminator.
void copyField(char* dst, size_t size, const char* src) {
  // The size must be at least 1, as size - 1 would wrap at 0. A field of 8 bytes takes at most 7
  // characters and then the terminator.
  const size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void tokenOut(uint8_t out[KVR_PROC_TOKEN], const unsigned char in[CU_PROC_TOKEN_BLOCK]) {
  // The caller's field is cleared first, so bytes beyond the copied block are zeros and not
  // leftovers. The block goes out whole, with its length byte in front, which is the form tokenIn
  // takes back.
  memset(out, 0, KVR_PROC_TOKEN);
  memcpy(out, in, CU_PROC_TOKEN_BLOCK);
}

// The caller's token block, refused when its length byte passes the block.
int tokenIn(unsigned char out[CU_PROC_TOKEN_BLOCK], const uint8_t in[KVR_PROC_TOKEN]) {
  // The length comes from the caller, so it is checked before cuSetProcToken gets it as the count
  // of bytes to take from in + 1.
  if (in[0] > CU_PROC_TOKEN_MAX) return RC_INVALID_PARM;
  return cuSetProcToken(out, in + 1, in[0]);
}

// The TOC value of the newest NAS statement naming node and file system.
bool tocStatement(DSDATA* d, const kvrRemoteInitIn* in, unsigned char* toc, bool* forced) {
  // Without options, an include-exclude object or a main list there is no statement to find. On
  // each false return toc and forced keep the values the caller gave them.
  auto* ie = d->options != nullptr ? static_cast<inclExclObj*>(d->options->inclExcl) : nullptr;
  if (ie == nullptr || ie->head(ieListMain) == nullptr) return false;
  // Node and file system are joined with nothing between them, so node "n1" and file system "/vol"
  // are looked up as "n1/vol". The lengths are bounded by the fields, so a missing terminator does
  // not run the read on.
  const std::string name = std::string(in->nodeName, fieldLen(in->nodeName, sizeof in->nodeName)) +
                           std::string(in->fsName, fieldLen(in->fsName, sizeof in->fsName));
  int found = 0;
  DccIEOptVal* v = ie->checkIncludeExcludeForOptValues(ieListMain, name.c_str(), FUNC_IE_NAS,
                                                       0, &found);
  // The lookup returns the general option type; the cast gives null for a null result or another
  // kind of value, and both count as not found.
  auto* nas = dynamic_cast<DccIEOptValNAS*>(v);
  if (!found || nas == nullptr) return false;
  *toc = nas->toc;
  *forced = (nas->optSource & OPT_FROM_SERVER_FORCED) != 0;
  return true;
}

// A version-3 NDMP backup that builds a table of contents goes out as the
// operation that says so, when the server builds them.
void tocOperation(DSDATA* d, kvrRemoteInitIn* in) {
  unsigned char toc = in->tocMode, stated = 0;
  bool forced = false;
  // A statement forced by the server beats the caller's mode even when that is marked fixed; one
  // that is not forced counts only when the caller left the mode open. With tocMode 1 fixed and an
  // unforced statement of 2, toc stays 1.
  if (tocStatement(d, in, &stated, &forced) && (forced || in->tocModeFixed == 0)) toc = stated;
  if (!d->session->sessTestFuncMap(d->session, kFuncMapToc) || (toc != 1 && toc != 2)) return;
  // Mode 1 turns operation 1 into 5 and 2 into 7; mode 2 turns them into 6 and 8. The caller's
  // structure itself is changed, so the new code is what remoteInitWork sends and then saves in
  // DSDATA.
  if (in->operation == 1) in->operation = toc == 1 ? 5 : 6;
  else if (in->operation == 2) in->operation = toc == 1 ? 7 : 8;
}

// Defines the operation: checks the request, packs the disk list if there is one, sends both, then
// records what the server accepted. A refusal by the server still returns through the state
// machine's finish and shows in resultCode.
int remoteInitWork(uint32_t handle, kvrRemoteInitIn* in, kvrRemoteInitOut* out) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_REMOTE_INIT);
  if (rc != 0) return rc;
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  DSDATA* d = a->data;
  rc = CheckSession(d->session, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  if (in->stVersion < 1 || in->stVersion > 3) return RC_API_BAD_VERSION;
  // A length equal to the field size means there is no terminator. The file system name is looked
  // at only from version 3 on.
  if (fieldLen(in->nodeName, sizeof in->nodeName) == sizeof in->nodeName ||
      fieldLen(in->destinationPool, sizeof in->destinationPool) == sizeof in->destinationPool ||
      (in->stVersion >= 3 && fieldLen(in->fsName, sizeof in->fsName) == sizeof in->fsName))
    return RC_INVALID_PARM;

  // The disk list is read only from version 2 on and for the extent mover. Otherwise the length
  // stays 0 and the pointer null, and the verb goes out without a list.
  const bool disks = in->stVersion >= 2 && in->remoteMoverType == KVR_REMOTE_EXTENTS;
  std::unique_ptr<unsigned char[]> list;
  uint16_t listLen = 0;
  if (disks) {
    size_t size = 0;
    // Measuring and writing are two passes: the size found here is both the allocation and the
    // limit that ApiDiskListToNet keeps to.
    rc = ApiDiskListSize(in->diskList, &size);
    if (rc != 0) return rc;
    list.reset(new (std::nothrow) unsigned char[size != 0 ? size : 1]);
    if (!list) return RC_NO_MEMORY;
    rc = ApiDiskListToNet(in->diskList, list.get(), size, &listLen);
    if (rc != 0) return rc;
  }
  // This has to come before the send, because it may replace the operation code that the verb
  // carries. The version test also keeps the table-of-contents fields of older structures from
  // being read.
  if (in->stVersion >= 3 && in->remoteMoverType == KVR_REMOTE_NDMP && ndmpBackup(in->operation))
    tocOperation(d, in);

  rc = cuSendRemoteOpInit(d->session, in->remoteMoverType, in->operation, in->mountWait,
                          in->destinationPool, in->nodeName, listLen, list.get());
  if (rc != 0) return rc;
  uint16_t result = 0, handlesLen = 0;
  // The reply's handles go into the buffer the disk list was sent from. They need 4 bytes per disk
  // where the list took at least 12, so a list of three disks leaves ample room for 12 bytes of
  // handles.
  rc = cuGetRemoteOpInitResp(d->session, &result, &handlesLen, listLen, list.get());
  if (rc != 0) return rc;
  out->resultCode = result;
  // The definition is remembered only when the server accepted it; after a refusal these DSDATA
  // fields keep their earlier values.
  if (result == 0) {
    d->remoteDefined = 1;
    d->remoteMover = in->remoteMoverType;
    d->remoteOperation = in->operation;
    if (disks) {
      rc = NetDiskListToApi(in->diskList, list.get(), handlesLen);
      if (rc != 0) return rc;
    }
  }
  // The server's refusal is reported in the result code only.
  return anFinishStateMachine(a);
}

// Ends the definition, which makes the server start the operation, and copies the process record
// it answers with into the caller's structure.
int remoteBeginWork(uint32_t handle, kvrRemoteBeginIn* in, kvrRemoteBeginOut* out) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  // The definition flag is dropped before the checks, so a begin that fails further down has
  // cleared it too.
  d->remoteDefined = 0;
  rc = anRunStateMachine(a, AN_EV_REMOTE_BEGIN);
  if (rc != 0) return rc;
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  rc = CheckSession(d->session, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  if (fieldLen(in->nodeName, sizeof in->nodeName) == sizeof in->nodeName) return RC_INVALID_PARM;
  rc = cuSendRemoteOpEndDef(d->session, in->nodeName);
  if (rc != 0) return rc;
  std::unique_ptr<RemoteOpRecord> rec(new (std::nothrow) RemoteOpRecord());
  if (!rec) return RC_NO_MEMORY;
  rc = cuGetRemoteOpEndDefResp(d->session, rec.get());
  if (rc != 0) return rc;
  out->processID = rec->processID;
  tokenOut(out->procToken, rec->procToken);
  out->remoteMoverType = rec->remoteMoverType;
  out->operationType = rec->operationType;
  // Each name is cut to the caller's field, which for the source's low-level
  // name is a byte shorter than the others.
  copyField(out->sourceFsName, sizeof out->sourceFsName, rec->sourceFsName);
  copyField(out->sourceHL, sizeof out->sourceHL, rec->sourceHL);
  copyField(out->sourceLL, sizeof out->sourceLL, rec->sourceLL);
  copyField(out->destFsName, sizeof out->destFsName, rec->destFsName);
  copyField(out->destHL, sizeof out->destHL, rec->destHL);
  copyField(out->destLL, sizeof out->destLL, rec->destLL);
  copyField(out->nodeName, sizeof out->nodeName, rec->nodeName);
  copyField(out->initiatingAdmin, sizeof out->initiatingAdmin, rec->initiatingAdmin);
  out->status = rec->status;
  out->abortReasonCode = rec->abortReasonCode;
  // The caller sets the version of its output structure; a version 1 structure is not written at
  // this field.
  if (out->stVersion >= 2) out->valuesToIgnore = rec->valuesToIgnore;
  // Status and reason are already in the output here, so the caller can read both. The start time
  // and total size below are left as they were.
  if (rec->status == kStatusRefused) return rec->abortReasonCode;
  Date2RvqDate(&out->procStartTime, &rec->procStartTime);
  out->totalBytesInOp = split(rec->totalBytesInOp);
  return anFinishStateMachine(a);
}

// Sends the whole extent chain in as many verbs as it takes. The count serves only as a check for
// an empty list; the walk itself follows the next pointers until null.
int extentRefs(DSDATA* d, const kvrRemoteDiskExtentList_t* list) {
  if (list == nullptr || list->numExtents == 0 || list->extents == nullptr) {
    TRACE(TR_API, "kvrRemoteRef: 0 extents ???\n");
    return RC_UNEXPECTED;
  }
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kExtentBuffer]);
  if (!buf) return RC_NO_MEMORY;
  const kvrRemoteExtent* cursor = list->extents;
  while (cursor != nullptr) {
    uint16_t len = 0;
    // The cursor moves to the first extent that did not fit. A chain of 2000 goes out as 1636
    // extents in 32,720 bytes and then 364 in 7,280. When a later batch fails, the earlier ones
    // have already been sent.
    int rc = ApiExtentListToNet(cursor, buf.get(), &cursor, &len);
    if (rc == 0) rc = cuSendRemoteDataRef(d->session, len, buf.get());
    if (rc != 0) return rc;
  }
  return 0;
}

// The mover type and operation decide which part of the reference is read: none for an NDMP
// backup, the destination for a restore, the disk list for extents.
int remoteRefWork(uint32_t handle, kvrRemoteRefIn* in) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_REMOTE_REF);
  if (rc != 0) return rc;
  if (in == nullptr) return RC_INVALID_PARM;
  DSDATA* d = a->data;
  if (in->remoteMoverType == KVR_REMOTE_NDMP) {
    if (ndmpBackup(in->operation)) {
      rc = cuSendRemoteRefNDMPBck(d->session);
    } else if (ndmpRestore(in->operation)) {
      // The name is passed on as a plain C string, so it must end inside its field.
      if (fieldLen(in->ref.dest.fsName, sizeof in->ref.dest.fsName) == sizeof in->ref.dest.fsName)
        return RC_INVALID_PARM;
      rc = cuSendRemoteRefNDMPRst(d->session, in->ref.dest.fsName, nullptr, nullptr);
    }
  } else if (in->remoteMoverType == KVR_REMOTE_EXTENTS) {
    rc = extentRefs(d, in->ref.diskList);
  }
  if (rc != 0) return rc;
  return anFinishStateMachine(a);
}

// Asks for the progress of the process named by the token from the begin call or from a process
// query, and fills the output only from a good reply.
int remoteProgressWork(uint32_t handle, kvrRemoteProgressIn* in, kvrRemoteProgressOut* out) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_REMOTE_PROGRESS);
  if (rc != 0) return rc;
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  DSDATA* d = a->data;
  rc = CheckSession(d->session, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  unsigned char token[CU_PROC_TOKEN_BLOCK];
  rc = tokenIn(token, in->procToken);
  // A refused token or a failed send returns before the state machine is finished; once a reply
  // has been awaited, it is finished whatever the result.
  if (rc == 0) rc = cuSendRemoteOpProgress(d->session, token);
  if (rc != 0) return rc;
  RemoteOpProgressRec rec{};
  rc = cuGetRemoteOpProgressResp(d->session, &rec);
  if (rc == 0) {
    out->processID = rec.processID;
    Date2RvqDate(&out->procEndTime, &rec.procEndTime);
    out->elapsedTime = rec.elapsedTime;
    out->bytesMoved = split(rec.bytesMoved);
    out->status = rec.status;
    out->abortReasonCode = rec.abortReasonCode;
    out->percentComplete = rec.percentComplete;
  }
  // The reply was read, good or bad: the exchange is over.
  (void)anFinishStateMachine(a);
  return rc;
}

// Cancels by the same token as a progress request, but returns just a code.
int remoteCancelWork(uint32_t handle, kvrRemoteCancelIn* in) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_REMOTE_CANCEL);
  if (rc != 0) return rc;
  if (in == nullptr) return RC_INVALID_PARM;
  DSDATA* d = a->data;
  rc = CheckSession(d->session, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  unsigned char token[CU_PROC_TOKEN_BLOCK];
  rc = tokenIn(token, in->procToken);
  // A refused token skips the cancel but still reaches the finish below, and its code is what the
  // caller gets.
  if (rc == 0) rc = cuRemoteOpCancel(d->session, token);
  (void)anFinishStateMachine(a);
  return rc;
}

int imageRetrieveWork(uint32_t handle, kvrSendImageObjRtrvIn* in) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_SEND_IMAGE_OBJ_RTRV);
  if (rc != 0) return rc;
  if (in == nullptr) return RC_INVALID_PARM;
  const size_t hl = fieldLen(in->hl, sizeof in->hl), ll = fieldLen(in->ll, sizeof in->ll);
  // Checked before the copies, so that length plus one takes in the terminator and stays within
  // the source field.
  if (hl == sizeof in->hl || ll == sizeof in->ll) return RC_INVALID_PARM;
  // The verb layer moves the name's delimiter onto the path: both are copies.
  char path[KVR_MAX_HLNAME + 2], name[KVR_MAX_LLNAME + 1];
  memcpy(path, in->hl, hl + 1);
  memcpy(name, in->ll, ll + 1);
  return cuSendImageObjRtrv(a->data->session, in->fsID, in->objType, path, name, in->objId.hi,
                            in->objId.lo, in->objState, in->tocSetToken);
}

}  // namespace

// Measures the list without writing. The walk is steered by numDisks, so records chained after
// that count are ignored.
int ApiDiskListSize(const kvrRemoteDiskExtentList_t* list, size_t* size) {
  *size = 0;
  if (list == nullptr) return RC_INVALID_PARM;
  const kvrRemoteDisk* disk = list->disks;
  for (uint32_t i = 0; i < list->numDisks; ++i, disk = disk->next) {
    if (disk == nullptr) return RC_INVALID_PARM;
    // A disk with a 3-character name and a 2-character serial adds 3 + 2 + 12 = 17 bytes. The
    // terminators are not sent, as each text has its length in front.
    const size_t name = fieldLen(disk->name, sizeof disk->name);
    const size_t serial = fieldLen(disk->serial, sizeof disk->serial);
    if (name == sizeof disk->name || serial == sizeof disk->serial) return RC_INVALID_PARM;
    *size += name + serial + API_DISK_FIXED;
  }
  // The list travels with a 16-bit length.
  if (*size > 0xFFFF) {
    TRACE(TR_API, "kvrRemoteInit: FATAL: dataLeng (%d) > dataBufLen (%d)\n",
          static_cast<int>(*size), 0xFFFF);
    return RC_UNEXPECTED;
  }
  return 0;
}

int ApiDiskListToNet(const kvrRemoteDiskExtentList_t* list, unsigned char* buf, size_t size,
                     uint16_t* length) {
  *length = 0;
  // The offset stays at or below size, because each disk is measured against size - at before it
  // is written; that is also why the subtraction cannot wrap.
  size_t at = 0;
  const kvrRemoteDisk* disk = list->disks;
  for (uint32_t i = 0; i < list->numDisks; ++i, disk = disk->next) {
    if (disk == nullptr) return RC_INVALID_PARM;
    const size_t name = fieldLen(disk->name, sizeof disk->name);
    const size_t serial = fieldLen(disk->serial, sizeof disk->serial);
    // Nothing is written past the computed size, whatever the list holds now.
    if (name + serial + API_DISK_FIXED > size - at) {
      TRACE(TR_API, "kvrRemoteInit: FATAL: dataLeng (%d) > dataBufLen (%d)\n",
            static_cast<int>(at + name + serial + API_DISK_FIXED), static_cast<int>(size));
      return RC_UNEXPECTED;
    }
    // With name length 3 and serial length 2 from offset 0, the name starts at 2, the block size
    // at 5, the serial's length at 9, the serial at 11 and the unit number at 13, and the next
    // disk begins at 17.
    SetTwo(buf + at, static_cast<uint16_t>(name));
    memcpy(buf + at + 2, disk->name, name);
    at += 2 + name;
    SetFour(buf + at, disk->blockSize);
    SetTwo(buf + at + 4, static_cast<uint16_t>(serial));
    memcpy(buf + at + 6, disk->serial, serial);
    at += 6 + serial;
    SetFour(buf + at, disk->lun);
    at += 4;
  }
  *length = static_cast<uint16_t>(at);
  return 0;
}

// Matches handles to disks by position alone, so the chain must be in the order in which it was
// sent.
int NetDiskListToApi(kvrRemoteDiskExtentList_t* list, const unsigned char* handles,
                     uint16_t length) {
  // Twelve bytes are three handles. Ten would divide to two, so the remainder is tested as well,
  // and nothing is stored unless the count equals numDisks.
  const uint32_t got = length / 4;
  if (length % 4 != 0 || got != list->numDisks) {
    TRACE(TR_API, "Received wrong number of disk handles from server, expected %d, received %d\n",
          static_cast<int>(list->numDisks), static_cast<int>(got));
    return RC_UNEXPECTED;
  }
  kvrRemoteDisk* disk = list->disks;
  for (uint32_t i = 0; i < got && disk != nullptr; ++i, disk = disk->next)
    disk->serverHandle = GetFour(handles + 4 * i);
  return 0;
}

// Packs one verb's worth and reports where to go on. The disks must already hold the handles
// stored by NetDiskListToApi, since an extent names its disk by that handle.
int ApiExtentListToNet(const kvrRemoteExtent* list, unsigned char* buf,
                       const kvrRemoteExtent** next, uint16_t* length) {
  unsigned at = 0;
  const kvrRemoteExtent* e = list;
  // The last extent of a full batch starts at byte 32,700 and ends at 32,720, which also fits the
  // 16-bit length.
  for (; e != nullptr && at < API_EXTENTS_PER_VERB * API_EXTENT_LEN; e = e->next) {
    // Here next and length are left unset, so the caller must test the return code before using
    // either.
    if (e->disk == nullptr) return RC_INVALID_PARM;
    SetFour(buf + at, e->disk->serverHandle);
    // Each 64-bit value goes out high word first: offset 0x100000200 is sent as 1 and then 0x200.
    SetFour(buf + at + 4, static_cast<uint32_t>(e->offset >> 32));
    SetFour(buf + at + 8, static_cast<uint32_t>(e->offset));
    SetFour(buf + at + 12, static_cast<uint32_t>(e->length >> 32));
    SetFour(buf + at + 16, static_cast<uint32_t>(e->length));
    at += API_EXTENT_LEN;
  }
  *next = e;
  *length = static_cast<uint16_t>(at);
  return 0;
}

namespace {

constexpr int kMsgQryBeginFailed = 20115;
// The readers return this, not 0, when they have filled in an answer, so a caller's loop goes on
// while it sees this code.
constexpr int RC_MORE_DATA = 2200;
constexpr int RC_NO_DATA_BLOCK = 2001;
constexpr int RC_BUFFER_TOO_SMALL = 2210;

// Begins the query's transaction, logging a failure, and sends its verb;
// a verb that could not go out ends the transaction again.
template <typename Send>
int beginQueryTxn(DSDATA* d, Send&& send) {
  // When the begin itself fails there is no transaction to end, so its code is returned directly.
  // On success the transaction is left open for the readers.
  int rc = cuBeginTxn(d->session);
  if (rc != 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_API, kMsgQryBeginFailed, rc);
    return rc;
  }
  rc = send();
  return rc != 0 ? apiAbandonQueryTxn(d->session, rc) : 0;
}

// The caller's answer block: version 1 and room for T.
template <typename T>
int answerBlock(DataBlk* blk, T** out) {
  // The block's version and length are tested against T, so a caller must set stVersion before
  // every use of a fresh block. Neither numBytes nor the output pointer is set unless all checks
  // pass.
  if (blk == nullptr || blk->bufferPtr == nullptr) return RC_NO_DATA_BLOCK;
  T* t = reinterpret_cast<T*>(blk->bufferPtr);
  if (t->stVersion != 1) return RC_API_BAD_VERSION;
  if (blk->bufferLen < sizeof(T)) return RC_BUFFER_TOO_SMALL;
  blk->numBytes = sizeof(T);
  *out = t;
  return 0;
}

}  // namespace

int beginQueryAuthNodes(DSDATA* d, const kvrQryAuthNodesData* q) {
  return beginQueryTxn(d, [&] { return cuSendQryAuthNodes(d->session, q->nodeType); });
}

int beginQueryRemoteFS(DSDATA* d, const kvrQryRemoteFSData* q) {
  // Tested before the transaction begins, so a bad name leaves nothing to undo.
  if (fieldLen(q->nodeName, sizeof q->nodeName) == sizeof q->nodeName) return RC_INVALID_PARM;
  return beginQueryTxn(d, [&] { return cuSendQryRemoteFS(d->session, q->nodeName); });
}

int beginQueryRemoteProcess(DSDATA* d, const kvrQryRemoteProcessData* q) {
  if (fieldLen(q->nodeName, sizeof q->nodeName) == sizeof q->nodeName) return RC_INVALID_PARM;
  return beginQueryTxn(
      d, [&] { return cuSendRemoteOpQry(d->session, q->nodeName, q->remoteMoverType); });
}

// Delivers one node per call. Any code other than the more-data one means that no answer was
// stored, the normal end of the list included.
int getNextAuthNode(DSDATA* d, DataBlk* blk) {
  kvrQryRespAuthNodesData* r = nullptr;
  int rc = answerBlock(blk, &r);
  if (rc != 0) return rc;
  // Emptied before the read, so that a failure or the end of the list does not leave the previous
  // answer's name in a reused block.
  r->nodeName[0] = '\0';
  // The names are read at the verb layer's size and then cut to the caller's fields, while the two
  // day counts are handed to the reader to fill in place.
  char node[CU_REMOTE_NODE_SIZE], platform[CU_REMOTE_NODE_SIZE], domain[CU_REMOTE_NODE_SIZE];
  bool locked = false;
  rc = cuGetQryAuthNodesResp(d->session, node, platform, domain, &r->daysSinceLastAccess,
                             &r->daysSincePasswordSet, &locked);
  if (rc != 0) return rc;
  copyField(r->nodeName, sizeof r->nodeName, node);
  copyField(r->platform, sizeof r->platform, platform);
  copyField(r->policyDomain, sizeof r->policyDomain, domain);
  r->locked = locked ? 1 : 0;
  return RC_MORE_DATA;
}

int getNextRemoteFS(DSDATA* d, DataBlk* blk) {
  kvrQryRespRemoteFSData* r = nullptr;
  int rc = answerBlock(blk, &r);
  if (rc != 0) return rc;
  r->fsName[0] = '\0';
  char fs[CU_REMOTE_NAME_SIZE], type[CU_REMOTE_NAME_SIZE];
  // The sizes arrive as 64-bit numbers and are split into the high and low words of the caller's
  // structure.
  uint64_t occupancy = 0, capacity = 0;
  rc = cuGetQryRemoteFSResp(d->session, fs, type, &occupancy, &capacity);
  if (rc != 0) return rc;
  copyField(r->fsName, sizeof r->fsName, fs);
  copyField(r->fsType, sizeof r->fsType, type);
  r->occupancy = split(occupancy);
  r->capacity = split(capacity);
  return RC_MORE_DATA;
}

// Uses the same record type as the reply to a begin, but adds elapsed time, bytes moved and
// percentage, and the token it returns can be used for progress and cancel.
int getNextRemoteProcess(DSDATA* d, DataBlk* blk) {
  kvrQryRespRemoteProcessData* r = nullptr;
  int rc = answerBlock(blk, &r);
  if (rc != 0) return rc;
  r->sourceFsName[0] = '\0';
  std::unique_ptr<RemoteOpRecord> rec(new (std::nothrow) RemoteOpRecord());
  if (!rec) return RC_NO_MEMORY;
  rc = cuGetRemoteOpQryResp(d->session, rec.get());
  if (rc != 0) return rc;
  r->processID = rec->processID;
  Date2RvqDate(&r->procStartTime, &rec->procStartTime);
  tokenOut(r->procToken, rec->procToken);
  r->remoteMoverType = rec->remoteMoverType;
  r->operationType = rec->operationType;
  copyField(r->sourceFsName, sizeof r->sourceFsName, rec->sourceFsName);
  copyField(r->sourceHL, sizeof r->sourceHL, rec->sourceHL);
  copyField(r->sourceLL, sizeof r->sourceLL, rec->sourceLL);
  copyField(r->destFsName, sizeof r->destFsName, rec->destFsName);
  copyField(r->destHL, sizeof r->destHL, rec->destHL);
  copyField(r->destLL, sizeof r->destLL, rec->destLL);
  r->elapsedTime = rec->elapsedTime;
  r->bytesMoved = split(rec->bytesMoved);
  r->totalBytesInOp = split(rec->totalBytesInOp);
  copyField(r->nodeName, sizeof r->nodeName, rec->nodeName);
  r->status = rec->status;
  copyField(r->initiatingAdmin, sizeof r->initiatingAdmin, rec->initiatingAdmin);
  r->percentComplete = rec->percentComplete;
  // No version test is needed as in remoteBeginWork, because answerBlock accepts only version 1 of
  // this structure.
  r->valuesToIgnore = rec->valuesToIgnore;
  return RC_MORE_DATA;
}

extern "C" {

// The exported calls hold no logic of their own: each gives apiCall its name and a lambda, and the
// worker's code comes back through it. Null structures are therefore passed on and refused in the
// worker, after the handle and state checks.
kvrRC kvrRemoteInit(uint32_t handle, kvrRemoteInitIn* in, kvrRemoteInitOut* out) {
  return apiCall("kvrRemoteInit", [&] { return remoteInitWork(handle, in, out); });
}
kvrRC kvrRemoteBegin(uint32_t handle, kvrRemoteBeginIn* in, kvrRemoteBeginOut* out) {
  return apiCall("kvrRemoteBegin", [&] { return remoteBeginWork(handle, in, out); });
}
kvrRC kvrRemoteRef(uint32_t handle, kvrRemoteRefIn* in) {
  return apiCall("kvrRemoteRef", [&] { return remoteRefWork(handle, in); });
}
kvrRC kvrRemoteProgress(uint32_t handle, kvrRemoteProgressIn* in, kvrRemoteProgressOut* out) {
  return apiCall("kvrRemoteProgress", [&] { return remoteProgressWork(handle, in, out); });
}
kvrRC kvrRemoteCancel(uint32_t handle, kvrRemoteCancelIn* in) {
  return apiCall("kvrRemoteCancel", [&] { return remoteCancelWork(handle, in); });
}
kvrRC kvrSendImageObjRtrv(uint32_t handle, kvrSendImageObjRtrvIn* in) {
  return apiCall("kvrSendImageObjRtrv", [&] { return imageRetrieveWork(handle, in); });
}

}  // extern "C"
