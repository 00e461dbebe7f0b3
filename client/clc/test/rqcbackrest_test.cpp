// rvqc's backups, archives, restores and retrieves as a user runs them:
// against the stand-in server in a temporary installation directory, on real
// trees. Each case looks at what the client prints and, with TESTFLAGS
// DISABLECONSISTENTRC, at the command's own result (the exit code's low byte).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/clc/test/consoleprompt.h"
#include "client/clc/test/rqclisting.h"
#include "common/cu/cuevent.h"
#include "common/cu/cuverb.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/fileclock.h"
#include "common/testsupport/policyfake.h"
#include "common/testsupport/threadutil.h"
#include "common/ut/verbcodes.h"

namespace fs = std::filesystem;

namespace {

using clctest::count;
using clctest::linesWith;

constexpr const char* kNode = "BACKNODE";
constexpr const char* kPassword = "backpw1";
constexpr int kRefused = 255;  // -1's low byte

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class BackRest : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};

  void start(const std::string& profile = "", bool transcript = false) {
    startRun(run, profile, transcript);
  }
  static void startRun(testsupport::EngineRun& r, const std::string& profile,
                       bool transcript = false) {
    ASSERT_TRUE(r.start(profile, kNode, kPassword, transcript)) << r.serverLog();
    // The crypto library of the build tree stands in for the installed one.
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 r.dir.file("inst/vyr"));
    r.dir.write("inst/rvq.sys", slurp(r.dir.file("inst/rvq.sys")) + "TESTFLAGS LOCALVYR\n");
  }
  // The command's own result; *out what it printed.
  int result(std::vector<std::string> args, std::string* out) { return resultOf(run, args, out); }
  static int resultOf(testsupport::EngineRun& r, std::vector<std::string> args, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    return r.run(args, out);
  }
  // A run of its own, for a case with a server profile of its own.
  static std::unique_ptr<testsupport::EngineRun> newRun() {
    return std::make_unique<testsupport::EngineRun>(RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR);
  }
  std::string tree(const std::string& name) { return run.dir.file("tree/" + name); }
  // Lets runs as an ordinary user reach the installation and the options,
  // with a log directory of their own.
  void openToUsers() {
    ASSERT_EQ(chmod(run.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(run.dir.file("rvq.opt").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(run.dir.file("userlog").c_str(), 0755), 0);
    ASSERT_EQ(chown(run.dir.file("userlog").c_str(), 65534, 65534), 0);
  }
  // result() for a run as uid (after openToUsers for one other than root).
  int resultAs(uid_t uid, std::vector<std::string> args, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    testsupport::RunHow how;
    how.nullStdin = true;
    how.uid = uid;
    return testsupport::runProgram(
        RVQC_PATH, args,
        uid == 0 ? run.env()
                 : testsupport::mergedEnv(run.env(), {"RVQ_LOG=" + run.dir.file("userlog")}),
        run.dir.path(), out, how);
  }
};

TEST_F(BackRest, IncrementalAnnouncesEachOperandAndChoosesWhatGoesOut) {
  start();
  for (const char* t : {"plain", "bydate", "list", "w1", "w2", "w3"}) {
    writeFile(tree(t) + "/dfile", "data\n");
    fs::create_directories(tree(t) + "/ddir");
    writeFile(tree(t) + "/other", "more\n");
  }
  writeFile(run.dir.file("list.txt"), tree("list") + "/dfile\n");
  struct Case {
    std::vector<std::string> args;
    int result;
    std::vector<std::string> want, wantNot;
  } const kCases[] = {
      {{"incremental", tree("plain") + "/", "-subdir=yes"}, 0,
       {"Incremental backup of volume '" + tree("plain") + "/'", tree("plain") + "/dfile [Sent]",
        tree("plain") + "/ddir [Sent]"},
       {"Incremental-by-date"}},
      {{"incremental", tree("bydate") + "/", "-incrbydate"}, 0,
       {"Incremental-by-date backup of volume '" + tree("bydate") + "/'"},
       {"Incremental backup of volume"}},
      // A file list never takes subdirectories.
      {{"incremental", "-filelist=" + run.dir.file("list.txt"), "-subdir=yes"}, 0,
       {"QBS1891W", tree("list") + "/dfile [Sent]"}, {tree("list") + "/other [Sent]"}},
      // A pattern backs up files only, unless it is "/*" or DIRSONLY asks
      // for directories.
      {{"incremental", tree("w1") + "/d*"}, 0, {tree("w1") + "/dfile [Sent]"},
       {tree("w1") + "/ddir [Sent]", tree("w1") + "/other [Sent]"}},
      {{"incremental", tree("w2") + "/d*", "-dirsonly"}, 0, {tree("w2") + "/ddir [Sent]"},
       {tree("w2") + "/dfile [Sent]"}},
      {{"incremental", tree("w3") + "/*"}, 0,
       {tree("w3") + "/ddir [Sent]", tree("w3") + "/dfile [Sent]", tree("w3") + "/other [Sent]"},
       {}},
  };
  for (const Case& c : kCases) {
    std::string out;
    EXPECT_EQ(result(c.args, &out), c.result) << c.args[1] << "\n" << out;
    for (const std::string& w : c.want) EXPECT_TRUE(has(out, w)) << w << "\n" << out;
    for (const std::string& w : c.wantNot) EXPECT_FALSE(has(out, w)) << w << "\n" << out;
  }
}

// An entry that VIRTUALMOUNTPOINT names must be a directory: one that is
// not gives the warning 1837 and the next entry still runs. The mount table
// is read several times in the run; its fault is reported once.
TEST_F(BackRest, AnInvalidVirtualMountPointIsRefusedAndTheNextEntryRuns) {
  start();
  writeFile(tree("vmpfile"), "not a directory\n");
  writeFile(tree("fine/a.txt"), "a\n");
  run.dir.write("inst/rvq.sys",
                slurp(run.dir.file("inst/rvq.sys")) + "VIRTUALMOUNTPOINT " + tree("vmpfile") + "\n");
  std::string out;
  EXPECT_EQ(result({"incremental", tree("vmpfile"), tree("fine") + "/"}, &out), 4) << out;
  EXPECT_TRUE(has(out, "QBS1837W")) << out;
  EXPECT_TRUE(has(out, tree("vmpfile"))) << out;
  EXPECT_FALSE(has(out, tree("vmpfile") + " [Sent]")) << out;
  EXPECT_TRUE(has(out, tree("fine/a.txt") + " [Sent]")) << out;
  EXPECT_EQ(count(out, "QBS1495E"), 1) << out;
}

// What a backup says of an object it cannot take names the object, once:
// an operand that is missing, a directory an exclude statement leaves out
// (not each object below it), beside the everyday run that reports nothing.
TEST_F(BackRest, MessagesNameTheObjectOnce) {
  start();
  for (int i = 0; i < 12; ++i) writeFile(tree("t/skip/deep/f") + std::to_string(i), "x\n");
  writeFile(tree("t/skip/g"), "x\n");
  writeFile(tree("t/keep/a.txt"), "a\n");
  const std::string sys = slurp(run.dir.file("inst/rvq.sys"));
  run.dir.write("inst/rvq.sys", sys + "EXCLUDE.DIR " + tree("t/skip") + "\n");
  std::string out;
  EXPECT_EQ(result({"incremental", tree("t") + "/", "-subdir=yes"}, &out), 0) << out;
  EXPECT_TRUE(has(out, tree("t/keep/a.txt") + " [Sent]")) << out;
  EXPECT_FALSE(has(out, "/skip/deep/f")) << out;
  EXPECT_LE(count(out, "QBS1115W"), 1) << out;
  if (has(out, "QBS1115W")) EXPECT_TRUE(has(out, "'" + tree("t/skip") + "'")) << out;

  // A plain EXCLUDE of a directory's objects: one line for the directory.
  run.dir.write("inst/rvq.sys", sys + "EXCLUDE " + tree("t/skip") + "/.../*\n");
  out.clear();
  EXPECT_EQ(result({"selective", tree("t/skip") + "/", "-subdir=yes"}, &out), 0) << out;
  EXPECT_LE(count(out, "QBS1115W"), 1) << out;
  EXPECT_FALSE(has(out, "/skip/deep/f")) << out;

  run.dir.write("inst/rvq.sys", sys);
  struct Case {
    std::string operand, named;
  } const kCases[] = {
      {tree("t/nosuch.txt"), tree("t/nosuch.txt")},
      {tree("t/nodir/a.txt"), tree("t/nodir/a.txt")},
      {tree("t/nodir") + "/*", tree("t/nodir")},
  };
  for (const Case& c : kCases) {
    out.clear();
    EXPECT_EQ(result({"incremental", c.operand}, &out), 4) << c.operand << "\n" << out;
    const std::vector<std::string> lines = linesWith(out, "QBS1076E");
    ASSERT_EQ(lines.size(), 1u) << c.operand << "\n" << out;
    EXPECT_TRUE(has(lines[0], "'" + c.named)) << lines[0];
  }
}

// The server drops the connection in the middle of a backup's data: the
// client says once that it reopens the session, not once for each second it
// waits, and goes on. When it may not reopen, the object being sent is
// counted failed in the summary.
TEST_F(BackRest, ALostConnectionIsReportedOnceAndItsObjectCounted) {
  struct Case {
    const char* settings;
    bool reopened;
  } const kCases[] = {
      {"COMMRESTARTDURATION 1\nCOMMRESTARTINTERVAL 3\n", true},
      {"COMMRESTARTDURATION 0\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.settings);
    std::unique_ptr<testsupport::EngineRun> r = newRun();
    startRun(*r, "dropverb 45\n");
    const std::string dir = r->dir.file("tree/lost");
    for (int i = 0; i < 8; ++i)
      writeFile(dir + "/f" + std::to_string(i), std::string(20000, static_cast<char>('a' + i)));
    r->dir.write("inst/rvq.sys", slurp(r->dir.file("inst/rvq.sys")) + c.settings);
    std::string out;
    const int exitCode = r->run({"selective", dir + "/"}, &out);
    EXPECT_TRUE(has(r->serverLog(), "dropped after verb")) << r->serverLog();
    if (c.reopened) {
      EXPECT_EQ(count(out, "Reopening the session"), 1) << out;
      EXPECT_TRUE(has(out, "Objects backed up:                12\n")) << out;
      EXPECT_TRUE(has(out, "Objects failed:                   0\n")) << out;
    } else {
      EXPECT_EQ(exitCode, 12) << out;
      EXPECT_EQ(count(out, "Reopening the session"), 0) << out;
      EXPECT_FALSE(has(out, "Objects failed:                   0\n")) << out;
    }
  }
}

// The DOMAIN list of an incremental without operands: a file system that
// EXCLUDE.FS excludes is passed over silently, an entry that names a path
// is refused while the others run, and nothing announced says so.
TEST_F(BackRest, DomainEntriesThatAreNoFileSystemAreRefused) {
  start();
  fs::create_directories(tree("sub"));
  run.options("DOMAIN / " + tree("sub") + "\n");
  run.dir.write("inst/rvq.sys", slurp(run.dir.file("inst/rvq.sys")) + "EXCLUDE.FS /\n");
  std::string out;
  EXPECT_EQ(result({"incremental"}, &out), 4) << out;
  EXPECT_TRUE(has(out, "QBS1071E Invalid domain name entered: '" + tree("sub") + "'")) << out;
  EXPECT_TRUE(has(out, "QBS1149E")) << out;
  EXPECT_FALSE(has(out, "Incremental backup of volume")) << out;
  EXPECT_FALSE(has(out, "[Sent]")) << out;
}

// SELECTIVE of a whole mounted file system backs up the objects of its top
// directory, and those below with SUBDIR=YES. Runs in a child with a mount
// namespace of its own, which the client shares.
TEST_F(BackRest, SelectiveOfAMountedFileSystemTakesItsTopDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  start();
  constexpr int kNoMounts = 77;
  const std::string mnt = run.dir.file("mnt");
  struct Case {
    std::vector<std::string> extra;
    bool below;
  } const kCases[] = {{{}, false}, {{"-subdir=yes"}, true}};
  for (const Case& c : kCases) {
    const int rc = testsupport::inChild([&]() -> int {
      if (!testsupport::privateMountNamespace() || !testsupport::mountSmallTmpfs(mnt))
        return kNoMounts;
      writeFile(mnt + "/top.txt", "top\n");
      writeFile(mnt + "/d/below.txt", "below\n");
      std::vector<std::string> args = {"selective", mnt};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      std::string out;
      const int r = result(args, &out);
      run.dir.write("output", out);
      return r;
    });
    if (rc == kNoMounts) GTEST_SKIP() << testsupport::kNoMountNamespace;
    const std::string out = slurp(run.dir.file("output"));
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(has(out, mnt + "/top.txt [Sent]")) << out;
    EXPECT_EQ(has(out, mnt + "/d/below.txt [Sent]"), c.below) << out;
  }
}

TEST_F(BackRest, SelectiveAndArchiveNeedOperandsAndQuietHidesTheirBanner) {
  start();
  writeFile(tree("s/f.txt"), "selected\n");
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string want, wantNot;
  } const kCases[] = {
      {{"selective"}, kRefused, "QBS1079E", "[Sent]"},
      {{"archive"}, kRefused, "QBS1079E", "[Sent]"},
      {{"selective", tree("s/f.txt")}, 0, "Selective Backup function invoked", ""},
      {{"selective", tree("s/f.txt"), "-quiet"}, 0, "", "Selective Backup function invoked"},
      {{"archive", tree("s/f.txt")}, 0, "Archive function invoked", ""},
      {{"archive", tree("s/f.txt"), "-quiet"}, 0, "", "Archive function invoked"},
  };
  for (const Case& c : kCases) {
    std::string out;
    EXPECT_EQ(result(c.args, &out), c.result) << c.args.back() << "\n" << out;
    if (!c.want.empty()) EXPECT_TRUE(has(out, c.want)) << c.want << "\n" << out;
    if (!c.wantNot.empty()) EXPECT_FALSE(has(out, c.wantNot)) << c.wantNot << "\n" << out;
  }
  // Selective sends what did not change too.
  std::string out;
  EXPECT_EQ(result({"selective", tree("s/f.txt")}, &out), 0) << out;
  EXPECT_TRUE(has(out, tree("s/f.txt") + " [Sent]")) << out;
}

// An archive without DESCRIPTION is stored under the default one, which a
// retrieve's description pattern finds.
TEST_F(BackRest, RetrieveBringsBackAnArchivedFileUnderTheDefaultDescription) {
  start();
  writeFile(tree("a/kept.txt"), "archived text\n");
  std::string out;
  ASSERT_EQ(result({"archive", tree("a/kept.txt")}, &out), 0) << out;
  std::string description = "no copy";
  for (const testsupport::StoredObject& o :
       testsupport::storedObjectsIn(run.dir.file("srv"), kNode, 1))
    if (o.hl + o.ll == tree("a/kept.txt")) description = o.description;
  EXPECT_EQ(description.rfind("Archive Date: ", 0), 0u) << description;
  struct Case {
    std::string pattern;
    bool found;
  } const kCases[] = {{"", true}, {"Archive Date: *", true}, {"nothing like it", false}};
  int n = 0;
  for (const Case& c : kCases) {
    const std::string dest = run.dir.file("got" + std::to_string(n++));
    fs::create_directories(dest);
    std::vector<std::string> args = {"retrieve", tree("a/kept.txt"), dest + "/"};
    if (!c.pattern.empty()) args.push_back("-description=" + c.pattern);
    const int rc = result(args, &out);
    EXPECT_EQ(rc == 0, c.found) << c.pattern << "\n" << out;
    EXPECT_EQ(fs::exists(dest + "/kept.txt"), c.found) << c.pattern << "\n" << out;
    if (c.found) EXPECT_EQ(slurp(dest + "/kept.txt"), "archived text\n");
  }
}

TEST_F(BackRest, RestoreRefusesWhatItCannotServe) {
  start();
  writeFile(tree("r/one.txt"), "one\n");
  writeFile(tree("r/two.txt"), "two\n");
  std::string out;
  ASSERT_EQ(result({"selective", tree("r/*")}, &out), 0) << out;
  fs::create_directories(run.dir.file("dest"));
  writeFile(run.dir.file("empty.lst"), "\n   \n* a comment\n  * another\n");
  writeFile(run.dir.file("mixed.lst"), "{/nosuchspace}/x/y\n" + tree("r/two.txt") + "\n");
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string want;
  } const kCases[] = {
      {{"restore", "-filelist=" + run.dir.file("empty.lst"), run.dir.file("dest") + "/"}, 4,
       "QBS1092W"},
      // Objects of another node go elsewhere than where they came from.
      {{"restore", tree("r/one.txt"), "-fromnode=OTHERNODE"}, kRefused, "QBS1906E"},
      // One file name cannot take what a pattern matches.
      {{"restore", tree("r/*"), run.dir.file("dest/single.txt")}, kRefused,
       "QBS1082E Invalid destination file specification: '" + run.dir.file("dest/single.txt")},
      {{"restore"}, kRefused, "QBS1079E"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(result(c.args, &out), c.result) << c.args.back() << "\n" << out;
    EXPECT_TRUE(has(out, c.want)) << c.want << "\n" << out;
  }
  EXPECT_FALSE(fs::exists(run.dir.file("dest/single.txt")));
  // An unknown file space in a file list fails that line only.
  EXPECT_EQ(result({"restore", "-filelist=" + run.dir.file("mixed.lst"),
                    run.dir.file("dest") + "/"},
                   &out),
            4)
      << out;
  EXPECT_EQ(slurp(run.dir.file("dest/two.txt")), "two\n") << out;
}

// Whether a restore of all objects below a path takes the no-query road:
// the server's transcript shows the request verb it got.
TEST_F(BackRest, NoQueryRoadOnlyWithoutChoicesThatNeedAList) {
  start(testsupport::noQueryProfile(), true);
  writeFile(tree("n/f.txt"), "nq\n");
  std::string out;
  ASSERT_EQ(result({"incremental", tree("n") + "/", "-subdir=yes"}, &out), 0) << out;
  writeFile(run.dir.file("n.lst"), tree("n/f.txt") + "\n");
  struct Case {
    std::vector<std::string> extra;
    bool noQuery;
  } const kCases[] = {
      {{}, true},
      {{"-pitdate=12/31/2099"}, true},
      {{"-latest"}, false},
      {{"-inactive"}, false},
      {{"-fromdate=01/01/2000"}, false},
      {{"-todate=12/31/2099"}, false},
      {{"-volinformation"}, false},
      {{"DISABLENQR YES"}, false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string dest = run.dir.file("out" + std::to_string(n++));
    fs::create_directories(dest);
    const size_t before = slurp(run.dir.file("transcript")).size();
    std::vector<std::string> args = {"restore", tree("n/*"), dest + "/", "-subdir=yes"};
    // An option without its dash goes into the options file.
    const bool inFile = !c.extra.empty() && c.extra[0][0] != '-';
    run.options(inFile ? c.extra[0] + "\n" : "");
    if (!inFile) args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(result(args, &out), 0) << (c.extra.empty() ? "" : c.extra[0]) << "\n" << out;
    const std::string verbs = slurp(run.dir.file("transcript")).substr(before);
    const bool nqr = has(verbs, " in 0x53 ") || has(verbs, " in 0x65200 ");
    EXPECT_EQ(nqr, c.noQuery) << (c.extra.empty() ? "plain" : c.extra[0]);
    EXPECT_EQ(slurp(dest + "/n/f.txt"), "nq\n") << out;
  }
  // A file list goes the classic road.
  const size_t before = slurp(run.dir.file("transcript")).size();
  fs::create_directories(run.dir.file("outlist"));
  EXPECT_EQ(result({"restore", "-filelist=" + run.dir.file("n.lst"), run.dir.file("outlist") + "/"},
                   &out),
            0)
      << out;
  const std::string verbs = slurp(run.dir.file("transcript")).substr(before);
  EXPECT_FALSE(has(verbs, " in 0x53 ") || has(verbs, " in 0x65200 "));
  EXPECT_EQ(slurp(run.dir.file("outlist/f.txt")), "nq\n") << out;
}

// Files backed up under a key the client generates come back through the
// no-query road without a question: the key the backup sent with each object
// (the one its data was enciphered with, whichever session sent it) returns
// in the object's restore header. The server keeps keys with bit 33; 15 and
// 29 give the insert that carries one, 40 the generated keys.
TEST_F(BackRest, AGeneratedKeyComesBackWithItsObjects) {
  start("funcmap " + testsupport::funcMapHex({6, 15, 29, 33, 40}) + "\n");
  run.dir.write("inst/rvq.sys", slurp(run.dir.file("inst/rvq.sys")) +
                                    "ENCRYPTKEY GENERATE\nENCRYPTIONTYPE AES128\n"
                                    "INCLUDE.ENCRYPT " + tree("gk") + "/*\n");
  const std::string text(5000, 'g');
  writeFile(tree("gk/f1"), text);
  writeFile(tree("gk/f2"), "second\n");
  std::string out;
  ASSERT_EQ(result({"selective", tree("gk") + "/*"}, &out), 0) << out;
  const std::string dest = run.dir.file("gkout");
  fs::create_directories(dest);
  EXPECT_EQ(result({"restore", tree("gk") + "/*", dest + "/"}, &out), 0) << out;
  EXPECT_FALSE(has(out, "Enter the key")) << out;
  EXPECT_EQ(slurp(dest + "/gk/f1"), text) << out;
  EXPECT_EQ(slurp(dest + "/gk/f2"), "second\n") << out;
}

// A server with generated keys (40) and key-keeping inserts (33) but neither
// the enhanced nor the normalised inserts (15, 29) still gets each key with
// its object, which comes back. Without 33 no insert keeps a key: each such
// object is reported failed, with the reason, and the backup's result says
// so; an empty file, which has no data to encrypt, still goes.
TEST_F(BackRest, GeneratedKeyDataIsKeptWithItsKeyOrReportedFailed) {
  struct Case {
    const char* what;
    std::string funcMap;
    bool kept;
  } const kCases[] = {
      {"key kept", testsupport::funcMapHex({6, 33, 40}), true},
      {"no insert keeps the key", testsupport::funcMapHex({6, 40}), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<testsupport::EngineRun> own = newRun();
    testsupport::EngineRun& r = *own;
    startRun(r, "funcmap " + c.funcMap + "\n");
    const std::string root = r.dir.file("tree/gk");
    r.dir.write("inst/rvq.sys", slurp(r.dir.file("inst/rvq.sys")) +
                                    "ENCRYPTKEY GENERATE\nENCRYPTIONTYPE AES128\n"
                                    "INCLUDE.ENCRYPT " + root + "/*\n");
    const std::string text(5000, 'g');
    writeFile(root + "/f1", text);
    writeFile(root + "/f2", "second\n");
    writeFile(root + "/empty", "");
    std::string out;
    const int backup = resultOf(r, {"selective", root + "/*"}, &out);
    if (c.kept) {
      ASSERT_EQ(backup, 0) << out;
    } else {
      EXPECT_EQ(backup, 4) << out;
      EXPECT_TRUE(has(out, "Objects failed:                   2")) << out;
      for (const char* f : {"/f1", "/f2"})
        EXPECT_TRUE(has(out, "QBS1228W Object '" + root + f + "' was not backed up.")) << out;
      EXPECT_TRUE(has(out, "QBS1462E")) << out;
    }
    const std::string dest = r.dir.file("gkout");
    fs::create_directories(dest);
    const int restore = resultOf(r, {"restore", root + "/*", dest + "/"}, &out);
    EXPECT_FALSE(has(out, "Enter the key")) << out;
    EXPECT_EQ(slurp(dest + "/gk/empty"), "") << out;
    EXPECT_TRUE(fs::exists(dest + "/gk/empty")) << out;
    if (c.kept) {
      EXPECT_EQ(restore, 0) << out;
      EXPECT_EQ(slurp(dest + "/gk/f1"), text) << out;
      EXPECT_EQ(slurp(dest + "/gk/f2"), "second\n") << out;
    } else {
      // Nothing was stored that a restore could not decrypt.
      EXPECT_FALSE(fs::exists(dest + "/gk/f1")) << out;
      EXPECT_FALSE(fs::exists(dest + "/gk/f2")) << out;
    }
  }
}

// An object that fails reaches the server as an event, sent through the
// session of the worker that met it: a path of 4,095 bytes (14018) in an
// incremental, on a server that takes events (6) and asks for that one.
TEST_F(BackRest, AFailedObjectIsLoggedToTheServer) {
  start("funcmap " + testsupport::funcMapHex({6}) + "\nevents 14018\n", true);
  std::string rel, path = tree("deep");
  writeFile(path + "/plain", "plain\n");
  while (4094 - path.size() > 255) {
    const std::string seg(200, 'd');
    rel += "/" + seg;
    path += "/" + seg;
    fs::create_directories(path);
  }
  writeFile(path + "/" + std::string(4095 - path.size() - 1, 'f'), "deep\n");
  std::string out;
  EXPECT_EQ(result({"incremental", tree("deep") + "/", "-subdir=yes"}, &out), 4) << out;
  ASSERT_TRUE(has(out, "QBS4018E")) << out;
  int events = 0;
  for (const testsupport::TranscriptVerb& v :
       testsupport::receivedVerbs(run.dir.file("transcript"), VB_EventLog))
    if (v.bytes.size() > CU_EL_EVENT_NUM + 1 &&
        (v.bytes[CU_EL_EVENT_NUM] << 8 | v.bytes[CU_EL_EVENT_NUM + 1]) == 14018)
      ++events;
  EXPECT_EQ(events, 1) << out;
  const std::string log = run.errorLog();
  size_t lines = 0;
  for (size_t at = log.find("QBS4018E"); at != std::string::npos; at = log.find("QBS4018E", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

// The sessions a backup's threads sign on share the policy the command
// loaded: none of them asks the server for it again, so no class the walk
// binds against is replaced under it. The transcript says which connection
// signed on and which asked for the policy set.
TEST_F(BackRest, TheThreadSessionsOfABackupAskForNoPolicyOfTheirOwn) {
  start("", true);
  for (int f = 0; f < 30; ++f)
    writeFile(tree("ps/f" + std::to_string(f)), std::string(200 + f, 'p'));
  std::string out;
  ASSERT_EQ(result({"incremental", tree("ps") + "/", "-subdir=yes"}, &out), 0) << out;
  std::set<std::string> signedOn, asked;
  std::istringstream in(slurp(run.dir.file("transcript")));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string conn, dir, code;
    l >> conn >> dir >> code;
    if (dir != "in") continue;
    const unsigned long verb = strtoul(code.c_str(), nullptr, 0);
    if (verb == VB_SignOn || verb == VB_SignOnEnhanced || verb == VB_SignOnEnhanced2)
      signedOn.insert(conn);
    if (verb == VB_PSQry || verb == VB_PSQryEnhanced) asked.insert(conn);
  }
  EXPECT_GT(signedOn.size(), 1u) << "the threads signed on sessions of their own";
  EXPECT_EQ(asked.size(), 1u) << out;
}

// The path of name below the file system that holds it: what the server
// stores as the path, and what PRESERVEPATH=COMPLETE puts below DEST.
std::string belowMountPoint(const std::string& name) {
  struct stat st{};
  if (stat(name.c_str(), &st) != 0) return name;
  fs::path top = name;
  for (fs::path up = top.parent_path(); !up.empty(); up = up.parent_path()) {
    struct stat sp{};
    if (stat(up.c_str(), &sp) != 0 || sp.st_dev != st.st_dev) break;
    top = up;
    if (up == up.root_path()) break;
  }
  if (top == top.root_path()) return name;
  return name.substr(top.string().size());
}

// Where each PRESERVEPATH value puts what the operand forms take, on the
// classic road and on the no-query road: one rule for both, the default a
// partial path cut at the source path's last delimiter.
TEST_F(BackRest, PreservePathPlacesObjectsAlikeOnBothRoads) {
  start(testsupport::noQueryProfile(), true);
  writeFile(tree("pp/f1"), "one\n");
  writeFile(tree("pp/sub/f2"), "two\n");
  std::string out;
  ASSERT_EQ(result({"incremental", tree("pp") + "/", "-subdir=yes"}, &out), 0) << out;
  const std::string full = belowMountPoint(tree("pp"));
  struct Case {
    std::string operand;  // below the tree
    bool subdir;
    const char* pp;  // null: the default
    std::vector<std::string> want, wantNot;  // below DEST
  } const kCases[] = {
      {"pp/*", true, nullptr, {"/pp/f1", "/pp/sub/f2"}, {"/f1", "/sub"}},
      {"pp/*", false, nullptr, {"/pp/f1"}, {"/f1", "/pp/sub/f2"}},
      {"pp/f*", false, nullptr, {"/pp/f1"}, {"/f1"}},
      {"pp/*", true, "partial", {"/pp/f1", "/pp/sub/f2"}, {"/f1"}},
      {"pp/*", true, "nobase", {"/f1", "/sub/f2"}, {"/pp"}},
      {"pp/*", false, "nobase", {"/f1"}, {"/pp", "/sub/f2"}},
      {"pp/f*", false, "nobase", {"/f1"}, {"/pp"}},
      {"pp/*", true, "complete", {full + "/f1", full + "/sub/f2"}, {"/pp", "/f1"}},
      {"pp/*", false, "complete", {full + "/f1"}, {"/pp", "/f1"}},
      {"pp/f*", false, "complete", {full + "/f1"}, {"/pp", "/f1"}},
      {"pp/*", true, "none", {"/f1", "/f2"}, {"/pp", "/sub/f2"}},
      {"pp/*", false, "none", {"/f1"}, {"/pp", "/f2"}},
      {"pp/f*", false, "none", {"/f1"}, {"/pp"}},
  };
  int n = 0;
  for (bool noQuery : {false, true}) {
    run.options(noQuery ? "" : "DISABLENQR YES\n");
    for (const Case& c : kCases) {
      const std::string dest = run.dir.file("pp" + std::to_string(n++));
      fs::create_directories(dest);
      std::vector<std::string> args = {"restore", tree(c.operand), dest + "/"};
      if (c.subdir) args.push_back("-subdir=yes");
      if (c.pp != nullptr) args.push_back(std::string("-preservepath=") + c.pp);
      const std::string what = c.operand + (c.subdir ? " -subdir=yes " : " ") +
                               (c.pp != nullptr ? c.pp : "default") +
                               (noQuery ? " no-query" : " classic");
      const size_t before = slurp(run.dir.file("transcript")).size();
      EXPECT_EQ(result(args, &out), 0) << what << "\n" << out;
      const std::string verbs = slurp(run.dir.file("transcript")).substr(before);
      const bool nqr = has(verbs, " in 0x53 ") || has(verbs, " in 0x65200 ");
      EXPECT_EQ(nqr, noQuery && c.operand == "pp/*") << what;
      for (const std::string& w : c.want) {
        const std::string want = w.substr(w.rfind('/') + 1) == "f1" ? "one\n" : "two\n";
        EXPECT_EQ(slurp(dest + w), want) << what << ": " << w << "\n" << out;
      }
      for (const std::string& w : c.wantNot)
        EXPECT_FALSE(fs::exists(dest + w)) << what << ": " << w << "\n" << out;
    }
  }
}

// A file backed up through a linked directory of the file space is restored
// in place through the link, on both roads, by root and by a user, when root
// or the restoring user owns the link and it was there before the restore
// began; through another user's link nothing is written and 1194 says so.
TEST_F(BackRest, ARestoreInPlaceFollowsALinkOnlyWhereItCannotHaveMadeIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
  start(testsupport::noQueryProfile(), true);
  // The runs as a user reach the installation and the options, and write
  // logs of their own.
  ASSERT_EQ(chmod(run.dir.path().c_str(), 0755), 0);
  const std::string userLog = run.dir.file("userlog");
  ASSERT_EQ(mkdir(userLog.c_str(), 0755), 0);
  ASSERT_EQ(chown(userLog.c_str(), 65534, 65534), 0);
  const char* notOwned = "is not followed: neither root nor the user restoring owns it.";
  struct Case {
    const char* what;
    uid_t restorer, linkOwner;
    const char* why;  // null: followed
  } const kCases[] = {
      {"root through root's link", 0, 0, nullptr},
      {"root through a user's link", 0, 65534, notOwned},
      {"a user through root's link", 65534, 0, nullptr},
      {"a user through his own link", 65534, 65534, nullptr},
      {"a user through another user's link", 65534, 65533, notOwned},
  };
  int n = 0;
  for (bool noQuery : {false, true}) {
    for (const Case& c : kCases) {
      const std::string what = std::string(c.what) + (noQuery ? ", no-query" : ", classic");
      SCOPED_TRACE(what);
      const std::string top = tree("l" + std::to_string(n++));
      writeFile(top + "/victim/thru.txt", "through\n");
      for (const std::string& p : {top, top + "/victim", top + "/victim/thru.txt"})
        ASSERT_EQ(chown(p.c_str(), c.restorer, c.restorer), 0);
      ASSERT_EQ(chmod(tree("").c_str(), 0755), 0);
      ASSERT_EQ(symlink("victim", (top + "/symd").c_str()), 0);
      std::string out;
      ASSERT_EQ(result({"selective", top + "/symd/thru.txt"}, &out), 0) << out;
      ASSERT_EQ(unlink((top + "/victim/thru.txt").c_str()), 0);
      // The backup went through root's link; the restore meets the owner
      // of the case.
      ASSERT_EQ(lchown((top + "/symd").c_str(), c.linkOwner, c.linkOwner), 0);
      ASSERT_TRUE(testsupport::waitPastChange(top + "/symd"));
      run.options(noQuery ? "" : "DISABLENQR YES\n");
      ASSERT_EQ(chmod(run.dir.file("rvq.opt").c_str(), 0644), 0);
      const size_t before = slurp(run.dir.file("transcript")).size();
      testsupport::RunHow how;
      how.nullStdin = true;
      how.uid = c.restorer;
      const int rc = testsupport::runProgram(
          RVQC_PATH, {"restore", top + "/symd/*", "-subdir=yes"},
          c.restorer == 0 ? run.env() : testsupport::mergedEnv(run.env(), {"RVQ_LOG=" + userLog}),
          run.dir.path(), &out, how);
      const std::string verbs = slurp(run.dir.file("transcript")).substr(before);
      EXPECT_EQ(has(verbs, " in 0x53 ") || has(verbs, " in 0x65200 "), noQuery) << verbs;
      if (c.why == nullptr) {
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(slurp(top + "/victim/thru.txt"), "through\n") << out;
        EXPECT_FALSE(has(out, "QBS1194E")) << out;
      } else {
        EXPECT_EQ(rc, 12) << out;
        EXPECT_FALSE(fs::exists(top + "/victim/thru.txt")) << out;
        EXPECT_TRUE(has(out, "QBS1194E The symbolic link '" + top +
                                 "/symd' pointing to 'victim' on the path of '" + top +
                                 "/symd/thru.txt' " + c.why))
            << out;
        EXPECT_TRUE(has(out, "QBS1197E")) << out;
      }
    }
  }
}

// An ordinary user restores only what he owns, on the no-query road as on
// the classic one: root's private files in root's directory come back to
// nobody else, whichever form asks for them, while the same forms restore
// the user's own directory. The transcript shows which road each took.
TEST_F(BackRest, AnOrdinaryUserRestoresOnlyWhatHeOwnsOnBothRoads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own the private files";
  start(testsupport::noQueryProfile(), true);
  const std::string rootDir = tree("rootdir"), userDir = tree("userdir");
  writeFile(rootDir + "/shadow", "root:secret:19000::::::\n");
  writeFile(rootDir + "/sub/key", "private key\n");
  writeFile(userDir + "/mine.txt", "mine\n");
  writeFile(userDir + "/sub/also.txt", "also mine\n");
  for (const std::string& p : {rootDir + "/shadow", rootDir + "/sub/key"})
    ASSERT_EQ(chmod(p.c_str(), 0600), 0);
  for (const std::string& p :
       {userDir, userDir + "/sub", userDir + "/mine.txt", userDir + "/sub/also.txt"}) {
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(p.c_str(), fs::is_directory(p) ? 0700 : 0600), 0);
  }
  std::string out;
  for (const std::string& d : {rootDir, userDir})
    ASSERT_EQ(result({"selective", d + "/", "-subdir=yes"}, &out), 0) << out;
  ASSERT_EQ(chmod(run.dir.file("rvq.opt").c_str(), 0644), 0);
  // The error log root's runs made is shared with the user.
  ASSERT_EQ(chmod(run.dir.file("log/rvqerror.log").c_str(), 0666), 0);
  struct Case {
    const char* operand;  // below the directory restored
    std::vector<std::string> extra;
    bool noQuery;
    // Below the directory, and where a restore the owner asks for puts them
    // below the destination.
    std::vector<std::string> files;
    const char* placed;
  } const kCases[] = {
      {"/*", {}, true, {"/mine.txt"}, "/userdir"},
      {"/*", {"-subdir=yes"}, true, {"/mine.txt", "/sub/also.txt"}, "/userdir"},
      {"/*", {"-subdir=yes", "-pitdate=12/31/2099"}, true, {"/mine.txt", "/sub/also.txt"},
       "/userdir"},
      {"/*", {"-latest"}, false, {"/mine.txt"}, "/userdir"},
      {"/*", {"-inactive"}, false, {"/mine.txt"}, "/userdir"},
      {"/mine.txt", {}, false, {"/mine.txt"}, ""},
  };
  const std::string dests = tree("udest");
  ASSERT_EQ(mkdir(dests.c_str(), 0755), 0);
  int n = 0;
  for (const Case& c : kCases) {
    for (bool own : {false, true}) {
      // Root's directory holds the private file under a name of its own.
      const std::string operand = !own && std::string(c.operand) == "/mine.txt" ? "/shadow"
                                                                                 : c.operand;
      std::string what = std::string(own ? "own " : "root's ") + operand;
      for (const std::string& e : c.extra) what += " " + e;
      SCOPED_TRACE(what);
      const std::string dest = dests + "/" + std::to_string(n++);
      ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
      ASSERT_EQ(chown(dest.c_str(), 65534, 65534), 0);
      std::vector<std::string> args = {"restore", (own ? userDir : rootDir) + operand, dest + "/",
                                       "-testflags=DISABLECONSISTENTRC"};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const size_t before = slurp(run.dir.file("transcript")).size();
      out.clear();
      const int rc = run.runAs(65534, args, &out);
      const std::string verbs = slurp(run.dir.file("transcript")).substr(before);
      EXPECT_EQ(has(verbs, " in 0x53 ") || has(verbs, " in 0x65200 "), c.noQuery) << verbs;
      if (own) {
        EXPECT_EQ(rc, 0) << out;
        for (const std::string& f : c.files)
          EXPECT_EQ(slurp(dest + c.placed + f), slurp(userDir + f)) << f << "\n" << out;
        continue;
      }
      EXPECT_NE(rc, 0) << out;
      EXPECT_TRUE(has(out, "QBS1302E")) << out;
      EXPECT_TRUE(fs::is_empty(dest)) << out;
    }
  }
}

// A server that keeps backup groups: groups (29), the enhanced query (15),
// rename (18) and transaction end (23) the open and close use.
std::string groupProfile(bool rename = true, const std::string& extra = "") {
  const std::string map =
      rename ? testsupport::funcMapHex({15, 18, 23, 29}) : testsupport::funcMapHex({15, 23, 29});
  return "funcmap " + map + "\n" + extra;
}

// The count of the final statistics line of message id; -1 when absent.
long figure(const std::string& out, const std::string& id) {
  const size_t at = out.find(id);
  if (at == std::string::npos) return -1;
  const size_t colon = out.find(':', at);
  return colon == std::string::npos ? -1 : strtol(out.c_str() + colon + 1, nullptr, 10);
}

// One case's tree for the backups through a link: top/real holding one.txt
// and sub/two.txt, and top/lnk, a link to it owned by linkOwner; the rest
// owned by treeOwner.
void linkedTree(const std::string& top, uid_t treeOwner, uid_t linkOwner) {
  writeFile(top + "/real/one.txt", "one\n");
  writeFile(top + "/real/sub/two.txt", "two, longer\n");
  for (const char* p : {"", "/real", "/real/one.txt", "/real/sub", "/real/sub/two.txt"})
    ASSERT_EQ(chown((top + p).c_str(), treeOwner, treeOwner), 0) << top + p;
  ASSERT_EQ(symlink("real", (top + "/lnk").c_str()), 0);
  ASSERT_EQ(lchown((top + "/lnk").c_str(), linkOwner, linkOwner), 0);
}

// A case's command: args with "@" standing for top; *what gains its words.
std::vector<std::string> atTop(const std::vector<std::string>& args, const std::string& top,
                               std::string* what) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    out.push_back(a[0] == '@' ? top + a.substr(1) : a);
    *what += " " + a;
  }
  return out;
}

// Whatever the command and the operand's form, a backup whose operand
// directory is a link of its own user (root's, as CI runs) takes what the
// link leads to, under the operand's name; the files below it come back
// byte-equal from there.
TEST_F(BackRest, AnOperandNamedThroughAnOwnedLinkBacksUpWhatTheLinkLeadsTo) {
  start();
  struct Case {
    std::vector<std::string> args;  // "@" stands for the case's directory
    const char* options;            // rvq.opt's lines
    const char* under;              // the directory the objects are stored under
    bool deep;                      // sub/two.txt is taken too
  } const kCases[] = {
      {{"incremental", "@/lnk/", "-subdir=yes"}, "", "lnk", true},
      {{"selective", "@/lnk/", "-subdir=yes"}, "", "lnk", true},
      {{"selective", "@/lnk/*", "-subdir=yes"}, "", "lnk", true},
      {{"incremental", "@/lnk/*"}, "", "lnk", false},
      {{"archive", "@/lnk/*"}, "", "lnk", false},
      {{"archive", "@/lnk/", "-subdir=yes"}, "", "lnk", true},
      {{"selective", "@/lnk/one.txt"}, "SUBDIR YES\n", "lnk", false},
      {{"incremental", "@/lnk/one.txt"}, "", "lnk", false},
      // The everyday operand: the directory itself.
      {{"incremental", "@/real/", "-subdir=yes"}, "", "real", true},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string top = tree("o" + std::to_string(n++));
    linkedTree(top, geteuid(), geteuid());
    std::string what;
    const std::vector<std::string> args = atTop(c.args, top, &what);
    what += c.options[0] ? " with " + std::string(c.options) : "";
    SCOPED_TRACE(what);
    run.options(c.options);
    std::string out;
    EXPECT_EQ(result(args, &out), 0) << out;
    const std::string under = top + "/" + c.under;
    EXPECT_TRUE(has(out, under + "/one.txt [Sent]")) << out;
    EXPECT_EQ(has(out, under + "/sub/two.txt [Sent]"), c.deep) << out;
    EXPECT_EQ(figure(out, "QBS4959I"), 0) << out;
    run.options("");

    const bool archive = c.args[0] == "archive";
    const std::string dest = run.dir.file("odest" + std::to_string(n));
    fs::create_directories(dest);
    EXPECT_EQ(result({archive ? "retrieve" : "restore", under + "/*", dest + "/", "-subdir=yes",
                      "-preservepath=nobase"},
                     &out),
              0)
        << out;
    EXPECT_EQ(slurp(dest + "/one.txt"), "one\n") << out;
    if (c.deep) EXPECT_EQ(slurp(dest + "/sub/two.txt"), "two, longer\n") << out;
  }
}

// A link on the operand's path, at its end or in its middle, is followed
// when root or the user running the backup owns it; any other is refused
// once, by name and with its owner as the reason, the object counted
// failed and nothing read or stored through the link.
TEST_F(BackRest, ABackupFollowsALinkOnItsOperandsPathOnlyWhenRootOrTheUserOwnsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
  start();
  openToUsers();
  struct Owners {
    const char* what;
    uid_t runner, linkOwner;
    bool followed;
  } const kOwners[] = {
      {"root through a user's link", 0, 65534, false},
      {"a user through root's link", 65534, 0, true},
      {"a user through his own link", 65534, 65534, true},
      {"a user through another user's link", 65534, 65533, false},
  };
  struct Form {
    std::vector<std::string> args;  // "@" stands for the case's directory
    const char* object;             // the object refused, below the case's directory
    const char* file;               // a file the backup takes, below the link
  } const kForms[] = {
      {{"incremental", "@/lnk/", "-subdir=yes"}, "/lnk/*", "one.txt"},
      {{"selective", "@/lnk/one.txt"}, "/lnk/one.txt", "one.txt"},
      {{"selective", "@/lnk/sub/two.txt"}, "/lnk/sub/two.txt", "sub/two.txt"},
      {{"incremental", "@/lnk/sub/", "-subdir=yes"}, "/lnk/sub/*", "sub/two.txt"},
      {{"archive", "@/lnk/*"}, "/lnk/*", "one.txt"},
  };
  int n = 0;
  for (const Owners& o : kOwners) {
    for (const Form& f : kForms) {
      const std::string top = tree("u" + std::to_string(n++));
      linkedTree(top, o.runner, o.linkOwner);
      ASSERT_EQ(chmod(tree("").c_str(), 0755), 0);
      std::string what = o.what;
      const std::vector<std::string> args = atTop(f.args, top, &what);
      SCOPED_TRACE(what);
      std::string out;
      const int rc = resultAs(o.runner, args, &out);
      const std::string file = top + "/lnk/" + f.file;
      bool stored = false;
      for (int kind : {0, 1})  // backup and archive copies
        for (const testsupport::StoredObject& s :
             testsupport::storedObjectsIn(run.dir.file("srv"), kNode, kind))
          stored = stored || (s.hl + s.ll).rfind(top + "/lnk", 0) == 0;
      if (o.followed) {
        EXPECT_EQ(rc, 0) << out;
        EXPECT_TRUE(has(out, file + " [Sent]")) << out;
        EXPECT_FALSE(has(out, "QBS1194E")) << out;
        const std::string dest = run.dir.file("udest" + std::to_string(n));
        fs::create_directories(dest);
        const char* back = f.args[0] == "archive" ? "retrieve" : "restore";
        EXPECT_EQ(result({back, file, dest + "/"}, &out), 0) << out;
        EXPECT_EQ(slurp(dest + "/" + fs::path(f.file).filename().string()),
                  std::string(f.file) == "one.txt" ? "one\n" : "two, longer\n")
            << out;
        continue;
      }
      EXPECT_EQ(rc, 4) << out;
      EXPECT_EQ(count(out, "QBS1194E"), 1) << out;
      EXPECT_TRUE(has(out, "QBS1194E The symbolic link '" + top +
                               "/lnk' pointing to 'real' on the path of '" + top + f.object +
                               "' is not followed: neither root nor the user running the "
                               "backup or archive owns it."))
          << out;
      EXPECT_EQ(figure(out, "QBS4959I"), 1) << out;
      for (const char* never : {"QBS4037W", "QBS4017E", "[Changed while read]", " [Sent]"})
        EXPECT_FALSE(has(out, never)) << never << "\n" << out;
      EXPECT_FALSE(stored) << out;
    }
  }
}

// An operand directory its user cannot read is named with the reason and
// ends the backup with a warning, where it used to end 0 having taken
// nothing; the user's own directory beside it goes as ever.
TEST_F(BackRest, AnOperandDirectoryThatCannotBeReadIsReported) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the backup as another user";
  start();
  openToUsers();
  writeFile(tree("closed/secret.txt"), "root's\n");
  writeFile(tree("mine/a.txt"), "mine\n");
  ASSERT_EQ(chmod(tree("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(tree("closed").c_str(), 0700), 0);
  for (const char* p : {"mine", "mine/a.txt"}) ASSERT_EQ(chown(tree(p).c_str(), 65534, 65534), 0);
  struct Case {
    const char* command;
    std::string dir;
    int rc;
  } const kCases[] = {
      {"incremental", tree("closed"), 4},
      {"selective", tree("closed"), 4},
      {"incremental", tree("mine"), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.dir);
    std::string out;
    EXPECT_EQ(resultAs(65534, {c.command, c.dir + "/", "-subdir=yes"}, &out), c.rc) << out;
    if (c.rc == 0) {
      EXPECT_TRUE(has(out, c.dir + "/a.txt [Sent]")) << out;
      continue;
    }
    const std::vector<std::string> lines = linesWith(out, "QBS4007E");
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_TRUE(has(out, "'" + c.dir + "/*'")) << out;
    EXPECT_EQ(figure(out, "QBS4959I"), 1) << out;
  }
}

// The name of file space fsID of the test node on the server.
std::string fileSpaceName(testsupport::EngineRun& run, unsigned fsID) {
  std::string name;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(run.dir.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM filespaces WHERE node = ?1 AND fsID = ?2", -1, &st,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, kNode, -1, SQLITE_STATIC);
      sqlite3_bind_int(st, 2, static_cast<int>(fsID));
      if (sqlite3_step(st) == SQLITE_ROW) name = testsupport::sqliteBlob(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return name;
}

struct Leader {
  std::string fs, hl;
  unsigned objType;
};
// The active leaders of group name, as the server stores their names.
std::vector<Leader> leadersOf(testsupport::EngineRun& run, const std::string& name) {
  std::vector<Leader> out;
  for (const testsupport::StoredObject& o :
       testsupport::storedObjectsIn(run.dir.file("srv"), kNode))
    if (o.ll == name && o.state == 1 && (o.objType == 20 || o.objType == 21))
      out.push_back({fileSpaceName(run, o.fsID), o.hl, o.objType});
  return out;
}

// BACKUP GROUP with MODE=DIFFERENTIAL finds no full group to build on: the
// temporary leader goes, message 1958, and a full group is opened, backed
// up and closed under its final name.
// RESTORE GROUP brings back every member of the group the leader names,
// content, mode and times, below the destination directory: each member
// under its own file space, and below that as PRESERVEPATH and SUBDIR give
// it (the leader names one object and no pattern: without SUBDIR the
// default partial path keeps none of the member's path). The destination
// must name a directory, and a server without groups refuses the command.
TEST_F(BackRest, RestoreGroupBringsBackItsMembers) {
  start("funcmap " + testsupport::funcMapHex({6, 15, 18, 23, 29}) + "\n");
  writeFile(tree("rg/one.txt"), "one\n");
  writeFile(tree("rg/sub/two.txt"), "two, longer\n");
  chmod(tree("rg/one.txt").c_str(), 0640);
  chmod(tree("rg/sub/two.txt").c_str(), 0604);
  const struct timespec when[2] = {{1600000000, 0}, {1600000000, 0}};
  utimensat(AT_FDCWD, tree("rg/one.txt").c_str(), when, 0);
  writeFile(run.dir.file("rg.lst"), tree("rg/one.txt") + "\n" + tree("rg/sub/two.txt") + "\n");
  // The members lie on a file space of their own, not the root.
  const std::string fsName = tree("rg");
  run.dir.write("inst/rvq.sys",
                slurp(run.dir.file("inst/rvq.sys")) + "VIRTUALMOUNTPOINT " + fsName + "\n");
  std::string out;
  ASSERT_EQ(result({"backup", "group", "-filelist=" + run.dir.file("rg.lst"), "-groupname=G1",
                    "-virtualfsname=/vfs1", "-mode=full"},
                   &out),
            0)
      << out;
  struct Place {
    std::vector<std::string> options;
    bool keepsPath;  // the member's whole path, or its name alone, below its file space
  } const kPlaces[] = {
      {{}, false},
      {{"-subdir=yes"}, true},
      {{"-preservepath=complete"}, true},
      {{"-preservepath=nobase", "-subdir=yes"}, true},
      {{"-preservepath=none", "-subdir=yes"}, false},
  };
  int n = 0;
  std::string dest;
  for (const Place& p : kPlaces) {
    dest = run.dir.file("rgdest" + std::to_string(n++));
    fs::create_directories(dest);
    std::vector<std::string> args = {"restore", "group", "/vfs1/G1", dest + "/"};
    args.insert(args.end(), p.options.begin(), p.options.end());
    const std::string what = p.options.empty() ? "default" : p.options[0];
    out.clear();
    EXPECT_EQ(result(args, &out), 0) << what << "\n" << out;
    for (const char* name : {"rg/one.txt", "rg/sub/two.txt"}) {
      const std::string from = tree(name);
      const std::string to =
          dest + (p.keepsPath ? from : fsName + "/" + fs::path(from).filename().string());
      EXPECT_EQ(slurp(to), slurp(from)) << what << ": " << to << "\n" << out;
      struct stat a{}, b{};
      ASSERT_EQ(stat(from.c_str(), &a), 0);
      ASSERT_EQ(stat(to.c_str(), &b), 0) << what << ": " << to << "\n" << out;
      EXPECT_EQ(a.st_mode, b.st_mode) << name;
      EXPECT_EQ(a.st_mtime, b.st_mtime) << name;
    }
  }
  struct Case {
    std::vector<std::string> args;
    int result;
    const char* want;
  } const kCases[] = {
      {{"restore", "group", "/vfs1/G1", dest}, kRefused, "QBS1082E"},
      {{"restore", "group", "/vfs1/G*", dest + "/"}, kRefused, "QBS1081E"},
  };
  for (const Case& c : kCases) {
    out.clear();
    EXPECT_EQ(result(c.args, &out), c.result) << c.args[2] << "\n" << out;
    EXPECT_TRUE(has(out, c.want)) << c.want << "\n" << out;
  }
  // A server without groups (capability 29).
  auto r = newRun();
  startRun(*r, "funcmap " + testsupport::funcMapHex({6, 15, 18, 23}) + "\n");
  out.clear();
  EXPECT_EQ(resultOf(*r, {"restore", "group", "/vfs1/G1", dest + "/"}, &out), 58) << out;
}

TEST_F(BackRest, AFirstDifferentialGroupBackupIsAFullOne) {
  start(groupProfile());
  writeFile(tree("g/one.txt"), "one\n");
  writeFile(tree("g/two.txt"), "two\n");
  writeFile(run.dir.file("g.lst"), tree("g/one.txt") + "\n" + tree("g/two.txt") + "\n");
  const std::vector<std::string> args = {"backup",
                                         "group",
                                         "-filelist=" + run.dir.file("g.lst"),
                                         "-groupname=nightly",
                                         "-virtualfsname=/grp",
                                         "-mode=differential"};
  std::string out;
  EXPECT_EQ(result(args, &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS1958W Group 'nightly' has no full backup")) << out;
  EXPECT_TRUE(has(out, "QBS1955I Group backup of 'nightly' finished.")) << out;
  EXPECT_FALSE(has(out, "QBS1954E")) << out;
  EXPECT_TRUE(has(out, tree("g/one.txt") + " [Sent]")) << out;
  const auto leaders = leadersOf(run, "nightly");
  ASSERT_EQ(leaders.size(), 1u) << out;
  EXPECT_EQ(leaders[0].fs, "/grp");
  EXPECT_EQ(leaders[0].hl, "/") << "the leader keeps no temporary path";
  EXPECT_EQ(leaders[0].objType, 20u) << "a full group";
  // The next run builds on that full group: a differential leader beside
  // it, and the unchanged files are not sent again.
  out.clear();
  EXPECT_EQ(result(args, &out), 0) << out;
  EXPECT_FALSE(has(out, "QBS1958W")) << out;
  const auto both = leadersOf(run, "nightly");
  ASSERT_EQ(both.size(), 2u) << out;
  EXPECT_EQ(both[0].objType, 20u);
  EXPECT_EQ(both[1].objType, 21u);
  size_t versions = 0;
  for (const testsupport::StoredObject& o :
       testsupport::storedObjectsIn(run.dir.file("srv"), kNode))
    versions += o.ll == "one.txt";
  EXPECT_EQ(versions, 1u) << out;
}

// A group whose close fails is never reported as backed up: message 1954,
// its leader removed, result 4.
TEST_F(BackRest, AGroupThatCannotBeClosedIsRemovedAndReportedFailed) {
  struct Case {
    const char* what;
    std::string profile;
  } const kCases[] = {
      {"rename voted down", groupProfile(true, "verbabort BackRenameEnhanced 41\n")},
      {"no rename on the server", groupProfile(false)},
  };
  for (const Case& c : kCases) {
    auto r = newRun();
    startRun(*r, c.profile);
    const std::string file = r->dir.file("tree/one.txt");
    writeFile(file, "one\n");
    writeFile(r->dir.file("f.lst"), file + "\n");
    std::string out;
    EXPECT_EQ(resultOf(*r,
                       {"backup", "group", "-filelist=" + r->dir.file("f.lst"), "-groupname=weekly",
                        "-virtualfsname=/grp"},
                       &out),
              4)
        << c.what << "\n"
        << out;
    EXPECT_TRUE(has(out, "QBS1954E Group backup of 'weekly' finished with failures.")) << out;
    EXPECT_FALSE(has(out, "QBS1955I")) << c.what << "\n" << out;
    EXPECT_TRUE(leadersOf(*r, "weekly").empty()) << c.what << ": no leader is left";
    // Nothing of the run counts as backed up.
    EXPECT_GT(figure(out, "QBS4952I"), 0) << out;
    EXPECT_EQ(figure(out, "QBS4959I"), figure(out, "QBS4952I")) << out;
    EXPECT_EQ(figure(out, "QBS4954I"), 0) << out;
  }
}

// A policy set without the copy group a command stores under: the command
// is refused with its message before anything is sent (-1); a backup runs
// without an archive copy group.
TEST_F(BackRest, ACommandWithoutItsCopyGroupStoresNothing) {
  using testsupport::psAcg;
  using testsupport::psBcg;
  using testsupport::psClass;
  using testsupport::psHeader;
  const testsupport::Bytes archiveOnly = testsupport::psCat(
      {psHeader("STANDARD", 1, 999), psClass("STANDARD", 1, {psAcg(2, 365)})});
  const testsupport::Bytes backupOnly = testsupport::psCat(
      {psHeader("STANDARD", 1, 999), psClass("STANDARD", 1, {psBcg(1, 60)})});
  struct Case {
    const char* what;
    const testsupport::Bytes& policy;
    std::vector<std::string> args;  // the file and the list are appended
    bool list;
    int result;
    const char* message;  // null: the command runs
  } const kCases[] = {
      {"incremental", archiveOnly, {"incremental"}, false, kRefused, "QBS1263E"},
      {"selective", archiveOnly, {"selective"}, false, kRefused, "QBS1263E"},
      {"full group", archiveOnly,
       {"backup", "group", "-groupname=g", "-virtualfsname=/grp", "-mode=full"}, true, kRefused,
       "QBS1263E"},
      {"differential group", archiveOnly,
       {"backup", "group", "-groupname=g", "-virtualfsname=/grp", "-mode=differential"}, true,
       kRefused, "QBS1263E"},
      {"archive", backupOnly, {"archive"}, false, kRefused, "QBS1264E"},
      {"incremental beside no archive copy group", backupOnly, {"incremental"}, false, 0, nullptr},
      // The archive binds its files for the archive: the class's archive copy
      // group is all it needs.
      {"archive beside no backup copy group", archiveOnly, {"archive"}, false, 0, nullptr},
  };
  for (const Case& c : kCases) {
    auto r = newRun();
    r->dir.write("srv/policyset", std::string(c.policy.begin(), c.policy.end()));
    startRun(*r, groupProfile());
    const std::string file = r->dir.file("tree/one.txt");
    writeFile(file, "one\n");
    writeFile(r->dir.file("one.lst"), file + "\n");
    std::vector<std::string> args = c.args;
    args.push_back(c.list ? "-filelist=" + r->dir.file("one.lst") : file);
    std::string out;
    EXPECT_EQ(resultOf(*r, args, &out), c.result) << c.what << "\n" << out;
    size_t files = 0;
    for (int kind : {0, 1})
      for (const testsupport::StoredObject& o :
           testsupport::storedObjectsIn(r->dir.file("srv"), kNode, kind))
        files += o.objType == 1;
    if (c.message != nullptr) {
      EXPECT_TRUE(has(out, c.message)) << c.what << "\n" << out;
      EXPECT_EQ(files, 0u) << c.what << ": nothing is stored";
    } else {
      EXPECT_FALSE(has(out, "QBS1263E") || has(out, "QBS1264E")) << c.what << "\n" << out;
      EXPECT_TRUE(has(out, file)) << c.what << "\n" << out;
      EXPECT_EQ(files, 1u) << c.what << "\n" << out;
    }
  }
}

// One archive insert the client sent, read from the server's transcript:
// the object's name (as the verb carries it, without its delimiter) and the
// class and copy-group numbers it went under.
struct ArchInsert {
  std::string ll;
  unsigned mgmtClass, copyGroup;
};
std::vector<ArchInsert> archInserts(const std::string& transcript) {
  std::vector<ArchInsert> out;
  std::istringstream s(transcript);
  std::string line;
  while (std::getline(s, line)) {
    std::istringstream l(line);
    std::string conn, dir, code, len, hex;
    l >> conn >> dir >> code >> len >> hex;
    if (dir != "in" || strtoul(code.c_str(), nullptr, 0) != VB_ArchIns) continue;
    std::vector<unsigned char> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      b.push_back(static_cast<unsigned char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    unsigned char* p = nullptr;
    unsigned short n = 0;
    ArchInsert a{"", cuGetU32(b.data(), cuFieldOff(VB_ArchIns, "mgmtClass")),
                 cuGetU32(b.data(), cuFieldOff(VB_ArchIns, "copyGroup"))};
    if (cuGetField(b.data(), cuFieldOff(VB_ArchIns, "ll"), &p, &n) == 0)
      a.ll.assign(reinterpret_cast<char*>(p), n);
    out.push_back(a);
  }
  return out;
}

// An archive binds its files by the archive's rules: the archive's own
// include and exclude statements decide, the backup's do not (nor does a
// plain EXCLUDE), ARCHMC names the class whatever a statement says, and each
// file goes under its class's archive copy group. STANDARD (1) keeps backup
// copies in group 1 and archive copies in group 2, OTHER (3) in 3 and 4, and
// ARCHONLY (5) has only an archive copy group (6).
TEST_F(BackRest, AnArchiveBindsItsFilesByTheArchiveRules) {
  using testsupport::psAcg;
  using testsupport::psBcg;
  using testsupport::psClass;
  using testsupport::psHeader;
  const testsupport::Bytes policy = testsupport::psCat(
      {psHeader("STANDARD", 1, 999), psClass("STANDARD", 1, {psBcg(1, 60), psAcg(2, 365)}),
       psClass("OTHER", 3, {psBcg(3, 60), psAcg(4, 365)}),
       psClass("ARCHONLY", 5, {psAcg(6, 365)})});
  struct Case {
    const char* what;
    std::string statement;  // for the files named a*, in the system options file
    std::string archMC;
    bool archived;    // a.txt is archived
    unsigned mc, cg;  // ... under this class and copy group
  } const kCases[] = {
      {"no statement", "", "", true, 1, 2},
      {"INCLUDE.ARCHIVE", "INCLUDE.ARCHIVE *tree/a* OTHER", "", true, 3, 4},
      {"INCLUDE.ARCHIVE of a class without backup copies", "INCLUDE.ARCHIVE *tree/a* ARCHONLY", "",
       true, 5, 6},
      {"INCLUDE", "INCLUDE *tree/a* OTHER", "", true, 3, 4},
      {"INCLUDE.BACKUP", "INCLUDE.BACKUP *tree/a* OTHER", "", true, 1, 2},
      {"EXCLUDE.ARCHIVE", "EXCLUDE.ARCHIVE *tree/a*", "", false, 0, 0},
      {"EXCLUDE.BACKUP", "EXCLUDE.BACKUP *tree/a*", "", true, 1, 2},
      {"EXCLUDE", "EXCLUDE *tree/a*", "", true, 1, 2},
      {"ARCHMC", "", "OTHER", true, 3, 4},
      {"ARCHMC over INCLUDE.ARCHIVE", "INCLUDE.ARCHIVE *tree/a* ARCHONLY", "OTHER", true, 3, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto r = newRun();
    r->dir.write("srv/policyset", std::string(policy.begin(), policy.end()));
    startRun(*r, "", true);
    if (!c.statement.empty())
      r->dir.write("inst/rvq.sys", slurp(r->dir.file("inst/rvq.sys")) + c.statement + "\n");
    writeFile(r->dir.file("tree/a.txt"), "a\n");
    writeFile(r->dir.file("tree/b.txt"), "b\n");
    std::vector<std::string> args = {"archive", r->dir.file("tree") + "/"};
    if (!c.archMC.empty()) args.push_back("-archmc=" + c.archMC);
    std::string out;
    EXPECT_EQ(resultOf(*r, args, &out), 0) << out;
    std::map<std::string, ArchInsert> sent;
    for (const ArchInsert& a : archInserts(slurp(r->dir.file("transcript")))) sent[a.ll] = a;
    ASSERT_EQ(sent.count("b.txt"), 1u) << out;
    // b.txt, which no statement names, keeps the class ARCHMC or the
    // default gives.
    EXPECT_EQ(sent["b.txt"].mgmtClass, c.archMC.empty() ? 1u : 3u);
    EXPECT_EQ(sent["b.txt"].copyGroup, c.archMC.empty() ? 2u : 4u);
    ASSERT_EQ(sent.count("a.txt"), c.archived ? 1u : 0u) << out;
    if (c.archived) {
      EXPECT_EQ(sent["a.txt"].mgmtClass, c.mc);
      EXPECT_EQ(sent["a.txt"].copyGroup, c.cg);
    }
    // The class ARCHMC names holds for the directories too.
    if (!c.archMC.empty()) {
      ASSERT_EQ(sent.count("tree"), 1u) << out;
      EXPECT_EQ(sent["tree"].mgmtClass, 3u);
      EXPECT_EQ(sent["tree"].copyGroup, 4u);
    }
  }

  // A class the policy does not have archives nothing under another one.
  auto r = newRun();
  r->dir.write("srv/policyset", std::string(policy.begin(), policy.end()));
  startRun(*r, "", true);
  writeFile(r->dir.file("tree/a.txt"), "a\n");
  std::string out;
  EXPECT_NE(resultOf(*r, {"archive", r->dir.file("tree") + "/", "-archmc=NOSUCH"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS1103E")) << out;
  EXPECT_TRUE(archInserts(slurp(r->dir.file("transcript"))).empty()) << out;
}

// ARCHIVE with DELETEFILES deletes each archived file once the server has
// it, unless the file changed after it was read: a file that is written to
// before the server commits its copy stays. Without the option nothing is
// deleted.
TEST_F(BackRest, ArchiveWithDeleteFilesDeletesWhatItArchived) {
  // While this file is missing the server holds each commit of data.
  const std::string release = run.dir.file("release");
  start("endtxnhold " + release + "\n");
  writeFile(release, "");
  for (const char* d : {"keep", "del", "busy"}) {
    writeFile(tree(d) + "/one.txt", "one\n");
    writeFile(tree(d) + "/two.txt", "two\n");
  }
  std::string out;
  EXPECT_EQ(result({"archive", tree("keep/*")}, &out), 0) << out;
  EXPECT_EQ(slurp(tree("keep/one.txt")), "one\n") << out;
  EXPECT_EQ(slurp(tree("keep/two.txt")), "two\n") << out;

  EXPECT_EQ(result({"archive", tree("del/*"), "-deletefiles"}, &out), 0) << out;
  EXPECT_TRUE(has(out, tree("del/one.txt") + " [Sent]")) << out;
  EXPECT_FALSE(fs::exists(tree("del/one.txt"))) << out;
  EXPECT_FALSE(fs::exists(tree("del/two.txt"))) << out;
  EXPECT_TRUE(fs::is_directory(tree("del"))) << out;

  // busy/two.txt grows after it was read and sent, while the server holds
  // its commit; the file beside it is not archived.
  ASSERT_EQ(unlink(release.c_str()), 0);
  std::thread archive([&] { result({"archive", tree("busy/two.txt"), "-deletefiles"}, &out); });
  const bool held = testsupport::waitUntil(
      [&] { return has(run.serverLog(), "EndTxn held until " + release); });
  if (held) std::ofstream(tree("busy/two.txt"), std::ios::app) << "more\n";
  writeFile(release, "");
  archive.join();
  ASSERT_TRUE(held) << run.serverLog();
  EXPECT_TRUE(has(out, tree("busy/two.txt") + " [Sent]")) << out;
  EXPECT_EQ(slurp(tree("busy/two.txt")), "two\nmore\n") << out;
  EXPECT_EQ(slurp(tree("busy/one.txt")), "one\n") << out;
}

TEST_F(BackRest, GroupBackupsRefuseWhatTheyCannotServe) {
  const std::string noGroups = "funcmap " + testsupport::funcMapHex({15, 18, 23}) + "\n";
  struct Case {
    const char* what;
    std::string profile;
    bool vfs;
    bool secondOperand;
    const char* mode;
    int result;
    std::string want;
  } const kCases[] = {
      {"server without groups", noGroups, true, false, "full", 58, ""},
      {"server without groups, differential", noGroups, true, false, "differential", 58, ""},
      {"a second operand", groupProfile(), true, true, "full", kRefused, ""},
      {"a second operand, differential", groupProfile(), true, true, "differential", kRefused, ""},
      {"no virtual file space", groupProfile(), false, false, "full", kRefused, "QBS1956E"},
  };
  for (const Case& c : kCases) {
    auto r = newRun();
    startRun(*r, c.profile);
    const std::string file = r->dir.file("tree/one.txt");
    writeFile(file, "one\n");
    writeFile(r->dir.file("r.lst"), file + "\n");
    std::vector<std::string> args = {"backup", "group", "-filelist=" + r->dir.file("r.lst"),
                                     "-groupname=refused", std::string("-mode=") + c.mode};
    if (c.vfs) args.push_back("-virtualfsname=/grp");
    if (c.secondOperand) args.push_back(file);
    std::string out;
    EXPECT_EQ(resultOf(*r, args, &out), c.result) << c.what << "\n" << out;
    if (!c.want.empty()) EXPECT_TRUE(has(out, c.want)) << c.what << "\n" << out;
    EXPECT_FALSE(has(out, "[Sent]")) << c.what << "\n" << out;
    EXPECT_TRUE(leadersOf(*r, "refused").empty()) << c.what;
  }
}

}  // namespace

namespace {

// rvqc with args as a child with its output on a pipe; the pid, and the
// pipe's read end in *fd.
pid_t spawnClient(testsupport::EngineRun& run, const std::vector<std::string>& args, int* fd) {
  int p[2];
  if (pipe(p) != 0) return -1;
  const std::vector<std::string> env = run.env();
  const std::string dir = run.dir.path();
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || chdir(dir.c_str()) != 0) _exit(125);
    std::vector<char*> argv{const_cast<char*>(RVQC_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(RVQC_PATH, argv.data(), envp.data());
    _exit(126);
  }
  close(p[1]);
  *fd = p[0];
  return pid;
}

// rvqc with args, sent sig once ready answers true for its output so far
// (asked every 20 ms, for at most 60 s; SIGKILL when it never does): its
// whole output and its wait status. With taken, release is called once
// taken answers true for the output after the signal (or after 60 s, or
// once the client has ended): a server hold the client waits in is let go
// only when the client has taken the signal.
struct Interrupted {
  bool reached = false;
  bool taken = false;
  int status = 0;
  std::string out;
};
Interrupted interruptClient(testsupport::EngineRun& run, const std::vector<std::string>& args,
                            int sig, const std::function<bool(const std::string&)>& ready,
                            const std::function<bool(const std::string&)>& taken = {},
                            const std::function<void()>& release = {}) {
  Interrupted r;
  int fd = -1;
  const pid_t pid = spawnClient(run, args, &fd);
  if (pid <= 0) return r;
  char buf[4096];
  // Reads what comes within 20 ms: false once the output has ended.
  auto readSome = [&](int* waited) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 20) <= 0) {
      *waited += 20;
      return true;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    r.out.append(buf, static_cast<size_t>(n));
    return true;
  };
  for (int waited = 0; waited < 60000 && !(r.reached = ready(r.out));)
    if (!readSome(&waited)) break;
  kill(pid, r.reached ? sig : SIGKILL);
  if (taken) {
    for (int waited = 0; waited < 60000 && !(r.taken = taken(r.out));)
      if (!readSome(&waited)) break;
  }
  if (release) release();
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(fd);
  waitpid(pid, &r.status, 0);
  return r;
}

// An interrupt in the middle of a large incremental ends it with the current
// code and message 2820, without a crash; what the server kept is whole: a
// second incremental completes it and the restore gives the tree back. The
// server holds the commit of the first transaction of data until the client
// has taken the signal, so that the signal comes while the backup is under
// way however fast the machine runs it.
TEST_F(BackRest, AnInterruptedIncrementalLeavesTheServerWhole) {
  const std::string release = run.dir.file("release");
  start("endtxnhold " + release + "\n");
  const std::string big = tree("big");
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 150; ++f)
      writeFile(big + "/d" + std::to_string(d) + "/f" + std::to_string(f),
                std::string(static_cast<size_t>(100 + f * 7), static_cast<char>('a' + d)));
  const Interrupted r = interruptClient(
      run, {"incremental", big + "/", "-subdir=yes"}, SIGINT,
      [&](const std::string&) { return has(run.serverLog(), "EndTxn held until " + release); },
      [](const std::string& out) { return has(out, "QBS2820E"); },
      [&] { writeFile(release, ""); });
  const std::string& out = r.out;
  ASSERT_TRUE(r.reached) << out << run.serverLog();
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << out;
  EXPECT_TRUE(r.taken) << out;
  EXPECT_EQ(WEXITSTATUS(r.status), 12) << out;
  EXPECT_TRUE(has(out, "QBS2820E")) << out;
  // It stopped with most of the tree still to send.
  size_t sent = 0;
  for (size_t at = out.find("[Sent]"); at != std::string::npos; at = out.find("[Sent]", at + 1))
    ++sent;
  EXPECT_LT(sent, 3000u) << out;

  std::string again;
  EXPECT_EQ(result({"incremental", big + "/", "-subdir=yes"}, &again), 0) << again;
  const std::string dest = run.dir.file("dest");
  fs::create_directories(dest);
  std::string restored;
  EXPECT_EQ(result({"restore", big + "/*", dest + "/", "-subdir=yes"}, &restored), 0) << restored;
  size_t files = 0, equal = 0;
  for (const auto& e : fs::recursive_directory_iterator(big)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string rel = fs::relative(e.path(), big).string();
    if (slurp(dest + "/" + fs::path(big).filename().string() + "/" + rel) ==
        slurp(e.path().string()))
      ++equal;
  }
  EXPECT_EQ(files, 3000u);
  EXPECT_EQ(equal, files) << restored;
}

// The regular files below root by their names relative to it.
std::map<std::string, std::string> filesBelow(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out[fs::relative(e.path(), root).string()] = slurp(e.path().string());
  return out;
}

// A SIGTERM or SIGINT in the middle of a restore, on both roads, of a server
// that sends slowly: the restore stops at the next object, leaving the one in
// progress absent or whole, and ends with message 2820 and the current code
// (12, the message's own). Objects the restore had not reached stay absent.
TEST_F(BackRest, AnInterruptedRestoreStopsAtTheNextObject) {
  // 100 ms before each data verb: the whole restore would take over 10 s.
  start(testsupport::noQueryProfile() + "slowdata 100\n", true);
  const std::string src = tree("slow");
  for (int f = 0; f < 80; ++f) {
    // Every eighth file spans several data verbs, so that a signal may come
    // while one is half written.
    const size_t size = f % 8 == 3 ? 150000 : 3000 + static_cast<size_t>(f) * 50;
    std::string bytes(size, '\0');
    for (size_t b = 0; b < size; ++b) bytes[b] = static_cast<char>('a' + (b * 7 + f) % 26);
    writeFile(src + "/f" + std::to_string(f), bytes);
  }
  std::string out;
  ASSERT_EQ(result({"selective", src + "/*"}, &out), 0) << out;
  const std::map<std::string, std::string> original = filesBelow(src);
  ASSERT_EQ(original.size(), 80u);

  struct Case {
    bool noQuery;
    int sig;
  } const kCases[] = {{true, SIGTERM}, {false, SIGTERM}, {true, SIGINT}, {false, SIGINT}};
  int n = 0;
  for (const Case& c : kCases) {
    const std::string what = std::string(c.noQuery ? "no-query" : "classic") +
                             (c.sig == SIGTERM ? ", SIGTERM" : ", SIGINT");
    SCOPED_TRACE(what);
    run.options(c.noQuery ? "" : "DISABLENQR YES\n");
    const std::string dest = run.dir.file("stop" + std::to_string(n++));
    fs::create_directories(dest);
    const size_t before = slurp(run.dir.file("transcript")).size();
    size_t atSignal = 0;
    // Under way: two objects are in.
    const Interrupted r = interruptClient(
        run, {"restore", src + "/*", dest + "/", "-subdir=yes"}, c.sig, [&](const std::string&) {
          atSignal = filesBelow(dest).size();
          return atSignal >= 2;
        });
    const std::string& seen = r.out;
    ASSERT_TRUE(r.reached) << seen;
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << "\n" << seen;
    EXPECT_EQ(WEXITSTATUS(r.status), 12) << seen;
    EXPECT_TRUE(has(seen, "QBS2820E")) << seen;
    const std::string verbs = slurp(run.dir.file("transcript")).substr(before);
    EXPECT_EQ(has(verbs, " in 0x53 ") || has(verbs, " in 0x65200 "), c.noQuery) << verbs;

    // Each file there is whole and is one of the tree's: nothing half
    // written, no temporary left.
    const std::map<std::string, std::string> restored = filesBelow(dest + "/slow");
    EXPECT_EQ(filesBelow(dest).size(), restored.size());
    for (const auto& [name, bytes] : restored) {
      auto it = original.find(name);
      ASSERT_NE(it, original.end()) << name << " is left";
      EXPECT_TRUE(it->second == bytes) << name << " is not whole: " << bytes.size() << " of "
                                       << it->second.size() << " bytes";
    }
    // The object in progress may still be finished, and one that was
    // finishing as the directory was looked at; none after them is begun.
    EXPECT_LE(restored.size(), atSignal + 2) << seen;
    EXPECT_LT(restored.size(), original.size()) << seen;
  }
}

}  // namespace

namespace {

// The members the server keeps under leader id, and the id of every stored
// version by name (path + file name) and insert order.
std::vector<long long> membersOf(testsupport::EngineRun& run, long long leader) {
  std::vector<long long> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(run.dir.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT member FROM groups WHERE leader = ?1 ORDER BY member", -1,
                           &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(st, 1, leader);
      while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

struct Version {
  long long id;
  std::string name;
  unsigned objType;
};
std::vector<Version> versionsOf(testsupport::EngineRun& run) {
  std::vector<Version> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(run.dir.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT objId, hl, ll, objType FROM versions WHERE kind = 0"
                               " ORDER BY objId", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(st, 0),
                       testsupport::sqliteBlob(st, 1) + testsupport::sqliteBlob(st, 2),
                       static_cast<unsigned>(sqlite3_column_int(st, 3))});
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// The files of a group backup join it: the leader holds one subgroup for
// the member file space, the subgroup every object the run stored. The next
// differential runs then build on that full group: each sends what changed
// since the full one (also what an earlier differential sent already); what
// it keeps, the listed files' directories among them, joins its own
// subgroup. Nothing any run stored is lost. Members join with and without
// enhanced transactions (6).
TEST_F(BackRest, GroupMembersJoinTheirGroupSoTheNextRunIsDifferential) {
  for (const bool enhanced : {true, false}) {
    SCOPED_TRACE(enhanced ? "enhanced transactions" : "plain transactions");
    auto run = newRun();
    startRun(*run, "funcmap " +
                       (enhanced ? testsupport::funcMapHex({6, 15, 18, 23, 29})
                                 : testsupport::funcMapHex({15, 18, 23, 29})) +
                       "\n");
    auto tree = [&](const std::string& name) { return run->dir.file("tree/" + name); };
    writeFile(tree("g/one.txt"), "one\n");
    writeFile(tree("g/two.txt"), "two\n");
    std::string out;
    const std::string list = run->dir.file("g.lst");
    writeFile(list, tree("g/one.txt") + "\n" + tree("g/two.txt") + "\n");
    std::vector<std::string> args = {"backup", "group", "-filelist=" + list, "-groupname=nightly",
                                     "-virtualfsname=/grp", "-mode=full"};
    ASSERT_EQ(resultOf(*run, args, &out), 0) << out;
    EXPECT_TRUE(has(out, "QBS1955I Group backup of 'nightly' finished.")) << out;

    // Each run's leader, its one subgroup, and the names under the subgroup.
    auto runOf = [&](unsigned leaderType) {
      struct Run {
        long long leader = 0, subgroup = 0;
        std::vector<std::string> names;
        bool holds(const std::string& n) const {
          return std::find(names.begin(), names.end(), n) != names.end();
        }
      } r;
      const std::vector<Version> all = versionsOf(*run);
      for (const Version& v : all)
        if (v.objType == leaderType && v.name == "/nightly") r.leader = v.id;
      const std::vector<long long> top = membersOf(*run, r.leader);
      if (top.size() == 1) r.subgroup = top[0];
      for (long long m : membersOf(*run, r.subgroup))
        for (const Version& v : all)
          if (v.id == m) r.names.push_back(v.name);
      return r;
    };
    const auto full = runOf(20);
    ASSERT_NE(full.leader, 0) << out;
    ASSERT_NE(full.subgroup, 0) << "one subgroup for the member file space\n" << out;
    for (const std::string& f : {tree("g/one.txt"), tree("g/two.txt"), tree("g")})
      EXPECT_TRUE(full.holds(f)) << f << " is a member\n" << out;

    auto directoryVersions = [&] {
      size_t n = 0;
      for (const Version& v : versionsOf(*run)) n += v.objType == 2 && v.name == tree("g");
      return n;
    };
    const size_t dirVersions = directoryVersions();
    writeFile(tree("g/two.txt"), "two, changed\n");
    args.back() = "-mode=differential";
    // The second differential changes nothing, yet sends what the first did.
    for (int diffRun = 1; diffRun <= 2; ++diffRun) {
      SCOPED_TRACE("differential " + std::to_string(diffRun));
      out.clear();
      ASSERT_EQ(resultOf(*run, args, &out), 0) << out;
      EXPECT_TRUE(has(out, "QBS1953I Starting a GROUP DIFFERENTIAL backup.")) << out;
      EXPECT_FALSE(has(out, "QBS1958W")) << "the full group is the base\n" << out;
      EXPECT_TRUE(has(out, "QBS1955I Group backup of 'nightly' finished.")) << out;
      EXPECT_FALSE(has(out, tree("g/one.txt") + " [Sent]")) << out;
      EXPECT_TRUE(has(out, tree("g/two.txt") + " [Sent]")) << out;
      const auto diff = runOf(21);
      ASSERT_NE(diff.leader, 0) << out;
      ASSERT_NE(diff.subgroup, 0) << out;
      for (const std::string& f :
           {tree("g/one.txt"), tree("g/two.txt"), tree("g"), run->dir.file("tree")})
        EXPECT_TRUE(diff.holds(f)) << f << " is a member of the differential\n" << out;
      // The full group keeps its members.
      EXPECT_EQ(runOf(20).names, full.names);
      EXPECT_EQ(directoryVersions(), dirVersions)
          << "the directories were kept, not sent again\n" << out;
    }

    // Every version the runs stored is still there, and the latest comes
    // back. (The stored bytes start with the client's data header.)
    const std::vector<std::pair<std::string, std::string>> wanted = {
        {"one.txt", "one\n"},
        {"two.txt", "two\n"},
        {"two.txt", "two, changed\n"},
        {"two.txt", "two, changed\n"}};
    std::vector<testsupport::StoredObject> files;
    for (const testsupport::StoredObject& o :
         testsupport::storedObjectsIn(run->dir.file("srv"), kNode))
      if (o.objType == 1) files.push_back(o);
    ASSERT_EQ(files.size(), wanted.size())
        << "the unchanged file is kept once, the changed one once a run";
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].ll, wanted[i].first);
      const std::string& d = files[i].data;
      const std::string& w = wanted[i].second;
      EXPECT_TRUE(d.size() >= w.size() && d.compare(d.size() - w.size(), w.size(), w) == 0)
          << files[i].ll << " " << i;
    }
    const std::string dest = run->dir.file("back") + "/";
    EXPECT_EQ(resultOf(*run, {"restore", "/grp" + tree("g/*"), dest}, &out), 0) << out;
    EXPECT_EQ(slurp(dest + "g/one.txt"), "one\n") << out;
    EXPECT_EQ(slurp(dest + "g/two.txt"), "two, changed\n") << out;
  }
}

}  // namespace
