// The daemon's own program hooks: those the common library calls by name
// that differ from the agent's.
#include <unistd.h>

#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"

int clConsoleInit(dsInitInfo*) { return 0; }
int clConsoleReset(dsInitInfo*) { return 0; }
void clConsoleTerm() {}
void clOverrideOptions(clientOptions*) {}
int clBetweenFiles(int, char**) { return 0; }
void SwitchProcess(unsigned char) {}
// The daemon has no terminal to prompt on: every login question answers 0.
int gsLoginCallback(unsigned short, loginStruct_t*) { return 0; }
int pkPickHandler(void*, char*, int) { return 4321; }
int clNoMemAlertHandler() { return 1; }
int clNoMemAbortHandler() { return RC_NO_MEMORY; }
int clUtIsStdinRedirected() { return isatty(STDIN_FILENO) ? 0 : 1; }
