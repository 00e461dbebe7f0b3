// The agent's listening endpoints and session threads: one acceptor thread
// per endpoint (IPv4, and IPv6 with that method) starts a "Session Function"
// thread per browser connection, which builds the connection's options and
// sessions under the thread's keys and runs the verb state machine. Each
// session thread owns its sessions and connection; the acceptor record
// belongs to its acceptor thread.
#pragma once

struct Thread_o;
struct tcpCommInfo_t;
struct acceptorObj_o;
struct Sess_o;

struct Accept_o {
  Thread_o* thrd;
  tcpCommInfo_t* commInfo;  // owned
  void* extra;              // always empty here; freed with the record
  acceptorObj_o* acceptor;  // owned
  int port;                 // the port really listened on
};

// The endpoint's fixed TCP settings.
constexpr int AGENT_TCP_SERVER_PORT = 1500;
constexpr int AGENT_TCP_WINDOW = 64512;
constexpr int AGENT_TCP_BUFFSIZE = 32768;
// Sessions each endpoint serves at once, and of them from one peer, leaving
// the process's other threads to the operations the sessions run; a
// connection beyond waits for a session to end, or is closed at once
// (acceptor.h). Seconds a connection has for its first verb, and from its
// accept to sign on, whatever it sends before; sessions not signed on hold
// half of them at most, the oldest ended for a new one.
constexpr int AGENT_MAX_SESSIONS = 8;
constexpr int AGENT_MAX_PEER_SESSIONS = 4;
constexpr int AGENT_FIRST_VERB_SECONDS = 10;
constexpr int AGENT_SIGNON_SECONDS = 120;
constexpr int AGENT_MAX_UNSIGNED_SESSIONS = AGENT_MAX_SESSIONS / 2;
// Milliseconds of one of the seconds above: 1000, or for the tests the
// environment variable RVQAGENT_TEST_SECOND_MS (1 to 1000).
int agentSecondMs();
// The thread result of a connection without server or virtual-server session.
constexpr int AGENT_RC_SESSION_SETUP = 3026;

// Method 1 (IPv4) or 6 (IPv6); the test flag DIAGENTTCPPORT overrides the
// port. Null when the record, its acceptor or the listen point cannot be made.
Accept_o* tcpAcceptorInit(Thread_o* threads, int port, unsigned short method);
void setTcpCommOpts(tcpCommInfo_t* info, int port);
// Body of an acceptor thread; 0.
int acceptThread(void* acceptRecord);
void acceptThreadCleanup(void* acceptRecord);
// The thread of one browser connection: 0 after the state machine ran, -1 or
// 102 when it could not be set up.
int sessionThread(void* connectionRecord);
// Closes the listening endpoints of the running acceptor threads, so that
// their accept loops return; does not wait.
void agentStopAcceptors();
// The calling thread's virtual-server session, else one made for the server
// session (not stored); null when neither.
Sess_o* diGetVSSession(Sess_o* server);
