// rvqtrace as the superuser runs it: its command line, the exchange with a
// target over the trace-control pipes (a target of the test's own that
// records what it is sent, and the acceptor daemon), and the process listing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/usercopy.h"
#include "common/unx/byteorder.h"
#include "common/ut/trcpipe.h"
#include "common/ut/verbcodes.h"
#include "rvqtrace/unx/trcprocs.h"

namespace {

constexpr uid_t kUser = 65534;

std::vector<std::string> baseEnv() {
  std::string nls = RVQ_TEST_NLS_DIR;
  std::vector<std::string> e = {"RVQ_DIR=" + nls.substr(0, nls.rfind('/')), "LANG=C"};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = getenv(name)) e.push_back(std::string(name) + "=" + v);
  return e;
}

int runTrace(const std::vector<std::string>& args, const std::string& dir, std::string* out,
             uid_t uid = 0) {
  out->clear();
  testsupport::RunHow how;
  how.nullStdin = true;
  how.uid = uid;
  if (uid == 0) return testsupport::runProgram(RVQTRACE_PATH, args, baseEnv(), dir, out, how);
  // Another user reads the catalogue from a copy.
  testsupport::UserCopy copy;
  if (copy.copy(RVQ_TEST_NLS_DIR, "en_US").empty()) return -1;
  return testsupport::runProgram(RVQTRACE_PATH, args,
                                 testsupport::mergedEnv(baseEnv(), {"RVQ_DIR=" + copy.path()}), dir,
                                 out, how);
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "rvqtrace runs only for the superuser";
    signal(SIGPIPE, SIG_IGN);
    chmod(dir_.path().c_str(), 0755);
    prefix_ = dir_.file("T");
  }
  std::string in(const char* pid = "4242") const { return prefix_ + "In_" + pid; }
  std::string out(const char* pid = "4242") const { return prefix_ + "Out_" + pid; }
  testsupport::TempDir dir_;
  std::string prefix_;
};

TEST_F(Trace, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
  };
  const std::vector<Case> cases = {
      {{}, 0, {"Usage: rvqtrace Enable <pid> <options>", "Orvane Quelm Stovarn"}, {"QBS"}},
      {{"query", "pids", "-pipen=/x"},
       12,
       {"QBS1108E The option '-pipen=/x' is not valid with the command 'QUERY PIDS'."},
       {"PROCESS ID", "QBS2800I"}},
      {{"query", "pids", "-filter"},
       12,
       {"QBS1107E The option '-filter' is not valid or has no value."},
       {}},
      {{"help", "extra"},
       12,
       {"QBS1108E The option 'extra' is not valid with the command 'HELP'.", "Usage:"},
       {}},
      {{"xyz"}, 12, {"QBS1141E 'xyz' is not a command.", "Usage:"}, {}},
      {{"query"}, 12, {"QBS2807E The command 'QUERY' needs more operands."}, {}},
      {{"q", "x"}, 12, {"QBS1141E 'q x' is not a command."}, {}},
      {{"enable"}, 12, {"QBS2807E The command 'ENABLE' needs more operands."}, {}},
      // A flag where the process id belongs leaves the process id out.
      {{"Enable", "-TRACEFILE=/tmp/x/t.out"},
       12,
       {"QBS2807E The command 'ENABLE' needs more operands."},
       {"QBS9999E"}},
      {{"disable", "-pipen=/x"},
       12,
       {"QBS2807E The command 'DISABLE' needs more operands."},
       {"QBS9999E"}},
      {{"query", "trace", "-all"},
       12,
       {"QBS2807E The command 'QUERY TRACE' needs more operands."},
       {"QBS9999E"}},
      {{"-DEBUG"}, 0, {"Usage:"}, {"QBS"}},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(runTrace(c.args, dir_.path(), &text), c.code) << text;
    for (const std::string& s : c.shown) EXPECT_TRUE(contains(text, s)) << s << "\n" << text;
    for (const std::string& s : c.notShown) EXPECT_FALSE(contains(text, s)) << s << "\n" << text;
  }
  std::string text;
  EXPECT_EQ(runTrace({"q", "p"}, dir_.path(), &text, kUser), 12);
  EXPECT_TRUE(contains(text, "QBS0351E")) << text;
}

TEST_F(Trace, TargetThatIsNotListening) {
  std::string text;
  EXPECT_EQ(runTrace({"e", "4242", "-pipenameprefix=" + prefix_}, dir_.path(), &text), 12);
  EXPECT_TRUE(contains(text, "QBS2801E")) << text;
  struct stat st;
  EXPECT_NE(lstat(out().c_str(), &st), 0) << "the listening pipe was left behind";
}

