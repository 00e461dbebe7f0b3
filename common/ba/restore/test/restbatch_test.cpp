#include "common/ba/restore/restbatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restprep.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/resttransform.h"
#include "common/cu/cuverb.h"
#include "common/cu/test/cusessfixture.h"
#include "common/cu/test/cuverbmaker.h"
#include "common/dc/dclist.h"
#include "common/filem/fmname.h"
#include "common/ba/restore/restwrite.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/subfilestore.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

struct Report {
  int type;
  int value;
  std::string name;
  uint64_t size = 0;  // of the object the record names
};
std::vector<Report>* gReports = nullptr;
int gExistsAnswer = RC_CONTINUE;  // the answer to the file-exists question
int gAccessAnswer = RC_CONTINUE;  // the access question's: skip the object
// Called with each object's name (its low-level part) as it is reported
// restored, while the restore goes on.
std::function<void(const std::string& ll)> gOnRestored;

int record(int type, rCallBackData* rec, void*, int value, uint64_t, double, int) {
  if ((type & 0xFFFF) == RCB_RESTORED && gOnRestored) gOnRestored(rec && rec->ll ? rec->ll : "");
  if ((type & 0xFFFF) == RCB_FILE_EXISTS && gReports)
    gReports->push_back({RCB_FILE_EXISTS, value, rec && rec->ll ? rec->ll : ""});
  if ((type & 0xFFFF) == RCB_FILE_EXISTS) return gExistsAnswer;
  if (gReports)
    gReports->push_back({type & 0xFFFF, value,
                         std::string(rec && rec->hl ? rec->hl : "") + (rec && rec->ll ? rec->ll : ""),
                         rec && rec->attrP ? rec->attrP->size : 0});
  if ((type & 0xFFFF) == RCB_ACCESS_DENIED) return gAccessAnswer;
  return RC_CONTINUE;
}

std::string readAll(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// A tree stored through the verb layer comes back, through the list builder
// and the batch driver, into an empty directory.
class RestBatchServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports = &reports;
    fx = std::make_unique<testsupport::EngineFixture>(RVQSERVER_PATH);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    src = fx->makeTree("src");
    ASSERT_FALSE(src.empty());
    ASSERT_EQ(fx->storeTree(src), 0) << fx->serverLog();
    dest = fx->dir().file("dest");
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  }
  void TearDown() override {
    gReports = nullptr;
    gExistsAnswer = RC_CONTINUE;
    gOnRestored = nullptr;
    fx.reset();
  }
  // Restores src/* with its subdirectories into dest: rpDoIt's code.
  int restore(int preserve) { return restoreTo(preserve, dest, nullptr); }
  // The same into destDir under the operation's shared replace setting.
  int restoreTo(int preserve, const std::string& destDir, DccRestoreGlobalData* shared) {
    return restoreFrom(src, preserve, destDir, shared);
  }
  // The same for from/* with its subdirectories.
  int restoreFrom(const std::string& from, int preserve, const std::string& destDir,
                  DccRestoreGlobalData* shared) {
    void* ro = new_RestoreObj(fx->session(), RP_BACKUP, record, nullptr);
    EXPECT_NE(ro, nullptr);
    static_cast<RestorePrivObject_t*>(ro)->restGlobalDataP = shared;
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->func = FUNC_RESTORE;
    spec->procSubDirs = 1;
    spec->preservePath = preserve;
    // A directory's contents as the command line asks for them.
    spec->bMatchAll = spec->bWildcard = dirContents ? 1 : 0;
    spec->srcFileSpec = fmNewFileSpec("/", from.c_str(), "/*");
    spec->srcFileSpec->fsID = fx->addFileSpace("/");
    spec->destFileSpec = fmNewFileSpec("/", (destDir + "/").c_str(), "");
    int rc = rpSetupRestSpec(ro, spec);
    if (rc == 0) rc = rpPreRestoreProcessing(ro, spec);
    listed = spec->numListEntries;
    if (rc == 0) rc = rpDoIt(ro, spec);
    rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
    delete_RestoreObj(ro);
    return rc;
  }
  std::vector<Report> reports;
  int listed = -1;
  bool dirContents = false;  // the request names a directory's contents
  std::unique_ptr<testsupport::EngineFixture> fx;
  std::string src, dest;
};

