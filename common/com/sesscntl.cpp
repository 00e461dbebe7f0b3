// Checking and logging on: not built yet; every entry answers a session failure.
#include "common/com/sesscntl.h"

#include "common/unx/rcodes.h"

// Answers session checking, logon and logoff calls with fixed results and looks at no argument:
// the int functions return RC_SESSION_FAILURE, ConnectionInfo does nothing, and the two functions
// that return a Sess_o give nullptr, which their callers must expect.
int CheckSession(Sess_o*, sessLoadPolicy_t) { return RC_SESSION_FAILURE; }
int CheckAndSwitchSession(Sess_o*, sessLoadPolicy_t, int) { return RC_SESSION_FAILURE; }
int Logon(Sess_o*) { return RC_SESSION_FAILURE; }
int LogonNewSession(Sess_o*) { return RC_SESSION_FAILURE; }
int ReopenSess(Sess_o*, sessReopenFeedback_t, void*) { return RC_SESSION_FAILURE; }
int AsNodeCheck(Sess_o*) { return RC_SESSION_FAILURE; }
int Logoff(Sess_o*) { return RC_SESSION_FAILURE; }
int Disconnect(Sess_o*) { return RC_SESSION_FAILURE; }
int IsConnected(Sess_o*) { return RC_SESSION_FAILURE; }
void ConnectionInfo(Sess_o*) { return; }
Sess_o* CreateVSSession(Sess_o*) { return nullptr; }
Sess_o* getVSSession(Sess_o*) { return nullptr; }