// Names set up in advance are not used: the listening pipe only when it is
// root's own private FIFO, the target's pipe only when it is a FIFO.
TEST_F(Trace, PipesSetUpInAdvanceAreRefused) {
  struct Case {
    const char* what;
    bool listening;  // else the target's pipe
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"plain file at the listening name", true,
       [](const std::string& p) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }},
      {"FIFO of another user", true,
       [](const std::string& p) {
         mkfifo(p.c_str(), 0600);
         chown(p.c_str(), kUser, kUser);
       }},
      {"FIFO others may open", true,
       [](const std::string& p) {
         mkfifo(p.c_str(), 0600);
         chmod(p.c_str(), 0666);
       }},
      {"target pipe a plain file", false,
       [](const std::string& p) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }},
      {"target pipe a link to a FIFO", false,
       [this](const std::string& p) {
         mkfifo((p + ".real").c_str(), 0600);
         symlink((p + ".real").c_str(), p.c_str());
       }},
  };
  for (const Case& c : cases) {
    const std::string name = c.listening ? out() : in();
    c.make(name);
    struct stat before;
    ASSERT_EQ(lstat(name.c_str(), &before), 0) << c.what;
    std::string text;
    EXPECT_EQ(runTrace({"e", "4242", "-pipenameprefix=" + prefix_}, dir_.path(), &text), 12)
        << c.what;
    EXPECT_TRUE(contains(text, "QBS1235E")) << c.what << "\n" << text;
    if (c.listening) {
      struct stat after;
      ASSERT_EQ(lstat(name.c_str(), &after), 0) << c.what;
      EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    }
    unlink(name.c_str());
    unlink((name + ".real").c_str());
  }
}

// A target of the test's own: serves one exchange on the pipes of prefix and
// pid, recording the command verb, and answers with a full-size response.
struct TestTarget {
  std::string inName, outName;
  unsigned char resp = 0;
  std::string msg;
  std::vector<unsigned char> command;
  std::thread t;

