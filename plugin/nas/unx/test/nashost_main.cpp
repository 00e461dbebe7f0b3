// A host that loads libPlugNas as a client program does: it asks the library
// who it is, starts it, opens NAS sessions through the real interface
// library against the stand-in server, and watches what reaches the server
// in its transcript.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/common/test/apifixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/piblocks.h"
#include "common/ut/pinasblk.h"
#include "common/ut/verbcodes.h"

namespace {

constexpr char kNode[] = "NASNODE";
constexpr char kPassword[] = "naspass1";

struct Library {
  void* h = nullptr;
  piQueryApp_t queryApp = nullptr;
  int16_t (*init)(piNasInitIn_t*, piNasInitOut_t*) = nullptr;
  int16_t (*open)(piNasOpenIn_t*, piNasHandleBlk_t*) = nullptr;
  int16_t (*close)(piNasHandleBlk_t*, piNasHandleBlk_t*) = nullptr;
  int16_t (*begin)(piNasBeginQueryIn_t*, piNasVersionBlk_t*) = nullptr;
  int16_t (*resp)(piNasHandleBlk_t*, piNasGetQueryRespOut*) = nullptr;
  int16_t (*end)(piNasHandleBlk_t*, piNasHandleBlk_t*) = nullptr;
  int16_t (*send)(piNasSendIn_t*, piNasSendOut_t*, piNasCallback_t) = nullptr;
  int16_t (*get)(piNasGetIn_t*, piNasGetOut_t*, piNasCallback_t) = nullptr;
  int16_t (*del)(piNasDeleteIn_t*, piNasVersionBlk_t*) = nullptr;
  int16_t (*loadToc)(piNasLoadTocIn_t*, piNasLoadTocOut_t*) = nullptr;
  int16_t (*admin)(piNasSignOnAsAdminIn_t*, piNasSignOnAsAdminOut_t*) = nullptr;
  int16_t (*authEx)(piNasAuthExIn_t*, piNasAuthExOut_t*) = nullptr;
  int16_t (*authResult)(piNasAuthExIn_t*, piNasAuthResultOut_t*) = nullptr;
  int16_t (*beginVer)(piNasBeginVerUpdIn_t*, piNasVersionBlk_t*) = nullptr;
  int16_t (*ver)(piNasVerUpdIn_t*, piNasVersionBlk_t*) = nullptr;
  void (*terminate)() = nullptr;
  template <typename F>
  void sym(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(h, name));
  }
  bool load() {
    h = dlopen(PLUGNAS_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!h) return false;
    sym(queryApp, "piQueryApp");
    sym(init, "piNasInit");
    sym(open, "piNasOpen");
    sym(close, "piNasClose");
    sym(begin, "piNasBeginQuery");
    sym(resp, "piNasGetQueryResp");
    sym(end, "piNasEndQuery");
    sym(send, "piNasSend");
    sym(get, "piNasGet");
    sym(del, "piNasDelete");
    sym(loadToc, "piNasLoadToc");
    sym(admin, "piNasSignOnAsAdmin");
    sym(authEx, "piNasSignOnAuthEx");
    sym(authResult, "piNasSoAuthResult");
    sym(beginVer, "piNasBeginVerifierUpdate");
    sym(ver, "piNasVerifierUpdate");
    sym(terminate, "piTerminate");
    return queryApp && init && open && close && begin && resp && end && send && get && del &&
           loadToc && admin && authEx && authResult && beginVer && ver && terminate;
  }
};

class NasHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib_.load()) << dlerror(); }
  void TearDown() override {
    if (started_) lib_.terminate();
  }
  void startServer(const std::string& profile = "") {
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, srvDir_.file("srv"), kNode, kPassword), 0);
    srvDir_.write("profile", profile);
    server_ = testsupport::startServerOnOptionPort(
        RVQSERVER_PATH, srvDir_,
        {"--address", "127.0.0.1", "--transcript", srvDir_.file("transcript")});
    ASSERT_GT(server_->port(), 0);
    inst_ = std::make_unique<apitest::Installation>(
        "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
        std::to_string(server_->port()) + "\n");
  }
  int16_t start(piVersion_t expect = {5, 5, 4}) {
    if (!inst_) inst_ = std::make_unique<apitest::Installation>();
    piNasInitIn_t in{};
    piNasInitOut_t out{};
    in.stVersion = 1;
    in.callerVer = expect;
    snprintf(in.instDir, sizeof in.instDir, "%s", inst_->dir().file("inst").c_str());
    snprintf(in.configFile, sizeof in.configFile, "%s", inst_->dir().file("rvq.opt").c_str());
    snprintf(in.logDir, sizeof in.logDir, "%s", inst_->dir().file("log").c_str());
    int16_t rc = lib_.init(&in, &out);
    started_ = true;
    return rc;
  }
  int16_t open(uint32_t* handle, const char* password = kPassword) {
    piNasOpenIn_t in{};
    piNasHandleBlk_t out{};
    in.stVersion = 1;
    strcpy(in.nodeName, kNode);
    strcpy(in.password, password);
    strcpy(in.applType, "KVRNAS");
    int16_t rc = lib_.open(&in, &out);
    *handle = out.handle;
    return rc;
  }
  int16_t close(uint32_t handle) {
    piNasHandleBlk_t in{1, handle}, out{};
    return lib_.close(&in, &out);
  }
  int16_t begin(uint32_t handle, uint32_t type, const char* fs = "*",
                uint8_t objType = PI_NAS_OBJTYPE_ANY) {
    piNasBeginQueryIn_t q{};
    q.stVersion = 1;
    q.handle = handle;
    q.queryType = type;
    snprintf(q.fsName, sizeof q.fsName, "%s", fs);
    strcpy(q.hlName, "/NAS");
    strcpy(q.llName, "/IMAGE");
    strcpy(q.nodeName, kNode);
    q.objType = objType;
    q.objState = PI_NAS_STATE_ANY;
    piNasVersionBlk_t out{};
    return lib_.begin(&q, &out);
  }
  int16_t resp(uint32_t handle, piNasGetQueryRespOut* r) {
    piNasHandleBlk_t in{1, handle};
    return lib_.resp(&in, r);
  }
  int16_t end(uint32_t handle) {
    piNasHandleBlk_t in{1, handle}, out{};
    return lib_.end(&in, &out);
  }
  int16_t send(uint32_t handle, const char* fs, uint8_t op = PI_NAS_OP_FULL,
               uint32_t occupancy = 4000) {
    auto in = std::make_unique<piNasSendIn_t>();
    auto out = std::make_unique<piNasSendOut_t>();
    in->stVersion = 1;
    in->handle = handle;
    snprintf(in->fsName, sizeof in->fsName, "%s", fs);
    strcpy(in->hlName, "/NAS");
    strcpy(in->llName, "/IMAGE");
    strcpy(in->fsType, "XYZ");
    in->operation = op;
    in->occupancyLo = occupancy;
    in->capacityLo = 9000;
    strcpy(in->nodeName, kNode);
    int16_t rc = lib_.send(in.get(), out.get(), nullptr);
    sendOut_ = *out;
    return rc;
  }
  // The verbs of a code the server received so far.
  size_t received(unsigned code) {
    size_t n = 0;
    std::istringstream in(testsupport::readFile(srvDir_.file("transcript")));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string conn, dir, codeText;
      f >> conn >> dir >> codeText;
      if (dir == "in" && std::stoul(codeText, nullptr, 16) == code) ++n;
    }
    return n;
  }
  // The codes of the verbs the server received, in order.
  std::vector<unsigned> codesIn() {
    std::vector<unsigned> out;
    std::istringstream in(testsupport::readFile(srvDir_.file("transcript")));
    std::string line, conn, dir, codeText;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      f >> conn >> dir >> codeText;
      if (dir == "in") out.push_back(unsigned(std::stoul(codeText, nullptr, 16)));
    }
    return out;
  }
  // The image a query of type 1 lists first.
  int16_t firstImage(uint32_t h, const char* fs, piNasGetQueryRespOut* r) {
    int16_t rc = begin(h, 1, fs);
    if (rc) return rc;
    rc = resp(h, r);
    piNasGetQueryRespOut rest{};
    while (rc == 4123 && resp(h, &rest) == 4123) {
    }
    int16_t endRc = end(h);
    return rc == 4123 ? endRc : rc;
  }
  int16_t restore(uint32_t h, const piNasGetQueryRespOut& img, piNasChainEntry_t* chain,
                  piNasGetOut_t* out) {
    auto in = std::make_unique<piNasGetIn_t>();
    in->stVersion = 1;
    in->handle = h;
    snprintf(in->srcFsName, sizeof in->srcFsName, "%s", img.fsName);
    snprintf(in->destFsName, sizeof in->destFsName, "%s", img.fsName);
    in->objIdHi = img.objIdHi;
    in->objIdLo = img.objIdLo;
    strcpy(in->nodeName, kNode);
    in->chain = chain;
    return lib_.get(in.get(), out, nullptr);
  }
  size_t receivedAll() {
    size_t n = 0;
    std::istringstream in(testsupport::readFile(srvDir_.file("transcript")));
    std::string line, conn, dir;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      f >> conn >> dir;
      if (dir == "in") ++n;
    }
    return n;
  }

  Library lib_;
  testsupport::TempDir srvDir_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  std::unique_ptr<apitest::Installation> inst_;
  bool started_ = false;
  piNasSendOut_t sendOut_{};
};

