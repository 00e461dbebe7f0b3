/*
 * Checks the instrumentation engine through the report it writes. A test starts a class, begins
 * and ends categories on a thread, stops the class and then searches the report's text for exact
 * lines. Most tests replace the clock with one that moves only on request, so times can be
 * compared to the last digit. Further tests cover where the report is created, when its creation
 * is refused, and threads that count at the same time.
 */
#include "common/thrd/instr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/planted.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/testflagrec.h"

namespace {

timeval gNow;
void fakeClock(timeval* t) { *t = gNow; }
// Carries whole seconds out of the microseconds: at 500000 us another 500 ms makes 1000000, which
// becomes one second more and 0 us.
void advanceMs(long ms) {
  long us = gNow.tv_usec + ms * 1000;
  gNow.tv_sec += us / 1000000;
  gNow.tv_usec = us % 1000000;
}

// The report line of one category as the statistics table prints it.
std::string statLine(const char* label21, double sec, double avgMs, unsigned uses) {
  // Must match the table byte for byte. The labels passed in are 21 characters long with their
  // padding, and %-25s adds four more blanks; 1.5 seconds prints as 1.500 right-aligned in nine
  // columns.
  char buf[160];
  snprintf(buf, sizeof buf, "%-25s%9.3f\t%9.1f\t\t\t%9u\n", label21, sec, avgMs, uses);
  return buf;
}

// Gives the id of the thread that calls it, so it fits only report lines about that same thread.
std::string tidText() { return std::to_string(static_cast<unsigned long>(pthread_self())); }

// Gives each test an engine on the fake clock, with its report in a temporary directory. Only the
// detail and API classes are enabled, which EventsOfAClassNotActiveChangeNothing relies on. The
// last argument of instrInit is 0, so category changes are not logged.
class InstrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = timeval{1700000000, 0};
    obj.setClock(fakeClock);
    log = dir.file("errors.log");
    ASSERT_EQ(obj.instrInit(log.data(), instrClassDetail | instrClassAPI, 0), 0);
    report = dir.file("rvqinstr.report.p" + std::to_string(getpid()));
    ASSERT_EQ(std::string(obj.reportName()), report);
  }
  std::string text() { return testsupport::readFile(report); }

  testsupport::TempDir dir;
  std::string log, report;
  instrObject obj;
  // Written by the helper thread of one test and read only after the join.
  unsigned long tid = 0;
};

TEST_F(InstrTest, NestedCategoriesAccumulateTheirOwnTime) {
  obj.instrStart(instrClassDetail);
  obj.beginCategory(instrCompression);
  advanceMs(1000);
  // Compression stops counting here and resumes when Encryption ends: 1000 + 500 ms for the outer
  // category, 2000 ms for the inner one, 3.5 s elapsed in all.
  obj.beginCategory(instrEncryption);
  advanceMs(2000);
  obj.endCategory(instrEncryption);
  advanceMs(500);
  obj.endCategory(instrCompression);
  obj.instrStop(instrClassDetail);

  std::string r = text();
  EXPECT_NE(r.find("Completion status: Success\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Instrumentation class: Client detail\n"), std::string::npos);
  EXPECT_NE(r.find(statLine("Compression          ", 1.5, 1500.0, 1)), std::string::npos) << r;
  EXPECT_NE(r.find(statLine("Encryption           ", 2.0, 2000.0, 1)), std::string::npos) << r;
  EXPECT_NE(r.find("Thread: " + tidText() + "  Elapsed time =     3.500 sec\n"), std::string::npos)
      << r;
  // Only the class's own categories and category 0 are listed.
  EXPECT_EQ(r.find("API Query"), std::string::npos);
  EXPECT_NE(r.find("Other                "), std::string::npos);
}

TEST_F(InstrTest, AverageIsPerUse) {
  obj.instrStart(instrClassDetail);
  for (int i = 0; i < 4; i++) {
    obj.beginCategory(instrFileIO);
    advanceMs(500);
    obj.endCategory(instrFileIO);
  }
  obj.instrStop(instrClassDetail);
  EXPECT_NE(text().find(statLine("File I/O             ", 2.0, 500.0, 4)), std::string::npos)
      << text();
}

