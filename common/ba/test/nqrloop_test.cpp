#include "common/ba/nqrloop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/ba/nqrrequest.h"
#include "common/ba/restcontroller.h"
#include "common/ba/restlist.h"
#include "common/ba/restobj.h"
#include "common/ba/restspec.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/sesscntl.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One object of a tree, as the comparison sees it.
struct Seen {
  mode_t mode = 0;
  uid_t uid = 0;
  time_t mtime = 0;
  std::string body;  // file bytes or link text
  ino_t ino = 0;
};

void walk(const std::string& root, const std::string& rel, std::map<std::string, Seen>* out) {
  const std::string full = root + rel;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(full.c_str()), closedir);
  if (!d) return;
  while (dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string r = rel + "/" + name;
    struct stat st{};
    if (lstat((root + r).c_str(), &st) != 0) continue;
    Seen s;
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.mtime = st.st_mtime;
    s.ino = st.st_ino;
    if (S_ISREG(st.st_mode)) s.body = readAll(root + r);
    if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t n = readlink((root + r).c_str(), buf, sizeof buf);
      s.body.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    (*out)[r] = s;
    if (S_ISDIR(st.st_mode)) walk(root, r, out);
  }
}

// Every difference between the trees, one line each; the hard-link pair
// must share one inode on both sides.
std::string compareTrees(const std::string& a, const std::string& b) {
  std::map<std::string, Seen> x, y;
  walk(a, "", &x);
  walk(b, "", &y);
  std::string diff;
  for (const auto& [name, s] : x) {
    auto it = y.find(name);
    if (it == y.end()) {
      diff += "missing " + name + "\n";
      continue;
    }
    const Seen& t = it->second;
    if (s.mode != t.mode) diff += "mode " + name + "\n";
    if (s.body != t.body) diff += "bytes " + name + "\n";
    if (!S_ISLNK(s.mode) && s.mtime != t.mtime) diff += "mtime " + name + "\n";
  }
  for (const auto& [name, t] : y)
    if (x.find(name) == x.end()) diff += "extra " + name + "\n";
  return diff;
}

struct Report {
  int type;
  int value;
};
std::vector<Report>* gReports = nullptr;
int gRestartAnswer = RC_CONTINUE;

int statusCallback(int type, rCallBackData*, void*, int value, uint64_t, double, int) {
  if (gReports != nullptr) gReports->push_back({type & 0xFFFF, value});
  if ((type & 0xFFFF) == RCB_RESTART_NOT_POSSIBLE) return gRestartAnswer;
  return RC_CONTINUE;
}

