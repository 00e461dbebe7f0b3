// parsecheck run as a user runs the client: its own arguments, lines from a
// redirected input, a scheduled line, and the line editor on a
// pseudo-terminal, each in a temporary installation directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Splits the keys into separate writes. An escape byte typed alone needs that gap, since the bytes
// after it could otherwise be read as the rest of a key sequence.
constexpr char kPause = '\x01';

// The status stays -1 when no exit was collected, as when the pseudo-terminal cannot be set up or
// the deadline passes. Otherwise it is the exit code, or 100 plus the number of the signal that
// ended the program.
struct Result {
  int status = -1;
  std::string out;
};

class ParseCheck : public ::testing::Test {
 protected:
  // Each test gets a fixture and so a directory of its own, but several runs within one test share
  // it, along with its option files and logs.
  testsupport::TempDir dir;

  void SetUp() override {
    fs::create_directories(dir.file("inst"));
    fs::create_directories(dir.file("log"));
    fs::create_directory_symlink(RVQ_TEST_NLS_DIR, dir.file("inst/en_US"));
    dir.write("rvq.opt", "* parsecheck options\n");
    dir.write("inst/rvq.sys",
              "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
              "TCPPORT 1\nNODENAME PARSENODE\n");
  }

  // The whole environment of the program, not an addition to the test's own, so client settings of
  // whoever runs the tests cannot change a result.
  std::vector<std::string> environment(const char* term) const {
    std::vector<std::string> env = {
        "RVQ_DIR=" + dir.file("inst"), "RVQ_CONFIG=" + dir.file("rvq.opt"),
        "RVQ_LOG=" + dir.file("log"),  "PWD=" + dir.path(),
        std::string("TERM=") + term,   "LANG=C"};
    // Passed on only when set, so a sanitizer build keeps its settings in the child too.
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    return env;
  }

  // Called only in a forked child. It leaves through _exit, so the exit handlers of the test
  // process do not run a second time; 125 and 127 then appear as the run's status. The argument
  // arrays point into args and env, which must both outlive the execve call.
  [[noreturn]] void exec(const std::vector<std::string>& args, const char* term) const {
    if (chdir(dir.path().c_str()) != 0) _exit(125);
    std::vector<std::string> env = environment(term);
    std::vector<char*> argv{const_cast<char*>(PARSECHECK_PATH)}, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  // Runs parsecheck with standard input from the text and standard output
  // (and error) into a file.
  Result run(const std::vector<std::string>& args, const std::string& input = "") {
    std::string in = dir.write("stdin", input), out = dir.file("stdout");
    // Empties the output buffers before the fork, so the child does not inherit a copy of text
    // still waiting to be written.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int i = open(in.c_str(), O_RDONLY);
      // Truncated because a second run in the same test uses the same file and must not see the
      // first one's output.
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(i, 0);
      // Both streams share one open file and therefore one offset, so messages and results follow
      // each other instead of overwriting.
      dup2(o, 1);
      dup2(o, 2);
      exec(args, "dumb");
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    r.out = testsupport::readFile(out);
    return r;
  }

  // Runs "parsecheck --loop" on a pseudo-terminal of 80 by 24, typing the
  // keys (a 0x01 byte types nothing but waits a second); what the terminal
  // showed.
  // With hangUp, the terminal is closed once the keys are typed, and the
  // program ignores the hang-up signal, so only its reading sees the end.
  Result typed(const std::string& keys, bool hangUp = false) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
    // Copied at once, since ptsname returns a buffer that a later call may overwrite.
    std::string slaveName = ptsname(master);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // Only a session leader without a terminal can take one with TIOCSCTTY. As its controlling
      // terminal, it can send the program the signals of Ctrl-C and of a hang-up.
      setsid();
      int slave = open(slaveName.c_str(), O_RDWR);
      ioctl(slave, TIOCSCTTY, 0);
      // The tests of long lines count on these 80 columns.
      struct winsize ws {};
      ws.ws_row = 24;
      ws.ws_col = 80;
      ioctl(slave, TIOCSWINSZ, &ws);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      // A master left open in the child would keep the terminal alive after the parent closes its
      // end, and the hang-up would never come.
      close(master);
      // An ignored signal stays ignored across execve, whereas a handler would be reset.
      if (hangUp) signal(SIGHUP, SIG_IGN);
      exec({"--loop"}, "xterm");
    }
    Result r;
    // Each line is typed once the prompt for it is shown.
    size_t sent = 0, promptFrom = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
          // The terminal's last holder has gone: the program has ended.
          int status = 0;
          waitpid(pid, &status, 0);
          r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
          break;
        }
        r.out.append(buf, static_cast<size_t>(n));
      } else if (hangUp && sent == keys.size()) {
        // Reached only after 50 ms without output, with all keys typed. Closing the master makes
        // the program's next read on the terminal end or fail.
        close(master);
        master = -1;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // If the loop above already collected the child, this call returns -1 and status keeps its
        // value. It returns 0 only for a child still running, which is then killed and reported as
        // 109 (100 + 9).
        if (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() >= deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        return r;
      } else if (r.out.find("Rvqc> ", promptFrom) == std::string::npos) {
        // Not yet prompted.
      } else if (sent < keys.size() && keys[sent] == kPause) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ++sent;
      } else if (sent < keys.size()) {
        // One write ends just after a carriage return, just before a pause, or at the end of the
        // keys. For "i a\rquit\r" the first write is "i a\r", and "quit\r" waits for a new prompt.
        // At least one key is sent each time, so keys[end - 1] exists.
        size_t end = keys.find_first_of(std::string("\r") + kPause, sent);
        end = end == std::string::npos ? keys.size() : keys[end] == '\r' ? end + 1 : end;
        if (write(master, keys.data() + sent, end - sent) < 0) break;
        if (keys[end - 1] == '\r') promptFrom = r.out.size();
        sent = end;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        // What is still on its way.
        char buf[4096];
        ssize_t n;
        while (poll(&p, 1, 50) > 0 && (n = read(master, buf, sizeof buf)) > 0)
          r.out.append(buf, static_cast<size_t>(n));
        break;
      }
      // The status stays -1 here, so a test expecting 0 fails and shows the output gathered so
      // far.
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
    }
    close(master);
    return r;
  }

  // Returns the rest of the line after each occurrence of prefix, which is matched anywhere and
  // not just at a line start. Stopping at either line-end character serves both files and
  // terminals, which show "\r\n". Without a line end, the rest of the text is taken and the search
  // stops.
  static std::vector<std::string> lines(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    size_t at = 0;
    while ((at = out.find(prefix, at)) != std::string::npos) {
      size_t end = out.find_first_of("\r\n", at);
      found.push_back(out.substr(at + prefix.size(), end - at - prefix.size()));
      at = end;
    }
    return found;
  }
};

