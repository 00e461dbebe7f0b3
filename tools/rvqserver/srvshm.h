// The stand-in server's side of the shared-memory transport: listens on a
// loopback port for the control exchange, makes each connection's segment
// and four message queues (mode 0600, owned by the user id the client sends),
// runs the connection's verbs over them and removes them when the connection
// ends. Run by srvRun; the listener's thread and one thread per connection;
// the live connections' list is the listener thread's, stop() runs on the
// main thread after the accept thread has been told to end.
//
// Server side of the exchange (words: 4 bytes, host order):
//   send status 0; read the 3-byte request; send capability SHM_CAP_PROTOCOL2;
//   read the protocol (1 or 2; 2 is followed by the user id); read the
//   buffer size (SHM_BUFFER_SIZE); send status 0 and the segment's id; send
//   the keys: server full, server empty, client full, client empty; read the
//   final status (0 ready). At the end the server sends one word and waits,
//   at most SRV_SHM_CLOSE_WAIT_MS, for the client's echo.
// The segment holds SRV_SHM_BUFFERS buffers: 0 and 1 are announced to the
// client as empty; 2 and 3 carry the server's replies.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/unxsvc/pscomm.h"
#include "tools/rvqserver/srvconn.h"

class SrvLog;

constexpr int SRV_SHM_BUFFERS = 4;
constexpr int SRV_SHM_CLOSE_WAIT_MS = 5000;
// A client silent this long inside the exchange loses the connection.
constexpr int SRV_SHM_EXCHANGE_WAIT_MS = 10000;
constexpr uint32_t SRV_SHM_CLOSE_WORD = 0x5E55C105u;

// Serves one connection's verbs over io with connection id id.
using SrvShmServe = std::function<void(unsigned id, SrvConnIo& io)>;

class SrvShmListener {
 public:
  SrvShmListener(SrvLog& log, SrvShmServe serve, std::atomic<unsigned>* nextId);
  ~SrvShmListener();
  SrvShmListener(const SrvShmListener&) = delete;
  SrvShmListener& operator=(const SrvShmListener&) = delete;

  // Listens on 127.0.0.1 port (0: any, named in *boundPort) and starts
  // accepting. 0, or -1 with the reason in *why.
  int start(int port, int* boundPort, std::string* why);
  // Ends the listener and every connection (their objects are removed) and
  // waits for their threads.
  void stop();

 private:
  struct Live;
  void acceptLoop();

  SrvLog& log_;
  SrvShmServe serve_;
  std::atomic<unsigned>* nextId_;
  Comm_p listener_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex lock_;  // guards live_ between the accept thread and stop()
  std::list<std::unique_ptr<Live>> live_;
};
