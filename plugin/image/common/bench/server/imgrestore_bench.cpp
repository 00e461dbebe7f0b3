// Image restores through the plug-in's restore entry point from rvqserver
// over TCP/IP into a file in /dev/shm:
//  - one image of RVQ_BENCH_IMG_MB MiB (default 256; 2048 for the full run)
//    with verify off and on, beside dd with 256 KiB blocks copying a file of
//    the same size within /dev/shm in the same run; the goal is at most 1.3
//    times dd's time;
//  - the same 40,960,000 bytes of volume data placed by one extent, and by
//    10,000 extents of 8 blocks.
// RVQSERVER names the stand-in server (default: beside this program).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/common/rvqapi.h"
#include "common/startup/clientutil.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/spawn.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgextobj.h"
#include "plugin/image/common/imggroup.h"
#include "plugin/image/common/imglbsend.h"
#include "plugin/image/common/imgrestore.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/test/imgopen.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr char kNode[] = "IMGRSTBENCH";
constexpr char kPassword[] = "Secret1";
constexpr char kFs[] = "/imgbench";
constexpr uint32_t kPiece = 1u << 20;
constexpr uint64_t kExtentData = 10000ull * 8 * 512;

uint64_t imageBytes() {
  const char* v = getenv("RVQ_BENCH_IMG_MB");
  return (v && *v ? strtoull(v, nullptr, 10) : 256) << 20;
}

std::string besideSelf(const char* env, const char* rel) {
  if (const char* p = getenv(env)) return p;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return rel;
  std::string dir(self, size_t(n));
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/" + rel;
}

void quietCallback(piImgCallBackIn*, piImgCallBackOut* out) {
  out->stVersion = 1;
  out->verdict = 0;
}

struct Image {
  dsStruct64_t leader{};
  uint64_t volSize = 0;
  char volName[64] = "";
  uint8_t info[92] = {};
};

// One server, the plug-in with a control object over a signed-on session,
// and three grouped images: the large one and the two extent layouts.
struct Fixture {
  Fixture() {
    const std::string server = besideSelf("RVQSERVER", "tools/rvqserver/rvqserver");
    if (testsupport::addServerNode(server, dir.file("srv"), kNode, kPassword) != 0) return;
    dir.write("profile", "funcmap " + testsupport::funcMapHex({15, 18, 23}) + "\n");
    proc = std::make_unique<testsupport::ServerProcess>(
        server, dir,
        std::vector<std::string>{"--port", std::to_string(testsupport::freeOptionPort()), "--address",
                                 "127.0.0.1", "--profile", dir.file("profile")});
    if (proc->port() <= 0) return;
    dir.write("inst/rvq.sys", "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                                  std::to_string(proc->port()) + "\n");
    dir.write("rvq.opt", "TESTFLAGS LOCALVYR\n");
    dir.write("log/.keep", "");
    (void)!symlink(RVQ_NLS_DIR "/en_US", dir.file("inst/en_US").c_str());
    (void)!symlink(RVQ_BUILD_ROOT "/vyr", dir.file("inst/vyr").c_str());
    for (const char* v : {"RVQI_DIR", "RVQ_DIR"}) setenv(v, dir.file("inst").c_str(), 1);
    for (const char* v : {"RVQI_CONFIG", "RVQ_CONFIG"}) setenv(v, dir.file("rvq.opt").c_str(), 1);
    for (const char* v : {"RVQI_LOG", "RVQ_LOG"}) setenv(v, dir.file("log").c_str(), 1);
    data.resize(kPiece);
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31 + i / 4096);
    ok = start() && storeImage(&big, {{0, imageBytes() / 512}}, imageBytes(), imageBytes()) &&
         storeImage(&oneExtent, {{0, kExtentData / 512}}, kExtentData, kExtentData);
    std::vector<std::pair<uint64_t, uint64_t>> many;
    for (uint64_t i = 0; i < 10000; ++i) many.emplace_back(i * 16, 8);
    ok = ok && storeImage(&manyExtents, many, kExtentData, 2 * kExtentData);
    // The file dd copies, of the large image's size.
    source = "/dev/shm/rvq_imgrst_src." + std::to_string(getpid());
    target = "/dev/shm/rvq_imgrst_dst." + std::to_string(getpid());
    FILE* f = fopen(source.c_str(), "wb");
    for (uint64_t left = imageBytes(); f && left > 0; left -= kPiece) fwrite(data.data(), 1, kPiece, f);
    if (f) fclose(f);
  }
  ~Fixture() {
    unlink(source.c_str());
    unlink(target.c_str());
    if (h) kvrTerminate(h);
    if (started) piTerminate();
  }

