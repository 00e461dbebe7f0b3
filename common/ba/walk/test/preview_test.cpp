/*
 * Exercises the preview of a backup at three levels: opening its output file at names where
 * something else was planted, the wildcard matcher alone, and whole previews run through a
 * signed-on session over a real tree. For the last, SetUp builds the tree and gives two exclusion
 * statements through stmt(), and preview() turns an operand into a backupSpec, has the result
 * written to a file and splits that file back into rows. The tests then compare those rows in the
 * order written, with expected texts fetched by message number through msg().
 */
#include "common/ba/walk/preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <map>
#include <memory>

#include "common/ba/walk/baobject.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/pol/policy.h"
#include "common/com/session.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/planted.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::TempDir;
using testsupport::readFile;

// Expected texts come from the message catalogue by number, so the tests do not depend on one
// wording. nlMessage hands the text back through t, which is released with dsFree once copied; a
// null result becomes an empty string.
std::string msg(int num) {
  char* t = nullptr;
  nlMessage(t, num);
  std::string s = t ? t : "";
  if (t) dsFree(t);
  return s;
}

TEST(PreviewFile, ALinkPlantedAtTheNameIsRefusedAndItsTargetKept) {
  TempDir dir;
  const std::string target = dir.write("victim", "keep me\n");
  const std::string name = dir.file("rvqprev.txt");
  // The link leads to an existing file, so an open that followed it would succeed and, by
  // truncating, empty the victim. The comparison of the target's contents below would show that.
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  // The name goes in as a writable, null-terminated copy, since previewFileOpen may change the
  // buffer while it works; c_str() would not allow that.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  FILE* f = nullptr;
  EXPECT_EQ(previewFileOpen(buf.data(), &f), RC_SYSTEM_RESOURCE);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(readFile(target), "keep me\n");
  EXPECT_EQ(std::string(buf.data()), name);  // the caller's buffer is put back
}

// The log directory may be writable by others: a FIFO, another user's file or
// a second name of another file at the preview name is refused at once with
// the preview message, and is neither written nor cut. rvqc and the agent
// open the preview here. Each open runs in a child that an alarm ends.
TEST(PreviewFile, APlantedFileAtTheNameIsRefusedPromptly) {
  TempDir dir;
  const std::string shared = testsupport::makeWritableByAll(dir.path(), "log");
  ASSERT_NE(shared, "");
  // This file lies outside the shared directory and is handed to plant() for every kind. Its text
  // must be the same after each round, which shows that nothing was written through a second name.
  const std::string owned = dir.write("owned.txt", "root's\n");
  const std::string name = shared + "/rvqprev.txt";
  using testsupport::Planted;
  for (Planted kind : {Planted::kFifo, Planted::kOtherUsersFile, Planted::kSecondName}) {
    // Removes what the previous kind left at the name. In the first round there is nothing to
    // remove, and the failure of unlink does not matter.
    unlink(name.c_str());
    // GTEST_SKIP returns from the test function, so one kind that cannot be planted ends the whole
    // test and not just its own round.
    if (!testsupport::plant(kind, name, owned)) GTEST_SKIP() << "needs root";
    // The child's result tells which step failed: 3 for starting the messages, 1 for an open that
    // was not refused or left a stream behind, 2 for a missing message, 0 when all went as
    // expected.
    const int rc = testsupport::inChild([&] {
      // Opening a FIFO for writing normally blocks until a reader comes. SIGALRM ends the child
      // after ten seconds by default, so an open that waits shows up as a failed round instead of
      // hanging the run.
      alarm(10);
      if (logtest::startMessages() != 0) return 3;
      std::vector<char> buf(name.begin(), name.end());
      buf.push_back('\0');
      FILE* f = nullptr;
      if (previewFileOpen(buf.data(), &f) != RC_SYSTEM_RESOURCE || f != nullptr) return 1;
      return logtest::printedContains("QBS9100E The preview file '" + name +
                                      "' could not be opened.")
                 ? 0
                 : 2;
    });
    EXPECT_EQ(rc, 0) << static_cast<int>(kind);
    // Only this kind has a text of its own to compare. Reading a FIFO that has no writer would
    // block, and a second name shares its contents with owned, which the next check reads.
    if (kind == Planted::kOtherUsersFile) EXPECT_EQ(readFile(name), "planted\n");
    EXPECT_EQ(readFile(owned), "root's\n") << static_cast<int>(kind);
  }
  unlink(name.c_str());
}

