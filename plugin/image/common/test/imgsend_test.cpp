// The backup of a volume through the plug-in's entry point, against the
// stand-in server: the forms of the image, the kind of image, the fall-back
// of a server-driven transfer and the volume's mount state afterwards.
#include "plugin/image/common/imgsend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/common/rvqapi.h"
#include "common/testsupport/srvsession.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/psimage.h"
#include "plugin/image/common/test/imgsession.h"
#include "plugin/image/common/test/loopvolumes.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr char kNode[] = "IMGSENDNODE";
constexpr char kPassword[] = "imgsendpw1";
constexpr char kFs[] = "/export";
constexpr uint32_t kVolBytes = 300000;

struct Seen {
  std::vector<uint32_t> types;
  std::vector<int> messages;
  uint64_t startSize = 0;
};
Seen* seen = nullptr;

void hostCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  seen->types.push_back(in->cbType);
  if (in->cbType == PI_IMG_CB_MESSAGE) seen->messages.push_back(in->msgNum);
  if (in->cbType == PI_IMG_CB_START) seen->startSize = uint64_t(in->totalSize.hi) << 32 | in->totalSize.lo;
  out->verdict = 0;
}

// A mapper that knows the volume's disk and finds its first 4 KiB used.
class FirstBlocksUsed : public DiskMapper {
 public:
  using DiskMapper::DiskMapper;
  int dmCollectVolumeInfo(int) override {
    volInfo_ = static_cast<DmVolInfo*>(su_->suMemAlloc(sizeof(DmVolInfo)));
    *volInfo_ = {};
    auto* d = static_cast<DmDiskList*>(su_->suMemAlloc(sizeof(DmDiskList)));
    *d = {};
    strcpy(d->diskName, "sdq");
    volInfo_->disks = d;
    return 0;
  }
  int dmCollectUsedBlkInfo(unsigned) override {
    usedBlocks_ = allocUsedBlockList(su_, 0, 8);
    return 0;
  }
  int dmGenLogicalExtMap(int, uint64_t start, uint64_t length, DmExtentMapList** out) override {
    DmExtentMapList* e = allocExtentMapList(su_);
    e->diskStart = start * 512;
    e->length = length * 512;
    e->verifyLength = length;  // the check counts sectors
    e->disk = reinterpret_cast<DmDiskAttrib*>(volInfo_->disks);
    *out = e;
    return 0;
  }
};
DiskMapper* makeFirstBlocksUsed(SharedUtil* su) { return new FirstBlocksUsed(su); }

class ImageSend : public imgtest::ServerSession {
 protected:
  void start(const std::string& profile = "") {
    seen = &seen_;
    saved_ = psVolumePaths();
    // A server that stores images as groups.
    ASSERT_NO_FATAL_FAILURE(startSession(
        kNode, kPassword, kFs, "funcmap " + testsupport::funcMapHex({15, 18, 23}) + "\n" + profile));
    imgSetRemotePollDelay(0);
    vol_ = dir_.write("vol.img", std::string(kVolBytes, 'v'));
    in_.stVersion = 3;
    in_.imgHandle = handle_;
    in_.readSize = 65536;
    in_.cbVersion = 1;
    // The host's words, handed back in every report.
    in_.cbData = &in_;
    in_.imgObj = reinterpret_cast<imageObject_t*>(&in_);
    in_.objType = 6;
    in_.isRaw = 1;
    in_.provider = PI_IMG_PROV_NONE;
    in_.gapSizeKB = 32;
    in_.useCondVar = 1;
    snprintf(in_.volName, sizeof in_.volName, "%s", vol_.c_str());
    snprintf(in_.virtFsName, sizeof in_.virtFsName, "%s", kFs);
  }
  void TearDown() override {
    imgSetDiskMapperFactory(nullptr);
    psVolumePaths() = saved_;
    unsetenv("RVQ_IMAGE_STATUS");
    endSession();
    seen = nullptr;
  }
  int16_t send() { return piImgSend(&in_, &out_, hostCallback); }