  bool start() {
    if (imgtest::startPlugin(dir.file("inst"), dir.file("rvq.opt"), dir.file("log"), &host) != 0)
      return false;
    started = true;
    if (imgtest::openSession(kNode, kPassword, "/imgbench", "RAW", &h) != 0) return false;
    handle = imgtest::openControl(h);
    c = imgCtrlOf(handle);
    if (!c) return false;
    c->groupCapable = 1;
    send.stVersion = 3;
    send.imgHandle = handle;
    snprintf(send.volName, sizeof send.volName, "/dev/bench%d", ++volumes);
    snprintf(send.virtFsName, sizeof send.virtFsName, "%s", kFs);
    return true;
  }

  // One member object of the open group: its bytes the repeated pattern.
  bool member(uint8_t kind, const std::string& info, const std::string& head, uint64_t bytes) {
    if (kvrBeginTxn(h) != 0) return false;
    kvrObjName name{};
    if (imgFillObjName(kFs, "", send.volName, kind, &name) != 0) return false;
    kvrGroupHandlerIn_t g{};
    kvrGroupHandlerOut_t go{};
    g.stVersion = 1;
    g.rvqHandle = h;
    g.groupType = 2;
    g.actionType = KVR_GROUP_ADD;
    g.memberType = 2;
    g.leaderObjId = c->leaderId;
    go.stVersion = 1;
    kvrBindMCOut_t bound{};
    bound.stVersion = 1;
    kvrObjAttr attr{};
    attr.stVersion = 3;
    const uint64_t total = head.size() + bytes;
    attr.sizeEstimate = {uint32_t(total >> 32), uint32_t(total)};
    std::string infoCopy = info;
    attr.objInfoLen = uint16_t(infoCopy.size());
    attr.objInfo = infoCopy.data();
    attr.compressOw = 2;
    attr.compressAlwaysOw = 2;
    int rc = kvrGroupHandler(&g, &go);
    if (rc == 0) rc = kvrBindMC(h, &name, stBackup, &bound);
    snprintf(mc, sizeof mc, "%s", bound.mcName);
    if (rc == 0) rc = kvrSendObj(h, stBackup, nullptr, &name, &attr, nullptr);
    std::string headCopy = head;
    for (size_t at = 0; rc == 0 && at < headCopy.size(); at += kPiece) {
      DataBlk blk{};
      blk.stVersion = 2;
      blk.bufferPtr = headCopy.data() + at;
      blk.bufferLen = uint32_t(std::min<size_t>(kPiece, headCopy.size() - at));
      rc = kvrSendData(h, &blk);
    }
    for (uint64_t sent = 0; rc == 0 && sent < bytes; sent += kPiece) {
      DataBlk blk{};
      blk.stVersion = 2;
      blk.bufferPtr = data.data();
      blk.bufferLen = uint32_t(std::min<uint64_t>(kPiece, bytes - sent));
      rc = kvrSendData(h, &blk);
    }
    return rc == 0 && closeSend(h, KVR_VOTE_COMMIT, "bench", nullptr) == 0;
  }