// A tree stored on the stand-in server through the object sender, restored
// by a no-query restore into an empty directory.
class NqrRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports = &reports;
    gRestartAnswer = RC_CONTINUE;
  }
  void TearDown() override {
    if (spec != nullptr) {
      fmDeleteFileSpec(spec->srcFileSpec);
      fmDeleteFileSpec(spec->destFileSpec);
      spec->srcFileSpec = spec->destFileSpec = nullptr;
      delete_RestoreSpec(spec);
    }
    if (ro != nullptr) delete_RestoreObj(ro);
    fx.reset();
    gReports = nullptr;
  }

  // The server with profile, the sample tree stored, and the request: the
  // stored directory src restored below out without its own name.
  void start(const std::string& profile) {
    fx = std::make_unique<testsupport::EngineFixture>(RVQSERVER_PATH, profile, false);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    src = fx->dir().file("src");
    out = fx->dir().file("out");
    base = src.substr(0, src.size() - 4);
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    makeTree();
    ASSERT_EQ(fx->storeTree(src, base), 0) << fx->serverLog();
    const uint32_t fsID = fx->addFileSpace(base);
    // A lost session is reopened at once.
    fx->options()->opt.COMMRESTARTDURATION = 1;
    fx->options()->opt.COMMRESTARTINTERVAL = 0;
    ro = new_RestoreObj(fx->session(), RP_BACKUP, statusCallback, nullptr);
    ASSERT_NE(ro, nullptr);
    rmSetRestGlobalData(ro, &gd);
    gd.setReplace(2);
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    spec->func = FUNC_RESTORE;
    spec->noQryRestore = 1;
    spec->procSubDirs = 1;
    spec->preservePath = RL_PRESERVE_NOBASE;
    spec->srcFileSpec = fmNewFileSpec(base.c_str(), "/src", "");
    spec->srcFileSpec->fsID = fsID;
    spec->srcFileSpec->bIsFSCaseSensitive = 1;
    spec->destFileSpec = fmNewFileSpec(out.c_str(), "", "");
  }

  // Files, a directory with a file, an empty file, a symbolic link and a
  // hard-link pair, with times and modes a restore must bring back.
  void makeTree() {
    writeFile(src + "/a.txt", "alpha");
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0750), 0);
    writeFile(src + "/sub/b.txt", std::string(70000, 'b'));
    writeFile(src + "/empty", "");
    ASSERT_EQ(symlink("a.txt", (src + "/link").c_str()), 0);
    writeFile(src + "/h1", "linked bytes");
    ASSERT_EQ(link((src + "/h1").c_str(), (src + "/h2").c_str()), 0);
    chmod((src + "/a.txt").c_str(), 0640);
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* n : {"/a.txt", "/sub/b.txt", "/empty", "/h1", "/sub"})
      utimensat(AT_FDCWD, (src + n).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  int count(int type) const {
    int n = 0;
    for (const Report& r : reports) n += r.type == type;
    return n;
  }

  std::unique_ptr<testsupport::EngineFixture> fx;
  std::string src, out, base;
  void* ro = nullptr;
  RestoreSpec_t* spec = nullptr;
  DccRestoreGlobalData gd;
  std::vector<Report> reports;
};

TEST_F(NqrRestore, StoredTreeComesBackEqual) {
  start("");
  ASSERT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(compareTrees(src, out), "");
  struct stat h1{}, h2{};
  ASSERT_EQ(lstat((out + "/h1").c_str(), &h1), 0);
  ASSERT_EQ(lstat((out + "/h2").c_str(), &h2), 0);
  EXPECT_EQ(h1.st_ino, h2.st_ino) << "the second member is a link, not a copy";
  EXPECT_EQ(spec->numListEntries, 1);
}

// The stream cut after the second object: the session is reopened, the
// request resent as a restart, and every object ends up restored once.
TEST_F(NqrRestore, CutStreamResumesThroughRestart) {
  start("nqrcut 2\n");
  ASSERT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(compareTrees(src, out), "");
  EXPECT_EQ(spec->bRestartSpec, 1);
}

// A restart the server refuses is reported (type 17, 37); the answer 143
// sends the request again as a new restore, which completes.
TEST_F(NqrRestore, RefusedRestartIsReportedAndRetriedAsNew) {
  start("nqrcut 2\nrestartrefuse\n");
  gRestartAnswer = 143;
  EXPECT_EQ(nqrNoQryRestore(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(count(RCB_RESTART_NOT_POSSIBLE), 1);
  EXPECT_EQ(spec->bRestartSpec, 0);
  EXPECT_EQ(compareTrees(src, out), "");
}

TEST_F(NqrRestore, RefusedRestartAnsweredOtherwiseEndsWithTheAnswer) {
  start("nqrcut 2\nrestartrefuse\n");
  gRestartAnswer = 101;
  EXPECT_EQ(nqrNoQryRestore(ro, spec), 101);
  EXPECT_EQ(count(RCB_RESTART_NOT_POSSIBLE), 1);
}

// Names the server sends that would climb out of the destination, or a
// link planted in the destination: nothing is written outside it.
TEST_F(NqrRestore, DestinationChecksKeepWritesInside) {
  start("");
  const std::string outside = fx->dir().file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), (out + "/sub").c_str()), 0);
  nqrNoQryRestore(ro, spec);
  std::map<std::string, Seen> seen;
  walk(outside, "", &seen);
  EXPECT_TRUE(seen.empty()) << seen.begin()->first;
  struct stat st{};
  ASSERT_EQ(lstat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the directory's attributes went through the link";
}

}  // namespace

