#include "common/fio/fiodir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/filem/fmname.h"
#include "common/filem/fsstats.h"
#include "common/fio/pbbind.h"
#include "common/fio/test/fiotestutil.h"
#include "common/mem/mempool.h"
#include "common/pol/policy.h"
#include "common/pol/test/policyfixture.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/policyfake.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/fssubsys.h"
#include "common/ut/deventcol.h"
#include "common/ut/globalrc.h"

using testsupport::TempDir;

namespace {

// Keeps the events the lists report.
class Events : public DEventCollector {
 public:
  Events() : DEventCollector(nullptr) {}
  int AddEvent(int msgNum, char* a, char* b, char* c) override {
    got.push_back({msgNum, std::string(a ? a : "") + "|" + (b ? b : "") + "|" + (c ? c : "")});
    return 0;
  }
  struct Ev {
    int msgNum;
    std::string inserts;
  };
  std::vector<Ev> got;
};

std::vector<std::string> namesOf(const S_DirEntNode* n) {
  std::vector<std::string> out;
  for (; n; n = n->next) out.emplace_back(n->name);
  return out;
}

struct Lists {
  int dirPool = rvqpCreate(4, __FILE__, __LINE__);
  int objPool = rvqpCreate(4, __FILE__, __LINE__);
  S_DirEntNode* dirs = reinterpret_cast<S_DirEntNode*>(1);  // the read must clear them
  S_DirEntNode* objs = reinterpret_cast<S_DirEntNode*>(1);
  ~Lists() {
    rvqpDestroy(dirPool, __FILE__, __LINE__);
    rvqpDestroy(objPool, __FILE__, __LINE__);
  }
};

class DirScan : public ::testing::Test {
 protected:
  TempDir tmp;
  // The temporary directory is the mounted file space.
  testsupport::FakeMounts mounts{tmp};
  fiotest::PublishedOptions opts;
  Events events;

