// The scheduler timer as the daemon runs it: stand-in rvqc processes read the
// daemon's form of the timer file and leave their reports; the daemon sleeps,
// retries, or waits for the server's prompt as the reports say. Daemon time
// runs fast (RVQCAD_TEST_SECOND_MS).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "common/testsupport/enginerun.h"
#include "common/testsupport/pseudoterm.h"
#include "common/testsupport/srvsession.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "diagent/cad/cadsched.h"
#include "diagent/cad/test/cadrun.h"

namespace {

using cadtest::CadRun;
using Bytes = std::vector<unsigned char>;
using cadtest::runs;
using cadtest::waitRuns;

constexpr const char* kScheduleOnly = "MANAGEDSERVICES SCHEDULE\n";
constexpr const char* kNoRegistration = "TESTFLAGS NODETACH DISABLECADREGISTRATION\n";

// A scheduler report: the second line as given, then the event's lines.
std::string report(const std::string& line2) {
  return "VALID\\n" + line2 + "\\nDAILY\\nIncremental\\n/home\\n-subdir=yes\\n10:00:00 01/02/2027\\n";
}

void startScheduler(CadRun& run, const std::vector<std::string>& reports,
                    const std::string& sysExtra = "", std::vector<std::string> env = {},
                    const std::string& flags = "") {
  std::string all;
  for (const std::string& r : reports) all += r + "\n";
  cadtest::writeFile(run.dir.file("sched.report"), all);
  run.sys(std::string(kScheduleOnly) + sysExtra);
  run.options("TESTFLAGS NODETACH DISABLECADREGISTRATION " + flags + "\n");
  ASSERT_TRUE(run.start(env));
}

TEST(CadScheduler, TheDaemonsFormAndTheSchedulersArguments) {
  struct Case {
    std::string sys;
    std::string reportLine2;  // the first report's second line
    const char* secondForm;   // regex of the second run's timer file
  };
  // Without TCPCLIENTADDRESS the listener's own address setting is empty:
  // the form ends in the blank before it.
  const Case cases[] = {
      {"", "0", "PROMPTED ([0-9]+) ()"},
      {"", "1 EXECUTE", "EXECUTE PROMPTED ([0-9]+) ()"},
      {"TCPCLIENTADDRESS cad.example.org\n", "1", "PROMPTED ([0-9]+) (cad\\.example\\.org)"},
  };
  for (const Case& c : cases) {
    CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
    startScheduler(run, {report(c.reportLine2)}, c.sys);
    const int port = run.port("TCP/IP");
    ASSERT_GT(port, 0) << run.output();
    ASSERT_TRUE(waitRuns(run, 2)) << run.output();
    const std::string first = testsupport::readFile(run.dir.file("sched.form.1"));
    const std::string second = testsupport::readFile(run.dir.file("sched.form.2"));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(second, m, std::regex(c.secondForm))) << second;
    EXPECT_EQ(std::stoi(m[1]), port);
    EXPECT_TRUE(std::regex_match(first, std::regex("PROMPTED [0-9]+ .*"))) << first;
    EXPECT_EQ(testsupport::readFile(run.dir.file("sched.mode.1")), "600\n");
    const std::string args = testsupport::readFile(run.dir.file("sched.args.1"));
    EXPECT_TRUE(std::regex_match(
        args, std::regex("schedule\\|" + run.dir.file("log") + "/KvrTimer[A-Za-z0-9]{6}\\|-optfile=" +
                         run.dir.file("rvq.opt") + "\\|")))
        << args;
    EXPECT_EQ(run.stop(), 0);
    // The timer file goes with the daemon.
    EXPECT_EQ(std::filesystem::exists(args.substr(9, args.find('|', 9) - 9)), false);
  }
}

TEST(CadScheduler, WithoutAnyVerbListenerTheFormCarriesPortZero) {
  struct Case {
    std::string sys;
    const char* form;
  };
  const Case cases[] = {{"", "PROMPTED 0 "},
                        {"TCPCLIENTADDRESS cad.example.org\n", "PROMPTED 0 cad.example.org"}};
  for (const Case& c : cases) {
    CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
    startScheduler(run, {report("30")}, c.sys, {}, "DISABLETCPIPV4");
    ASSERT_TRUE(waitRuns(run, 1)) << run.output();
    EXPECT_EQ(testsupport::readFile(run.dir.file("sched.form.1")), c.form);
    EXPECT_EQ(run.output().find("communications are ready"), std::string::npos) << run.output();
    EXPECT_EQ(run.stop(), 0);
  }
}

