// rvqadmc against the stand-in server: the administrator's sign-on, the
// AdmCmd verb it sends and the reply it shows, in a temporary installation.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/cu/cuverb.h"
#include "common/enc/crypto.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/verbcodes.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string seen;  // on a terminal: everything it showed
};

class AdmSession : public ::testing::Test {
 public:
  testsupport::TempDir dir;

 protected:
  std::unique_ptr<testsupport::ServerProcess> server;

  void SetUp() override {
    fs::create_directories(dir.file("inst"));
    fs::create_directories(dir.file("log"));
    fs::create_directory_symlink(RVQ_TEST_NLS_DIR, dir.file("inst/en_US"));
    dir.write("rvq.opt", "* administrative client options\n");
    ASSERT_EQ(addAdmin("ADMIN1", "AdmPw9"), 0);
  }

  // rvqserver --add-admin, the password on its standard input.
  int addAdmin(const std::string& name, const std::string& password) {
    const std::string in = dir.write("pw", password + "\n");
    return testsupport::inChild([&] {
      const int fd = open(in.c_str(), O_RDONLY);
      dup2(fd, 0);
      std::string data = dir.file("srv");
      execl(RVQSERVER_PATH, RVQSERVER_PATH, "--data", data.c_str(), "--add-admin", name.c_str(),
            static_cast<char*>(nullptr));
      return 126;
    });
  }

  // The server on a free port (or the given one, for a server started again
  // where the client looks for it).
  void start(const std::string& profile, int port = 0) {
    dir.write("profile", profile);
    server = std::make_unique<testsupport::ServerProcess>(
        RVQSERVER_PATH, dir,
        std::vector<std::string>{"--port",
                                 std::to_string(port != 0 ? port : testsupport::freeOptionPort()),
                                 "--profile", dir.file("profile"), "--transcript",
                                 dir.file("transcript")});
    ASSERT_GT(server->port(), 0) << server->log();
    dir.write("inst/rvq.sys", "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
                              "TCPPORT " + std::to_string(server->port()) + "\n");
  }

  Result run(const std::vector<std::string>& args) {
    std::vector<std::string> env = {"RVQ_DIR=" + dir.file("inst"),
                                    "RVQ_CONFIG=" + dir.file("rvq.opt"),
                                    "RVQ_LOG=" + dir.file("log"), "PWD=" + dir.path(), "LANG=C"};
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    Result r;
    testsupport::RunHow how;
    how.nullStdin = true;
    r.status = testsupport::runProgram(RVQADMC_PATH, args, env, dir.path(), &r.out, how);
    return r;
  }

