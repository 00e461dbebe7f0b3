// The common start-up sets process-wide state, so every case runs it in its
// own child process: the dsinitcheck_rec program, pointed at a temporary
// installation, options files and log directory.
#include "common/startup/dscommon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

std::string buildDir() {
  const char* d = getenv("RVQ_TEST_BUILD_DIR");
  return d ? d : "";
}

struct CheckRun {
  int exitCode = -1;
  std::string output;                       // standard output and error
  std::map<std::string, std::string> vals;  // the name=value lines
  std::string get(const std::string& k) const {
    auto it = vals.find(k);
    return it == vals.end() ? "<missing>" : it->second;
  }
};

class DsCommonTest : public testing::Test {
 protected:
  void SetUp() override {
    if (buildDir().empty()) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
    program_ = buildDir() + "/tools/dsinitcheck/dsinitcheck_rec";
    ASSERT_TRUE(fs::exists(program_)) << program_;
    inst_ = dir_.file("inst");
    log_ = dir_.file("log");
    fs::create_directories(inst_);
    fs::create_directories(log_);
    fs::create_directory_symlink(buildDir() + "/common/nls/en_US", inst_ + "/en_US");
    writeSys("");
    optFile_ = dir_.write("rvq.opt", "* user options\n");
    env_ = {{"RVQ_DIR", inst_},
            {"RVQ_CONFIG", optFile_},
            {"RVQ_LOG", log_},
            {"RVQODBC_DIR", inst_},
            {"DSINITCHECK_GUID_FILE", dir_.file("QLMGUID")},
            {"PWD", dir_.path()}};
  }

  void writeSys(const std::string& stanza) {
    dir_.write("inst/rvq.sys", "SERVERNAME srv1\n" + stanza);
  }

  // Runs dsinitcheck_rec with the fixture's environment plus extra (an empty
  // value removes a variable).
  CheckRun run(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env = env_;
    for (const auto& [k, v] : extra) {
      if (v.empty())
        env.erase(k);
      else
        env[k] = v;
    }
    for (const char* keep :
         {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = getenv(keep)) env.emplace(keep, v);
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);

    CheckRun r;
    r.exitCode = testsupport::runProgram(program_, args, envText, dir_.path(), &r.output);
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos && line.find(' ') > eq)
        r.vals[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
  }

  testsupport::TempDir dir_;
  std::string program_, inst_, log_, optFile_;
  std::map<std::string, std::string> env_;
};

#define EXPECT_RECORD(r, result, rc, shown, ready)                          \
  do {                                                                      \
    EXPECT_EQ((r).get("result"), std::to_string(result)) << (r).output;     \
    EXPECT_EQ((r).get("rc"), std::to_string(rc)) << (r).output;             \
    EXPECT_EQ((r).get("errShown"), std::to_string(shown)) << (r).output;    \
    EXPECT_EQ((r).get("msgSysReady"), std::to_string(ready)) << (r).output; \
  } while (0)

