// The scheduler as the acceptor daemon and a user run it: "rvqc schedule
// TIMERFILE" against the stand-in server, the timer file it leaves, the
// events it runs and the results the server keeps.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testsupport/enginerun.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNode = "SCHEDNODE";
constexpr const char* kPassword = "schedpw1";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct Result {
  std::string kind;
  int successful, rc;
};

class Sched : public ::testing::Test {
 protected:
  std::unique_ptr<testsupport::EngineRun> run = fresh();
  static std::unique_ptr<testsupport::EngineRun> fresh() {
    return std::make_unique<testsupport::EngineRun>(RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR);
  }

  void start(const std::string& profile, const std::string& sys = "") {
    ASSERT_TRUE(run->start(profile, kNode, kPassword)) << run->serverLog();
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run->dir.file("inst/vyr"));
    base = slurp(run->dir.file("inst/rvq.sys"));
    sysOptions(sys);
    fs::copy_file(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/client/clc/rvqswitch",
                  run->dir.file("inst/rvqswitch"));
  }
  int rvqc(const std::vector<std::string>& args, std::string* out) { return run->run(args, out); }
  // The system options file with more lines.
  void sysOptions(const std::string& more) {
    run->dir.write("inst/rvq.sys", base + "TESTFLAGS LOCALVYR\nSCHEDLOGNAME " +
                                       run->dir.file("log/sched.log") + "\n" + more);
  }
  std::string base;
  // The daemon's form of the timer file.
  std::string timer(const std::string& text) {
    const std::string path = run->dir.file("timer");
    run->dir.write("timer", text);
    return path;
  }
  std::string schedLog() { return slurp(run->dir.file("log/sched.log")); }

  // The start and result rows the server kept, oldest first.
  std::vector<Result> results() {
    std::vector<Result> out;
    sqlite3* db = nullptr;
    const std::string path = run->dir.file("srv/inventory.db");
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT kind, successful, rc FROM sched_results ORDER BY id", -1,
                           &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                       sqlite3_column_int(st, 1), sqlite3_column_int(st, 2)});
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
};

// What the scheduler writes for the daemon after one query.
TEST_F(Sched, TimerFileForTheDaemon) {
  start("schedparms 0 1 12\nschedule nightly|6|every night|-subdir=yes|/bin/true|30|90\n");
  std::string out;
  const std::string t = timer("PROMPTED 1501 127.0.0.1");
  EXPECT_EQ(rvqc({"schedule", t}, &out), 0) << out;
  std::vector<std::string> l = lines(slurp(t));
  ASSERT_EQ(l.size(), 7u) << slurp(t) << out;
  EXPECT_EQ(l[0], "VALID");
  EXPECT_EQ(l[1], "30 EXECUTE");
  EXPECT_EQ(l[2], "nightly");
  EXPECT_EQ(l[3], "Command");
  EXPECT_EQ(l[4], "/bin/true");
  EXPECT_EQ(l[5], "-subdir=yes");
  EXPECT_TRUE(has(schedLog(), "The Scheduler is under the control of the KVR Scheduler Daemon\n"))
      << schedLog();
  EXPECT_TRUE(results().empty());
}

// No event: the refresh sleep alone, and empty event lines.
TEST_F(Sched, NoEventSleepsTheRefreshInterval) {
  start("");
  std::string out;
  const std::string t = timer("PROMPTED 1501 127.0.0.1");
  EXPECT_EQ(rvqc({"schedule", t}, &out), 0) << out;
  const std::vector<std::string> l = lines(slurp(t));
  ASSERT_EQ(l.size(), 7u) << slurp(t);
  EXPECT_EQ(l[1], "720");
  for (int i = 2; i < 6; ++i) EXPECT_EQ(l[i], "") << i;
  EXPECT_TRUE(has(out, "QBS1246I")) << out;
}

// Prompted under the daemon: the daemon's address is registered with the
// server, and the daemon is told to wait for the server's prompt.
TEST_F(Sched, PromptedRegistersTheDaemonsAddress) {
  start("schedule nightly|6||-subdir=yes|/bin/true|30|90\n", "SCHEDMODE PROMPTED\n");
  std::string out;
  const std::string t = timer("PROMPTED 1501 127.0.0.1");
  EXPECT_EQ(rvqc({"schedule", t}, &out), 0) << out;
  const std::vector<std::string> l = lines(slurp(t));
  ASSERT_EQ(l.size(), 7u) << slurp(t) << out;
  EXPECT_EQ(l[1], "PROMPTED  EXECUTE");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(run->dir.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT node, hl, ll FROM cad_addresses", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), kNode);
  EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                        sqlite3_column_bytes(st, 1)),
            "127.0.0.1");
  EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(st, 2)),
                        sqlite3_column_bytes(st, 2)),
            "1501");
  sqlite3_finalize(st);
  sqlite3_close(db);

  // The daemon form is read exactly for the addresses.
  const std::string bad = timer("execute PROMPTED 1501 127.0.0.1");
  std::string refused;
  EXPECT_EQ(rvqc({"schedule", bad}, &refused), 12) << refused;
  EXPECT_TRUE(has(refused, "QBS1977E")) << refused;
  EXPECT_FALSE(has(refused, "QBS1235I")) << refused;
}

