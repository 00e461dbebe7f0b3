/*
 * Builds the schedule request and report verbs, sends them on the caller's session and turns the
 * server's answers into ScheduledCmd and ScheduleEntry records. SendSchedQuery and RecvSchedResp
 * fetch the pending command; its record then feeds cuSendStartOp and cuSendSchedResult, which
 * return the schedule name and start date token to the server. The schedule list needs one
 * cuRequestScheds, then cuReceiveScheds call by call until it reports RC_FINISHED or an error.
 * Answers are checked for verb code and length before their fixed fields are read, and a record is
 * cleared before it is filled.
 */
#include "common/cu/cusched.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kMsgQrySendFailed = 20900;
constexpr unsigned kMsgRecvFailed = 20901;
constexpr unsigned kMsgUnexpected = 20902;
constexpr unsigned kMsgReportSendFailed = 20903;
constexpr unsigned kMsgSchedsAborted = 20904;

// The index is the action code of the wire, so the order must not change; "Command" has to stay at
// CU_SCHED_ACTION_COMMAND, which cuSchedResultSucceeded looks up here. The longest name, "Restore
// Image", has 13 characters and just fills the 14-byte actionName with its terminator; copyCut
// would shorten a longer one.
constexpr const char* kActionNames[CU_SCHED_ACTION_MAX + 1] = {
    "Incremental", "Selective", "Archive",    "Restore",      "Retrieve",
    "Macro",       "Command",   "Os Command", "Backup Image", "Restore Image",
};

constexpr unsigned char kKindText = CU_KIND_OTHER;
constexpr unsigned char kKindDesc = CU_KIND_SCHEDDESC;

// Copies at most destSize - 1 bytes and terminates the result in every case: with a 31-byte field,
// a text of 40 bytes gives 30 bytes and the terminator at index 30. destSize must be at least 1,
// since 0 would wrap around in the subtraction.
void copyCut(char* dest, size_t destSize, const char* src) {
  size_t n = strnlen(src, destSize - 1);
  memcpy(dest, src, n);
  dest[n] = '\0';
}

// A text field cut to destSize - 1 bytes; a text the server sends longer than
// the record's field loses its tail instead of running past the field.
int getTextCut(Sess_o* sess, unsigned char* verb, unsigned descOff, unsigned char kind, char* dest,
               size_t destSize, unsigned short* received = nullptr) {
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetField(verb, descOff, &p, &n);
  if (rc != RC_OK) return rc;
  if (received != nullptr) *received = n;
  // The text is converted at its full received length first and cut afterwards, so the record's
  // field size never limits the conversion. The extra byte leaves room for the terminator, also
  // when the field is empty.
  std::vector<char> work(n + 1u);
  rc = cuExtractVerb(kind, work.data(), p, n, sess);
  if (rc != RC_OK) return rc;
  copyCut(dest, destSize, work.data());
  return RC_OK;
}

// A raw map cut to its field; the rest of the field stays zero.
int getMapCut(unsigned char* verb, unsigned descOff, unsigned char* dest, size_t destSize) {
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetField(verb, descOff, &p, &n);
  if (rc != RC_OK) return rc;
  // A map of 5 bytes for a 3-byte field gives its first 3 bytes. A shorter map leaves the tail
  // untouched, so the zeros there come from the caller having cleared the record.
  if (n != 0) memcpy(dest, p, n < destSize ? n : destSize);
  return RC_OK;
}

// The date is taken byte for byte, so nfDate must keep the layout the verb carries. memcpy also
// spares the verb offset any alignment demand.
void copyDate(nfDate* out, const unsigned char* verb, unsigned off) {
  memcpy(out, verb + off, sizeof *out);
}

// The node name of the session in 7-bit upper case.
std::string upperNode(Sess_o* sess) {
  const char* node = sess->sessGetString(sess, SESS_NODE_NAME);
  std::string s = node != nullptr ? node : "";
  StrUpper7Bit(s.data());
  return s;
}