TEST_F(DsCommonTest, EveryAcceptedKindStartsAndEnds) {
  for (int kind : {0, 1, 2, 3, 5, 6, 7, 12}) {
    SCOPED_TRACE(kind);
    // Kind 3 takes its directories from its own variables: without a log
    // directory its error log goes to PWD.
    const std::string errLog = (kind == 3 ? dir_.path() : log_) + "/rvqerror.log";
    fs::remove(errLog);
    CheckRun r = run({std::to_string(kind)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_RECORD(r, 0, 0, 0, 1);
    EXPECT_EQ(r.get("hooks"),
              "clConsoleInit,clOverrideOptions,clBetweenFiles:1,clOverrideOptions,clConsoleReset");
    EXPECT_TRUE(fs::exists(errLog));
    EXPECT_EQ(r.get("optFileName"), "");
  }
}

// The platform's image specifications and type check reach the file layer,
// and the client checks the plug-in table, only through the calls start-up
// gives them.
TEST_F(DsCommonTest, StartUpGivesThePlatformTheFileLayer) {
  CheckRun r = run({"0"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.get("imgSpecFs"), "/dev/rvqcheck") << r.output;
  EXPECT_EQ(r.get("imgDestName"), "/img") << r.output;
  EXPECT_EQ(r.get("otherKindCheck"), "0") << r.output;
  // Images are the superuser's; with the plug-in table supporting them the
  // check allows them.
  EXPECT_EQ(r.get("imageCheck"), geteuid() == 0 ? "0" : "4312") << r.output;
  EXPECT_EQ(r.get("serverSessions"), "1") << r.output;
}

// A session made after start-up has a policy object, and the client checks
// ask the session's capability map.
TEST_F(DsCommonTest, StartUpGivesTheSessionItsPolicyAndTheChecksItsMap) {
  CheckRun r = run({"0"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.get("sessionPolicy"), "1") << r.output;
  EXPECT_EQ(r.get("type20NoBit"), "4312") << r.output;
  EXPECT_EQ(r.get("type20WithBit"), "0") << r.output;
}

// Every backup controller a program makes holds a snapshot wrapper only
// through the calls start-up installs.
TEST_F(DsCommonTest, StartUpGivesTheBackupTheSnapshotWrapper) {
  CheckRun r = run({"0"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.get("snapshotCalls"), "1") << r.output;
}

// The shut-down retires the stat-with-time-out thread with the platform.
TEST_F(DsCommonTest, ShutDownEndsTheStatThread) {
  CheckRun r = run({"0"}, {{"DSINITCHECK_STAT_PATH", dir_.path()}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.get("statThreads"), "0") << r.output;
}

TEST_F(DsCommonTest, KindsThatUseOnlyTheCoreOrNothingAreRefused) {
  for (int kind : {4, 8, 9, 99, -1}) {
    SCOPED_TRACE(kind);
    CheckRun r = run({std::to_string(kind)});
    EXPECT_EQ(r.exitCode, 12) << r.output;
    EXPECT_RECORD(r, -1, 0, 0, 0);
    EXPECT_EQ(r.get("hooks"), "");
    EXPECT_FALSE(fs::exists(log_ + "/rvqerror.log"));
  }
}

// Each failing step: its result, code, shown flag and catalogue state; exit
// 12 after the shut-down (a leak that a half-finished start-up left behind
// would change the exit code under the leak checker).
struct FailCase {
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string sys;  // system options stanza
  int result, rc, shown, ready;
  const char* hooks;   // the hook calls up to the failure
  const char* output;  // a text the run shows, or ""
};

TEST_F(DsCommonTest, FailingStepsReportTheirCodes) {
  const std::string T = dir_.path();
  dir_.write("afile", "x");
  const FailCase cases[] = {
      {"daemon, unknown option",
       {"6", "-bogus=1"},
       {},
       "",
       -1,
       -1,
       1,
       1,
       "clConsoleInit",
       "QBS1107E The option '-bogus' is not valid or has no value."},
      {"daemon, bad option value",
       {"6", "-tracemax=abc"},
       {},
       "",
       -1,
       400,
       1,
       1,
       "clConsoleInit",
       "QBS1107E The option '-tracemax' is not valid or has no value."},
      {"missing -OPTFILE",
       {"0", "-optfile=" + T + "/nope.opt"},
       {},
       "",
       -1,
       406,
       1,
       1,
       "clConsoleInit,clReportOptionError",
       ""},
      {"missing catalogue",
       {"0"},
       {{"RVQ_DIR", T + "/log"}},
       "",
       -1,
       610,
       1,
       0,
       "clConsoleInit",
       "QBS0101E Unable to open English message repository 'rvqclientV3.cat'."},
      {"ERRORLOGMAX with ERRORLOGRETENTION",
       {"0"},
       {},
       "ERRORLOGMAX 5\nERRORLOGRETENTION 30\n",
       -1,
       424,
       0,
       1,
       "clConsoleInit",
       "QBS1465E ERRORLOGMAX and ERRORLOGRETENTION cannot be used together."},
      {"the same on the command line",
       {"0", "-errorlogmax=5", "-errorlogretention=30"},
       {},
       "",
       -1,
       424,
       0,
       1,
       "clConsoleInit",
       "QBS1465E"},
      {"SCHEDLOGMAX with SCHEDLOGRETENTION",
       {"0"},
       {},
       "SCHEDLOGMAX 5\nSCHEDLOGRETENTION 30\n",
       -1,
       425,
       0,
       1,
       "clConsoleInit",
       "QBS1466E"},
      {"log directory cannot be made",
       {"0"},
       {{"RVQ_LOG", T + "/afile/sub"}},
       "",
       -1,
       427,
       1,
       1,
       "clConsoleInit",
       "Unable to open the file"},
      {"audit log cannot be opened",
       {"0"},
       {},
       "AUDITLOGGING YES\nAUDITLOGNAME " + std::string(T) + "/afile/aud.log\n",
       -1,
       427,
       1,
       1,
       "clConsoleInit",
       ""},
      {"console cannot be set up",
       {"0"},
       {{"DSINITCHECK_CONSOLEINIT_RC", "3"}},
       "",
       -1,
       102,
       1,
       0,
       "clConsoleInit,clOutOfMemory:1086",
       ""},
      {"between-files hook 400",
       {"0"},
       {{"DSINITCHECK_BETWEENFILES_RC", "400"}},
       "",
       -1,
       400,
       1,
       1,
       "clConsoleInit,clOverrideOptions,clBetweenFiles:1",
       ""},
      {"between-files hook -1",
       {"0"},
       {{"DSINITCHECK_BETWEENFILES_RC", "-1"}},
       "",
       -1,
       -1,
       1,
       1,
       "clConsoleInit,clOverrideOptions,clBetweenFiles:1",
       ""},
      {"between-files hook 55",
       {"0"},
       {{"DSINITCHECK_BETWEENFILES_RC", "55"}},
       "",
       -1,
       55,
       0,
       1,
       "clConsoleInit,clOverrideOptions,clBetweenFiles:1",
       ""},
      {"console reset fails",
       {"0"},
       {{"DSINITCHECK_CONSOLERESET_RC", "77"}},
       "",
       77,
       77,
       0,
       1,
       "clConsoleInit,clOverrideOptions,clBetweenFiles:1,clOverrideOptions,clConsoleReset",
       ""},
      {"AES-128 without the crypto library",
       {"0"},
       {{"DSINITCHECK_INITCRYPTO", "1"}},
       "ENCRYPTIONTYPE AES128\n",
       -1,
       5802,
       0,
       1,
       "clConsoleInit,clOverrideOptions,clBetweenFiles:1,clOverrideOptions,clConsoleReset",
       ""},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    writeSys(c.sys);
    CheckRun r = run(c.args, c.env);
    EXPECT_EQ(r.exitCode, 12) << r.output;
    EXPECT_RECORD(r, c.result, c.rc, c.shown, c.ready);
    EXPECT_EQ(r.get("hooks"), c.hooks);
    EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
  }
}

TEST_F(DsCommonTest, CommandLineClientIgnoresUnknownOptions) {
  CheckRun r = run({"0", "-bogus=1"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_RECORD(r, 0, 0, 0, 1);
}

TEST_F(DsCommonTest, MissingNamedOptionsFileIsReportedWithTheNameLookedFor) {
  const std::string missing = dir_.file("nope.opt");
  CheckRun r = run({"0", "-optfile=" + missing});
  EXPECT_EQ(r.get("optFileName"), missing);
}

// Kind 2 completes its options without the file, and reports nothing.
TEST_F(DsCommonTest, KindTwoRunsWithoutItsOptionsFile) {
  const std::string missing = dir_.file("missing.opt");
  CheckRun r = run({"2"}, {{"RVQ_CONFIG", missing}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_RECORD(r, 0, 0, 0, 1);
  EXPECT_EQ(r.get("optFileName"), missing);
  // No error report, and no after-read hook for the file that is not there.
  EXPECT_EQ(r.get("hooks"), "clConsoleInit,clBetweenFiles:1,clOverrideOptions,clConsoleReset");
}

TEST_F(DsCommonTest, MissingDefaultOptionsFileIsReportedAndStartUpGoesOn) {
  CheckRun r = run({"0"}, {{"RVQ_CONFIG", ""}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_RECORD(r, 0, 0, 0, 1);
  EXPECT_EQ(r.get("hooks").rfind("clConsoleInit,clReportOptionError,", 0), 0u) << r.get("hooks");
}

TEST_F(DsCommonTest, ErrorLogAtASymbolicLinkFailsWith959AndTheLinkGoes) {
  const std::string link = log_ + "/rvqerror.log";
  fs::create_symlink(dir_.file("elsewhere.log"), link);
  CheckRun r = run({"0"});
  EXPECT_EQ(r.exitCode, 12) << r.output;
  EXPECT_RECORD(r, -1, 959, 1, 1);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(dir_.file("elsewhere.log")));
}

TEST_F(DsCommonTest, AuditLogStartsWithItsFirstMessage) {
  writeSys("AUDITLOGGING YES\n");
  CheckRun r = run({"0"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string audit = readFile(log_ + "/rvqaudit.log");
  EXPECT_NE(audit.find("Audit logging started."), std::string::npos) << audit;
}

TEST_F(DsCommonTest, ErrorLogNameOnTheCommandLineWinsOverTheOptionsFiles) {
  writeSys("ERRORLOGNAME " + dir_.file("fromsys.log") + "\n");
  CheckRun r = run({"0", "-errorlogname=" + dir_.file("fromcl.log")});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(fs::exists(dir_.file("fromcl.log")));
  EXPECT_FALSE(fs::exists(dir_.file("fromsys.log")));
  EXPECT_FALSE(fs::exists(log_ + "/rvqerror.log"));
}

TEST_F(DsCommonTest, TraceShowsTheStartUpSteps) {
  for (int kind : {0, 1, 6}) {
    SCOPED_TRACE(kind);
    const std::string trace = dir_.file("trace" + std::to_string(kind) + ".out");
    CheckRun r =
        run({std::to_string(kind), "-tracefile=" + trace, "-traceflags=ENTER,UTIL,GENERAL"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string text = readFile(trace);
    EXPECT_NE(text.find("Just did prescan for trace and log info.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Max Path: 1023\n"), std::string::npos) << text;
    // The administrative client and the acceptor daemon never run the listener.
    bool listenerLine =
        text.find("listenForTraceNotification thread will not be started.\n") != std::string::npos;
    EXPECT_EQ(listenerLine, kind == 0) << text;
  }
}

// With RVQTRACELISTEN the start-up leaves a listener on a pipe only its owner
// may use, and the shut-down ends it and takes the pipe away; the
// administrative client never listens.
TEST_F(DsCommonTest, TraceListenerRunsBetweenStartUpAndShutDown) {
  writeSys("RVQTRACELISTEN YES\n");
  struct Case {
    int kind;
    const char* during;
  };
  const Case kCases[] = {{0, "600"}, {1, "none"}};
  for (const Case& c : kCases) {
    CheckRun r =
        run({std::to_string(c.kind)}, {{"DSINITCHECK_TRACE_PREFIX", dir_.file("KvrTraceTarget")}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.get("traceFifo"), c.during) << c.kind << r.output;
    EXPECT_EQ(r.get("traceFifoAfter"), "none") << c.kind << r.output;
  }
}

}  // namespace

namespace {

// The instrumentation reports in dir (rvqinstr.report.p<pid>).
std::vector<std::string> instrReports(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("rvqinstr.report.p", 0) == 0)
      found.push_back(e.path().filename().string());
  return found;
}

TEST_F(DsCommonTest, InstrumentationReportOpensBesideTheErrorLogOnlyWhenAsked) {
  CheckRun off = run({"0"});
  EXPECT_EQ(off.exitCode, 0) << off.output;
  EXPECT_TRUE(instrReports(log_).empty());
  EXPECT_TRUE(instrReports(dir_.path()).empty());

  CheckRun on = run({"0", "-testflags=INSTRUMENT:DETAIL"});
  EXPECT_EQ(on.exitCode, 0) << on.output;
  EXPECT_EQ(instrReports(log_).size(), 1u) << on.output;
}

// With AES-128 asked for, start-up loads the crypto library: with
// TESTFLAGS LOCALVYR from the installation directory (here the build tree's
// library below it), else from the fixed directory, where this machine has none.
TEST_F(DsCommonTest, AesStartUpLoadsTheCryptoLibraryFromTheInstallationDirectory) {
  writeSys("ENCRYPTIONTYPE AES128\n");
  fs::create_directory_symlink(buildDir() + "/vyr", inst_ + "/vyr");
  CheckRun r = run({"0", "-testflags=LOCALVYR"}, {{"DSINITCHECK_INITCRYPTO", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_RECORD(r, 0, 0, 0, 1);
  fs::remove(inst_ + "/vyr");
  CheckRun missing = run({"0", "-testflags=LOCALVYR"}, {{"DSINITCHECK_INITCRYPTO", "1"}});
  EXPECT_EQ(missing.exitCode, 12) << missing.output;
  EXPECT_EQ(missing.get("rc"), "5802") << missing.output;
}

}  // namespace