TEST_F(NasHost, IdentityBlock) {
  piQueryAppIn_t in{};
  in.stVersion = 1;
  piQueryAppOut_t out{};
  ASSERT_EQ(lib_.queryApp(&in, &out), 0);
  EXPECT_EQ(out.stVersion, 3);
  EXPECT_STREQ(out.shortName, "PINAS");
  EXPECT_STREQ(out.libName, "libPlugNas.so");
  const std::string stars(54, '*');
  EXPECT_EQ(std::string(out.banner), stars + "\nQuelm Stovarn NAS Utility\n" + stars);
  EXPECT_EQ(out.version.version, 5);
  EXPECT_EQ(out.version.release, 5);
  EXPECT_EQ(out.version.level, 4);
  EXPECT_EQ(out.funcMap, 1u);
  EXPECT_EQ(out.type, PI_TYPE_NAS);
}

// A start refused for the caller's version leaves the plug-in unstarted: the
// next start with an acceptable version sets the library up, and the first
// session gets handle 1.
TEST_F(NasHost, StartCountsOnlyOnSuccess) {
  startServer();
  EXPECT_EQ(start({5, 5, 5}), 4104);
  EXPECT_EQ(start({5, 4, 9}), 0);
  EXPECT_EQ(start(), 0);  // a second start changes nothing
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  EXPECT_EQ(h, 1u);
  uint32_t h2 = 0;
  ASSERT_EQ(open(&h2), 0);
  EXPECT_EQ(h2, 2u);
  EXPECT_EQ(close(1), 0);
  EXPECT_EQ(close(1), 4106);
  EXPECT_NE(open(&h2, "wrongpw1"), 0);
  ASSERT_EQ(open(&h2), 0);
  EXPECT_EQ(h2, 1u);
}

TEST_F(NasHost, BlocksOfALaterVersionAreRefused) {
  ASSERT_EQ(start(), 0);
  piNasInitIn_t init{};
  init.stVersion = 2;
  piNasInitOut_t initOut{};
  EXPECT_EQ(lib_.init(&init, &initOut), 4105);
  piNasHandleBlk_t h{2, 1}, ho{};
  EXPECT_EQ(lib_.close(&h, &ho), 4105);
  EXPECT_EQ(lib_.end(&h, &ho), 4105);
  piNasDeleteIn_t d{};
  d.stVersion = 2;
  piNasVersionBlk_t vo{};
  EXPECT_EQ(lib_.del(&d, &vo), 4105);
  EXPECT_EQ(vo.stVersion, 1);
}