  // A file system on the image file, mounted read-write at mnt as the
  // fixture's tables say; mount and unmount are scripts that log their
  // arguments and fail on the calls listed.
  void fileSystem(const std::string& umountFails, const std::string& mountFails) {
    const std::string mnt = dir_.file("mnt");
    dir_.write("fstab", vol_ + " " + mnt + " ext2 defaults 0 0\n");
    dir_.write("mounts", vol_ + " " + mnt + " ext2 rw 0 0\n");
    psVolumePaths().fstab = dir_.file("fstab");
    psVolumePaths().mounts = dir_.file("mounts");
    psVolumePaths().umountCmd = script("umount", umountFails);
    psVolumePaths().mountCmd = script("mount", mountFails);
    in_.isRaw = 0;
    in_.isStatic = 1;
    snprintf(in_.volName, sizeof in_.volName, "%s", mnt.c_str());
  }
  std::string script(const std::string& name, const std::string& fails) {
    const std::string count = dir_.file(name + ".count"), log = dir_.file("commands");
    const std::string path = dir_.write(
        name, "#!/bin/sh\necho \"" + name + " $*\" >> " + log + "\nn=$(cat " + count +
                  " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + count +
                  "\ncase \" " + fails + " \" in *\" $n \"*) exit 1;; esac\nexit 0\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    std::istringstream in(testsupport::readFile(dir_.file("commands")));
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find(" --")));
    return out;
  }

  // The low-level names of the node's backup objects on the file space.
  std::vector<std::string> objectsOnServer() {
    kvrObjName name{};
    snprintf(name.fs, sizeof name.fs, "%s", kFs);
    snprintf(name.hl, sizeof name.hl, "/*");
    snprintf(name.ll, sizeof name.ll, "/*");
    name.objType = KVR_ANY_MATCH;
    kvrQryBackupData q{};
    q.stVersion = 2;
    q.objName = &name;
    q.objState = KVR_ANY_MATCH;
    std::vector<std::string> lls;
    if (kvrBeginQuery(h_, qtKvrBackup, &q) != 0) return {"query failed"};
    for (;;) {
      kvrQryRespBackupData r{};
      r.stVersion = 6;
      DataBlk blk{};
      blk.stVersion = 1;
      blk.bufferLen = sizeof r;
      blk.bufferPtr = reinterpret_cast<char*>(&r);
      if (kvrGetNextQObj(h_, &blk) != 2200) break;
      lls.push_back(r.objName.ll);
    }
    kvrEndQuery(h_);
    std::sort(lls.begin(), lls.end());
    return lls;
  }
  bool logged(int n) const {
    return std::find(host_.numbers.begin(), host_.numbers.end(), n) != host_.numbers.end();
  }
  static uint64_t u64(const dsStruct64_t& v) { return uint64_t(v.hi) << 32 | v.lo; }

  psVolPaths saved_;
  std::string vol_;
  piImgSendIn in_{};
  piImgSendOut out_{};
  Seen seen_;
};

TEST_F(ImageSend, TheInputIsCheckedFirst) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    uint16_t version;
    uint32_t handle;
    int rc;
  } const kCases[] = {{4, 999, 4105}, {4, 0, 4105}, {3, 999, 4169}, {3, 0, 4169}};
  for (const Case& k : kCases) {
    in_.stVersion = k.version;
    in_.imgHandle = k.handle;
    out_.stVersion = 0;
    EXPECT_EQ(send(), k.rc) << k.version << " " << k.handle;
    EXPECT_EQ(out_.stVersion, 2);
  }
  EXPECT_TRUE(seen_.types.empty());
  EXPECT_TRUE(objectsOnServer().empty());
}

