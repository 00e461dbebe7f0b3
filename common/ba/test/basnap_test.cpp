#include "common/ba/basnap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/ba/txnblock.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

// A snapshot plug-in that starts every snapshot it is asked for, as the
// wrapper does: the start raises the entry's use count and keeps its name.
class FakeSnapshot : public DccPISnapshot {
 public:
  int queryForPIType(int, const snapPICriteria_t* c, std::vector<void*>* out) override {
    lastCriteria = *c;
    out->push_back(this);
    return 0;
  }
  int setPIType(void*) override {
    initialised = 1;
    return 0;
  }
  int initializeSnapshot(kvrSnapVolumeList_t* vol, kvrSnapshotOptions_t*, uint32_t* h) override {
    snapControl* c = findByVolume(vol->srcVolName);
    if (c == nullptr) return RC_SNAP_NOT_IN_TABLE;
    c->snapHandle = ++lastHandle;
    c->snapState = SNAP_STATE_INIT;
    *h = c->snapHandle;
    return 0;
  }
  int preStartSnapshot(uint32_t, kvrSnapshotData_t*) override { return 0; }
  int startSnapshot(uint32_t h, kvrSnapshotData_t* d) override {
    if (startRc != 0) return startRc;
    ++starts;
    snprintf(d->volData.virtualVolName, sizeof d->volData.virtualVolName, "/snap%u", h);
    for (snapControl* c : {findByVolume("/home"), findByVolume("/var")})
      if (c != nullptr && c->snapHandle == h) {
        ++c->numInUse;
        c->snapState = SNAP_STATE_STARTED;
        c->virtualVolName = strdupMem(d->volData.virtualVolName);
      }
    return 0;
  }
  int shutdownSnapshot(uint32_t, int force) override {
    shutdowns += force;
    return 0;
  }
  static char* strdupMem(const char* s);

  snapPICriteria_t lastCriteria{};
  uint32_t lastHandle = 0;
  int starts = 0, shutdowns = 0, startRc = 0;
};

char* FakeSnapshot::strdupMem(const char* s) {
  kvrSnapVolumeList_t tmp{};
  tmp.srcVolName = const_cast<char*>(s);
  kvrSnapVolumeList_t* copy = nullptr;
  copyOneSnapElement(&tmp, &copy);
  char* out = copy->srcVolName;
  copy->srcVolName = nullptr;
  freeSnapList(copy);
  return out;
}

int yes() { return 1; }
int fakeQuery(SnapFeature, SnapProvider requested, SnapProvider* available, char*, int* mig) {
  *available = requested;
  if (mig != nullptr) *mig = 0;
  return 0;
}
int local(backupSpec*) { return 1; }
const baSnapPlatform_t kOffered = {yes, yes, yes, fakeQuery, local};

struct Reports {
  std::vector<int> rcs;
  static int cb(int code, TxnBlock* item, void* data) {
    if (code == 66) static_cast<Reports*>(data)->rcs.push_back(item->itemRc);
    return 140;
  }
};

class SnapshotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    sessGlobalInit();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    opts->opt.SNAPSHOTPROVIDERFS = BA_SNAP_WLF2;  // names each volume in its list element
    sess = new_SessionObject(opts, 0);
    ASSERT_NE(sess, nullptr);
    bo.sess = sess;
    bo.callback = Reports::cb;
    bo.callbackData = &reports;
  }
  void TearDown() override {
    baSetSnapPlatform(nullptr);
    for (backupSpec& s : specs) {
      if (s.snapVolumes != nullptr) delete_LinkedList(static_cast<LinkedList_t*>(s.snapVolumes));
      fmDeleteFileSpec(s.fileSpec);
    }
    delete_SessionObject(sess);
    sessGlobalDestroy();
    delete opts;
  }
  backupSpec* request(const char* fs, dsBackType_t type = BACKTYPE_INCREMENTAL) {
    backupSpec s{};
    s.fileSpec = fmNewFileSpec(fs, "/", "*");
    s.backType = type;
    s.objectType = BAOBJ_FILESPACE;
    specs.push_back(s);
    return &specs.back();
  }
  snapVolEntry_t* firstVolume(backupSpec* s) {
    auto* l = static_cast<LinkedList_t*>(s->snapVolumes);
    return static_cast<snapVolEntry_t*>(l->head->data);
  }
  clientOptions* opts = nullptr;
  Sess_o* sess = nullptr;
  backupPrivObject_t bo{};
  Reports reports;
  std::vector<backupSpec> specs = std::vector<backupSpec>();
  FakeSnapshot snap;

 public:
  SnapshotTest() { specs.reserve(8); }
};

