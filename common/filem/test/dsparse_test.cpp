/*
 * Checks how operands typed by a user are cut into file space, directory and name, for backup,
 * restore and destinations, along with the smaller scanners beside them. Backup operands and
 * destinations are matched against a scripted mount list, restore operands against a list of
 * server file spaces supplied through two sets of hooks. The parsers take writable buffers, so the
 * helpers copy an operand before passing it on. Hooks, options, messages and the working directory
 * belong to the whole process, and a test or fixture that changes them puts them back.
 */
#include "common/filem/dsparse.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"

using testsupport::FakeMounts;
using testsupport::TempDir;

namespace {

struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecDeleter>;

// The working directory moved for the life of the object.
class InDirectory {
 public:
  // A constructor cannot use the ASSERT macros, which return a value-less result, so failures are
  // recorded with EXPECT and the test goes on.
  explicit InDirectory(const std::string& dir) {
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  // A local object of this class ends before the fixture's members, so the process has left the
  // temporary directory by the time that is removed.
  ~InDirectory() { EXPECT_EQ(chdir(saved_), 0); }
  // A copy would change the directory back a second time, at a moment nobody expects.
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  char saved_[PATH_MAX];
};

// The mount list every parser test sees: the root, /home and a mount point
// whose name holds a wildcard.
struct Parse : ::testing::Test {
  // Declared before fake, which is built from it and must be destroyed first.
  TempDir dir;
  FakeMounts fake{dir};
  void SetUp() override {
    fake.setMounts("/dev/a / ext4 rw 0 0\n/dev/b /home ext4 rw 0 0\n/dev/c /mnt/w*d ext4 rw 0 0\n");
  }
  // The temporary directory as getcwd names it (it may lie behind a link).
  std::string realDir() const {
    char buf[PATH_MAX];
    return realpath(dir.path().c_str(), buf) ? buf : dir.path();
  }
};

struct Parsed {
  int rc;
  std::string fs, hl, ll;
};

// Runs the light backup parse and flattens the result into strings, which outlive the
// specification. On failure just the return code is kept.
Parsed back(const std::string& operand) {
  std::string in = operand;
  // Starts at -1, so a parser that forgets to set the code does not pass for success.
  int rc = -1;
  SpecPtr s(parseBackOperand(in.data(), &rc, 1));
  if (!s) return {rc, "", "", ""};
  EXPECT_EQ(s->fsBasicType, FM_FS_BASIC_UNKNOWN) << operand;  // light parse
  return {rc, s->fs, s->hl, s->ll};
}

void expectParsed(const Parsed& got, const Parsed& want, const std::string& in) {
  EXPECT_EQ(got.rc, want.rc) << in;
  EXPECT_EQ(got.fs, want.fs) << in;
  EXPECT_EQ(got.hl, want.hl) << in;
  EXPECT_EQ(got.ll, want.ll) << in;
}

TEST(DoCanon, RemovesDotsEmptyComponentsAndKeepsTheRoot) {
  struct Case {
    const char* in;
    char delim;
    const char* want;
  };
  // In the first row ".." takes "b" away, "." vanishes and the closing delimiter stays. Going up
  // past the root stays at the root. A braced file space is kept in front while the path behind it
  // is reduced.
  const Case kCases[] = {
      {"/a/b/../c/./d/", '/', "/a/c/d/"},
      {"/a/..", '/', "/"},
      {"/../a", '/', "/a"},
      {"/.", '/', "/"},
      {"//x", '/', "/x"},
      {"/", '/', "/"},
      {"/a/b/../../..", '/', "/"},
      {"/a/../", '/', "//"},  // reduced to the root, and ended with a delimiter
      {"a/./b/..", '/', "a"},
      {"{/fs}/a/../b", '/', "{/fs}/b"},
      // Runs of '/' go first; with another delimiter a braced network name
      // stays whole.
      {"{//srv/a/../b", '/', "{/srv/b"},
      {"{\\\\srv\\a\\..\\b", '\\', "{\\\\srv\\a\\..\\b"},
      {"{\"\\\\srv\\.\\b", '\\', "{\"\\\\srv\\.\\b"},
      {"{\\x\\..\\y", '\\', "{\\y"},
      {"\\\\srv\\a\\..\\b", '\\', "\\\\srv\\b"},  // two leading delimiters are the root
      {"", '/', ""},
  };
  for (const Case& c : kCases) {
    std::string buf = c.in;
    // Works in place, so the result is read from the same buffer.
    DoCanon(buf.data(), c.delim);
    EXPECT_STREQ(buf.c_str(), c.want) << c.in;
  }
}

TEST_F(Parse, BackupOperandsSplitIntoFileSpacePathAndName) {
  const std::string name256(256, 'n');
  // The file space is the longest mount point that ends at a delimiter: "/homer/x/../y" belongs to
  // "/", not to "/home". A name may have 256 characters after its delimiter; 257 are refused. The
  // last row, 1280 characters in one component, breaks both limits and must report the operand's.
  const struct {
    std::string in;
    Parsed want;
  } kCases[] = {
      {"/home/user/a", {0, "/home", "/user", "/a"}},
      {"/home", {0, "/home", "", ""}},
      {"/home/user/", {0, "/home", "/user", "/*"}},
      {"/home/", {0, "/home", "", "/*"}},
      {"/", {0, "/", "", ""}},
      {"/homer/x/../y", {0, "/", "/homer", "/y"}},
      {"//home//user/./a", {0, "/home", "/user", "/a"}},
      {"/home/u/*.c", {0, "/home", "/u", "/*.c"}},  // wildcards in the name are allowed
      {"/home/" + name256, {0, "/home", "", "/" + name256}},
      {"/home/d/" + name256 + "x", {RC_FILE_NAME_TOO_LONG, "", "", ""}},
      {"/mnt/w*d/x", {RC_FS_WILDCARD, "", "", ""}},
      {"/" + std::string(1279, 'a'), {RC_OPERAND_TOO_LONG, "", "", ""}},
  };
  for (const auto& c : kCases) expectParsed(back(c.in), c.want, c.in);
}

TEST_F(Parse, RelativeBackupOperandIsTakenFromTheCurrentDirectory) {
  // The second case below comes to 1280 characters: the directory, one delimiter and 1279 minus
  // the directory's length. That is the same total that is refused for an absolute operand.
  const std::string here = realDir();
  InDirectory cd(here);
  // No directory "sub" exists; the ".." is resolved in the text, not on disk.
  expectParsed(back("sub/../f"), {0, "/", here, "/f"}, "sub/../f");
  // The directory, "/" and the operand together over the limit.
  expectParsed(back(std::string(1279 - here.size(), 'r')), {RC_OPERAND_TOO_LONG, "", "", ""},
               "long relative");
}

TEST_F(Parse, CurrentDirectoryTooDeepForItsBufferIsAnOperandTooLong) {
  std::string deep = realDir();
  const std::string part(200, 'd');
  // Each level adds 201 characters, and the loop ends once the path alone fills DSP_CWD_SIZE,
  // leaving no room for the terminator. Components of 200 stay below the usual limit of 255 for a
  // single name.
  while (deep.size() < DSP_CWD_SIZE) {
    deep += "/" + part;
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
  }
  InDirectory cd(deep);
  expectParsed(back("f"), {RC_OPERAND_TOO_LONG, "", "", ""}, "f in a deep directory");
}

TEST_F(Parse, FullBackupParseAsksForTheFileSystemType) {
  char in[] = "/home/x";
  int rc = -1;
  // The fake /home does not exist as a file system here: the type is unknown.
  SpecPtr s(parseBackOperand(in, &rc, 0));
  ASSERT_TRUE(s);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(s->fsBasicType, FM_FS_BASIC_UNKNOWN);
}

// The node's server file spaces for the restore parser, through both seams.
struct FakeSpace {
  const char* name;
  uint32_t id;
  uint8_t cs;
};
// Globals, because the hooks are plain function pointers and their lambdas cannot capture.
std::vector<FakeSpace> gSpaces;
// The node of each load, from both sets of hooks, so a table loaded twice would show up as two
// entries.
std::vector<std::string> gLoads;

// Exact comparison. The result points into the vector and holds until gSpaces is changed.
const FakeSpace* findSpace(const char* fs) {
  for (const FakeSpace& s : gSpaces)
    if (strcmp(s.name, fs) == 0) return &s;
  return nullptr;
}

const psServerFSTableHooks kPlatformTable = {
    .load = [](corrSTable_t*, Sess_o*, const char* node) { gLoads.emplace_back(node); },
    .find = [](corrSTable_t*, const char* fs) { return findSpace(fs) ? 1 : 0; },
};
// The parser sees an entry as an opaque pointer that it gets from find and hands back to fsID and
// csType; here it is a FakeSpace.
const dsFsTableHooks kTable = {
    .load = [](corrSTable_t*, Sess_o*, const char* node) { gLoads.emplace_back(node); },
    .find = [](corrSTable_t*, const char* fs) -> const void* { return findSpace(fs); },
    .fsID = [](const void* e) { return static_cast<const FakeSpace*>(e)->id; },
    .csType = [](const void* e) { return static_cast<const FakeSpace*>(e)->cs; },
    .numEntries = [](corrSTable_t*) { return static_cast<int>(gSpaces.size()); },
};

struct Restore : Parse {
  void SetUp() override {
    // The mount list is set up as well, so that local mounts such as /home are there to be wrongly
    // preferred.
    Parse::SetUp();
    gSpaces = {{"/", 1, 0}, {"/data", 7, 2}, {"SYSTEM OBJECT", 9, 0}};
    gLoads.clear();
    psSetServerFSTableHooks(&kPlatformTable);
    dsSetFsTableHooks(&kTable);
  }
  void TearDown() override {
    psSetServerFSTableHooks(nullptr);
    dsSetFsTableHooks(nullptr);
  }
};

struct RestParsed {
  bool ok;
  std::string fsName, fs, hl, ll;
  uint32_t fsId;
  int systemObject;
};

// The caller provides the buffer for the file-space name. It has at least DSP_REST_FS_NAME_SIZE
// bytes, more for a longer operand, and is filled with 'x' so that an untouched buffer cannot look
// like an empty name.
RestParsed rest(const std::string& operand, int load = 0) {
  std::string in = operand;
  std::vector<char> fsName(std::max<size_t>(in.size() + 1, DSP_REST_FS_NAME_SIZE), 'x');
  char node[] = "NODEA";
  SpecPtr s(parseRestOperand(in.data(), node, fsName.data(), nullptr, nullptr, -1, load));
  if (!s) return {false, "", "", "", "", 0, 0};
  return {true, fsName.data(), s->fs, s->hl, s->ll, s->fsID, s->isSystemObject};
}

TEST_F(Restore, OperandsSplitByBracesOrByTheServersFileSpaces) {
  // 512 characters with the delimiter, the longest name accepted below. The refused row has 512
  // after the delimiter, 513 in all.
  const std::string name512 = "/" + std::string(511, 'n');
  // Without braces the server's list decides: "/other/f" falls to "/", id 1. With braces the text
  // inside is taken as it stands, so an unknown "/gone" is accepted with id 0, while a missing
  // closing brace or a wildcard inside is refused.
  const struct {
    std::string in;
    RestParsed want;
  } kCases[] = {
      {"/data/dir/f", {true, "/data", "/data", "/dir", "/f", 7, 0}},
      {"/data/dir/", {true, "/data", "/data", "/dir", "/*", 7, 0}},
      {"/data/./x/../f", {true, "/data", "/data", "", "/f", 7, 0}},
      {"/other/f", {true, "/", "/", "/other", "/f", 1, 0}},
      // Braces name the file space exactly, though the local /home would match.
      {"{/}home/user/a", {true, "/", "/", "/home/user", "/a", 1, 0}},
      {"{/gone}:/d/f", {true, "/gone", "/gone", "/d", "/f", 0, 0}},
      {"{/data}", {true, "/data", "/data", "", "", 0, 0}},
      {"{/data/x", {false, "", "", "", "", 0, 0}},
      {"{/d*ta}/x", {false, "", "", "", "", 0, 0}},
      {"/data" + name512, {true, "/data", "/data", "", name512, 7, 0}},
      {"/data/" + std::string(512, 'n'), {false, "", "", "", "", 0, 0}},
      {"systemobject", {true, "SYSTEM OBJECT", "SYSTEM OBJECT", "", "", 0, 1}},
  };
  for (const auto& c : kCases) {
    RestParsed got = rest(c.in);
    ASSERT_EQ(got.ok, c.want.ok) << c.in;
    // After a refusal the remaining fields carry nothing to compare.
    if (!got.ok) continue;
    EXPECT_EQ(got.fsName, c.want.fsName) << c.in;
    EXPECT_EQ(got.fs, c.want.fs) << c.in;
    EXPECT_EQ(got.hl, c.want.hl) << c.in;
    EXPECT_EQ(got.ll, c.want.ll) << c.in;
    EXPECT_EQ(got.fsId, c.want.fsId) << c.in;
    EXPECT_EQ(got.systemObject, c.want.systemObject) << c.in;
  }
}

TEST_F(Restore, RelativeOperandAndTableLoading) {
  const std::string here = realDir();
  InDirectory cd(here);
  RestParsed r = rest("f", 1);
  ASSERT_TRUE(r.ok);
  // The server list has only "/" and "/data" as paths, so the current directory lands under "/".
  EXPECT_EQ(r.fs, "/");
  EXPECT_EQ(r.hl, here);
  EXPECT_EQ(r.ll, "/f");
  // Loaded for the node once: the table held entries after the first load.
  EXPECT_EQ(gLoads, std::vector<std::string>{"NODEA"});
  // The operand comes to 1025 characters once the directory and a delimiter are put before it.
  EXPECT_FALSE(rest(std::string(1024 - here.size(), 'r'), 0).ok);  // over 1023 made absolute
}

// A missing table is no error: the operand is still split into directory and name, but the file
// space stays empty and its id 0.
TEST_F(Restore, WithoutATableNoServerFileSpaceIsKnown) {
  psSetServerFSTableHooks(nullptr);
  dsSetFsTableHooks(nullptr);
  RestParsed r = rest("/data/x");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.fs, "");
  EXPECT_EQ(r.hl, "/data");
  EXPECT_EQ(r.ll, "/x");
  EXPECT_EQ(r.fsId, 0u);
}

TEST_F(Restore, SpecificationInTheCallersPool) {
  int pool = rvqpCreate(4, __FILE__, __LINE__);
  ASSERT_GE(pool, 0);
  char in[] = "/data/f";
  char fsName[DSP_REST_FS_NAME_SIZE];
  char node[] = "NODEA";
  fileSpec_t* s = parseRestOperand(in, node, fsName, nullptr, nullptr, pool, 0);
  ASSERT_NE(s, nullptr);
  // The specification remembers its pool. It lives there and goes with rvqpDestroy, so it is not
  // held by a SpecPtr.
  EXPECT_EQ(s->memPool, pool);
  EXPECT_STREQ(s->ll, "/f");
  char bad[] = "{/data";
  EXPECT_EQ(parseRestOperand(bad, node, fsName, nullptr, nullptr, pool, 0), nullptr);
  rvqpDestroy(pool, __FILE__, __LINE__);
}

// Destinations, with the error log and the catalogue for message 14031.
struct Dest : Parse {
  SpecPtr source{fmNewFileSpec("/data", "/a", "/b")};
  std::unique_ptr<logtest::ErrorLogCapture> log;
  void SetUp() override {
    // The message texts come from the build tree, so without it the tests are skipped. googletest
    // still calls TearDown after a skip in SetUp.
    if (!getenv("RVQ_TEST_BUILD_DIR")) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
    Parse::SetUp();
    ASSERT_EQ(logtest::startMessages(), 0);
    // The log capture starts after the messages and ends before they are stopped.
    log = std::make_unique<logtest::ErrorLogCapture>();
  }
  void TearDown() override {
    log.reset();
    testsupport::stopMessages();
  }
  SpecPtr parse(const std::wstring& operand) {
    std::wstring in = operand;
    return SpecPtr(parseDestOperand(source.get(), in.data()));
  }
};

TEST_F(Dest, DestinationsSplitAndAreMarked) {
  // The "/./" is removed before the split, so no trace of it is left in the directory.
  SpecPtr s = parse(L"/home/user/dir/./f");
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->fs, "/home");
  EXPECT_STREQ(s->hl, "/user/dir");
  EXPECT_STREQ(s->ll, "/f");
  EXPECT_EQ(s->backupDest, 1);
  s = parse(L"/home/restored/");
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->hl, "/restored");
  EXPECT_STREQ(s->ll, "/*");
  EXPECT_FALSE(parse(L"/home/*/f"));  // no wildcards in a destination

  const std::string here = realDir();
  InDirectory cd(here);
  s = parse(L"f");
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->fs, "/");
  EXPECT_EQ(s->hl, here);
  EXPECT_STREQ(s->ll, "/f");
  // Nothing has been logged up to here, although the wildcard destination above was refused: that
  // refusal is silent, unlike the length errors of the next test.
  EXPECT_EQ(log->text(), "");
}