// One object of type 6, or a leader with the used-block list and the data
// as its members; the object holds the whole volume.
TEST_F(ImageSend, UngroupedAndGroupedForms) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(send(), 0);
  EXPECT_EQ(objectsOnServer(), std::vector<std::string>{"/FULL"});
  EXPECT_EQ(u64(out_.bytesSent), kVolBytes);
  EXPECT_EQ(seen_.startSize, kVolBytes / 512 * 512) << testing::PrintToString(seen_.types);
  EXPECT_EQ(c_->state, IMG_STATE_SEND);
  EXPECT_EQ(c_->lv.usedBlocks, nullptr);  // the list went with the mapper
  EXPECT_NE(std::find(seen_.types.begin(), seen_.types.end(), PI_IMG_CB_STATS), seen_.types.end());

  c_->groupCapable = 1;
  seen_ = Seen{};
  EXPECT_EQ(send(), 0);
  EXPECT_EQ(objectsOnServer(), (std::vector<std::string>{"/FULL", "/FULL", "/VOL_DATA", "/VOL_EXTENTS"}));
  EXPECT_EQ(c_->groupTag[0], 0);  // the group is closed

  // The image query tells the restore which form each image is in: the
  // group's leader (the active one) by 1, the single object by 0.
  int16_t last = 0, endRc = -1;
  ASSERT_EQ(beginImages(kFs, vol_.c_str()), 0);
  const std::vector<piImgGetQueryRespOut> images = responses(&last, &endRc);
  ASSERT_EQ(images.size(), 2u);
  for (const piImgGetQueryRespOut& r : images) {
    SCOPED_TRACE(int(r.objState));
    EXPECT_EQ(r.respWord, r.objState == KVR_ACTIVE_STATE ? 1u : 0u);
  }
}

// A snapshot asked for on a platform without them gives a static image; a
// gap size of 0 counts the whole volume as used, whatever the mapper knows.
TEST_F(ImageSend, KindOfImageAndUsedBlocks) {
  ASSERT_NO_FATAL_FAILURE(start());
  imgSetDiskMapperFactory(makeFirstBlocksUsed);
  struct Case {
    uint32_t provider, isStatic, gap;
    std::vector<int> shown;
    uint64_t size;
  } const kCases[] = {
      {PI_IMG_PROV_KIPO, 0, 32, {1213, 1012}, 4096},
      {PI_IMG_PROV_NONE, 1, 32, {1012}, 4096},
      {PI_IMG_PROV_NONE, 0, 32, {1013}, 4096},
      {PI_IMG_PROV_NONE, 0, 0, {1013}, kVolBytes / 512 * 512},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << k.provider << " " << k.isStatic << " " << k.gap);
    seen_ = Seen{};
    in_.provider = k.provider;
    in_.isStatic = k.isStatic;
    in_.gapSizeKB = k.gap;
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(seen_.messages, k.shown);
    EXPECT_EQ(seen_.startSize, k.size);
    if (k.provider != PI_IMG_PROV_NONE) {
      EXPECT_EQ(in_.isStatic, 1u);
      EXPECT_EQ(in_.provider, PI_IMG_PROV_NONE);
    }
  }
}

// A server-driven transfer the server cannot make goes on over the LAN,
// unless LAN-free was switched off for it: the host then repeats the backup.
// Without the volume's physical extents it is not tried.
TEST_F(ImageSend, ServerFreeFallsBackToTheLan) {
  ASSERT_NO_FATAL_FAILURE(start("remoteinitresult 238\n"));
  c_->groupCapable = 1;
  struct Case {
    imgDiskMapperFactory_t mapper;
    uint32_t lanFreeOff;
    int rc;
    std::vector<int> shown;
  } const kCases[] = {
      {makeFirstBlocksUsed, 0, 0, {1013, 1420, 1415}},
      {makeFirstBlocksUsed, 1, 143, {1013, 1420, 1415}},
      {nullptr, 0, 0, {1013, 1415}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << (k.mapper ? "extents" : "no extents") << " " << k.lanFreeOff);
    seen_ = Seen{};
    imgSetDiskMapperFactory(k.mapper);
    c_->serverFree = 1;
    c_->lanFreeOff = k.lanFreeOff;
    EXPECT_EQ(send(), k.rc);
    EXPECT_EQ(seen_.messages, k.shown);
    EXPECT_EQ(c_->serverFree, 0u);
  }
  // The first and the last image are complete; the second left its group
  // open, and the last removed it.
  const auto objects = objectsOnServer();
  EXPECT_EQ(std::count(objects.begin(), objects.end(), "/VOL_DATA"), 2);
}

