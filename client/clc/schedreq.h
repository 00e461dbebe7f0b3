// The scheduler's requestor of server-initiated sessions in prompted mode:
// the listener the server contacts, the wait for its schedule ping and, when
// only the server may open sessions, the main session the server opened,
// kept signed on and pinged every second by the monitor thread, over which
// every further session is asked for. Used by the scheduler's thread, by any
// thread that opens a session (through the session layer's seam) and by the
// monitor; the requestor's lock serialises all use of the main session.
#pragma once

#include <atomic>
#include <memory>

struct Comm_p;
struct MutexDesc;
struct Sess_o;
struct acceptorObj_o;
class clientOptions;

// OpenClientSession and CSEndSchedPing: the short header alone.
//   0  2  total length = 4 (big-endian)
//   2  1  verb code
//   3  1  0xA5
constexpr unsigned char SR_VERB_OPEN_CLIENT_SESSION = 0xA4;
constexpr unsigned char SR_VERB_END_SCHED_PING = 0xA6;
constexpr unsigned SR_SHORT_VERB_LEN = 4;
// Bytes of the server's CSSchedPing the main session keeps while it signs on.
constexpr unsigned SR_PING_KEPT = 72;
// How long a connection the client asked the server for may take.
constexpr unsigned SR_CONNECT_BACK_SECONDS = 30;
// The monitor's pause between pings of the main session.
constexpr int SR_MONITOR_PERIOD_MS = 1000;

struct srMonitorCtl;

class DccSessionRequestor {
 public:
  // Stores the values and COMMMETHOD, makes the listener (not yet
  // listening) and the lock.
  DccSessionRequestor(clientOptions* options, int persistent, int nonBlocking);
  // Stops the monitor and waits until it no longer touches the requestor,
  // then deletes the main session, the listener and the lock.
  virtual ~DccSessionRequestor();
  DccSessionRequestor(const DccSessionRequestor&) = delete;
  DccSessionRequestor& operator=(const DccSessionRequestor&) = delete;

  // Starts the listener on TCPCLIENTPORT and makes the main session object:
  // 0, the listener's code, or 102 without memory.
  virtual int srInit();
  // The listener's address (1) or port (2) as text into out (65 bytes);
  // non-zero on success.
  virtual int acceptorGetValue(unsigned char which, void* out);
  // The next inbound connection from the server into comm. With askServer 1
  // the server is first asked over the main session to connect back, and
  // the connection must come within 30 seconds; with 0 the wait has no
  // limit. A connection from another address than TCPSERVERADDRESS's is
  // closed and the wait goes on. 0; 101 when the user stopped the wait; 136
  // without a send buffer; else the send's or the accept's code.
  virtual int getConnection(Comm_p* comm, int askServer);
  // Waits for the server's schedule ping: 0 once contacted, 101 when
  // stopped, or a sign-on failure that ends the waiting.
  virtual int waitForServerTap();
  // The monitor thread "Session Requestor Monitor": 0, or the start's code.
  virtual int startMonitorThread();
  // The monitor's loop: pings the main session every second while it is
  // open, until the requestor stops it or the thread is asked to end.
  virtual void Monitor();
  // Ends a kept main session (CSEndSchedPing, sign-off): 0; 0 at once when
  // none is open; 136 without a send buffer.
  virtual int closeMainSession();
  // One ping of the open main session; a failure closes it for the
  // scheduler (mainOpen 0). 0 at once when none is open.
  virtual int pingMainSession();
  virtual int isPersistent();
  // The server's code page for the main session's texts.
  virtual void setServCharSet(unsigned char cs);

  int isMainOpen() const { return mainOpen.load(); }

 private:
  // One contact on the main session's connection: the ping's check or, when
  // persistent, the sign-on. *keepWaiting cleared when a failure ends it.
  int takeContact(bool* keepWaiting);
  void cleanUpContact();

  int commMethod;
  clientOptions* options;  // not owned
  int persistent;
  int nonBlocking;
  // Read by the monitor without the lock; written under it.
  std::atomic<int> mainOpen{0};
  int monitorStarted = 0;
  Sess_o* mainSession = nullptr;  // owned
  struct Priv {
    acceptorObj_o* acceptor;
    MutexDesc* lock;
  };
  Priv* priv;  // owned
  std::shared_ptr<srMonitorCtl> monitor;  // shared with the monitor thread
};

// The process's requestor; null unless the scheduler works in prompted mode
// without a timer file. Written by the scheduler's thread only.
extern DccSessionRequestor* srP;
// Deletes the process's requestor and makes r the new one (null: none); a
// persistent one becomes the session layer's source of connections.
void schedSetRequestor(DccSessionRequestor* r);