TEST_F(Dest, LengthLimitsAreLoggedWithTheirMessage) {
  // A directory component may have 256 characters without its delimiter; this one passes, and the
  // same with one more "d" is refused.
  const std::string dir256(256, 'd');
  SpecPtr ok = parse(L"/home/" + std::wstring(dir256.begin(), dir256.end()) + L"/f");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->hl, "/" + dir256);
  EXPECT_EQ(log->text(), "");

  const std::string operand = "/home/" + std::string(2297, 'o');  // 2303 characters
  EXPECT_FALSE(parse(std::wstring(operand.begin(), operand.end())));
  const std::string dir257 = dir256 + "d";
  EXPECT_FALSE(parse(L"/home/" + std::wstring(dir257.begin(), dir257.end()) + L"/f"));
  std::string path;  // 1024 bytes: four components of 255 and the delimiters
  // Components of 255 are each within the limit, so only the sum of 4 * 256 = 1024 can cause the
  // refusal.
  for (int i = 0; i < 4; ++i) path += "/" + std::string(255, static_cast<char>('a' + i));
  EXPECT_FALSE(parse(std::wstring(path.begin(), path.end()) + L"/f"));
  // The message quotes the part that is too long: the whole operand, the single component without
  // its delimiter, or the directory path.
  EXPECT_EQ(log->text(), "QBS4031E The destination '" + operand + "' is too long.\n" +
                             "QBS4031E The destination '" + dir257 + "' is too long.\n" +
                             "QBS4031E The destination '" + path + "' is too long.\n");
}