// Upper-cases a private copy, because StrUpper7Bit works in place and the caller's text is const.
// A null text is sent as an empty field.
int putUpper(CuBuild& b, Sess_o* sess, unsigned descOff, const char* text) {
  std::string s = text != nullptr ? text : "";
  StrUpper7Bit(s.data());
  return cuPutText(b, sess, descOff, kKindText, ENCODE_NONE, s.data());
}

// A received verb whose fixed part lies inside it, or 136.
int recvChecked(Sess_o* sess, unsigned char** verb, unsigned* code, const char* who) {
  int rc = cuRecvVerb(sess, verb, code);
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgRecvFailed, who, rc);
    return rc;
  }
  return RC_OK;
}

// recvChecked hands on whatever verb arrived, so callers make this test once they have matched the
// code and before they read any fixed offset. A verb that ends before its variable area would
// otherwise be read past its end.
bool fixedPartInside(const unsigned char* verb, unsigned code) {
  return cuVerbLen(verb) >= cuVarOff(code);
}

// CSStartOp and CSResults: schedule name first in the variable area, the
// node name after it, then ConfirmResp.
int sendReport(Sess_o* sess, unsigned code, const ScheduledCmd* cmd, const int* result) {
  CuBuild b;
  int rc = cuBuildStart(sess, code, b);
  if (rc != RC_OK) return rc;
  rc = putUpper(b, sess, cuFieldOff(code, "scheduleName"), cmd->schedName);
  if (rc == RC_OK) rc = putUpper(b, sess, cuFieldOff(code, "nodeName"), upperNode(sess).c_str());
  if (rc != RC_OK) return rc;
  cuPutDate(b, cuFieldOff(code, "startDateToken"), cmd->startDateToken);
  // The result pointer tells the two reports apart: cuSendStartOp passes null and these fields are
  // left alone, cuSendSchedResult passes a value. The return code travels as the unsigned form of
  // the number, so -1 is sent as 4294967295, while the flag before it carries the verdict of
  // cuSchedResultSucceeded.
  if (result != nullptr) {
    cuPutU16(b, cuFieldOff(code, "successful"), cuSchedResultSucceeded(cmd, *result) ? 1 : 0);
    cuPutU32(b, cuFieldOff(code, "returnCode"), static_cast<unsigned>(*result));
  }
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgReportSendFailed, rc);
    return rc;
  }
  unsigned char* verb = nullptr;
  unsigned got = 0;
  rc = recvChecked(sess, &verb, &got, result != nullptr ? "cuSendSchedResult" : "cuSendStartOp");
  if (rc != RC_OK) return rc;
  static const unsigned oResp = cuFieldOff(VB_ConfirmResp, "resp");
  if (got != VB_ConfirmResp || !fixedPartInside(verb, got)) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgUnexpected, got);
    return RC_SESSION_FAILURE;
  }
  // Only the exact yes value is consent; every other response byte counts as a refusal.
  return verb[oResp] == CU_CONFIRM_YES ? RC_OK : RC_SCHED_REFUSED;
}

