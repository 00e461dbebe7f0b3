// The journal daemon's client side as the local file-system table asks it for
// the journal state of a file space. No journal daemon runs on this platform:
// sign-on answers null, so every file space is treated as not journaled.
// No state, no lock.
#pragma once

struct fileSpec_t;
struct jnlConn_t;

constexpr int JNL_STATE_NOT_JOURNALED = 3;

// A connection to the daemon, or null when none can be had (always here).
jnlConn_t* jnlSignon(jnlConn_t* conn);
// The journal state of the file space of spec into *state: 906 without a
// connection (state JNL_STATE_NOT_JOURNALED).
int jnlContact(jnlConn_t* conn, jnlConn_t* secondConn, const char* serverName, const char* nodeName,
               fileSpec_t* spec, int entireFs, int* state);
void jnlClose(jnlConn_t* conn);  // null is ignored
