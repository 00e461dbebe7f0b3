// What the plug-in asks of the server on an open image session: the image
// objects of a volume, the deletion of an open group's leader, and following
// and cancelling a server-driven operation. The session is the interface
// library's own, against the stand-in server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/common/rvqapi.h"
#include "common/testsupport/srvsession.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/test/imgsession.h"

namespace {

constexpr char kNode[] = "IMGSRVNODE";
constexpr char kPassword[] = "imgsrvpw1";
constexpr char kFs[] = "/export";
constexpr char kVolume[] = "/dev/loop7";

class ImageServer : public imgtest::ServerSession {
 protected:
  void TearDown() override {
    imgSetRemotePollDelay(3000);
    endSession();
  }
  void start(const std::string& profile = "") { startSession(kNode, kPassword, kFs, profile); }

  // Stores an image object of the volume with the given object information.
  int storeImage(const ImgObjInfo& info) {
    kvrObjName name{};
    if (const int rc = imgFillObjName(kFs, "", kVolume, KVR_OBJ_IMAGE, &name)) return rc;
    nfImgObjInfo wire;
    GetNFImgObjInfo(&wire, &info);
    int rc = kvrBeginTxn(h_);
    kvrBindMCOut_t bound{};
    bound.stVersion = 1;
    if (rc == 0) rc = kvrBindMC(h_, &name, stBackup, &bound);
    kvrObjAttr a{};
    a.stVersion = 3;
    a.objInfoLen = sizeof wire.b;
    a.objInfo = reinterpret_cast<char*>(wire.b);
    a.sizeEstimate = {0, 4096};
    if (rc == 0) rc = kvrSendObj(h_, stBackup, nullptr, &name, &a, nullptr);
    if (rc == 0) rc = kvrEndSendObj(h_);
    uint16_t reason = 0;
    if (rc == 0) rc = kvrEndTxn(h_, KVR_VOTE_COMMIT, &reason);
    return rc != 0 ? rc : reason;
  }

  int16_t begin() { return beginImages(kFs, kVolume); }

  static ImgObjInfo imageInfo() {
    ImgObjInfo info{};
    info.version = 3;
    info.staticImage = 1;
    info.readOnly = 1;
    info.fsType = 34;
    info.volSize = {1, 16};
    snprintf(info.mcName, sizeof info.mcName, "%s", "DEFAULT");
    return info;
  }

  void remoteOp(const char* token) {
    const size_t n = strlen(token);
    memset(c_->remoteOpName, 0, sizeof c_->remoteOpName);
    c_->remoteOpName[0] = char(n);
    memcpy(c_->remoteOpName + 1, token, n);
  }
};

TEST_F(ImageServer, TheImagesOfAVolume) {
  ASSERT_NO_FATAL_FAILURE(start());
  int16_t last = 0, endRc = -1;
  // None stored yet.
  ASSERT_EQ(begin(), 0);
  EXPECT_TRUE(responses(&last, &endRc).empty());
  EXPECT_EQ(last, PI_IMG_RC_NO_MORE);
  EXPECT_EQ(endRc, 0);

  ASSERT_EQ(storeImage(imageInfo()), 0);
  ASSERT_EQ(begin(), 0);
  std::vector<piImgGetQueryRespOut> all = responses(&last, &endRc);
  EXPECT_EQ(last, PI_IMG_RC_NO_MORE);
  EXPECT_EQ(endRc, 0);
  ASSERT_EQ(all.size(), 1u);
  const piImgGetQueryRespOut& r = all[0];
  EXPECT_EQ(r.imgHandle, handle_);
  EXPECT_EQ(r.queryType, PI_IMG_QUERY_BACKUP);
  EXPECT_STREQ(r.fsName, kFs);
  EXPECT_STREQ(r.hlName, "/dev/loop7/KVRImage-SUN");
  EXPECT_STREQ(r.llName, "/FULL");
  EXPECT_EQ(r.objType, KVR_OBJ_IMAGE);
  EXPECT_EQ(r.objState, KVR_ACTIVE_STATE);
  EXPECT_EQ(r.sizeEstimate.lo, 4096u);
  EXPECT_NE(r.insDate.year, 0);
  // The object information, decoded into the block's own fields.
  EXPECT_EQ(r.objInfoLen, sizeof(nfImgObjInfo));
  EXPECT_EQ(r.fsType, 34u);
  EXPECT_STREQ(r.fsTypeName, "EXT2");
  EXPECT_EQ(r.volSize.hi, 1u);
  EXPECT_EQ(r.volSize.lo, 16u);
  EXPECT_EQ(r.staticImage, 1u);
  EXPECT_EQ(r.readOnly, 1u);
  EXPECT_EQ(r.notLocal, 0u);
  // Its second time is the insertion date.
  nfImgObjInfo wire;
  memcpy(wire.b, r.objInfo, sizeof wire.b);
  ImgObjInfo back{};
  GetImgObjInfo(&back, &wire);
  uint16_t year = 0;
  memcpy(&year, back.second, 2);
  EXPECT_EQ(year, r.insDate.year);
  EXPECT_EQ(back.second[2], r.insDate.month);
  EXPECT_EQ(back.second[3], r.insDate.day);

  // Another volume's images are not listed.
  ASSERT_EQ(beginImages(kFs, "/dev/loop8"), 0);
  EXPECT_TRUE(responses(&last, &endRc).empty());
  EXPECT_EQ(last, PI_IMG_RC_NO_MORE);
}

// Begun and ended without a response read: the end still ends the query,
// and the session takes the next one.
TEST_F(ImageServer, AQueryEndedUnread) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(storeImage(imageInfo()), 0);
  ASSERT_EQ(storeImage(imageInfo()), 0);
  ASSERT_EQ(begin(), 0);
  piImgHandleIn_t h{1, handle_};
  piImgHandleOut_t ho{};
  EXPECT_EQ(piImgEndQuery(&h, &ho), 0);
  EXPECT_EQ(piImgEndQuery(&h, &ho), IMG_RC_END_BEFORE_BEGIN);
  int16_t last = 0, endRc = -1;
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(responses(&last, &endRc).size(), 2u);  // an active and an inactive version
  EXPECT_EQ(endRc, 0);
}