TEST(PreviewFile, AnOrdinaryFileIsTruncatedAndMissingDirectoriesAreMade) {
  TempDir dir;
  for (const std::string rel : {"rvqprev.txt", "a/b/rvqprev.txt"}) {
    const std::string name = dir.file(rel);
    // The first name starts with 4096 bytes of x, so an x found afterwards proves that the file
    // was not truncated. The second name has no file, and neither a nor a/b exists yet, so the
    // open has to make both directories.
    if (rel == "rvqprev.txt") dir.write(rel, std::string(4096, 'x'));
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    FILE* f = nullptr;
    ASSERT_EQ(previewFileOpen(buf.data(), &f), 0) << rel;
    ASSERT_NE(f, nullptr);
    // Close takes the address of the stream pointer and sets it to null, so the caller is not left
    // holding a closed stream.
    previewFileClose(&f);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(readFile(name).find('x'), std::string::npos) << rel;
  }
}

using testsupport::EngineFixture;
using testsupport::TreeEntry;

TEST(PreviewMatch, WildcardsAndCase) {
  struct Case {
    const char* name;
    const char* pattern;
    int caseSensitive;
    int want;
  } kCases[] = {
      {"/a.c", "/*.c", 1, 1},      {"/a.o", "/*.c", 1, 0},  {"/A.C", "/*.c", 1, 0},
      {"/A.C", "/*.c", 0, 1},      {"/ab", "/a?", 1, 1},    {"/abc", "/a?", 1, 0},
      {"/x", "/*", 1, 1},          {"/x", "", 1, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(IsMatch(c.name, c.pattern, c.caseSensitive), c.want) << c.name << " " << c.pattern;
}

// One preview line: the seven tab-separated columns.
struct Row {
  // These are columns 1 to 4 of a split line. Column 0, the object's name, becomes the first half
  // of the pair in rows, and columns 5 and 6 are counted but not kept.
  std::string size, type, status, pattern;
};

// A tree with a file-exclusion and a directory-exclusion statement, previewed
// through a signed-on session.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages are started before the engine fixture exists, and TearDown ends the two in the
    // opposite order.
    ASSERT_EQ(logtest::startMessages(), 0);
    inclExclInstallHooks();
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    // The session's options get an include/exclude object, which the
    // options free, and the session's policy object searches it.
    clientOptions* o = fx->options();
    if (o->inclExcl == nullptr) o->inclExcl = new_InclExclObject(o);
    ASSERT_NE(o->inclExcl, nullptr);
    policyObject_t* pol = sessGetPolicy(fx->session());
    ASSERT_NE(pol, nullptr);
    // Has to follow the assignment of inclExcl, because the policy object is updated from these
    // options and would otherwise be given options without an include/exclude object.
    pol->psqPolicyObjectUpdate(pol, o);
    // Each branch of the listing has an entry here: b.o and sub/d.o for the file exclusion at two
    // depths, skip for the directory exclusion, and types for names with two dots, no dot or only
    // a leading dot, which test the type column.
    root = fx->makeTree("t", {{TreeEntry::File, "a.c", 10},
                              {TreeEntry::File, "b.o", 20},
                              {TreeEntry::Dir, "sub"},
                              {TreeEntry::File, "sub/c.c", 5},
                              {TreeEntry::File, "sub/d.o", 5},
                              {TreeEntry::Dir, "skip"},
                              {TreeEntry::File, "skip/e.c", 5},
                              {TreeEntry::Dir, "types"},
                              {TreeEntry::File, "types/archive.tar.gz", 1},
                              {TreeEntry::File, "types/README", 1},
                              {TreeEntry::File, "types/.profile", 1}});
    ASSERT_FALSE(root.empty());
    // The /.../ part spans any number of directories, also none, so this one statement covers both
    // b.o directly under root and sub/d.o one level down.
    ASSERT_EQ(stmt("EXCLUDE", root + "/.../*.o"), 0);
    ASSERT_EQ(stmt("EXCLUDE.DIR", root + "/skip"), 0);
  }
  void TearDown() override {
    fx.reset();
    logtest::stopMessages();
  }
  // One statement as the system options file gives it.
  int stmt(std::string kw, std::string value) {
    clientOptions* o = fx->options();
    // The current mode is saved, switched to the system options file for this one statement and
    // put back even when the statement is refused, as rc is returned only at the end.
    unsigned mode = 0;
    o->optGetValidMode(&mode);
    o->optSetValidMode(OPT_SRC_SYSFILE);
    // kw and value are taken by value, so the option code gets writable buffers that are this
    // call's own.
    const int rc = o->optValidateOption(&value[0], &kw[0], 1, 1, OPT_FROM_FILE);
    o->optSetValidMode(mode);
    return rc;
  }
  // Previews operand; the rows by name in the order written, and the code.
  int preview(const std::string& operand, dsBackType_t type, int traverse, unsigned char filter,
              std::vector<std::pair<std::string, Row>>* rows) {
    std::string op = operand;
    int prc = 0;
    fileSpec_t* fs = parseBackOperand(op.data(), &prc, 0);
    // A parse failure is folded into one negative number that still shows the parse code: code 5,
    // for instance, gives -1005, while -1 means that the output file could not be opened.
    if (fs == nullptr) return -1000 - prc;
    backupSpec bs = baInitDefaultSpec(fs, type);
    bs.isWildcarded = op.find('*') != std::string::npos;
    bs.traverse = traverse;
    bs.filter = filter;
    const std::string out = fx->dir().file("prev.txt");
    // Each call within a test uses the same file name. Mode w empties the file, so lines of an
    // earlier preview cannot turn up in a later one.
    FILE* f = fopen(out.c_str(), "w");
    if (f == nullptr) return -1;
    const int rc = Preview(fx->session(), &bs, f);
    // Closing flushes the buffered lines, so it has to come before the file is read back by name.
    fclose(f);
    EXPECT_EQ(bs.fileSpec, fs);  // the request's own file specification is back
    fmDeleteFileSpec(fs);
    const std::string text = readFile(out);
    size_t at = 0;
    // A last line without a newline still becomes a row, since the end of the text then counts as
    // its end. An empty file never enters the loop and adds no row.
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      std::vector<std::string> col;
      std::string line = text.substr(at, nl - at);
      size_t s = 0;
      // Empty columns are kept, as two tabs in a row push an empty string. The text after the last
      // tab is pushed behind the loop, so six tabs give seven columns.
      for (size_t t; (t = line.find('\t', s)) != std::string::npos; s = t + 1)
        col.push_back(line.substr(s, t - s));
      col.push_back(line.substr(s));
      EXPECT_EQ(col.size(), 7u) << line;
      // A line with another number of columns has already failed the check above and is left out,
      // which keeps the indexes in range. Rows are appended, so a caller that reuses the vector
      // clears it between calls.
      if (col.size() == 7) rows->push_back({col[0], {col[1], col[2], col[3], col[4]}});
      at = nl + 1;
    }
    return rc;
  }
  std::unique_ptr<EngineFixture> fx;
  std::string root;
};

