// The plug-in started with a recording host and a signed-on session of the
// interface library against the stand-in server, with a control object for
// that session: the fixture of the tests that reach the server through the
// plug-in's own code. The session's node has one file space registered.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/common/rvqapi.h"
#include "api/common/test/apifixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/test/imgopen.h"
#include "plugin/image/common/test/imgtesthost.h"

namespace imgtest {

class ServerSession : public ::testing::Test {
 protected:
  // The server with profile, the plug-in, the session of node and its file
  // space fs, and the control object c_ of handle_.
  void startSession(const char* node, const char* password, const char* fs,
                    const std::string& profile = "") {
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir_.file("srv"), node, password), 0);
    dir_.write("profile", profile);
    server_ =
        testsupport::startServerOnOptionPort(RVQSERVER_PATH, dir_, {"--address", "127.0.0.1"});
    ASSERT_GT(server_->port(), 0);
    inst_ = std::make_unique<apitest::Installation>(
        "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
        std::to_string(server_->port()) + "\n");

    ASSERT_EQ(startPlugin(inst_->dir().file("inst"), inst_->dir().file("rvq.opt"),
                          inst_->dir().file("log"), &host_),
              0);
    const int rc = openSession(node, password, fs, "EXT2", &h_);
    ASSERT_EQ(rc, 0) << rc;
    handle_ = openControl(h_);
    c_ = imgCtrlOf(handle_);
    ASSERT_NE(c_, nullptr);
  }
  // The session and the plug-in end; h_ 0 when the plug-in's end took the
  // session already.
  void endSession() {
    if (h_ != 0) kvrTerminate(h_);
    h_ = 0;
    piTerminate();
  }

  // Begins a backup query of the image objects of volume vol on fs.
  int16_t beginImages(const char* fs, const char* vol, uint32_t type = PI_IMG_QUERY_BACKUP) {
    piImgBeginQueryIn q{};
    piImgBeginQueryOut qo{};
    q.stVersion = 3;
    q.imgHandle = handle_;
    q.queryType = type;
    snprintf(q.volName, sizeof q.volName, "%s", vol);
    snprintf(q.fsName, sizeof q.fsName, "%s", fs);
    q.objType = KVR_OBJ_IMAGE;
    q.objState = KVR_ANY_MATCH;
    return piImgBeginQuery(&q, &qo);
  }
  // Every response of the begun query, then its end: *last the response
  // call's last code, *endRc the end's.
  std::vector<piImgGetQueryRespOut> responses(int16_t* last, int16_t* endRc) {
    std::vector<piImgGetQueryRespOut> all;
    piImgHandleIn_t h{1, handle_};
    for (;;) {
      auto r = std::make_unique<piImgGetQueryRespOut>();
      memset(r.get(), 0, sizeof *r);
      r->stVersion = 2;
      *last = piImgGetQueryResp(&h, r.get());
      if (*last != PI_IMG_RC_MORE) break;
      all.push_back(*r);
    }
    piImgHandleOut_t ho{};
    *endRc = piImgEndQuery(&h, &ho);
    return all;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  std::unique_ptr<apitest::Installation> inst_;
  RecordingUtil host_;
  uint32_t h_ = 0;
  uint32_t handle_ = 0;
  CtrlObject* c_ = nullptr;
};

}  // namespace imgtest
