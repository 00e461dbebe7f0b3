// The timer file as the daemon writes and reads it, on the scheduler
// timer object itself: the daemon's form, its creation, and the reading of
// the scheduler's report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/testsupport/tempdir.h"
#include "diagent/cad/cadsched.h"

namespace {

TEST(CadTimerFile, CreatedAnewWithMode600AndNeverThroughALink) {
  testsupport::TempDir dir;
  const std::string name = dir.file("timer");
  // The null second argument goes with port 0 in the form: the file holds PROMPTED, 0 and the
  // address, with no line end.
  DccSchedulerTimer timer(name.c_str(), nullptr, "host.example");
  ASSERT_EQ(timer.ccCreateTimerFile(), 0);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must be
  // exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testsupport::readFile(name), "PROMPTED 0 host.example");

  // Something in its place, a file or a link, is never written through.
  EXPECT_EQ(timer.ccCreateTimerFile(), -1);
  const std::string victim = dir.write("victim", "mine");
  // The name has to be free first, since symlink fails when its target name already exists.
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
  // The second line decides the result: without it the read fails, while missing event lines only
  // leave the name empty. A sleep of 0 comes out as 1 minute, and so does PROMPTED, which brings
  // no number. A refused report also leaves 1, so the 5 after INVALID is not taken over.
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
    // A new timer for each case keeps flags and sleep time from carrying over from the row before.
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

TEST(CadTimerFile, WordsQuotedOrPlain) {
  // The sound value is 0 when an opening quote is never closed or a quote stands inside a plain
  // word. Only the quote character that opened a word closes it. The rest starts right behind the
  // word, with its blank still there.
  struct Case {
    const char* text;
    const char* word;
    int sound;
    const char* rest;
  };
  const Case cases[] = {
      {"  plain next", "plain", 1, " next"},
      {"\"two words\" next", "two words", 1, " next"},
      {"'single' x", "single", 1, " x"},
      {"\"open to the end", "open to the end", 0, ""},
      {"in\"side x", "in\"side", 0, " x"},
      {"\"mixed' still\"", "mixed' still", 1, ""},
      {"", "", 1, ""},
  };
  for (const Case& c : cases) {
    // The cursor needs writable text, and it points into this copy until the last check.
    std::string text = c.text;
    char* cursor = text.data();
    char word[64];
    EXPECT_EQ(DccSchedulerTimer::ccGetQuotedToken(&cursor, word, sizeof word), c.sound) << c.text;
    EXPECT_STREQ(word, c.word) << c.text;
    EXPECT_STREQ(cursor, c.rest) << c.text;
  }
  std::string longer = "\"abcdefgh\" z";
  char* cursor = longer.data();
  // Four bytes hold three characters and the terminating null.
  char small[4];
  EXPECT_EQ(DccSchedulerTimer::ccGetQuotedToken(&cursor, small, sizeof small), 1);
  EXPECT_STREQ(small, "abc");  // cut to the field, the word still taken whole
  EXPECT_STREQ(cursor, " z");
}

}  // namespace