// Handle 0 is the placeholder and never a session; neither is a handle no
// session holds.
TEST_F(NasHost, HandleZeroAndUnknownHandlesAreRefused) {
  ASSERT_EQ(start(), 0);
  for (uint32_t handle : {0u, 7u}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(close(handle), 4106);
    EXPECT_EQ(begin(handle, 2), 4106);
    piNasGetQueryRespOut r{};
    EXPECT_EQ(resp(handle, &r), 4106);
    EXPECT_EQ(end(handle), 4106);
    EXPECT_EQ(send(handle, "/vol/a"), 4106);
    auto g = std::make_unique<piNasGetIn_t>();
    g->stVersion = 1;
    g->handle = handle;
    auto go = std::make_unique<piNasGetOut_t>();
    EXPECT_EQ(lib_.get(g.get(), go.get(), nullptr), 4106);
    piNasDeleteIn_t d{};
    d.stVersion = 1;
    d.handle = handle;
    piNasVersionBlk_t vo{};
    EXPECT_EQ(lib_.del(&d, &vo), 4106);
    piNasLoadTocIn_t t{};
    t.stVersion = 1;
    t.handle = handle;
    piNasLoadTocOut_t to{};
    EXPECT_EQ(lib_.loadToc(&t, &to), 4106);
    piNasAuthExIn_t a{};
    a.stVersion = 1;
    a.handle = handle;
    piNasAuthExOut_t ao{};
    EXPECT_EQ(lib_.authEx(&a, &ao), 4106);
    piNasAuthResultOut_t ro{};
    EXPECT_EQ(lib_.authResult(&a, &ro), 4106);
    piNasBeginVerUpdIn_t bv{};
    bv.stVersion = 1;
    bv.handle = handle;
    EXPECT_EQ(lib_.beginVer(&bv, &vo), 4106);
    piNasVerUpdIn_t v{};
    v.stVersion = 1;
    v.handle = handle;
    EXPECT_EQ(lib_.ver(&v, &vo), 4106);
  }
}

// Sessions opened and closed on several threads at once while another
// looks handles up: every lookup reads the array under the lock while the
// insertions grow it.
TEST_F(NasHost, SessionsOnSeveralThreads) {
  startServer();
  ASSERT_EQ(start(), 0);
  std::atomic<bool> done{false};
  std::thread lookups([this, &done] {
    while (!done.load()) {
      piNasGetQueryRespOut r{};
      EXPECT_EQ(resp(60, &r), 4106);
    }
  });
  std::vector<std::thread> openers;
  std::vector<std::vector<uint32_t>> got(3);
  for (int t = 0; t < 3; ++t)
    openers.emplace_back([this, t, &got] {
      for (int i = 0; i < 4; ++i) {
        uint32_t h = 0;
        if (open(&h) == 0) got[t].push_back(h);
      }
    });
  for (auto& t : openers) t.join();
  done = true;
  lookups.join();
  std::set<uint32_t> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 12u);
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), 12u);
  for (uint32_t h : all) EXPECT_EQ(close(h), 0) << h;
}

// A local query answers 0 at begin, at every response and at the end, and
// sends nothing to the server.
TEST_F(NasHost, LocalQuerySendsNothing) {
  startServer();
  ASSERT_EQ(start(), 0);
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  const size_t before = receivedAll();
  EXPECT_EQ(begin(h, 4), 0);
  for (int i = 0; i < 3; ++i) {
    piNasGetQueryRespOut r{};
    EXPECT_EQ(resp(h, &r), 0) << i;
  }
  EXPECT_EQ(end(h), 0);
  EXPECT_EQ(receivedAll(), before);
}

