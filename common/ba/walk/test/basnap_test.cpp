/*
 * Checks how a backup request gets its snapshot, with a plug-in object that only keeps records in
 * memory. A request first goes through preprocessing, which settles the provider and enters the
 * volume in the plug-in's table; the start step then starts that entry or reuses it and points the
 * request's file specification at the snapshot. Failures arrive at the Reports callback. Most
 * tests install a platform table that offers snapshots, and TearDown removes it; the ones that
 * install none see what the platform itself answers. The last tests cover option overrides and the
 * volumes named by a file list.
 */
#include "common/ba/walk/basnap.h"

#include "common/ba/objects/pisnapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/pol/ieoptval.h"
#include "common/string/match.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

// A snapshot plug-in that starts every snapshot it is asked for, as the
// wrapper does: the start raises the entry's use count and keeps its name.
class FakeSnapshot : public DccPISnapshot {
 public:
  // Keeps the criteria so a test can see which provider was asked for, and answers with a single
  // zeroed plug-in entry.
  int queryForPIType(uint8_t, void* c, DFcgLinkedList* out) override {
    lastCriteria = *static_cast<snapPICriteria_t*>(c);
    out->InsertAtBottom(rvqCalloc(1, sizeof(pluginInfo), __FILE__, __LINE__));
    return 0;
  }
  int setPIType(pluginInfo*, void*) override {
    setInit(1);
    return 0;
  }
  // Handles count up from 1, which is why the first snapshot of a test is expected as /snap1. A
  // volume missing from the table uses up no handle and leaves the output alone.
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
    // A forced failure returns before the counter and the table are touched, so starts counts
    // successful starts only.
    if (startRc != 0) return startRc;
    ++starts;
    snprintf(d->volData.virtualVolName, sizeof d->volData.virtualVolName, "/snap%u", h);
    // Only these two names are looked up. A test that starts another file space would get a name
    // back while its table entry stays unstarted.
    for (snapControl* c : {findByVolume("/home"), findByVolume("/var")})
      if (c != nullptr && c->snapHandle == h) {
        ++c->numInUse;
        c->snapState = SNAP_STATE_STARTED;
        // The entry gets its own copy, because the buffer in d belongs to the caller.
        c->virtualVolName = strdupMem(d->volData.virtualVolName);
      }
    return 0;
  }
  int shutdownSnapshot(uint32_t, int force) override {
    // Adds the flag and not 1, so a shutdown with force 0 leaves the count as it is.
    shutdowns += force;
    return 0;
  }
  static char* strdupMem(const char* s);

  snapPICriteria_t lastCriteria{};
  uint32_t lastHandle = 0;
  int starts = 0, shutdowns = 0, startRc = 0;
};

// Lets copyOneSnapElement make the duplicate, so the string comes from the same allocation routine
// as other list elements. The pointer is then taken out of the copy and nulled before
// freeSnapList, which would otherwise release the string being returned.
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
// A platform that answers yes to everything: each provider asked for is available and each volume
// counts as local. Tests copy it and change one entry to see the effect of that entry alone.
const baSnapPlatform_t kOffered = {yes, yes, yes, fakeQuery, local};

