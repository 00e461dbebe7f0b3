#include "common/ba/restbatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/ba/restlist.h"
#include "common/ba/restobj.h"
#include "common/ba/restprep.h"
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

int record(int type, rCallBackData* rec, void*, int value, uint64_t, double, int) {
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
    spec->destFileSpec = fmNewFileSpec("/", (dest + "/").c_str(), "");
    int rc = rpSetupRestSpec(ro, spec);
    if (rc == 0) rc = rpPreRestoreProcessing(ro, spec);
    if (rc == 0) rc = rpDoIt(ro, spec);
    rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
    delete_RestoreObj(ro);
    return rc;
  }
  std::vector<Report> reports;
  std::unique_ptr<testsupport::EngineFixture> fx;
  std::string src, dest;
};

TEST_F(RestBatchServerTest, RestoresTheStoredTreeIntoAnEmptyDirectory) {
  ASSERT_EQ(restore(RL_PRESERVE_PARTIAL), 0) << fx->serverLog();
  const std::string out = dest + "/src";
  for (const testsupport::TreeEntry& e : testsupport::sampleTreeEntries()) {
    const std::string want = src + "/" + e.path, got = out + "/" + e.path;
    struct stat a {}, b {};
    ASSERT_EQ(lstat(want.c_str(), &a), 0) << want;
    ASSERT_EQ(lstat(got.c_str(), &b), 0) << got;
    EXPECT_EQ(a.st_mode, b.st_mode) << e.path;
    if (e.kind == testsupport::TreeEntry::File || e.kind == testsupport::TreeEntry::HardLink) {
      EXPECT_EQ(readAll(want), readAll(got)) << e.path;
      EXPECT_EQ(a.st_mtime, b.st_mtime) << e.path;
    }
    if (e.kind == testsupport::TreeEntry::Symlink) {
      char t[256] = {};
      ASSERT_GT(readlink(got.c_str(), t, sizeof t - 1), 0) << got;
      EXPECT_EQ(std::string(t), e.target);
    }
  }
  struct stat p1 {}, p2 {};
  ASSERT_EQ(stat((out + "/pair1").c_str(), &p1), 0);
  ASSERT_EQ(stat((out + "/sub/pair2").c_str(), &p2), 0);
  EXPECT_EQ(p1.st_ino, p2.st_ino);
  EXPECT_GE(p1.st_nlink, 2u);
}

}  // namespace