// The fields both schedule answers share, from the offsets of code.
int readEntry(Sess_o* sess, unsigned char* verb, unsigned code, ScheduleEntry* e,
              const char* badActionTrace) {
  int rc = getTextCut(sess, verb, cuFieldOff(code, "scheduleName"), kKindText, e->schedName,
                      sizeof e->schedName);
  if (rc == RC_OK)
    rc = getTextCut(sess, verb, cuFieldOff(code, "description"), kKindDesc, e->description,
                    sizeof e->description);
  if (rc != RC_OK) return rc;
  e->startAttempt = cuGetU32(verb, cuFieldOff(code, "startAttempt"));
  e->action = cuGetU32(verb, cuFieldOff(code, "action"));
  const char* name = cuSchedActionName(e->action);
  // An unknown action ends the reading here, with name and description already stored but options,
  // objects and the timing fields still zero. The verb itself has been received whole, so a
  // further cuReceiveScheds goes on with the next one.
  if (name == nullptr) {
    TRACE(TR_SESSION, badActionTrace, e->action, e->schedName);
    return RC_SCHED_BAD_ACTION;
  }
  copyCut(e->actionName, sizeof e->actionName, name);
  rc =
      getTextCut(sess, verb, cuFieldOff(code, "options"), kKindText, e->options, sizeof e->options);
  if (rc == RC_OK)
    rc = getTextCut(sess, verb, cuFieldOff(code, "objects"), kKindText, e->objects,
                    sizeof e->objects);
  if (rc != RC_OK) return rc;
  e->priority = static_cast<uint16_t>(cuGetU16(verb, cuFieldOff(code, "priority")));
  e->duration = cuGetU32(verb, cuFieldOff(code, "duration"));
  e->durUnits = cuGetU32(verb, cuFieldOff(code, "durUnits"));
  e->period = cuGetU32(verb, cuFieldOff(code, "period"));
  e->perUnits = cuGetU32(verb, cuFieldOff(code, "perUnits"));
  e->dayOfWeek = cuGetU32(verb, cuFieldOff(code, "dayOfWeek"));
  copyDate(&e->expireDate, verb, cuFieldOff(code, "expireDate"));
  return RC_OK;
}

// Adds what only the enhanced answer carries, after readEntry has filled the shared fields. The
// offsets are those of VB_CSQrySchedRespEnh, so this must not be called for the plain answer.
int readEnhancedMaps(unsigned char* verb, ScheduleEntry* e) {
  constexpr unsigned code = VB_CSQrySchedRespEnh;
  e->schedStyle = static_cast<uint16_t>(cuGetU16(verb, cuFieldOff(code, "schedStyle")));
  int rc = getMapCut(verb, cuFieldOff(code, "monthMap"), e->monthMap, sizeof e->monthMap);
  if (rc == RC_OK)
    rc = getMapCut(verb, cuFieldOff(code, "dayOfMonthMap"), e->dayOfMonthMap,
                   sizeof e->dayOfMonthMap);
  if (rc == RC_OK)
    rc = getMapCut(verb, cuFieldOff(code, "weekOfMonthMap"), e->weekOfMonthMap,
                   sizeof e->weekOfMonthMap);
  if (rc == RC_OK)
    rc = getMapCut(verb, cuFieldOff(code, "dayOfWeekMap"), e->dayOfWeekMap, sizeof e->dayOfWeekMap);
  return rc;
}

}  // namespace

// The code is unsigned, so the upper bound is the only check needed: 9 gives "Restore Image", 10
// gives null.
const char* cuSchedActionName(uint32_t action) {
  return action <= CU_SCHED_ACTION_MAX ? kActionNames[action] : nullptr;
}

// Only sends; the answer must be fetched with RecvSchedResp before the session is used for another
// exchange. Note that llAddress comes before hlAddress in the parameters but after it in the verb;
// both are plain strings, so the compiler does not notice a swap.
int SendSchedQuery(Sess_o* sess, int queryType, const char* llAddress, const char* hlAddress) {
  constexpr unsigned code = VB_CSQryPending;
  CuBuild b;
  int rc = cuBuildStart(sess, code, b);
  if (rc != RC_OK) return rc;
  rc = putUpper(b, sess, cuFieldOff(code, "nodeName"), upperNode(sess).c_str());
  if (rc != RC_OK) return rc;
  if (queryType == CU_SCHED_QRY_ADDRESS) {
    cuPutU32(b, cuFieldOff(code, "addressType"), 1);
    rc = putUpper(b, sess, cuFieldOff(code, "hlAddress"), hlAddress);
    if (rc == RC_OK) rc = putUpper(b, sess, cuFieldOff(code, "llAddress"), llAddress);
    if (rc != RC_OK) return rc;
  }
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgQrySendFailed, rc);
  return rc;
}

