// The daemon's TCP verb port: the session thread that serves one accepted
// connection (a browser's connection request or the server's schedule
// prompt), its verb dispatcher, and the registration of the daemon's address
// with the server. Session threads run in parallel, one per connection; they
// share the agent port and the scheduler's waiting flag (atomic cells) and
// start the agent under the agent start lock (psdiproc.h).
#pragma once

struct Sess_o;
struct Thread_o;
class clientOptions;

// What the first verb of a connection asks for.
enum cadVerbType_t : int {
  cadConnectionRequest = 0,
  cadSchedulePing = 1,  // accepted: the scheduler is to run
  cadNothing = 2,
};

// The longest node name a schedule ping may carry.
constexpr unsigned CAD_PING_NAME_MAX = 64;
// The schedule ping (short header): node-name offset and length, then the
// variable area with the name in the server's code set, not terminated.
constexpr unsigned CAD_PING_NAME_OFF = 4;
constexpr unsigned CAD_PING_NAME_LEN = 6;
constexpr unsigned CAD_PING_VAR_AREA = 8;
// Result of a ping whose name is malformed or not this node's.
constexpr int CAD_RC_BAD_PING = 307;

// Session function of the TCP verb listeners.
int sessionThread(void* arg);
// Receives one verb and classifies it: 0, 307 for a ping that is not for
// this node, 136 for an unknown verb, or the receive's code.
int cadReceiveAndProcessVerbs(Sess_o* sess, cadVerbType_t* kind);
// Signs on with the daemon's options and, when the server offers the
// function, registers the daemon's address and port. The sign-on's or the
// exchange's code; never stops the daemon.
int RegisterCad(clientOptions* opts, int port, Thread_o* thrd);