TEST_F(SnapshotTest, ThisPlatformRefusesEveryRequestAndAnExplicitShadowCopyFails) {
  struct Case {
    dsBackType_t type;
    int vss;
    int want;
  } kCases[] = {{BACKTYPE_INCREMENTAL, 0, 0}, {BACKTYPE_SELECTIVE, 0, 0},
                {BACKTYPE_ARCHIVE, 0, 0},     {BACKTYPE_INCREMENTAL, 1, RC_SNAP_NO_PROVIDER}};
  for (const Case& c : kCases) {
    backupSpec* s = request("/home", c.type);
    s->vss = c.vss;
    s->snapshotProvider = BA_SNAP_KIPO;
    EXPECT_EQ(baHandleSnapshotPreProcess(&snap, s, sess), c.want) << c.type << c.vss;
    if (!c.vss) EXPECT_EQ(s->snapshotProvider, BA_SNAP_NONE) << c.type;
    EXPECT_EQ(BaCheckAndStartSnapshot(&bo, s, &snap, sess, 1, 0), 0);
  }
  EXPECT_EQ(snap.numItems(), 0u);
}

TEST_F(SnapshotTest, OneVolumeOfTwoRequestsIsStartedOnceAndUsedTwice) {
  baSetSnapPlatform(&kOffered);
  backupSpec* a = request("/home");
  backupSpec* b = request("/home");
  ASSERT_EQ(baHandleSnapshotPreProcess(&snap, a, sess), 0);
  ASSERT_EQ(baHandleSnapshotPreProcess(&snap, b, sess), 0);
  EXPECT_EQ(a->snapshotProvider, BA_SNAP_WLF2);
  EXPECT_EQ(snap.lastCriteria.snapProvider, SNAP_PI_WLF2);
  EXPECT_EQ(snap.numItems(), 1u);  // the second request adds no entry

  EXPECT_EQ(baHandleSnapshot(&bo, a, &snap, firstVolume(a), 0), RC_SNAP_STARTED);
  EXPECT_EQ(baHandleSnapshot(&bo, b, &snap, firstVolume(b), 0), RC_SNAP_REUSED);
  snapControl* c = snap.findByVolume("/home");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->numInUse, 2u);
  EXPECT_EQ(snap.starts, 1);
  EXPECT_STREQ(firstVolume(b)->snapVolumeName, "/snap1");
  EXPECT_EQ(b->fileSpec->snapHandle, 1u);
  EXPECT_EQ(b->fileSpec->useVolAlias, 1);
  EXPECT_STREQ(b->fileSpec->volNameAlias, "/snap1");
  EXPECT_TRUE(reports.rcs.empty());
}

TEST_F(SnapshotTest, AFailedStartIsReportedTwiceAndEndsOnlyAFatalRequest) {
  baSetSnapPlatform(&kOffered);
  snap.startRc = 655;
  for (int fatal : {0, 1}) {
    reports.rcs.clear();
    backupSpec* s = request(fatal ? "/var" : "/home");
    s->snapshotFatal = fatal;
    ASSERT_EQ(baHandleSnapshotPreProcess(&snap, s, sess), 0);
    EXPECT_EQ(BaCheckAndStartSnapshot(&bo, s, &snap, sess, 1, 0), fatal ? 140 : 0);
    EXPECT_EQ(reports.rcs, (std::vector<int>{655, fatal ? RC_SNAP_FAILED_FATAL : RC_SNAP_FAILED}));
  }
  EXPECT_EQ(snap.shutdowns, 2);  // no half-started snapshot stays
}

TEST_F(SnapshotTest, ARemoteVolumeIsRefusedAndReadLive) {
  baSetSnapPlatform(&kOffered);
  baSnapPlatform_t remote = kOffered;
  remote.isLocalVolume = [](backupSpec*) { return 0; };
  baSetSnapPlatform(&remote);
  backupSpec* s = request("/nfs");
  EXPECT_EQ(baAllowSnapshot(nullptr, s, &snap, sess, 0), 0);
  EXPECT_EQ(s->snapshotProvider, BA_SNAP_NONE);
}

}  // namespace