  void SetUp() override {
    if (gRC) gRC->clearAllRC();
    mounts.setMounts("/dev/t " + tmp.path() + " ext4 rw 0 0\n");
  }
  void TearDown() override { getFileSubsystemInfoHandle()->caseSensitiveAware = 0; }
  void mkdir(const std::string& rel, mode_t mode = 0755) {
    ASSERT_EQ(::mkdir(tmp.file(rel).c_str(), mode), 0) << rel;
  }
  // Reads fs/hl into both lists, sorted.
  int read(const std::string& hl, Lists* l, fileNameLimits* limits = nullptr, int isDir = 1,
           const std::string& ll = "", cliFuncState_t state = 0) {
    fileSpec_t* spec = fmNewFileSpec(tmp.path().c_str(), hl.c_str(), ll.c_str());
    int rc = fioGetDirEntries2(nullptr, l->dirPool, l->objPool, spec, &l->dirs, &l->objs, state,
                               isDir, limits, 1, 1, 0, 0, &events, ctCLBackup, nullptr);
    fmDeleteFileSpec(spec);
    return rc;
  }
};

TEST_F(DirScan, EntriesListInByteOrderWithTheirDelimiter) {
  mkdir("d");
  for (const char* n : {"B", "a", "C"}) tmp.write(std::string("d/") + n, "x");
  mkdir("d/sub2");
  mkdir("d/Sub1");
  ASSERT_EQ(symlink("B", tmp.file("d/link").c_str()), 0);
  Lists l;
  ASSERT_EQ(read("/d", &l), RC_OK);
  EXPECT_EQ(namesOf(l.objs), (std::vector<std::string>{"/B", "/C", "/a", "/link"}));
  EXPECT_EQ(namesOf(l.dirs), (std::vector<std::string>{"/Sub1", "/sub2"}));
  // The link is listed as itself, not followed.
  const S_DirEntNode* link = l.objs->next->next->next;
  EXPECT_EQ(link->attrib.type & ATTRIB_SUBTYPE_MASK, ATTRIB_SUB_SYMLINK);
  EXPECT_EQ(link->attrib.type & ATTRIB_KIND_MASK, ATTRIB_KIND_FILE);
  EXPECT_EQ(l.dirs->attrib.type & ATTRIB_KIND_MASK, ATTRIB_KIND_DIR);
  EXPECT_EQ(l.objs->attrib.size, 1u);
  EXPECT_TRUE(events.got.empty());

  mkdir("empty");
  Lists e;
  EXPECT_EQ(read("/empty", &e), RC_OK);
  EXPECT_EQ(e.dirs, nullptr);
  EXPECT_EQ(e.objs, nullptr);
}

// Links archived as files are followed, and their attributes (those of the
// file they name) say so; a dangling one, and one that names a directory, are
// taken as themselves (the walk never descends through a link), and a looping
// one is marked and still listed. Any other read, and the archive without
// the option, follows nothing.
TEST_F(DirScan, FollowedLinks) {
  mkdir("d");
  mkdir("d/sub");
  tmp.write("d/f", "abc");
  ASSERT_EQ(symlink("f", tmp.file("d/tofile").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", tmp.file("d/dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", tmp.file("d/loop").c_str()), 0);
  ASSERT_EQ(symlink("sub", tmp.file("d/todir").c_str()), 0);
  struct Row {
    const char* name;
    uint16_t subtype;
    uint64_t size;
    int followed;
  };
  const std::vector<Row> asLinks = {{"/dangling", ATTRIB_SUB_SYMLINK, 7, 0},
                                    {"/f", ATTRIB_SUB_ORDINARY, 3, 0},
                                    {"/loop", ATTRIB_SUB_SYMLINK, 4, 0},
                                    {"/todir", ATTRIB_SUB_SYMLINK, 3, 0},
                                    {"/tofile", ATTRIB_SUB_SYMLINK, 1, 0}};
  std::vector<Row> followed = asLinks;
  followed[2] = {"/loop", ATTRIB_SUB_LOOPED_LINK, 0, 0};
  followed[4] = {"/tofile", ATTRIB_SUB_ORDINARY, 3, 1};
  struct Case {
    unsigned option;
    cliFuncState_t state;
    const std::vector<Row>& want;
  };
  const Case kCases[] = {{1, FIO_FUNC_STATE_ARCHIVE, followed},
                         {0, FIO_FUNC_STATE_ARCHIVE, asLinks},
                         {1, 0, asLinks},
                         {1, PB_OP_BACKUP_1, asLinks}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "option " << c.option << ", state " << c.state);
    opts.o.opt.ARCHSYMLINKASFILE = c.option;
    Lists l;
    ASSERT_EQ(read("/d", &l, nullptr, 1, "", c.state), RC_OK);
    EXPECT_EQ(namesOf(l.dirs), std::vector<std::string>{"/sub"});
    size_t i = 0;
    for (const S_DirEntNode* n = l.objs; n; n = n->next, ++i) {
      ASSERT_LT(i, c.want.size());
      const Row& w = c.want[i];
      SCOPED_TRACE(w.name);
      EXPECT_STREQ(n->name, w.name);
      EXPECT_EQ(n->attrib.type & ATTRIB_SUBTYPE_MASK, w.subtype);
      if (w.subtype != ATTRIB_SUB_LOOPED_LINK) EXPECT_EQ(n->attrib.size, w.size);
      EXPECT_EQ(n->attrib.linkFollowed, w.followed);
    }
    EXPECT_EQ(i, c.want.size());
  }

  // A single object read follows the same way.
  opts.o.opt.ARCHSYMLINKASFILE = 1;
  for (const Row& w :
       {Row{"/tofile", ATTRIB_SUB_ORDINARY, 3, 1}, Row{"/todir", ATTRIB_SUB_SYMLINK, 3, 0},
        Row{"/dangling", ATTRIB_SUB_SYMLINK, 7, 0}}) {
    SCOPED_TRACE(w.name);
    Lists l;
    ASSERT_EQ(read("/d", &l, nullptr, 0, w.name, FIO_FUNC_STATE_ARCHIVE), RC_OK);
    const S_DirEntNode* n = l.objs != nullptr ? l.objs : l.dirs;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->attrib.type & ATTRIB_SUBTYPE_MASK, w.subtype);
    EXPECT_EQ(n->attrib.size, w.size);
    EXPECT_EQ(n->attrib.linkFollowed, w.followed);
  }
}

TEST_F(DirScan, NamesTooLongAreRefusedWithTheirEvent) {
  if (!getenv("RVQ_TEST_BUILD_DIR")) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
  ASSERT_EQ(logtest::startMessages(), 0);
  mkdir("d");
  const std::string n200(200, 'n');
  tmp.write("d/" + n200, "x");
  tmp.write("d/ok", "x");
  // A 200-byte name over a limit of 100; a 300-byte name of a single object
  // (no file system keeps such a name, so it comes from the specification).
  fileNameLimits limits{static_cast<uint16_t>(tmp.path().size() + 2), 100};
  Lists l;
  ASSERT_EQ(read("/d", &l, &limits), RC_OK);
  EXPECT_EQ(namesOf(l.objs), std::vector<std::string>{"/ok"});
  ASSERT_EQ(events.got.size(), 1u);
  EXPECT_EQ(events.got[0].msgNum, FIO_MSG_NAME_TOO_LONG);
  EXPECT_EQ(events.got[0].inserts, tmp.path() + "|/d|/" + n200);
  EXPECT_EQ(gRC->get(), GlobalRC::msgLevel(FIO_MSG_NAME_TOO_LONG));
  EXPECT_GT(gRC->get(), 0);

  events.got.clear();
  gRC->clearAllRC();
  Lists one;
  const std::string n300(300, 'x');
  // The read runs to its end; the refused object is reported, not listed.
  EXPECT_EQ(read("/d", &one, nullptr, 0, "/" + n300), RC_OK);
  EXPECT_EQ(one.objs, nullptr);
  ASSERT_EQ(events.got.size(), 1u);
  EXPECT_EQ(events.got[0].msgNum, FIO_MSG_NAME_TOO_LONG);
  EXPECT_EQ(gRC->get(), GlobalRC::msgLevel(FIO_MSG_NAME_TOO_LONG));

  // The file space itself, named without path and name, has no name to be
  // too long.
  events.got.clear();
  gRC->clearAllRC();
  Lists root;
  EXPECT_EQ(read("", &root, &limits, 0, ""), RC_OK);
  EXPECT_TRUE(events.got.empty());
  EXPECT_EQ(gRC->get(), 0);
  logtest::stopMessages();
}

TEST_F(DirScan, TooLongNameIsCutAndMarkedByTheScan) {
  // The scan itself: a 300-byte object name comes back cut to 257 bytes
  // (delimiter and 256) and refused.
  const std::string n300(300, 'x');
  fileSpec_t* spec = fmNewFileSpec(tmp.path().c_str(), "", ("/" + n300).c_str());
  char path[FIO_SCAN_PATH_SIZE];
  snprintf(path, sizeof path, "%s", tmp.path().c_str());
  void* scan = nullptr;
  ASSERT_EQ(fioScanBegin(spec, 0, path, static_cast<uint16_t>(strlen(path)), FIO_SCAN_OTHERS, 0,
                         &scan, 0, nullptr, 0),
            RC_OK);
  S_DirEntNode node;
  memset(&node, 0, sizeof node);
  S_DirEntNode* np = &node;
  int len = 0;
  EXPECT_EQ(fioScanDirEntry(spec, &np, &len, scan, nullptr, 0), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(strlen(node.name), FIO_DIRENT_NAME_MAX + 1);
  EXPECT_EQ(len, static_cast<int>(FIO_DIRENT_FIXED + FIO_DIRENT_NAME_MAX + 2));
  EXPECT_EQ(fioScanDirEntry(spec, &np, &len, scan, nullptr, 0), RC_FINISHED);
  fioScanEnd(scan);
  fmDeleteFileSpec(spec);
}

TEST_F(DirScan, CaseDuplicatesAreRefusedWhenTheClientIsAware) {
  mkdir("d");
  mkdir("d/Data");
  mkdir("d/data");
  getFileSubsystemInfoHandle()->caseSensitiveAware = 1;
  Lists l;
  ASSERT_EQ(read("/d", &l), RC_OK);
  // Whichever the directory returned second is refused.
  ASSERT_EQ(namesOf(l.dirs).size(), 1u);
  ASSERT_EQ(events.got.size(), 1u);
  EXPECT_EQ(events.got[0].msgNum, FIO_MSG_CASE_DUPLICATE);

  getFileSubsystemInfoHandle()->caseSensitiveAware = 0;
  events.got.clear();
  Lists both;
  ASSERT_EQ(read("/d", &both), RC_OK);
  EXPECT_EQ(namesOf(both.dirs), (std::vector<std::string>{"/Data", "/data"}));
  EXPECT_TRUE(events.got.empty());
}

// The directory itself is a link, or is reached through one: the scan must
// not read the directory the link points to.
TEST_F(DirScan, ALinkSwappedInForTheDirectoryIsNotFollowed) {
  mkdir("target");
  tmp.write("target/secret", "x");
  ASSERT_EQ(symlink(tmp.file("target").c_str(), tmp.file("d").c_str()), 0);
  Lists l;
  EXPECT_NE(read("/d", &l), RC_OK);
  EXPECT_EQ(l.objs, nullptr);
  EXPECT_EQ(l.dirs, nullptr);
  Lists missing;
  EXPECT_EQ(read("/gone", &missing), RC_FIO_PATH_NOT_FOUND);

  // A link above the directory that neither root nor the reader owns is
  // refused too, and the refused read lists nothing, not even a nameless entry.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  mkdir("target/sub");
  tmp.write("target/sub/secret", "x");
  ASSERT_EQ(symlink(tmp.file("target").c_str(), tmp.file("via").c_str()), 0);
  ASSERT_EQ(lchown(tmp.file("via").c_str(), 65534, 65534), 0);
  Lists above;
  EXPECT_EQ(read("/via/sub", &above), RC_LINK_LOOP);
  EXPECT_EQ(above.objs, nullptr);
  EXPECT_EQ(above.dirs, nullptr);
}

TEST_F(DirScan, UnreadableDirectoryStopsOnlyItsOwnRead) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the read as another user";
  mkdir("d", 0755);
  mkdir("d/closed", 0700);
  tmp.write("d/closed/f", "x");
  tmp.write("d/f", "x");
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const int rc = testsupport::inChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 90;
    Lists closed;
    if (read("/d/closed", &closed) != RC_ACCESS_DENIED || closed.objs) return 91;
    Lists open;
    if (read("/d", &open) != RC_OK) return 92;
    if (namesOf(open.objs) != std::vector<std::string>{"/f"}) return 93;
    if (namesOf(open.dirs) != std::vector<std::string>{"/closed"}) return 94;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// A directory that cannot be read because its file space went away says so,
// rather than that the path is missing.
TEST_F(DirScan, AVanishedFileSpaceIsToldFromAMissingPath) {
  Lists l;
  EXPECT_EQ(read("/gone", &l), RC_FIO_PATH_NOT_FOUND);
  mounts.setMounts("");
  EXPECT_EQ(read("/gone", &l), RC_FS_NOT_AVAILABLE);
}

// The statistics of a read: the longest path, the counts, and the largest
// directory once the next one begins.
TEST_F(DirScan, StatisticsCountTheEntries) {
  mkdir("big");
  mkdir("big/sub");
  for (const char* n : {"f1", "f2", "f3"}) tmp.write(std::string("big/") + n, "x");
  mkdir("small");
  tmp.write("small/f", "x");
  fsStatsObject st("/t", 1);
  for (const char* hl : {"/big", "/small"}) {
    Lists l;
    fileSpec_t* spec = fmNewFileSpec(tmp.path().c_str(), hl, "");
    ASSERT_EQ(fioGetDirEntries2(nullptr, l.dirPool, l.objPool, spec, &l.dirs, &l.objs, 0, 1,
                                nullptr, 1, 1, 0, 0, &events, ctCLBackup, &st),
              RC_OK);
    fmDeleteFileSpec(spec);
  }
  EXPECT_EQ(st.curLocalDirs, 1u);
  EXPECT_EQ(st.curLocalFiles, 4u);
  EXPECT_EQ(st.curMaxPath, (tmp.path() + "/big/sub").size());
  EXPECT_EQ(st.curMaxDirCount, 3u);
  EXPECT_EQ(std::string(st.curMaxDirName), tmp.path() + "/big");
  EXPECT_EQ(st.curDirCount, 1u);
}

TEST_F(DirScan, SubdirectoriesExist) {
  mkdir("files");
  tmp.write("files/f", "x");
  mkdir("both");
  mkdir("both/sub");
  mkdir("none");
  const struct {
    const char* hl;
    int withFiles;
    bool want;
  } kCases[] = {{"/files", 0, false},
                {"/files", 1, true},
                {"/both", 0, true},
                {"/none", 1, false},
                {"/gone", 1, false}};
  for (const auto& c : kCases) {
    fileSpec_t* spec = fmNewFileSpec(tmp.path().c_str(), c.hl, "/x");
    EXPECT_EQ(fioDoSubdirsExist(spec, c.withFiles, 0, nullptr, 0), c.want) << c.hl;
    fmDeleteFileSpec(spec);
  }
}

TEST_F(DirScan, MakeDirPathCreatesWhatIsMissing) {
  mkdir("have");
  mkdir("V");
  tmp.write("file", "x");
  // A link below the file space is never followed, whoever owns it.
  ASSERT_EQ(symlink("V", tmp.file("lnk").c_str()), 0);
  const struct {
    const char* hl;
    int want;
    const char* exists;  // made by the call
    const char* errPath;
  } kCases[] = {
      {"/have/new", RC_OK, "have/new", ""},
      {"/a/b/c", RC_OK, "a/b/c", ""},
      {"/have", RC_OK, "have", ""},
      {"/file/sub", RC_FIO_NOT_A_DIR, nullptr, "/file"},
      {"/lnk/sub", RC_SYMLINK, nullptr, "/lnk"},
  };
  for (const auto& c : kCases) {
    fileSpec_t* spec = fmNewFileSpec(tmp.path().c_str(), c.hl, "/obj");
    char err[FIO_PATH_LIMIT] = "unset";
    EXPECT_EQ(fioMkDirPath(spec, err), c.want) << c.hl;
    if (c.exists) {
      struct stat st;
      EXPECT_EQ(stat(tmp.file(c.exists).c_str(), &st), 0) << c.hl;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.hl;
    }
    EXPECT_EQ(std::string(err), c.errPath[0] ? tmp.path() + c.errPath : "") << c.hl;
    fmDeleteFileSpec(spec);
  }
  // Nothing was made below the file, nor through the link.
  struct stat st;
  EXPECT_NE(stat(tmp.file("file/sub").c_str(), &st), 0);
  EXPECT_NE(stat(tmp.file("V/sub").c_str(), &st), 0);

  std::string deep = tmp.file("x/y/z");
  EXPECT_EQ(fioBuildPath(deep.data()), RC_OK);
  EXPECT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_NE(fioBuildPath(deep.data()), RC_OK);  // it exists: the last creation fails
  char empty[] = "";
  EXPECT_EQ(fioBuildPath(empty), -1);
}

// A read bound by the policy layer: a canned policy set and include/exclude
// statements give each entry its state and class.
struct BoundScan : ietest::PolicyFixture {
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PolicyFixture::SetUp());
    using namespace testsupport;
    r.areas = {psCat({psHeader("STD", 1), psClass("STD", 1, {psBcg(11, 30), psAcg(12, 5)}),
                      psClass("GOLD", 2, {psBcg(21, 60), psAcg(22, 5)})})};
  }
  void statements(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) ASSERT_EQ(stmt(t), 0) << t;
    ASSERT_EQ(pol->psqSendQuery(pol, r.session(), nullptr), 0);
  }
};