  // rvqadmc with its standard input read from the text.
  Result runWithInput(const std::vector<std::string>& args, const std::string& input) {
    const std::string in = dir.write("stdin", input), out = dir.file("stdout");
    std::vector<std::string> env = {"RVQ_DIR=" + dir.file("inst"),
                                    "RVQ_CONFIG=" + dir.file("rvq.opt"),
                                    "RVQ_LOG=" + dir.file("log"), "LANG=C"};
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<std::string> argv = {RVQADMC_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r;
    r.status = testsupport::inChild([&] {
      const int i = open(in.c_str(), O_RDONLY);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(i, 0);
      dup2(o, 1);
      dup2(o, 2);
      if (chdir(dir.path().c_str()) != 0) return 125;
      std::vector<char*> a, e;
      for (std::string& x : argv) a.push_back(x.data());
      a.push_back(nullptr);
      for (std::string& x : env) e.push_back(x.data());
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      return 126;
    });
    r.out = testsupport::readFile(out);
    return r;
  }

  // One AdmCmd the server received: its bytes as they came, and its command
  // read as the server reads it.
  struct Sent {
    std::string verb;  // the whole verb
    std::string command;
    bool enciphered = false;
  };

  // The AdmCmd verbs of the transcript in order. A connection that
  // authenticated carries its commands enciphered under its session key:
  // the key is taken from the client's challenge (SignOnAuth), opened under
  // the key of the administrator's password, as the server does.
  std::vector<Sent> admCmds() const {
    std::vector<Sent> out;
    std::map<unsigned, std::vector<unsigned char>> keys;
    const std::string t = transcript();
    for (size_t at = 0; at < t.size();) {
      size_t end = t.find('\n', at);
      if (end == std::string::npos) end = t.size();
      const std::string line = t.substr(at, end - at);
      at = end + 1;
      unsigned conn = 0, code = 0, len = 0;
      char dir[4] = "";
      if (sscanf(line.c_str(), "%u %3s %x %u:", &conn, dir, &code, &len) != 4 ||
          strcmp(dir, "in") != 0)
        continue;
      const std::string hex = line.substr(line.find(": ") + 2);
      std::vector<unsigned char> verb;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        verb.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      if (code == VB_Identify) {
        keys.erase(conn);  // a new session: no key until it authenticates
      } else if (code == VB_SignOnAuth) {
        unsigned char* msg = nullptr;
        unsigned short n = 0;
        // The challenge carries S and a nonce; the answer that follows it one
        // key. (A server started again numbers its connections from 1 again.)
        if (cuGetField(verb.data(), cuFieldOff(VB_SignOnAuth, "authMsg"), &msg, &n) != 0 ||
            n != 2 * kKeyLen)
          continue;
        std::vector<unsigned char> plain(n);
        if (decipher(passwordKey(), msg, n, plain.data())) {
          plain.resize(kKeyLen);
          keys[conn] = plain;
        }
      } else if (code == VB_AdmCmd && verb.size() >= 10) {
        Sent s;
        s.verb.assign(verb.begin(), verb.end());
        const unsigned n = (verb[6] << 8) | verb[7];
        std::vector<unsigned char> text(verb.begin() + 10, verb.begin() + 10 + n);
        const auto key = keys.find(conn);
        s.enciphered = key != keys.end();
        if (s.enciphered) decipher(key->second, verb.data() + 10, n, text.data());
        s.command.assign(text.begin(), text.end());
        out.push_back(s);
      }
    }
    return out;
  }

  // The commands of the AdmCmd verbs the server received, in order, with
  // their confirmation byte as "1:" or "0:".
  std::vector<std::string> commandsSent() const {
    std::vector<std::string> out;
    for (const Sent& s : admCmds())
      out.push_back((s.verb[9] == 1 ? "1:" : "0:") + s.command);
    return out;
  }

  // As commandsSent, each prefixed by its impliedCommit and confirmation
  // bytes: "10:q status" was committed by the server and not to be confirmed.
  std::vector<std::string> verbsSent() const {
    std::vector<std::string> out;
    for (const Sent& s : admCmds())
      out.push_back(std::to_string(s.verb[8]) + std::to_string(s.verb[9]) + ":" + s.command);
    return out;
  }

  // The password the administrator signs on with.
  std::string adminPassword = "AdmPw9";

 private:
  static constexpr unsigned kKeyLen = 8;  // the DES-56 session key

  std::vector<unsigned char> passwordKey() const {
    std::string p = adminPassword;
    for (char& c : p) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::vector<unsigned char> key(16);
    int rc = 0;
    std::unique_ptr<Crypto> des(new_Crypto(CRYPT_TYPE_DES, &rc));
    des->utEncKey(reinterpret_cast<uint8_t*>(p.data()), static_cast<uint32_t>(p.size()),
                  key.data());
    return key;
  }

  static bool decipher(std::vector<unsigned char> key, const unsigned char* in, unsigned n,
                       unsigned char* out) {
    int rc = 0;
    std::unique_ptr<Crypto> des(new_Crypto(CRYPT_TYPE_DES, &rc));
    std::vector<unsigned char> copy(in, in + n);
    uint32_t got = 0;
    return des->cipherData(CRYPT_DECRYPT, key.data(), copy.data(), n, out, &got) == 0;
  }

 public:
  std::string transcript() const { return testsupport::readFile(dir.file("transcript")); }
};

TEST_F(AdmSession, SingleCommandSendsOneAdmCmdAndShowsTheTable) {
  ASSERT_NO_FATAL_FAILURE(start("name RVQTEST\nadmrespsize 7\n"));
  const Result r = run({"-id=admin1", "-pa=AdmPw9", "q", "status"});
  EXPECT_EQ(r.status, 0) << r.out << server->log();
  // 00 12 F0 A5, command at 0 of 8 bytes, implied commit, no confirmation;
  // the session authenticated, so the command is enciphered under its key.
  const std::vector<Sent> sent = admCmds();
  ASSERT_EQ(sent.size(), 1u) << transcript();
  EXPECT_EQ(sent[0].verb.substr(0, 10), std::string("\x00\x12\xF0\xA5\x00\x00\x00\x08\x01\x00", 10));
  EXPECT_TRUE(sent[0].enciphered);
  EXPECT_EQ(sent[0].command, "q status");
  EXPECT_EQ(sent[0].verb.find("q status"), std::string::npos) << "sent in clear";
  EXPECT_NE(r.out.find("Server status\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Name" + std::string(6 + 5, ' ') + "Level" + std::string(5 + 5, ' ') +
                       "      Type\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("----------     ----------     ----------\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("RVQTEST        5.5.4.0"), std::string::npos) << r.out;
}

// A session that did not authenticate has no key: its commands go in clear,
// and the server reads them so. On one that did, each command goes under the
// key of its own session: a new sign-on after a lost connection brings a new
// key (LostServerIsSignedOnToAgainOrEndsTheProgram reads both).
TEST_F(AdmSession, CommandsGoInClearOnlyWhenTheSessionDidNotAuthenticate) {
  ASSERT_NO_FATAL_FAILURE(start("authentication 0\n"));
  const Result r = run({"-id=admin1", "-pa=AdmPw9", "q", "status"});
  EXPECT_EQ(r.status, 0) << r.out << server->log();
  EXPECT_NE(transcript().find(" in 0xf0 18: 0012f0a50000000801007120737461747573\n"),
            std::string::npos)
      << transcript();
  EXPECT_NE(r.out.find("Server status\n"), std::string::npos) << r.out;
}

// The command trace and the verb dump show a register or update command's
// password as asterisks, whether the command went enciphered or in clear;
// the general class follows the session from sign-on to its end.
TEST_F(AdmSession, TracesShowTheSessionButNoPasswordOfACommand) {
  for (const char* profile : {"", "authentication 0\n"}) {
    SCOPED_TRACE(profile);
    ASSERT_NO_FATAL_FAILURE(start(profile));
    const std::string trace = dir.file("trace.txt");
    unlink(trace.c_str());
    dir.write("rvq.opt", "TRACEFILE " + trace + "\nTRACEFLAGS GENERAL ADMIN VERBINFO VERBDETAIL\n");
    const size_t before = commandsSent().size();
    const Result r = run({"-id=admin1", "-pa=AdmPw9", "reg", "node", "n1", "Secret7", "contact=x"});
    dir.write("rvq.opt", "* administrative client options\n");
    EXPECT_EQ(r.status, 3) << r.out;
    const std::string t = testsupport::readFile(trace);
    EXPECT_NE(t.find("cuAdmCmd:  reg node n1 **** contact=x\n"), std::string::npos) << t;
    EXPECT_NE(t.find("AdmCmd"), std::string::npos) << "no verb dump\n" << t;
    EXPECT_NE(t.find("cuAdmCmd: impliedCommit TRUE\n"), std::string::npos) << t;
    EXPECT_NE(t.find("cuAdmCmd: confirmation NONE\n"), std::string::npos) << t;
    const size_t in = t.find("sign-on ended with return code 0"),
                 closed = t.find("CloseServerSession: session closed"),
                 ended = t.find("CloseServerSession: session terminated");
    EXPECT_NE(in, std::string::npos) << t;
    EXPECT_NE(ended, std::string::npos) << t;
    EXPECT_LT(in, closed) << t;
    EXPECT_LT(closed, ended) << t;
    for (const char* secret : {"Secret7", "SECRET7", "53656372657437", "53 65 63 72 65 74 37"})
      EXPECT_EQ(t.find(secret), std::string::npos) << secret << "\n" << t;
    const std::vector<std::string> sent = commandsSent();
    ASSERT_GT(sent.size(), before);
    EXPECT_EQ(sent[before], "0:reg node n1 Secret7 contact=x") << "the server gets the password";
  }
}

TEST_F(AdmSession, ExitCodeIsTheCommandsReturnCode) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> want;
  } const kCases[] = {
      {{"-id=admin1", "-pa=AdmPw9", "no", "such"}, 3, {"QBV2000E", "QBS8001E", "was 3."}},
      {{"-id=admin1", "-pa=wrong", "q", "status"}, 137, {"QBS8023E"}},
      {{"-id=nobody", "-pa=AdmPw9", "q", "status"}, 53, {"QBS8034E", "QBS8023E"}},
  };
  for (const auto& c : kCases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[2] << "\n" << r.out << server->log();
    for (const std::string& w : c.want) EXPECT_NE(r.out.find(w), std::string::npos) << r.out;
  }
  // The failed command was rolled back: ROLLBACK is the next AdmCmd.
  const std::vector<std::string> want = {"0:no such", "0:ROLLBACK"};
  EXPECT_EQ(commandsSent(), want);
}