TEST(CadScheduler, SleepsAnnouncedAsTheReportSays) {
  struct Case {
    std::string line2;
    std::vector<std::string> messages;  // after the first run, in order
    const char* secondMs;
  };
  const Case cases[] = {
      {"0", {"QBS1244I Sleeping for 1 minute."}, "5"},
      {"61", {"QBS1268I Sleeping for 1 hour", "QBS1270I   and 1 minute."}, "1"},
      {"130", {"QBS1269I Sleeping for 2 hours", "QBS1271I   and 10 minutes."}, "1"},
  };
  for (const Case& c : cases) {
    CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
    startScheduler(run, {report(c.line2)}, "", {std::string("RVQCAD_TEST_SECOND_MS=") + c.secondMs});
    ASSERT_TRUE(waitRuns(run, 1)) << run.output();
    ASSERT_TRUE(run.waitFor("QBS1247I")) << run.output();
    const std::string out = run.output();
    size_t at = out.find("QBS1247I");
    for (const std::string& m : c.messages) {
      at = out.find(m, at);
      EXPECT_NE(at, std::string::npos) << m << "\n" << out;
    }
    EXPECT_NE(out.find("Schedule name:       DAILY\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Start time and date: 10:00:00 01/02/2027\n"), std::string::npos) << out;
    EXPECT_EQ(run.stop(), 0);
  }
}

TEST(CadScheduler, AReportThatIsNotValidIsRetried) {
  for (const char* bad : {"INVALID\\n5\\n", "-"}) {
    CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
    // "-" leaves the daemon's own form, which is no report either.
    startScheduler(run, {bad, report("30")}, "", {"RVQCAD_TEST_SECOND_MS=1"});
    ASSERT_TRUE(waitRuns(run, 1)) << run.output();
    EXPECT_TRUE(run.waitFor("QBS1977E")) << run.output();
    // The retry: ten minutes of daemon time, then a run that is not told EXECUTE.
    ASSERT_TRUE(waitRuns(run, 2)) << run.output();
    EXPECT_TRUE(std::regex_match(testsupport::readFile(run.dir.file("sched.form.2")),
                                 std::regex("PROMPTED .*")));
    EXPECT_EQ(run.stop(), 0);
  }
}

TEST(CadScheduler, AReportBehindALinkIsNotRead) {
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  // The first scheduler leaves a link to a file of someone's choosing in the
  // timer file's place; what it points to is not taken as the report.
  const std::string elsewhere = run.dir.file("elsewhere");
  cadtest::writeFile(elsewhere, "VALID\n1 EXECUTE\nX\nX\nX\nX\nX X\n");
  cadtest::writeFile(run.dir.file("inst/rvqc"),
                     std::string(cadtest::kSchedStub) + "[ $n = 1 ] && rm -f \"$2\" && ln -s " +
                         elsewhere + " \"$2\"\n",
                     0755);
  startScheduler(run, {"-", report("30")}, "", {"RVQCAD_TEST_SECOND_MS=1"});
  ASSERT_TRUE(waitRuns(run, 2)) << run.output();
  EXPECT_NE(run.output().find("QBS1977E"), std::string::npos) << run.output();
  EXPECT_TRUE(std::regex_match(testsupport::readFile(run.dir.file("sched.form.2")),
                               std::regex("PROMPTED .*")));
  EXPECT_EQ(testsupport::readFile(elsewhere), "VALID\n1 EXECUTE\nX\nX\nX\nX\nX X\n");
  EXPECT_EQ(run.stop(), 0);
}

// The daemon's connections are answered by nothing for a ping: the
// exchange ends when the daemon closes.
void ping(int port, const Bytes& name) { cadtest::exchange(port, cadtest::schedPing(name)); }