TEST_F(ImageServer, TheLeaderOfAnOpenGroupIsDeleted) {
  // A server that deletes objects by their id.
  ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex({15}) + "\n"));
  ASSERT_EQ(storeImage(imageInfo()), 0);
  int16_t last = 0, endRc = -1;
  ASSERT_EQ(begin(), 0);
  std::vector<piImgGetQueryRespOut> all = responses(&last, &endRc);
  ASSERT_EQ(all.size(), 1u);
  snprintf(c_->groupTag, sizeof c_->groupTag, "%s", "imagegroup");
  EXPECT_EQ(deleteOpenGroup(c_, all[0].objId), 0);
  EXPECT_STREQ(c_->groupTag, "");
  ASSERT_EQ(begin(), 0);
  EXPECT_TRUE(responses(&last, &endRc).empty());
  // A leader already gone is refused, and the session goes on.
  EXPECT_NE(deleteOpenGroup(c_, all[0].objId), 0);
  EXPECT_EQ(storeImage(imageInfo()), 0);
}

TEST_F(ImageServer, CancellingAServerDrivenOperation) {
  ASSERT_NO_FATAL_FAILURE(start("remoteop tok1|42|1|50|" + std::string(kNode) + "\n"));
  remoteOp("tok1");
  EXPECT_EQ(piImgRemoteOpCancel(c_), 0);
  EXPECT_TRUE(host_.numbers.empty());
  remoteOp("nosuch");
  EXPECT_NE(piImgRemoteOpCancel(c_), 0);
  EXPECT_EQ(host_.numbers, std::vector<int>{1409});
  EXPECT_EQ(host_.inserts, std::vector<std::string>{"nosuch"});

  // The plug-in's end cancels a server-driven transfer still running.
  host_.numbers.clear();
  CtrlObject copy;
  initUpdateCopy(&copy);
  copy.state = IMG_STATE_SF_SEND;
  ASSERT_EQ(piUpdateImgCtrlObj(&copy, c_), 0);
  h_ = 0;  // the plug-in's end takes the session
  piTerminate();
  EXPECT_EQ(host_.numbers, std::vector<int>{1409});
}

// The host's callback records each report's type and answers abort to one
// type.
struct Reports {
  static std::vector<uint32_t>& types() {
    static std::vector<uint32_t> t;
    return t;
  }
  static uint32_t& abortOn() {
    static uint32_t a = 0xffffffff;
    return a;
  }
  static void callback(piImgCallBackIn* in, piImgCallBackOut* out) {
    types().push_back(in->cbType);
    out->verdict = in->cbType == abortOn() ? 1 : 0;
  }
};

TEST_F(ImageServer, FollowingAServerDrivenOperation) {
  const std::string node = kNode;
  ASSERT_NO_FATAL_FAILURE(start("remoteop run|1|1|10|" + node + "\nremoteop done|2|2|100|" + node +
                                "\nremoteop gone|3|3|0|" + node + "\nremoteop pend|4|4|0|" +
                                node + "\nremoteop state|5|5|0|" + node + "\n"));
  imgSetRemotePollDelay(0);
  struct Case {
    const char* token;
    uint32_t abortOn;
    int rc;
    std::vector<uint32_t> types;
  } const kCases[] = {
      {"done", 0xffffffff, PI_IMG_RC_NO_MORE, {PI_IMG_CB_PROGRESS, PI_IMG_CB_REMOTE_END}},
      {"gone", 0xffffffff, 101, {PI_IMG_CB_PROGRESS, PI_IMG_CB_REMOTE_END}},
      {"run", PI_IMG_CB_PROGRESS, 4147, {PI_IMG_CB_PROGRESS, PI_IMG_CB_REMOTE_END}},
      {"pend",
       PI_IMG_CB_CANCEL_PENDING,
       101,
       {PI_IMG_CB_PROGRESS, PI_IMG_CB_CANCEL_PENDING, PI_IMG_CB_REMOTE_END}},
      {"state", PI_IMG_CB_REMOTE_STATE, 4147, {PI_IMG_CB_REMOTE_STATE, PI_IMG_CB_REMOTE_END}},
  };
  for (const Case& c : kCases) {
    remoteOp(c.token);
    Reports::types().clear();
    Reports::abortOn() = c.abortOn;
    piImgCallBackIn in{};
    in.stVersion = 1;
    in.imgHandle = handle_;
    EXPECT_EQ(piImgMonitorProgress(c_, Reports::callback, &in, 0), c.rc) << c.token;
    EXPECT_EQ(Reports::types(), c.types) << c.token;
  }
}

}  // namespace
