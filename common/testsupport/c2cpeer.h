// A stand-in of another machine's acceptor daemon and agent for the tests
// and benchmarks of client-to-client sessions: the daemon answers a
// connection request with the agent's port; the agent identifies itself
// (platform and authentication flag as set), accepts any sign-on, proves the
// challenge-response against its password, answers pings and end-of-
// transaction verbs, and records what it receives. Both listen on 127.0.0.1.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class C2CPeer {
 public:
  explicit C2CPeer(std::string password, std::string platform = "SUN SOLARIS",
                   int authentication = 1);
  ~C2CPeer();
  C2CPeer(const C2CPeer&) = delete;
  C2CPeer& operator=(const C2CPeer&) = delete;

  // False when a listening socket cannot be had.
  bool start();
  int daemonPort() const { return daemonPort_; }
  int agentPort() const { return agentPort_; }

  // Waits (bounded by seconds) until pred holds over the recorded codes.
  bool waitFor(const std::function<bool(const std::vector<unsigned>&)>& pred, int seconds);
  // Verb codes the agent received, in order.
  std::vector<unsigned> received();
  static size_t count(const std::vector<unsigned>& codes, unsigned code);
  // Verbs the agent received, whole, in order.
  std::vector<std::vector<unsigned char>> receivedVerbs();
  // Once a verb of code arrives, the agent sends these verbs in order
  // (each whole, as its header's length says) instead of its own answer.
  void script(unsigned code, std::vector<std::vector<unsigned char>> verbs);

 private:
  void daemonLoop();
  void agentLoop();
  void serveAgent(int fd);
  void record(unsigned code, const unsigned char* verb);
  bool sendScripted(int fd, unsigned code);

  std::string password_;
  std::string platform_;
  int authentication_;
  int daemonListen_ = -1, agentListen_ = -1;
  int daemonPort_ = 0, agentPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread daemon_, agent_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<unsigned> received_;
  std::vector<std::vector<unsigned char>> receivedVerbs_;
  std::vector<std::pair<unsigned, std::vector<std::vector<unsigned char>>>> scripts_;
};

}  // namespace testsupport