TEST_F(BoundScan, EntriesTakeTheirClassesAndExcludedDirectoriesAreLeftOut) {
  const std::string d = dir.file("d");
  statements(
      {"INCLUDE " + d + "/*.db gold", "EXCLUDE " + d + "/*.tmp", "EXCLUDE.DIR " + d + "/skip"});
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/keep").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/skip").c_str(), 0755), 0);
  for (const char* n : {"x.db", "y.tmp", "z"}) dir.write(std::string("d/") + n, "x");

  for (int mark : {0, 1}) {
    Lists l;
    fileSpec_t* spec = fmNewFileSpec(dir.path().c_str(), "/d", "");
    spec->markExcludedDirs = mark;
    ASSERT_EQ(fioGetDirEntries2(pol, l.dirPool, l.objPool, spec, &l.dirs, &l.objs, PB_OP_BACKUP, 1,
                                nullptr, 1, 1, 0, 0, nullptr, ctCLBackup, nullptr),
              RC_OK);
    fmDeleteFileSpec(spec);
    ASSERT_EQ(namesOf(l.objs), (std::vector<std::string>{"/x.db", "/y.tmp", "/z"})) << mark;
    const S_DirEntNode* db = l.objs;
    const S_DirEntNode* tmp = db->next;
    const S_DirEntNode* plain = tmp->next;
    EXPECT_EQ(pbGetState(&db->attrib), PB_STATE_INCLUDED);
    ASSERT_NE(db->attrib.boundClass, nullptr);
    EXPECT_STREQ(db->attrib.boundClass->name, "GOLD");
    EXPECT_EQ(pbGetState(&tmp->attrib), PB_STATE_EXCLUDED);
    EXPECT_EQ(pbGetState(&plain->attrib), PB_STATE_DEFAULT);
    ASSERT_NE(plain->attrib.boundClass, nullptr);
    EXPECT_STREQ(plain->attrib.boundClass->name, "DEFAULT");

    if (!mark) {
      EXPECT_EQ(namesOf(l.dirs), std::vector<std::string>{"/keep"});
    } else {
      // Listed, but marked as excluded.
      ASSERT_EQ(namesOf(l.dirs), (std::vector<std::string>{"/keep", "/skip"}));
      EXPECT_EQ(pbGetState(&l.dirs->next->attrib), PB_STATE_EXCLUDED);
    }
    EXPECT_NE(pbGetState(&l.dirs->attrib), PB_STATE_EXCLUDED);
  }
}

}  // namespace
