#include "plugin/image/common/imgentry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "api/common/test/apifixture.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/psimage.h"
#include "plugin/image/common/test/imgtesthost.h"
#include "shared/diskmap/diskmapper.h"

namespace {

void api553(kvrApiVersionEx* v) {
  v->version = 5;
  v->release = 5;
  v->level = 3;
}

// A started plug-in in a temporary installation of the interface library.
class Entries : public ::testing::Test {
 protected:
  void TearDown() override {
    imgSetApiVersionQuery(nullptr);
    imgSetDiskMapperFactory(nullptr);
    piTerminate();
  }
  piImgInitIn_t start(piVersion_t caller = {5, 5, 4}) {
    piImgInitIn_t in{};
    in.stVersion = 1;
    in.callerVer = caller;
    snprintf(in.instDir, sizeof in.instDir, "%s", inst_.dir().file("inst").c_str());
    snprintf(in.configFile, sizeof in.configFile, "%s", inst_.dir().file("rvq.opt").c_str());
    snprintf(in.logDir, sizeof in.logDir, "%s", inst_.dir().file("log").c_str());
    in.hostUtil = &host_;
    return in;
  }
  // A control object for a session the test does not open.
  uint32_t addObject(uint32_t session = 0x7fff0001) {
    CtrlObject templ;
    initUpdateCopy(&templ);
    templ.kvrHandle = session;
    templ.state = IMG_STATE_OPENED;
    templ.queryType = PI_IMG_QUERY_OPENED;
    return uint32_t(piImgglobalObjP->AccessctrlObj()->InsertItem(&templ, sizeof(CtrlObject), AddCtrlObj));
  }
  apitest::Installation inst_;
  imgtest::RecordingUtil host_;
};

TEST_F(Entries, AFailedStartCanBeRetried) {
  piImgInitOut_t out{};
  piImgInitIn_t in = start();
  in.stVersion = 2;
  EXPECT_EQ(piImgInit(&in, &out), 4105);

  imgSetApiVersionQuery(api553);
  in = start();
  EXPECT_EQ(piImgInit(&in, &out), 4107);
  imgSetApiVersionQuery(nullptr);

  in = start({5, 6, 0});
  EXPECT_EQ(piImgInit(&in, &out), 4104);
  ASSERT_NE(piImgglobalObjP, nullptr);
  EXPECT_FALSE(piImgglobalObjP->initialized());

  in = start();
  ASSERT_EQ(piImgInit(&in, &out), 0);
  EXPECT_EQ(out.stVersion, 1);
  EXPECT_EQ(out.libVer.version, 5);
  EXPECT_EQ(out.libVer.release, 5);
  EXPECT_EQ(out.libVer.level, 4);
  EXPECT_EQ(piImgglobalObjP->AccessctrlObj()->count(), 1);  // the plug-in's own object
  EXPECT_EQ(piImgglobalObjP->GetClientUtilP(), &host_);

  // A second start changes nothing.
  EXPECT_EQ(piImgInit(&in, &out), 0);
  EXPECT_EQ(piImgglobalObjP->AccessctrlObj()->count(), 1);
}

TEST_F(Entries, HandleChecks) {
  piImgInitOut_t initOut{};
  piImgInitIn_t in = start();
  ASSERT_EQ(piImgInit(&in, &initOut), 0);
  piImgHandleIn_t h{1, 0};
  piImgHandleOut_t ho{};
  EXPECT_EQ(piImgClose(&h, &ho), 4106);
  h.imgHandle = 7;
  EXPECT_EQ(piImgClose(&h, &ho), 4106);
  h.stVersion = 2;
  EXPECT_EQ(piImgClose(&h, &ho), 4105);

  uint32_t handle = addObject();
  h = {1, handle};
  piImgGetQueryRespOut resp{};
  EXPECT_EQ(piImgGetQueryResp(&h, &resp), 4120);
  EXPECT_EQ(piImgEndQuery(&h, &ho), 4121);
  EXPECT_EQ(piImgClose(&h, &ho), 0);
  EXPECT_EQ(piImgClose(&h, &ho), 4106);
}

TEST_F(Entries, LocalQueryWithoutRawVolumes) {
  testsupport::TempDir dir;
  psVolPaths saved = psVolumePaths();
  psVolumePaths().partitions = dir.write("partitions", "major minor  #blocks  name\n");
  psVolumePaths().fstab = dir.write("fstab", "");
  psVolumePaths().mounts = dir.write("mounts", "");
  piImgInitOut_t initOut{};
  piImgInitIn_t in = start();
  ASSERT_EQ(piImgInit(&in, &initOut), 0);
  uint32_t handle = addObject();

  piImgBeginQueryIn q{};
  piImgBeginQueryOut qo{};
  q.stVersion = 3;
  q.imgHandle = handle;
  q.queryType = PI_IMG_QUERY_LOCAL;
  ASSERT_EQ(piImgBeginQuery(&q, &qo), 0);
  piImgHandleIn_t h{1, handle};
  piImgGetQueryRespOut resp{};
  EXPECT_EQ(piImgGetQueryResp(&h, &resp), 4122);
  fsDevObj* table = imgCtrlOf(handle)->devTable;
  ASSERT_NE(table, nullptr);

  // A second query refreshes the table and sees the new volume.
  dir.write("dev/loop5", std::string(8192, 'z'));
  psVolumePaths().devDir = dir.file("dev");
  dir.write("partitions", "major minor  #blocks  name\n   7 5 8 loop5\n");
  ASSERT_EQ(piImgBeginQuery(&q, &qo), 0);
  EXPECT_EQ(imgCtrlOf(handle)->devTable, table);
  ASSERT_EQ(piImgGetQueryResp(&h, &resp), 4123);
  EXPECT_EQ(std::string(resp.fsName), dir.file("dev/loop5"));
  EXPECT_EQ(resp.volSize.lo, 8192u);
  EXPECT_EQ(resp.imgHandle, handle);
  EXPECT_EQ(piImgGetQueryResp(&h, &resp), 4122);
  piImgHandleOut_t ho{};
  EXPECT_EQ(piImgEndQuery(&h, &ho), 0);
  EXPECT_EQ(piImgGetQueryResp(&h, &resp), 4120);
  psVolumePaths() = saved;
}

TEST_F(Entries, TerminateWaitsOnlyForRunningOperations) {
  piImgInitOut_t initOut{};
  piImgInitIn_t in = start();
  ASSERT_EQ(piImgInit(&in, &initOut), 0);
  addObject();  // idle
  uint32_t busy = addObject(0x7fff0002);
  imgCtrlOf(busy)->state = IMG_STATE_SEND;  // its thread never parks
  piTerminate();
  ASSERT_NE(piImgglobalObjP, nullptr);  // left in place with the busy object
  EXPECT_EQ(imgCtrlOf(1), nullptr);     // the idle one is gone
  ASSERT_NE(imgCtrlOf(busy), nullptr);
  imgCtrlOf(busy)->parked = 1;  // parked now
  piTerminate();
  EXPECT_EQ(piImgglobalObjP, nullptr);
}

// The data threads' waits: a wake-up sent before a thread waits still wakes it.
TEST_F(Entries, DataThreadWakeUps) {
  EXPECT_EQ(imgPostToConThread(nullptr), 4169);
  piImgInitOut_t initOut{};
  piImgInitIn_t in = start();
  ASSERT_EQ(piImgInit(&in, &initOut), 0);
  CtrlObject* c = imgCtrlOf(addObject());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(imgPostToConThread(c), 0);
  ASSERT_EQ(imgPostToProdThread(c), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(imgConThreadWait(c), 0);
  EXPECT_EQ(imgProdThreadWait(c), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(c->conWaiting.load(), 0);
  EXPECT_EQ(imgPostToWaitThread(c), 0);
}

// A mapper that finds two disks behind every volume.
class TwoDisks : public DiskMapper {
 public:
  using DiskMapper::DiskMapper;
  int dmCollectVolumeInfo(int) override {
    volInfo_ = static_cast<DmVolInfo*>(su_->suMemAlloc(sizeof(DmVolInfo)));
    *volInfo_ = {};
    for (const char* name : {"sdb", "sdc"}) {
      auto* d = static_cast<DmDiskList*>(su_->suMemAlloc(sizeof(DmDiskList)));
      *d = {};
      strcpy(d->diskName, name);
      d->next = volInfo_->disks;
      volInfo_->disks = d;
    }
    return 0;
  }
};
DiskMapper* makeTwoDisks(SharedUtil* su) { return new TwoDisks(su); }

TEST_F(Entries, DiskQuery) {
  piImgInitOut_t initOut{};
  piImgInitIn_t in = start();
  ASSERT_EQ(piImgInit(&in, &initOut), 0);
  piImgQueryDiskIn q{};
  piImgQueryDiskOut out{};
  q.stVersion = 1;
  EXPECT_EQ(piImgQueryDisk(&q, &out), 4136);  // no volume
  strcpy(q.volName, "/dev/sdb1");
  EXPECT_EQ(piImgQueryDisk(&q, &out), 4136);  // this platform maps nothing
  q.stVersion = 2;
  EXPECT_EQ(piImgQueryDisk(&q, &out), 4105);

  imgSetDiskMapperFactory(makeTwoDisks);
  q.stVersion = 1;
  ASSERT_EQ(piImgQueryDisk(&q, &out), 0);
  std::string names;
  int rc = 0;
  while (rc == 0) {
    names += out.current->diskName;
    names += " ";
    q.current = out.current;
    q.head = out.head;
    rc = piImgQueryDisk(&q, &out);
  }
  EXPECT_EQ(rc, 4122);
  EXPECT_EQ(out.head, nullptr);
  EXPECT_EQ(names, "sdb sdc ");
  EXPECT_TRUE(host_.live.empty());
}

}  // namespace