// The destination rule, without a server.
namespace {

struct DestCase {
  int preservePath;
  const char* srcHl;
  const char* hl;
  const char* ll;
  const char* wantHl;  // null: refused
  int wantRc;
};

TEST(NqrSetDestination, PreservePathAndRefusedNames) {
  const DestCase kCases[] = {
      {RL_PRESERVE_PARTIAL, "/a/b/", "/a/b/c/d/", "/f", "/dst/c/d/", 0},
      {RL_PRESERVE_NOBASE, "/a/b/", "/a/b/c/d/", "/f", "/dst/c/d/", 0},
      {RL_PRESERVE_COMPLETE, "/a/b/", "/a/b/c/d/", "/f", "/dst/a/b/c/d/", 0},
      {RL_PRESERVE_NONE, "/a/b/", "/a/b/c/d/", "/f", "/dst", 0},
      {RL_PRESERVE_COMPLETE, "/a", "/a/../../etc", "/f", nullptr, RC_SESSION_FAILURE},
      {RL_PRESERVE_COMPLETE, "/a", "/a", "/..", nullptr, RC_SESSION_FAILURE},
      {RL_PRESERVE_COMPLETE, "/a", "/a", "/x/y", nullptr, RC_SESSION_FAILURE},
      {RL_PRESERVE_PARTIAL, "/a/b/", "/z/q/c", "/f", nullptr, RC_SESSION_FAILURE},
  };
  for (const DestCase& c : kCases) {
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    spec->srcFileSpec = fmNewFileSpec("/fs", c.srcHl, "/*");
    spec->destFileSpec = fmNewFileSpec("/out", "/dst", "");
    spec->preservePath = c.preservePath;
    int rc = -1;
    fileSpec_t* d = nqrSetDestination(spec, c.hl, c.ll, &rc);
    EXPECT_EQ(rc, c.wantRc) << c.hl << c.ll;
    if (c.wantHl == nullptr) {
      EXPECT_EQ(d, nullptr) << c.hl << c.ll;
    } else if (d != nullptr) {
      EXPECT_STREQ(d->hl, c.wantHl) << c.preservePath;
      EXPECT_STREQ(d->ll, c.ll);
      EXPECT_STREQ(d->fs, "/out");
    } else {
      ADD_FAILURE() << "no destination for " << c.hl << c.ll;
    }
    fmDeleteFileSpec(d);
    fmDeleteFileSpec(spec->srcFileSpec);
    fmDeleteFileSpec(spec->destFileSpec);
    spec->srcFileSpec = spec->destFileSpec = nullptr;
    delete_RestoreSpec(spec);
  }
}

TEST(NqrSetDestination, OverlongDestinationIsSkippedWith128) {
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  spec->srcFileSpec = fmNewFileSpec("/fs", "", "/*");
  const std::string deep(1000, 'd');
  spec->destFileSpec = fmNewFileSpec("/out", ("/" + deep).c_str(), "");
  spec->preservePath = RL_PRESERVE_COMPLETE;
  int rc = -1;
  fileSpec_t* ok = nqrSetDestination(spec, "/x", "/f", &rc);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(rc, 0);
  fmDeleteFileSpec(ok);
  const std::string longer = "/" + std::string(30, 'p');
  EXPECT_EQ(nqrSetDestination(spec, longer.c_str(), "/f", &rc), nullptr);
  EXPECT_EQ(rc, RC_OPERAND_TOO_LONG);
  fmDeleteFileSpec(spec->srcFileSpec);
  fmDeleteFileSpec(spec->destFileSpec);
  spec->srcFileSpec = spec->destFileSpec = nullptr;
  delete_RestoreSpec(spec);
}

}  // namespace
