// A backup-set restore through the in-process virtual server from one file
// volume (RVQ_BENCH_BSET_MB megabytes of object data, default 1024), beside
// reading the same volume straight through as cat does; and Ping round trips
// per second, each handing one buffer to the virtual server and one back.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/com/commkvr.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/cu/cuverb.h"
#include "common/mem/mempool.h"
#include "common/testsupport/bsetwriter.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/ut/verbcodes.h"
#include "common/vs/vsaccept.h"
#include "common/vs/vsserver.h"

namespace {

using testsupport::BsBytes;
using testsupport::BsRecord;

// Times three things: a restore, a plain read of an identically built volume, and a Ping exchange.
// writeVolume lays the volume out as a chain of verb records, and Client plays the client side
// over an in-process connection, signing on in its constructor and off in its destructor. The
// restore depends on Client::recvCode answering the server's questions about the volume while it
// waits for the next verb, so the volume path must be set before the request is sent.
constexpr size_t kFrame = 256 * 1024;

size_t volumeDataBytes() {
  const char* mb = getenv("RVQ_BENCH_BSET_MB");
  const long n = mb != nullptr ? atol(mb) : 1024;
  return static_cast<size_t>(n > 0 ? n : 1024) << 20;
}

// One set with one file of dataBytes, written record by record.
bool writeVolume(const std::string& path, size_t dataBytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  // Once a write fails, ok stays false and later calls write nothing, so the calls below need no
  // check of their own.
  auto put = [&](const BsBytes& r) { ok = ok && fwrite(r.data(), 1, r.size(), f) == r.size(); };
  // The order matters to a reader going straight through: the set's header, the objects, the
  // file's data frames and their end, then the tables of contents. The master index comes last
  // because DccPvrSession stops reading ahead there and does not ask for another volume.
  put(BsRecord(VB_ObjectSetInsNorm).u8("version", 2).text("nodeName", "NODE1")
          .text("objectSetName", "BENCH").u8("protocol", 2).bytes());
  put(BsRecord(VB_ObjectInsNorm).u8("version", 1).text("nodeName", "NODE1").text("fsName", "/home")
          .u8("dirDelim", '/').u8("objType", 8).bytes());
  put(BsRecord(VB_ObjectInsNorm).u8("version", 1).text("nodeName", "NODE1").text("fsName", "/home")
          .u8("dirDelim", '/').u8("objType", 2).text("hl", "/u/").text("ll", "big").bytes());
  const BsBytes chunk(kFrame, 0x5a);
  // Sizes are whole megabytes, so each megabyte makes four full frames; 1024 MB gives 4096 of
  // them.
  for (size_t at = 0; at < dataBytes && ok; at += kFrame) {
    const size_t n = dataBytes - at < kFrame ? dataBytes - at : kFrame;
    put(BsRecord(VB_FramedData).u32("offsetPos", static_cast<unsigned>(at))
            .tail(BsBytes(chunk.begin(), chunk.begin() + static_cast<long>(n))).bytes());
  }
  put(BsRecord(VB_EndFramedData).bytes());
  put(BsRecord(VB_ObjectSetTOC).text("nodeName", "NODE1").text("fsName", "/home").u8("objType", 8).bytes());
  put(BsRecord(VB_ObjectSetTOCIndex).bytes());
  put(BsRecord(VB_ObjectSetMTOC).text("nodeName", "NODE1").bytes());
  put(BsRecord(VB_ObjectSetMTOCIndex).bytes());
  // fclose stands first so that the file is closed even after a failed write, and an error in
  // flushing the last data also counts as failure.
  return fclose(f) == 0 && ok;
}

// A client of the object-set listen point, signed on.
class Client {
 public:
  // The process-wide set-up comes before the pool and the communication object that build on it.
  // ok tells whether the connection opened.
  Client() {
    psSetThreadMode(1);
    commMutexInit();
    commInitGlobalFuncTable();
    vsInstallKvrCalls();
    pool = rvqpCreate(4, "vssessmgr_bench", __LINE__);
    c = commNewCommMethod(pool);
    commLoad(c, COMM_INPROCESS);
    KvrLoadCommObjOptions(c, VS_OBJECTSET_LISTEN_NAME);
    ok = commOpen(c) == 0;
    if (ok) {
      send(BsRecord(VB_Identify).bytes());
      recvCode();
      send(BsRecord(VB_SignOn).text("id", "NODE1").bytes());
      send(BsRecord(VB_SignOnEnhanced).text("userid", "NODE1").bytes());
      // The two sign-on verbs go out together and three verbs are read back; one left unread would
      // be taken for the answer to a later request.
      for (int i = 0; i < 3; ++i) recvCode();
    }
  }
  ~Client() {
    send(BsRecord(VB_SignOff).bytes());
    recvCode();  // fails once the session has ended
    commClose(c);
    commGlobalTerminate();
    commInitGlobalFuncTable();
    // The connection's buffers are released before the pool it was created with is destroyed.
    deallocateBufferPool(c);
    rvqpDestroy(pool, "vssessmgr_bench", __LINE__);
  }
  // The bytes are copied into a buffer of the connection because that buffer is handed over, while
  // v is usually a temporary that ends with the calling statement.
  void send(const BsBytes& v) {
    unsigned char* b = commGetBuff(c);
    memcpy(b, v.data(), v.size());
    commWrite(c, b, static_cast<unsigned>(v.size()));
  }
  // The next verb's code, answering volume questions with volume; 0 on failure.
  unsigned recvCode(size_t* bytes = nullptr) {
    for (;;) {
      unsigned char* r = nullptr;
      if (commRecvBuff(c, &r) != 0 || r == nullptr) return 0;
      // Code and length are taken before commRetBuff gives the buffer back; r must not be read
      // after that.
      const unsigned code = cuVerbCode(r);
      // Adds whole verbs, headers included, and counts the volume questions answered below as
      // well.
      if (bytes != nullptr) *bytes += cuVerbLen(r);
      commRetBuff(c, r);
      // DccPvrSession gives up when the answer to its confirm request is zero or the volume name
      // comes back empty, so both replies must carry real values.
      if (code == VB_Confirm) {
        send(BsRecord(VB_ConfirmRespNum).u8("resp", 1).bytes());
      } else if (code == VB_GetVolumeInfo) {
        send(BsRecord(VB_GetVolumeInfoResp).u8("version", 2).u8("volumeType", 1)
                 .text("volumeName", volume).bytes());
      } else {
        return code;
      }
    }
  }
  bool ok = false;
  std::string volume;

