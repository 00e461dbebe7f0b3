// The top-level handlers of the commands that take sub-commands: each checks
// what its sub-command needs (a signed-on session, a server function, a
// platform capability) and calls the sub-command's handler; also MACRO, the
// console pager the listings print through, and the system-object types of
// the sub-commands. Called by the dispatcher on the main thread; no lock.
#pragma once

#include <cstdint>

struct Sess_o;

// Results of the handlers besides 0 and the handlers' own codes.
constexpr int RQC_NOT_SERVED = 1;        // the sub-command is not one the handler serves
constexpr int RQC_REFUSED = -1;          // refused after a reported error
constexpr int RQC_FUNCMAP_REFUSED = 929;  // the server's function map or a proxy session
constexpr int RQC_SERVER_LACKS = 3030;    // the server lacks the function
constexpr int RQC_UNSUPPORTED = 4321;     // the platform does not serve the request
// The pager's answers.
constexpr int RQC_PAGER_EMPTY = 999;
constexpr int RQC_PAGER_QUIT = 101;
constexpr int RQC_PAGER_STOP = 121;
// No paging at all: the listing's row count.
constexpr int RQC_NO_PAGING_ROWS = 9999;

int RqcQueryTop();
int RqcShowTop();
int RqcRestoreTop(Sess_o* sess);
int RqcBackupTop(Sess_o* sess);
int RqcDeleteTop();
int RqcSetTop();
int RqcCancelTop();
int RqcMonitorTop();
int RqcTestTop();
int RqcRestartTop();
int RqcWithdrawTop(Sess_o* sess);
int RqcGenerateTop();
int RqcListTop();
// Opens the first operand as the next macro file: 0, or -1 after message
// 1145 (ten are open already), 1079 (no operand) or 1146 (cannot be opened).
int RqcMacro();

// The platform's refusal of a request it cannot serve (system objects, ASR,
// system state, the TSA and disk queries, and what the platform layer says
// it lacks): message 1184 on standard error with the command and the
// sub-command or option text; RQC_UNSUPPORTED.
int rqcPlatformRefuses(const char* command, const char* what);

// Prints one response line of a listing under the command's column headings,
// cut into pieces of the console's width, asking the scroll prompt when a
// page is full. 0; 999 for an empty line; 101 when the user quit at the
// prompt; 121 when paging stopped otherwise.
int RqcDisplayResp(const char* line, int* lineCounter);
// A new command's listing starts on its first page, with its headings.
void rqcPagerReset();

// The object-type bit of a system-object sub-command code, 0 for any other.
uint32_t RqcSubfuncToObjectType(uint8_t subCode);
// The first count entries of types: for SYSTEMOBJECT every kind in table
// order, else the code's own type; zeros after.
void RqcBuildObjectTypeArray(uint8_t subCode, uint32_t* types, uint8_t count);
