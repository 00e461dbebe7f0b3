// The stand-in server's sockets over the platform's socket layer: the
// listener on one address and port, accepting, and a connection's byte
// stream for the verb reader and the replies. No lock; a connection's stream
// is used by its own thread, and shut down by the main thread at the end.
#pragma once

#include <string>
#include <vector>

#include "common/unxsvc/pscomm.h"
#include "tools/rvqserver/srvconn.h"

// Listens on address (IPv4 dotted or IPv6) and port (0: any free one, which
// *boundPort then names). 0, or -1 with the reason in *why.
int srvListen(const char* address, int port, Comm_p* listener, int* boundPort, std::string* why);
// The next connection into *conn: 0, or -1 when the listener failed or was
// shut down.
int srvAccept(Comm_p* listener, Comm_p* conn);
// Ends a listener or connection so that a thread blocked on it returns.
void srvShutDown(Comm_p* comm);
void srvCloseSocket(Comm_p* comm);

// With read-ahead, one receive may bring several verbs, kept for the next
// reads; only for a stream nothing else reads (the shared-memory exchange
// hands its socket to a watcher and reads without it).
class SrvSocketIo : public SrvConnIo {
 public:
  explicit SrvSocketIo(Comm_p* comm, bool readAhead = false) : comm_(comm) {
    if (readAhead) ahead_.resize(kReadAhead);
  }
  int readFull(unsigned char* buf, size_t len) override;
  int writeAll(const unsigned char* data, size_t len) override;

 private:
  static constexpr size_t kReadAhead = 65536;  // reads of this much go straight to the caller
  Comm_p* comm_;
  std::vector<unsigned char> ahead_;  // ahead_[pos_, end_) received, not yet read
  size_t pos_ = 0, end_ = 0;
};
