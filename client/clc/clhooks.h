// The command-line client's program hooks: console set-up, running out of
// memory, option override and option-error reporting, the login prompt, the
// pick list and the process switch. Declared for every program in
// common/unx/clhooks.h; this is the command-line client's set. clhooks.cpp
// (library rvqclcutil) holds the hooks the administrative client shares;
// the library rvqclc the three that each program supplies itself:
// clBetweenFiles (clprog.cpp), gsLoginCallback (clclogin.cpp) and
// pkPickHandler (pkrestore.cpp).
#pragma once

#include "common/unx/clhooks.h"

// The catalogue message that clReportOptionError prints first for a code
// (1036 for the codes it has no message of its own for), and the detail
// message it prints after 1036 (0 when none).
int clOptionErrorMessage(int rc);
int clOptionErrorDetail(int rc);

// The console utilities behind clConsoleInit and clConsoleTerm: the first
// saves the controlling terminal's mode (nothing without a terminal) and
// returns 0; the second sets a saved mode back while the process is in the
// terminal's foreground, so that the shell gets its terminal as it gave it.
int clUtConsoleInit();
void clUtConsoleTerm();

// The exit and clean-up hooks: nothing to do before the exit (0), and the
// clean-up may print (1).
int clUtExitingNotification(int rc);
int clUtCanPrintInCleanUp();
