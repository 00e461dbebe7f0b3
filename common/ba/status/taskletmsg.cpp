// Tasklet messages: constructors start every field at zero, null or its start
// value; each destructor releases the texts its own class declares.
#include "common/ba/status/taskletmsg.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <tuple>

#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"

namespace {

// Frees an owned text and clears the field.
void freeText(char*& text) {
  // The null check covers texts that were never set. Clearing the field after the free means a
  // second call on the same field does nothing.
  if (text != nullptr) {
    dsFree(text);
    text = nullptr;
  }
}

// Stops at the first failure, so a later text may stay unset while the earlier ones are already in
// their fields. Nothing is rolled back: the message's destructor frees whatever was set.
int setThree(const char* a, const char* b, const char* c, char** aP, char** bP, char** cP) {
  int rc = ccSetString(a, aP);
  if (rc == 0) rc = ccSetString(b, bP);
  if (rc == 0) rc = ccSetString(c, cP);
  return rc;
}

// The three texts copied into one block that *blockP owns, each field
// pointing into it (a null text leaves its field as it is): a message made
// for every object costs one allocation for its names, not three. The block
// comes from the C++ heap, like the message: the thread that makes the
// message is seldom the one that frees it, and the tagged allocator serves a
// block freed by another thread only under its process-wide lock. Fields
// that already hold a text keep it and get copies of their own.
int packThree(const char* a, const char* b, const char* c, char** aP, char** bP, char** cP,
              std::unique_ptr<char[]>* blockP, size_t* blockLenP) {
  // One block per message is the limit, because freePacked can recognise only one address range.
  // With a block in place, or a field already set, each text gets an allocation of its own.
  if (*blockP || *aP != nullptr || *bP != nullptr || *cP != nullptr)
    return setThree(a, b, c, aP, bP, cP);
  // The length includes the terminator, so an empty text counts 1 and gets a field pointing at "",
  // while a null text counts 0 and gets no field at all.
  const size_t la = a != nullptr ? strlen(a) + 1 : 0;
  const size_t lb = b != nullptr ? strlen(b) + 1 : 0;
  const size_t lc = c != nullptr ? strlen(c) + 1 : 0;
  // With three null texts no block is made, so a later call can still pack its names.
  if (la + lb + lc == 0) return 0;
  // The nothrow form turns a failed allocation into a return code; a plain new would throw through
  // callers that expect 102.
  std::unique_ptr<char[]> block(new (std::nothrow) char[la + lb + lc]);
  if (!block) return RC_NO_MEMORY;
  char* at = block.get();
  // With "/fs", "/dir" and "/f" the lengths are 4, 5 and 3: one block of 12 bytes, with the fields
  // at offsets 0, 4 and 9.
  for (auto [text, len, field] : {std::tuple{a, la, aP}, {b, lb, bP}, {c, lc, cP}}) {
    if (text == nullptr) continue;
    memcpy(at, text, len);
    *field = at;
    at += len;
  }
  *blockP = std::move(block);
  *blockLenP = la + lb + lc;
  return 0;
}

// Frees the fields' own texts; those in the block go with it.
void freePacked(const std::unique_ptr<char[]>& block, size_t len,
                std::initializer_list<char**> fields) {
  // Null when no block was made; then each field is taken as a separate allocation and goes to
  // dsFree.
  const char* const begin = block.get();
  for (char** field : fields) {
    // A field can point into the block or hold a copy of its own, for instance when a second call
    // supplied a name that was null in the first. The address range tells them apart: an address
    // inside the block came from new[] as part of a larger piece and must not reach dsFree.
    if (*field != nullptr && begin != nullptr && *field >= begin && *field < begin + len)
      *field = nullptr;
    else
      freeText(*field);
  }
}

}  // namespace

int ccSetString(const char* source, char** outStringP) {
  // A missing text is not an error, so callers can pass optional names without testing them first.
  if (source == nullptr) return 0;
  char* copy = StrDup(source);
  if (copy == nullptr) return RC_NO_MEMORY;
  *outStringP = copy;
  return 0;
}

// waitForReply 0 makes each new message a notice; ccQueuePromptAndWait turns it into a prompt by
// setting 1 before it is queued.
DccTaskletMsg::DccTaskletMsg(DccTaskletStatus* tasklet, uint16_t id)
    : taskletP(tasklet), msgID(id), subID(0), statusCode(0), msgRc(0), waitForReply(0),
      replyTime(0.0) {}

// Virtual, because messages are deleted through a pointer to this base, as in ccQueueNotice; the
// derived destructors must run to release their texts.
DccTaskletMsg::~DccTaskletMsg() = default;