TEST_F(Sched, StartChecks) {
  start("");
  std::string out;
  // Managed by the daemon and started without a timer file: no query.
  sysOptions("MANAGEDSERVICES SCHEDULE\n");
  EXPECT_EQ(rvqc({"schedule"}, &out), 12) << out;
  EXPECT_TRUE(has(out, "QBS0299E")) << out;
  EXPECT_FALSE(has(out, "QBS1235I")) << out;
  // A timer file that is not there.
  sysOptions("");
  std::string missing;
  EXPECT_EQ(rvqc({"schedule", run->dir.file("none")}, &missing), 12) << missing;
  EXPECT_TRUE(has(missing, "QBS1977E")) << missing;
  EXPECT_TRUE(has(run->errorLog(), "UseExternalTimer:  Unable to open timer file")) << run->errorLog();
}

// Events whose window is open run at once; the server keeps the outcome.
TEST_F(Sched, EventsRunAndAreReported) {
  struct Case {
    const char* profile;
    const char* options;
    std::vector<std::string> want, unwanted;
    size_t rows;  // the start (when the event began) and result rows
    int successful, rc;
  } const kCases[] = {
      {"schedule s|6||-subdir=yes|exit 3\n", "",
       {"QBS1282I Running the command: exit 3\n", "QBS1283I The command ended with return code 3.\n",
        "QBS1909E", "QBS1512E Scheduled event 's' failed. Return code = 3.\n"},
       {"QBS1266I"}, 2, 0, 3},
      {"schedule s|6|||echo R$((40+2))\n", "", {"R42\n", "QBS1908I", "QBS1266I", "QBS1333I"}, {}, 2, 1, 0},
      // Options that are not options: nothing runs, the failure is reported.
      {"schedule s|6||subdir=yes|echo R$((40+2))\n", "", {"QBS1038E", "QBS1820E", "QBS1512E"},
       {"R42\n", "QBS1282I"}, 1, 0, 12},
      // Commands switched off: not run, and nothing is refused either.
      {"schedule s|6|||echo R$((40+2))\n", "SCHEDCMDDISABLED YES\n", {"QBS1266I"},
       {"R42\n", "QBS1282I"}, 1, 1, 0},
      // ... unless the exact command is an exception.
      {"schedule s|6|||echo R$((40+2))\n", "SCHEDCMDDISABLED YES\nSCHEDCMDEXCEPTION \"echo R$((40+2))\"\n",
       {"R42\n"}, {}, 2, 1, 0},
      {"schedule s|6|||echo R$((40+2))\n", "SCHEDCMDDISABLED YES\nSCHEDCMDEXCEPTION \"echo  R$((40+2))\"\n",
       {}, {"R42\n"}, 1, 1, 0},
      // A failing pre-schedule command fails the event before its action.
      {"schedule s|6|||echo R$((40+2))\n", "PRESCHEDULECMD \"exit 5\"\n",
       {"QBS1902E", "QBS1512E"}, {"R42\n"}, 1, 0, 12},
      {"schedule s|6||-preschedulecmd=\"echo pre\"|echo R$((40+2))\n", "POSTSCHEDULECMD \"exit 2\"\n",
       {"\npre\n", "R42\n", "QBS1903W", "QBS1266I"}, {}, 2, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.profile);
    run = fresh();
    start(c.profile, c.options);
    std::string out;
    const std::string t = timer("PROMPTED 1501 127.0.0.1");
    rvqc({"schedule", t}, &out);
    for (const std::string& w : c.want) EXPECT_TRUE(has(out, w)) << w << "\n" << out;
    for (const std::string& w : c.unwanted) EXPECT_FALSE(has(out, w)) << w << "\n" << out;
    const std::vector<Result> r = results();
    ASSERT_EQ(r.size(), c.rows) << out;
    if (c.rows == 2) EXPECT_EQ(r[0].kind, "start");
    EXPECT_EQ(r.back().kind, "result");
    EXPECT_EQ(r.back().successful, c.successful) << out;
    EXPECT_EQ(r.back().rc, c.rc) << out;
    // Then no event is left: the daemon sleeps the refresh interval.
    EXPECT_EQ(lines(slurp(t)).at(1), "720") << out;
  }
}