// The file spaces a backup registered: an application's type comes back
// without its "API:" prefix; after the last response 4122, after the end a
// response 4120 and a second end 4121.
TEST_F(NasHost, FileSpaceQuery) {
  startServer("remoteop TOK1|77|1|0|NASNODE\n");
  ASSERT_EQ(start(), 0);
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  ASSERT_EQ(send(h, "/vol/a"), 0);
  ASSERT_EQ(begin(h, 2), 0);
  piNasGetQueryRespOut r{};
  r.stVersion = 2;
  ASSERT_EQ(resp(h, &r), 4123);
  EXPECT_EQ(r.handle, h);
  EXPECT_EQ(r.queryType, 2u);
  EXPECT_STREQ(r.fsName, "/vol/a");
  EXPECT_STREQ(r.fsType, "XYZ");
  EXPECT_EQ(r.capacityLo, 9000u);
  EXPECT_EQ(r.occupancyLo, 4000u);
  EXPECT_EQ(resp(h, &r), 4122);
  EXPECT_EQ(end(h), 0);
  EXPECT_EQ(resp(h, &r), 4120);
  EXPECT_EQ(end(h), 4121);
}

// A backup stores the image with a reference to the started operation and
// hands back the operation the server started.
TEST_F(NasHost, BackupStartsTheServersOperation) {
  startServer("remoteop TOK1|77|1|0|NASNODE\n");
  ASSERT_EQ(start(), 0);
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  ASSERT_EQ(send(h, "/vol/a"), 0);
  EXPECT_EQ(sendOut_.stVersion, 1);
  EXPECT_EQ(sendOut_.processId, 77u);
  // The server's process token: its length, then its bytes.
  EXPECT_EQ(sendOut_.handle[0], 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sendOut_.handle + 1), 4), "TOK1");
  EXPECT_EQ(received(VB_RemoteOpEndDef), 1u);
  piNasGetQueryRespOut img{};
  ASSERT_EQ(firstImage(h, "/vol/a", &img), 0);
  EXPECT_STREQ(img.fsName, "/vol/a");
  EXPECT_STREQ(img.hlName, "/NAS");
  EXPECT_STREQ(img.llName, "/IMAGE");
  EXPECT_EQ(img.imageType, PI_NAS_IMAGE_FULL);
  EXPECT_EQ(img.sizeEstLo, 4000u);
  EXPECT_EQ(img.copyGroup, 1u);  // the stand-in server binds every version to copy group 1
}

// A file space the server knows already is updated and the backup goes on.
TEST_F(NasHost, KnownFileSpaceIsUpdated) {
  startServer("remoteop TOK1|77|1|0|NASNODE\n");
  ASSERT_EQ(start(), 0);
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  ASSERT_EQ(send(h, "/vol/a"), 0);
  uint32_t h2 = 0;
  ASSERT_EQ(open(&h2), 0);  // a session that loads the file space from the server
  ASSERT_EQ(send(h2, "/vol/a", PI_NAS_OP_DIFFERENTIAL, 5000), 0);
  EXPECT_EQ(received(VB_RemoteOpEndDef), 2u);
  ASSERT_EQ(begin(h2, 2), 0);
  piNasGetQueryRespOut r{};
  ASSERT_EQ(resp(h2, &r), 4123);
  EXPECT_EQ(r.occupancyLo, 5000u);
  EXPECT_EQ(resp(h2, &r), 4122);
  EXPECT_EQ(end(h2), 0);
}

// A definition the server refuses stops the backup before any transaction.
TEST_F(NasHost, RefusedDefinitionStopsTheBackup) {
  startServer("remoteop TOK1|77|1|0|NASNODE\nremoteinitresult 238\n");
  ASSERT_EQ(start(), 0);
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  EXPECT_EQ(send(h, "/vol/a"), 238);
  const std::vector<unsigned> codes = codesIn();
  auto init = std::find(codes.begin(), codes.end(), VB_RemoteOpInit);
  ASSERT_NE(init, codes.end());
  EXPECT_EQ(std::find(init, codes.end(), VB_BeginTxn), codes.end());
  EXPECT_EQ(received(VB_RemoteOpEndDef), 0u);
  piNasGetQueryRespOut img{};
  EXPECT_EQ(firstImage(h, "/vol/a", &img), 4122);
}