  static bool readVerb(int fd, std::vector<unsigned char>* v) {
    v->assign(12, 0);
    if (read(fd, v->data(), 12) != 12) return false;
    unsigned total = GetFour(v->data() + 8);
    v->resize(total);
    size_t got = 12;
    while (got < total) {
      ssize_t n = read(fd, v->data() + got, total - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  static void writeAll(int fd, const std::vector<unsigned char>& v) {
    size_t done = 0;
    while (done < v.size()) {
      ssize_t n = write(fd, v.data() + done, v.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void start() {
    mkfifo(inName.c_str(), 0600);
    t = std::thread([this] {
      // Every wait is bounded: a utility that never comes leaves the test
      // failing, not hanging.
      int fin = open(inName.c_str(), O_RDONLY | O_NONBLOCK);
      pollfd p = {fin, POLLIN, 0};
      if (fin < 0 || poll(&p, 1, 20000) != 1) return;
      fcntl(fin, F_SETFL, 0);
      std::vector<unsigned char> signOn;
      if (fin < 0 || !readVerb(fin, &signOn)) return;
      int fout = -1;
      for (int i = 0; i < 1000 && fout < 0; i++) {
        fout = open(outName.c_str(), O_WRONLY | O_NONBLOCK);
        if (fout < 0) usleep(20000);
      }
      if (fout < 0) return;
      fcntl(fout, F_SETFL, 0);
      std::vector<unsigned char> v(56, 0);
      trcSetHeader(v.data(), VB_ClientTraceSignOnResp, 56);
      writeAll(fout, v);
      if (readVerb(fin, &command)) {
        v.assign(TRC_VERB_MAX, 0);
        trcSetHeader(v.data(), VB_ClientTraceCmdResp, TRC_VERB_MAX);
        v[TRC_RESP_OFF_RESP] = resp;
        SetTwo(v.data() + TRC_RESP_OFF_MSG_LEN, static_cast<unsigned short>(msg.size()));
        memcpy(v.data() + TRC_RESP_VAR, msg.data(), msg.size());
        writeAll(fout, v);
      }
      close(fout);
      close(fin);
    });
  }
  void join() {
    if (t.joinable()) t.join();
  }
};

TEST_F(Trace, ExchangeWithATarget) {
  struct Case {
    std::vector<std::string> args;
    unsigned char resp;
    unsigned verb;
    unsigned total;
    std::string list;  // the flag list from offset 50
    int code;
    std::vector<std::string> shown;
  };
  const std::string p = "-pipenameprefix=" + prefix_;
  const std::vector<Case> cases = {
      {{"e", "4242", "-traceflags=all", p},
       0,
       VB_ClientTraceEnableCmd,
       67,
       std::string("-traceflags=all\0\0", 17),
       0,
       {"the target's text", "QBS2805I"}},
      {{"enable", "4242", p},
       12,
       VB_ClientTraceEnableCmd,
       51,
       std::string("\0", 1),
       12,
       {"QBS2806E"}},
      {{"enable", "4242", p}, 8, VB_ClientTraceEnableCmd, 51, std::string("\0", 1), 8, {}},
      {{"q", "t", "4242", "-ALL", p},
       0,
       VB_ClientTraceQueryCmd,
       57,
       std::string("-ALL\0\0\0", 7),
       0,
       {"the target's text"}},
      {{"q", "t", "4242", p}, 12, VB_ClientTraceQueryCmd, 52, std::string("\0\0", 2), 12, {}},
      {{"disable", "4242", p}, 0, VB_ClientTraceDisableCmd, 46, "", 0, {"QBS2802I"}},
      {{"d", "4242", p}, 12, VB_ClientTraceDisableCmd, 46, "", 8, {"QBS2803W"}},
  };
  for (const Case& c : cases) {
    TestTarget target;
    target.inName = in();
    target.outName = out();
    target.resp = c.resp;
    target.msg = "the target's text";
    target.start();
    std::string text;
    int code = runTrace(c.args, dir_.path(), &text);
    target.join();
    unlink(in().c_str());
    EXPECT_EQ(code, c.code) << c.args[0] << "\n" << text;
    for (const std::string& s : c.shown) EXPECT_TRUE(contains(text, s)) << s << "\n" << text;
    ASSERT_GE(target.command.size(), 12u) << text;
    EXPECT_EQ(GetFour(target.command.data() + 4), c.verb);
    EXPECT_EQ(target.command.size(), c.total);
    if (!c.list.empty()) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(target.command.data()) + 50, c.list.size()),
                c.list);
    }
    struct stat st;
    EXPECT_NE(lstat(out().c_str(), &st), 0) << "the listening pipe was left behind";
  }
}

// The listing, from the lister's output as it comes.
TEST(ProcessList, ProgramTableAndFilter) {
  const std::string listing =
      "    PID USER     COMMAND\n"
      "      1 root     /sbin/init\n"
      "    100 root     /opt/x/bin/rvqc sched\n"
      "    200 ann      RvQc -x\n"
      "    300 root     /opt/x/bin/rvqcad\n"
      "    400 bob      /opt/x/bin/rvqagent -port 1\n"
      "    500 root     /usr/bin/rvqother\n"
      "    600 root     \"/opt/with blank/rvqc\" q\n"
      "    700 root\n";
  struct Case {
    const char* filter;
    std::vector<std::string> pids;  // newest line first
    std::vector<std::string> descriptions;
  };
  const std::vector<Case> cases = {
      {nullptr,
       {"600", "400", "300", "200", "100"},
       {"Backup-Archive Client (CLI)", "Remote Client Agent", "Client Acceptor",
        "Backup-Archive Client (CLI)", "Backup-Archive Client (CLI)"}},
      {"rvq*",
       {"600", "500", "400", "300", "100"},
       {"Backup-Archive Client (CLI)", "", "Remote Client Agent", "Client Acceptor",
        "Backup-Archive Client (CLI)"}},
      {"RVQ*", {}, {}},
      {"Empty*", {"700"}, {""}},
      {"rvqc?d", {"300"}, {"Client Acceptor"}},
  };
  for (const Case& c : cases) {
    FILE* f = fmemopen(const_cast<char*>(listing.data()), listing.size(), "r");
    ASSERT_NE(f, nullptr);
    processData pd;
    EXPECT_EQ(psReadProcessList(f, &pd, c.filter), 0);
    fclose(f);
    std::vector<std::string> pids, descriptions;
    for (const processEntry& e : pd.entries) {
      pids.push_back(e.pid);
      descriptions.push_back(e.description != nullptr ? e.description : "");
    }
    EXPECT_EQ(pids, c.pids) << (c.filter ? c.filter : "(table)");
    EXPECT_EQ(descriptions, c.descriptions) << (c.filter ? c.filter : "(table)");
    if (c.filter != nullptr && std::string(c.filter) == "Empty*") {
      EXPECT_EQ(pd.entries[0].command, "Empty command column.");
    }
  }
}

TEST(ProcessList, TableLayout) {
  processData pd;
  pd.entries = {{"7", "/opt/x/bin/rvqcad", "root", "Client Acceptor"},
                {"12345678901", "rvqc", "averyveryverylongowner", nullptr}};
  pd.maxPid = 11;
  pd.maxCommand = 17;
  pd.maxOwner = 22;
  pd.maxDescription = 15;
  testing::internal::CaptureStdout();
  DisplayProcessData(pd);
  const std::string shown = testing::internal::GetCapturedStdout();
  char want[1024];
  const char* fmt = "%*s   %-*s   %-*s   %-*s\n";
  int n = snprintf(want, sizeof want, fmt, 11, "PROCESS ID", 22, "PROCESS OWNER", 15, "DESCRIPTION",
                   17, "EXECUTABLE NAME");
  n += snprintf(want + n, sizeof want - n, fmt, 11, "7", 22, "root", 15, "Client Acceptor", 17,
                "/opt/x/bin/rvqcad");
  snprintf(want + n, sizeof want - n, fmt, 11, "12345678901", 22, "averyveryverylongowner", 15, "",
           17, "rvqc");
  EXPECT_EQ(shown, want);
}

// The acceptor daemon as the target, in a mount namespace of its own with a
// fresh /tmp, where its listener keeps its pipe.
TEST(TraceCad, EnableQueryDisableAndListing) {
  if (geteuid() != 0) GTEST_SKIP() << "rvqtrace runs only for the superuser";
  int rc = testsupport::inChild([] {
    if (!testsupport::privateMountNamespace()) return 77;
    // The daemon, the catalogue and rvqtrace stay reachable when the build
    // tree lies below /tmp.
    if (!testsupport::freshTmpKeeping({RVQCAD_PATH, RVQ_TEST_NLS_DIR, RVQTRACE_PATH})) return 77;
    const std::string d = "/tmp/w";
    mkdir(d.c_str(), 0755);
    mkdir((d + "/inst").c_str(), 0755);
    mkdir((d + "/log").c_str(), 0755);
    if (symlink(RVQ_TEST_NLS_DIR, (d + "/inst/en_US").c_str()) != 0) return 2;
    auto put = [](const std::string& path, const std::string& text) {
      FILE* f = fopen(path.c_str(), "w");
      if (f == nullptr) return;
      fputs(text.c_str(), f);
      fclose(f);
    };
    put(d + "/inst/rvq.sys",
        "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT 1\n"
        "NODENAME CADNODE\nRVQTRACELISTEN YES\n");
    put(d + "/rvq.opt", "TESTFLAGS NODETACH DISABLECADREGISTRATION\n");
    std::vector<std::string> env = {"RVQ_DIR=" + d + "/inst", "RVQ_CONFIG=" + d + "/rvq.opt",
                                    "RVQ_LOG=" + d + "/log", "LANG=C"};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    fflush(nullptr);
    pid_t cad = fork();
    if (cad == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> envp;
      for (std::string& s : env) envp.push_back(s.data());
      envp.push_back(nullptr);
      execle(RVQCAD_PATH, RVQCAD_PATH, static_cast<char*>(nullptr), envp.data());
      _exit(126);
    }
    const std::string pid = std::to_string(cad);
    const std::string pipe = "/tmp/KvrTraceTargetIn_" + pid;
    // The listener makes its pipe afresh after every exchange.
    auto listening = [&] {
      struct stat st;
      for (int i = 0; i < 1500; i++) {
        if (lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return true;
        usleep(20000);
      }
      return false;
    };
    int result = 0;
    std::string text;
    if (!listening()) result = 3;
    if (result == 0 && (runTrace({"q", "p", "-filter=rvq*"}, d, &text) != 0 ||
                        !contains(text, "Client Acceptor") || !contains(text, pid)))
      result = 4;
    if (result == 0 && (runTrace({"q", "p", "-filter=RVQCAD*"}, d, &text) != 0 ||
                        contains(text, "Client Acceptor") || !contains(text, "QBS2800I")))
      result = 5;
    if (result == 0 &&
        (runTrace({"enable", pid, "-tracefile=" + d + "/cad.trace", "-traceflags=general"}, d,
                  &text) != 0 ||
         !contains(text, "QBS2805I")))
      result = 6;
    if (result == 0 && testsupport::readFile(d + "/cad.trace").empty()) result = 7;
    if (result == 0 && (!listening() || runTrace({"q", "t", pid, "-all"}, d, &text) != 0 ||
                        !contains(text, "TRACE STATUS: Enabled")))
      result = 8;
    if (result == 0 &&
        (!listening() || runTrace({"disable", pid}, d, &text) != 0 || !contains(text, "QBS2802I")))
      result = 9;
    if (result != 0) fprintf(stderr, "step %d:\n%s\n", result, text.c_str());
    kill(cad, SIGTERM);
    int status = 0;
    waitpid(cad, &status, 0);
    struct stat st;
    if (result == 0 && lstat(pipe.c_str(), &st) == 0) result = 10;
    return result;
  });
  if (rc == 77) GTEST_SKIP() << testsupport::kNoMountNamespace;
  EXPECT_EQ(rc, 0);
}

}  // namespace
