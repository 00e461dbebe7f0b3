// A data object the server moves itself, defined and followed against the
// stand-in server.
#include "plugin/image/common/imgsfsend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/common/rvqapi.h"
#include "common/testsupport/srvsession.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imggroup.h"
#include "plugin/image/common/imglbsend.h"
#include "plugin/image/common/imgsnap.h"
#include "plugin/image/common/test/imgsession.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr char kNode[] = "IMGSFNODE";
constexpr char kPassword[] = "imgsfpw1";
constexpr char kFs[] = "/export";
constexpr char kVol[] = "/dev/loop6";

struct Seen {
  std::vector<uint32_t> types;
  std::vector<int> messages;
  piImgRemoteOp begun{};
  bool abortProgress = false;
};
Seen* seen = nullptr;

void hostCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  seen->types.push_back(in->cbType);
  if (in->cbType == PI_IMG_CB_MESSAGE) seen->messages.push_back(in->msgNum);
  if (in->cbType == PI_IMG_CB_REMOTE_BEGUN && in->cbData)
    seen->begun = *static_cast<piImgRemoteOp*>(in->cbData);
  out->verdict = in->cbType == PI_IMG_CB_PROGRESS && seen->abortProgress ? 1 : 0;
}

class ServerFreeSend : public imgtest::ServerSession {
 protected:
  void start(const std::string& profile) {
    seen = &seen_;
    // A server that stores images as groups.
    ASSERT_NO_FATAL_FAILURE(startSession(
        kNode, kPassword, kFs, "funcmap " + testsupport::funcMapHex({15, 18, 23}) + "\n" + profile));
    imgSetRemotePollDelay(0);
    in_.stVersion = 3;
    in_.imgHandle = handle_;
    in_.cbVersion = 1;
    // The host's words, handed back in every report.
    in_.cbData = &in_;
    in_.imgObj = reinterpret_cast<imageObject_t*>(&in_);
    snprintf(in_.volName, sizeof in_.volName, "%s", kVol);
    snprintf(in_.virtFsName, sizeof in_.virtFsName, "%s", kFs);
    snprintf(in_.fromNode, sizeof in_.fromNode, "%s", kNode);
    attr_.stVersion = 3;
    attr_.sizeEstimate = {0, 8192};
    // One disk behind the volume, one extent on it.
    snprintf(disk_.diskName, sizeof disk_.diskName, "sdq");
    snprintf(disk_.diskName2, sizeof disk_.diskName2, "SERIAL01");
    vol_.disks = &disk_;
    extent_.length = 8192;
    extent_.verifyLength = 8192;
    extent_.disk = reinterpret_cast<DmDiskAttrib*>(&disk_);
    c_->volInfo = &vol_;
  }
  void TearDown() override {
    if (c_) c_->volInfo = nullptr;
    endSession();
    seen = nullptr;
  }
  int16_t send(uint8_t type = IMG_OBJ_VOL_DATA) {
    return SfSendDataObj(&in_, &out_, hostCallback, c_, 1, &extent_, &attr_, type);
  }
  // Every backup object the node has on the file space.
  size_t objectsOnServer() {
    kvrObjName name{};
    snprintf(name.fs, sizeof name.fs, "%s", kFs);
    snprintf(name.hl, sizeof name.hl, "/*");
    snprintf(name.ll, sizeof name.ll, "/*");
    name.objType = KVR_ANY_MATCH;
    kvrQryBackupData q{};
    q.stVersion = 2;
    q.objName = &name;
    q.objState = KVR_ANY_MATCH;
    if (kvrBeginQuery(h_, qtKvrBackup, &q) != 0) return 999;
    size_t n = 0;
    for (;;) {
      kvrQryRespBackupData r{};
      r.stVersion = 6;
      DataBlk blk{};
      blk.stVersion = 1;
      blk.bufferLen = sizeof r;
      blk.bufferPtr = reinterpret_cast<char*>(&r);
      if (kvrGetNextQObj(h_, &blk) != 2200) break;
      ++n;
    }
    kvrEndQuery(h_);
    return n;
  }
  bool logged(int n) const {
    return std::find(host_.numbers.begin(), host_.numbers.end(), n) != host_.numbers.end();
  }
  uint8_t outByte(unsigned at) const { return reinterpret_cast<const uint8_t*>(&out_)[at]; }
  uint32_t outWord(unsigned at) const {
    uint32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(&out_) + at, sizeof v);
    return v;
  }

  piImgSendIn in_{};
  piImgSendOut out_{};
  kvrObjAttr attr_{};
  DmDiskList disk_{};
  DmVolInfo vol_{};
  DmExtentMapList extent_{};
  Seen seen_;
};

