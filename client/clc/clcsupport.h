// The command handlers' and the scheduler's small helpers of the
// command-line client: the failure reporter, SET PASSWORD, and the console
// callback of the scheduler's sleep. Called on the main thread; no lock.
#pragma once

#include "common/opt/optiontable.h"

struct Sess_o;

// Reports a command's failure: raises the global return code by rc's
// message and, unless rc is a quiet one (0, 121, 144, 159), tells the user:
// 168 as message 1503 on standard error, others through the session's log.
void ProcessError2(int rc, Sess_o* session, char* detail1, char* detail2, char* detail3, int number,
                   char* sourceFile, unsigned short sourceLine);

// SET PASSWORD with no operand (both passwords prompted for), the current
// one, or the current and the new one: NewPassword's result; 1 after
// message 1102 for three or more.
int SetPassword(cliType_t type, char** operands, unsigned short count, Sess_o* session);

// The scheduler's sleep callback; data is the client's control block. 140
// to go on, 101 when the user pressed Q while output goes to a terminal.
int clcSleepCallbackFunc(unsigned short event, void* timer, void* data);

// Events of the sleep callback.
constexpr unsigned short CLC_SLEEP_BEGINS = 0, CLC_SLEEP_POLL = 1, CLC_SLEEP_TICK = 2,
                         CLC_SLEEP_ENDS = 3, CLC_SLEEP_SUSPEND = 5;