TEST_F(Dest, WebClientAgentKeepsARelativeDestinationRelative) {
  clientOptions o{ctDIWebClient, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  clientOptions* saved = optionsP;
  optionsP = &o;
  InDirectory cd(realDir());
  SpecPtr s = parse(L"rel/f");
  // Put back before the first assertion, since a failing ASSERT returns and would leave the global
  // pointing at a local object.
  optionsP = saved;
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->fs, "/");  // the current directory's file space
  // For the web client the directory is "/rel" alone; other clients would get the current
  // directory in front, as in the earlier test with "f".
  EXPECT_STREQ(s->hl, "/rel");
  EXPECT_STREQ(s->ll, "/f");
}

TEST_F(Dest, NarrowOperandsConvertFirst) {
  char good[] = "/home/x/f";
  SpecPtr s(parseDestOperand(source.get(), good));
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->hl, "/x");
  char empty[] = "";
  EXPECT_EQ(parseDestOperand(source.get(), empty), nullptr);
  std::string longer = "/home/" + std::string(2400, 'o');  // cut at 2304, then refused
  EXPECT_EQ(parseDestOperand(source.get(), longer.data()), nullptr);
}

TEST_F(Parse, JournalAndMailServerNames) {
  // The first call fills the file-space list through this pointer. It then belongs to the caller,
  // who releases it with psFreeFSList.
  char** cache = nullptr;
  char name[] = "/home/user/a";
  SpecPtr s(parseFullQName(name, &cache));
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->fs, "/home");
  EXPECT_STREQ(s->hl, "/user");
  EXPECT_STREQ(s->ll, "/a");
  EXPECT_NE(cache, nullptr);  // kept for the next call
  psFreeFSList(cache);

  struct Case {
    const char* in;
    const char* hl;
    const char* ll;
  };
  const Case kCases[] = {{"/db/x.nsf", "/db", "/x.nsf"}, {"/db/", "/db", "/*"}, {"", "", ""}};
  for (const Case& c : kCases) {
    std::string in = c.in;
    SpecPtr m(parseMvxOperand(in.data()));
    ASSERT_TRUE(m) << c.in;
    EXPECT_STREQ(m->fs, "MORVEX");
    EXPECT_STREQ(m->hl, c.hl) << c.in;
    EXPECT_STREQ(m->ll, c.ll) << c.in;
  }
  std::string tooLong = "/db/" + std::string(512, 'n');
  EXPECT_EQ(parseMvxOperand(tooLong.data()), nullptr);
}

