// The inventory loader against the stand-in server: a file space backed up
// with the client's own insert builders comes back the same into the
// directory tree and into the disk cache.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/ba/pipeline/walkcalls.h"
#include "common/ba/walk/bacache.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/walk/dirtree.h"
#include "common/ba/walk/invload.h"
#include "common/cu/cubackup.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/netattrib.h"
#include "common/pol/policy.h"
#include "common/testsupport/fakepolicy.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/test/srvclient.h"

namespace {

constexpr unsigned kDirs = 100;
constexpr unsigned kFilesPerDir = 199;  // with the directories 20,000 objects
// The 100 directories fill half of one transaction; the 19,900 files take 100 transactions, the
// last of them with 100 objects.
constexpr unsigned kPerTxn = 200;
// Enhanced sign-on, grouping (15) and the normalised verbs (29).
constexpr char kProfile[] = "funcmap 02010004000000000000000000000000\n";

// The attribute block of object n: its size tells the objects apart.
std::vector<unsigned char> attribBlock(unsigned n, bool dir) {
  // The block starts out all zero, so a field not set below goes out as zero.
  std::vector<unsigned char> b(NAH_LEN);
  b[NAH_OFF_MAJOR] = 7;
  b[NAH_OFF_HDRLEN] = NAH_LEN;
  b[NAH_OFF_PLATFORM] = ATTRIB_OS_UNIX;
  b[NAH_OFF_FSTYPE] = 3;
  b[NAH_OFF_CLIENT] = 1;
  // Only the low half of the eight-byte size is written and the high half stays zero: object 704
  // gets size 1704.
  SetFour(b.data() + NAH_OFF_SIZE + 4, 1000 + n);
  SetTwo(b.data() + NAH_OFF_OBJTYPE,
         (dir ? ATTRIB_KIND_DIR : ATTRIB_KIND_FILE) | ATTRIB_SUB_ORDINARY);
  return b;
}

int noStatus(int, TxnBlock*, void*) { return RC_CONTINUE; }

// What the tree and the cache are compared on. The path is the map key, so comparing two maps
// compares the paths and these three values.
struct Entry {
  uint64_t id;
  uint64_t size;
  uint16_t type;
  bool operator==(const Entry& o) const { return id == o.id && size == o.size && type == o.type; }
};

class InvLoadServer : public srvtest::ClientSessionTest {
 protected:
  void SetUp() override {
    ClientSessionTest::SetUp();
    // A fatal failure in the base's SetUp returns only from that function, so it is tested for
    // here before the session is used.
    if (HasFatalFailure()) return;
    start(kProfile);
    ASSERT_EQ(signOn(srvtest::kNodePswd), 0) << server->log();
    sess->sessSetPolicy(sess, &policy.pol);
    sess->sessSetString(sess, SESS_PLATFORM, const_cast<char*>("Linux"));
    sess->sessSetString(sess, SESS_OWNER, const_cast<char*>(""));
  }
  void TearDown() override {
    // sess can still be null when SetUp failed early. The policy is a member of the fixture, so
    // the session lets go of it before the base tears down.
    if (sess != nullptr) sess->sessSetPolicy(sess, nullptr);
    ClientSessionTest::TearDown();
  }
  // Sends one object inside the transaction the caller has opened. Type 2 is a directory, type 1 a
  // file; n ends up in the object's size.
  void insert(const char* hl, const std::string& ll, uint8_t objType, unsigned n) {
    fileSpec_t* spec = fmNewFileSpec("/home", hl, ll.c_str());
    ASSERT_NE(spec, nullptr);
    spec->fsID = 1;
    const std::vector<unsigned char> info = attribBlock(n, objType == 2);
    const int rc = cuBackInsEnh(sess, spec, objType, 5, 6, "", info.data(),
                                static_cast<uint16_t>(info.size()), 0, 2, nullptr, nullptr, 0,
                                nullptr, 0);
    // The spec is freed before the result is checked, since a failing ASSERT leaves the function
    // at once.
    fmDeleteFileSpec(spec);
    ASSERT_EQ(rc, 0);
  }
  // One counter n runs through both lists in the order sent: directory d gets n = d, file f of
  // directory d gets n = 100 + 199 * d + f. The size expected at the end of the test depends on
  // this order.
  void fill() {
    std::vector<std::pair<std::string, std::string>> dirs, files;
    for (unsigned d = 0; d < kDirs; ++d) {
      const std::string dir = "/d" + std::to_string(d);
      dirs.push_back({"/home", dir});
      for (unsigned f = 0; f < kFilesPerDir; ++f)
        files.push_back({"/home" + dir, "/f" + std::to_string(f)});
    }
    unsigned n = 0;
    // An ASSERT in the lambda leaves only the lambda, so each call is wrapped to stop fill as
    // well.
    auto send = [&](const std::vector<std::pair<std::string, std::string>>& objs, uint8_t type) {
      for (size_t first = 0; first < objs.size(); first += kPerTxn) {
        ASSERT_EQ(cuBeginTxn(sess), 0);
        for (size_t i = first; i < objs.size() && i < first + kPerTxn; ++i)
          ASSERT_NO_FATAL_FAILURE(insert(objs[i].first.c_str(), objs[i].second, type, n++));
        // The return code and the vote are checked separately: a transaction counts as stored only
        // if the vote comes back as commit.
        unsigned char vote = CU_VOTE_COMMIT, reason = 0;
        ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0);
        ASSERT_EQ(vote, CU_VOTE_COMMIT) << int(reason) << server->log();
      }
    };
    ASSERT_NO_FATAL_FAILURE(send(dirs, 2));
    ASSERT_NO_FATAL_FAILURE(send(files, 1));
  }
  backupSpec spec(fileSpec_t* fs) {
    backupSpec s = baInitDefaultSpec(fs, BACKTYPE_INCREMENTAL);
    s.isEntireFilespace = 1;
    s.inventoryMode = 1;
    return s;
  }