TEST_F(ParseCheck, ListPrintsTheCommandTable) {
  Result r = run({"list"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Command Table: \n?, Archive, Backup, Cancel, Delete, EXPire, GENerate, "
                       "Help, Incremental, LIST, LOOP, MAcro, MONitor, MORvex, PREview, Query, "
                       "QUIt, RESTArt, REStore, RETrieve, SCHedule, Selective, SET, SHOW, TEST, "
                       "WITHDraw\n"),
            std::string::npos)
      << r.out;
  r = run({"list", "q"});
  EXPECT_NE(r.out.find("\nNo options are valid for command: 'Query'\n\n"), std::string::npos);
  r = run({"list", "q", "xyz"});
  EXPECT_NE(r.out.find("'q xyz' is not a known command.\n"), std::string::npos);
}

// The exit status is the highest global return code, not the parse result. The last case shows the
// difference: outputFile is printed only after a result of 0, yet the program exits with 8.
TEST_F(ParseCheck, BatchLinesAndTheirExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* has;
  };
  std::vector<std::string> many{"s"};
  for (int i = 1; i <= 21; ++i) many.push_back("/f" + std::to_string(i));
  const Case cases[] = {
      {{"q", "fi"}, 0, "cmd=7\nsub=5\n"},
      {{"-servername=x", "query", "session"}, 12, "QBS1820E"},
      {{"back", "sys"}, 0, "cmd=37\nsub=76\noperand=sys\n"},
      {{"archive", "-description=a b", "/x"}, 0, "description=a b\n"},
      {{"i", "-subdir=", "yes"}, 12, "QBS1107E"},
      {many, 12, "QBS1133E"},
      {{"q", "systeminfo", "-filename="}, 12, "QBS1107E"},
      {{"q", "systeminfo", "-filename=\"\""}, 8, "outputFile=rvqinfo.txt"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out;
    EXPECT_NE(r.out.find(c.has), std::string::npos) << c.args[0] << "\n" << r.out;
  }
}

// The program prints its list from /proc/self/cmdline after parsing, so this passes only if the
// value is wiped in the argument memory itself; a cleaned copy would not do.
TEST_F(ParseCheck, ThePasswordLeavesTheProcessListing) {
  Result r = run({"q", "fi", "-password=secret"});
  std::vector<std::string> cmd = lines(r.out, "cmdline=");
  ASSERT_EQ(cmd.size(), 1u) << r.out;
  EXPECT_EQ(cmd[0].find("secret"), std::string::npos) << cmd[0];
  EXPECT_NE(cmd[0].find("-password"), std::string::npos) << cmd[0];
}