struct PreScan : ::testing::Test {
  char server[11] = "SERVERNAME";
  char optfile[8] = "OPTFILE";
  char quiet[6] = "QUIET";
  // The number is the shortest abbreviation accepted: 3 lets "-Ser" through but not "-se", and 5
  // demands "-quiet" in full. Case is ignored. The null keyword ends the table.
  preScan_t table[4] = {{server, nullptr, 3, 0},
                        {optfile, nullptr, 4, 0},
                        {quiet, nullptr, 5, 0},
                        {nullptr, nullptr, 0, 0}};
  // Clears each pointer after freeing, because one test calls this itself and googletest then runs
  // it again.
  void TearDown() override {
    for (preScan_t& e : table) {
      if (e.value) rvqFree(e.value, __FILE__, __LINE__);
      e.value = nullptr;
    }
  }
  // Keeps an option without a value entry ("(null)") apart from one whose value is empty.
  std::string value(int i) const { return table[i].value ? table[i].value : "(null)"; }
};

// The tagged memory in use now, by a consistency check.
long taggedInUse() {
  rvqCheckMemory();
  RvqMemStats st;
  rvqGetMemStats(&st);
  return st.totalAlloced;
}

TEST_F(PreScan, AbbreviationsAndQuotedValues) {
  const long before = taggedInUse();
  char line[] =
      "rvqc restore \"a quoted word\" -Ser=one -optf=\"/a b/c.opt\" file -se=no -ser=two -quiet";
  EXPECT_EQ(clPreScan(table, line), 0);
  EXPECT_EQ(table[0].given, 1);
  EXPECT_EQ(value(0), "two");  // the later one wins; "-se" is below the minimum
  EXPECT_EQ(table[1].given, 1);
  // The quotes are gone and the blank between them has not split the value.
  EXPECT_EQ(value(1), "/a b/c.opt");
  EXPECT_EQ(table[2].given, 1);
  // An option given without '=' gets an empty string as its value, not null.
  EXPECT_EQ(value(2), "");
  TearDown();  // frees the values: the replaced one must be gone already
  EXPECT_EQ(taggedInUse(), before);
}

