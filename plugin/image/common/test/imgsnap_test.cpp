#include "plugin/image/common/imgsnap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "api/common/test/apifixture.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/test/imgtesthost.h"
#include "shared/diskmap/diskmapper.h"

using namespace imgsnap;

namespace {

// A scripted snapshot plug-in: every entry point records its call and takes
// its answer from the front of its queue (0 when the queue is empty).
struct Script {
  std::mutex m;
  std::vector<std::string> calls;
  std::deque<int> initSet, init, preStart, start, postStart, end, terminate, obf;
  std::deque<kvrSnapshotStatus_t> status;
  int preResult = 0, postResult = 0;
  std::string snapVolName;
  kvrOBFInfo_t obfInfo{};
  // What the plug-in was handed.
  std::string volName, cacheLocation, preCmd, postCmd;
  uint64_t volSize = 0;
  uint32_t failSwitch = 99, fixed = 0;
  bool preCmdNull = false, postCmdNull = false;

  void call(const std::string& name) {
    std::lock_guard<std::mutex> g(m);
    calls.push_back(name);
  }
  static int next(std::deque<int>& q) {
    if (q.empty()) return 0;
    int v = q.front();
    q.pop_front();
    return v;
  }
};
Script* script = nullptr;

std::string str(const char* s) { return s ? s : ""; }

extern "C" {
int16_t fakeInit(kvrSnapVolumeList_t* vol, kvrSnapshotOptions_t* o, uint16_t, uint32_t* h,
                 uint32_t set) {
  script->call("init set=" + std::to_string(set));
  script->volName = str(vol->volName);
  script->volSize = uint64_t(vol->volSize.hi) << 32 | vol->volSize.lo;
  script->cacheLocation = str(vol->cacheLocation);
  script->preCmd = str(o->preSnapshotCmd);
  script->postCmd = str(o->postSnapshotCmd);
  script->preCmdNull = !o->preSnapshotCmd;
  script->postCmdNull = !o->postSnapshotCmd;
  script->fixed = o->fixed;
  *h = 7;
  return int16_t(Script::next(script->init));
}
int16_t fakeInitSet(char*, void*, uint16_t pass, uint32_t* set) {
  script->call("initSet pass=" + std::to_string(pass));
  if (pass == 0) *set = 40;
  return int16_t(Script::next(script->initSet));
}
int16_t fakePreStart(uint32_t h, kvrSnapshotData_t* d) {
  script->call("preStart " + std::to_string(h));
  d->result = script->preResult;
  return int16_t(Script::next(script->preStart));
}
int16_t fakeStart(uint32_t h, kvrSnapshotData_t* d) {
  script->call("start " + std::to_string(h));
  snprintf(d->area.snapVolName, sizeof d->area.snapVolName, "%s", script->snapVolName.c_str());
  return int16_t(Script::next(script->start));
}
int16_t fakePostStart(uint32_t h, kvrSnapshotData_t* d) {
  script->call("postStart " + std::to_string(h));
  script->failSwitch = d->failSwitch;
  d->result = script->postResult;
  return int16_t(Script::next(script->postStart));
}
int16_t fakeEnd(uint32_t h) {
  script->call("end " + std::to_string(h));
  return int16_t(Script::next(script->end));
}
int16_t fakeTerminate(uint32_t h) {
  script->call("terminate " + std::to_string(h));
  return int16_t(Script::next(script->terminate));
}
int16_t fakeObf(uint32_t, kvrOBFInfo_t* info) {
  script->call("obf");
  *info = script->obfInfo;
  return int16_t(Script::next(script->obf));
}
int16_t fakeStatus(uint32_t, kvrSnapshotStatus_t* st) {
  std::lock_guard<std::mutex> g(script->m);
  if (script->status.empty()) {
    *st = {1, 2, 0};
  } else {
    *st = script->status.front();
    script->status.pop_front();
  }
  return 0;
}
}

// The host, with one snapshot plug-in when served is set.
class SnapHost : public imgtest::RecordingUtil {
 public:
  void* suCreateSnapshotPluginObj(int* rc, unsigned char provider) override {
    askedProvider = provider;
    if (answer != 0) {
      *rc = answer;
      return nullptr;
    }
    if (!served) return nullptr;
    auto* p = new Plugin_t{};
    p->funcs.slot[SLOT_INITIALIZE] = reinterpret_cast<void*>(fakeInit);
    p->funcs.slot[SLOT_INITIALIZE_SET] = reinterpret_cast<void*>(fakeInitSet);
    p->funcs.slot[SLOT_TERMINATE] = reinterpret_cast<void*>(fakeTerminate);
    p->funcs.slot[SLOT_START] = reinterpret_cast<void*>(fakeStart);
    p->funcs.slot[SLOT_END] = reinterpret_cast<void*>(fakeEnd);
    p->funcs.slot[SLOT_OBF_INFO] = reinterpret_cast<void*>(fakeObf);
    p->funcs.slot[SLOT_STATUS_CALLBACK] = reinterpret_cast<void*>(fakeStatus);
    p->funcs.slot[SLOT_POST_START] = reinterpret_cast<void*>(fakePostStart);
    p->funcs.slot[SLOT_PRE_START] = reinterpret_cast<void*>(fakePreStart);
    ++live;
    return p;
  }
  void suDestroyPluginObj(void* obj) override {
    if (!obj) return;
    delete static_cast<Plugin_t*>(obj);
    --live;
  }
  bool served = true;
  int answer = 0;
  int askedProvider = -1;
  int live = 0;
};

std::vector<std::string> uiMessages;
void recordCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  if (in->cbType == PI_IMG_CB_MESSAGE) uiMessages.push_back(std::to_string(in->msgNum));
  out->verdict = 0;
}

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    script = &script_;
    uiMessages.clear();
    imgSetSnapshotTimeScale(1);
    piImgInitIn_t in{};
    in.stVersion = 1;
    in.callerVer = {5, 5, 4};
    snprintf(in.instDir, sizeof in.instDir, "%s", inst_.dir().file("inst").c_str());
    snprintf(in.configFile, sizeof in.configFile, "%s", inst_.dir().file("rvq.opt").c_str());
    snprintf(in.logDir, sizeof in.logDir, "%s", inst_.dir().file("log").c_str());
    in.hostUtil = &host_;
    piImgInitOut_t out{};
    ASSERT_EQ(piImgInit(&in, &out), 0);
    CtrlObject templ;
    initUpdateCopy(&templ);
    templ.kvrHandle = 0x7fff0001;
    templ.state = IMG_STATE_OPENED;  // piTerminate frees it
    handle_ = uint32_t(piImgglobalObjP->AccessctrlObj()->InsertItem(&templ, sizeof(CtrlObject), AddCtrlObj));
    c_ = imgCtrlOf(handle_);
    ASSERT_NE(c_, nullptr);
    snprintf(lv_.fsName, sizeof lv_.fsName, "/dev/loop7");
    snprintf(lv_.devName, sizeof lv_.devName, "/dev/loop7");
    lv_.isRaw = 1;
    lv_.size = {1, 16};
    send_.stVersion = 3;
    send_.provider = PI_IMG_PROV_LVM;
    send_.cacheSizePct = 20;
    snprintf(send_.preCmd, sizeof send_.preCmd, "/bin/true pre");
    send_.preCmdBlocked = 1;
    snprintf(send_.postCmd, sizeof send_.postCmd, "/bin/true post");
  }
  void TearDown() override {
    if (piImgglobalObjP && c_) imgCleanSnapshotPlugin(c_, &host_);
    imgSetSnapshotThreadWanted(-1);
    imgSetSnapshotTimeScale(1000);
    piTerminate();
    script = nullptr;
  }
  // Settings in, plug-in made.
  void prepare() {
    ASSERT_EQ(imgCopySnapSettings(c_, &send_), 0);
    ASSERT_EQ(imgCreateSnapshotPlugin(c_, &host_), 0);
  }
  std::vector<std::string> messages1259() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < host_.numbers.size(); ++i)
      if (host_.numbers[i] == 1259) out.push_back(host_.inserts[i]);
    return out;
  }

  apitest::Installation inst_;
  SnapHost host_;
  Script script_;
  uint32_t handle_ = 0;
  CtrlObject* c_ = nullptr;
  lvAttrib lv_{};
  piImgSendIn send_{};
};

