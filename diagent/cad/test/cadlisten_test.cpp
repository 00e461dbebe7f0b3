// The daemon's listeners under a peer that holds connections open: idle ones
// on the verb port and HTTP requests whose head comes a byte at a time. The
// browser, the applet's connection request and the schedule prompt of
// everyone else are still served, the held connections end at their
// deadline, and the daemon's threads stay bounded.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "diagent/cad/test/cadrun.h"
#include "diagent/test/heldconns.h"

namespace {

using cadtest::CadRun;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using cadtest::runs;
using cadtest::waitRuns;
using ditest::threadsOf;

// Idle verb connections and slow request heads, `each` of both from every
// one of `peers` addresses: the browser (a head ended by CR LF and one
// by bare line feeds), the applet's connection request and the server's
// prompt from another address are served before a held connection's
// deadline, the daemon's threads stay bounded and every held connection is
// closed in time.
void servedWhileHeld(int peers, int each) {
  // One daemon second is 200 ms: the held connections' deadline (30 daemon
  // seconds for a verb connection's first verb and for a request head) is 6 s.
  constexpr int kSecondMs = 200;
  constexpr int kDeadlineMs = 30 * kSecondMs;
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  cadtest::writeFile(run.dir.file("sched.report"),
                     "VALID\\nPROMPTED\\nDAILY\\nIncremental\\n/home\\n-subdir=yes\\n"
                     "10:00:00 01/02/2027\\n\n");
  run.sys("MANAGEDSERVICES SCHEDULE WEBCLIENT\n");
  run.options("TESTFLAGS NODETACH DISABLECADREGISTRATION\n");
  ASSERT_TRUE(run.start({"RVQCAD_TEST_SECOND_MS=" + std::to_string(kSecondMs)}));
  const int verb = run.port("TCP/IP");
  const int http = run.port("HTTP");
  ASSERT_GT(verb, 0) << run.output();
  ASSERT_GT(http, 0) << run.output();
  // The scheduler waits for the server's prompt.
  ASSERT_TRUE(waitRuns(run, 1)) << run.output();
  ASSERT_TRUE(run.waitFor("QBS1338I")) << run.output();
  const int idleThreads = threadsOf(run.pid());

  ditest::HeldFromPeers idle(verb, peers, each);
  ditest::HeldFromPeers slow(http, peers, each, 2000);
  EXPECT_EQ(idle.opened(), peers * each);
  EXPECT_EQ(slow.opened(), peers * each);
  const Clock::time_point askedAt = Clock::now();

  for (const std::string get :
       {"GET / HTTP/1.0\r\nHost: h:1581\r\n\r\n", "GET / HTTP/1.0\nHost: h\n\n"}) {
    SCOPED_TRACE(get);
    const Bytes page = cadtest::exchange(http, Bytes(get.begin(), get.end()));
    EXPECT_EQ(std::string(page.begin(), page.end()).rfind("HTTP/1.0 302 Redirected\n", 0), 0u);
  }
  const Bytes answer = cadtest::exchange(verb, cadtest::connectionRequest());
  ASSERT_EQ(answer.size(), 44u) << run.output();
  EXPECT_EQ(answer[18] | answer[19], 0);  // the agent started
  const std::string node = "CADNODE";
  cadtest::exchange(verb, cadtest::schedPing(Bytes(node.begin(), node.end())));
  EXPECT_TRUE(waitRuns(run, 2, kDeadlineMs)) << run.output();
  // All of it sooner than a held connection is ended for its time.
  EXPECT_LT(Clock::now() - askedAt, std::chrono::milliseconds(kDeadlineMs));
  // Each listener serves a bounded number of connections at once.
  const int held = threadsOf(run.pid());
  EXPECT_LE(held, idleThreads + 24) << idleThreads << " threads before";
  EXPECT_LT(held, 60);

  EXPECT_EQ(idle.openAfter(kDeadlineMs + 20000), 0);
  EXPECT_EQ(slow.openAfter(kDeadlineMs + 20000), 0);
  EXPECT_EQ(run.stop(), 0);
}

TEST(CadListeners, HeldConnectionsStarveNeitherPortNorTheScheduler) { servedWhileHeld(1, 500); }

// Many peers, each within its own bound: none of them costs a thread
// before its first verb or head is in.
TEST(CadListeners, IdlePeersFromManyAddressesStarveNoListener) { servedWhileHeld(20, 25); }

// The start of a request or verb and then a reset, from a thousand
// connections on each port: the daemon traces them and logs nothing; the
// browser and the applet after them are served.
TEST(CadListeners, ResetsBeforeTheFirstMessageAreNotLogged) {
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  run.options("TESTFLAGS NODETACH DISABLECADREGISTRATION\n");
  ASSERT_TRUE(run.start({"RVQCAD_TEST_SECOND_MS=200"}));
  const int verb = run.port("TCP/IP");
  const int http = run.port("HTTP");
  ASSERT_GT(verb, 0) << run.output();
  ASSERT_GT(http, 0) << run.output();
  const std::string before = run.errorLog();
  // Twelve bytes of each: a head not ended, an extended verb header whose
  // verb goes on.
  const Bytes verbStart = {0, 0, 8, 0xA5, 0, 1, 0x0a, 0, 0, 0, 0x40, 0};
  const std::string headStart = "GET / HTTP/1";
  for (int i = 0; i < 1000; ++i) {
    for (const auto& [port, bytes] :
         {std::pair{http, Bytes(headStart.begin(), headStart.end())}, std::pair{verb, verbStart}}) {
      const int fd = cadtest::connectTo(port);
      ASSERT_GE(fd, 0) << i;
      ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), 12);
      const linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(fd);
    }
  }
  // Each listener takes its connections in turn: these come after them all.
  const std::string get = "GET / HTTP/1.0\r\nHost: h\r\n\r\n";
  const Bytes page = cadtest::exchange(http, Bytes(get.begin(), get.end()));
  EXPECT_EQ(std::string(page.begin(), page.end()).rfind("HTTP/1.0 302 Redirected\n", 0), 0u);
  const Bytes answer = cadtest::exchange(verb, cadtest::connectionRequest());
  EXPECT_EQ(answer.size(), 44u) << run.output();
  EXPECT_EQ(run.errorLog(), before);
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
