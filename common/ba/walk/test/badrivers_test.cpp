/*
 * Runs the backup drivers against a replaceable call table whose entries log stream opens, ends,
 * aborts and walks as text, so each test can compare the exact order of calls. Return codes come
 * back through the same script, and failure items are read from the fake walk's reports. The
 * fixture installs the script and table before a driver runs and withdraws them afterwards,
 * checking that session takes and releases balance. A derived fixture adds a list file and a
 * two-entry mount table for the file list drivers. The last test goes through the request dispatch
 * instead, with real preparation and a scripted server reply.
 */
#include "common/ba/walk/badrivers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/badispatch.h"
#include "common/ba/walk/baprep.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/incrwalkfake.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using testsupport::FakeMounts;
using testsupport::FakeWalk;
using testsupport::TempDir;

// Records what the drivers ask of the producer and the walks, in order, and
// answers from the fields below. The FakeWalk beside it records the reports.
struct Script {
  // The table entries are captureless lambdas stored as plain function pointers, so they reach the
  // running test's script through this static pointer. It is null outside SetUp and TearDown, and
  // S() dereferences it unchecked.
  static Script*& self() {
    static Script* s = nullptr;
    return s;
  }
  std::vector<std::string> calls;
  std::vector<std::string> excludedDirs;  // EXCLUDE.DIR paths
  // Nonzero makes the file system count as unavailable; the drivers report their own code, not
  // this one.
  int fsAvailable = 0;
  int walkRc = 0;
  int held = 0;  // session takes not yet released
};
Script& S() { return *Script::self(); }

std::string nameOf(fileSpec_t* fs) {
  // The root file space's delimiter is the path's first character.
  std::string space = fs->fs != nullptr && strcmp(fs->fs, "/") != 0 ? fs->fs : "";
  return space + (fs->hl ? fs->hl : "") + (fs->ll ? fs->ll : "");
}

// Value initialization leaves any entry not assigned below null, so a driver that starts using
// another call needs an entry here first.
baDriverCalls_t scriptedCalls() {
  baDriverCalls_t c{};
  c.sessTake = [](backupPrivObject_t*) {
    // Takes and releases are only counted, not logged, so they never appear in the expected call
    // lists.
    ++S().held;
    return 0;
  };
  c.sessRelease = [](backupPrivObject_t*) { --S().held; };
  c.dirExcluded = [](backupPrivObject_t*, backupSpec*, char* path) {
    for (const std::string& d : S().excludedDirs)
      if (d == path) return 1;
    return 0;
  };
  c.fsAvailable = [](backupSpec*) { return S().fsAvailable; };
  c.canAccess = [](fileSpec_t*) { return 0; };
  c.txnOpen = [](backupPrivObject_t*, backupSpec*, uint8_t type, int) {
    S().calls.push_back("open " + std::to_string(type));
    return 0;
  };
  c.txnEnd = [](backupPrivObject_t*) {
    S().calls.push_back("end");
    return 0;
  };
  c.txnAbort = [](backupPrivObject_t*) { S().calls.push_back("abort"); };
  c.setFuncSpecRC = [](backupPrivObject_t*, int rc) {
    S().calls.push_back("funcSpecRc " + std::to_string(rc));
  };
  c.prepare = [](backupPrivObject_t*, backupSpec*) { return 0; };
  c.bindGroupPolicy = [](backupPrivObject_t*, backupSpec*) { return 0; };
  // Logs the name that the specification holds at the moment of the walk, which is how the file
  // list tests see each entry in turn.
  c.incrWalk = [](backupPrivObject_t*, backupSpec* spec, nfDate*) {
    S().calls.push_back("walk " + nameOf(spec->fileSpec));
    return S().walkRc;
  };
  c.selWalk = [](backupPrivObject_t*, backupSpec* spec) {
    S().calls.push_back("sel " + nameOf(spec->fileSpec));
    return S().walkRc;
  };
  // These three fixed answers are what the test of the full and enumeration drivers relies on;
  // walkRc has no effect on them.
  c.fullWalk = [](backupPrivObject_t*, backupSpec*) { return RC_NOT_SUPPORTED; };
  c.psObjEnumWalk = [](backupPrivObject_t*, backupSpec*) { return RC_NOT_SUPPORTED; };
  c.objEnumWalk = [](backupPrivObject_t*, backupSpec*) { return RC_NOT_SUPPORTED; };
  c.procRoot = [](backupPrivObject_t*, backupSpec*, fileSpec_t*, nfDate*, dsBackType_t, char*) {
    return 0;
  };
  c.procBase = [](backupPrivObject_t*, backupSpec*, nfDate*, dsTriState_t* st) {
    *st = dsTriBoth;
    return 0;
  };
  return c;
}

class BaDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    Script::self() = &script;
    calls = scriptedCalls();
    baSetDriverCalls(&calls);
    fs = fmNewFileSpec("/home", "/user/dir", "/*");
    ASSERT_NE(fs, nullptr);
    spec.fileSpec = fs;
    // The excluded-directory test depends on this flag: once it is cleared, BaCheckExcludedDirs
    // returns 0 although the directory is still on the excluded list.
    spec.isFullyWildcarded = 1;
    spec.sparseTree = 1;
  }
  void TearDown() override {
    // The installed table is a member of this fixture, so the pointer to it must be withdrawn
    // before the fixture is destroyed.
    baSetDriverCalls(nullptr);
    delete[] walk.bo.pattern;  // the backup object's, freed with it
    walk.bo.pattern = nullptr;
    // Points the specification back at the file specification that the fixture owns, which is then
    // freed exactly once through fs.
    spec.fileSpec = fs;
    fmDeleteFileSpec(fs);
    Script::self() = nullptr;
    // Reads the member directly, because Script::self() is already null here. A count above zero
    // is a take without a release, one below zero an extra release.
    EXPECT_EQ(script.held, 0) << "the session was not released";
  }
  // Keeps the order of the reports and drops every kind but BA_CB_FAILED, so an empty result means
  // no failure was reported, not that nothing was.
  std::vector<int> failedCodes() const {
    std::vector<int> out;
    for (const FakeWalk::Report& r : walk.reportsOf(BA_CB_FAILED)) out.push_back(r.rc);
    return out;
  }

  FakeWalk walk;
  Script script;
  baDriverCalls_t calls{};
  fileSpec_t* fs = nullptr;
  backupSpec spec{};
};

// The request under an EXCLUDE.DIR directory is reported with 185 and no
// stream is opened; an archive is not subject to EXCLUDE.DIR.
TEST_F(BaDrivers, ExcludedDirectoryRefusesEverythingButArchive) {
  struct Case {
    const char* name;
    dsBackType_t type;
    int (*run)(backupPrivObject_t*, backupSpec*);
    bool refused;
  } const kCases[] = {
      {"incremental", BACKTYPE_INCREMENTAL, baIncremental, true},
      {"by date", BACKTYPE_INCR_BY_DATE,
       [](backupPrivObject_t* bo, backupSpec* s) { return baPartIncremental(bo, s, nullptr); },
       true},
      {"selective", BACKTYPE_SELECTIVE, baSelective, true},
      {"archive", BACKTYPE_ARCHIVE, baSelective, false},
  };
  script.excludedDirs = {"/home/user"};
  for (const Case& c : kCases) {
    script.calls.clear();
    walk.reports.clear();
    spec.backType = c.type;
    spec.processed = 0;
    const int rc = c.run(&walk.bo, &spec);
    if (c.refused) {
      EXPECT_EQ(rc, RC_BA_REPORTED) << c.name;
      EXPECT_EQ(failedCodes(), std::vector<int>{RC_EXCLUDED_DIR}) << c.name;
      // The message is evaluated only when the expectation fails, that is when calls has an
      // element, so front() is never called on an empty vector.
      EXPECT_TRUE(script.calls.empty()) << c.name << ": " << script.calls.front();
      EXPECT_EQ(spec.processed, 1) << c.name;
    } else {
      EXPECT_EQ(rc, 0) << c.name;
      EXPECT_TRUE(failedCodes().empty()) << c.name;
      EXPECT_EQ(script.calls, (std::vector<std::string>{"open 3", "sel /home/user/dir/*", "end"}))
          << c.name;
    }
  }
  // The exclusion test itself, with no wildcard flags, looks at nothing.
  spec.isFullyWildcarded = 0;
  EXPECT_EQ(BaCheckExcludedDirs(&walk.bo, &spec), 0);
}