TEST_F(Snapshot, WhichPlugInTheHostGives) {
  struct Case {
    uint32_t provider;
    bool served;
    int answer;
    int rc;
    bool object;
    int asked;
  } cases[] = {
      {PI_IMG_PROV_NONE, true, 0, 0, false, -1},  // no snapshot: the host is not asked
      {PI_IMG_PROV_LVM, true, 0, 0, true, 2},
      {PI_IMG_PROV_LVM, false, 0, 0, false, 2},   // no snapshot plug-in at all
      {PI_IMG_PROV_VSS, true, 665, 665, false, 3},  // none serves the provider
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.provider);
    host_.served = k.served;
    host_.answer = k.answer;
    host_.askedProvider = -1;
    send_.provider = k.provider;
    ASSERT_EQ(imgCopySnapSettings(c_, &send_), 0);
    EXPECT_EQ(imgCreateSnapshotPlugin(c_, &host_), k.rc);
    EXPECT_EQ(c_->snap->pluginObj != nullptr, k.object);
    EXPECT_EQ(host_.askedProvider, k.asked);
    EXPECT_EQ(imgCleanSnapshotPlugin(c_, &host_), 0);
    EXPECT_EQ(host_.live, 0);
  }
  // Without an object every step fails with 4103 and says which.
  host_.numbers.clear();
  host_.inserts.clear();
  EXPECT_EQ(InitializeSnapshot(c_, &lv_, &host_), 4103);
  EXPECT_EQ(StartSnapshot(c_, &lv_, &send_, &host_, recordCallback), 4103);
  EXPECT_EQ(TerminateSnapshot(c_, &host_), 4103);
  EXPECT_EQ(messages1259(), (std::vector<std::string>{"psSnapObjP is not init", "piSnapObjP is not init",
                                                      "piSnapObjP is not init"}));
  EXPECT_EQ(InitializeSnapshot(nullptr, &lv_, &host_), 4169);
  EXPECT_EQ(TerminateSnapshotSet(nullptr, &host_), 4103);
}