  bool storeImage(Image* img, const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t bytes,
                  uint64_t volSize) {
    snprintf(send.volName, sizeof send.volName, "/dev/bench%d", ++volumes);
    kvrObjAttr leaderAttr{};
    leaderAttr.stVersion = 3;
    piImgSendOut out{};
    if (SendGroupLeader(c, &send, &out, quietCallback, &leaderAttr) != 0) return false;
    std::vector<DmUsedBlkList> nodes(ranges.size());
    DmUsedBlkList* head = nullptr;
    for (size_t i = ranges.size(); i-- > 0;) {
      nodes[i] = {ranges[i].first, ranges[i].second, head};
      head = &nodes[i];
    }
    uint8_t hdr[30];
    std::vector<uint8_t> entries;
    imgBuildExtentList(head, hdr, &entries);
    const std::string h30(reinterpret_cast<char*>(hdr), sizeof hdr);
    ImgObjInfo info{};
    info.version = 3;
    info.isRaw = 1;
    info.volSize = {uint32_t(volSize >> 32), uint32_t(volSize)};
    nfImgObjInfo nf;
    GetNFImgObjInfo(&nf, &info);
    const std::string nfInfo(reinterpret_cast<char*>(nf.b), sizeof nf.b);
    if (!member(15, h30, h30 + std::string(entries.begin(), entries.end()), 0) || !member(16, nfInfo, "", bytes))
      return false;
    if (CloseGroupLeader(c, &send, &leaderAttr, mc, {0, 1}) != 0) return false;
    img->leader = c->leaderId;
    img->volSize = volSize;
    snprintf(img->volName, sizeof img->volName, "%s", send.volName);
    memcpy(img->info, nf.b, sizeof nf.b);
    return true;
  }

  int16_t restore(const Image& img, bool verify) {
    auto in = std::make_unique<piImgGetIn>();
    memset(in.get(), 0, sizeof *in);
    in->stVersion = 4;
    in->imgHandle = handle;
    snprintf(in->srcVolName, sizeof in->srcVolName, "%s", img.volName);
    snprintf(in->destVolName, sizeof in->destVolName, "%s", img.volName);
    in->destFileName = target.data();
    snprintf(in->virtFsName, sizeof in->virtFsName, "%s", kFs);
    in->objId = img.leader;
    memcpy(in->objInfo, img.info, sizeof img.info);
    in->objInfoLen = sizeof img.info;
    in->one = 1;
    in->cbVersion = 1;
    in->writeSize = 262144;
    in->respWord = 1;
    in->verify = verify ? 1 : 0;
    piImgGetOut out{};
    return piImgGet(in.get(), &out, quietCallback);
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> proc;
  ClientUtil host;
  bool ok = false, started = false;
  uint32_t h = 0, handle = 0;
  CtrlObject* c = nullptr;
  piImgSendIn send{};
  char mc[31] = "";
  int volumes = 0;
  std::vector<char> data;
  Image big, oneExtent, manyExtents;
  std::string source, target;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RestoreImage(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no server or images");
    return;
  }
  for (auto _ : state)
    if (f.restore(f.big, state.range(0) != 0) != 0) state.SkipWithError("restore failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(imageBytes()));
}
BENCHMARK(BM_RestoreImage)->ArgName("verify")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DdSameSize(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no server or images");
    return;
  }
  const std::string in = "if=" + f.source, out = "of=" + f.target;
  for (auto _ : state) {
    testsupport::SpawnHow how;
    how.path[2] = "/dev/null";
    how.searchPath = true;
    if (testsupport::waitProgram(testsupport::spawnProgram({"dd", in, out, "bs=256k"}, how)) != 0)
      state.SkipWithError("dd failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(imageBytes()));
}
BENCHMARK(BM_DdSameSize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreExtents(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no server or images");
    return;
  }
  const auto& img = state.range(0) == 1 ? f.oneExtent : f.manyExtents;
  for (auto _ : state)
    if (f.restore(img, false) != 0) state.SkipWithError("restore failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kExtentData));
}
BENCHMARK(BM_RestoreExtents)->ArgName("extents")->Arg(1)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
