#include "common/ba/restbatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/ba/restlist.h"
#include "common/ba/restobj.h"
#include "common/ba/restprep.h"
#include "common/ba/restprompt.h"
#include "common/ba/restspec.h"
#include "common/filem/fmname.h"
#include "common/testsupport/enginefixture.h"
#include "common/unx/rcodes.h"

namespace {

struct Report {
  int type;
  int value;
  std::string name;
};
std::vector<Report>* gReports = nullptr;
int gExistsAnswer = RC_CONTINUE;  // the answer to the file-exists question

int record(int type, rCallBackData* rec, void*, int value, uint64_t, double, int) {
  if ((type & 0xFFFF) == RCB_FILE_EXISTS && gReports)
    gReports->push_back({RCB_FILE_EXISTS, value, rec && rec->ll ? rec->ll : ""});
  if ((type & 0xFFFF) == RCB_FILE_EXISTS) return gExistsAnswer;
  if (gReports)
    gReports->push_back({type & 0xFFFF, value,
                         std::string(rec && rec->hl ? rec->hl : "") + (rec && rec->ll ? rec->ll : "")});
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
    fx.reset();
  }
  // Restores src/* with its subdirectories into dest: rpDoIt's code.
  int restore(int preserve) {
    void* ro = new_RestoreObj(fx->session(), RP_BACKUP, record, nullptr);
    EXPECT_NE(ro, nullptr);
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->func = FUNC_RESTORE;
    spec->procSubDirs = 1;
    spec->preservePath = preserve;
    spec->srcFileSpec = fmNewFileSpec("/", src.c_str(), "/*");
    spec->srcFileSpec->fsID = fx->addFileSpace("/");
    spec->destFileSpec = fmNewFileSpec("/", (dest + "/").c_str(), "");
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
  std::unique_ptr<testsupport::EngineFixture> fx;
  std::string src, dest;
};

// The objects directly below the requested directory: plain, empty and
// hard-linked files, a directory with its attributes and a symbolic link.
TEST_F(RestBatchServerTest, RestoresTheStoredObjectsIntoAnEmptyDirectory) {
  ASSERT_EQ(restore(RL_PRESERVE_PARTIAL), 0) << fx->serverLog();
  const std::string out = dest + "/src";
  std::string seen;
  for (const Report& r : reports)
    seen += std::to_string(r.type) + ":" + std::to_string(r.value) + " " + r.name + "\n";
  SCOPED_TRACE(seen);
  int checked = 0;
  for (const testsupport::TreeEntry& e : testsupport::sampleTreeEntries()) {
    if (e.path.find('/') != std::string::npos) continue;
    ++checked;
    const std::string want = src + "/" + e.path, got = out + "/" + e.path;
    struct stat a {}, b {};
    ASSERT_EQ(lstat(want.c_str(), &a), 0) << want;
    ASSERT_EQ(lstat(got.c_str(), &b), 0) << got;
    EXPECT_EQ(a.st_mode, b.st_mode) << e.path;
    EXPECT_EQ(a.st_uid, b.st_uid) << e.path;
    if (e.kind == testsupport::TreeEntry::File) {
      EXPECT_TRUE(readAll(want) == readAll(got)) << e.path;
      EXPECT_EQ(a.st_mtime, b.st_mtime) << e.path;
    }
    if (e.kind == testsupport::TreeEntry::Symlink) {
      char t[256] = {};
      ASSERT_GT(readlink(got.c_str(), t, sizeof t - 1), 0) << got;
      EXPECT_EQ(std::string(t), e.target);
    }
  }
  EXPECT_EQ(checked, 5);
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

}  // namespace