int RecvSchedResp(Sess_o* sess, ScheduledCmd* cmd) {
  constexpr unsigned code = VB_CSQryPendResp;
  unsigned char* verb = nullptr;
  unsigned got = 0;
  int rc = recvChecked(sess, &verb, &got, "RecvSchedResp");
  if (rc != RC_OK) return rc;
  if (got != code || !fixedPartInside(verb, got)) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgUnexpected, got);
    return RC_SESSION_FAILURE;
  }
  // Cleared only after the right verb has arrived, so a failed receive or a wrong verb leaves the
  // caller's record as it was. From here on, fields that are not filled read as zero or empty.
  memset(cmd, 0, sizeof *cmd);
  static const unsigned oName = cuFieldOff(code, "scheduleName");
  unsigned char* name = nullptr;
  unsigned short nameLen = 0;
  rc = cuGetField(verb, oName, &name, &nameLen);
  if (rc != RC_OK) return rc;
  // An empty name is the server's way of saying that nothing is pending. It is no error: the
  // schedule's own fields stay zero, the settings at the end are still read, and the result is
  // RC_OK, so callers must look at schedName to see whether there is work.
  if (nameLen != 0) {
    // schedNameLen takes the length before conversion and cut. A name of 40 bytes gives 40 there,
    // though schedName holds no more than 30 characters, so it must not be used as an index into
    // schedName.
    rc = getTextCut(sess, verb, oName, kKindText, cmd->schedName, sizeof cmd->schedName,
                    &cmd->schedNameLen);
    if (rc != RC_OK) return rc;
    copyDate(&cmd->startDateToken, verb, cuFieldOff(code, "startDateToken"));
    cmd->startAttempt = cuGetU32(verb, cuFieldOff(code, "startAttempt"));
    cmd->stopAttempt = cuGetU32(verb, cuFieldOff(code, "stopAttempt"));
    cmd->action = cuGetU32(verb, cuFieldOff(code, "action"));
    const char* actionName = cuSchedActionName(cmd->action);
    if (actionName == nullptr) {
      TRACE(TR_SESSION, "RecvSchedResp(): Invalid action <%d> in schedule <%s>\n",
            static_cast<int>(cmd->action), cmd->schedName);
      return RC_SCHED_BAD_ACTION;
    }
    copyCut(cmd->actionName, sizeof cmd->actionName, actionName);
    rc = getTextCut(sess, verb, cuFieldOff(code, "options"), kKindText, cmd->options,
                    sizeof cmd->options);
    if (rc == RC_OK)
      rc = getTextCut(sess, verb, cuFieldOff(code, "objects"), kKindText, cmd->objects,
                      sizeof cmd->objects);
    if (rc != RC_OK) return rc;
  }
  cmd->maxRetries = static_cast<uint16_t>(cuGetU16(verb, cuFieldOff(code, "maxRetries")));
  cmd->retryWait = static_cast<uint16_t>(cuGetU16(verb, cuFieldOff(code, "retryWait")));
  cmd->schRefresh = static_cast<uint16_t>(cuGetU16(verb, cuFieldOff(code, "schRefresh")));
  cmd->serverSchMode = cuGetU32(verb, cuFieldOff(code, "serverSchMode"));
  return RC_OK;
}

int cuGetSchedCmd(Sess_o* sess, ScheduledCmd* cmd, int queryType, const char* llAddress,
                  const char* hlAddress) {
  int rc = SendSchedQuery(sess, queryType, llAddress, hlAddress);
  if (rc != RC_OK) return rc;
  rc = RecvSchedResp(sess, cmd);
  if (rc != RC_OK) TRACE(TR_SESSION, "cuGetSchedCmd: RecvSchedResp gave rc %d\n", rc);
  return rc;
}