DccTaskletMsgName::DccTaskletMsgName(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsg(tasklet, id), fsName(nullptr), hlName(nullptr), llName(nullptr) {}

DccTaskletMsgName::~DccTaskletMsgName() {
  // The block is a member, so it is released only after this body ends and its address range is
  // still valid for the comparison. Classes derived from this one must not free the three names
  // again.
  freePacked(nameBlock_, nameBlockLen_, {&fsName, &hlName, &llName});
}

int DccTaskletMsgName::ccSetFullName(const char* fs, const char* hl, const char* ll) {
  return packThree(fs, hl, ll, &fsName, &hlName, &llName, &nameBlock_, &nameBlockLen_);
}

DccTaskletMsgStatus::DccTaskletMsgStatus(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsgName(tasklet, id), statusArg1(0), statusArg2(0), statusArg3(0), statusArg4(0),
      statusText1(nullptr), statusText2(nullptr), sysObjName(nullptr), statusText3(nullptr) {}

DccTaskletMsgStatus::~DccTaskletMsgStatus() {
  freeText(statusText1);
  freeText(statusText2);
  freeText(sysObjName);
  freeText(statusText3);
}

// The mark starts as "sent" (69), so a sender has to set it only for the assigned case.
DccTaskletMsgSent::DccTaskletMsgSent(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsgName(tasklet, id), retryCount(0), objKind(0), objFlags(0), objSize(0),
      objTypeFlag4(0), objTypeFlag2(0), sentMark(TM_SENT_MARK_SENT) {}

DccTaskletMsgSent::~DccTaskletMsgSent() = default;

DccTaskletMsgKey::DccTaskletMsgKey(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsgName(tasklet, id), keyRecord(nullptr), reply(0), keyFsName(nullptr),
      keyHlName(nullptr), keyLlName(nullptr) {}

// Nothing to free here: the key record and the three key names are borrowed, and only the names in
// the base class belong to the message.
DccTaskletMsgKey::~DccTaskletMsgKey() = default;

DccTaskletMsgEncNotAuthorized::DccTaskletMsgEncNotAuthorized(DccTaskletStatus* tasklet,
                                                             uint16_t id)
    : DccTaskletMsgName(tasklet, id), srcFsName(nullptr), srcHlName(nullptr), srcLlName(nullptr) {}

// The source names are borrowed pointers, unlike the fields of the same name in
// DccTaskletMsgRestored, which are owned. Storing an allocated copy here would leak it.
DccTaskletMsgEncNotAuthorized::~DccTaskletMsgEncNotAuthorized() = default;

DccTaskletMsgNamePrompt::DccTaskletMsgNamePrompt(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsgName(tasklet, id), objSize(0), reply(0) {}

DccTaskletMsgNamePrompt::~DccTaskletMsgNamePrompt() = default;

DccTaskletMsgWait::DccTaskletMsgWait(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsgName(tasklet, id), volumeName(nullptr), deviceName(nullptr), mountArg1(0),
      mountArg2(0), reply(0) {}

DccTaskletMsgWait::~DccTaskletMsgWait() {
  freeText(volumeName);
  freeText(deviceName);
}

DccTaskletMsgFileError::DccTaskletMsgFileError(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsgName(tasklet, id), srvDate(), localDate(), srvSize(0), localSize(0),
      replaceMode(0), variant(0), noAsk(0), objTypeBits(0), localName(nullptr), reply(0) {
  // Both dates start at minus infinite, the value that stands for "unknown", so a sender that has
  // no date for the local file can leave the field alone.
  dateSetMinusInfinite(&srvDate);
  dateSetMinusInfinite(&localDate);
}

DccTaskletMsgFileError::~DccTaskletMsgFileError() { freeText(localName); }

DccTaskletMsgRestored::DccTaskletMsgRestored(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsgName(tasklet, id), srcFsName(nullptr), srcHlName(nullptr), srcLlName(nullptr),
      extraText(nullptr), objSize(0), objType(0), restArg1(0), restArg2(0) {}

DccTaskletMsgRestored::~DccTaskletMsgRestored() {
  // This message can own two blocks, one for the source names and one in the base class for the
  // destination names. Each is checked against its own range and length.
  freePacked(srcBlock_, srcBlockLen_, {&srcFsName, &srcHlName, &srcLlName});
  freeText(extraText);
}

int DccTaskletMsgRestored::ccSetSrcFullName(const char* fs, const char* hl, const char* ll) {
  return packThree(fs, hl, ll, &srcFsName, &srcHlName, &srcLlName, &srcBlock_, &srcBlockLen_);
}

DccTaskletMsgFailed::DccTaskletMsgFailed(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsgName(tasklet, id), failArg(0), failName(nullptr), failText(nullptr),
      failArg2(0), failCode(0) {}

DccTaskletMsgFailed::~DccTaskletMsgFailed() {
  freeText(failName);
  freeText(failText);
}

DccTaskletMsgFailedPrompt::DccTaskletMsgFailedPrompt(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsgFailed(tasklet, id), reply(0), notCounted(0) {}

// failName and failText are released by the destructor of DccTaskletMsgFailed, which runs after
// this one.
DccTaskletMsgFailedPrompt::~DccTaskletMsgFailedPrompt() = default;

// A constructor has no return code, so a null volRequest is the only sign of a failed allocation;
// test it before using the message. Zeroed memory also makes volumeName an empty, terminated text
// from the start.
DccTaskletMsgBackupset::DccTaskletMsgBackupset(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsg(tasklet, id),
      volRequest(static_cast<tmVolRequest*>(dsCalloc(1, sizeof(tmVolRequest)))) {}

DccTaskletMsgBackupset::~DccTaskletMsgBackupset() {
  if (volRequest != nullptr) {
    dsFree(volRequest);
    volRequest = nullptr;
  }
}

DccTaskletMsgReopen::DccTaskletMsgReopen(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsg(tasklet, id), reopenText(nullptr) {}

DccTaskletMsgReopen::~DccTaskletMsgReopen() { freeText(reopenText); }

DccTaskletMsgPrompt::DccTaskletMsgPrompt(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsg(tasklet, id), reply(0) {}

DccTaskletMsgPrompt::~DccTaskletMsgPrompt() = default;

DccTaskletMsgFilesProcessed::DccTaskletMsgFilesProcessed(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsg(tasklet, id), filesProcessed(0) {}

DccTaskletMsgFilesProcessed::~DccTaskletMsgFilesProcessed() = default;

DccTaskletMsgRemoteOperation::DccTaskletMsgRemoteOperation(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsg(tasklet, id), opNumber(0), opStart(), opIdBlock(nullptr), opKind(0),
      opState(0), srcFsName(nullptr), srcHlName(nullptr), srcLlName(nullptr), dstFsName(nullptr),
      dstHlName(nullptr), dstLlName(nullptr), opBytes(0), opText1(nullptr), opText2(nullptr),
      opFlag1(0), opFlag2(0), opFlags(0) {
  dateSetMinusInfinite(&opStart);
}

// The names here are not packed into a block, so each text is a separate allocation with its own
// release. A new owned text needs a line here as well as a null in the constructor, since freeText
// reads the field.
DccTaskletMsgRemoteOperation::~DccTaskletMsgRemoteOperation() {
  if (opIdBlock != nullptr) {
    dsFree(opIdBlock);
    opIdBlock = nullptr;
  }
  freeText(srcFsName);
  freeText(srcHlName);
  freeText(srcLlName);
  freeText(dstFsName);
  freeText(dstHlName);
  freeText(dstLlName);
  freeText(opText1);
  freeText(opText2);
}

int DccTaskletMsgRemoteOperation::ccSetIdBlock(const uint8_t* block) {
  // The copy is built in a local pointer and stored only when complete, so on failure opIdBlock
  // keeps its null and the destructor has nothing to free.
  auto* copy = static_cast<uint8_t*>(dsMalloc(TM_OP_ID_BLOCK_SIZE));
  if (copy == nullptr) return RC_NO_MEMORY;
  // Always reads the full 32 bytes, whatever they contain: the source must be at least that long,
  // and a zero byte does not end the copy.
  std::memcpy(copy, block, TM_OP_ID_BLOCK_SIZE);
  opIdBlock = copy;
  return 0;
}

DccTaskletMsgLanFreeStats::DccTaskletMsgLanFreeStats(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsg(tasklet, id), bytesSent(0), bytesRecv(0), dataBytesSent(0), dataBytesRecv(0) {}

DccTaskletMsgLanFreeStats::~DccTaskletMsgLanFreeStats() = default;

DccTaskletMsgSrvFreeStats::DccTaskletMsgSrvFreeStats(DccTaskletStatus* tasklet, uint16_t id)
    : DccTaskletMsg(tasklet, id), srvfreeBytes(0) {}

DccTaskletMsgSrvFreeStats::~DccTaskletMsgSrvFreeStats() = default;
