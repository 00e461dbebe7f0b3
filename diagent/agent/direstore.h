// Restores, retrieves, deletes and retention events from the browser: the
// restore defaults (diBeginRestore) and the list of diRestore requests that
// makes one operation on one restore controller. The requests of a list are
// queued as they come; the one marked finished runs the whole operation on
// the session thread, and the exchange ends with exactly one diEndTxn. A
// failed request drains the rest of the list. The context of one operation
// lives in the connection's private word and under thread-data key 5, whose
// clean-up frees a context the browser left unfinished. Everything here runs
// on the connection's session thread.
#pragma once

#include <cstdint>

#include "diagent/dicu/dicurest.h"

struct Sess_o;
struct Attrib;
struct fileSpec_t;
struct ServerAttrib;
struct RestoreSpec_t;
class DccRestoreController;
class DdiBStatusOutput;

// The destination the checks refuse: missing, a bare file space, a link not
// to be followed, or a file system that does not answer.
constexpr int DI_RC_BAD_DESTINATION = 3027;

// The call-back record of one operation; nothing in the agent reads it.
struct diRestCallBackData_t {
  Sess_o* serverSess;
  Sess_o* browserSess;
  uint8_t detailLevel;  // the browser session's status-detail level
  int64_t createdSec;
  int64_t createdUsec;
  void* timer;
};

// Null when the timer cannot be made. Destroy ignores null.
diRestCallBackData_t* cgCreateRCBData(Sess_o* serverSess, Sess_o* browserSess);
void cgDestroyRCBData(diRestCallBackData_t* data);

// The handlers of the state machine. diBeginRestore: 0 or the failing code
// (nothing answered when neither session can be checked). diRestore: 3002
// after a queued unfinished request, 0 after diEndTxn, or the code of the
// session check before the run (nothing answered).
int diBeginRestore(Sess_o* serverSess, Sess_o* browserSess, void** dataP);
int diRestore(Sess_o* serverSess, Sess_o* browserSess, void** dataP);

// The context of *ctx, or a new one made for the two sessions (mode is the
// controller's threaded mode). Null when neither session can be checked or
// a part cannot be made.
PrivDiRestData_t* Initialize(Sess_o* serverSess, Sess_o* browserSess, PrivDiRestData_t** ctx,
                             DccRestoreController** controller, DdiBStatusOutput** statusOutput,
                             int* stopFlag, int mode);

// Frees a context and everything it owns; null is ignored. The clean-up of
// thread-data key 5.
void diCleanUpRestObjects(void* ctx);

// Reads and drops the rest of a failed list, up to and including the request
// marked finished; the verb in the buffer is decoded first. finished receives
// the last mark read.
void FlushRestoreRequests(Sess_o* serverSess, Sess_o* browserSess,
                          DccRestoreController* controller, int* finished);

// The request's source and destination from the context's latest request,
// checked: 0 or a code (102, 163, 3027 or a decode failure).
int CheckSetRestSpec(RestoreSpec_t* spec, Sess_o* sess, PrivDiRestData_t* ctx,
                     ServerAttrib* srvAttr, Attrib* attr, Attrib* baseAttr, unsigned fsID,
                     int isGroupLeader, int bsLocal, int keepNames);

// 0 when dest is an acceptable restore destination, else 3027.
int isValidRestDest(fileSpec_t* dest);

Sess_o* cgGetCurrentSession(Sess_o* preferred, Sess_o* fallback);

struct RestartEntry_t;
// Runs the restartable restore of entry again, to its end, on a context of
// its own: the operation's code (102 without the context or the request,
// 133 for a source that names no known file space).
int RestartRestore(Sess_o* serverSess, Sess_o* browserSess, RestartEntry_t* entry,
                   unsigned short confirms);