TEST_F(BaDrivers, UnavailableFileSystemIsReportedAndCounted) {
  // The availability check answers RC_NOT_FOUND, yet the item must carry RC_FS_NOT_AVAILABLE: the
  // driver substitutes its own code.
  script.fsAvailable = RC_NOT_FOUND;
  for (int (*run)(backupPrivObject_t*, backupSpec*) :
       {baIncremental,
        +[](backupPrivObject_t*bo, backupSpec*s) { return baPartIncremental(bo, s, nullptr); }}) {
    walk.reports.clear();
    walk.failCount = 0;
    EXPECT_EQ(run(&walk.bo, &spec), RC_BA_REPORTED);
    EXPECT_EQ(failedCodes(), std::vector<int>{RC_FS_NOT_AVAILABLE});
    EXPECT_EQ(walk.failCount, 1);
    EXPECT_TRUE(script.calls.empty());
  }
}

// The refusal comes back as its own code, not as RC_BA_REPORTED, and before any stream is opened
// or item sent.
TEST_F(BaDrivers, ArchiveDescriptionWithWildcardSendsNothing) {
  char desc[] = "abc*";
  spec.backType = BACKTYPE_ARCHIVE;
  spec.description = desc;
  EXPECT_EQ(baSelective(&walk.bo, &spec), RC_BA_DESC_WILDCARD);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_TRUE(walk.items.empty());
}