// Collects the item return codes of callbacks with code 66 and drops other codes. The callback
// data must point to a Reports object. Its answer of 140 is the value the fatal case of the failed
// start test expects back.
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
    snapInstallBackupCalls();
    sessGlobalInit();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    opts->opt.SNAPSHOTPROVIDERFS = BA_SNAP_WLF2;  // names each volume in its list element
    sess = new_SessionObject(opts, 0);
    ASSERT_NE(sess, nullptr);
    bo.sess = sess;
    bo.callback = Reports::cb;
    bo.callbackData = &reports;
    taskStatus = new DccTaskStatus(sess, 1);
    ASSERT_EQ(taskStatus->ccInitTaskStatus(0, nullptr, nullptr), 0);
    snap.setCallBackTaskStatus(taskStatus);
  }
  // Works backwards through SetUp: the plug-in goes before the task status, and the session before
  // the options it was built from.
  void TearDown() override {
    snapP.reset();
    delete taskStatus;
    baSetSnapPlatform(nullptr);
    for (backupSpec& s : specs) {
      // A request whose volume list was not built has a null here. The file specification is owned
      // by the fixture too, so a test that swaps it must delete the old one itself.
      if (s.snapVolumes != nullptr) delete_LinkedList(static_cast<LinkedList_t*>(s.snapVolumes));
      fmDeleteFileSpec(s.fileSpec);
    }
    delete_SessionObject(sess);
    sessGlobalDestroy();
    delete opts;
  }

  // Returns a pointer into specs, valid as long as the vector does not have to grow.
  backupSpec* request(const char* fs, dsBackType_t type = BACKTYPE_INCREMENTAL) {
    backupSpec s{};
    s.fileSpec = fmNewFileSpec(fs, "/", "*");
    s.backType = type;
    s.objectType = BAOBJ_FILESPACE;
    specs.push_back(s);
    return &specs.back();
  }
  // Needs a request that already has a volume in its list; neither the list nor its head is
  // checked for null.
  snapVolEntry_t* firstVolume(backupSpec* s) {
    auto* l = static_cast<LinkedList_t*>(s->snapVolumes);
    return static_cast<snapVolEntry_t*>(l->head->data);
  }
  clientOptions* opts = nullptr;
  Sess_o* sess = nullptr;
  backupPrivObject_t bo{};
  Reports reports;
  std::vector<backupSpec> specs = std::vector<backupSpec>();
  DccTaskStatus* taskStatus = nullptr;  // outlives snap, which hands its tasklet back
  std::unique_ptr<FakeSnapshot> snapP = std::make_unique<FakeSnapshot>();
  // Bound to the object in snapP, so it must be declared after it, and it must not be used once
  // TearDown has reset the pointer.
  FakeSnapshot& snap = *snapP;

 public:
  // Room for eight requests keeps the pointers from request() valid. A test that needs more must
  // raise this number, or earlier pointers dangle when the vector moves its elements.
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
    // An ordinary request loses its provider and goes on without a snapshot. For the explicit
    // shadow copy only the return code is checked.
    if (!c.vss) EXPECT_EQ(s->snapshotProvider, BA_SNAP_NONE) << c.type;
    // Expected to return 0 even after the refused shadow copy, and the table must still be empty
    // at the end.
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
  // request() sets no provider, so the value seen here matches the option given in SetUp.
  EXPECT_EQ(a->snapshotProvider, BA_SNAP_WLF2);
  EXPECT_EQ(snap.lastCriteria.snapProvider, SNAP_PI_WLF2);
  EXPECT_EQ(snap.numItems(), 1u);  // the second request adds no entry

  // The first call starts the snapshot: handle 1, name /snap1, use count 1 set by the plug-in. The
  // second finds the entry started and raises the count to 2 without another start.
  EXPECT_EQ(baHandleSnapshot(&bo, a, &snap, firstVolume(a), 0), RC_SNAP_STARTED);
  EXPECT_EQ(baHandleSnapshot(&bo, b, &snap, firstVolume(b), 0), RC_SNAP_REUSED);
  snapControl* c = snap.findByVolume("/home");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->numInUse, 2u);
  EXPECT_EQ(snap.starts, 1);
  EXPECT_STREQ(firstVolume(b)->snapVolumeName, "/snap1");
  // The second request must carry the handle and the alias name as well, although it started
  // nothing itself.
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
    // Each round takes its own volume, so the fatal round does not meet a table entry from the
    // round before.
    backupSpec* s = request(fatal ? "/var" : "/home");
    s->snapshotFatal = fatal;
    ASSERT_EQ(baHandleSnapshotPreProcess(&snap, s, sess), 0);
    EXPECT_EQ(BaCheckAndStartSnapshot(&bo, s, &snap, sess, 1, 0), fatal ? 140 : 0);
    // The plug-in's own code comes first, followed by the code that says whether the request ends.
    // For the non-fatal round that is 655, then RC_SNAP_FAILED, with a return of 0 so the backup
    // can go on.
    EXPECT_EQ(reports.rcs, (std::vector<int>{655, fatal ? RC_SNAP_FAILED_FATAL : RC_SNAP_FAILED}));
  }
  EXPECT_EQ(snap.shutdowns, 2);  // no half-started snapshot stays
}

