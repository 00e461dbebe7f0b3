// The common initialisation of the daemon (and, once it lands, the agent):
// the session clean-up table by thread-specific key, the program's own
// additions to it, the common start-up, and the program hooks the common
// library calls by name. Called once by the program's start-up, on the main
// thread before any other thread runs.
#pragma once

#include "common/unx/clitype.h"

class DccAnchor;
struct Sess_o;

// Thread-specific keys of the daemon's sessions (the thread manager's indices).
constexpr unsigned DI_KEY_SERVER_SESS = 3;  // the registration's server session
constexpr unsigned DI_KEY_DI_SESS = 4;      // a verb connection's session

// Anchor int slot of the common start-up's result code.
constexpr unsigned DI_ANCHOR_START_CODE = 0;

// Builds the clean-up table, lets the program add to it (diCliSetCleanUp),
// runs the common start-up with the program's type and stores its result in
// the anchor. 0 and *anchor on success, else the start-up's code.
int diInit(DccAnchor** anchor, int argc, char** argv, cliType_t type);

// The program's hook: may add clean-up functions to the table of 14 entries.
void diCliSetCleanUp(void (**table)(void*));

// Deletes a session kept under a thread-specific key.
void diCleanUpSess(void* session);