TEST_F(PreviewTest, ListsEachObjectWithTheStatementThatDecidedIt) {
  // rel is relative to root. The type Directory stands for the message text of that name, other
  // types are compared literally, and byStatement says whether the pattern column holds something
  // other than a dash.
  struct Want {
    const char* rel;
    const char* type;
    bool excluded;
    bool byStatement;
  };
  // Within a level, directories come before files, and the contents of subdirectories follow.
  // Names sort by byte value, hence .profile, README, archive.tar.gz. skip/e.c appears in no list
  // because the walk does not enter skip, and with traverse 0 the subdirectories are listed but
  // not entered.
  struct Case {
    const char* what;
    int traverse;
    unsigned char filter;
    std::vector<Want> want;  // in the order written
  } kCases[] = {
      {"all, descending", 1, PREVIEW_FILTER_ALL,
       {{"skip", "Directory", true, true},
        {"sub", "Directory", false, false},
        {"types", "Directory", false, false},
        {"a.c", ".c", false, false},
        {"b.o", ".o", true, true},
        {"sub/c.c", ".c", false, false},
        {"sub/d.o", ".o", true, true},
        {"types/.profile", ".profile", false, false},
        {"types/README", "-", false, false},
        {"types/archive.tar.gz", ".gz", false, false}}},
      {"included only", 1, PREVIEW_FILTER_INCLUDED,
       {{"sub", "Directory", false, false},
        {"types", "Directory", false, false},
        {"a.c", ".c", false, false},
        {"sub/c.c", ".c", false, false},
        {"types/.profile", ".profile", false, false},
        {"types/README", "-", false, false},
        {"types/archive.tar.gz", ".gz", false, false}}},
      {"excluded only", 1, PREVIEW_FILTER_EXCLUDED,
       {{"skip", "Directory", true, true}, {"b.o", ".o", true, true},
        {"sub/d.o", ".o", true, true}}},
      {"this directory only", 0, PREVIEW_FILTER_ALL,
       {{"skip", "Directory", true, true},
        {"sub", "Directory", false, false},
        {"types", "Directory", false, false},
        {"a.c", ".c", false, false},
        {"b.o", ".o", true, true}}},
  };
  const std::string excluded = msg(MSG_PREVIEW_EXCLUDED), included = msg(MSG_PREVIEW_INCLUDED);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, Row>> rows;
    ASSERT_EQ(preview(root + "/*", BACKTYPE_SELECTIVE, c.traverse, c.filter, &rows), 0);
    // Fatal on purpose: the loop below indexes c.want by row number and would run past its end if
    // there were more rows than expected.
    ASSERT_EQ(rows.size(), c.want.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const Want& w = c.want[i];
      EXPECT_EQ(rows[i].first, root + "/" + w.rel);
      const std::string type = std::string(w.type) == "Directory" ? msg(MSG_PREVIEW_DIRECTORY)
                                                                   : w.type;
      EXPECT_EQ(rows[i].second.type, type) << w.rel;
      EXPECT_EQ(rows[i].second.status, w.excluded ? excluded : included) << w.rel;
      EXPECT_EQ(rows[i].second.pattern != "-", w.byStatement) << w.rel << " "
                                                              << rows[i].second.pattern;
    }
  }
}

