/*
 * Writes and reads transaction verbs that consist of fixed fields only, so the total length set by
 * iccuInitVerb is final and nothing is appended. The response and the kill share one packer for
 * their single 16-bit field, while the end of a transaction carries a vote byte and a reason and
 * also has a reader here.
 */
#include "common/cu/iccutxn.h"

#include "common/cu/iccuval.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kBeginTxnVar = 30;
constexpr unsigned kEndTxnVar = 33;
constexpr unsigned kEndTxnVote = 14;
// The reason directly follows the one-byte vote, so it sits at an odd offset and goes through
// SetTwo and GetTwo.
constexpr unsigned kEndTxnReason = 15;
constexpr unsigned kShortFieldVar = 32;  // diResponse, diKillProcess
constexpr unsigned kShortField = 14;

unsigned char* bytes(void* buf) { return static_cast<unsigned char*>(buf); }

// Only the low 16 bits of value travel: 65537 would arrive as 1.
int packWord(void* buf, unsigned code, unsigned value) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  unsigned char* v = bytes(buf);
  iccuInitVerb(v, code, kShortFieldVar, 1);
  SetTwo(v + kShortField, static_cast<unsigned short>(value));
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, v);
  return RC_OK;
}

}  // namespace

int iccuPackBeginTxn(void* buf) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  iccuInitVerb(bytes(buf), VB_diBeginTxn, kBeginTxnVar, 1);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, bytes(buf));
  return RC_OK;
}

int iccuPackEndTxn(void* buf, unsigned char vote, int reason) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  unsigned char* v = bytes(buf);
  iccuInitVerb(v, VB_diEndTxn, kEndTxnVar, 1);
  v[kEndTxnVote] = vote;
  // Cut to 16 bits like the shared field, so a wider reason does not survive the trip to
  // iccuUnpackEndTxn.
  SetTwo(v + kEndTxnReason, static_cast<unsigned short>(reason));
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, v);
  return RC_OK;
}

int iccuUnpackEndTxn(void* buf, unsigned char* vote, int* reason) {
  if (buf == nullptr) return RC_PROTOCOL_ERROR;
  unsigned char* v = bytes(buf);
  *vote = 0;
  *reason = 0;
  if (iccuVerbCode(v) != VB_diEndTxn) return RC_PROTOCOL_ERROR;
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, v);
  *vote = v[kEndTxnVote];
  *reason = GetTwo(v + kEndTxnReason);
  return RC_OK;
}

int iccuPackResponse(void* buf, short resp) {
  return packWord(buf, VB_diResponse, static_cast<unsigned short>(resp));
}

int iccuPackKillProcess(void* buf, int abortCode) {
  return packWord(buf, VB_diKillProcess, static_cast<unsigned>(abortCode));
}
