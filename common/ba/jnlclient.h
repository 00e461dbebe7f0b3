// The journal daemon's client: sign-on, the journal state of a file space,
// notifications, pings, locks and closing, over named-pipe connections of
// the communication layer (jnlproto.h holds the verbs). Called by the backup
// and restore engines. No daemon runs on this
// platform: jnlSignon answers null and every caller skips its journal work.
// No lock: each connection is used by one thread at a time.
#pragma once

#include "common/ba/jnlproto.h"

struct Comm_p;
struct fileSpec_t;

constexpr int JNL_STATE_NOT_JOURNALED = FSNotJournaled;
constexpr int JNL_WRITE_RETRIES = 3;  // re-sign-ons after a severed pipe
constexpr int JNL_READ_WAITS = 10;    // timed-out waits of one read

// Response pipe names the client gives (jnlInitInbound).
#define JNL_RESP_SIGNON "jnlSignonResp"
#define JNL_RESP_FSID "jnlFsIdResp"
#define JNL_RESP_QUERY "jnlQryResp"
#define JNL_RESP_PING "jnlPingResp"

// A connection over the named-pipe method, in a memory pool of its own unless
// existing is given: listening when inbound, else opened. Null when the
// method cannot be loaded (here: always) or the pipe cannot be had.
Comm_p* jnlInitComm(const char* pipeName, int inbound, Comm_p* existing);
// A listening response pipe of this process and thread; its full name is
// copied back into name (JNL_PIPE_FIELD bytes) when name is given. Without
// journal support nothing is created and the answer is null.
Comm_p* jnlInitInbound(char* name);
// The session connection to the daemon, or null (always here, traced).
Comm_p* jnlSignon(Comm_p* existing);
// The journal state of the file space of spec into state: 906 without a
// session (state FSNotJournaled), -1 when no response pipe can be made, or
// the failing step's code.
int jnlContact(Comm_p* sess, Comm_p* resp, const char* server, const char* node,
               fileSpec_t* spec, int entireFs, jnlFlag& state);
// Writes the whole verb: 0, -191 or -192 (re-signs on after a severed pipe).
int jnlWrite(Comm_p* conn, unsigned char* verb, int async);
// One checked response into buf (JNL_BUF_SIZE bytes); its length into *len
// when given. 0, -1 (the daemon stopped answering), 113, or the read's code.
int jnlRead(Comm_p* sess, Comm_p* resp, unsigned char* buf, unsigned* len);
// Tells the daemon about an object; no response is read. jnlWrite's code, or
// 113 when the names do not fit the verb.
int jnlNotify(Comm_p* sess, const char* server, const char* node, const char* object,
              long objectTime, unsigned short objectType, jnlFlag flag, int async);
int jnlLock(Comm_p* sess, Comm_p* resp, unsigned short duration, fileSpec_t* fs);
int jnlUnlock(Comm_p* sess, Comm_p* resp, fileSpec_t* fs);
int jnlPing(Comm_p* sess);  // 1 when the daemon answered
void jnlShortPing(Comm_p* sess);
// Sends CloseSession, closes the connection and frees its pool; null is ignored.
int jnlClose(Comm_p* sess);
// Gives up a response pipe: ends its listening and sends PipeClose on sess.
int jnlClose(Comm_p* sess, Comm_p* resp);