// A request for an excluded directory: one line for a backup (none with the
// included-only filter), its files for an archive.
TEST_F(PreviewTest, ExcludedStartingDirectory) {
  std::vector<std::pair<std::string, Row>> rows;
  // The operand names the contents of skip, yet the single row is for skip itself: the backup
  // stops at the excluded directory, and e.c gets no line.
  ASSERT_EQ(preview(root + "/skip/*", BACKTYPE_SELECTIVE, 1, PREVIEW_FILTER_ALL, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, root + "/skip");
  EXPECT_EQ(rows[0].second.size, "0");
  EXPECT_EQ(rows[0].second.status, msg(MSG_PREVIEW_EXCLUDED));
  EXPECT_NE(rows[0].second.pattern, "-");
  rows.clear();
  ASSERT_EQ(preview(root + "/skip/*", BACKTYPE_SELECTIVE, 1, PREVIEW_FILTER_INCLUDED, &rows), 0);
  EXPECT_TRUE(rows.empty());
  rows.clear();
  ASSERT_EQ(preview(root + "/skip/*", BACKTYPE_ARCHIVE, 1, PREVIEW_FILTER_ALL, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, root + "/skip/e.c");
}

TEST_F(PreviewTest, RefusedAndMissingRequests) {
  std::vector<std::pair<std::string, Row>> rows;
  // An incremental request is refused with a code, while a start that does not exist gives 0 and
  // no lines. rows is not cleared between the two calls, so the last check also shows that the
  // refused request listed nothing.
  EXPECT_EQ(preview(root + "/*", BACKTYPE_INCREMENTAL, 1, PREVIEW_FILTER_ALL, &rows),
            RC_PREVIEW_BAD_TYPE);
  EXPECT_EQ(preview(root + "/nothere/*", BACKTYPE_SELECTIVE, 1, PREVIEW_FILTER_ALL, &rows), 0);
  EXPECT_TRUE(rows.empty());
}

}  // namespace
