// A host that loads libPlugImage as a client program does: it asks the
// library who it is, starts it with its own service object, and opens image
// sessions through the real interface library against the stand-in server.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/common/test/apifixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/piblocks.h"
#include "common/ut/piimgblk.h"
#include "plugin/image/common/test/imgtesthost.h"
#include "plugin/image/common/test/loopvolumes.h"

namespace {

// startServer registers this pair as a node on the server and open signs on with it, so both have
// to use the same strings.
constexpr char kNode[] = "IMGNODE";
constexpr char kPassword[] = "imgpass1";

// The pointers stay null until load has run, and only a true result from load means that all eight
// can be called.
struct Library {
  void* h = nullptr;
  piQueryApp_t queryApp = nullptr;
  int16_t (*init)(piImgInitIn_t*, piImgInitOut_t*) = nullptr;
  int16_t (*open)(piImgOpenIn_t*, piImgOpenOut_t*) = nullptr;
  int16_t (*close)(piImgHandleIn_t*, piImgHandleOut_t*) = nullptr;
  int16_t (*begin)(piImgBeginQueryIn*, piImgBeginQueryOut*) = nullptr;
  int16_t (*resp)(piImgHandleIn_t*, piImgGetQueryRespOut*) = nullptr;
  int16_t (*end)(piImgHandleIn_t*, piImgHandleOut_t*) = nullptr;
  void (*terminate)() = nullptr;
  // F is deduced from the field, so the signature written there is the one the symbol is called
  // with. dlsym knows names only: a field with the wrong signature compiles and loads, and goes
  // wrong at the call.
  template <typename F>
  void sym(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(h, name));
  }
  bool load() {
    // RTLD_NOW binds all undefined functions here, so a missing dependency fails the load and not
    // some later call. RTLD_LOCAL keeps the plug-in's symbols from resolving references of
    // libraries loaded afterwards.
    h = dlopen(PLUGIMAGE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!h) return false;
    sym(queryApp, "piQueryApp");
    sym(init, "piImgInit");
    sym(open, "piImgOpen");
    sym(close, "piImgClose");
    sym(begin, "piImgBeginQuery");
    sym(resp, "piImgGetQueryResp");
    sym(end, "piImgEndQuery");
    sym(terminate, "piTerminate");
    // A name that dlsym did not find left its pointer null, so one missing export fails the whole
    // load.
    return queryApp && init && open && close && begin && resp && end && terminate;
  }
};

class ImageHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib_.load()) << dlerror(); }
  // A test that never started the library, or whose start failed, must not terminate it. After a
  // failed load the pointer itself is null, and started_ is still false then.
  void TearDown() override {
    if (started_) lib_.terminate();
  }
  // Has to run before start, which otherwise creates an installation with no server in its
  // options. The node is registered before the server process starts, and the options are written
  // last because they need the port that the running server reports.
  void startServer() {
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, srvDir_.file("srv"), kNode, kPassword), 0);
    srvDir_.write("profile", "");
    server_ =
        testsupport::startServerOnOptionPort(RVQSERVER_PATH, srvDir_, {"--address", "127.0.0.1"});
    ASSERT_GT(server_->port(), 0);
    inst_ = std::make_unique<apitest::Installation>(
        "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
        std::to_string(server_->port()) + "\n");
  }
  // Works with or without a server: the installation made by startServer is used if there is one,
  // else a default one is created. The library gets its directories and options file from that
  // installation.
  int16_t start() {
    if (!inst_) inst_ = std::make_unique<apitest::Installation>();
    piImgInitIn_t in{};
    piImgInitOut_t out{};
    in.stVersion = 1;
    in.callerVer = {5, 5, 4};
    snprintf(in.instDir, sizeof in.instDir, "%s", inst_->dir().file("inst").c_str());
    snprintf(in.configFile, sizeof in.configFile, "%s", inst_->dir().file("rvq.opt").c_str());
    snprintf(in.logDir, sizeof in.logDir, "%s", inst_->dir().file("log").c_str());
    in.traceFlags = {{1, 1, 0, 0}};
    // The library gets the address of a fixture member. TearDown terminates the library before the
    // members are destroyed, so the object outlives its use.
    in.hostUtil = &host_;
    int16_t rc = lib_.init(&in, &out);
    // A second start that fails does not clear the flag, so an earlier successful one is still
    // terminated.
    started_ = started_ || rc == 0;
    return rc;
  }
  // The handle is stored whatever the result, so callers must look at the return code first. A
  // different password lets a test provoke a refused sign-on.
  int16_t open(uint32_t* handle, const char* password = kPassword) {
    piImgOpenIn_t in{};
    piImgOpenOut_t out{};
    in.stVersion = 1;
    strcpy(in.nodeName, kNode);
    strcpy(in.password, password);
    strcpy(in.applType, "KVRIMG");
    strcpy(in.options, " -TAPEPROMPT=NO");
    int16_t rc = lib_.open(&in, &out);
    *handle = out.imgHandle;
    return rc;
  }
  int16_t close(uint32_t handle) {
    piImgHandleIn_t in{1, handle};
    piImgHandleOut_t out{};
    return lib_.close(&in, &out);
  }
  // The devices a local query lists.
  int16_t localVolumes(uint32_t handle, std::set<std::string>* names) {
    piImgBeginQueryIn q{};
    piImgBeginQueryOut qo{};
    q.stVersion = 3;
    q.imgHandle = handle;
    q.queryType = PI_IMG_QUERY_LOCAL;
    q.objType = 6;
    int16_t rc = lib_.begin(&q, &qo);
    // A query that did not begin has nothing to end, so the end call is left out here.
    if (rc) return rc;
    piImgHandleIn_t h{1, handle};
    piImgGetQueryRespOut r{};
    // Each PI_IMG_RC_MORE delivers one name; any other code, the normal end or an error, leaves
    // the loop.
    while ((rc = lib_.resp(&h, &r)) == PI_IMG_RC_MORE) {
      names->insert(r.fsName);
      // Cleared so that nothing of the previous answer can be taken for part of the next one.
      memset(&r, 0, sizeof r);
    }
    piImgHandleOut_t ho{};
    int16_t endRc = lib_.end(&h, &ho);
    // The query is ended even after a failed fetch, but the fetch error is what the caller sees.
    // After a normal end of data the result of the end call counts.
    return rc == PI_IMG_RC_NO_MORE ? endRc : rc;
  }

  Library lib_;
  imgtest::RecordingUtil host_;
  // Declared before server_ and so destroyed after it: the directory is still there while the
  // server object goes away.
  testsupport::TempDir srvDir_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  std::unique_ptr<apitest::Installation> inst_;
  bool started_ = false;
};