  testsupport::FakePolicy policy;
  testsupport::TempDir cacheDir;
};

// Both loads use the same backup object and the same two passes, directories and then files. Each
// result is flattened into a map from full path to Entry, and the maps must be equal.
TEST_F(InvLoadServer, TreeAndCacheHoldTheSameInventory) {
  ASSERT_NO_FATAL_FAILURE(fill());
  fileSpec_t* fs = fmNewFileSpec("/home", "/", "/*");
  ASSERT_NE(fs, nullptr);
  fs->fsID = 1;
  fs->bIsFSCaseSensitive = 1;
  txnInstallWalkCalls();  // the backup object's producer is the pipeline's
  backupPrivObject_t* bo = baNewBackupObj(sess, noStatus, nullptr, nullptr, nullptr);
  ASSERT_NE(bo, nullptr);

  // Into the tree.
  bo->dirTree = dtCreate(1, nullptr);
  ASSERT_NE(bo->dirTree, nullptr);
  backupSpec inTree = spec(fs);
  ASSERT_EQ(FillDirTree(bo, INV_LOAD_DIRS, &inTree), 0) << server->log();
  ASSERT_EQ(FillDirTree(bo, INV_LOAD_FILES, &inTree), 0) << server->log();
  std::map<std::string, Entry> fromTree;
  for (unsigned d = 0; d < kDirs; ++d) {
    const std::string dir = "/home/d" + std::to_string(d);
    // Sets the directory whose entries the dtGetNext calls below walk; they return null after the
    // last one. The names carry their leading slash, so dir + name gives "/home/d3/f7".
    ASSERT_EQ(dtStrtExam(bo->dirTree, dir.c_str(), 1), 1) << dir;
    Attrib a{};
    uint64_t id = 0;
    for (char* name = dtGetNext(bo->dirTree, DT_NEXT_FILE, &a, &id); name != nullptr;
         name = dtGetNext(bo->dirTree, DT_NEXT_FILE, &a, &id))
      fromTree[dir + name] = {id, a.size, a.type};
  }
  // The directories are entries of "/home" themselves and are collected in a walk of their own,
  // which makes 200 entries for each directory.
  ASSERT_EQ(dtStrtExam(bo->dirTree, "/home", 1), 1);
  {
    Attrib a{};
    uint64_t id = 0;
    for (char* name = dtGetNext(bo->dirTree, DT_NEXT_SUBDIR, &a, &id); name != nullptr;
         name = dtGetNext(bo->dirTree, DT_NEXT_SUBDIR, &a, &id))
      fromTree[std::string("/home") + name] = {id, a.size, a.type};
  }
  baDeleteDirTree(bo);

  // Into the disk cache.
  backupSpec inCache = spec(fs);
  inCache.diskCacheMethod = 1;
  snprintf(inCache.diskCacheLocation, sizeof inCache.diskCacheLocation, "%s",
           cacheDir.path().c_str());
  // The test owns the cache: it is initialised before the load, queried, then closed and deleted
  // here.
  inCache.diskCache = new baCache(BACACHE_KEYSIZE_UNKNOWN, BACACHE_DATA_SIZE);
  ASSERT_EQ(inCache.diskCache->baCacheInit("/home", inCache.diskCacheLocation, 0), 0);
  ASSERT_EQ(FillDirTree(bo, INV_LOAD_DIRS, &inCache), 0) << server->log();
  ASSERT_EQ(FillDirTree(bo, INV_LOAD_FILES, &inCache), 0) << server->log();
  std::map<std::string, Entry> fromCache;
  // The lambda captures nothing, so that it can be passed as a plain callback; the map reaches it
  // through ctx.
  auto collect = [](const char* key, baCacheRecord* rec, void* ctx) {
    (*static_cast<std::map<std::string, Entry>*>(ctx))[key] = {rec->objId, rec->attrib.size,
                                                               rec->attrib.type};
    return 0;
  };
  ASSERT_EQ(inCache.diskCache->baCacheQuery(collect, &fromCache, 1, ""), 0);
  inCache.diskCache->baCacheClose(1);
  delete inCache.diskCache;

  EXPECT_EQ(fromTree.size(), size_t{kDirs} * (kFilesPerDir + 1));
  EXPECT_TRUE(fromTree == fromCache);
  // 1000 + 100 + 3 * 199 + 7 = 1704. The lookup would insert a missing key, so it comes after the
  // size and equality checks.
  EXPECT_EQ(fromTree["/home/d3/f7"].size, 1000u + kDirs + 3 * kFilesPerDir + 7);
  baDeleteBackupObj(bo);
  fmDeleteFileSpec(fs);
}

}  // namespace