TEST_F(Snapshot, StepsOfASnapshotSetInOrder) {
  send_.vssFlag = 1;  // snapshot sets
  script_.snapVolName = "/dev/loop7-frozen";
  prepare();
  ASSERT_EQ(InitializeSnapshot(c_, &lv_, &host_), 0);
  ASSERT_EQ(PreStartSnapshot(c_, &lv_, &send_, &host_, recordCallback), 0);
  ASSERT_EQ(StartSnapshot(c_, &lv_, &send_, &host_, recordCallback), 0);
  ASSERT_EQ(PostStartSnapshot(c_, &lv_, &send_, &host_, recordCallback, 0), 0);
  EXPECT_EQ(script_.failSwitch, 0u);
  // The producer reads the frozen copy.
  EXPECT_STREQ(lv_.devName, "/dev/loop7-frozen");
  EXPECT_EQ(lv_.readSnapshot, 1u);
  EXPECT_EQ(c_->snap->started, 1);
  ASSERT_EQ(EndSnapshot(c_, &host_), 0);
  ASSERT_EQ(TerminateSnapshot(c_, &host_), 0);
  ASSERT_EQ(TerminateSnapshotSet(c_, &host_), 0);
  EXPECT_EQ(script_.calls,
            (std::vector<std::string>{"initSet pass=0", "init set=40", "initSet pass=1", "preStart 7",
                                      "start 40", "start 7", "postStart 7", "end 7", "terminate 7",
                                      "terminate 40"}));
  // What the plug-in was handed: the volume, its size, the options.
  EXPECT_EQ(script_.volName, "/dev/loop7");
  EXPECT_EQ(script_.volSize, (uint64_t(1) << 32) + 16);
  EXPECT_TRUE(script_.preCmdNull);  // blocked
  EXPECT_EQ(script_.postCmd, "/bin/true post");
  EXPECT_EQ(script_.fixed, 16u);
  EXPECT_EQ(script_.cacheLocation, "");
  EXPECT_TRUE(messages1259().empty());
  EXPECT_EQ(c_->snap->started + c_->snap->initialized + c_->snap->setInitialized, 0);
}

TEST_F(Snapshot, WithoutSetsAndForProviderSixTheVolumeSizeIsLeftOut) {
  send_.provider = PI_IMG_PROV_WLF2;
  snprintf(send_.cacheLocation, sizeof send_.cacheLocation, "/cache");
  prepare();
  ASSERT_EQ(InitializeSnapshot(c_, &lv_, &host_), 0);
  ASSERT_EQ(StartSnapshot(c_, &lv_, &send_, &host_, recordCallback), 0);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"init set=0", "start 7"}));
  EXPECT_EQ(script_.volSize, 0u);
  EXPECT_EQ(script_.cacheLocation, "/cache");
  // No snapshot volume named: the device stays.
  EXPECT_STREQ(lv_.devName, "/dev/loop7");
  EXPECT_EQ(lv_.readSnapshot, 0u);
}