// Under the test flag, and for the "Command" action, only 0 is success; otherwise anything below
// 12 is. A result of 8 therefore succeeds for "Selective" and "Os Command" but fails for
// "Command". The action is recognised by its stored name, not its number, so cmd should come from
// RecvSchedResp.
bool cuSchedResultSucceeded(const ScheduledCmd* cmd, int result) {
  if (TEST_IGNOREPOSTSCHEDULECMD.set) return result == 0;
  if (strcmp(cmd->actionName, kActionNames[CU_SCHED_ACTION_COMMAND]) == 0) return result == 0;
  // Results below 12 are warnings at worst; negative ones count as well.
  return result < 12;
}

int cuSendStartOp(Sess_o* sess, const ScheduledCmd* cmd) {
  return sendReport(sess, VB_CSStartOp, cmd, nullptr);
}

int cuSendSchedResult(Sess_o* sess, const ScheduledCmd* cmd, int result) {
  return sendReport(sess, VB_CSResults, cmd, &result);
}

// Sends the question without waiting; the answers stay in the session until cuReceiveScheds takes
// them one at a time.
int cuRequestScheds(Sess_o* sess) {
  constexpr unsigned code = VB_CSQrySchedules;
  CuBuild b;
  int rc = cuBuildStart(sess, code, b);
  if (rc != RC_OK) return rc;
  rc = putUpper(b, sess, cuFieldOff(code, "nodeName"), upperNode(sess).c_str());
  if (rc != RC_OK) return rc;
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgQrySendFailed, rc);
  return rc;
}

int cuReceiveScheds(Sess_o* sess, ScheduleEntry* entry) {
  static const unsigned oVote = cuFieldOff(VB_EndTxn, "vote");
  static const unsigned oReason = cuFieldOff(VB_EndTxn, "abortReasonCode");
  for (;;) {
    unsigned char* verb = nullptr;
    unsigned code = 0;
    int rc = recvChecked(sess, &verb, &code, "cuReceiveScheds");
    if (rc != RC_OK) return rc;
    if ((code == VB_EndTxn || code == VB_CSQrySchedResp || code == VB_CSQrySchedRespEnh) &&
        !fixedPartInside(verb, code))
      code = 0;  // a short answer is as unexpected as a wrong one
    if (code == VB_EndTxn) {
      // A vote other than abort ends the list, and so does an abort for CU_REASON_NO_MATCH, so a
      // query that matches nothing gives RC_FINISHED instead of an error. Any other abort reason
      // becomes the return code itself.
      if (verb[oVote] != CU_VOTE_ABORT || verb[oReason] == CU_REASON_NO_MATCH) return RC_FINISHED;
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgSchedsAborted, verb[oReason]);
      return verb[oReason];
    }
    if (code != VB_CSQrySchedResp && code != VB_CSQrySchedRespEnh) {
      // The code is read from the verb again because the local one may have been set to 0 for a
      // short answer.
      trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgUnexpected, cuVerbCode(verb));
      return RC_SESSION_FAILURE;
    }
    // Cleared on each pass, so nothing of an earlier schedule shows through in fields the plain
    // answer lacks. At the end of the list the entry is not filled and must not be used.
    memset(entry, 0, sizeof *entry);
    unsigned char* name = nullptr;
    unsigned short nameLen = 0;
    rc = cuGetField(verb, cuFieldOff(code, "scheduleName"), &name, &nameLen);
    if (rc != RC_OK) return rc;
    if (nameLen == 0) continue;  // the server's filler entry: the next verb
    const bool enhanced = code == VB_CSQrySchedRespEnh;
    rc = readEntry(sess, verb, code, entry,
                   enhanced ? "cuReceiveScheds(): Invalid action <%d> in enhanced schedule <%s>\n"
                            : "cuReceiveScheds(): Invalid action <%d> in schedule <%s>\n");
    if (rc == RC_OK && enhanced) rc = readEnhancedMaps(verb, entry);
    return rc;
  }
}
