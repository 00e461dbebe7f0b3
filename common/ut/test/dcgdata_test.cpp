#include "common/ut/dcgdata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/testsupport/tempdir.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(TextStore, EditsKeepTheListAndItsCursorRight) {
  TextStoreClass s;
  for (const char* t : {"a", "b", "c"}) s.addLine(t);
  EXPECT_STREQ(s.getLine(2), "c");  // the cursor now sits on the last line
  s.insertLine(0, "first");
  EXPECT_STREQ(s.getLine(0), "first");
  EXPECT_STREQ(s.getLine(3), "c");
  s.changeLine(1, "A");
  EXPECT_STREQ(s.getLine(0), "first");  // behind the cursor: from the start
  s.deleteLine(3);                      // the last line: the end moves back
  s.addLine("z");
  s.insertLine(99, "end");
  s.insertLine(-1, "never");
  s.deleteLine(9);
  const char* want[] = {"first", "A", "b", "z", "end"};
  ASSERT_EQ(s.getNumberOfLines(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(s.getLine(i), want[i]) << i;
  EXPECT_EQ(s.getLine(5), nullptr);
  EXPECT_EQ(s.getLine(-1), nullptr);
  s.deleteAllLines();
  s.addLine(nullptr);  // none stands as an empty text
  EXPECT_STREQ(s.getLine(0), "");
}

TEST(TextStore, LoadSplitsLongLinesAndSaveReplacesALinkInsteadOfFollowingIt) {
  testsupport::TempDir dir;
  const std::string longLine(2047 + 10, 'x');
  const std::string in = dir.write("in.txt", "one\r\n\n" + longLine + "\nlast");
  TextStoreClass s(in.c_str());
  ASSERT_EQ(s.getNumberOfLines(), 5);
  EXPECT_STREQ(s.getLine(1), "");
  EXPECT_EQ(std::string(s.getLine(2)), std::string(2047, 'x'));
  EXPECT_EQ(std::string(s.getLine(3)), std::string(10, 'x'));
  EXPECT_STREQ(s.getLine(4), "last");

  // A link where the file goes: the target stays as it was.
  const std::string victim = dir.write("victim", "secret\n");
  const std::string out = dir.file("out.txt");
  ASSERT_EQ(symlink(victim.c_str(), out.c_str()), 0);
  TextStoreClass loaded;
  EXPECT_EQ(loaded.loadFromFile(out.c_str()), -1);  // and is not read through either
  ASSERT_EQ(s.saveToFile(out.c_str()), 0);
  EXPECT_EQ(slurp(victim), "secret\n");
  struct stat st;
  ASSERT_EQ(lstat(out.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(slurp(out),
            "one\n\n" + std::string(2047, 'x') + "\n" + std::string(10, 'x') + "\nlast\n");
  // A directory that cannot take the new file: -1, nothing left behind.
  EXPECT_EQ(s.saveToFile(dir.file("missing/out.txt").c_str()), -1);
}

// Only a regular file is read, at once; with callersOnly only one of the
// process's real user.
TEST(TextStore, LoadTakesARegularFileOnly) {
  testsupport::TempDir dir;
  const std::string mine = dir.write("mine", "a\n");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string theirs = dir.write("theirs", "b\n");
  const bool root = getuid() == 0;
  if (root) ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  struct Case {
    std::string name;
    bool callersOnly;
    int want;
  };
  const Case cases[] = {
      {mine, false, 0},        {mine, true, 0},    {fifo, false, -1},
      {dir.path(), false, -1}, {theirs, false, 0}, {theirs, true, root ? -1 : 0},
  };
  for (const Case& c : cases) {
    TextStoreClass s;
    EXPECT_EQ(s.loadFromFile(c.name.c_str(), c.callersOnly), c.want)
        << c.name << " " << c.callersOnly;
  }
}

TEST(DataServer, KeysValuesAndLimits) {
  testsupport::TempDir dir;
  const std::string file = dir.write("data.ini", "alpha =7\nalphabet=3\nlow=0\nhigh=11\nd=2.5\n");
  DcgBaseDataServer d(file.c_str());
  int v = -5;
  EXPECT_EQ(d.getInt("alpha", &v), 1);
  EXPECT_EQ(v, 7);
  // A key matches a line whose key merely begins with it; the value is then
  // the rest of that line.
  EXPECT_EQ(d.getInt("alph", &v), 1);
  EXPECT_EQ(v, 0);
  v = -5;
  EXPECT_EQ(d.getInt("none", &v), 0);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(d.getInt("none", &v, 42), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(d.getInt("", &v), 0);
  // With limits, out-of-range values become the minimum, on either side.
  for (const char* key : {"low", "high"}) {
    EXPECT_EQ(d.getInt(key, &v, 5, 1, 10), 1);
    EXPECT_EQ(v, 1) << key;
  }
  double x = 0;
  EXPECT_EQ(d.getDouble("d", &x), 1);
  EXPECT_DOUBLE_EQ(x, 2.5);
  char* text = nullptr;
  EXPECT_EQ(d.getString("alphabet", &text), 1);
  EXPECT_STREQ(text, "3");
  delete[] text;

  EXPECT_FALSE(d.hasDataChanged());
  EXPECT_EQ(d.setString("k", std::string(488, 'v').c_str()), 1);  // 489 together
  EXPECT_EQ(d.setString("k", std::string(489, 'v').c_str()), 0);  // 490
  EXPECT_EQ(d.setInt(nullptr, 1), 0);
  EXPECT_EQ(d.setInt("alphabet", 9), 1);
  EXPECT_EQ(d.setInt("alphabet", 10), 1);  // replaced, not appended
  EXPECT_EQ(d.cgDeleteItem("low"), 1);
  EXPECT_EQ(d.setDouble("d", 0.25), 1);
  ASSERT_EQ(d.saveAllData(), 0);
  EXPECT_FALSE(d.hasDataChanged());
  EXPECT_EQ(slurp(file),
            "alpha =7\nalphabet=10\nhigh=11\nd=0.25\nk=" + std::string(488, 'v') + "\n");

  // A store without a name saves nothing.
  DcgBaseDataServer none;
  EXPECT_EQ(none.setInt("a", 1), 1);
  EXPECT_EQ(none.saveAllData(), 0);
  EXPECT_EQ(none.getDataFilename(), nullptr);
}

TEST(RestorableFile, PutsBackWhatWasThere) {
  testsupport::TempDir dir;
  const std::string src = dir.write("src", "new text\n");
  // A file that did not exist is removed again, overwritten or not.
  for (bool overwrite : {false, true}) {
    const std::string target = dir.file("absent");
    DcgRestorableFile r;
    r.Backup(target.c_str());
    if (overwrite) {
      EXPECT_EQ(r.Overwrite(src.c_str()), 1);
      EXPECT_EQ(slurp(target), "new text\n");
    }
    EXPECT_EQ(r.Restore(), 1);
    EXPECT_NE(access(target.c_str(), F_OK), 0) << overwrite;
  }
  const std::string target = dir.write("present", "old 1\nold 2\n");
  DcgRestorableFile r;
  r.Backup(target.c_str());
  EXPECT_EQ(r.Restore(), 0);  // not overwritten: nothing to do
  EXPECT_EQ(r.Overwrite(""), 0);
  EXPECT_EQ(r.Overwrite(target.c_str()), 0);
  EXPECT_EQ(r.Overwrite(dir.file("nosuch").c_str()), 0);
  EXPECT_EQ(r.Overwrite(src.c_str()), 1);
  EXPECT_EQ(slurp(target), "new text\n");
  EXPECT_EQ(r.Restore(), 1);
  EXPECT_EQ(slurp(target), "old 1\nold 2\n");
}

}  // namespace
