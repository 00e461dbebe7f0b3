// The common initialisation of the daemon and the agent:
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
constexpr unsigned DI_KEY_DI_SESS = 4;      // a verb connection's (browser) session
constexpr unsigned DI_KEY_REST_OBJ = 5;     // the browser's restore objects
constexpr unsigned DI_KEY_VS_SESS = 8;      // the in-process virtual-server session

// Anchor int slot of the common start-up's result code.
constexpr unsigned DI_ANCHOR_START_CODE = 0;
// Anchor int slot of the agent-must-end flag (0 after start-up).
constexpr unsigned DI_ANCHOR_MUST_END = 1;
// One-byte session attribute set just before a browser session is deleted.
constexpr unsigned char DI_ATTR_ENDING = 31;
constexpr unsigned char DI_ENDING_DELETED = 101;

struct dsInitInfo;
// The start-up record diInit handed to the common start-up (the console
// hooks set its error fields); null before diInit.
extern dsInitInfo* diStartInfo;

// Builds the clean-up table, lets the program add to it (diCliSetCleanUp),
// runs the common start-up with the program's type and stores its result in
// the anchor. 0 and *anchor on success, else the start-up's code.
int diInit(DccAnchor** anchor, int argc, char** argv, cliType_t type);

// The program's hook: may add clean-up functions to the table of 14 entries.
void diCliSetCleanUp(void (**table)(void*));

// Deletes a session kept under a thread-specific key, then clears the calling
// thread's key 4, so that the session monitor never finds a deleted browser
// session. The hook, when set, is told of the session first.
void diCleanUpSess(void* session);
// Key 4: under diSessGlobalMutex marks the session ending and deletes it.
void diCleanUpDiSess(void* session);
// Key 8: deletes the virtual-server session.
void diCleanUpVSSess(void* session);
// Told of every session diCleanUpSess deletes, before it goes (the agent's
// application state forgets its current session there); null: nobody.
void diSetSessionDeletedHook(void (*hook)(Sess_o*));