TEST_F(NasHost, DeleteByType) {
  startServer("remoteop TOK1|77|1|0|NASNODE\n");
  ASSERT_EQ(start(), 0);
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  ASSERT_EQ(send(h, "/vol/a"), 0);
  piNasDeleteIn_t d{};
  d.stVersion = 1;
  d.handle = h;
  strcpy(d.fsName, "/vol/a");
  d.repository = 1;
  piNasVersionBlk_t out{};
  // Any type but 0 does nothing and sends nothing.
  d.deleteType = 3;
  const size_t before = receivedAll();
  EXPECT_EQ(lib_.del(&d, &out), 0);
  EXPECT_EQ(receivedAll(), before);
  d.deleteType = 0;
  EXPECT_EQ(lib_.del(&d, &out), 0);
  ASSERT_EQ(begin(h, 2), 0);
  piNasGetQueryRespOut r{};
  EXPECT_EQ(resp(h, &r), 4122);
  EXPECT_EQ(end(h), 0);
}

// The restore of one image and of a chain whose second image the server
// refuses: the transaction ends aborted with the refusal's code and no
// operation starts.
TEST_F(NasHost, Restores) {
  startServer("remoteop TOK1|77|1|0|NASNODE\nimagertrvrefuse 2 41\n");
  ASSERT_EQ(start(), 0);
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  ASSERT_EQ(send(h, "/vol/a"), 0);
  piNasGetQueryRespOut img{};
  ASSERT_EQ(firstImage(h, "/vol/a", &img), 0);
  auto out = std::make_unique<piNasGetOut_t>();
  ASSERT_EQ(restore(h, img, nullptr, out.get()), 0);
  EXPECT_EQ(out->processId, 77u);
  EXPECT_EQ(received(VB_RemoteOpEndDef), 2u);

  piNasChainEntry_t chain[3] = {};
  for (int i = 0; i < 3; ++i) {
    chain[i].objIdHi = img.objIdHi;
    chain[i].objIdLo = img.objIdLo;
    strcpy(chain[i].hlName, "/NAS");
    strcpy(chain[i].llName, "/IMAGE");
    chain[i].objType = i == 0 ? PI_NAS_IMAGE_FULL : PI_NAS_OP_DIFFERENTIAL;
    chain[i].objState = 1;
    chain[i].next = i < 2 ? &chain[i + 1] : nullptr;
  }
  EXPECT_EQ(restore(h, img, chain, out.get()), 41);
  EXPECT_EQ(received(VB_ImageObjRtrv), 3u);
  EXPECT_EQ(received(VB_RemoteOpEndDef), 2u);
  // The session goes on.
  EXPECT_EQ(firstImage(h, "/vol/a", &img), 0);
}

TEST_F(NasHost, TableOfContentsLoad) {
  startServer("tocload 9:1:4:0 9:2:0:0\n");
  ASSERT_EQ(start(), 0);
  uint32_t h = 0;
  ASSERT_EQ(open(&h), 0);
  piNasLoadTocIn_t in{};
  in.stVersion = 1;
  in.handle = h;
  in.action = 5;
  piNasLoadTocOut_t out{};
  ASSERT_EQ(lib_.loadToc(&in, &out), 0);
  EXPECT_EQ(out.tocSetToken, 9u);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.statusQryDelay, 4);
  in.action = 2;
  in.tocSetToken = out.tocSetToken;
  ASSERT_EQ(lib_.loadToc(&in, &out), 0);
  EXPECT_EQ(out.status, 2);
}

// An administrator sign-on answered "password expired" still makes a
// session the relay goes on with.
TEST_F(NasHost, AdminSignOnExpiredStillMakesASession) {
  startServer("funcmap " + testsupport::funcMapHex({6, 10, 22}) + "\nsignonresult 2\n");
  ASSERT_EQ(start(), 0);
  piNasSignOnAsAdminIn_t in{};
  in.stVersion = 1;
  strcpy(in.nodeName, kNode);
  strcpy(in.applType, "KVRNAS");
  piNasSignOnAsAdminOut_t out{};
  EXPECT_EQ(lib_.admin(&in, &out), 52);
  EXPECT_EQ(out.handle, 1u);
  EXPECT_EQ(close(1), 0);
}

}  // namespace
