// Restartable restores: the node's restores that ended before completion,
// as the server keeps them. QUERY RESTORE lists them, RESTART RESTORE runs
// one again through the restore controller, CANCEL RESTORE has the server
// discard one. Main thread only; no lock.
#pragma once

struct Sess_o;
struct RestartList_t;
struct RestartEntry_t;
struct corrSTable_t;
class DccRestoreController;

// The two uses of the choosing prompt.
enum dsChooseRestartType_t : int { RESTART_CHOOSE_RESTART = 0, RESTART_CHOOSE_CANCEL = 1 };

// QUERY RESTORE: 0; 1 when the session check failed; 121 when there is
// none (message 11046); 102; or the server's code.
int QueryRE();
// CANCEL RESTORE: the server's answer to the cancel of the chosen entry;
// the session check's code; 101 when the user quit; 121 when there is none.
int CancelRestore();
// RESTART RESTORE once the command's controller exists: the result of
// queueing the chosen restore (its outcome reaches the user through the
// status output); 101 when the user quit; 121 when there is none; 102; or
// the code that kept the entry from becoming a request.
int HandleRestartRestore(Sess_o* sess, DccRestoreController* ctl, corrSTable_t* fsTable);

// Lists the entries and asks for one: 0 with it in *chosen; 101 when the
// user quit; -1 when the entry cannot be taken.
int ChooseRestartSession(RestartList_t* list, RestartEntry_t** chosen, dsChooseRestartType_t type);
// The listing, through the console pager; it stops when the user quits.
void RqcPrintRestQryResp(RestartList_t* list);
