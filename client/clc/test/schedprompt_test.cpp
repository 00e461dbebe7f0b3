// The prompted scheduler as a user runs it: "rvqc schedule" listening on its
// own port, the stand-in server's prompts ("rvqserver --prompt"), the events
// a prompt leads to, and with SESSIONINITIATION SERVERONLY the sessions the
// server opens back to the client over the kept main session.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/enginerun.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNode = "PROMPTNODE";
constexpr const char* kPassword = "promptpw1";
constexpr auto kPatience = std::chrono::seconds(30);

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A program run in the background with its standard input a pipe the test
// types into and its output in a file; killed when the test ends first. Its
// standard output reaches the file only in blocks: the waits read the log
// the program keeps as it goes.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const std::string& dir, std::string outPath,
             std::string logPath)
      : outPath_(std::move(outPath)), logPath_(std::move(logPath)) {
    int in[2];
    if (pipe(in) != 0) return;
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      close(in[1]);
      if (chdir(dir.c_str()) != 0) _exit(125);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(126);
    }
    close(in[0]);
    stdin_ = in[1];
  }
  ~Background() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  std::string output() const { return slurp(outPath_) + "\n--- log:\n" + slurp(logPath_); }
  // Whether the log comes to hold text count times before the patience runs
  // out or the program ends.
  bool waitFor(const std::string& text, size_t count = 1) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      const std::string out = slurp(logPath_);
      size_t n = 0;
      for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
      if (n >= count) return true;
      if (ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void type(const std::string& keys) {
    if (write(stdin_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return;
  }
  // The exit code (100 + the signal), or -1 when it does not end in time.
  int wait() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!ended() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!waited_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 100 + WTERMSIG(status_);
  }
  // Ends the program as a shutdown does: its exit code, -1 when it does
  // not end (its threads all asked to end, none may hold it up).
  int terminate() {
    kill(pid_, SIGTERM);
    return wait();
  }

 private:
  bool ended() {
    if (waited_) return true;
    waited_ = waitpid(pid_, &status_, WNOHANG) == pid_;
    return waited_;
  }
  std::string outPath_, logPath_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = 0;
  bool waited_ = false;
};

struct Result {
  std::string kind;
  int successful, rc;
};

// A listener of the test's own on a free port: the port a client option
// names while something else holds it.
struct HeldPort {
  int fd = -1, port = 0;
  HeldPort() {
    port = testsupport::freeOptionPort();
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) port = 0;
  }
  ~HeldPort() { close(fd); }
};

class SchedPrompt : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
  int clientPort = 0;

  // port: TCPCLIENTPORT, 0 for a free one.
  void start(const std::string& profile, const std::string& sys, int port = 0) {
    ASSERT_TRUE(run.start(profile, kNode, kPassword, true)) << run.serverLog();
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run.dir.file("inst/vyr"));
    clientPort = port != 0 ? port : testsupport::freeOptionPort();
    ASSERT_GT(clientPort, 0);
    const std::string base = slurp(run.dir.file("inst/rvq.sys"));
    run.dir.write("inst/rvq.sys", base + "TESTFLAGS LOCALVYR\nSCHEDLOGNAME " +
                                      run.dir.file("log/sched.log") +
                                      "\nSCHEDMODE PROMPTED\nTCPCLIENTPORT " +
                                      std::to_string(clientPort) + "\n" + sys);
  }
  std::unique_ptr<Background> schedule() {
    return std::make_unique<Background>(RVQC_PATH, std::vector<std::string>{"schedule"}, run.env(),
                                        run.dir.path(), run.dir.file("sched.out"),
                                        run.dir.file("log/sched.log"));
  }
  // "rvqserver --prompt" with more arguments: its exit code and output.
  int prompt(const std::vector<std::string>& more, std::string* out) {
    std::vector<std::string> args = {"--data", run.dir.file("srv"), "--prompt", kNode,
                                     "--profile", run.dir.file("profile")};
    args.insert(args.end(), more.begin(), more.end());
    return testsupport::runProgram(RVQSERVER_PATH, args, {}, run.dir.path(), out);
  }
  // Runs sql on the server's inventory; false when it fails.
  bool inventory(const std::string& sql) {
    sqlite3* db = nullptr;
    const bool ok =
        sqlite3_open(run.dir.file("srv/inventory.db").c_str(), &db) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 10000) == SQLITE_OK &&
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
  }
  // The first column of the first row sql gives, as text; "-" when none.
  std::string first(const std::string& sql) {
    std::string v = "-";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(run.dir.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
        v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return v;
  }
  std::vector<Result> results() {
    std::vector<Result> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(run.dir.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT kind, successful, rc FROM sched_results ORDER BY id", -1,
                             &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
          out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                         sqlite3_column_int(st, 1), sqlite3_column_int(st, 2)});
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }
  // A connection to the scheduler's listener from the given loopback
  // address that sends bytes; whether the scheduler closed it.
  bool closedAfter(const char* from, const std::vector<unsigned char>& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<unsigned short>(clientPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool closed = false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
      // The scheduler may close with the bytes unread: a reset then.
      pollfd p{fd, POLLIN, 0};
      unsigned char c;
      closed = poll(&p, 1, testsupport::kWatchdogMs) == 1 && read(fd, &c, 1) <= 0;
    }
    close(fd);
    return closed;
  }
  // The schedule ping for name, as the server sends it.
  static std::vector<unsigned char> ping(const std::string& name) {
    std::vector<unsigned char> v = {0, static_cast<unsigned char>(8 + name.size()), 0x26, 0xA5,
                                    0, 0, 0, static_cast<unsigned char>(name.size())};
    v.insert(v.end(), name.begin(), name.end());
    return v;
  }
};

