// Schedule verbs: the scheduler's question for the node's next scheduled
// command, the start and result reports of that command, and the list of the
// node's schedules for the query-schedules command. Called by the scheduler
// and the query command; no lock of its own, the caller owns the session.
//
// Wire layouts are the verb catalogue's (common/ut/verbs.def). Every text
// travels under field kind 9 (the description: kind 4). The server's texts
// and maps are cut to the record's fields: a longer one loses its tail.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;

// Field sizes of the records, terminator included where the field is a text.
constexpr unsigned CU_SCHED_CMD_NAME_SIZE = 31;    // up to 30 characters
constexpr unsigned CU_SCHED_ENTRY_NAME_SIZE = 30;  // up to 29 characters
constexpr unsigned CU_SCHED_ACTION_NAME_SIZE = 14;
constexpr unsigned CU_SCHED_TEXT_SIZE = 512;  // options and objects
constexpr unsigned CU_SCHED_DESC_SIZE = 258;
constexpr unsigned CU_SCHED_MONTH_MAP = 2;
constexpr unsigned CU_SCHED_DAY_OF_MONTH_MAP = 8;
constexpr unsigned CU_SCHED_WEEK_OF_MONTH_MAP = 1;
constexpr unsigned CU_SCHED_DAY_OF_WEEK_MAP = 3;

// Actions of a schedule; a code above CU_SCHED_ACTION_MAX is refused with
// RC_SCHED_BAD_ACTION.
constexpr uint32_t CU_SCHED_ACTION_COMMAND = 6;
constexpr uint32_t CU_SCHED_ACTION_MAX = 9;
// The action's name as the readers store it, or null above the last code.
const char* cuSchedActionName(uint32_t action);

// Query type of cuGetSchedCmd: the server is to contact the client at the
// address the two address parts carry.
constexpr int CU_SCHED_QRY_ADDRESS = 2;

// The next scheduled command (CSQryPendResp).
struct ScheduledCmd {
  char schedName[CU_SCHED_CMD_NAME_SIZE];  // empty when nothing is pending
  uint16_t schedNameLen;                   // bytes of the name as received
  nfDate startDateToken;  // this start of the schedule; sent back in CSStartOp and CSResults
  uint32_t startAttempt;
  uint32_t stopAttempt;
  uint32_t action;
  char actionName[CU_SCHED_ACTION_NAME_SIZE];
  char options[CU_SCHED_TEXT_SIZE];
  char objects[CU_SCHED_TEXT_SIZE];
  // Filled from every answer, pending schedule or not.
  uint16_t maxRetries;
  uint16_t retryWait;
  uint16_t schRefresh;
  uint32_t serverSchMode;
};

// One schedule of the node (CSQrySchedResp or CSQrySchedRespEnh).
struct ScheduleEntry {
  char schedName[CU_SCHED_ENTRY_NAME_SIZE];
  char description[CU_SCHED_DESC_SIZE];
  uint32_t startAttempt;
  uint32_t action;
  char actionName[CU_SCHED_ACTION_NAME_SIZE];
  char options[CU_SCHED_TEXT_SIZE];
  char objects[CU_SCHED_TEXT_SIZE];
  uint16_t priority;
  uint32_t duration, durUnits;
  uint32_t period, perUnits;
  uint32_t dayOfWeek;
  nfDate expireDate;
  uint16_t schedStyle;  // 0 from CSQrySchedResp
  // Raw bit maps of the enhanced answer, zero otherwise.
  unsigned char monthMap[CU_SCHED_MONTH_MAP];
  unsigned char dayOfMonthMap[CU_SCHED_DAY_OF_MONTH_MAP];
  unsigned char weekOfMonthMap[CU_SCHED_WEEK_OF_MONTH_MAP];
  unsigned char dayOfWeekMap[CU_SCHED_DAY_OF_WEEK_MAP];
};

// CSQryPending, then its answer into *cmd: 0, or the first failing step's
// code. hlAddress and llAddress are sent only with CU_SCHED_QRY_ADDRESS.
int cuGetSchedCmd(Sess_o* sess, ScheduledCmd* cmd, int queryType, const char* llAddress,
                  const char* hlAddress);
int SendSchedQuery(Sess_o* sess, int queryType, const char* llAddress, const char* hlAddress);
// 0, RC_SCHED_BAD_ACTION, RC_SESSION_FAILURE for another verb, or the
// receive's or a conversion's code; *cmd is cleared first.
int RecvSchedResp(Sess_o* sess, ScheduledCmd* cmd);

// CSStartOp and CSResults, answered by ConfirmResp: 0 when it says yes,
// RC_SCHED_REFUSED otherwise, RC_SESSION_FAILURE for another verb or no send
// buffer, or the session's code.
int cuSendStartOp(Sess_o* sess, const ScheduledCmd* cmd);
int cuSendSchedResult(Sess_o* sess, const ScheduledCmd* cmd, int result);
// CSResults' successful flag for an operation's result.
bool cuSchedResultSucceeded(const ScheduledCmd* cmd, int result);

// CSQrySchedules inside the caller's transaction, then one schedule per
// cuReceiveScheds: 0, RC_FINISHED at the end of the list, the server's abort
// reason, RC_SCHED_BAD_ACTION, RC_SESSION_FAILURE for another verb, or the
// session's code. An entry without a name is skipped.
int cuRequestScheds(Sess_o* sess);
int cuReceiveScheds(Sess_o* sess, ScheduleEntry* entry);