// Five lines give four results, because the blank one is skipped without a report. The 21 operands
// refused in batch are accepted here, and the 12 left by the first two lines outlasts the later
// successes.
TEST_F(ParseCheck, LinesFromRedirectedInput) {
  std::string many = "s";
  for (int i = 1; i <= 21; ++i) many += " /f" + std::to_string(i);
  Result r = run({"--loop"}, "sho\nschedule\n\n" + many + "\nquit\n");
  EXPECT_EQ(lines(r.out, "rc="), (std::vector<std::string>{"-1", "-1", "0", "0"})) << r.out;
  EXPECT_EQ(lines(r.out, "operand=").size(), 21u);
  EXPECT_EQ(r.status, 12);
  // The end of input ends the program with the return code so far.
  r = run({"--loop"}, "q fi\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines(r.out, "rc="), (std::vector<std::string>{"0"}));
}

// The unsuitable option costs a warning and exit status 8, but the command itself still parses
// with result 0.
TEST_F(ParseCheck, AScheduledLineDropsTheOptionItsCommandLacks) {
  Result r = run({"--sched", "q fi -inactive"});
  EXPECT_NE(r.out.find("QBS1389W"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rc=0\ncmd=7\nsub=5\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 8);
}

TEST_F(ParseCheck, HelpFromTheInstalledFile) {
  Result r = run({"help"}, "q\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("             0 - ARCHIVE"), std::string::npos) << r.out;
}

TEST_F(ParseCheck, TheEditorKeepsAHistoryOfLines) {
  const std::string up = "\x1b[A";
  struct Case {
    const char* what;
    std::string keys;
    std::string recalled;  // the operand of the last command entered
  };
  std::string twentyOne;
  for (int i = 1; i <= 21; ++i) twentyOne += "i " + std::to_string(i) + "\r";
  std::string allUp;
  for (int i = 0; i < 21; ++i) allUp += up;
  // Each expected operand tells the rule from its opposite. Were the repeated "i a" kept twice,
  // two steps up would give a, not b. The history holds 20 lines, so the 21st step up stays at 2.
  // In the last case the first row takes 65 characters and 19 of the 84 go below, so the 20th
  // backspace must cross back.
  const Case cases[] = {
      {"twice kept once", "i b\ri a\ri a\r" + up + up + "\r", "b"},
      {"A B A kept three times", "i a\ri b\ri a\r" + up + up + up + "\r", "a"},
      {"the first of 21 is gone", twentyOne + allUp + "\r", "2"},
      {"edited in place", "i abc\bd\r", "abd"},
      {"inserted", "i ad\x1b[D\x1b[2~bc\r", "abcd"},
      {"recalled and shortened", "i abc\r" + up + "\b\r", "ab"},
      {"across a row end", "i " + std::string(82, 'x') + std::string(20, '\b') + "\r",
       std::string(62, 'x')},
  };
  for (const Case& c : cases) {
    Result r = typed(c.keys + "quit\r");
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out;
    std::vector<std::string> ops = lines(r.out, "operand=");
    ASSERT_FALSE(ops.empty()) << c.what << "\n" << r.out;
    // The quit added to the keys has no operand, so the last one printed belongs to the recalled
    // or edited line.
    EXPECT_EQ(ops.back(), c.recalled) << c.what;
  }
}

TEST_F(ParseCheck, TheEndsOfTheHistoryBeep) {
  Result r = typed("\x1b[A\x1b[B\rquit\r");
  EXPECT_EQ(r.status, 0) << r.out;
  size_t prompt = r.out.find("Rvqc> ");
  ASSERT_NE(prompt, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\a\a", prompt), std::string::npos) << r.out;
  // A line longer than a row goes on below, indented by the prompt.
  r = typed("i " + std::string(70, 'x') + "\rquit\r");
  // With an indent of 15, a row holds 65 characters: "i " and 63 of the 70 x, which leaves the 7
  // looked for here.
  EXPECT_NE(r.out.find(std::string(15, ' ') + "xxxxxxx"), std::string::npos) << r.out;
}

// The escape is reported as command 98 but not dispatched, and the quit after the pause is 99. The
// prefix "cmd=" does not match the "cmdline=" lines.
TEST_F(ParseCheck, ALoneEscapeRunsNothing) {
  Result r = typed(std::string("\x1b") + kPause + "quit\r");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines(r.out, "cmd="), (std::vector<std::string>{"98", "99"})) << r.out;
}

TEST_F(ParseCheck, TracesShowNoPassword) {
  dir.write("rvq.opt", "TRACEFLAGS GENERAL\nTRACEFILE " + dir.file("trace.out") + "\n");
  Result r = run({"q", "fi", "-password=secret"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string trace = testsupport::readFile(dir.file("trace.out"));
  // These two matches also prove that a trace was written, without which the absence of the
  // password would mean nothing.
  EXPECT_NE(trace.find("Current command:\nq fi -password=**** \n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Argument is: '-password', value: '****'"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;
}

TEST_F(ParseCheck, AClosedTerminalEndsTheLoop) {
  Result r = typed("i a\r", true);
  // A loop that went on reading after the hang-up would be killed at the deadline and give 109.
  EXPECT_LT(r.status, 100) << "ended by a signal: " << r.status - 100;
}

TEST_F(ParseCheck, CtrlCEntersQuit) {
  // No carriage return follows the Ctrl-C, so the editor has to enter the command by itself. Death
  // by the interrupt signal would give 102 instead of 0.
  Result r = typed("i a\r\x03");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("QUIT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rc=0\r\ncmd=99"), std::string::npos) << r.out;
}

}  // namespace
