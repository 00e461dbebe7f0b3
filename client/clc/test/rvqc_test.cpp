// rvqc as a user runs it: against the stand-in server in a temporary
// installation directory, one command from the program's command line, the
// LOOP prompt through a pseudo-terminal, and macro files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testsupport/enginerun.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNode = "RVQCNODE";
constexpr const char* kPassword = "rvqcpw1";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Rvqc : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};

  // The server with profile; sys: more lines of the system options file.
  void start(const std::string& profile = "", const std::string& sys = "") {
    ASSERT_TRUE(run.start(profile, kNode, kPassword)) << run.serverLog();
    fs::create_directories(run.dir.file("inst/plugins"));
    // The crypto library of the build tree stands in for the installed one.
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run.dir.file("inst/vyr"));
    const std::string base = slurp(run.dir.file("inst/rvq.sys"));
    run.dir.write("inst/rvq.sys", base + "TESTFLAGS LOCALVYR\n" + sys);
  }
  int rvqc(const std::vector<std::string>& args, std::string* out) {
    return run.run(args, out);
  }
  void installPlugin(const std::string& tag, const std::string& as) {
    const std::string to = run.dir.file("inst/plugins/" + as);
    fs::copy_file(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakepi_" + tag + ".so", to);
    chmod(to.c_str(), 0755);
  }
};

// With instrumentation on, the sign-on report also goes into the
// instrumentation report beside the error log.
TEST_F(Rvqc, TheSignOnReportIsInstrumented) {
  start();
  std::string out;
  EXPECT_EQ(rvqc({"query", "session", "-password=" + std::string(kPassword),
                  "-testflags=INSTRUMENT:DETAIL"},
                 &out),
            0)
      << out;
  EXPECT_TRUE(has(out, "Server level:")) << out;
  std::string report;
  for (const auto& e : fs::directory_iterator(run.dir.file("log")))
    if (e.path().filename().string().rfind("rvqinstr.report.p", 0) == 0) report += slurp(e.path());
  EXPECT_TRUE(has(report, "Server level:")) << report;
  EXPECT_TRUE(has(report, "Last access:")) << report;
}

// No password reaches what a run leaves behind: the trace of every class,
// the instrumentation report, the console and the error log, whether it is
// SET PASSWORD's operands or a secret option's value, taken or refused.
TEST_F(Rvqc, PasswordsStayOutOfTracesReportsConsoleAndLog) {
  start();
  // more than PASSWORD and VMCPW take
  const std::string tooLong(76, 'R'), vmTooLong(260, 'V');
  const std::string pw = "-password=" + std::string(kPassword);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> secrets;
    std::string seen;  // what shows that the road was taken
  } const kCases[] = {
      {{"query", "session", pw}, {kPassword}, "Server level:"},
      {{"query", "session", "-password=" + tooLong}, {tooLong}, "QBS1107E"},
      {{"query", "session", "-vmcpw=" + vmTooLong, pw}, {vmTooLong, kPassword}, "QBS1107E"},
      {{"set", "zelpassword", "zelsecret1", "zelsecret2", pw},
       {"zelsecret1", "zelsecret2"},
       "Current command:"},
      {{"set", "password", "oldsecret1", "newsecret22", pw},
       {"oldsecret1", "newsecret22"},
       "Current command:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    fs::remove_all(run.dir.file("log"));
    fs::create_directory(run.dir.file("log"));
    std::vector<std::string> args = c.args;
    const std::string trace = run.dir.file("log/trace.out");
    args.insert(args.end(),
                {"-traceflags=all", "-tracefile=" + trace, "-testflags=INSTRUMENT:DETAIL"});
    std::string out;
    rvqc(args, &out);
    std::string left = out;
    for (const auto& e : fs::directory_iterator(run.dir.file("log"))) left += slurp(e.path());
    EXPECT_TRUE(has(left, c.seen)) << out;
    EXPECT_TRUE(has(slurp(trace), "Current command:")) << out;
    for (const std::string& s : c.secrets) {
      const size_t at = left.find(s);
      EXPECT_EQ(at, std::string::npos) << s << " in: " << left.substr(at > 300 ? at - 300 : 0, 600);
    }
  }
}

