// The timer file as the daemon writes and reads it, on the scheduler
// timer object itself: the daemon's form, its creation, and the reading of
// the scheduler's report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/testsupport/tempdir.h"
#include "diagent/cad/cadsched.h"

namespace {

TEST(CadTimerFile, CreatedAnewWithMode600AndNeverThroughALink) {
  testsupport::TempDir dir;
  const std::string name = dir.file("timer");
  DccSchedulerTimer timer(name.c_str(), nullptr, "host.example");
  ASSERT_EQ(timer.ccCreateTimerFile(), 0);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testsupport::readFile(name), "PROMPTED 0 host.example");

  // Something in its place, a file or a link, is never written through.
  EXPECT_EQ(timer.ccCreateTimerFile(), -1);
  const std::string victim = dir.write("victim", "mine");
  timer.ccEraseTimerFile();
  ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
  EXPECT_EQ(timer.ccCreateTimerFile(), -1);
  EXPECT_EQ(testsupport::readFile(victim), "mine");
}

TEST(CadTimerFile, ReportsAsTheSchedulerWritesThem) {
  struct Case {
    const char* text;
    int rc;
    int sleep;
    int prompted;
    int execute;
    const char* name;
  };
  const Case cases[] = {
      {"VALID\n720\nN\nA\nO\nP\n1 2\n", 0, 720, 0, 0, "N"},
      {"VALID\n30 EXECUTE\nN\nA\nO\nP\n1 2\n", 0, 30, 0, 1, "N"},
      {"VALID\n0\n", 0, 1, 0, 0, ""},
      {"VALID\nPROMPTED  EXECUTE\nDAILY\n", 0, 1, 1, 1, "DAILY"},
      {"VALID\n", -1, 1, 0, 0, ""},
      {"INVALID\n5\n", -1, 1, 0, 0, ""},
      {"", -1, 1, 0, 0, ""},
      // A name longer than its field is cut to it.
      {"VALID\n5\nABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n", 0, 5, 0, 0,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const std::string name = dir.write("timer", c.text);
    DccSchedulerTimer timer(name.c_str(), nullptr, "");
    EXPECT_EQ(timer.ccReadScheduleDetails(), c.rc) << c.text;
    EXPECT_EQ(timer.ccGetCurrentScheduleInfo()->sleepMinutes, c.sleep) << c.text;
    EXPECT_EQ(timer.promptedFlag(), c.prompted) << c.text;
    EXPECT_EQ(timer.executeFlag(), c.execute) << c.text;
    EXPECT_STREQ(timer.ccGetCurrentScheduleInfo()->scheduleName, c.name) << c.text;
  }
  testsupport::TempDir dir;
  DccSchedulerTimer missing(dir.file("none").c_str(), nullptr, "");
  EXPECT_EQ(missing.ccReadScheduleDetails(), -1);
}

}  // namespace
