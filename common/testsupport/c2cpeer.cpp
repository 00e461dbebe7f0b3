/*
 * Plays a daemon and an agent on the loopback interface, each on its own thread: the daemon
 * answers a connection request with the agent's port, and the agent serves one session at a time.
 * Each verb the agent reads is recorded, then answered by a script for its code, else by a
 * built-in reply or not at all. Scripts and records are shared with the test's thread under one
 * mutex. Both threads poll in 50 ms steps to notice the stop flag.
 */
#include "common/testsupport/c2cpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "common/cu/iccuconn.h"
#include "common/cu/iccutxn.h"
#include "common/enc/crypto.h"
#include "common/signon/sesscntl.h"
#include "common/unx/byteorder.h"
#include "common/ut/verbcodes.h"

namespace testsupport {

namespace {

constexpr size_t kBufSize = 64 * 1024;

// The zeroed address asks for port 0, so the system picks a free port and getsockname tells which.
int listenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

bool readAll(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The length comes from the verb's own header: four bytes at offset 8 when byte 2 is 8, else two
// bytes at offset 0. MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE
// that could end the test process.
bool writeVerb(int fd, const unsigned char* v) {
  size_t n = v[2] == 8 ? GetFour(v + 8) : GetTwo(v);
  while (n > 0) {
    ssize_t w = send(fd, v, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    v += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool readVerb(int fd, unsigned char* buf) {
  if (!readAll(fd, buf, 4)) return false;
  size_t header = 4;
  if (buf[2] == 8) {
    if (!readAll(fd, buf + 4, 8)) return false;
    header = 12;
  }
  size_t len = buf[2] == 8 ? GetFour(buf + 8) : GetTwo(buf);
  // A length below header would wrap the subtraction, and one above kBufSize would overrun buf. A
  // short verb of 36 bytes leaves 32 to read.
  if (len < header || len > kBufSize) return false;
  return readAll(fd, buf + header, len - header);
}

// Waits for a connection while the peer runs; -1 once it stops.
int acceptWhileRunning(int listenFd, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd p{listenFd, POLLIN, 0};
    int r = poll(&p, 1, 50);
    if (r > 0) return accept(listenFd, nullptr, nullptr);
    if (r < 0) return -1;
  }
  return -1;
}

}  // namespace

C2CPeer::C2CPeer(std::string password, std::string platform, int authentication)
    : password_(std::move(password)), platform_(std::move(platform)),
      authentication_(authentication) {}

C2CPeer::~C2CPeer() {
  // The flag must be set before the joins, or the loops would not end; the sockets close last
  // because the threads poll them until joined.
  stopping_ = true;
  if (daemon_.joinable()) daemon_.join();
  if (agent_.joinable()) agent_.join();
  if (daemonListen_ >= 0) close(daemonListen_);
  if (agentListen_ >= 0) close(agentListen_);
}

bool C2CPeer::start() {
  daemonListen_ = listenLoopback(&daemonPort_);
  agentListen_ = listenLoopback(&agentPort_);
  if (daemonListen_ < 0 || agentListen_ < 0) return false;
  daemon_ = std::thread(&C2CPeer::daemonLoop, this);
  agent_ = std::thread(&C2CPeer::agentLoop, this);
  return true;
}

static size_t verbLength(const unsigned char* v) { return v[2] == 8 ? GetFour(v + 8) : GetTwo(v); }

// Copies the verb, as the agent builds its reply in the same buffer. Both lists grow under one
// lock, so equal indexes belong together.
void C2CPeer::record(unsigned code, const unsigned char* verb) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(code);
  receivedVerbs_.emplace_back(verb, verb + verbLength(verb));
  changed_.notify_all();
}

std::vector<std::vector<unsigned char>> C2CPeer::receivedVerbs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return receivedVerbs_;
}

void C2CPeer::script(unsigned code, std::vector<std::vector<unsigned char>> verbs) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.emplace_back(code, std::move(verbs));
}

// The first script for a code wins and serves repeats too. An empty list still counts as found, so
// the verb goes unanswered. Copying the verbs avoids holding the lock while sending.
bool C2CPeer::sendScripted(int fd, unsigned code) {
  std::vector<std::vector<unsigned char>> verbs;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& s : scripts_)
      if (s.first == code) {
        verbs = s.second;
        found = true;
        break;
      }
  }
  if (!found) return false;
  for (const auto& v : verbs)
    if (!writeVerb(fd, v.data())) break;
  return true;
}

std::vector<unsigned> C2CPeer::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

size_t C2CPeer::count(const std::vector<unsigned>& codes, unsigned code) {
  size_t n = 0;
  for (unsigned c : codes) n += c == code;
  return n;
}

// pred runs with the mutex held, so it must use its argument; calling received() there would
// deadlock. It is also tested before waiting, so verbs already recorded count.
bool C2CPeer::waitFor(const std::function<bool(const std::vector<unsigned>&)>& pred,
                      int seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(seconds),
                           [&] { return pred(received_); });
}

