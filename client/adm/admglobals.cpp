/*
 * Defines the client's shared settings and one reset for them. Each initial value stands twice, in
 * the definition and in admResetGlobals, so a change to one must be made in the other.
 */
#include "client/adm/admglobals.h"

#include <cstring>

int mode = ADM_MODE_INTERACTIVE;
int justdoit = 0;
int itemcommit = 0;
int quietmode = 0;
int echoall = 0;
int commadelim = 0;
int tabdelim = 0;
int displayMode = ADM_DISPLAY_AUTO;
int dataOnly = 0;
int fileout = 0;
char outfile[ADM_OUTFILE_MAX + 1] = "";
FILE* outlist = nullptr;
int fileopenrc = 0;
int batchRedirectOutput = 0;
int newlineAfterPrompt = 0;
int alwaysPrompt = 0;
int checkAliasHalt = 0;
char fullcmd[ADM_CMD_MAX + 1] = "";
int maxrc = 0;
char CommitCmd[30] = "";
char RollbackCmd[30] = "";
Sess_o* staticSessP = nullptr;
int macrolevel = 0;
// Level 0 is a real redirection level, outside macros, so "none" has to be -1.
int redirectlevel = -1;
FILE* redirectfileout = nullptr;

void admResetGlobals() {
  mode = ADM_MODE_INTERACTIVE;
  justdoit = itemcommit = quietmode = echoall = commadelim = tabdelim = 0;
  displayMode = ADM_DISPLAY_AUTO;
  dataOnly = fileout = fileopenrc = batchRedirectOutput = 0;
  outfile[0] = '\0';
  // Only the pointer is dropped; the stream is not closed, so its owner must close it first.
  outlist = nullptr;
  newlineAfterPrompt = alwaysPrompt = checkAliasHalt = 0;
  fullcmd[0] = '\0';
  maxrc = 0;
  CommitCmd[0] = RollbackCmd[0] = '\0';
  staticSessP = nullptr;
  macrolevel = 0;
  redirectlevel = -1;
  redirectfileout = nullptr;
}
