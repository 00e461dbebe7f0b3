// The acceptor daemon's listeners: the TCP verb listeners (browser
// connection requests and the server's schedule prompts) and the HTTP
// listeners of the web client's pages, each with its acceptor and the thread
// that runs its accept loop. Made by the start-up sequence; each record is
// owned by its listener's thread for the life of the process. No lock: the
// port cells are atomic.
#pragma once

#include <atomic>

struct Thread_o;
struct tcpCommInfo_t;
struct acceptorObj_o;

struct Accept_o {
  Thread_o* thrd;
  tcpCommInfo_t* commInfo;
  // The cell handed to every session of this listener: for a TCP listener
  // the process-wide agent port, for an HTTP listener the port of the TCP
  // listener of the same protocol version.
  std::atomic<int>* portCell;
  acceptorObj_o* acceptor;
  int port;  // the port listened on, read back from the acceptor
  std::atomic<int> ownCell;  // the HTTP listener's cell
};

// Fixed settings of the listeners.
constexpr int CAD_TCP_SERVER_PORT = 1500;
constexpr int CAD_TCP_WINDOW = 64512;
constexpr int CAD_TCP_BUFFSIZE = 32768;
constexpr int CAD_HTTP_WINDOW = 32768;
constexpr int CAD_HTTP_BUFFSIZE = 31744;
// The HTTP port used when 0 is requested.
constexpr int CAD_HTTP_PORT_FOR_ZERO = 2121;
// Sessions each listener serves at once, and of them from one peer: with
// four listeners still well below the process's threads, so that what one
// port holds never stops the other or the scheduler. A connection beyond
// waits for a session to end, or is closed at once (acceptor.h).
constexpr int CAD_TCP_MAX_SESSIONS = 8;
constexpr int CAD_TCP_MAX_PEER_SESSIONS = 4;
constexpr int CAD_HTTP_MAX_SESSIONS = 12;
constexpr int CAD_HTTP_MAX_PEER_SESSIONS = 6;
// Daemon seconds a verb connection has from its accept for its first verb
// (a request head has HT_HEADER_SECONDS from its accept).
constexpr int CAD_FIRST_VERB_SECONDS = 30;

// Method 1 (IPv4) or 6 (IPv6). Null when the record, its acceptor or the
// listen point cannot be made.
Accept_o* tcpAcceptorInit(Thread_o* thrd, int port, unsigned short commMethod);
Accept_o* httpAcceptorInit(Thread_o* thrd, int port, unsigned short commMethod);
void setTcpCommOpts(tcpCommInfo_t* info, int port);
void setHttpCommOpts(tcpCommInfo_t* info, int port);

// Body of a listener's thread: the accept loop.
int acceptThread(void* listener);
// The listener's own address as its acceptor reports it (65 bytes).
void cadListenerAddress(Accept_o* listener, char* out);

