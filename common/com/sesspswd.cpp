// Passwords: not built yet; every entry answers a session failure.
#include "common/com/sesscntl.h"

#include "common/unx/rcodes.h"

int GetPassword(Sess_o*) { return RC_SESSION_FAILURE; }
int NewPassword(Sess_o*, char*, char*) { return RC_SESSION_FAILURE; }
int scSetPassword(Sess_o*) { return RC_OK; }  // nothing to reset until passwords are built
int PasswordExpired(Sess_o*) { return RC_SESSION_FAILURE; }
int PasswordExpiredGenerate(Sess_o*) { return RC_SESSION_FAILURE; }
int PasswordExpiredPrompt(Sess_o*) { return RC_SESSION_FAILURE; }
int OpenRegistration(Sess_o*) { return RC_SESSION_FAILURE; }
int cuUpdatePassword(Sess_o*, char*, int) { return RC_SESSION_FAILURE; }
int cuUpdVerifier(Sess_o*, char*) { return RC_SESSION_FAILURE; }
int cuSendVerUpdVerb(Sess_o*, char*, unsigned, char*, unsigned) { return RC_SESSION_FAILURE; }