// The whole stored tree comes back: plain, empty and hard-linked files at
// every depth, directories with their attributes and a symbolic link; the
// two names of the hard-linked file share one inode again.
TEST_F(RestBatchServerTest, RestoresTheWholeStoredTreeIntoAnEmptyDirectory) {
  ASSERT_EQ(restore(RL_PRESERVE_PARTIAL), 0) << fx->serverLog();
  const std::string out = dest + "/src";
  std::string seen;
  for (const Report& r : reports)
    seen += std::to_string(r.type) + ":" + std::to_string(r.value) + " " + r.name + "\n";
  SCOPED_TRACE(seen);
  for (const testsupport::TreeEntry& e : testsupport::sampleTreeEntries()) {
    const std::string want = src + "/" + e.path, got = out + "/" + e.path;
    struct stat a {}, b {};
    ASSERT_EQ(lstat(want.c_str(), &a), 0) << want;
    ASSERT_EQ(lstat(got.c_str(), &b), 0) << got;
    EXPECT_EQ(a.st_mode, b.st_mode) << e.path;
    EXPECT_EQ(a.st_uid, b.st_uid) << e.path;
    if (e.kind == testsupport::TreeEntry::File || e.kind == testsupport::TreeEntry::HardLink) {
      EXPECT_TRUE(readAll(want) == readAll(got)) << e.path;
      EXPECT_EQ(a.st_mtime, b.st_mtime) << e.path;
    }
    if (e.kind == testsupport::TreeEntry::HardLink) {
      struct stat first {};
      ASSERT_EQ(lstat((out + "/" + e.target).c_str(), &first), 0) << e.target;
      EXPECT_EQ(first.st_ino, b.st_ino) << e.path;
      EXPECT_GE(b.st_nlink, 2u) << e.path;
    }
    if (e.kind == testsupport::TreeEntry::Symlink) {
      char t[256] = {};
      ASSERT_GT(readlink(got.c_str(), t, sizeof t - 1), 0) << got;
      EXPECT_EQ(std::string(t), e.target);
    }
  }
  // One finished report ends the restore, with 0.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().type, RCB_FINISHED);
  EXPECT_EQ(reports.back().value, 0);
}