// A sign-on the server refuses is shown by the message its code maps to. The
// client's own table gives a message that takes the code (reason 1, code 51);
// the general map may give one that names an object, which a sign-on has none
// of (reason 69, code 119): its inserts are shown empty, and the code is no
// insert of it.
TEST_F(AdmSession, ARefusedSignOnIsShownByItsMappedMessage) {
  struct Case {
    const char* profile;
    int status;
    const char* first;
  } const kCases[] = {
      {"signonresult 1\n", 51, "QBS8055E The server ended the session (return code 51).\n"},
      {"signonresult 69\n", 119, "QBS4018E The name '' is too long; the object is skipped.\n"},
  };
  for (const Case& c : kCases) {
    ASSERT_NO_FATAL_FAILURE(start(c.profile));
    const Result r = run({"-id=admin1", "-pa=AdmPw9", "q", "status"});
    EXPECT_EQ(r.status, c.status) << r.out << server->log();
    EXPECT_EQ(r.out, std::string(c.first) +
                         "QBS8023E The session to the server could not be started.\n\n"
                         "QBS8002I Highest return code was " +
                         std::to_string(c.status) + ".\n\n");
  }
}

// While rvqadmc waits for a reply (the server reads it from a pipe the test
// holds), neither its command line nor its environment shows the password:
// the re-executed program blanked the argument and wiped the hand-over
// variable where the environment keeps it.
TEST_F(AdmSession, RunningProgramShowsThePasswordNowhere) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const std::string fifo = dir.file("reply.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> env = {"RVQ_DIR=" + dir.file("inst"),
                                  "RVQ_CONFIG=" + dir.file("rvq.opt"),
                                  "RVQ_LOG=" + dir.file("log"), "LANG=C"};
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  std::vector<std::string> args = {RVQADMC_PATH, "-id=admin1", "-password=AdmPw9", "rvqtest",
                                   "reply", fifo};
  const std::string out = dir.file("out");
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int n = open("/dev/null", O_RDONLY);
    dup2(n, 0);
    dup2(o, 1);
    dup2(o, 2);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(126);
  }
  // The server opens the pipe once the command arrived; opening it for
  // writing waits for that.
  const int w = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  const std::string cmdline = testsupport::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string environ = testsupport::readFile("/proc/" + std::to_string(pid) + "/environ");
  const std::string end("\xFF\x00\x00\x00\x00\x00\x00", 7);
  ASSERT_EQ(write(w, end.data(), end.size()), static_cast<ssize_t>(end.size()));
  close(w);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::readFile(out);
  EXPECT_NE(cmdline.find("rvqtest"), std::string::npos) << "read too late: " << cmdline;
  EXPECT_EQ(cmdline.find("AdmPw9"), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("-password" + std::string(7, ' ') + '\0'), std::string::npos)
      << "the argument keeps its place";
  EXPECT_EQ(environ.find("AdmPw9"), std::string::npos) << environ;
  EXPECT_EQ(environ.find("RVQADMC_PA_"), std::string::npos) << environ;
}

// Runs rvqadmc with args on a fresh pseudo-terminal, typing each key line
// once the program has written the prompt before it; what the terminal
// showed and the exit code. With background, the program runs in a process
// group that is not the terminal's foreground group.
// Each step runs once the program has written its text: it may type on the
// terminal (master), signal the program (pid) or feed the server.
using TerminalStep = std::pair<std::string, std::function<void(int master, pid_t pid)>>;