TEST(CadScheduler, APingForThisNodeEndsTheWaitForThePrompt) {
  const std::string node(64, 'N');
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  cadtest::writeFile(run.dir.file("sched.report"),
                     report("PROMPTED  EXECUTE") + "\n" + report("PROMPTED") + "\n" +
                         report("PROMPTED") + "\n");
  run.sys(std::string(kScheduleOnly), 1, node.c_str());
  run.options(kNoRegistration);
  ASSERT_TRUE(run.start({"RVQCAD_TEST_SECOND_MS=20"}));
  const int port = run.port("TCP/IP");
  ASSERT_GT(port, 0) << run.output();
  // A ping while the timer sleeps is read and ignored: the first run comes
  // when the minute (1.2 s here) is over, not at once.
  ping(port, Bytes(node.begin(), node.end()));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(runs(run), 0);
  ASSERT_TRUE(waitRuns(run, 1)) << run.output();
  ASSERT_TRUE(run.waitFor("QBS1338I")) << run.output();

  // Names that are not this node's, or too long, leave the wait as it is.
  const Bytes tooLong(65, 'N');
  const Bytes other(64, 'M');
  for (const Bytes& name : {tooLong, other}) {
    ping(port, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(runs(run), 1) << name.size();
  }
  // The node's 64-byte name ends it; the run is not told EXECUTE.
  ping(port, Bytes(node.begin(), node.end()));
  ASSERT_TRUE(waitRuns(run, 2)) << run.output();
  EXPECT_TRUE(std::regex_match(testsupport::readFile(run.dir.file("sched.form.2")),
                               std::regex("PROMPTED [0-9]+ ")));
  // A name that matches only once converted from EBCDIC ends the next wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ping(port, Bytes(64, 0xD5));
  EXPECT_TRUE(waitRuns(run, 3)) << run.output();
  EXPECT_EQ(run.stop(), 0);
}

TEST(CadScheduler, TheServersPromptStartsTheNextRun) {
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  const std::string data = run.dir.file("srv");
  ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, data, "CADNODE", "cadpw1"), 0);
  run.dir.write("profile", "funcmap " + testsupport::funcMapHex({33}) + "\n");
  std::unique_ptr<testsupport::ServerProcess> server;
  server =
      testsupport::startServerOnOptionPort(RVQSERVER_PATH, run.dir, {"--address", "127.0.0.1"});
  ASSERT_GT(server->port(), 0);
  cadtest::writeFile(run.dir.file("sched.report"),
                     report("PROMPTED  EXECUTE") + "\n" + report("30") + "\n");
  run.sys(std::string(kScheduleOnly) + "PASSWORD cadpw1\n", server->port());
  run.options("TESTFLAGS NODETACH\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(waitRuns(run, 1)) << run.output();
  ASSERT_TRUE(run.waitFor("QBS1338I")) << run.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(runs(run), 1);
  // The daemon's address reaches the server with its schedule query, which
  // on a loaded machine may come a little after the wait's message: the
  // prompt is tried again until the address is there.
  std::string out;
  int rc = -1;
  for (int attempt = 0; attempt < 50 && rc != 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    out.clear();
    rc = testsupport::runProgram(RVQSERVER_PATH,
                                 {"--data", data, "--prompt", "CADNODE", "--profile",
                                  run.dir.file("profile")},
                                 {}, run.dir.path(), &out);
    if (rc != 0 && out.find("registered no acceptor address") == std::string::npos) break;
  }
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(waitRuns(run, 2)) << run.output();
  EXPECT_EQ(run.stop(), 0);
}

TEST(CadScheduler, TheRealSchedulerWritesTheReportTheDaemonReads) {
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  namespace fs = std::filesystem;
  fs::remove(run.dir.file("inst/rvqc"));
  fs::copy_file(RVQC_PATH, run.dir.file("inst/rvqc"));
  fs::copy_file(RVQSWITCH_PATH, run.dir.file("inst/rvqswitch"));
  fs::create_directory_symlink(RVQ_TEST_VYR_DIR, run.dir.file("inst/vyr"));
  const std::string data = run.dir.file("srv");
  ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, data, "CADNODE", "cadpw1"), 0);
  run.dir.write("profile", "schedparms 0 1 12\n"
                           "schedule nightly|6|every night|-subdir=yes|/bin/true|30|90\n");
  std::unique_ptr<testsupport::ServerProcess> server;
  server =
      testsupport::startServerOnOptionPort(RVQSERVER_PATH, run.dir, {"--address", "127.0.0.1"});
  ASSERT_GT(server->port(), 0);
  run.sys(std::string(kScheduleOnly) + "PASSWORD cadpw1\nTESTFLAGS LOCALVYR\nSCHEDLOGNAME " +
              run.dir.file("log/sched.log") + "\n",
          server->port());
  run.options(kNoRegistration);
  ASSERT_TRUE(run.start());
  // The event's window opens in 30 minutes: the daemon shows the event the
  // scheduler reported and sleeps until then.
  ASSERT_TRUE(run.waitFor("Schedule name: +nightly\n[\\s\\S]*Sleeping for 30 minutes\\.", nullptr,
                          60000))
      << run.output() << testsupport::readFile(run.dir.file("log/sched.log"))
      << run.errorLog();
  const std::string out = run.output();
  EXPECT_NE(out.find("Action:              Command\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Objects:             /bin/true\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("QBS1977"), std::string::npos) << out;
  EXPECT_EQ(run.stop(), 0) << run.output();
}

}  // namespace