TEST_F(Snapshot, ABusyPlugInIsAskedAgainThreeTimesAtMost) {
  struct Case {
    std::deque<int> answers;
    int rc;
    size_t calls;
  } cases[] = {
      {{29, 29}, 0, 3},
      {{29, 29, 29, 0}, 0, 4},
      {{29, 29, 29, 29}, 4116, 4},  // still busy: the mapped code
      {{1}, 4169, 1},               // other failures are not repeated
  };
  for (const auto& k : cases) {
    script_.calls.clear();
    script_.init = k.answers;
    host_.numbers.clear();
    host_.inserts.clear();
    prepare();
    EXPECT_EQ(InitializeSnapshot(c_, &lv_, &host_), k.rc);
    EXPECT_EQ(script_.calls.size(), k.calls);
    EXPECT_EQ(c_->snap->initialized, k.rc == 0 ? 1 : 0);
    if (k.rc) {
      EXPECT_EQ(messages1259(), std::vector<std::string>{"kvrInitializeSnapshot"});
    }
    imgCleanSnapshotPlugin(c_, &host_);
  }
}

TEST_F(Snapshot, FailuresOfTheSteps) {
  // A cache location the provider refuses names it, or the default.
  for (const char* where : {"", "/full"}) {
    snprintf(send_.cacheLocation, sizeof send_.cacheLocation, "%s", where);
    host_.numbers.clear();
    host_.inserts.clear();
    script_.init = {19};
    prepare();
    EXPECT_EQ(InitializeSnapshot(c_, &lv_, &host_), 4153);
    EXPECT_EQ(messages1259(),
              (std::vector<std::string>{std::string("SNAPSHOTCACHELocation (") + (*where ? where : "<default>") + ")",
                                        "kvrInitializeSnapshot"}));
    imgCleanSnapshotPlugin(c_, &host_);
  }
  send_.cacheLocation[0] = 0;
  prepare();
  ASSERT_EQ(InitializeSnapshot(c_, &lv_, &host_), 0);
  host_.numbers.clear();
  host_.inserts.clear();
  // A failed pre-snapshot command stops the backup without a message.
  script_.preStart = {3};
  EXPECT_EQ(PreStartSnapshot(c_, &lv_, &send_, &host_, recordCallback), 4193);
  EXPECT_TRUE(host_.numbers.empty());
  script_.start = {2};
  EXPECT_EQ(StartSnapshot(c_, &lv_, &send_, &host_, recordCallback), 4103);
  EXPECT_EQ(c_->snap->started, 0);
  EXPECT_EQ(messages1259(), std::vector<std::string>{"kvrStartSnapshot"});
  // A failed post-snapshot command is shown and the backup goes on.
  script_.postStart = {4};
  EXPECT_EQ(PostStartSnapshot(c_, &lv_, &send_, &host_, recordCallback, 1), 0);
  EXPECT_EQ(script_.failSwitch, 1u);
  EXPECT_EQ(uiMessages, std::vector<std::string>{"1200"});
  script_.postStart = {2};
  EXPECT_EQ(PostStartSnapshot(c_, &lv_, &send_, &host_, recordCallback, 0), 4103);
  // The end clears the started flag whatever the plug-in says.
  ASSERT_EQ(StartSnapshot(c_, &lv_, &send_, &host_, recordCallback), 0);
  script_.end = {2};
  EXPECT_EQ(EndSnapshot(c_, &host_), 4103);
  EXPECT_EQ(c_->snap->started, 0);
}