// CLIENT initiation: the scheduler registers its port, waits, and only a
// ping from the server's address for this node makes it query; the event
// then runs over sessions the client opens itself.
TEST_F(SchedPrompt, APingFromTheServerMakesTheSchedulerQueryAndRun) {
  start("", "");
  std::unique_ptr<Background> sched = schedule();
  ASSERT_TRUE(sched->waitFor("QBS0991I")) << sched->output();
  ASSERT_TRUE(sched->waitFor("QBS1338I")) << sched->output();
  EXPECT_TRUE(has(sched->output(), "QBS0991I The scheduler listens for the server's prompts on "
                                   "port " + std::to_string(clientPort) + ".\n"))
      << sched->output();
  // Only now is there an event, its window open.
  ASSERT_TRUE(inventory(
      "INSERT INTO schedules(name, action, description, options, objects) VALUES"
      "('s', 6, x'', x'', CAST('echo R$((40+2))' AS BLOB))"));

  // Contacts that are not the server's prompt are closed, and the wait goes on.
  struct Contact {
    const char* from;
    std::vector<unsigned char> bytes;
  } const kRefused[] = {
      {"127.0.0.2", ping(kNode)},                  // not the server's address
      {"127.0.0.1", {0x00, 0x04, 0x18, 0xA5}},     // a verb other than the ping
      {"127.0.0.1", ping("OTHERNODE")},            // a ping for another node
  };
  for (const Contact& c : kRefused) EXPECT_TRUE(closedAfter(c.from, c.bytes)) << c.from;
  EXPECT_FALSE(has(sched->output(), "QBS1238I")) << sched->output();
  EXPECT_TRUE(results().empty());

  std::string out;
  ASSERT_EQ(prompt({}, &out), 0) << out;
  ASSERT_TRUE(sched->waitFor("QBS1338I", 2)) << sched->output();
  EXPECT_TRUE(has(sched->output(), "R42\n")) << sched->output();
  const std::vector<Result> r = results();
  ASSERT_EQ(r.size(), 2u) << sched->output();
  EXPECT_EQ(r[1].kind, "result");
  EXPECT_EQ(r[1].successful, 1);
  EXPECT_NE(sched->terminate(), -1) << sched->output();
}