Result onTerminalSteps(AdmSession& t, const std::vector<std::string>& args,
                       const std::vector<TerminalStep>& keys, bool background = false) {
  Result r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const std::string slaveName = ptsname(master);
  // 24 rows of 81 columns: the program uses 23 rows of 80.
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 81;
  ioctl(master, TIOCSWINSZ, &ws);
  std::vector<std::string> env = {"RVQ_DIR=" + t.dir.file("inst"),
                                  "RVQ_CONFIG=" + t.dir.file("rvq.opt"),
                                  "RVQ_LOG=" + t.dir.file("log"), "LANG=C", "TERM=dumb"};
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  std::vector<std::string> argv = {RVQADMC_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (background) {
      // A group of its own is not the terminal's foreground group.
      const pid_t inner = fork();
      if (inner != 0) {
        int st = 0;
        waitpid(inner, &st, 0);
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
      }
      setpgid(0, 0);
    }
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (std::string& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    close(master);  // else the terminal never hangs up on the program
    execve(a[0], a.data(), e.data());
    _exit(126);
  }
  size_t next = 0;
  char buf[512];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
    while (next < keys.size() && r.out.find(keys[next].first) != std::string::npos) {
      r.seen += r.out;
      r.out.clear();  // the next prompt is looked for in what follows
      keys[next].second(master, pid);
      ++next;
    }
  }
  r.seen += r.out;
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  return r;
}

TerminalStep typeLine(const std::string& prompt, const std::string& text) {
  return {prompt, [text](int master, pid_t) {
            const std::string line = text + "\r";
            if (write(master, line.data(), line.size()) < 0) return;
          }};
}

Result onTerminal(AdmSession& t, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& keys,
                  bool background = false) {
  std::vector<TerminalStep> steps;
  for (const auto& k : keys) steps.push_back(typeLine(k.first, k.second));
  return onTerminalSteps(t, args, steps, background);
}