TEST_F(RestBatchServerTest, AnExistingFileAnsweredNoIsKeptAndTheRestIsRestored) {
  const std::string out = dest + "/src";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  FILE* f = fopen((out + "/small").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("mine", f);
  fclose(f);
  gExistsAnswer = RP_ANSWER_NO;
  ASSERT_EQ(restore(RL_PRESERVE_PARTIAL), 0) << fx->serverLog();
  EXPECT_EQ(readAll(out + "/small"), "mine");
  int asked = 0;
  for (const Report& r : reports)
    if (r.type == RCB_FILE_EXISTS) {
      ++asked;
      EXPECT_EQ(r.value, RC_FILE_EXISTS);
      EXPECT_EQ(r.name, "/small");
    }
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(readAll(out + "/pair1") == readAll(src + "/pair1"));
}

// A destination name past 1,023 characters skips that object alone and
// reports nothing about it; the shorter names of the same request land.
TEST_F(RestBatchServerTest, AnObjectWhoseDestinationIsTooLongIsSkippedWithoutAReport) {
  // The appended part of sub/deeper/large is "/src/sub/deeper" (15), of
  // sub/medium "/src/sub" (8): a destination of 1,011 characters (plus the
  // file space and the path's delimiter) keeps medium and drops large.
  std::string longDest = dest;
  while (longDest.size() < 1011) {
    const size_t part = std::min<size_t>(200, 1011 - longDest.size() - 1);
    longDest += "/" + std::string(part ? part : 1, 'd');
    ASSERT_EQ(mkdir(longDest.c_str(), 0700), 0) << longDest.size();
  }
  ASSERT_EQ(longDest.size(), 1011u);
  ASSERT_EQ(restoreTo(RL_PRESERVE_PARTIAL, longDest, nullptr), 0) << fx->serverLog();
  const std::string out = longDest + "/src";
  struct stat st {};
  EXPECT_EQ(lstat((out + "/sub/medium").c_str(), &st), 0);
  EXPECT_EQ(lstat((out + "/small").c_str(), &st), 0);
  EXPECT_NE(lstat((out + "/sub/deeper/large").c_str(), &st), 0);
  for (const Report& r : reports) {
    EXPECT_EQ(r.name.find("large"), std::string::npos) << r.type << " " << r.name;
    EXPECT_NE(r.value, RC_OPERAND_TOO_LONG) << r.type << " " << r.name;
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().type, RCB_FINISHED);
  EXPECT_EQ(reports.back().value, 0);
}

// With replace allowed, an unrelated file where the later name of a
// hard-linked pair goes is replaced by the link itself, not by a copy.
TEST_F(RestBatchServerTest, ReplaceRebuildsAHardLinkOverAnUnrelatedFile) {
  const std::string out = dest + "/src";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((out + "/sub").c_str(), 0700), 0);
  FILE* f = fopen((out + "/sub/pair2").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("unrelated", f);
  fclose(f);
  for (int replace : {RR_REPLACE_YES, RR_REPLACE_ALL}) {
    SCOPED_TRACE(replace);
    DccRestoreGlobalData shared;
    shared.setReplace(replace);
    reports.clear();
    ASSERT_EQ(restoreTo(RL_PRESERVE_PARTIAL, dest, &shared), 0) << fx->serverLog();
    struct stat a {}, b {};
    ASSERT_EQ(lstat((out + "/pair1").c_str(), &a), 0);
    ASSERT_EQ(lstat((out + "/sub/pair2").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(b.st_nlink, 2u);
    EXPECT_TRUE(readAll(out + "/sub/pair2") == readAll(src + "/pair1"));
    // The next round starts again from an unrelated file.
    ASSERT_EQ(unlink((out + "/sub/pair2").c_str()), 0);
    f = fopen((out + "/sub/pair2").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("unrelated", f);
    fclose(f);
  }
}

// A symbolic link whose name is taken by a file, with REPLACE PROMPT: the
// answer for all objects goes to the operation's shared setting, and the
// link replaces the file (all) or the file stays (none).
TEST_F(RestBatchServerTest, AnAnswerForAllAtAnExistingLinkChangesTheSharedSetting) {
  struct Case {
    int answer;
    int wantReplace;
    bool linked;
  };
  const Case kCases[] = {{RP_ANSWER_ALL, RR_REPLACE_YES, true},
                         {RP_ANSWER_NONE, RR_REPLACE_NO, false}};
  const std::string out = dest + "/src";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    unlink((out + "/link").c_str());
    FILE* f = fopen((out + "/link").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("mine", f);
    fclose(f);
    DccRestoreGlobalData shared;
    gExistsAnswer = c.answer;
    reports.clear();
    ASSERT_EQ(restoreTo(RL_PRESERVE_PARTIAL, dest, &shared), 0) << fx->serverLog();
    int file = 0, mode = 0;
    shared.getReplace(&file, &mode);
    EXPECT_EQ(file, c.wantReplace);
    char t[64] = {};
    EXPECT_EQ(readlink((out + "/link").c_str(), t, sizeof t - 1) > 0, c.linked);
    if (c.linked)
      EXPECT_EQ(std::string(t), "small");
    else
      EXPECT_EQ(readAll(out + "/link"), "mine");
  }
}

TEST_F(RestBatchServerTest, AnEmptyListAndABusyListAreAnsweredAtOnce) {
  void* ro = new_RestoreObj(fx->session(), RP_BACKUP, record, nullptr);
  ASSERT_NE(ro, nullptr);
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  spec->func = FUNC_RESTORE;
  EXPECT_EQ(rpDoIt(ro, spec), 0);
  EXPECT_TRUE(reports.empty());
  static_cast<RestorePrivObject_t*>(ro)->bBusy = 1;
  EXPECT_EQ(rpDoIt(ro, spec), RC_RB_LIST_BUSY);
  static_cast<RestorePrivObject_t*>(ro)->bBusy = 0;
  delete_RestoreSpec(spec);
  delete_RestoreObj(ro);
}

// A file backed up whole and then, changed in part, as a sub-file delta,
// beside a file backed up once. This road does not rebuild a file from its
// base and delta: the changed file must be reported failed and nothing
// written for it, neither the delta's bytes nor the stale base.
class SubfileRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports = &reports;
    // Enhanced queries, whose answers name a delta's base.
    fx = std::make_unique<testsupport::EngineFixture>(
        RVQSERVER_PATH, "subfile 2\nfuncmap " + testsupport::funcMapHex({6, 15}) + "\n");
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    subfile = std::make_unique<testsupport::SubfileStore>(*fx, fx->dir().file("cache"));
    ASSERT_TRUE(subfile->ok());
    src = fx->dir().file("src");
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    write(src + "/keep", "kept as it was");
    write(src + "/sub", content('x'));
    ASSERT_EQ(fx->storeTree(src), 0) << fx->serverLog();
    const uint32_t fsID = fx->addFileSpace("/");
    bool delta = true;
    ASSERT_EQ(subfile->store(src + "/sub", "/", fsID, &delta), 0) << fx->serverLog();
    ASSERT_FALSE(delta) << "the first run sends the whole file as the base";
    write(src + "/sub", content('y'));
    ASSERT_EQ(subfile->store(src + "/sub", "/", fsID, &delta), 0) << fx->serverLog();
    ASSERT_TRUE(delta);
    dest = fx->dir().file("dest");
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  }
  void TearDown() override {
    gReports = nullptr;
    subfile.reset();
    fx.reset();
  }
  static void write(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  static std::string content(char fill) {
    std::string c(64 * 1024, '\0');
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>((i * 2654435761u) >> 13);
    c.replace(30000, 100, std::string(100, fill));
    return c;
  }
  // The names reported with type, below the restored directory.
  std::vector<std::string> reported(int type, int value) const {
    std::vector<std::string> out;
    for (const Report& r : reports)
      if (r.type == type && r.value == value) out.push_back(r.name.substr(r.name.rfind('/')));
    return out;
  }
  std::vector<Report> reports;
  std::unique_ptr<testsupport::EngineFixture> fx;
  std::unique_ptr<testsupport::SubfileStore> subfile;
  std::string src, dest;
};

// The classic road fetches the delta and its base, both named by the
// delta's query answer, writes them to working files below the
// destination's file space and rebuilds the file from them.
class SubfileClassicRestore : public SubfileRestoreTest {
 protected:
  int restore() {
    static const dcListSeam_t kSeam = {rpReadDeltaIds, rcBuildDcSubPath, nullptr};
    const dcListSeam_t saved = dcListSetSeam(&kSeam);
    void* ro = new_RestoreObj(fx->session(), RP_BACKUP, record, nullptr);
    dcListObj_t* deltas = new_dcListObj();
    if (!ro || !deltas) return RC_NO_MEMORY;
    rmSetDcListObj(ro, deltas);
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->func = FUNC_RESTORE;
    spec->procSubDirs = 1;
    spec->preservePath = RL_PRESERVE_PARTIAL;
    spec->srcFileSpec = fmNewFileSpec("/", src.c_str(), "/*");
    spec->srcFileSpec->fsID = fx->addFileSpace("/");
    // The destination is its own file space: the working files lie below it.
    spec->destFileSpec = fmNewFileSpec(dest.c_str(), "/", "");
    int rc = rpSetupRestSpec(ro, spec);
    if (rc == 0) rc = rpPreRestoreProcessing(ro, spec);
    if (rc == 0) rc = rpDoIt(ro, spec);
    rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
    rmSetDcListObj(ro, nullptr);
    delete_RestoreObj(ro);
    delete_dcListObj(deltas);
    dcListSetSeam(&saved);
    return rc;
  }
  bool workingFilesLeft() const {
    struct stat st {};
    return lstat((dest + "/~kvrtemp").c_str(), &st) == 0;
  }
};

TEST_F(SubfileClassicRestore, TheDeltaIsRebuiltFromItsBaseAndTheRestRestored) {
  struct stat want {};
  ASSERT_EQ(lstat((src + "/sub").c_str(), &want), 0);
  EXPECT_EQ(restore(), 0) << fx->serverLog();
  EXPECT_EQ(reported(RCB_FAILED, RC_NOT_SUPPORTED), std::vector<std::string>{});
  EXPECT_EQ(reported(RCB_FAILED, RC_DELTA_PAIR_FAILED), std::vector<std::string>{});
  // One report per file: the pair once, under its final name with the
  // rebuilt size, never its components' working files.
  std::vector<std::string> restored = reported(RCB_RESTORED, 0);
  std::sort(restored.begin(), restored.end());
  EXPECT_EQ(restored, (std::vector<std::string>{"/keep", "/src", "/sub"}));
  for (const Report& r : reports)
    if (r.type == RCB_RESTORED && r.name.size() >= 4 &&
        r.name.compare(r.name.size() - 4, 4, "/sub") == 0) {
      EXPECT_EQ(r.name.find("kvrtemp"), std::string::npos) << r.name;
      EXPECT_EQ(r.size, content('y').size());
    }
  EXPECT_EQ(readAll(dest + "/src/keep"), "kept as it was");
  EXPECT_TRUE(readAll(dest + "/src/sub") == content('y'));
  struct stat st {};
  ASSERT_EQ(lstat((dest + "/src/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, want.st_mode);
  EXPECT_EQ(st.st_mtime, want.st_mtime);
  EXPECT_FALSE(workingFilesLeft());
}

// A final name the rebuilt file cannot be moved onto (a directory that is
// not empty): the pair is reported failed, what was there stays, and no
// working file is left.
TEST_F(SubfileClassicRestore, AFailedRebuildIsReportedAndLeavesTheFinalNameAlone) {
  ASSERT_EQ(mkdir((dest + "/src").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dest + "/src/sub").c_str(), 0700), 0);
  write(dest + "/src/sub/kept", "kept");
  EXPECT_EQ(restore(), 0) << fx->serverLog();
  EXPECT_EQ(reported(RCB_FAILED, RC_DELTA_PAIR_FAILED), std::vector<std::string>{"/sub"});
  const std::vector<std::string> restored = reported(RCB_RESTORED, 0);
  EXPECT_EQ(std::count(restored.begin(), restored.end(), "/sub"), 0) << "a failure reported as restored";
  EXPECT_EQ(std::count(restored.begin(), restored.end(), "/keep"), 1);
  EXPECT_EQ(readAll(dest + "/src/sub/kept"), "kept");
  EXPECT_EQ(readAll(dest + "/src/keep"), "kept as it was");
  EXPECT_FALSE(workingFilesLeft());
}

// The pair's final name holds a file nobody may write: the access question
// is asked before the delta is written; skipping keeps the local file and
// leaves no working file, going on rebuilds the file.
TEST_F(SubfileClassicRestore, AFinalNameThatCannotBeWrittenIsAskedAboutFirst) {
  ASSERT_EQ(mkdir((dest + "/src").c_str(), 0755), 0);
  for (int answer : {RC_CONTINUE, RP_ANSWER_RETRY}) {
    SCOPED_TRACE(answer);
    reports.clear();
    write(dest + "/src/sub", "local");
    ASSERT_EQ(chmod((dest + "/src/sub").c_str(), 0444), 0);
    gExistsAnswer = RP_ANSWER_YES;
    gAccessAnswer = answer;
    EXPECT_EQ(restore(), 0) << fx->serverLog();
    gExistsAnswer = RC_CONTINUE;
    gAccessAnswer = RC_CONTINUE;
    EXPECT_EQ(reported(RCB_ACCESS_DENIED, RC_ACCESS_DENIED), std::vector<std::string>{"/sub"});
    const bool rebuilt = answer == RP_ANSWER_RETRY;
    EXPECT_TRUE(readAll(dest + "/src/sub") == (rebuilt ? content('y') : std::string("local")));
    const std::vector<std::string> restored = reported(RCB_RESTORED, 0);
    EXPECT_EQ(std::count(restored.begin(), restored.end(), "/sub"), rebuilt ? 1 : 0);
    EXPECT_FALSE(workingFilesLeft());
    ASSERT_EQ(unlink((dest + "/src/sub").c_str()), 0);
  }
}

}  // namespace

// A restore of a deep directory brings the directories above the restored
// objects back with their stored attributes rather than making them bare:
// partial keeps the base directory, complete every stored ancestor.
TEST_F(RestBatchServerTest, MissingParentDirectoriesComeBackWithTheirStoredAttributes) {
  const std::string sub = src + "/sub";
  ASSERT_EQ(chmod(sub.c_str(), 0751), 0);
  ASSERT_EQ(chmod(src.c_str(), 0715), 0);
  ASSERT_EQ(chmod((sub + "/deeper").c_str(), 0753), 0);
  ASSERT_EQ(fx->storeTree(src), 0) << fx->serverLog();
  struct Case {
    int preserve;
    const char* under;  // the destination's directory that holds the base
    std::vector<std::pair<std::string, mode_t>> dirs;  // below dest, with their stored modes
  };
  const Case kCases[] = {
      {RL_PRESERVE_PARTIAL, "partial", {{"/deeper", 0753}}},
      {RL_PRESERVE_COMPLETE, "complete", {{sub + "/deeper", 0753}, {sub, 0751}, {src, 0715}}},
  };
  const std::string base = sub + "/deeper";
  dirContents = true;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.under);
    const std::string to = dest + "/" + c.under;
    ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
    ASSERT_EQ(restoreFrom(base, c.preserve, to, nullptr), 0) << fx->serverLog();
    for (const auto& d : c.dirs) {
      struct stat st {};
      ASSERT_EQ(stat((to + d.first).c_str(), &st), 0) << d.first;
      EXPECT_EQ(st.st_mode & 07777, d.second) << d.first;
    }
    EXPECT_EQ(readAll(to + (c.preserve == RL_PRESERVE_PARTIAL ? "/deeper" : base) + "/large"),
              readAll(base + "/large"));
  }
}

// A request for a directory's tree (no match-all) records the parents of
// what it lists; the one the list holds only as a parent, the request's own
// directory, comes back with its stored attributes.
TEST_F(RestBatchServerTest, ATreeRequestBringsBackItsOwnDirectoryWithItsStoredAttributes) {
  ASSERT_EQ(chmod((src + "/sub").c_str(), 0751), 0);
  ASSERT_EQ(chmod(src.c_str(), 0715), 0);
  ASSERT_EQ(fx->storeTree(src), 0) << fx->serverLog();
  ASSERT_EQ(restore(RL_PRESERVE_PARTIAL), 0) << fx->serverLog();
  const struct {
    std::string path;
    mode_t mode;
  } kDirs[] = {{dest + "/src", 0715}, {dest + "/src/sub", 0751}};
  for (const auto& d : kDirs) {
    struct stat st {};
    ASSERT_EQ(stat(d.path.c_str(), &st), 0) << d.path;
    EXPECT_EQ(st.st_mode & 07777, d.mode) << d.path;
  }
}

// A directory of the path to a restored link is swapped for a link to
// another directory right after the link is made, before the restore puts
// the times of the link's directory back: they never go to the directory
// the swapped-in link leads to. Beside it, nothing is swapped and the
// directory has its stored times back.
TEST_F(RestBatchServerTest, ALinksDirectoryTimesGoOnlyWhereTheLinkWasMade) {
  const std::vector<testsupport::TreeEntry> kTree = {
      {testsupport::TreeEntry::Dir, "a", 0, ""},
      {testsupport::TreeEntry::Dir, "a/b", 0, ""},
      {testsupport::TreeEntry::Symlink, "a/b/ln", 0, "elsewhere"},
  };
  const std::string deep = fx->makeTree("deep", kTree);
  ASSERT_FALSE(deep.empty());
  const struct timespec stored[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (deep + "/a/b").c_str(), stored, 0), 0);
  ASSERT_EQ(fx->storeTree(deep), 0) << fx->serverLog();
  const std::string decoy = fx->dir().file("decoy");
  ASSERT_EQ(mkdir(decoy.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((decoy + "/b").c_str(), 0755), 0);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (decoy + "/b").c_str(), old, 0), 0);
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "left alone");
    const std::string to = dest + (swap ? "/swapped" : "/plain");
    ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
    const std::string a = to + "/deep/a", wrote = swap ? a + ".away" : a;
    bool linked = false;
    gOnRestored = [&](const std::string& ll) {
      if (linked || ll != "/ln") return;
      linked = true;
      if (!swap) return;
      ASSERT_EQ(rename(a.c_str(), wrote.c_str()), 0);
      ASSERT_EQ(symlink(decoy.c_str(), a.c_str()), 0);
    };
    ASSERT_EQ(restoreFrom(deep, RL_PRESERVE_PARTIAL, to, nullptr), 0) << fx->serverLog();
    ASSERT_TRUE(linked);
    char text[64] = {};
    ASSERT_GT(readlink((wrote + "/b/ln").c_str(), text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "elsewhere");
    struct stat st {};
    ASSERT_EQ(stat((decoy + "/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    if (swap) continue;
    ASSERT_EQ(stat((wrote + "/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
  }
}

// ---- A scripted server on a socketpair ----

namespace {

class RestBatchPeerTest : public cutest::CuSessionTest {
 protected:
  // The bytes of a verb built in the session's send buffer: the peer sends
  // them as the server's answer.
  cutest::Bytes built(CuBuild& b) {
    const unsigned len = cuBuildFinish(b);
    return cutest::Bytes(b.verb, b.verb + len);
  }
  cutest::Bytes beginObjDataEnhanced(uint64_t id, const std::string& keyField) {
    CuBuild b{};
    EXPECT_EQ(cuBuildStart(sess, VB_BeginObjDataEnhanced, b), 0);
    cuPutU64(b, cuFieldOff(VB_BeginObjDataEnhanced, "versIdHi"),
             cuFieldOff(VB_BeginObjDataEnhanced, "versIdLo"), id);
    cuPutBin(b, cuFieldOff(VB_BeginObjDataEnhanced, "clientEncrKey"), keyField.data(),
             static_cast<unsigned>(keyField.size()));
    return built(b);
  }
  cutest::Bytes endTxn(unsigned vote, unsigned reason) {
    CuBuild b{};
    EXPECT_EQ(cuBuildStart(sess, VB_EndTxn, b), 0);
    cuPutU8(b, cuFieldOff(VB_EndTxn, "vote"), vote);
    cuPutU8(b, cuFieldOff(VB_EndTxn, "abortReasonCode"), reason);
    return built(b);
  }
  testsupport::TempDir dir;
};

}  // namespace

// The key field of an object header is the backup's: its marker leads the
// key. The writer's transformer decrypts with the key alone, so what the
// header carries must reach the restore data without the marker, and a
// field that is not ours fails the object with 4580.
TEST_F(RestBatchPeerTest, TransparentKeyOfAnObjectHeaderReachesTheTransformerWithoutItsMarker) {
  struct Case {
    std::string field;
    int want;
    const char* key;  // when want is 0
  };
  // A failed header leaves the rest of its answer unread: it comes last.
  const Case kCases[] = {
      {"KEY:secret", 0, "secret"},
      {"KEX:secret", RC_ENC_KEY_INVALID, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    void* ro = new_RestoreObj(sess, RP_BACKUP, record, nullptr);
    ASSERT_NE(ro, nullptr);
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->func = FUNC_RESTORE;
    const std::string where = dir.path() + "/";
    spec->srcFileSpec = fmNewFileSpec("/", where.c_str(), "f");
    char fs[] = "/", ll[] = "/f";
    std::string hl = dir.path();
    RestPlace_t place{};
    place.fs = place.destFs = fs;
    place.hl = place.destHl = hl.data();
    RestEntry_t e{};
    e.versId = 7;
    e.place = &place;
    e.ll = e.destLl = ll;
    Attrib attr{};
    attr.dep.mode = S_IFREG | 0600;
    uint8_t packed[RL_ATTRIB_ROOM];
    rlSetEntryAttrib(&e, &attr, packed);
    RestEntry_t* list[] = {&e};

    serverSends(beginObjDataEnhanced(7, c.field));
    serverSends(endTxn(1, 0));
    RestoreData_t rd{};
    rcSetupRestData(ro, spec, &rd);
    unsigned index = 99;
    EXPECT_EQ(ReceiveAndProcessVerbs(ro, spec, &rd, list, 1, &index), c.want);
    if (c.want == 0) {
      EXPECT_EQ(rd.keyMode, RW_KEY_TRANSPARENT);
      EXPECT_STREQ(rd.transparentKey, c.key);
    }
    rcDestroyRestData(&rd);
    delete_RestoreSpec(spec);
    delete_RestoreObj(ro);
  }
}

// The objects of a batch are found by id among the entries not yet done,
// whatever order the server sends them in; each is reported with its own
// names and attributes, and an id the batch does not hold ends the stream.
TEST_F(RestBatchPeerTest, ABatchStreamFindsEachObjectByIdInAnyOrder) {
  struct Case {
    const char* what;
    std::vector<uint64_t> sent;  // the ids the server streams
    int want;
    std::vector<std::string> restored;  // the reported names, in order
  };
  // Entries a (11), b (12), c (13) and d, a second destination of 11.
  const Case kCases[] = {
      {"in the order asked", {11, 12, 13, 11}, 0, {"/a", "/b", "/c", "/d"}},
      {"out of order", {13, 11, 12, 11}, 0, {"/c", "/a", "/b", "/d"}},
      {"an id not in the batch", {12, 14}, RC_UNEXPECTED, {"/b"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string where = dir.path() + "/" + std::to_string(&c - kCases);
    ASSERT_EQ(mkdir(where.c_str(), 0700), 0);
    std::vector<Report> reports;
    gReports = &reports;
    void* ro = new_RestoreObj(sess, RP_BACKUP, record, nullptr);
    ASSERT_NE(ro, nullptr);
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->func = FUNC_RESTORE;
    spec->srcFileSpec = fmNewFileSpec("/", (where + "/").c_str(), "*");
    char fs[] = "/";
    std::string hl = where;
    char names[4][3] = {"/a", "/b", "/c", "/d"};
    const uint64_t ids[4] = {11, 12, 13, 11};
    RestPlace_t place{};
    place.fs = place.destFs = fs;
    place.hl = place.destHl = hl.data();
    RestEntry_t e[4]{};
    uint8_t packed[4][RL_ATTRIB_ROOM];
    RestEntry_t* list[4];
    for (int i = 0; i < 4; ++i) {
      e[i].versId = ids[i];
      e[i].place = &place;
      e[i].ll = e[i].destLl = names[i];
      Attrib attr{};
      attr.dep.mode = S_IFREG | 0600;
      attr.dep.uid = getuid();
      attr.dep.gid = getgid();
      rlSetEntryAttrib(&e[i], &attr, packed[i]);
      e[i].size = 0;
      list[i] = &e[i];
    }
    for (uint64_t id : c.sent) {
      serverSends(cutest::VerbMaker(VB_BeginObjData)
                      .u32("versIdHi", static_cast<unsigned>(id >> 32))
                      .u32("versIdLo", static_cast<unsigned>(id))
                      .done());
      serverSends(cutest::VerbMaker(VB_EndObjData)
                      .u32("versIdHi", static_cast<unsigned>(id >> 32))
                      .u32("versIdLo", static_cast<unsigned>(id))
                      .done());
    }
    if (c.want == 0) serverSends(endTxn(1, 0));
    RestoreData_t rd{};
    rcSetupRestData(ro, spec, &rd);
    unsigned index = 99;
    EXPECT_EQ(ReceiveAndProcessVerbs(ro, spec, &rd, list, 4, &index), c.want);
    std::vector<std::string> restored;
    for (const Report& r : reports)
      if (r.type == RCB_RESTORED) restored.push_back(r.name.substr(where.size()));
    EXPECT_EQ(restored, c.restored);
    for (const std::string& n : c.restored) {
      struct stat st {};
      EXPECT_EQ(stat((where + n).c_str(), &st), 0) << n;
    }
    rcDestroyRestData(&rd);
    delete_RestoreSpec(spec);
    delete_RestoreObj(ro);
    gReports = nullptr;
  }
}