// What the client sends on standard output and error for one command, its
// exit code, and with TESTFLAGS DISABLECONSISTENTRC the handler's own result
// as the exit code (a signed code's low byte).
TEST_F(Rvqc, BatchCommands) {
  start();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    int handlerResult;  // the low byte of the handler's result
    std::vector<std::string> want;
  } const kCases[] = {
      {{"morvex", "archive"}, 0, 0, {"Not implemented in rqc yet\n"}},
      // The exit code is the highest return code, not the handler's 0.
      {{"query", "tsa"},
       12,
       0,
       {"QBS1184E This platform does not support the request: QUERY TSA.\n"}},
      {{"query", "diskinfo"},
       12,
       255,
       {"QBS1184E This platform does not support the request: QUERY DISKINFO.\n"}},
      {{"show", "systemstate"},
       12,
       4321 & 0xff,
       {"QBS1184E This platform does not support the request: SHOW SYSTEMSTATE.\n"}},
      {{"show", "plugins"}, 0, 0, {"No plug-ins currently installed.\n\n",
                                   "Return code from piTable creation   : 0xc1020000\n\n"}},
      {{"query", "session"}, 0, 0, {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    args.push_back("-password=" + std::string(kPassword));
    std::string out;
    EXPECT_EQ(rvqc(args, &out), c.exitCode) << c.args[0] << " " << c.args[1] << "\n" << out;
    for (const std::string& w : c.want) EXPECT_TRUE(has(out, w)) << w << "\n" << out;
    args.push_back("-testflags=DISABLECONSISTENTRC");
    EXPECT_EQ(rvqc(args, &out), c.handlerResult) << c.args[0] << " " << c.args[1] << "\n" << out;
  }
}

TEST_F(Rvqc, StartUpFailures) {
  start();
  std::string out;
  // No options file.
  std::vector<std::string> env = run.env();
  const std::string missing = run.dir.file("none.opt");
  for (std::string& e : env)
    if (e.rfind("RVQ_CONFIG=", 0) == 0) e = "RVQ_CONFIG=" + missing;
  int rc = testsupport::runProgram(RVQC_PATH, {"query", "tsa"}, env, run.dir.path(), &out);
  EXPECT_EQ(rc, 12) << out;
  EXPECT_TRUE(has(out, "Option file \"" + missing + "\" not found (RC = 406)\n")) << out;

  // A first command that does not parse.
  EXPECT_EQ(rvqc({"query", "nosuchthing"}, &out), 12) << out;
  EXPECT_TRUE(has(out, "QBS1138E")) << out;
  EXPECT_FALSE(has(out, "Client date/time")) << out;
}

// A user the USERS option does not name may not run the client.
TEST_F(Rvqc, UserNotNamedIsRefused) {
  start("", "USERS someoneelse\n");
  const std::vector<std::string> args = {"show", "plugins", "-password=" + std::string(kPassword)};
  std::string out;
  // root may always: run as an ordinary user.
  const int rc = geteuid() == 0 ? run.runAs(65534, args, &out) : rvqc(args, &out);
  EXPECT_EQ(rc, 12) << out;
  EXPECT_TRUE(has(out, "QBS1216E")) << out;
  EXPECT_FALSE(has(out, "No plug-ins currently installed")) << out;
}

// A shared error log that root keeps writable for all is the ordinary
// user's log too; one another ordinary user owns is still refused, left as
// it was. The user runs the client as any command would, from a child under
// that user's ids.
TEST_F(Rvqc, AnOrdinaryUserTakesRootsSharedErrorLogOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "the log's owners are set by root";
  start("", "ENCRYPTIONTYPE DES56\n");
  for (const std::string& d : {run.dir.path(), run.dir.file("inst"), run.dir.file("log")})
    chmod(d.c_str(), 0755);
  chmod(run.dir.file("rvq.opt").c_str(), 0644);
  chmod(run.dir.file("inst/rvq.sys").c_str(), 0644);
  const std::string log = run.dir.write("log/rvqerror.log", "");
  chmod(log.c_str(), 0666);
  testsupport::RunHow how;
  how.uid = 65534;
  struct Case {
    const char* what;
    uid_t owner;
    std::vector<std::string> args;
    int exitCode;
    std::string logged;  // what the log holds afterwards
  } const kCases[] = {
      {"root's log, a command that succeeds", 0, {"show", "options"}, 0, ""},
      {"root's log, a command the client refuses", 0, {"query", "nosuchthing"}, 12, "QBS1138E"},
      {"another user's log", 12345, {"show", "options"}, 12, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(truncate(log.c_str(), 0), 0);
    ASSERT_EQ(chown(log.c_str(), c.owner, c.owner), 0);
    std::string out;
    const int rc = testsupport::runProgram(RVQC_PATH, c.args, run.env(), run.dir.path(), &out, how);
    EXPECT_EQ(rc, c.exitCode) << out;
    EXPECT_EQ(has(out, "QBS1398E"), c.owner != 0) << out;
    const std::string left = slurp(log);
    if (c.logged.empty())
      EXPECT_EQ(left, "");
    else
      EXPECT_TRUE(has(left, c.logged)) << left;
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
  }
}

TEST_F(Rvqc, ShowPluginsListsTheLoadedOnes) {
  start();
  installPlugin("image", "libPlugImage.so");
  installPlugin("nas", "libPlugNas.so");
  run.dir.write("inst/plugins/libPlugJunk.so", "no library\n");
  std::string out;
  EXPECT_EQ(rvqc({"show", "plugins"}, &out), 0) << out;
  for (const char* want : {"<<< Installed plug-ins: >>>\n", "plug-in name : PIIMAGE\n",
                           "plug-in name : PINAS\n", "function map : 0x00000001\n",
                           "Supported plug-in type/server level : 0x05, 0x0000000a\n",
                           "Supported plug-in type/server level : 0x08, 0x00000016\n",
                           "Return code from piTable creation   : 00000000\n"})
    EXPECT_TRUE(has(out, want)) << want << "\n" << out;
  EXPECT_FALSE(has(out, "PlugJunk")) << out;
  EXPECT_TRUE(has(slurp(run.dir.file("log/rvqerror.log")), "libPlugJunk.so failed."))
      << run.errorLog();
}

TEST_F(Rvqc, MacrosNestAndReportTheirReturnCodes) {
  start();
  const std::string macro = run.dir.write("m1.mac", "show plugins\nquery tsa\nlist\n");
  std::string out;
  EXPECT_EQ(rvqc({"macro", macro, "-password=" + std::string(kPassword)}, &out), 12) << out;
  // The running code after each line, the macro's highest at its end.
  EXPECT_EQ(count(out, "QBS1900I"), 3u) << out;
  EXPECT_TRUE(has(out, "QBS1900I The return code is 12.\n")) << out;
  EXPECT_TRUE(has(out, "QBS1895I The highest return code of the macro is 12.\n")) << out;

  // A macro that opens itself: ten open, the eleventh refused.
  const std::string self = run.dir.file("self.mac");
  run.dir.write("self.mac", "macro " + self + "\n");
  EXPECT_EQ(rvqc({"macro", self, "-password=" + std::string(kPassword)}, &out), 12) << out;
  EXPECT_EQ(count(out, "QBS1145E"), 1u) << out;

  run.dir.write("bad.mac", "macro " + run.dir.file("no-such.mac") + "\nshow plugins\n");
  EXPECT_EQ(rvqc({"macro", run.dir.file("bad.mac"), "-password=" + std::string(kPassword)}, &out),
            12)
      << out;
  EXPECT_TRUE(has(out, "QBS1146E")) << out;
  EXPECT_TRUE(has(out, "No plug-ins currently installed")) << out;  // the next line still runs
}

// A macro line longer than a line holds is refused whole: no part of it
// runs, the lines after it do. A line of exactly the limit runs.
TEST_F(Rvqc, AMacroLineOverTheLimitIsRefusedWhole) {
  start();
  const std::string fits = "query tsa" + std::string(2557 - 9, ' ');
  const std::string cut = "show plugins" + std::string(2548, ' ') + "query tsa";
  const std::string macro =
      run.dir.write("long.mac", cut + "\n" + cut + cut + "\n" + fits + "\nquery session\n");
  std::string out;
  EXPECT_EQ(rvqc({"macro", macro, "-password=" + std::string(kPassword)}, &out), 12) << out;
  EXPECT_EQ(count(out, "QBS1246E A word or an argument of the command line is longer than 2557 "),
            2u)
      << out;
  EXPECT_FALSE(has(out, "No plug-ins currently installed")) << out;
  EXPECT_EQ(count(out, "QBS1184E"), 1u) << out;  // the line that fits
  EXPECT_TRUE(has(out, "Server level:")) << out;
}

// With PASSWORDACCESS GENERATE, no stored password and no terminal to ask
// on, the user is told once that no password can be asked for.
TEST_F(Rvqc, NoTerminalForThePasswordIsSaidOnce) {
  start("", "PASSWORDACCESS GENERATE\nPASSWORDDIR " + run.dir.file("pw") + "\n");
  std::string sys = slurp(run.dir.file("inst/rvq.sys"));
  sys.erase(sys.find("PASSWORD " + std::string(kPassword) + "\n"),
            strlen("PASSWORD \n") + strlen(kPassword));
  run.dir.write("inst/rvq.sys", sys);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", "session"}, std::vector<std::string>{"loop"}}) {
    std::string out;
    rvqc(args, &out);
    EXPECT_EQ(count(out, "QBS2050E"), 1u) << args[0] << "\n" << out;
  }
}

// QUERY INCLEXCL lists every statement in force, one of 400 characters too.
TEST_F(Rvqc, QueryInclExclListsALongStatement) {
  const std::string pattern = "/" + std::string(200, 'a') + "/" + std::string(198, 'b');
  start("", "EXCLUDE " + pattern + "\nEXCLUDE /short/*\n");
  std::string out;
  EXPECT_EQ(rvqc({"query", "inclexcl", "-password=" + std::string(kPassword)}, &out), 0) << out;
  EXPECT_TRUE(has(out, "Exclude All       " + pattern + " ")) << out;
  EXPECT_TRUE(has(out, "/short/*")) << out;
}

// A server whose function map has function 31 refuses listings, but not
// the queries of the client's own state.
TEST_F(Rvqc, FunctionMapRefusesListings) {
  start("funcmap " + testsupport::funcMapHex({31}) + "\n");
  std::string out;
  const std::string pw = "-password=" + std::string(kPassword);
  for (const char* sub : {"session", "inclexcl"}) {
    EXPECT_EQ(rvqc({"query", sub, pw}, &out), 0) << sub << "\n" << out;
    EXPECT_FALSE(has(out, "QBS1448E")) << out;
  }
  EXPECT_EQ(rvqc({"query", "options", pw}, &out), 0) << out;
  EXPECT_TRUE(has(out, "NODENAME: ")) << out;
  EXPECT_FALSE(has(out, "QBS1448E")) << out;
  EXPECT_EQ(rvqc({"query", "backup", "/tmp/x", pw, "-testflags=DISABLECONSISTENTRC"}, &out),
            929 & 0xff)
      << out;
  EXPECT_TRUE(has(out, "QBS1448E")) << out;
  // The refusal quotes the command, its password masked.
  EXPECT_EQ(rvqc({"query", "backup", pw, "/tmp/x"}, &out), 12) << out;
  EXPECT_TRUE(has(out, "QBS1448E")) << out;
  EXPECT_TRUE(has(out, "-password=****")) << out;
  EXPECT_FALSE(has(out, kPassword)) << out;
}

TEST_F(Rvqc, AuditLogHoldsTheBackupCommandsOnly) {
  start("", "AUDITLOGGING BASIC\n");
  std::string out;
  const std::string pw = "-password=" + std::string(kPassword);
  rvqc({"query", "tsa"}, &out);
  rvqc({"show", "plugins"}, &out);
  rvqc({"incremental", "/tmp", pw}, &out);
  rvqc({"expire", "/tmp/x"}, &out);
  const std::string log = slurp(run.dir.file("log/rvqaudit.log"));
  EXPECT_EQ(count(log, "QBS1650I"), 2u) << log;
  EXPECT_TRUE(has(log, "incremental")) << log;
  EXPECT_TRUE(has(log, "expire")) << log;
  EXPECT_FALSE(has(log, kPassword)) << log;
  EXPECT_FALSE(has(log, "tsa")) << log;
}

// The LOOP prompt through a pseudo-terminal.
class RvqcLoop : public Rvqc {
 protected:
  pid_t pid = -1;
  int master = -1;
  std::string seen;

  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }

  void launch(const std::vector<std::string>& args) {
    std::vector<std::string> env = run.env();
    std::vector<std::string> full = {RVQC_PATH};
    full.insert(full.end(), args.begin(), args.end());
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slaveName = ptsname(master);
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      close(master);
      // The slave becomes the controlling terminal of a session of its own.
      if (setsid() < 0) _exit(125);
      const int slave = open(slaveName.c_str(), O_RDWR);
      if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (slave > 2) close(slave);
      if (chdir(run.dir.path().c_str()) != 0) _exit(125);
      std::vector<char*> argv, envp;
      for (std::string& a : full) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(RVQC_PATH, argv.data(), envp.data());
      _exit(126);
    }
  }
  // Reads until text appears (false after 20 s).
  bool waitFor(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!has(seen, text)) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return has(seen, text);
      seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void type(const std::string& line) { ASSERT_EQ(write(master, line.data(), line.size()), (ssize_t)line.size()); }
  // Drains the terminal until the program ends (at most 20 s): its exit code.
  int finish() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
        else usleep(20000);
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
      }
    }
    return -1;
  }
};