// A definition the server refuses creates nothing; the volume's data show
// the refusal to the host, the original blocks' only log it.
TEST_F(ServerFreeSend, RefusedDefinitionCreatesNothing) {
  ASSERT_NO_FATAL_FAILURE(start("remoteinitresult 238\n"));
  struct Case {
    uint8_t type;
    std::vector<int> shown;
  } const kCases[] = {{IMG_OBJ_VOL_DATA, {1420}}, {IMG_OBJ_OBF_DATA, {}}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(int(k.type));
    host_.numbers.clear();
    seen_ = Seen{};
    EXPECT_EQ(send(k.type), 238);
    EXPECT_EQ(host_.numbers, std::vector<int>{1420});
    EXPECT_EQ(host_.inserts.back(), kVol);
    EXPECT_EQ(seen_.messages, k.shown);
  }
  EXPECT_EQ(objectsOnServer(), 0u);
}

// An operation the server cancels as it starts: its abort reason, after
// the host heard of the operation; the object was committed before.
TEST_F(ServerFreeSend, CancelledAtItsStartAnswersTheAbortReason) {
  ASSERT_NO_FATAL_FAILURE(start(std::string("remoteop tokc|42|3|0|") + kNode + "|3|1||0|12\n"));
  c_->groupCapable = 1;
  ASSERT_EQ(SendGroupLeader(c_, &in_, &out_, hostCallback, &attr_), 0);
  seen_ = Seen{};
  EXPECT_EQ(send(), 12);
  EXPECT_TRUE(logged(1419));
  EXPECT_EQ(seen_.types, std::vector<uint32_t>{PI_IMG_CB_REMOTE_BEGUN});
  EXPECT_EQ(seen_.begun.opNumber, 42u);
  EXPECT_EQ(seen_.begun.opByte2, 1);
  EXPECT_EQ(seen_.begun.opByte3, 3);
  EXPECT_EQ(seen_.begun.opByte4, 12);
  EXPECT_EQ(out_.stVersion, 2);
  EXPECT_EQ(outWord(PI_IMG_SOUT_PID), 42u);
  EXPECT_EQ(outByte(PI_IMG_SOUT_TOKEN), 4);  // the token's length, then its bytes
  EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(&out_) + PI_IMG_SOUT_TOKEN + 1, "tokc", 4), 0);
  EXPECT_EQ(outByte(PI_IMG_SOUT_STATUS), 3);
  EXPECT_EQ(outByte(PI_IMG_SOUT_REASON), 12);
  EXPECT_NE(c_->state, IMG_STATE_SF_SEND);
}

// A running operation is the object's: it follows it on its own session,
// cancelling it when the host asks, and to its end.
TEST_F(ServerFreeSend, FollowedToItsEndOrCancelled) {
  ASSERT_NO_FATAL_FAILURE(start(std::string("remoteop tokr|43|1|0|") + kNode +
                                "|3|1\nremoteprogress tokr|4096,1,0,0;8192,2,0,0\n"));
  c_->groupCapable = 1;
  ASSERT_EQ(SendGroupLeader(c_, &in_, &out_, hostCallback, &attr_), 0);
  const uint32_t session = c_->kvrHandle;
  // The poll answers go in order: the first is aborted, the second ends.
  struct Case {
    bool abort;
    int rc;
  } const kCases[] = {{true, 101}, {false, 0}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.abort);
    host_.numbers.clear();
    seen_ = Seen{};
    seen_.abortProgress = k.abort;
    EXPECT_EQ(send(), k.rc);
    EXPECT_EQ(c_->state, IMG_STATE_SF_SEND);
    EXPECT_EQ(c_->kvrHandle, session);
    EXPECT_EQ(uint8_t(c_->remoteOpName[0]), 4);
    EXPECT_EQ(memcmp(c_->remoteOpName + 1, "tokr", 4), 0);
    ASSERT_FALSE(seen_.types.empty());
    EXPECT_EQ(seen_.types.front(), PI_IMG_CB_REMOTE_BEGUN);
    EXPECT_EQ(seen_.types.back(), PI_IMG_CB_REMOTE_END);
    EXPECT_EQ(logged(1419), k.abort);
  }
  // The two data objects and their leader.
  EXPECT_EQ(objectsOnServer(), 3u);
}

}  // namespace