namespace {

// The sleep callback's answer to a poll in a child whose standard input is a
// fresh controlling terminal with keys typed on it (null: standard input is
// the null device, as for a detached daemon). The exit code is the answer.
int pollAnswer(const char* keys) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (keys == nullptr) {
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(1);
    } else {
      int slave = -1;
      const int master = testsupport::takePseudoTerminal(&slave);
      if (master < 0 || dup2(slave, STDIN_FILENO) < 0) _exit(2);
      if (*keys != '\0' && write(master, keys, strlen(keys)) < 0) _exit(3);
      // Let the line discipline pass the keys on before the poll reads.
      usleep(50000);
    }
    _exit(cadSleepCallbackFunc(RVQSLEEP_POLL, nullptr, nullptr));
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

TEST(CadScheduler, OnlyASchedulerThatFailsIsLogged) {
  struct Case {
    const char* tail;  // appended to the stand-in scheduler
    int status;
    bool logged;
  };
  const Case cases[] = {{"", 0, false}, {"exit 3\n", 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
    cadtest::writeFile(run.dir.file("inst/rvqc"), std::string(cadtest::kSchedStub) + c.tail, 0755);
    const std::string trace = run.dir.file("trace.txt");
    startScheduler(run, {report("30")}, "", {}, "\nTRACEFLAGS GENERAL\nTRACEFILE " + trace);
    ASSERT_TRUE(waitRuns(run, 1)) << run.output();
    const std::string line = "Scheduler process [0-9]+ ended with exit status " +
                             std::to_string(c.status) + "\\.";
    bool traced = false;
    for (int waited = 0; waited < 20000 && !traced; waited += 20) {
      traced = std::regex_search(testsupport::readFile(trace), std::regex(line));
      if (!traced) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(traced) << testsupport::readFile(trace);
    EXPECT_EQ(std::regex_search(run.errorLog(), std::regex(line)), c.logged) << run.errorLog();
    EXPECT_EQ(run.stop(), 0);
  }
}

TEST(CadSleepCallback, OnlyQEndsTheWaitAndNoTerminalNeverBlocks) {
  struct Case {
    const char* keys;
    int want;
  };
  const Case cases[] = {
      {"Q", RC_ABORT}, {"q", RC_ABORT}, {"x", RC_CONTINUE}, {"", RC_CONTINUE}, {nullptr, RC_CONTINUE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pollAnswer(c.keys), c.want) << (c.keys != nullptr ? c.keys : "no terminal");
  // The finished phase and phases it does not know go on sleeping.
  for (unsigned char phase : {RVQSLEEP_FINISHED, static_cast<unsigned char>(9)})
    EXPECT_EQ(cadSleepCallbackFunc(phase, nullptr, nullptr), RC_CONTINUE) << int(phase);
}

TEST(CadScheduler, ASleepIsAnnouncedAndEndsAtOnceWithTheDaemon) {
  // A day of daemon seconds is minutes of real time: only the end cuts it short.
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  startScheduler(run, {report("1440")});
  ASSERT_TRUE(waitRuns(run, 1)) << run.output();
  ASSERT_TRUE(run.waitFor("Sleeping for 24 hours[\\s\\S]*Waiting for the next scheduled event; "
                          "press Q to stop\\.\n"))
      << run.output();
  EXPECT_EQ(run.stop(), 0) << run.output();
  const std::string out = run.output();
  const size_t waiting = out.find("Waiting for the next scheduled event", out.find("24 hours"));
  EXPECT_NE(out.find("The wait for the next scheduled event ended.\n", waiting), std::string::npos)
      << out;
}

}  // namespace