// Reads the answer as bytes at fixed offsets and not through field names, so a change of the
// block's layout fails here even if the header and the library change together.
TEST_F(ImageHost, IdentityBlock) {
  piQueryAppIn_t in{};
  in.stVersion = 1;
  piQueryAppOut_t out{};
  ASSERT_EQ(lib_.queryApp(&in, &out), 0);
  const auto* b = reinterpret_cast<const unsigned char*>(&out);
  uint16_t v;
  memcpy(&v, b, 2);
  EXPECT_EQ(v, 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 2), "PIIMAGE");
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 19), "libPlugImage.so");
  std::string stars(54, '*');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 275)),
            stars + "\nQuelm Stovarn Image Utility\n" + stars);
  // Three 16-bit numbers fill bytes 1300 to 1305; the next value read starts at 1308. memcpy
  // avoids any demand on alignment.
  uint16_t ver[3];
  memcpy(ver, b + 1300, 6);
  EXPECT_EQ(ver[0], 5);
  EXPECT_EQ(ver[1], 5);
  EXPECT_EQ(ver[2], 4);
  uint32_t map;
  memcpy(&map, b + 1308, 4);
  EXPECT_EQ(map, 1u);
  EXPECT_EQ(b[1312], 5);
  // The start reuses the object the identity made.
  EXPECT_EQ(start(), 0);
}

// Handles count from 1. Eleven opens give 1 to 11, closing 3 leaves a gap, and the next open fills
// it before any higher number is used.
TEST_F(ImageHost, SessionsTakeTheLowestFreeHandle) {
  startServer();
  ASSERT_EQ(start(), 0);
  std::vector<uint32_t> handles;
  for (int i = 0; i < 11; ++i) {
    uint32_t h = 0;
    ASSERT_EQ(open(&h), 0) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(handles, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // 0 is no handle, and one that was closed is unknown again: both give 4106.
  EXPECT_EQ(close(0), 4106);
  EXPECT_EQ(close(3), 0);
  EXPECT_EQ(close(3), 4106);
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  EXPECT_EQ(h, 3u);
  // A refused sign-on opens nothing.
  uint32_t bad = 0;
  EXPECT_NE(open(&bad, "wrongpw1"), 0);
  ASSERT_EQ(open(&h), 0);
  // With 1 to 11 in use the next free handle is 12. Had the refused sign-on kept a slot, this
  // would be 13.
  EXPECT_EQ(h, 12u);
  for (uint32_t i = 1; i <= 12; ++i) EXPECT_EQ(close(i), 0) << i;
}

// The local query on a machine with a raw and a mounted loop device.
class LoopVolumes : public ImageHost {
 protected:
  // A non-empty string is the reason why the loop devices could not be set up; the test is then
  // skipped and not failed.
  void SetUp() override {
    ImageHost::SetUp();
    std::string why = loops_.setUp();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  imgtest::LoopVolumes loops_;
};

TEST_F(LoopVolumes, TheQueryListsRawVolumesOnly) {
  startServer();
  ASSERT_EQ(start(), 0);
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  // The machine may have other raw volumes, so the test asks only about its own two devices and
  // does not compare the whole set.
  std::set<std::string> names;
  ASSERT_EQ(localVolumes(h, &names), 0);
  EXPECT_EQ(names.count(loops_.raw), 1u);
  EXPECT_EQ(names.count(loops_.fs), 0u);  // mounted: a file system, not a raw volume
  EXPECT_EQ(close(h), 0);
}

}  // namespace
