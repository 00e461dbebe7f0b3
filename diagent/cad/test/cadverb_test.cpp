// The daemon's TCP verb port as the browser applet uses it: a connection
// request starts the agent once and is answered with its port; requests
// that arrive together, and requests on either protocol version, share the
// one agent; a failed start is answered with 3026; an unknown verb gets no
// reply.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "diagent/cad/test/cadrun.h"

namespace {

using cadtest::CadRun;
using Bytes = std::vector<unsigned char>;

CadRun newRun() { return CadRun(RVQCAD_PATH, RVQ_TEST_NLS_DIR); }

constexpr const char* kNoRegistration = "TESTFLAGS NODETACH DISABLECADREGISTRATION\n";

// The response to a connection request for an agent port text and result.
Bytes expectedResp(const std::string& port, int result) {
  const unsigned total = 36 + 2 * static_cast<unsigned>(port.size());
  Bytes v = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x03, 0x00, 0, 0, 0,
             static_cast<unsigned char>(total), 0x00, 0x01, 0x00, 0x00, 0x00,
             static_cast<unsigned char>(2 * port.size()),
             static_cast<unsigned char>(result >> 8), static_cast<unsigned char>(result & 0xFF)};
  v.resize(36, 0);
  for (char c : port) v.insert(v.end(), {0x00, static_cast<unsigned char>(c)});
  return v;
}

size_t lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(CadConnection, RequestStartsTheAgentOnceAndGetsItsPort) {
  CadRun run = newRun();
  run.options(kNoRegistration);
  ASSERT_TRUE(run.start());
  const int port = run.port("TCP/IP");
  ASSERT_GT(port, 0) << run.output();

  const Bytes want = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x2C,
                      0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0x00, 0x31, 0x00, 0x35, 0x00, 0x30, 0x00, 0x31};
  EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()), want) << run.output();
  // The agent still runs: the second request is answered without a new one.
  EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()), want);
  EXPECT_EQ(lines(testsupport::readFile(run.dir.file("agent.pids"))), 1u);
  // The pipe's descriptor (the only one the agent inherits beyond 0-2), no debug stop, and the options file the daemon read.
  const std::string args = testsupport::readFile(run.dir.file("agent.args"));
  EXPECT_TRUE(std::regex_match(args, std::regex("3\\|0\\|-optfile=" + run.dir.file("rvq.opt") + "\\|")))
      << args;
  // The agent inherits the daemon's RVQ_LOG as it was given.
  EXPECT_EQ(testsupport::readFile(run.dir.file("agent.env")), run.dir.file("log"));
  EXPECT_EQ(run.stop(), 0) << run.output();
}

TEST(CadConnection, RequestsArrivingTogetherStartOneAgentAndAllGetItsPort) {
  CadRun run = newRun();
  run.options(kNoRegistration);
  cadtest::writeFile(run.dir.file("agent.port"), "24680\n");
  ASSERT_TRUE(run.start());
  const int port = run.port("TCP/IP");
  ASSERT_GT(port, 0);
  constexpr int kRequests = 16;
  std::vector<Bytes> answers(kRequests);
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i)
    clients.emplace_back(
        [&, i] { answers[i] = cadtest::exchange(port, cadtest::connectionRequest()); });
  for (std::thread& t : clients) t.join();
  for (const Bytes& a : answers) EXPECT_EQ(a, expectedResp("24680", 0));
  EXPECT_EQ(lines(testsupport::readFile(run.dir.file("agent.pids"))), 1u);
  EXPECT_EQ(run.stop(), 0);
}

TEST(CadConnection, APortLineWithoutLineEndIsTakenAsWell) {
  CadRun run = newRun();
  run.options(kNoRegistration);
  cadtest::writeFile(run.dir.file("agent.port"), "1581");
  cadtest::writeFile(run.dir.file("agent.mode"), "bare");
  ASSERT_TRUE(run.start());
  const int port = run.port("TCP/IP");
  ASSERT_GT(port, 0);
  EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()), expectedResp("1581", 0));
  EXPECT_EQ(run.stop(), 0);
}

TEST(CadConnection, BothProtocolVersionsAnswerWithTheOneAgentsPort) {
  CadRun run = newRun();
  run.options(kNoRegistration);
  run.sys("COMMMETHOD V6TCPIP\n");
  ASSERT_TRUE(run.start());
  const int port = run.port("TCP/IP v6");
  ASSERT_GT(port, 0) << run.output();
  ASSERT_EQ(run.port("TCP/IP"), port);
  EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest(), true), expectedResp("1501", 0));
  EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest(), false), expectedResp("1501", 0));
  EXPECT_EQ(lines(testsupport::readFile(run.dir.file("agent.pids"))), 1u);
  EXPECT_EQ(run.stop(), 0);
}

TEST(CadConnection, AnAgentThatFailsIsAnswered3026) {
  struct Case {
    const char* mode;
    const char* why;
  };
  const Case cases[] = {{"fail", "ends without a word"}, {"level", "reports another level"}};
  for (const Case& c : cases) {
    CadRun run = newRun();
    run.options(kNoRegistration);
    cadtest::writeFile(run.dir.file("agent.mode"), c.mode);
    ASSERT_TRUE(run.start());
    const int port = run.port("TCP/IP");
    ASSERT_GT(port, 0);
    EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()), expectedResp("0", 3026))
        << c.why;
    EXPECT_NE(run.errorLog().find("Error starting Remote Client Agent.\n"), std::string::npos)
        << run.errorLog();
    // The next request tries a new agent.
    EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()), expectedResp("0", 3026));
    EXPECT_EQ(lines(testsupport::readFile(run.dir.file("agent.pids"))), 2u) << c.why;
    EXPECT_EQ(run.stop(), 0);
  }
}