TEST_F(PreScan, QuoteErrorStopsTheScan) {
  if (!getenv("RVQ_TEST_BUILD_DIR")) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
  ASSERT_EQ(logtest::startMessages(), 0);
  // The quote before "/a" is never closed, so the error shows the text up to the next blank. The
  // scan ends there: "-serv" keeps its value and "-quiet" is never reached.
  char line[] = "-serv=one -optfile=\"/a b -quiet";
  testing::internal::CaptureStderr();
  EXPECT_EQ(clPreScan(table, line), 1);
  std::string err = testing::internal::GetCapturedStderr();
  // Stopped before the first comparison, with the captured text already in hand.
  testsupport::stopMessages();
  EXPECT_EQ(err, "QBS1125E Unmatched quotes in '\"/a'.\n");
  EXPECT_EQ(value(0), "one");  // found before the error
  EXPECT_EQ(table[1].given, 0);
  EXPECT_EQ(table[2].given, 0);
}

TEST(ParsePath, ComponentsInOrder) {
  struct Case {
    const char* path;
    char escape;
    std::vector<std::string> want;
  };
  // An escaped delimiter does not split: with '\\' as the escape, "/a\\/b" is one component and
  // keeps its backslash. With escape 0 the backslash is an ordinary character. A lone "/" yields
  // no component.
  const Case kCases[] = {
      {"/a/b", 0, {"/a", "/b"}},
      {"/a\\/b/c", '\\', {"/a\\/b", "/c"}},
      {"/a\\/b", 0, {"/a\\", "/b"}},
      {"/", 0, {}},
      {"", 0, {}},
  };
  for (const Case& c : kCases) {
    pathParse_t st;
    st.escape = c.escape;
    std::string in = c.path;
    // Works in the manner of strtok: the call with a path stores it in the state and returns null,
    // and calls with null then fetch one component at a time, delimiter included.
    EXPECT_EQ(parsePath(&st, in.data()), nullptr);
    std::vector<std::string> got;
    // The bound keeps a parser that never reports the end from looping forever.
    for (int i = 0; i < 10; ++i) {
      char* comp = parsePath(&st, nullptr);
      if (!comp) break;
      got.emplace_back(comp);
    }
    EXPECT_EQ(got, c.want) << c.path;
    EXPECT_EQ(parsePath(&st, nullptr), nullptr) << c.path;  // stays at the end
  }
}