// What the incremental makes of each walk result: the stream's end, and the
// failure item of a walk that could not finish.
TEST_F(BaDrivers, IncrementalInterpretsTheWalkResult) {
  struct Case {
    // A zero result ends the stream. RC_SKIP_OBJECT returns RC_BA_REPORTED with neither end nor
    // abort. The other codes abort, and all of those but RC_NO_MEMORY then become 0. Only two
    // leave a failure item, and RC_DISKCACHE_FAILED also sets the function specification's code
    // before the abort.
    int walkRc, want;
    std::vector<std::string> tail;  // calls after the walk
    std::vector<int> failed;
  } const kCases[] = {
      {0, 0, {"end"}, {}},
      {RC_SKIP_OBJECT, RC_BA_REPORTED, {}, {}},
      {RC_FS_NOT_AVAILABLE, 0, {"abort"}, {}},
      {RC_BA_FS_GONE, 0, {"abort"}, {}},
      {RC_BA_WALK_STOPPED, 0, {"abort"}, {}},
      {RC_INVALID_HANDLE, 0, {"abort"}, {RC_INVALID_HANDLE}},
      {RC_DISKCACHE_FAILED, 0, {"funcSpecRc 701", "abort"}, {RC_DISKCACHE_FAILED}},
      {RC_NO_MEMORY, RC_NO_MEMORY, {"abort"}, {}},
  };
  spec.backType = BACKTYPE_INCREMENTAL;
  spec.isEntireFilespace = 1;
  spec.isFullyWildcarded = 0;
  for (const Case& c : kCases) {
    script.calls.clear();
    walk.reports.clear();
    script.walkRc = c.walkRc;
    EXPECT_EQ(baIncremental(&walk.bo, &spec), c.want) << c.walkRc;
    std::vector<std::string> want = {"open 1", "walk /home/user/dir/*"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(script.calls, want) << c.walkRc;
    EXPECT_EQ(failedCodes(), c.failed) << c.walkRc;
    // The same backup object serves every row, so no directory tree may remain on it, whatever the
    // walk returned.
    EXPECT_EQ(walk.bo.dirTree, nullptr) << c.walkRc;
  }
}

TEST_F(BaDrivers, FullAndEnumerationAreNotBuiltHere) {
  spec.backType = BACKTYPE_SYSOBJ_FULL;
  EXPECT_EQ(baFull(&walk.bo, &spec), RC_NOT_SUPPORTED);
  EXPECT_EQ(baPSObjEnum(&walk.bo, &spec), RC_NOT_SUPPORTED);
  // Unlike the two drivers above, this one turns the unsupported walk into a failure item and
  // returns 0. Hence three open and abort pairs but a single reported code.
  EXPECT_EQ(BaObjEnum(&walk.bo, &spec), 0);
  EXPECT_EQ(failedCodes(), std::vector<int>{RC_NOT_SUPPORTED});
  EXPECT_EQ(script.calls,
            (std::vector<std::string>{"open 2", "abort", "open 2", "abort", "open 2", "abort"}));
}

// File lists on a fake mount table of two file systems: the root and
// DIR/b.
class BaFileList : public BaDrivers {
 protected:
  void SetUp() override {
    BaDrivers::SetUp();
    // Files under DIR/a belong to the root mount, files under DIR/b to the second one, so a list
    // that switches between them changes file space each time.
    mounts.setMounts("/dev/a / ext4 rw 0 0\n/dev/b " + dir.path() + "/b ext4 rw 0 0\n");
    dir.write("a/f1", "x");
    dir.write("a/f2", "x");
    dir.write("b/g1", "x");
    dir.write("b/g2", "x");
  }
  // Replaces the fixture's file specification, which TearDown later frees. The path is split
  // before its last slash: "/tmp/x/list" becomes "/tmp/x" and "/list" in file space "/".
  void setList(const std::string& text) {
    const std::string path = dir.write("list", text);
    fmDeleteFileSpec(fs);
    fs = fmNewFileSpec("/", path.substr(0, path.rfind('/')).c_str(),
                       path.substr(path.rfind('/')).c_str());
    spec.fileSpec = fs;
    spec.isFileList = 1;
    spec.isFullyWildcarded = 0;
  }

  // Must stay declared before mounts, whose initializer uses it; members are constructed in
  // declaration order.
  TempDir dir;
  FakeMounts mounts{dir};
};

TEST_F(BaFileList, AlternatingFileSpacesReopenTheStreamAtEveryChange) {
  const std::string a = dir.path() + "/a/", b = dir.path() + "/b/";
  setList(a + "f1\n" + b + "g1\n" + a + "f2\n" + b + "g2\n");
  struct Case {
    const char* name;
    int (*run)(backupPrivObject_t*, backupSpec*);
    uint8_t txnType;
    const char* walk;
  } const kCases[] = {
      {"incremental",
       [](backupPrivObject_t* bo, backupSpec* s) { return baFileListIncremental(bo, s, nullptr); },
       1, "walk "},
      {"selective", baFileListSelective, 2, "sel "},
  };
  for (const Case& c : kCases) {
    script.calls.clear();
    spec.backType = c.txnType == 1 ? BACKTYPE_INCREMENTAL : BACKTYPE_SELECTIVE;
    EXPECT_EQ(c.run(&walk.bo, &spec), 0) << c.name;
    const std::string open = "open " + std::to_string(c.txnType);
    std::vector<std::string> want;
    for (const std::string& e : {a + "f1", b + "g1", a + "f2", b + "g2"}) {
      // An end comes before every entry but the first, and the last one is added after the loop.
      // Four entries in alternating file spaces thus give four opens, four walks and four ends.
      if (!want.empty()) want.push_back("end");
      want.push_back(open);
      want.push_back(c.walk + e);
    }
    want.push_back("end");
    EXPECT_EQ(script.calls, want) << c.name;
    // The drivers put each entry's name into the specification for its walk, so the list's own
    // file specification must be back in place on return.
    EXPECT_EQ(spec.fileSpec, fs) << c.name;
  }
  EXPECT_TRUE(failedCodes().empty());
}

TEST_F(BaFileList, WildcardEntriesAreReportedOneByOneAndNoStreamIsClosed) {
  // Both patterns would match existing files, such as a/f1 and b/g1. Each entry still yields one
  // RC_NOT_FOUND item, so entries are not expanded, and the run as a whole returns 0.
  setList(dir.path() + "/a/f*\n" + dir.path() + "/b/g?\n");
  for (int (*run)(backupPrivObject_t*, backupSpec*) :
       {+[](backupPrivObject_t*bo, backupSpec*s) { return baFileListIncremental(bo, s, nullptr); },
        baFileListSelective}) {
    walk.reports.clear();
    script.calls.clear();
    EXPECT_EQ(run(&walk.bo, &spec), 0);
    EXPECT_EQ(failedCodes(), (std::vector<int>{RC_NOT_FOUND, RC_NOT_FOUND}));
    EXPECT_TRUE(script.calls.empty()) << script.calls.front();
  }
}

TEST_F(BaFileList, MissingListIsNotFound) {
  setList("");
  // Renames only the specification; the empty list written above stays on disk under its old name.
  // The failure must appear before any stream is opened.
  fmSetFileName(fs, "/no-such-list");
  EXPECT_EQ(baFileListSelective(&walk.bo, &spec), RC_NOT_FOUND);
  EXPECT_EQ(script.calls, std::vector<std::string>{"funcSpecRc 104"});
}

}  // namespace