TEST_F(SnapshotTest, ARemoteVolumeIsRefusedAndReadLive) {
  baSetSnapPlatform(&kOffered);
  // Differs from the offering platform in the locality answer alone, so the refusal can only come
  // from that.
  baSnapPlatform_t remote = kOffered;
  remote.isLocalVolume = [](backupSpec*) { return 0; };
  baSetSnapPlatform(&remote);
  backupSpec* s = request("/nfs");
  // A refusal is no error: the return is 0 and only the provider is cleared.
  EXPECT_EQ(baAllowSnapshot(nullptr, s, &snap, sess, 0), 0);
  EXPECT_EQ(s->snapshotProvider, BA_SNAP_NONE);
}

// The controller prepares what it queues only when it holds a snapshot
// object; with one, an explicit shadow-copy request on this platform fails.
TEST_F(SnapshotTest, ControllerPreparesRequestsThroughItsSnapshotObject) {
  struct Case {
    bool withSnap;
    int vss;
    // The first and last rows make the same explicit request. It passes with 0 when the controller
    // has no snapshot object and fails when it has one.
    int want;
  } kCases[] = {{false, 1, 0}, {true, 0, 0}, {true, 1, RC_SNAP_NO_PROVIDER}};
  for (const Case& c : kCases) {
    DccBackupController ctl;
    ctl.sessP = sess;
    ctl.snapObjP = c.withSnap ? &snap : nullptr;
    backupSpec* s = request("/home");
    s->vss = c.vss;
    s->snapshotProvider = BA_SNAP_KIPO;
    EXPECT_EQ(ctl.BacHandleSnapshotPreProcess(s), c.want) << c.withSnap << c.vss;
    if (c.withSnap && !c.vss) EXPECT_EQ(s->snapshotProvider, BA_SNAP_NONE);
    // Session and plug-in belong to the fixture and serve the later rows, so the controller lets
    // go of both before it is destroyed.
    ctl.sessP = nullptr;
    ctl.snapObjP = nullptr;
  }
  DccBackupController ctl;
  EXPECT_EQ(ctl.BacHandleSnapshotPreProcess(nullptr), RC_INVALID_PARM);
}