// The daemon's children in state Z (ended, not waited for).
int zombieChildren(pid_t daemon) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = testsupport::readFile(e.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == daemon &&
        state == 'Z')
      ++n;
  }
  return n;
}

TEST(CadConnection, AnAgentThatEndsIsWaitedForAndTheNextRequestStartsAnother) {
  CadRun run = newRun();
  run.options(kNoRegistration);
  cadtest::writeFile(run.dir.file("agent.mode"), "exit");
  ASSERT_TRUE(run.start());
  const int port = run.port("TCP/IP");
  ASSERT_GT(port, 0);
  EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()), expectedResp("1501", 0));
  int zombies = -1;
  for (int i = 0; i < 200 && zombies != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    zombies = zombieChildren(run.pid());
  }
  EXPECT_EQ(zombies, 0);
  EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()), expectedResp("1501", 0));
  EXPECT_EQ(lines(testsupport::readFile(run.dir.file("agent.pids"))), 2u);
  EXPECT_EQ(run.stop(), 0);
}

// The daemon with the real agent beside it: the request starts rvqagent,
// which takes a port of its own and listens there; when the daemon ends,
// the agent sees it is gone and ends too.
TEST(CadConnection, TheRealAgentIsStartedAndEndsWithTheDaemon) {
  CadRun run = newRun();
  run.options(kNoRegistration);
  std::filesystem::remove(run.dir.file("inst/rvqagent"));
  std::filesystem::copy_file(RVQAGENT_PATH, run.dir.file("inst/rvqagent"));
  ASSERT_TRUE(run.start());
  const int port = run.port("TCP/IP");
  ASSERT_GT(port, 0) << run.output();
  const Bytes answer = cadtest::exchange(port, cadtest::connectionRequest());
  ASSERT_GE(answer.size(), 38u) << run.output();
  EXPECT_EQ(answer[18], 0);  // result 0
  EXPECT_EQ(answer[19], 0);
  std::string agentPort;
  for (size_t i = 37; i < answer.size(); i += 2) agentPort += static_cast<char>(answer[i]);
  ASSERT_FALSE(agentPort.empty());
  const int fd = cadtest::connectTo(std::stoi(agentPort));
  EXPECT_GE(fd, 0) << "the agent does not listen on " << agentPort;
  if (fd >= 0) close(fd);
  // The one agent is reused.
  EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()), answer);
  pid_t agent = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = testsupport::readFile(e.path().string() + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (stat.compare(open + 1, close - open - 1, "rvqagent") == 0 &&
        sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == run.pid())
      agent = static_cast<pid_t>(std::stoi(e.path().filename().string()));
  }
  ASSERT_GT(agent, 0) << "no rvqagent child of the daemon";
  EXPECT_EQ(run.stop(), 0) << run.output();
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Ended: gone, or a zombie its new parent has not reaped yet.
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(agent) + "/stat");
    const size_t close = stat.rfind(')');
    ended = close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
  }
  EXPECT_TRUE(ended) << "the agent outlived its daemon";
  if (!ended) kill(agent, SIGKILL);
}

TEST(CadConnection, AnUnknownVerbIsNotAnswered) {
  CadRun run = newRun();
  run.options(kNoRegistration);
  ASSERT_TRUE(run.start());
  const int port = run.port("TCP/IP");
  ASSERT_GT(port, 0);
  const Bytes identify = {0x00, 0x04, 0x1D, 0xA5};
  EXPECT_EQ(cadtest::exchange(port, identify), Bytes{});
  EXPECT_FALSE(testsupport::readFile(run.dir.file("agent.pids")).size() > 0);
  // The daemon goes on serving.
  EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()), expectedResp("1501", 0));
  EXPECT_EQ(run.stop(), 0);
}

TEST(CadConnection, WithoutRvqLogTheDaemonSetsTheErrorLogsDirectory) {
  struct Case {
    std::string dir;  // the error log's directory, under the test's own
    bool set;         // RVQ_LOG reaches the agent
  };
  // A directory near the longest the common start-up takes for the error log
  // still fits the 1032-byte entry.
  std::string deep;
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(200, 'd');
  const Case cases[] = {{"/elog", true}, {deep, true}};
  for (const Case& c : cases) {
    CadRun run = newRun();
    const std::string dir = run.dir.path() + c.dir;
    std::filesystem::create_directories(dir);
    run.options(kNoRegistration);
    run.sys("ERRORLOGNAME " + dir + "/err.log\n");
    ASSERT_TRUE(run.start({"-RVQ_LOG"}));
    const int port = run.port("TCP/IP");
    ASSERT_GT(port, 0) << run.output();
    EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()), expectedResp("1501", 0));
    EXPECT_EQ(testsupport::readFile(run.dir.file("agent.env")), c.set ? dir : "") << dir.size();
    EXPECT_EQ(run.stop(), 0);
  }
}

}  // namespace
