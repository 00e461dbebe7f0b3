// The verb state machine of one browser connection: it receives a verb on
// the browser session, finds the verb among the rows of the current state,
// calls the row's handler and moves to the state the handler's result picks.
// Runs in the connection's session thread; the machine and its private word
// belong to that thread. The handler table is written only at start-up (by
// the units that bring their handlers, and by tests) before any connection.
#pragma once

struct Sess_o;

// Every handler: the server session, the browser session and the
// connection's private word. 0 the row's next state, 3002 its alternative,
// any other value ends the connection.
typedef int (*diHandler_t)(Sess_o* server, Sess_o* browser, void** privateWord);

constexpr int DI_RC_ALTERNATIVE = 3002;
constexpr int DI_STATE_END = 11;
// The ready state: the browser has signed on.
constexpr int DI_STATE_READY = 3;
constexpr int DI_STATE_COUNT = 10;

// The handlers the table names.
enum diHandlerId : int {
  dhNone = -1,
  dhQueryDTNFormat, dhIdentify, dhPingResp, dhSignOn, dhSignOnAuth, dhBeginVerUpd, dhVerUpd,
  dhBeginTxn, dhEndTxn, dhEndProc, dhBeginBackup, dhBeginRestore, dhFSDelete, dhSignOnThruApi,
  dhRemoteOpProgress, dhGetPreferences, dhSetPreferences, dhLoadToc, dhInclExcl, dhGetIEInfo,
  dhPreview, dhSendOption, dhCwAppInit, dhProcessOptions, dhCwAppTerm, dhBackup, dhRestore,
  dhArchQuery, dhArchDescQuery, dhBackQuery, dhGetCorrTable, dhGetDirEntries,
  dhGetRestartList, dhProcessRestart, dhMCQry, dhObjInfoQry, dhObjSetDescQuery, dhObjSetQuery,
  dhQryAuthNodes, dhQryNodes, dhQryRemoteOperations, dhPolicyInfoQuery, dhNodeAccessQuery,
  dhSetNodeAccess, dhVSSQry, dhZelQry, dhQueryDatabase, dhBackupDb, dhQueryMvxNodes,
  dhVSSQryComponents,
  dhCount
};

struct diStateRow {
  unsigned verb;
  int next;
  int nextOnAlternative;
  diHandlerId handler;
};

struct diStateEntry {
  int rows;
  const diStateRow* row;
};

// The table, one entry per state 0-9.
extern const diStateEntry stateTab[DI_STATE_COUNT];

// Installs a handler (null restores the built-in one); returns the one it replaced.
diHandler_t diSetHandler(diHandlerId id, diHandler_t handler);
diHandler_t diGetHandler(diHandlerId id);

// One step: the row of `state` for `verb`, its handler run. The next state
// (11 ends the machine with 0) or -1 with *rc the code that ends it (113 for
// a verb the state does not take).
int diStateStep(int state, unsigned verb, Sess_o* server, Sess_o* browser, void** privateWord,
                int* rc);

// Runs the machine for one connection: 0 after a disconnect, else the code
// that ended it (the receive's, 113, or a handler's).
int diSessionManager(Sess_o* server, Sess_o* browser);

// The small handlers of the machine itself.
int diBeginTxn(Sess_o* server, Sess_o* browser, void** privateWord);
int diEndTxn(Sess_o* server, Sess_o* browser, void** privateWord);
// diKillProcess: hands the abort code to the record the private word points
// to (its first word) and calls the record's abort handler (its second).
int diEndProc(Sess_o* server, Sess_o* browser, void** privateWord);

// The record diEndProc expects behind the private word.
struct diAbortRecord {
  unsigned abortCode;
  diHandler_t abortHandler;
};