TEST_F(Snapshot, TheCleanUpUnwindsFromAnyState) {
  send_.vssFlag = 1;
  prepare();
  ASSERT_EQ(InitializeSnapshot(c_, &lv_, &host_), 0);
  ASSERT_EQ(StartSnapshot(c_, &lv_, &send_, &host_, recordCallback), 0);
  script_.calls.clear();
  EXPECT_EQ(imgCleanSnapshotPlugin(c_, &host_), 0);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"end 7", "terminate 7", "terminate 40"}));
  EXPECT_EQ(host_.live, 0);
  EXPECT_EQ(c_->snap->volList, nullptr);
  script_.calls.clear();
  EXPECT_EQ(imgCleanSnapshotPlugin(c_, &host_), 0);  // nothing left
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(Snapshot, TheStatusThreadReportsTheSnapshotsEnd) {
  imgSetSnapshotThreadWanted(1);
  struct Case {
    std::deque<kvrSnapshotStatus_t> reports;
    int terminateRc;
    std::vector<std::string> messages;
  } cases[] = {
      {{{1, 0, 0}, {1, 0, 0}, {1, 2, 0}}, 0, {}},
      {{{1, 0, 0}, {1, 1, 19}}, 4153, {"SnapshotCallback: snapStatus = 1, snapRc = 19"}},
  };
  for (const auto& k : cases) {
    host_.numbers.clear();
    host_.inserts.clear();
    script_.status = k.reports;
    prepare();
    ASSERT_EQ(InitializeSnapshot(c_, &lv_, &host_), 0);
    ASSERT_EQ(StartSnapshot(c_, &lv_, &send_, &host_, recordCallback), 0);
    ASSERT_EQ(EndSnapshot(c_, &host_), 0);
    EXPECT_EQ(TerminateSnapshot(c_, &host_), k.terminateRc);
    EXPECT_EQ(messages1259(), k.messages);
    imgCleanSnapshotPlugin(c_, &host_);
    int carryOn = 1;
    uint16_t rc = 0;
    imgHandleSnapshotStatus(c_, &carryOn, &rc);
    EXPECT_EQ(carryOn, k.terminateRc == 0 ? 1 : 0);
    EXPECT_EQ(rc, k.terminateRc);
    c_->snapStatus->status = 0;
    c_->snapStatus->snapRc = 0;
  }
}

TEST_F(Snapshot, TheOriginalBlockFilesDescription) {
  const std::string obd = inst_.dir().file("snap.obd"), obi = inst_.dir().file("snap.obi");
  std::ofstream(obd) << "x";
  std::ofstream(obi) << "y";
  auto header = [](uint8_t magic, uint8_t version, uint32_t count) {
    kvrOBFInfo_t i{};
    i.extListHdr[0] = magic;
    i.extListHdr[1] = version;
    i.extListHdr[6] = uint8_t(count >> 24);
    i.extListHdr[9] = uint8_t(count);
    return i;
  };
  struct Case {
    kvrOBFInfo_t info;
    const char* obdName;
    int rc;
    std::vector<std::string> messages;
  } cases[] = {
      {header(237, 1, 3), obd.c_str(), 0, {}},
      {header(236, 1, 3), obd.c_str(), 4103, {"obfExtListHdr mismatch"}},
      {header(237, 2, 3), obd.c_str(), 4103, {"obfExtListHdr mismatch"}},
      {header(237, 1, 0), obd.c_str(), 4139, {}},
      {header(237, 1, 1u << 24), "", 4170, {"GetSnapshotOBFFileSize(OBD)"}},
  };
  prepare();
  for (auto& k : cases) {
    SCOPED_TRACE(k.rc);
    host_.numbers.clear();
    host_.inserts.clear();
    snprintf(k.info.obdName, sizeof k.info.obdName, "%s", k.obdName);
    snprintf(k.info.obiName, sizeof k.info.obiName, "%s", obi.c_str());
    script_.obfInfo = k.info;
    EXPECT_EQ(GetSnapshotOBFInfo(c_, &host_), k.rc);
    EXPECT_EQ(messages1259(), k.messages);
  }
  EXPECT_EQ(memcmp(c_->buf30, c_->snap->extListHdr, OBF_HDR_LEN), 0);
  // A missing file answers the open's code.
  dsStruct64_t size{9, 9};
  EXPECT_NE(GetSnapshotOBFFileSize(inst_.dir().file("none").c_str(), &size), 0);
  EXPECT_EQ(GetSnapshotOBFFileSize(obd.c_str(), &size), 0);
  EXPECT_EQ(size.hi + size.lo, 0u);
  EXPECT_EQ(GetSnapshotOBFFileSize(nullptr, &size), 4169);
  // No OBD: no extent map.
  unsigned count = 5;
  DmExtentMapList* list = nullptr;
  DiskMapper dm;
  c_->snap->obdName[0] = 0;
  EXPECT_EQ(GetOBDExtMap(c_, &host_, &dm, &count, &list), 4170);
  snprintf(c_->snap->obdName, sizeof c_->snap->obdName, "%s", obd.c_str());
  c_->snap->obdSize = {0, 0};
  EXPECT_EQ(GetOBDExtMap(c_, &host_, &dm, &count, &list), 4170);
  EXPECT_EQ(count, 0u);
}

}  // namespace
