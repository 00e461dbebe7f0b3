// Connections a test holds open against a daemon's port from a loopback
// address of their own (127.0.0.2 by default), as one peer that never ends
// its request would: idle, or sending one byte of an HTTP request head at a
// time; and the count of a daemon's threads. Counts and waits are bounded;
// nothing leaves the loopback.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/loopback.h"

namespace ditest {

// The threads of process pid; -1 when it cannot be read.
inline int threadsOf(pid_t pid) {
  int n = 0;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

using testsupport::connectFrom;

class HeldConnections {
 public:
  // count connections to port; with dripMs above 0 each is sent the first
  // byte of an HTTP request head at once and the next one every dripMs.
  HeldConnections(int port, int count, int dripMs = 0, const char* source = "127.0.0.2") {
    for (int i = 0; i < count; ++i) {
      const int fd = connectFrom(source, port);
      if (fd >= 0) fds_.push_back(fd);
    }
    if (dripMs > 0) {
      drip(0);
      dripper_ = std::thread([this, dripMs] {
        for (size_t at = 1; !stop_.load(); ++at) {
          for (int waited = 0; waited < dripMs && !stop_.load(); waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          drip(at);
        }
      });
    }
  }
  ~HeldConnections() {
    stop_.store(true);
    if (dripper_.joinable()) dripper_.join();
    for (int fd : fds_) close(fd);
  }
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  int opened() const { return static_cast<int>(fds_.size()); }

  // Waits up to ms until the daemon has closed every connection (whatever
  // it answered before); the number still open then.
  int openAfter(int ms) {
    std::vector<bool> closed(fds_.size(), false);
    size_t left = fds_.size();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (left > 0 && std::chrono::steady_clock::now() < end) {
      std::vector<pollfd> polls;
      std::vector<size_t> which;
      for (size_t i = 0; i < fds_.size(); ++i)
        if (!closed[i]) {
          polls.push_back(pollfd{fds_[i], POLLIN, 0});
          which.push_back(i);
        }
      if (poll(polls.data(), polls.size(), 100) <= 0) continue;
      for (size_t k = 0; k < polls.size(); ++k) {
        if (polls[k].revents == 0) continue;
        char buf[512];
        const ssize_t n = recv(polls[k].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          closed[which[k]] = true;
          --left;
        }
      }
    }
    return static_cast<int>(left);
  }

 private:
  // The head's byte at `at` to every connection; a closed one fails quietly.
  void drip(size_t at) {
    static const std::string head = "GET / HTTP/1.0\r\nHost: h\r\n" + std::string(4000, 'X');
    const char c = head[at % head.size()];
    for (int fd : fds_) send(fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread dripper_;
};

// The same from each of several peers: each connections from 127.0.0.2,
// 127.0.0.3, ... (peers of them, at most 200).
class HeldFromPeers {
 public:
  HeldFromPeers(int port, int peers, int each, int dripMs = 0) {
    for (int i = 0; i < peers && i < 200; ++i) {
      const std::string source = "127.0.0." + std::to_string(2 + i);
      held_.push_back(std::make_unique<HeldConnections>(port, each, dripMs, source.c_str()));
    }
  }
  int opened() const {
    int n = 0;
    for (const auto& h : held_) n += h->opened();
    return n;
  }
  // As HeldConnections::openAfter, over all of them within ms.
  int openAfter(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int left = 0;
    for (const auto& h : held_) {
      const auto now = std::chrono::steady_clock::now();
      const int rest =
          now < end ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count())
                    : 0;
      left += h->openAfter(rest);
    }
    return left;
  }

 private:
  std::vector<std::unique_ptr<HeldConnections>> held_;
};

}  // namespace ditest