// An INCLUDE.FS statement overrides the snapshot options option by option:
// what it leaves alone keeps the options object's values.
TEST_F(SnapshotTest, FileSpaceStatementChangesOnlyWhatItSets) {
  snprintf(opts->opt.PRESNAPSHOTCMD, sizeof opts->opt.PRESNAPSHOTCMD, "%s", "main-pre");
  opts->opt.POSTSNAPSHOTCMD[0] = '\0';
  opts->opt.SNAPSHOTCACHESIZE = 10;
  opts->opt.SNAPSHOTFSIDLERETRIES = 3;
  struct Case {
    const char* what;
    bool cacheSize, pre, retries;
    uint32_t wantCacheSize;
    const char* wantPre;
    uint32_t wantRetries;
  } kCases[] = {
      {"cache size only", true, false, false, 50, "main-pre", 3},
      {"pre-snapshot command only", false, true, false, 10, "fs-pre", 3},
      {"retries only", false, false, true, 10, "main-pre", 7},
      {"nothing", false, false, false, 10, "main-pre", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    DccIEOptValFs ie(ctCLBackup);
    ASSERT_NE(ie.opts(), nullptr);
    // All three values are filled in for each row, and only the flags below differ. In the last
    // row 50 is stored but not flagged, so the cache size must stay 10.
    ie.opts()->opt.SNAPSHOTCACHESIZE = 50;
    snprintf(ie.opts()->opt.PRESNAPSHOTCMD, sizeof ie.opts()->opt.PRESNAPSHOTCMD, "%s", "fs-pre");
    ie.opts()->opt.SNAPSHOTFSIDLERETRIES = 7;
    ie.cacheSizeGiven = c.cacheSize;
    ie.preCmdGiven = c.pre;
    ie.idleRetriesGiven = c.retries;
    kvrSnapshotOptions_t o{};
    // The general options go in first and the statement is laid over them; the override works on
    // values that are already there.
    ASSERT_EQ(BaPrepareSnapshotOptions(&o, opts, SNAP_PI_WLF2), 0);
    ASSERT_EQ(BaGetSnapshotIncl(&o, &ie), 0);
    EXPECT_EQ(o.cacheSize, c.wantCacheSize);
    ASSERT_NE(o.preSnapshotCmd, nullptr);
    EXPECT_STREQ(o.preSnapshotCmd, c.wantPre);
    EXPECT_EQ(o.fsIdleRetries, c.wantRetries);
    // An empty command stays no command whatever the statement sets.
    EXPECT_EQ(o.postSnapshotCmd, nullptr);
    // The structure o is on the stack, so the release is given a heap copy. That copy shares the
    // string pointers of o, which must not be used afterwards.
    auto* copy = static_cast<kvrSnapshotOptions_t*>(dsCalloc(1, sizeof o));
    ASSERT_NE(copy, nullptr);
    *copy = o;
    baFreeSnapOptions(copy);
  }
  kvrSnapshotOptions_t o{};
  EXPECT_EQ(BaGetSnapshotIncl(&o, nullptr), RC_INVALID_PARM);
}

// A file list's volumes: the list file's own file space and each named file
// space once; an overlong line is skipped; a list that cannot be read is 104.
TEST_F(SnapshotTest, FileListNamesEachFileSpaceOnce) {
  testsupport::TempDir dir;
  const std::string names[] = {"/home/a", "/var/b", "/var/c", "\"/opt/d e\""};
  std::string text;
  for (const std::string& n : names) text += n + "\n";
  text += "/" + std::string(MAX_QUOTED_TOKEN + 10, 'x') + "\n";
  const std::string listPath = dir.write("list.txt", text);
  std::set<std::string> want;
  // Expected names are worked out with the operand parser, because the file space of a path
  // depends on what is mounted on the machine. If /home and /var share one, the set holds it once.
  // The strings are copied since the parser takes a writable buffer.
  for (std::string n : {listPath, std::string("/home/a"), std::string("/var/b"),
                        std::string("/opt/d e")}) {
    int rc = 0;
    fileSpec_t* fs = parseBackOperand(&n[0], &rc, 0);
    ASSERT_NE(fs, nullptr) << n;
    want.insert(fs->fs);
    fmDeleteFileSpec(fs);
  }
  std::string path = listPath;
  fileSpec_t* listFs = parseBackOperand(&path[0], nullptr, 0);
  ASSERT_NE(listFs, nullptr);
  backupSpec* s = request("/");
  fmDeleteFileSpec(s->fileSpec);
  s->fileSpec = listFs;
  ASSERT_EQ(BuildSnapListForFileList(s), 0);
  ASSERT_EQ(BuildSnapListForFileList(s), 0);  // a second pass adds nothing
  std::vector<std::string> got;
  for (llNode_t* n = static_cast<LinkedList_t*>(s->snapVolumes)->head; n != nullptr; n = n->next)
    got.push_back(static_cast<snapVolEntry_t*>(n->data)->volumeName);
  // The set comparison ignores order and repeats, so the size is compared as well to catch a
  // volume listed twice.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  EXPECT_EQ(got.size(), want.size());

  backupSpec* missing = request("/");
  fmDeleteFileSpec(missing->fileSpec);
  // The directory exists and only the list file is absent, so the failure comes from opening the
  // list.
  missing->fileSpec = fmNewFileSpec(dir.path().c_str(), "/", "absent.txt");
  EXPECT_EQ(BuildSnapListForFileList(missing), RC_NOT_FOUND);
}

}  // namespace