void C2CPeer::daemonLoop() {
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kBufSize]());
  for (;;) {
    int fd = acceptWhileRunning(daemonListen_, stopping_);
    if (fd < 0) return;
    if (readVerb(fd, buf.get()) && iccuVerbCode(buf.get()) == VB_diRequestConnection) {
      iccuInitVerb(buf.get(), VB_diRequestConnectionResp, 36, 1);
      iccuPutText(buf.get(), 14, 36, std::to_string(agentPort_).c_str());
      writeVerb(fd, buf.get());
    }
    close(fd);
  }
}

void C2CPeer::agentLoop() {
  for (;;) {
    int fd = acceptWhileRunning(agentListen_, stopping_);
    if (fd < 0) return;
    serveAgent(fd);
    close(fd);
  }
}

// Sign-on takes two VB_diSignOnAuthEx rounds. The first brings a session key and the client's
// challenge, and the reply returns that challenge plus the agent's own, encrypted under the key.
// The second must bring the agent's challenge back encrypted. The locals above the loop carry this
// state and start afresh for each connection.
void C2CPeer::serveAgent(int fd) {
  std::unique_ptr<unsigned char[]> b(new unsigned char[kBufSize]());
  unsigned char* v = b.get();
  int rc = 0;
  std::unique_ptr<Crypto> crypto(new_Crypto(CRYPT_TYPE_DES, &rc));
  const unsigned k = Crypto::getKeySize(CRYPT_TYPE_DES);
  unsigned char key[16] = {}, mine[16] = {};
  bool asUser = false;
  bool challenged = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 50);
    if (stopping_) return;
    if (r == 0) continue;
    if (r < 0 || !readVerb(fd, v)) return;
    const unsigned code = iccuVerbCode(v);
    // Recorded before the answer goes out, so a test that has its answer finds the verb in
    // received().
    record(code, v);
    if (sendScripted(fd, code)) continue;
    if (code == VB_diIdentify) {
      iccuInitVerb(v, VB_diIdentifyResp, 189, 1);
      iccuPutText(v, 22, 189, "AGENT");
      iccuPutText(v, 38, 189, platform_.c_str());
      v[116] = static_cast<unsigned char>(authentication_);
    } else if (code == VB_diSignOn) {
      iccuInitVerb(v, VB_diSignOnResp, 45, 1);
    } else if (code == VB_diSignOnAuthEx && !challenged) {
      unsigned char node[64], user[64], clear[64] = {};
      unsigned nodeLen = sizeof node, userLen = sizeof user, clearLen = 0;
      iccuUnPackSignOnAuthEx(v, node, &nodeLen, user, &userLen);
      asUser = userLen > 0;
      std::string pswd = password_;
      pswd.resize(65, '\0');
      decryptBufferWithPswd(CRYPT_TYPE_DES, &pswd[0], asUser ? user : node,
                            asUser ? userLen : nodeLen, clear, &clearLen, 0);
      // clear holds the key in its first k bytes and the client's challenge in the next k. plain
      // has 16 bytes for two such parts, so k may be at most 8.
      memcpy(key, clear, k);
      // Echo the client's challenge and add one of our own.
      unsigned char plain[16], out[16];
      uint32_t outLen = 0;
      memcpy(plain, clear + k, k);
      crypto->utRandKey(mine);
      memcpy(plain + k, mine, k);
      crypto->cipherData(CRYPT_ENCRYPT, key, plain, 2 * k, out, &outLen);
      if (asUser)
        iccuPackSignOnAuthEx(v, nullptr, 0, out, outLen);
      else
        iccuPackSignOnAuthEx(v, out, outLen, nullptr, 0);
      challenged = true;
    } else if (code == VB_diSignOnAuthEx) {
      unsigned char node[64], user[64], want[16];
      unsigned nodeLen = sizeof node, userLen = sizeof user;
      uint32_t wantLen = 0;
      iccuUnPackSignOnAuthEx(v, node, &nodeLen, user, &userLen);
      crypto->cipherData(CRYPT_ENCRYPT, key, mine, k, want, &wantLen);
      const unsigned char* got = asUser ? user : node;
      // A wrong answer is reported as 1 but does not end the session; challenged stays set, so a
      // further attempt is checked against the same challenge.
      const bool ok = (asUser ? userLen : nodeLen) == k && memcmp(got, want, k) == 0;
      iccuInitVerb(v, VB_diAuthResultEx, 46, 1);
      v[asUser ? 29 : 28] = ok ? 0 : 1;
    } else if (code == VB_diPing) {
      iccuPackPing(v);
    } else if (code == VB_diEndTxn) {
      iccuPackEndTxn(v, 1, 0);
    } else if (code == VB_diDisconnect) {
      return;
    } else {
      // Skips the write below, since v still holds the client's own verb and would be sent back.
      continue;  // recorded only
    }
    if (!writeVerb(fd, v)) return;
  }
}

}  // namespace testsupport