TEST_F(InstrTest, EndingACategoryNotOnTopSuspendsTheEngine) {
  obj.instrStart(instrClassDetail);
  obj.beginCategory(instrCompression);
  advanceMs(10);
  obj.beginCategory(instrEncryption);
  advanceMs(10);
  // Encryption is on top, so this end does not match. The engine logs the error and suspends
  // itself, yet instrStop still writes the table and a completion status that names the cause.
  obj.endCategory(instrCompression);
  obj.beginCategory(instrCRC);  // ignored: suspended
  obj.instrStop(instrClassDetail);
  std::string r = text();
  EXPECT_NE(r.find("ERROR: Invalid category detected, Thread: " + tidText() +
                   ", category being ended: Compression          \n"
                   "Current category is: Encryption           \n"
                   "Instrumentation engine suspends operation.\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("Completion status: Invalid category end call\n"), std::string::npos);
  EXPECT_NE(r.find(statLine("CRC                  ", 0, 0, 0)), std::string::npos) << r;
}

TEST_F(InstrTest, StackOverflowsAtItsThirtiethEntry) {
  obj.instrStart(instrClassDetail);
  // Category 0 is the first entry: 28 begins fill the stack but one place.
  for (int i = 0; i < 28; i++) {
    obj.beginCategory(instrCompute);
    advanceMs(1);
  }
  EXPECT_EQ(text().find("ERROR"), std::string::npos);
  // Category 0 and the 28 begins make 29 entries, still without an error; this begin would be the
  // thirtieth and is refused. The 28 begins of Compute are never ended, but all are counted: 28
  // uses of 1 ms give 0.028 s.
  obj.beginCategory(instrDelta);
  obj.instrStop(instrClassDetail);
  std::string r = text();
  EXPECT_NE(r.find("ERROR: Stack overflow detected, Thread: " + tidText() +
                   ", category being entered: Delta                \n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("Completion status: Stack overflow\n"), std::string::npos);
  EXPECT_NE(r.find(statLine("Compute              ", 0.028, 1.0, 28)), std::string::npos) << r;
}

// Sleep time alone does not count as activity, so the thread gets a single line in place of a
// table.
TEST_F(InstrTest, ThreadThatOnlySleptReportsNoActivity) {
  obj.instrStart(instrClassDetail);
  std::thread([&] {
    obj.newThread(pthread_self());
    obj.beginCategory(instrSleep);
    advanceMs(300);
    obj.endCategory(instrSleep);
    obj.endThread(pthread_self());
    tid = static_cast<unsigned long>(pthread_self());
  }).join();
  obj.instrStop(instrClassDetail);
  EXPECT_NE(
      text().find("No instrumented activity reported for thread " + std::to_string(tid) + "\n"),
      std::string::npos)
      << text();
}

TEST_F(InstrTest, UnassignedThreadsAndMiscLinesCloseTheLastReport) {
  // The flag is global to the process, so it is saved here and put back once the last class has
  // stopped and the report is closed.
  TestFlag saved = TEST_INSTRUMENT;
  TEST_INSTRUMENT.set = 1;
  TEST_INSTRUMENT.value = 1;
  obj.addMiscData(const_cast<char*>("misc line one\n"));
  obj.instrStart(instrClassDetail);
  obj.instrStart(instrClassAPI);
  unsigned long other = 0;
  std::thread([&] {
    obj.newThread(pthread_self());
    other = static_cast<unsigned long>(pthread_self());
  }).join();
  // One class is still running, so the misc lines are held back; they appear only when the last
  // active class stops.
  obj.instrStop(instrClassDetail);
  EXPECT_EQ(text().find("misc line one"), std::string::npos);  // API still active
  obj.instrStop(instrClassAPI);
  TEST_INSTRUMENT = saved;
  std::string r = text();
  EXPECT_NE(r.find("Instrumentation class: API\n"), std::string::npos);
  EXPECT_NE(r.find("No instrumented class associated with thread " + std::to_string(other) + "\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("misc line one\n"), std::string::npos);
}

TEST_F(InstrTest, ChangesAreLoggedWhenAsked) {
  instrObject logging;
  logging.setClock(fakeClock);
  // The report's name consists of the log's directory and the process id. In the fixture's
  // directory this second engine would share the name of obj's report.
  testsupport::TempDir other;
  std::string l = other.file("e.log");
  ASSERT_EQ(logging.instrInit(l.data(), instrClassDetail, 1), 0);
  gNow.tv_usec = 42000;
  logging.instrStart(instrClassDetail);
  logging.beginCategory(instrCRC);
  // Replaces the top entry instead of stacking a new one, so the next end must name Delta, and it
  // resumes Other rather than CRC.
  logging.chgCategory(instrDelta);
  logging.endCategory(instrDelta);
  std::string r = testsupport::readFile(logging.reportName());
  std::string t = tidText();
  for (const std::string& want :
       {".042 TID: " + t + ", Begin: CRC                  , Suspend: Other                \n",
        ".042 TID: " + t + ", Replace: CRC                  , With: Delta                \n",
        ".042 TID: " + t + ", End: Delta                , Resume: Other                \n"})
    EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r;
}

TEST_F(InstrTest, EventsOfAClassNotActiveChangeNothing) {
  obj.beginCategory(instrCompression);  // class not started yet
  obj.instrStart(instrClassDetail);
  obj.beginCategory(instrDBQuery);  // DB Operations is not enabled
  advanceMs(100);
  // With its class active, an end that does not match the top would suspend the engine; the
  // Success status below shows that it was ignored.
  obj.endCategory(instrDBTreewalk);  // nor would this end be checked
  obj.instrStop(instrClassDetail);
  obj.beginCategory(instrCompression);  // stopped again
  std::string r = text();
  EXPECT_NE(r.find("Completion status: Success\n"), std::string::npos) << r;
  EXPECT_NE(r.find("No instrumented activity reported for thread " + tidText()), std::string::npos)
      << r;
}

TEST_F(InstrTest, ThreadIdReusedAfterItsThreadEndedGetsAnEntryOfItsOwn) {
  // Started from another thread, so that the main thread gets its entry through newThread and not
  // by being the one that started the class.
  std::thread([&] { obj.instrStart(instrClassDetail); }).join();
  obj.newThread(pthread_self());
  obj.beginCategory(instrFileIO);
  advanceMs(100);
  obj.endCategory(instrFileIO);
  obj.endThread(pthread_self());
  // The ended entry with the same id must not be picked up again: the report has to show 0.100 and
  // 0.200 s separately, not 0.300 s together.
  obj.newThread(pthread_self());  // the system gave the id to a new thread
  obj.beginCategory(instrCRC);
  advanceMs(200);
  obj.endCategory(instrCRC);
  obj.endThread(pthread_self());
  obj.instrStop(instrClassDetail);
  std::string r = text();
  EXPECT_NE(r.find("Completion status: Success\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Elapsed time =     0.100 sec"), std::string::npos) << r;
  EXPECT_NE(r.find("Elapsed time =     0.200 sec"), std::string::npos) << r;
  EXPECT_NE(r.find(statLine("CRC                  ", 0.2, 200.0, 1)), std::string::npos) << r;
}

TEST(InstrOpen, ReportBesideALogWithoutDirectoryIsInTheCurrentDirectory) {
  testsupport::TempDir dir;
  // Runs in a child because chdir changes the whole process. The codes 10 to 13 tell which step
  // failed, and getpid is called in the child since the report carries the child's id.
  int rc = testsupport::inChild([&] {
    if (chdir(dir.path().c_str()) != 0) return 10;
    instrObject o;
    char name[] = "errors.log";
    if (o.instrInit(name, instrClassDetail, 0) != 0) return 11;
    std::string want = "rvqinstr.report.p" + std::to_string(getpid());
    if (want != o.reportName()) return 12;
    struct stat st;
    return stat(want.c_str(), &st) == 0 ? 0 : 13;
  });
  EXPECT_EQ(rc, 0);
}

TEST(InstrOpen, UnopenableReportLeavesInstrumentationOff) {
  testsupport::TempDir dir;
  instrObject o;
  std::string log = dir.file("missing/errors.log");
  // The directory does not exist, so the open fails with ENOENT, but the name that was tried can
  // still be read. The calls further down have no expectations of their own; they pass by
  // returning.
  EXPECT_EQ(o.instrInit(log.data(), instrClassDetail, 0), ENOENT);
  EXPECT_EQ(std::string(o.reportName()),
            dir.file("missing/rvqinstr.report.p") + std::to_string(getpid()));
  // Off: every entry point returns at once.
  o.instrStart(instrClassDetail);
  o.beginCategory(instrCompression);
  o.endCategory(instrCRC);
  o.instrStop(instrClassDetail);
  o.writeToReport(const_cast<char*>("x"));
}

// The report goes beside the error log, which may lie where others write:
// a link, a FIFO, another user's file or a second name at the report's name
// is refused at once (instrumentation stays off) and left as it was, while
// the ordinary report is made, the owner's alone.
TEST(InstrOpen, APlantedFileAtTheReportNameIsRefusedPromptly) {
  testsupport::TempDir dir;
  const std::string shared = testsupport::makeWritableByAll(dir.path(), "shared");
  ASSERT_NE(shared, "");
  std::string log = shared + "/errors.log";
  const std::string target = dir.write("victim", "keep\n");
  {
    // A fixed umask makes the mode check meaningful: a file created with 0666 would come out as
    // 0644 under 022, so 0600 can only come from the engine itself.
    const mode_t oldMask = umask(022);
    instrObject o;
    ASSERT_EQ(o.instrInit(log.data(), instrClassDetail, 0), 0);
    umask(oldMask);
    struct stat st;
    ASSERT_EQ(lstat(o.reportName(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  using testsupport::Planted;
  for (const testsupport::PlantedCase& c : testsupport::kPlantedCases) {
    SCOPED_TRACE(c.what);
    // another user's file needs root
    if (c.kind == Planted::kOtherUsersFile && geteuid() != 0) continue;
    // The name carries the process id: the child plants at its own.
    const int rc = testsupport::inChild([&] {
      const std::string name = shared + "/rvqinstr.report.p" + std::to_string(getpid());
      if (!testsupport::plant(c.kind, name, target)) return 10;
      // Opening a FIFO for writing can block until a reader comes. The alarm then ends the child,
      // so a hang shows up as a failed test.
      alarm(10);
      instrObject o;
      const int init = o.instrInit(log.data(), instrClassDetail, 0);
      o.writeToReport(const_cast<char*>("report line\n"));
      // Looked at after the write attempt, so that a late change to the planted file is noticed as
      // well.
      if (!testsupport::stillAsPlanted(c.kind, name)) return 11;
      unlink(name.c_str());
      // Here a failing instrInit is the success; 1 means that the planted file was accepted.
      return init != 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    // Content written through a link or a second name would show up in the target.
    EXPECT_EQ(testsupport::readFile(target), "keep\n");
  }
}

// Advances one millisecond per reading; read under the object's lock.
long gTicks = 0;
void tickingClock(timeval* t) {
  // Each reading gives a later time than the one before: tick 1234 becomes 1 s and 234000 us past
  // the base.
  gTicks++;
  *t = timeval{1700000000 + gTicks / 1000, (gTicks % 1000) * 1000};
}

// Multi-thread mode for the life of a test: the locks are real.
class InstrThreads : public ::testing::Test {
 protected:
  // Sets the flag directly, so the main thread and process recorded by psSetThreadMode stay as
  // they are.
  void SetUp() override {
    savedSingle_ = bIsSingleThread.load();
    bIsSingleThread.store(0);
  }
  void TearDown() override { bIsSingleThread.store(savedSingle_); }
  unsigned savedSingle_ = 1;
};

TEST_F(InstrThreads, ConcurrentThreadsKeepTheirOwnCounts) {
  testsupport::TempDir dir;
  instrObject o;
  o.setClock(tickingClock);
  std::string log = dir.file("errors.log");
  ASSERT_EQ(o.instrInit(log.data(), instrClassDetail, 0), 0);
  o.instrStart(instrClassDetail);
  constexpr int kThreads = 4;
  constexpr unsigned kRounds = 200;
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; i++)
    ts.emplace_back([&] {
      // Each thread announces itself before its first category and signs off after its last, which
      // gives it a table of its own.
      o.newThread(pthread_self());
      for (unsigned r = 0; r < kRounds; r++) {
        o.beginCategory(instrCompute);
        o.beginCategory(instrCRC);
        o.endCategory(instrCRC);
        o.endCategory(instrCompute);
      }
      o.endThread(pthread_self());
    });
  for (auto& t : ts) t.join();
  o.instrStop(instrClassDetail);
  std::string r = testsupport::readFile(o.reportName());
  EXPECT_NE(r.find("Completion status: Success\n"), std::string::npos);
  char tail[32];
  // The end of a table line as statLine prints it: three tabs, then 200 right-aligned in nine
  // columns.
  snprintf(tail, sizeof tail, "\t\t\t%9u", kRounds);
  int crcLines = 0;
  size_t at = 0;
  for (size_t nl; (nl = r.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = r.substr(at, nl - at);
    if (line.rfind("CRC  ", 0) == 0) {
      // The length is compared first, because the subtraction would wrap around on a line shorter
      // than the tail.
      EXPECT_TRUE(line.size() > strlen(tail) &&
                  line.compare(line.size() - strlen(tail), strlen(tail), tail) == 0)
          << line;
      crcLines++;
    }
  }
  // One CRC line for each worker and none for the main thread, which started the class but began
  // no category. Lost or mixed-up counts would already have failed the tail check above.
  EXPECT_EQ(crcLines, kThreads) << r;
}

}  // namespace