// A client command runs through the program's own parser and dispatcher: a
// macro's lines in turn.
TEST_F(Sched, AClientCommandEventRunsThroughTheDispatcher) {
  testsupport::TempDir macro;
  macro.write("mac", "query session\nquery tracestatus\n");
  start("schedule m|5|||" + macro.file("mac") + "\n");
  std::string out;
  const std::string t = timer("PROMPTED 1501 127.0.0.1");
  EXPECT_EQ(rvqc({"schedule", t}, &out), 0) << out;
  // Both lines of the macro ran, in order, before the event was reported.
  const size_t first = out.find("query session\n");
  const size_t second = out.find("query tracestatus\n");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_TRUE(second != std::string::npos && second > first) << out;
  EXPECT_TRUE(has(out, "query tracestatus\nQBS1266I")) << out;
  const std::vector<Result> r = results();
  ASSERT_EQ(r.size(), 2u) << out;
  EXPECT_EQ(r[1].successful, 1);
  EXPECT_EQ(r[1].rc, 0);
}

TEST_F(Sched, QueryScheduleListsTheNodesSchedules) {
  start("");
  std::string out;
  EXPECT_EQ(rvqc({"query", "schedule"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS1273I")) << out;
  EXPECT_FALSE(has(out, "Schedule Name")) << out;

  run = fresh();
  start("schedule nightly|0|every night|-subdir=yes|/home\nschedule weekly|5|||/m\n");
  std::string listed;
  EXPECT_EQ(rvqc({"query", "schedule"}, &listed), 0) << listed;
  EXPECT_FALSE(has(listed, "QBS1273I")) << listed;
  EXPECT_TRUE(has(listed, "   Schedule Name: nightly\n     Description: every night\n"
                          "  Schedule Style: Classic\n          Action: Incremental\n"
                          "         Options: -subdir=yes\n         Objects: /home\n"
                          "        Priority: 5\n"))
      << listed;
  EXPECT_TRUE(has(listed, "        Duration: 1 Hour \n          Period: 1 Day \n")) << listed;
  EXPECT_TRUE(has(listed, "   Schedule Name: weekly\n")) << listed;
}

// A list the client stops reading at a schedule it cannot show is read to
// its end all the same: the next query gets its own answer.
TEST_F(Sched, AQueryStoppedByABadScheduleLeavesNothingBehind) {
  start("schedule a|0|||/a\nschedule c|0|||/c\n");
  std::string out;
  ASSERT_EQ(rvqc({"query", "schedule"}, &out), 0) << out;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(run->dir.file("srv/inventory.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  EXPECT_EQ(sqlite3_exec(db,
                         "INSERT INTO schedules(name, action, description, options, objects)"
                         " VALUES('b', 12, x'', x'', x'')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  run->dir.write("twice", "query schedule\nquery schedule\n");
  std::string twice;
  rvqc({"macro", run->dir.file("twice")}, &twice);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = twice.find(what); at != std::string::npos; at = twice.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("   Schedule Name: a\n"), 2u) << twice;
  EXPECT_EQ(count("QBS7422E The server sent action 12 for schedule 'b'"), 2u) << twice;
  EXPECT_EQ(count("   Schedule Name: c\n"), 0u) << twice;
}

// With no retries a failing client command runs once and its failure is
// reported at once.
TEST_F(Sched, NoRetriesRunAFailingCommandOnce) {
  testsupport::TempDir macro;
  macro.write("mac", "query nosuchthing\n");
  start("schedparms 0 1 12\nschedule m|5|||" + macro.file("mac") + "\n");
  std::string out;
  const std::string t = timer("PROMPTED 1501 127.0.0.1");
  rvqc({"schedule", t}, &out);
  size_t runs = 0;
  for (size_t at = out.find("QBS1138E"); at != std::string::npos; at = out.find("QBS1138E", at + 1))
    ++runs;
  EXPECT_EQ(runs, 1u) << out;
  EXPECT_FALSE(has(out, "QBS1240I")) << out;
  EXPECT_TRUE(has(out, "QBS1512E Scheduled event 'm' failed.")) << out;
  const std::vector<Result> r = results();
  ASSERT_EQ(r.size(), 2u) << out;
  EXPECT_EQ(r[1].successful, 0);
}

}  // namespace