 private:
  int pool = -1;
  Comm_p* c = nullptr;
};

void BM_VsRestoreFromFileVolume(benchmark::State& state) {
  testsupport::TempDir dir;
  const size_t dataBytes = volumeDataBytes();
  const std::string path = dir.path() + "/bench.001";
  if (!writeVolume(path, dataBytes)) {
    state.SkipWithError("cannot write the volume");
    return;
  }
  Client client;
  client.volume = path;
  if (!client.ok) {
    state.SkipWithError("cannot reach the virtual server");
    return;
  }
  size_t total = 0;
  for (auto _ : state) {
    client.send(BsRecord(VB_ObjectNoQueryRestore).text("node", "NODE1").u8("objType", 5)
                    .text("fsName", "/home").text("hl", "/u/").text("ll", "*").bytes());
    size_t got = 0;
    while (client.recvCode(&got) != VB_EndTxn) {
    }
    // The server's EndTxn is answered with one of our own, and the verb that follows is read here
    // so that the next iteration starts with nothing pending.
    client.send(BsRecord(VB_EndTxn).bytes());
    client.recvCode();
    total += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
// Real time, because the virtual server works on threads other than the one being timed.
BENCHMARK(BM_VsRestoreFromFileVolume)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatOfTheVolume(benchmark::State& state) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/bench.001";
  // Writes its own volume, so it does not depend on the restore benchmark having run; the writing
  // is outside the timed loop.
  if (!writeVolume(path, volumeDataBytes())) {
    state.SkipWithError("cannot write the volume");
    return;
  }
  std::vector<char> buf(128 * 1024);
  size_t total = 0;
  for (auto _ : state) {
    // Opening the file anew makes each iteration read it from the start.
    FILE* f = fopen(path.c_str(), "rb");
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
    fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_CatOfTheVolume)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VsPingRoundTrip(benchmark::State& state) {
  Client client;
  if (!client.ok) {
    state.SkipWithError("cannot reach the virtual server");
    return;
  }
  for (auto _ : state) {
    client.send(BsRecord(VB_Ping).bytes());
    // Waiting for the reply keeps one Ping in flight at a time, so the rate reflects hand-over
    // delay and not queueing.
    client.recvCode();
  }
  // Each round trip hands a buffer over each way.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_VsPingRoundTrip)->UseRealTime();

}  // namespace