// At the prompt the process list shows the blanked password, and the
// variable that carried it over is there with nothing in it.
TEST_F(RvqcLoop, PasswordNeverShowsInTheProcessList) {
  start();
  for (const std::string opt : {"-password=", "-PASSWORD="}) {
    SCOPED_TRACE(opt);
    seen.clear();
    launch({"loop", opt + kPassword});
    ASSERT_TRUE(waitFor("Rvqc> ")) << seen;
    const std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string environ = slurp("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_FALSE(has(cmdline, kPassword)) << cmdline;
    EXPECT_TRUE(has(cmdline, opt + std::string(strlen(kPassword), ' '))) << cmdline;
    EXPECT_FALSE(has(environ, kPassword));
    EXPECT_TRUE(has(environ, "RVQC_PA_" + std::to_string(pid) + "=")) << environ;
    type("quit\n");
    EXPECT_EQ(finish(), 0) << seen;
    close(master);
    master = -1;
  }
}

// SET PASSWORD's operands never show in the process list either: at the
// question for the new password the list shows blanks where the old one
// was typed, and the password is changed with the value as typed.
TEST_F(RvqcLoop, SetPasswordOperandsNeverShowInTheProcessList) {
  start();
  const std::string typed = "s3cretOLD";
  // The old password is the node's own, given as the operand.
  const std::string sys = slurp(run.dir.file("inst/rvq.sys"));
  const size_t at = sys.find("PASSWORD " + std::string(kPassword));
  ASSERT_NE(at, std::string::npos) << sys;
  run.dir.write("inst/rvq.sys", sys.substr(0, at) + sys.substr(sys.find('\n', at) + 1));
  launch({"set", "password", kPassword});
  ASSERT_TRUE(waitFor("Enter the new password: ")) << seen;
  const std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string environ = slurp("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_FALSE(has(cmdline, kPassword)) << cmdline;
  EXPECT_TRUE(has(cmdline, std::string("password") + '\0' + std::string(strlen(kPassword), ' ')))
      << cmdline;
  EXPECT_FALSE(has(environ, kPassword));
  type(typed + "\n");
  ASSERT_TRUE(waitFor("Enter the new password again: ")) << seen;
  type(typed + "\n");
  EXPECT_EQ(finish(), 0) << seen;
  // The server took the value as typed: the node signs on with it.
  std::string out;
  EXPECT_EQ(rvqc({"query", "session", "-password=" + typed}, &out), 0) << out;
}

// A refused value is named, on the command line and in the options file,
// beside the same commands and options that are taken.
TEST_F(Rvqc, ARefusedValueIsNamed) {
  start();
  std::string out;
  // DELETE FILESPACE takes no operand.
  EXPECT_EQ(rvqc({"delete", "filespace", "extra1"}, &out), 12) << out;
  EXPECT_TRUE(has(out, "QBS1038E The value 'extra1' is not valid.")) << out;
  EXPECT_TRUE(has(out, "QBS1820E")) << out;

  run.options("SUBDIR maybe2\n");
  EXPECT_EQ(rvqc({"query", "session"}, &out), 12) << out;
  EXPECT_TRUE(has(out, "QBS1036E")) << out;
  EXPECT_TRUE(has(out, "QBS1038E The value 'maybe2' is not valid.")) << out;
  run.options("SUBDIR yes\n");
  EXPECT_EQ(rvqc({"query", "session"}, &out), 0) << out;
}

// rvqc generate password as root runs it with PASSWORDACCESS GENERATE: the
// server takes a new password and the stored one follows, so that the next
// command signs on without asking while the old password is refused; with
// PASSWORDACCESS PROMPT nothing is generated.
TEST_F(RvqcLoop, GeneratePasswordReplacesTheNodesPasswordAndStoresIt) {
  if (geteuid() != 0) GTEST_SKIP() << "the stored password is root's";
  start();
  const std::string sys = slurp(run.dir.file("inst/rvq.sys"));
  std::string out;
  EXPECT_EQ(rvqc({"generate", "password", "-testflags=DISABLECONSISTENTRC"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS0304E")) << out;
  EXPECT_FALSE(has(out, "Signed on")) << out;

  std::string generated = sys;
  generated.erase(generated.find("PASSWORD " + std::string(kPassword) + "\n"),
                  strlen("PASSWORD \n") + strlen(kPassword));
  generated += "PASSWORDACCESS GENERATE\nPASSWORDDIR " + run.dir.file("pw") + "\n";
  fs::create_directories(run.dir.file("pw"));
  run.dir.write("inst/rvq.sys", generated);
  // The first sign-on asks for the password on the terminal and stores it.
  launch({"query", "session"});
  ASSERT_TRUE(waitFor("assword")) << seen;
  type(std::string(kPassword) + "\n");
  ASSERT_EQ(finish(), 0) << seen;

  EXPECT_EQ(rvqc({"generate", "password"}, &out), 0) << out;
  EXPECT_EQ(count(out, "QBS0307I A new password was generated."), 1u) << out;
  EXPECT_EQ(rvqc({"query", "session"}, &out), 0) << out;
  EXPECT_FALSE(has(out, "QBS2050E")) << out;
  // The old password is the server's no more.
  run.dir.write("inst/rvq.sys", sys);
  EXPECT_NE(rvqc({"query", "session"}, &out), 0) << out;
}

// The copy that gets the password is this program, whatever argv[0] says
// and whatever the search path finds under that name.
TEST_F(Rvqc, ReExecutionNeverSearchesThePath) {
  start();
  const std::string bin = run.dir.file("bin");
  fs::create_directories(bin);
  const std::string caught = run.dir.file("caught");
  run.dir.write("bin/rvqcfake", "#!/bin/sh\necho \"$@\" > " + caught + "\n");
  chmod((bin + "/rvqcfake").c_str(), 0755);
  std::vector<std::string> env;
  for (const std::string& e : run.env())
    env.push_back(e.rfind("PATH=", 0) == 0 ? "PATH=" + bin : e);
  const std::string out = run.dir.file("out");
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir(run.dir.path().c_str()) != 0) _exit(125);
    std::vector<std::string> args = {"rvqcfake", "show", "plugins",
                                     "-password=" + std::string(kPassword)};
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(RVQC_PATH, argv.data(), envp.data());
    _exit(126);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(out);
  EXPECT_TRUE(has(slurp(out), "No plug-ins currently installed")) << slurp(out);
  EXPECT_FALSE(fs::exists(caught)) << slurp(caught);
}

TEST_F(RvqcLoop, EscapeLeavesOnlyOnYes) {
  start();
  launch({"loop", "-password=" + std::string(kPassword)});
  ASSERT_TRUE(waitFor("Rvqc> ")) << seen;
  type("\x1b");
  ASSERT_TRUE(waitFor("leave the client?")) << seen;
  type("n\n");
  ASSERT_TRUE(waitFor("Rvqc> ")) << seen;
  seen.clear();
  type("show plugins\n");
  ASSERT_TRUE(waitFor("No plug-ins currently installed")) << seen;
  ASSERT_TRUE(waitFor("Rvqc> ")) << seen;
  type("\x1b");
  ASSERT_TRUE(waitFor("leave the client?")) << seen;
  type("y\n");
  EXPECT_EQ(finish(), 0) << seen;
}

// An interrupt at the prompt ends the process through the common exit.
TEST_F(RvqcLoop, InterruptEndsWithTheCurrentCode) {
  start();
  launch({"loop", "-password=" + std::string(kPassword)});
  ASSERT_TRUE(waitFor("Rvqc> ")) << seen;
  kill(pid, SIGINT);
  ASSERT_TRUE(waitFor("QBS2820E")) << seen;
  // The message itself is an error: the current code it leaves is 12.
  EXPECT_EQ(finish(), 12) << seen;
}

}  // namespace
