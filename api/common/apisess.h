// Session start and end of the interface library: a handle with its options
// object and session, the caller's node, owner and password checked, the
// sign-on, the data-encryption key and the node's file-space table. Session
// starts are serialised by rvqInit_mutex; a handle is used by one thread at a
// time (the caller's rule).
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"

struct S_DSANCHOR;
struct DSDATA;

// The body of kvrInitEx (enhanced 1) and rvqInit (enhanced 0: the user
// sign-on is never used).
int ApiInitEx(uint32_t* handleP, kvrInitExIn_t* in, kvrInitExOut_t* out, int enhanced);
int apiSessionPrep(S_DSANCHOR* anchor, char* owner, char* applType, int crossPlatform);
int CheckNodeName(S_DSANCHOR* anchor, char* node, char* owner);
// Creates the handle's file-space table when it has none and loads it.
int GetMyFSTable(DSDATA* data);