namespace {

// Globals, because the callback and the driver below are captureless lambdas and cannot hold the
// test's own state.
std::vector<int> gDispatchFailed;  // code 66: the item's return code
int gDriverRuns = 0;

// A name one byte beyond the short-name limit, on a server without long
// names: the request is reported once, no driver runs and the dispatch
// counts it as handled.
class BaDriversSession : public cutest::CuSessionTest {};

TEST_F(BaDriversSession, OverlongNameIsReportedAndTheDispatchSucceeds) {
  setFuncMap({});
  // Starts from the default operations and replaces just the lock and the selective driver, so the
  // name check in the real preparation is what runs.
  baDispatchOps ops = *baDefaultDispatchOps();
  ops.sessLock = [](Sess_o*, sessLockType_t t) { return t == TRYLOCK ? 1 : 0; };
  ops.drivers[BA_DRV_SELECTIVE] = [](backupPrivObject_t*, backupSpec*) {
    ++gDriverRuns;
    return 0;
  };
  baSetDispatchOps(&ops);
  fileSpec_t* fs = fmNewFileSpec("/home", "/d", ("/" + std::string(257, 'n')).c_str());
  ASSERT_NE(fs, nullptr);
  backupSpec spec{};
  spec.fileSpec = fs;
  spec.backType = BACKTYPE_SELECTIVE;
  backupPrivObject_t bo{};
  bo.sess = sess;
  bo.callback = [](int code, TxnBlock* item, void*) {
    if (code == BA_CB_FAILED) gDispatchFailed.push_back(item->itemRc);
    return RC_CONTINUE;
  };
  // Queued before the request, because the handler runs to completion in this thread and the reply
  // must already be waiting.
  serverSends(cutest::shortVerb(VB_Ping));  // the preparation's session check
  // The dispatch turns RC_BA_REPORTED into 0, so success here means handled, not backed up; the
  // item's code and the run count below tell the difference.
  EXPECT_EQ(baRequestHandler(&bo, &spec), 0);
  EXPECT_EQ(gDispatchFailed, std::vector<int>{RC_FILE_NAME_TOO_LONG});
  EXPECT_EQ(gDriverRuns, 0);
  // ops is local to this test, so its address must not stay installed after the return.
  baSetDispatchOps(nullptr);
  // The name limits stored in the specification during the request are left to the caller to free.
  rvqFree(spec.nameLimits, __FILE__, __LINE__);
  fmDeleteFileSpec(fs);
}

}  // namespace