TEST_F(AdmSession, LoginPromptsAskForWhatTheCommandLineLacks) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  // An empty name ends the sign-on with 940 (the shell sees its low byte).
  Result r = onTerminal(*this, {}, {{"administrator name:", ""}});
  EXPECT_EQ(r.status, 940 & 0xFF) << r.out;
  EXPECT_NE(r.out.find("QBS8023E"), std::string::npos) << r.out;
  // Name and password typed: the sign-on goes through; the password is not
  // echoed.
  r = onTerminal(*this, {},
                 {{"administrator name:", "admin1"}, {"password:", "AdmPw9"}, {"rvqadmc ", "quit"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("AdmPw9"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("QBS8023E"), std::string::npos) << r.out;
  // A name from the command line is not asked for.
  r = onTerminal(*this, {"-id=admin1"}, {{"password:", "AdmPw9"}, {"rvqadmc ", "quit"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("administrator name:"), std::string::npos) << r.out;
}

TEST_F(AdmSession, PasswordPromptInTheBackgroundEndsWith137) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const Result r = onTerminal(*this, {"-id=admin1"}, {}, true);
  EXPECT_EQ(r.status, 137) << r.out;
  EXPECT_EQ(r.out.find("password:"), std::string::npos) << r.out;
}

// With PASSWORDACCESS GENERATE in rvq.sys the password file holds no
// administrator's password: a password on the command line is the one the
// session signs on with, and without one the program asks for it.
TEST_F(AdmSession, GeneratedPasswordAccessTakesTheCommandLinePassword) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  fs::create_directories(dir.file("pwdir"));
  dir.write("inst/rvq.sys", testsupport::readFile(dir.file("inst/rvq.sys")) +
                                "PASSWORDACCESS GENERATE\nPASSWORDDIR " + dir.file("pwdir") + "\n");
  struct Case {
    const char* password;
    int status;
    const char* want;
  } const kCases[] = {
      {"-pa=AdmPw9", 0, "Server status\n"},
      {"-password=admpw9", 0, "Server status\n"},
      {"-pa=wrong", 137, "QBS1051E The password is not valid."},
  };
  for (const Case& c : kCases) {
    const Result r = run({"-id=admin1", c.password, "q", "status"});
    EXPECT_EQ(r.status, c.status) << c.password << "\n" << r.out << server->log();
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.password << "\n" << r.out;
  }
  const Result typed =
      onTerminal(*this, {"-id=admin1"}, {{"password:", "AdmPw9"}, {"rvqadmc ", "quit"}});
  EXPECT_EQ(typed.status, 0) << typed.out;
  EXPECT_EQ(typed.out.find("QBS1051E"), std::string::npos) << typed.out;
}

TEST_F(AdmSession, InteractiveCommandsRepeatRedirectAndAskToConfirm) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const Result r = runWithInput({"-id=admin1", "-pa=AdmPw9"},
                                "=\nq status\n=\nq status > out.txt\nq status \\> x\n"
                                "halt\nno\nquit\n");
  EXPECT_EQ(r.status, 3) << r.out;  // "q status > x" is no command the server knows
  const std::vector<std::string> want = {"1:q status", "1:q status", "1:q status",
                                         "1:q status > x", "1:ROLLBACK", "1:halt"};
  EXPECT_EQ(commandsSent(), want) << r.out;
  const std::string redirected = testsupport::readFile(dir.file("out.txt"));
  EXPECT_NE(redirected.find("Server status"), std::string::npos) << redirected;
  EXPECT_NE(r.out.find("Output of the command goes to out.txt"), std::string::npos) << r.out;
  // The server still runs: the answer was no.
  const int fd = server->connectClient();
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

// An interrupt is taken by the main thread wherever it waits: at the prompt
// (inside the line editor), while the reply is still to come (the server
// waits on a pipe the test holds) and while the server says nothing at all.
// Each time the program shows 8035 and the highest return code and ends with
// it, the terminal given back.
TEST_F(AdmSession, InterruptEndsTheSessionFromThePromptAndFromAReply) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const std::string fifo = dir.file("reply.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto interrupt = [](int, pid_t pid) { kill(pid, SIGINT); };
  // A held reply: the command is typed, the test waits until the server
  // opened the pipe (the command arrived), then the interrupt is sent and the
  // reply's end record follows. (A Ctrl-C typed would reach the terminal's
  // line discipline only later, perhaps once the editor has it in raw mode
  // again, where it is a key.)
  const auto heldReply = [&](int master, pid_t pid) {
    const std::string line = "rvqtest reply " + fifo + "\r";
    if (write(master, line.data(), line.size()) < 0) return;
    // Opened without waiting, so that a server that never reads cannot hang
    // the test: ENXIO until it has the pipe open.
    int w = -1;
    for (int i = 0; i < 2000 && w < 0; ++i) {
      w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w < 0) usleep(10000);
    }
    if (w < 0) return;
    kill(pid, SIGINT);
    const std::string end("\xFF\x00\x00\x00\x00\x00\x00", 7);
    if (write(w, end.data(), end.size()) < 0) return;
    close(w);
  };
  // The server stays silent until the program has ended (or ten seconds
  // have gone, when it does not end on the interrupt).
  bool endedWhileSilent = false;
  const auto silentServer = [&](int master, pid_t pid) {
    const std::string line = "rvqtest reply " + fifo + "\r";
    if (write(master, line.data(), line.size()) < 0) return;
    int w = -1;
    for (int i = 0; i < 2000 && w < 0; ++i) {
      w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w < 0) usleep(10000);
    }
    if (w < 0) return;
    kill(pid, SIGINT);
    for (int i = 0; i < 1000 && !endedWhileSilent; ++i) {
      siginfo_t info{};
      endedWhileSilent = waitid(P_PID, static_cast<id_t>(pid), &info,
                                WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
      if (!endedWhileSilent) usleep(10000);
    }
    const std::string end("\xFF\x00\x00\x00\x00\x00\x00", 7);
    if (write(w, end.data(), end.size()) < 0) return;
    close(w);
  };
  struct Case {
    const char* what;
    std::vector<TerminalStep> steps;
  };
  const Case kCases[] = {
      {"at the prompt", {{"rvqadmc ", interrupt}}},
      {"after a failed command", {typeLine("rvqadmc ", "no such"), {"rvqadmc ", interrupt}}},
      {"during a reply", {{"rvqadmc ", heldReply}}},
      {"while the server is silent", {{"rvqadmc ", silentServer}}},
  };
  for (const Case& c : kCases) {
    const Result r = onTerminalSteps(*this, {"-id=admin1", "-pa=AdmPw9"}, c.steps);
    if (strcmp(c.what, "while the server is silent") == 0)
      EXPECT_TRUE(endedWhileSilent) << "the interrupt waited for the server\n" << r.seen;
    const bool failed = std::string(c.what) == "after a failed command";
    EXPECT_EQ(r.status, failed ? 3 : 0) << c.what << "\n" << r.seen;
    EXPECT_NE(r.seen.find("QBS8035I"), std::string::npos) << c.what << "\n" << r.seen;
    EXPECT_NE(r.seen.find(failed ? "Highest return code was 3." : "Highest return code was 0."),
              std::string::npos)
        << c.what << "\n" << r.seen;
  }
}

// Macros run as one server transaction: their commands go without implied
// commit and a COMMIT follows the outermost macro's end; a failure rolls back
// and gives every macro up. Arguments, continuation lines and nesting.
TEST_F(AdmSession, MacrosRunAsOneTransaction) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  struct Case {
    const char* what;
    std::string macro;  // m.mac
    std::vector<std::string> args;
    int status;
    std::vector<std::string> sent;
    std::vector<std::string> shown;
  };
  const std::vector<std::string> signOn = {"-id=admin1", "-pa=AdmPw9"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = signOn;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const Case kCases[] = {
      {"committed at its end", "q status\nq node\n", with({"macro", "m.mac"}), 0,
       {"00:q status", "00:q node", "10:COMMIT"}, {"Command: q status"}},
      {"each command committed", "q status\n", with({"-itemcommit", "macro", "m.mac"}), 0,
       {"10:q status"}, {}},
      {"continued lines", "q -\nstatus\n/* a comment */ q \\\n node\n", with({"macro", "m.mac"}),
       0, {"00:q status", "00: q  node", "10:COMMIT"}, {}},
      {"arguments; a failure rolls back", "no %2 '%1' %3x \"%0\"\nq status\n",
       with({"macro", "m.mac", "A", "B"}), 3, {"00:no B '%1' x \"%0\"", "00:ROLLBACK"},
       {"QBS8001E", "QBS8029E"}},
      {"a quoted string continued", "x \"ab\" -\n  \"cd\"\n", with({"macro", "m.mac"}), 3,
       {"00:x \"abcd\"", "00:ROLLBACK"}, {}},
      {"ends inside a continued command", "q status\nq -\n", with({"macro", "m.mac"}), 12,
       {"00:q status"}, {"QBS8024E"}},
      {"nested eleven deep", "macro m.mac\n", with({"macro", "m.mac"}), 16, {"00:ROLLBACK"},
       {"QBS1145E", "QBS8029E"}},
      {"a file that is not there", "", with({"macro", "none.mac"}), 16, {"10:ROLLBACK"},
       {"QBS1146E"}},
  };
  for (const Case& c : kCases) {
    dir.write("m.mac", c.macro);
    const size_t before = verbsSent().size();
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    const std::vector<std::string> all = verbsSent();
    const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(sent, c.sent) << c.what << "\n" << r.out;
    for (const std::string& w : c.shown)
      EXPECT_NE(r.out.find(w), std::string::npos) << c.what << ": " << w << "\n" << r.out;
  }
}

// In interactive mode a failed macro gives input back to standard input;
// HALT in a macro ends the program without waiting for a reply.
TEST_F(AdmSession, MacroFailureReturnsToTheTerminalAndHaltEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  dir.write("bad.mac", "no such\nq status\n");
  Result r = runWithInput({"-id=admin1", "-pa=AdmPw9"}, "macro bad.mac\nq node\nquit\n");
  EXPECT_EQ(r.status, 3) << r.out;
  std::vector<std::string> want = {"00:no such", "00:ROLLBACK", "11:q node"};
  EXPECT_EQ(verbsSent(), want) << r.out;

  dir.write("halt.mac", "halt\nq status\n");
  r = runWithInput({"-id=admin1", "-pa=AdmPw9"}, "macro halt.mac\nq node\n");
  EXPECT_EQ(r.status, 0) << r.out;
  want.push_back("00:halt");
  // The program ends without a reply to HALT, so the server may still be
  // writing the verb into its transcript.
  std::vector<std::string> got = verbsSent();
  for (int i = 0; i < 1000 && got.size() < want.size(); ++i) {
    usleep(10000);
    got = verbsSent();
  }
  EXPECT_EQ(got, want) << r.out;
  EXPECT_EQ(r.out.find("QBS8064E"), std::string::npos) << r.out;
}

// With CHECKALIASHALT the client asks the server for its alias of HALT once
// signed on; the alias then ends the program as HALT does, without waiting
// for a reply. Without it the client waits and finds the server gone.
TEST_F(AdmSession, HaltAliasIsFetchedAndEndsAsHalt) {
  ASSERT_NO_FATAL_FAILURE(start("aliashalt STOPIT\n"));
  dir.write("m.mac", "stopit\nq status\n");
  Result r = run({"-id=admin1", "-pa=AdmPw9", "-checkaliashalt", "macro", "m.mac"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> want = {"10:query option aliashalt", "00:stopit"};
  EXPECT_EQ(verbsSent(), want) << r.out;
  EXPECT_EQ(r.out.find("QBS8064E"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("AliasHalt"), std::string::npos) << "the alias query is not shown\n"
                                                        << r.out;

  ASSERT_NO_FATAL_FAILURE(start("aliashalt STOPIT\n"));
  r = run({"-id=admin1", "-pa=AdmPw9", "macro", "m.mac"});
  EXPECT_NE(r.out.find("QBS8064E"), std::string::npos) << r.out;
  EXPECT_NE(r.status, 0) << r.out;
}

// Before each command the client makes sure of the server: one started again
// on the same port is signed on to without a word; one that is gone for good
// ends the program with 8041.
TEST_F(AdmSession, LostServerIsSignedOnToAgainOrEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const int port = server->port();
  const auto restart = [&](int master, pid_t) {
    server->terminate();
    start("", port);
    const std::string line = "q status\r";
    if (write(master, line.data(), line.size()) < 0) return;
  };
  const auto stop = [&](int master, pid_t) {
    server->terminate();
    const std::string line = "q status\r";
    if (write(master, line.data(), line.size()) < 0) return;
  };
  const std::vector<std::string> signOn = {"-id=admin1", "-pa=AdmPw9"};
  Result r = onTerminalSteps(*this, signOn,
                             {typeLine("rvqadmc ", "q status"), {"rvqadmc ", restart},
                              typeLine("rvqadmc ", "quit")});
  EXPECT_EQ(r.status, 0) << r.seen;
  EXPECT_NE(r.seen.find("Server status"), std::string::npos) << r.seen;
  EXPECT_EQ(r.seen.find("QBS8041E"), std::string::npos) << r.seen;
  // The transcript runs on over both servers.
  const std::vector<std::string> both = {"11:q status", "11:q status"};
  EXPECT_EQ(verbsSent(), both) << r.seen;

  r = onTerminalSteps(*this, signOn, {{"rvqadmc ", stop}});
  EXPECT_NE(r.seen.find("QBS8041E"), std::string::npos) << r.seen;
  EXPECT_NE(r.status, 0) << r.seen;
}

// A reply stream as the server sends it, for "rvqtest reply FILE".
struct Reply {
  std::string b;
  Reply& u8(unsigned v) {
    b += static_cast<char>(v);
    return *this;
  }
  Reply& u16(unsigned v) { return u8(v >> 8).u8(v & 0xFF); }
  Reply& u32(unsigned v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Reply& text(const std::string& t) {
    u8(1).u16(static_cast<unsigned>(t.size()));
    b += t;
    return *this;
  }
  // A table header: title, then a left-aligned column per heading.
  Reply& table(const std::string& title, const std::vector<std::pair<int, std::string>>& cols) {
    u8(2).u16(static_cast<unsigned>(cols.size())).u16(static_cast<unsigned>(title.size()));
    b += title;
    for (const auto& c : cols) {
      u16(static_cast<unsigned>(c.first)).u8(1).u16(static_cast<unsigned>(c.second.size()));
      b += c.second;
    }
    return *this;
  }
  Reply& item(unsigned type, const std::string& value) {
    u8(type).u16(0).u8(0).u16(static_cast<unsigned>(value.size()));
    b += value;
    return *this;
  }
  Reply& endTable() { return item(255, ""); }
  Reply& end(unsigned status, unsigned number) { return u8(255).u16(status).u32(number); }
};

std::string withoutCarriageReturns(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// What rvqadmc shows for replies the test wrote, on a terminal of 80
// columns: the layout a table gets, delimited output, wrapped text and the
// end record.
TEST_F(AdmSession, RepliesAreShownInTheirLayout) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const std::vector<std::pair<int, std::string>> three = {{10, "Name"}, {10, "Level"}, {10, "Type"}};
  const std::string threeRows =
      Reply().table("Title", three).item(1, "a").item(1, "b").item(1, "c").endTable().end(0, 0).b;
  std::vector<std::pair<int, std::string>> ten;
  Reply tenRows;
  for (int i = 0; i < 10; ++i) ten.push_back({10, "H" + std::to_string(i)});
  tenRows.table("", ten);
  for (int i = 0; i < 10; ++i) tenRows.item(1, "v" + std::to_string(i));
  tenRows.endTable().end(0, 0);
  const std::string gap5(5, ' ');
  // A value longer than a delimited line's room: words, so that a wrap would
  // show.
  std::string longValue;
  while (longValue.size() < 1600) longValue += "word" + std::to_string(longValue.size()) + " ";
  longValue += "end";
  struct Case {
    const char* what;
    std::string reply;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> shown, absent;
  };
  const Case kCases[] = {
      {"three columns: a table", threeRows, {}, 0,
       {"Title\n\nName" + std::string(6, ' ') + gap5 + "Level" + std::string(5, ' ') + gap5 +
            "Type\n",
        "----------" + gap5 + "----------" + gap5 + "----------\n",
        "a" + std::string(9, ' ') + gap5 + "b" + std::string(9, ' ') + gap5 + "c\n"},
       {}},
      {"three columns as a list", threeRows, {"-displaymode=list"}, 0,
       {" Name: a\nLevel: b\n Type: c\n\n"}, {"----------"}},
      {"ten columns: a list", tenRows.b, {}, 0, {"H0: v0\nH1: v1\n", "H9: v9\n\n"}, {"-----"}},
      {"ten columns as a table", tenRows.b, {"-displaymode=table"}, 0,
       {"v0        v1        v2", "----------------------------------------"}, {"H0: v0"}},
      // 92 characters on a line of 80: a piece of 81, then the rest.
      {"a table wider than the screen is written in pieces", tenRows.b, {"-displaymode=table"},
       0, {"v7        v\n8        v9\n", std::string(81, '-') + "\n" + std::string(19, '-') + "\n"},
       {}},
      // So is every value after it: the line has no room left.
      {"a delimited value too long for its line is quoted whole",
       Reply().table("", three).item(1, "a").item(1, longValue).item(1, "c").endTable()
           .end(0, 0).b,
       {"-commadelimited"}, 0, {"a,\"" + longValue + "\",\"c\"\n"}, {}},
      {"comma-delimited",
       Reply().table("Title", three).item(1, "a,b").item(2, std::string("\0\0\0\x07", 4))
           .item(1, "c").endTable().end(0, 0).b,
       {"-commadelimited"}, 0, {"\"a,b\",7,c\n"}, {"Title", "Name"}},
      {"a value longer than its column goes on below",
       Reply().table("", {{10, "Name"}, {4, "N"}}).item(1, "abcdefghij klmno")
           .item(2, std::string("\0\0\x30\x39", 4)).endTable().end(0, 0).b,
       {}, 0, {"abcdefghij" + gap5 + "12,3\n" + " klmno" + std::string(4, ' ') + gap5 + " 45\n"},
       {}},
      {"text breaks at a tilde, not at an escaped one; the next record goes on",
       Reply().text("A~B").text("C\\~D").text("E\n").text("F").end(0, 0).b, {}, 0,
       {"A\nBC~DE\nF\n"}, {"C\\"}},
      {"a number item of a wrong length is read whole and kept to its size",
       Reply().table("", {{6, "Count"}, {6, "After"}}).item(2, std::string("\0\0\0\x05XY", 6))
           .item(1, "next").endTable().end(0, 0).b,
       {}, 0, {"5" + std::string(5, ' ') + gap5 + "next\n"}, {"XY"}},
      {"an end number", Reply().end(0, 17).b, {}, 0, {"QBS8003I The server reported 17."}, {}},
      {"an unknown item type",
       Reply().table("", {{10, "Name"}}).item(99, "x").endTable().end(0, 0).b, {}, 99,
       {"QBS8001E The command ended with return code 99."}, {}},
  };
  for (const Case& c : kCases) {
    const std::string file = dir.write("reply.bin", c.reply);
    std::vector<std::string> args = {"-id=admin1", "-pa=AdmPw9"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const char* w : {"rvqtest", "reply"}) args.push_back(w);
    args.push_back(file);
    const Result r = onTerminalSteps(*this, args, {});
    const std::string seen = withoutCarriageReturns(r.seen);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << seen;
    for (const std::string& w : c.shown)
      EXPECT_NE(seen.find(w), std::string::npos) << c.what << ": [" << w << "]\n" << seen;
    for (const std::string& w : c.absent)
      EXPECT_EQ(seen.find(w), std::string::npos) << c.what << ": [" << w << "]\n" << seen;
  }
}

// A reply longer than the terminal stops a line before its last row; the
// second answer gives the rest up and the next command is answered.
TEST_F(AdmSession, LongReplyPagesAndCanBeStopped) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  Reply rows;
  rows.table("", {{10, "Row"}});
  for (int i = 1; i <= 100; ++i) rows.item(1, "row" + std::to_string(i));
  rows.endTable().end(0, 0);
  const std::string file = dir.write("rows.bin", rows.b);
  const Result r = onTerminalSteps(
      *this, {"-id=admin1", "-pa=AdmPw9"},
      {typeLine("rvqadmc ", "rvqtest reply " + file), typeLine("More follows", ""),
       typeLine("More follows", "q"), typeLine("rvqadmc ", "q status"),
       typeLine("rvqadmc ", "quit")});
  const std::string seen = withoutCarriageReturns(r.seen);
  EXPECT_EQ(r.status, 0) << seen;
  // A blank line and two heading lines come first: the first page holds 19
  // rows (22 lines), the second 22 more.
  EXPECT_NE(seen.find("row19\nMore follows"), std::string::npos) << seen;
  EXPECT_NE(seen.find("row41\nMore follows"), std::string::npos) << seen;
  EXPECT_NE(seen.find("The rest of the reply is not shown."), std::string::npos) << seen;
  EXPECT_EQ(seen.find("row42"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Server status"), std::string::npos) << seen;
}

// The expired password's dialogue on the terminal: the new password is
// asked twice until both agree and are not empty; a wrong password is named
// and asked for again.
TEST_F(AdmSession, PasswordDialoguesOnTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(start("expiry auth\n"));
  Result r = onTerminalSteps(*this, {"-id=admin1"},
                             {typeLine("your password:", "AdmPw9"),
                              typeLine("your password:", "AdmPw9"),
                              typeLine("new password:", "One1"),
                              typeLine("again:", "Two2"), typeLine("new password:", ""),
                              typeLine("again:", ""), typeLine("new password:", "Three3"),
                              typeLine("again:", "Three3"), typeLine("rvqadmc ", "quit")});
  std::string seen = withoutCarriageReturns(r.seen);
  EXPECT_EQ(r.status, 0) << seen;
  const size_t differ = seen.find("The two new passwords differ."),
               empty = seen.find("QBS1051E");
  EXPECT_NE(differ, std::string::npos) << seen;
  EXPECT_NE(empty, std::string::npos) << seen;
  EXPECT_LT(differ, empty) << seen;
  EXPECT_NE(seen.find("The password was changed."), std::string::npos) << seen;

  ASSERT_NO_FATAL_FAILURE(start(""));
  // A refused password is said so and asked for again (the new one holds).
  r = onTerminalSteps(*this, {"-id=admin1"},
                      {typeLine("your password:", "AdmPw9"), typeLine("your password:", "Three3"),
                       typeLine("rvqadmc ", "quit")});
  seen = withoutCarriageReturns(r.seen);
  EXPECT_EQ(r.status, 0) << seen;
  EXPECT_NE(seen.find("QBS1051E The password is not valid."), std::string::npos) << seen;
}

// Console and mount modes send no command: the session's type alone makes
// the server stream its console or mount messages, shown as they come.
TEST_F(AdmSession, ConsoleAndMountModesShowTheServersStream) {
  ASSERT_NO_FATAL_FAILURE(
      start("consoleline Console one\nconsoleline Console two\nmountline Mount one\n"));
  struct Case {
    const char* option;
    std::string shown, absent;
  } const kCases[] = {
      {"-consolemode", "Console one\nConsole two\n", "Mount one"},
      {"-mountmode", "Mount one\n", "Console one"},
  };
  for (const Case& c : kCases) {
    const Result r = run({"-id=admin1", "-pa=AdmPw9", c.option});
    EXPECT_EQ(r.status, 0) << c.option << "\n" << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.option << "\n" << r.out;
    EXPECT_EQ(r.out.find(c.absent), std::string::npos) << c.option << "\n" << r.out;
  }
  EXPECT_TRUE(verbsSent().empty()) << transcript();
}

// In interactive mode the output file gets each line as it was typed and
// everything shown, which the terminal shows as well.
TEST_F(AdmSession, OutputFileKeepsAnInteractiveSession) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const Result r =
      runWithInput({"-id=admin1", "-pa=AdmPw9", "-outfile=o.txt"}, "q   status\nquit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string kept = testsupport::readFile(dir.file("o.txt"));
  const size_t typed = kept.find("q   status\n"), reply = kept.find("Server status\n");
  EXPECT_NE(typed, std::string::npos) << kept;
  EXPECT_NE(reply, std::string::npos) << kept;
  EXPECT_LT(typed, reply) << kept;
  EXPECT_NE(r.out.find("Server status\n"), std::string::npos) << r.out;
}

// Delimited output that goes to a file holds the rows alone: the command is
// not echoed into it.
TEST_F(AdmSession, DelimitedOutputToAFileHoldsOnlyTheRows) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  for (const char* option : {"-commadelimited", "-tabdelimited"}) {
    const Result r = run({"-id=admin1", "-pa=AdmPw9", option, "q", "status", ">", "out.csv"});
    EXPECT_EQ(r.status, 0) << option << "\n" << r.out;
    const std::string rows = testsupport::readFile(dir.file("out.csv"));
    const char sep = std::string(option) == "-commadelimited" ? ',' : '\t';
    EXPECT_EQ(rows, std::string("RVQSERVER") + sep + "5.5.4.0" + sep + "Linux\n") << option;
  }
}

}  // namespace
