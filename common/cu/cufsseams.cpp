/*
 * Joins the file-space verbs to two lower layers through tables of function pointers. Each table
 * entry is either a session function used as it stands or a small adapter that converts argument
 * types, buffer sizes or code-page form. A query started through fsQuery or fsQueryEnhanced is
 * answered by repeated calls of tableEntry or regReply, both of which read one response with
 * cuGetFSQryResp and narrow its texts to the caller's sizes. No state is held here beyond the two
 * constant tables.
 */
#include "common/cu/cufsseams.h"

#include <cstdio>

#include "common/com/session.h"
#include "common/cu/cufs.h"
#include "common/filem/filespac.h"
#include "common/filem/corrstable.h"
#include "common/unx/rcodes.h"

namespace {

// Copies a reader's text into a smaller buffer of size bytes; 136 when it
// does not fit, as the reader answers for its own buffers.
int boundedCopy(char* out, size_t size, const char* in) {
  // snprintf returns the length the whole text needs, so a cut shows as n >= size. With size 5,
  // "ABCD" gives 4 and passes; "ABCDE" gives 5 and fails, leaving "ABCD" in out.
  const int n = snprintf(out, size, "%s", in);
  return n >= 0 && static_cast<size_t>(n) < size ? RC_OK : RC_SESSION_FAILURE;
}

// The table passes the lock type as a plain int, which keeps sessLockType_t out of the lower
// layer; the value has to be one of that enumeration's.
int lockSession(Sess_o* sess, int type) {
  return sessLock(sess, static_cast<sessLockType_t>(type));
}
int clientType(Sess_o* sess) { return static_cast<int>(sess->sessGetClientType(sess)); }
int unicodeEnabled(Sess_o* sess) { return sess->sessIsUnicodeEnabled(sess); }
int funcMapBit(Sess_o* sess, uint8_t bit) { return sess->sessTestFuncMap(sess, bit); }
char* text(Sess_o* sess, uint8_t id) { return sessGetString(sess, id); }
uint8_t byte(Sess_o* sess, uint8_t id) { return sessGetUint8(sess, id); }

int fsQuery(Sess_o* sess, char* node, char* pattern, uint8_t unicode) {
  return cuFSQry(sess, node, pattern, unicode);
}
int fsQueryEnhanced(Sess_o* sess, char* node, char* pattern, uint8_t unicode, uint32_t token) {
  return cuFSQryEnhanced(sess, node, pattern, unicode, token);
}

// The table's entry from one response; the reader's larger buffers are
// copied into the entry's own.
int tableEntry(Sess_o* sess, fileSpaceInfo_t* info) {
  // Sized for cuGetFSQryResp, which expects buffers of these lengths; the entry's own fields have
  // their own limits and are checked afterwards.
  char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
  unsigned char fsInfo[CU_FS_INFO_RESULT];
  uint16_t infoLen = 0;
  int rc = cuGetFSQryResp(sess, name, &info->fsID, type, fsInfo, &infoLen, &info->delimiter,
                          &info->codeSetType, &info->backStartDate, &info->backCompleteDate,
                          &info->incrImageDate, &info->renameState, &info->deleteDate,
                          &info->maxPathLength, &info->objectCount);
  // RC_FINISHED takes this way out too, so the caller sees the end of the stream unchanged.
  if (rc != RC_OK) return rc;
  // The number, delimiter and dates are already in the entry by now, so an entry counts as filled
  // only when the result is RC_OK.
  if ((rc = boundedCopy(info->name, CT_FS_NAME_MAX + 1, name)) != RC_OK) return rc;
  if ((rc = boundedCopy(info->type, CT_FS_TYPE_MAX + 1, type)) != RC_OK) return rc;
  static_assert(CU_FS_INFO_RESULT <= CT_FS_INFO_SIZE, "an information block fits the entry");
  // infoLen cannot pass CU_FS_INFO_RESULT, because the reader refuses a longer block, and the
  // assertion ties that limit to the entry's size.
  for (uint16_t i = 0; i < infoLen; ++i) info->fsInfo[i] = fsInfo[i];
  return RC_OK;
}

// Has static storage, since the table is handed over by address and must outlive its use below.
const ctSessionCalls kTableCalls = {
    .sessLock = lockSession,
    .sessGetString = text,
    .sessIsUnicodeEnabled = unicodeEnabled,
    .sessGetClientType = clientType,
    .cuFSQry = fsQuery,
    .cuFSQryEnhanced = fsQueryEnhanced,
    .cuGetFSQryResp = tableEntry,
    .sessGetPolicy = sessGetPolicy,
    .loadToc = nullptr,      // the table's own
    .objSetLoad = nullptr,   // the table's own
};

// The registration's reply: its character-set byte says whether the code page
// is the UCS-2 one.
int regReply(Sess_o* sess, char* name, uint32_t* fsID, char* type, uint8_t* info,
             uint16_t* infoLength, char* delimiter, uint8_t* codeSetType, nfDate* backupStart,
             nfDate* backupComplete, nfDate* incrImageDate, uint8_t* renameState,
             nfDate* deleteDate, uint32_t* maxPathLength, uint64_t* objectCount) {
  char fullName[CU_FS_NAME_RESULT], fullType[CU_FS_TYPE_RESULT];
  uint16_t codePage = 0;
  uint32_t count = 0;
  // info goes straight to the reader and so needs CU_FS_INFO_RESULT bytes, while name and type
  // pass through local buffers first.
  int rc = cuGetFSQryResp(sess, fullName, fsID, fullType, info, infoLength, delimiter, &codePage,
                          backupStart, backupComplete, incrImageDate, renameState, deleteDate,
                          maxPathLength, &count);
  if (rc != RC_OK) return rc;
  if (name != nullptr && (rc = boundedCopy(name, FS_NAME_MAX + 1, fullName)) != RC_OK) return rc;
  if (type != nullptr && (rc = boundedCopy(type, FS_TYPE_MAX + 1, fullType)) != RC_OK) return rc;
  // A code page of 0x7000 becomes FS_CS_UCS2 and any other value, 0 included, FS_CS_MB. tableEntry
  // differs: it stores the code page itself.
  if (codeSetType != nullptr) *codeSetType = codePage == CU_FS_CODEPAGE_UCS2 ? FS_CS_UCS2 : FS_CS_MB;
  if (objectCount != nullptr) *objectCount = count;
  return RC_OK;
}

int regAdd(Sess_o* sess, char* name, char* type, uint8_t* info, uint16_t infoLength,
           char delimiter, uint16_t codePage, uint64_t capacity, uint64_t occupancy) {
  return cuFSAdd(sess, name, type, info, infoLength, delimiter, codePage, capacity, occupancy);
}

int regUpd(Sess_o* sess, uint32_t fsID, uint32_t action, char* name, char* type, uint8_t* info,
           uint16_t infoLength, uint64_t capacity, uint64_t occupancy, char delimiter,
           uint8_t unicode) {
  // The action vector is cut to 16 bits, which holds the FSUPD_ bits up to 0x1000. The three
  // values go by address, so cuFSUpd does not see them as absent.
  return cuFSUpd(sess, fsID, static_cast<uint16_t>(action), name, type, info, infoLength,
                 &capacity, &occupancy, &delimiter, unicode);
}

const filespacSessionCalls kRegCalls = {
    .sessIsUnicodeEnabled = unicodeEnabled,
    .sessGetString = text,
    .sessGetUint8 = byte,
    .sessGetClientType = clientType,
    .sessGetOptions = sessGetOptions,
    .sessTestFuncMap = funcMapBit,
    .cuFSQry = fsQuery,
    .cuGetFSQryResp = regReply,
    .cuFSAdd = regAdd,
    .cuFSUpd = regUpd,
};

}  // namespace

void cuInstallFsSeams() {
  ctSetSessionCalls(&kTableCalls);
  filespacSetSessionCalls(&kRegCalls);
}

void cuRemoveFsSeams() {
  // Undoes the installation in reverse order, a null table standing for none.
  filespacSetSessionCalls(nullptr);
  ctSetSessionCalls(nullptr);
}
