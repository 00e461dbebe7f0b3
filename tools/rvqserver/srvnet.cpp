/*
 * Sets up a listener, accepts connections from it and moves bytes over them in exact amounts. The
 * use flags and socket fields of a Comm_p tell which address family is in play: srvListen sets
 * them for the listener, srvAccept carries the choice over to the connection, and srvCloseSocket
 * clears the flags.
 */
#include "tools/rvqserver/srvnet.h"

#include <netinet/tcp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/unxsvc/pssock.h"

int srvListen(const char* address, int port, Comm_p* listener, int* boundPort, std::string* why) {
  bool v6 = strchr(address, ':') != nullptr;
  sockaddr_in a4{};
  sockaddr_storage a6{};
  sockaddr_in6* p6 = reinterpret_cast<sockaddr_in6*>(&a6);
  int ok =
      v6 ? inet_pton(AF_INET6, address, &p6->sin6_addr) : inet_pton(AF_INET, address, &a4.sin_addr);
  if (ok != 1) {
    *why = std::string("not an address: ") + address;
    return -1;
  }
  a4.sin_family = AF_INET;
  a4.sin_port = pshtons(static_cast<unsigned short>(port));
  p6->sin6_family = AF_INET6;
  p6->sin6_port = a4.sin_port;

  int sock = psTcpSocket(listener, v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    *why = std::string("socket: ") + strerror(errno);
    return -1;
  }
  (v6 ? listener->sockV6 : listener->sockV4) = sock;
  (v6 ? listener->useV6 : listener->useV4) = 1;
  int on = 1;
  psTcpSetsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (v6) psTcpSetSockOptV6ONLY(listener);
  if (psTcpBind(listener, &a4, sizeof a4, &a6, sizeof(sockaddr_in6)) != 0 ||
      psTcpListen(listener, 64) != 0) {
    *why = std::string("cannot listen on ") + address + " port " + std::to_string(port) + ": " +
           strerror(errno);
    // The reason is built before the close, which may change errno.
    psTcpClosesocket(listener);
    return -1;
  }
  socklen_t len = 0;
  // With port 0 the system picks the port, so the number is read back from the socket.
  if (psTcpGetsockname(listener, &a4, &len, &a6) != 0) {
    *why = std::string("getsockname: ") + strerror(errno);
    psTcpClosesocket(listener);
    return -1;
  }
  *boundPort = ntohs(v6 ? p6->sin6_port : a4.sin_port);
  return 0;
}

int srvAccept(Comm_p* listener, Comm_p* conn) {
  sockaddr_in a4{};
  sockaddr_in6 a6{};
  socklen_t l4 = sizeof a4, l6 = sizeof a6;
  int fd = psTcpAccept(listener, conn, &a4, &l4, &a6, &l6);
  if (fd < 0) return -1;
  bool v6 = listener->useV6 != 0;
  (v6 ? conn->sockV6 : conn->sockV4) = fd;
  (v6 ? conn->useV6 : conn->useV4) = 1;
  int on = 1;
  // Replies are whole verbs, each written at once: nothing gains by waiting.
  psTcpSetsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return 0;
}

void srvShutDown(Comm_p* comm) { psTcpShutDown(comm); }

void srvCloseSocket(Comm_p* comm) {
  psTcpClosesocket(comm);
  comm->useV4 = comm->useV6 = 0;
}

// Returns 0 once len bytes are in buf, 1 when the stream ended before the first of them, and -1 on
// a failure or an end partway.
int SrvSocketIo::readFull(unsigned char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    if (pos_ < end_) {
      size_t n = std::min(end_ - pos_, len - got);
      memcpy(buf + got, ahead_.data() + pos_, n);
      pos_ += n;
      got += n;
      continue;
    }
    // Reached only with the read-ahead used up, so bytes keep their order. With 10 bytes held and
    // 100000 wanted, the 10 are copied, then the other 99990 exceed 65536 and are received
    // straight into buf; a 4-byte read fills ahead_ instead.
    bool direct = ahead_.empty() || len - got >= ahead_.size();
    unsigned char* into = direct ? buf + got : ahead_.data();
    ssize_t n = psTcpRecv(comm_, into, direct ? len - got : ahead_.size(), 0);
    if (n == 0) return got == 0 ? 1 : -1;
    if (n < 0) return -1;
    if (direct) {
      got += static_cast<size_t>(n);
    } else {
      pos_ = 0;
      end_ = static_cast<size_t>(n);
    }
  }
  return 0;
}

int SrvSocketIo::writeAll(const unsigned char* data, size_t len) {
  size_t sent = 0;
  while (sent < len) {
    // MSG_NOSIGNAL turns a closed peer into a failed send rather than a SIGPIPE, which by default
    // ends the process.
    ssize_t n = psTcpSend(comm_, data + sent, len - sent, MSG_NOSIGNAL);
    if (n <= 0) return -1;
    sent += static_cast<size_t>(n);
  }
  return 0;
}