// SERVERONLY: the scheduler waits at once; the server's contact becomes the
// kept main session, and every session of the event is opened by the server
// connecting back on OpenClientSession.
TEST_F(SchedPrompt, ServerOnlySessionsComeBackOverTheMainSession) {
  testsupport::TempDir tree;
  tree.write("a.txt", "alpha\n");
  tree.write("b.txt", "beta\n");
  // The pre-schedule command holds the event long enough for the monitor to
  // ping the main session.
  start("schedule inc|0||-subdir=yes -preschedulecmd=\"sleep 2\"|" + tree.path() + "/\n",
        "SESSIONINITIATION SERVERONLY\n");
  std::unique_ptr<Background> sched = schedule();
  ASSERT_TRUE(sched->waitFor("QBS1338I")) << sched->output();
  // Nothing was asked of the server before its contact.
  EXPECT_FALSE(has(slurp(run.dir.file("transcript")), " in 0x20 ")) << sched->output();

  std::string out;
  const int rc = prompt({"--prompt-address", "127.0.0.1:" + std::to_string(clientPort), "--keep",
                         "--transcript", run.dir.file("contact")},
                        &out);
  // The prompt's run ends once the client ended the main session.
  EXPECT_EQ(rc, 0) << out;
  ASSERT_TRUE(sched->waitFor("QBS1338I", 2)) << sched->output() << out;
  const std::vector<Result> r = results();
  ASSERT_EQ(r.size(), 2u) << sched->output() << out;
  EXPECT_EQ(r[1].successful, 1) << sched->output();
  EXPECT_EQ(r[1].rc, 0) << sched->output();
  EXPECT_TRUE(has(sched->output(), "QBS1266I")) << sched->output();
  // The tree's files reached the inventory over the sessions the server opened.
  const std::string stored = first(
      "SELECT group_concat(CAST(hl AS TEXT) || CAST(ll AS TEXT), ' ') FROM versions WHERE kind = 0");
  EXPECT_TRUE(has(stored, tree.path() + "/a.txt")) << stored;
  EXPECT_TRUE(has(stored, tree.path() + "/b.txt")) << stored;
  // The contact's transcript: OpenClientSession on the main session (1),
  // each answered by a session that opens with NewClientSession, the
  // query on one of those, the main session's pings and its end.
  const std::string contact = slurp(run.dir.file("contact"));
  EXPECT_TRUE(has(contact, "1 in 0xa4 4: 0004a4a5")) << contact;
  EXPECT_TRUE(has(contact, " out 0xa5 4: 0004a5a5")) << contact;
  EXPECT_TRUE(has(contact, " in 0x20 ")) << contact;
  EXPECT_TRUE(has(contact, "1 in 0xa6 4: 0004a6a5")) << contact;
  EXPECT_TRUE(has(contact, "1 in 0x18 4: 000418a5")) << contact;  // the monitor's ping
  // The daemon itself served none of it.
  EXPECT_FALSE(has(slurp(run.dir.file("transcript")), " in 0x20 "));
  // The monitor thread of the kept main session ends with the process, and
  // no checker saw it touch what the scheduler's thread held.
  EXPECT_NE(sched->terminate(), -1) << sched->output();
  EXPECT_FALSE(has(sched->output(), "ThreadSanitizer")) << sched->output();
  EXPECT_FALSE(has(sched->output(), "AddressSanitizer")) << sched->output();
}

// SERVERONLY: a result the server did not take is sent again at once over a
// session the server opens back, not after the retry period (30 minutes
// here, which the test would never wait out).
TEST_F(SchedPrompt, ServerOnlyResendsAFailedResultAtOnce) {
  start("schedresultdrop 1\nschedule s|6|||echo R$((40+2))|0|60|2|30|-1\n",
        "SESSIONINITIATION SERVERONLY\n");
  std::unique_ptr<Background> sched = schedule();
  ASSERT_TRUE(sched->waitFor("QBS1338I")) << sched->output();
  // The prompt's run lasts as long as the main session: it runs beside.
  Background contact(RVQSERVER_PATH,
                     {"--data", run.dir.file("srv"), "--prompt", kNode, "--profile",
                      run.dir.file("profile"), "--prompt-address",
                      "127.0.0.1:" + std::to_string(clientPort), "--keep"},
                     {}, run.dir.path(), run.dir.file("contact.out"), run.dir.file("contact.out"));
  ASSERT_TRUE(sched->waitFor("The result of scheduled event 's' was sent to the server"))
      << sched->output();
  const std::vector<Result> r = results();
  ASSERT_EQ(r.size(), 2u) << sched->output();
  EXPECT_EQ(r[1].kind, "result");
  EXPECT_EQ(r[1].successful, 1) << sched->output();
  EXPECT_FALSE(has(sched->output(), "will be sent again after a sleep")) << sched->output();
  EXPECT_NE(sched->terminate(), -1) << sched->output();
}

// SERVERONLY needs the very port the server knows: a listener that had to
// take another one ends the start before any wait.
TEST_F(SchedPrompt, ServerOnlyOnAPortTakenEndsTheStart) {
  HeldPort held;
  ASSERT_GT(held.port, 0);
  start("", "SESSIONINITIATION SERVERONLY\n", held.port);
  std::string out;
  EXPECT_EQ(run.run({"schedule"}, &out), 12) << out;
  EXPECT_TRUE(has(out, "QBS1018E The scheduler could not listen on TCPCLIENTPORT " +
                           std::to_string(held.port)))
      << out;
  EXPECT_FALSE(has(out, "QBS1338I")) << out;
  EXPECT_FALSE(has(slurp(run.dir.file("transcript")), " in 0x20 "));
}

}  // namespace