TEST(ParsePath, LongerPathIsCutToItsField) {
  pathParse_t st;
  st.escape = 0;
  std::string in = "/" + std::string(600, 'a') + "/" + std::string(600, 'b');
  parsePath(&st, in.data());
  EXPECT_EQ(strlen(st.path), sizeof st.path - 1);
  EXPECT_EQ(std::string(parsePath(&st, nullptr)), "/" + std::string(600, 'a'));
  // The field holds sizeof - 1 characters. The first component takes 601 and the second delimiter
  // 1, which leaves sizeof - 603 for the 'b's.
  EXPECT_EQ(std::string(parsePath(&st, nullptr)), "/" + std::string(sizeof st.path - 603, 'b'));
  EXPECT_EQ(parsePath(&st, nullptr), nullptr);
}

TEST(ParsingSpace, GrowsByTwentyWithNullSlots) {
  char** arr = nullptr;
  int used = 5, cap = 0;
  // With no array yet, the used count is set to 0 whatever it was, here 5, and the first 20 slots
  // are allocated.
  ASSERT_EQ(getParsingSpace(&arr, &used, &cap), 0);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(cap, 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(arr[i], nullptr);
  char mark[] = "x";
  for (int i = 0; i < 20; ++i) arr[i] = mark;
  // Used equals capacity, which is what triggers the growth. The old pointers must survive the
  // move and the new slots 20 to 39 must be null.
  used = 20;
  ASSERT_EQ(getParsingSpace(&arr, &used, &cap), 0);
  EXPECT_EQ(cap, 40);
  EXPECT_EQ(arr[19], mark);
  for (int i = 20; i < 40; ++i) EXPECT_EQ(arr[i], nullptr) << i;
  used = 21;
  ASSERT_EQ(getParsingSpace(&arr, &used, &cap), 0);
  EXPECT_EQ(cap, 40);  // room left: unchanged
  rvqFree(arr, __FILE__, __LINE__);
}

TEST(UncName, ServerShareAndRest) {
  struct Case {
    const char* name;
    bool wantRest;
    const char* server;
    const char* share;
    const char* rest;
  };
  // Server and share come out in lower case, the rest keeps its case and its leading delimiter.
  // When no rest is wanted, everything after the server goes to the share, so "Srv/Share/Dir/f"
  // gives "share/dir/f".
  const Case kCases[] = {
      {"Srv/Share/Dir/f", true, "srv", "share", "/Dir/f"},
      {"Srv/Share/Dir/f", false, "srv", "share/dir/f", nullptr},
      {"Srv/Share", true, "srv", "share", ""},
      {"SRV", true, "srv", "", ""},
  };
  for (const Case& c : kCases) {
    std::string in = c.name;
    char server[64], share[64];
    // Starts as null, so a name without a rest must still set it, to an empty string.
    char* rest = nullptr;
    parseUncName(in.data(), server, share, c.wantRest ? &rest : nullptr);
    EXPECT_STREQ(server, c.server) << c.name;
    EXPECT_STREQ(share, c.share) << c.name;
    if (c.wantRest) {
      EXPECT_STREQ(rest, c.rest) << c.name;
    }
  }
}

}  // namespace