// The volume is read as a static image mounted read-only and mounted as it
// was afterwards; a failure to put it back is shown and the backup stands.
TEST_F(ImageSend, TheVolumeIsRemountedAfterTheSend) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    const char* umountFails;
    const char* mountFails;
    uint32_t attempts;
    std::vector<int> shown;
    int unmounts;
    const char* last;
  } const kCases[] = {
      {"", "", 0, {1012}, 2, "mount -t ext2"},
      {"2 3", "", 3, {1012}, 4, "mount -t ext2"},      // unmounted at the third try
      {"2 3", "", 1, {1012, 1163}, 3, "umount"},       // attempts used up: still read-only
      {"", "2", 0, {1012, 1162}, 2, "mount -t ext2"},  // not mounted again
  };
  int run = 0;
  for (const Case& k : kCases) {
    SCOPED_TRACE(run);
    for (const char* f : {"umount.count", "mount.count", "commands"}) unlink(dir_.file(f).c_str());
    seen_ = Seen{};
    fileSystem(k.umountFails, k.mountFails);
    in_.remountAttempts = k.attempts;
    in_.remountInterval = 0;
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(seen_.messages, k.shown);
    const auto cmds = commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "umount"), k.unmounts);
    // Read-only for the send, then as it was where it could be.
    ASSERT_GE(cmds.size(), 3u);
    EXPECT_EQ(cmds[1], "mount -t ext2 -o ro");
    EXPECT_EQ(cmds.back(), k.last);
    ++run;
  }
  EXPECT_EQ(objectsOnServer().size(), 4u);
  // The volume was put back: the plug-in's end leaves it alone.
  const size_t before = commands().size();
  h_ = 0;  // the plug-in's end takes the session
  piTerminate();
  EXPECT_EQ(commands().size(), before);
}

// Without progress reports the consumer sends neither progress nor totals;
// the start, the messages and the LAN-free report still come.
TEST_F(ImageSend, NoProgressReports) {
  ASSERT_NO_FATAL_FAILURE(start());
  setenv("RVQ_IMAGE_STATUS", "none", 1);
  EXPECT_EQ(send(), 0);
  EXPECT_EQ(seen_.types, (std::vector<uint32_t>{PI_IMG_CB_MESSAGE, PI_IMG_CB_START, PI_IMG_CB_REMOTE_END}));
}

// A real ext2 file system on a loop device: read through a read-only
// mount, then mounted read-write again.
TEST_F(ImageSend, AStaticImageOfAMountedLoopVolume) {
  imgtest::LoopVolumes loops;
  const std::string why = loops.setUp();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(start());
  dir_.write("fstab", loops.fs + " " + loops.mnt + " ext2 defaults 0 0\n");
  psVolumePaths().fstab = dir_.file("fstab");
  in_.isRaw = 0;
  in_.isStatic = 1;
  snprintf(in_.volName, sizeof in_.volName, "%s", loops.mnt.c_str());
  EXPECT_EQ(send(), 0) << testing::PrintToString(host_.numbers);
  EXPECT_EQ(u64(out_.bytesSent), 8u << 20);
  EXPECT_EQ(objectsOnServer(), std::vector<std::string>{"/FULL"});
  std::ifstream mounts("/proc/self/mounts");
  std::string dev, dir, type, opts;
  bool found = false;
  while (mounts >> dev >> dir >> type >> opts) {
    std::string rest;
    std::getline(mounts, rest);
    if (dir == loops.mnt) {
      found = true;
      EXPECT_EQ(opts.substr(0, 3), "rw,");
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
