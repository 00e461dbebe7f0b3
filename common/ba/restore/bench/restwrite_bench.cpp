// Restored data written per second by rcWriteFile (plain, LZW, AES-128)
// beside copying the same bytes into a file, small files per second written
// beside and renamed against a direct create, and new small files per
// second restored through the writer: made without a name and linked,
// written beside and renamed as on a file system that makes no file without
// a name, and each into another directory than the one before. The stream size in MiB comes from RVQ_BENCH_RESTWRITE_MB (default
// 16).
#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/resttransform.h"
#include "common/ba/restore/restwrite.h"
#include "common/dc/cmlzw.h"
#include "common/enc/crypto.h"
#include "common/filem/fmname.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/testsupport/localvyr.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "vyr/vyrglobal.h"

namespace {

int quietCb(int, rCallBackData*, void*, int, uint64_t, double, int) { return RC_CONTINUE; }

struct Scratch {
  std::string dir;
  Scratch() {
    char t[] = "/tmp/rwbenchXXXXXX";
    dir = mkdtemp(t) ? t : "/tmp";
  }
  ~Scratch() { std::string cmd = "rm -rf '" + dir + "'"; (void)!system(cmd.c_str()); }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

size_t streamMiB() {
  const char* v = getenv("RVQ_BENCH_RESTWRITE_MB");
  long n = v ? atol(v) : 16;
  return n > 0 ? static_cast<size_t>(n) : 16;
}

// The object byte stream of the file scratch/src, as the backup side reads
// it; the file is removed.
std::vector<uint8_t> streamOfSource() {
  std::string src = scratch().dir + "/src";
  fileSpec_t* spec = fmNewFileSpec(scratch().dir.c_str(), "", "/src");
  Attrib a;
  fioGetAttrib(spec, &a, 0);
  void* h = nullptr;
  std::vector<uint8_t> out;
  if (fioOpen(spec, &a, HL_MODE_READ, nullptr, &h) == 0) {
    std::vector<uint8_t> buf(1 << 16);
    uint32_t n = 0;
    while (fioRead(h, buf.data(), static_cast<uint32_t>(buf.size()), &n) == 0)
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    fioClose(h);
  }
  fmDeleteFileSpec(spec);
  unlink(src.c_str());
  return out;
}

// The object byte stream of a file of mixed text.
const std::vector<uint8_t>& plainStream() {
  static std::vector<uint8_t> s = [] {
    int fd = open((scratch().dir + "/src").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string line;
    // One MiB of text, written once per MiB of the stream.
    while (line.size() < (1u << 20)) line += "block " + std::to_string(line.size()) + " ";
    for (size_t i = 0; i < streamMiB(); ++i) (void)!write(fd, line.data(), 1u << 20);
    close(fd);
    return streamOfSource();
  }();
  return s;
}

// The object byte stream of a file of 512 bytes.
std::vector<uint8_t> smallStream() {
  int fd = open((scratch().dir + "/src").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string text(512, 'x');
  (void)!write(fd, text.data(), text.size());
  close(fd);
  return streamOfSource();
}

std::vector<uint8_t> lzw(const std::vector<uint8_t>& in) {
  cmCompress_t* c = cmNewCompression();
  c->cmInitCompress(c, CM_LZW_MAX_CMP_BITS);
  std::vector<uint8_t> out;
  std::vector<unsigned char> buf(1 << 16);
  const unsigned char* next = in.data();
  unsigned left = static_cast<unsigned>(in.size());
  for (;;) {
    unsigned n = 0;
    int st = 0;
    int rc = c->cmCompressData(c, next, left, buf.data(), static_cast<unsigned>(buf.size()), &n, &st);
    if (st == CM_OUTPUT_FULL || rc == RC_FINISHED) out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (rc != 0 || st == CM_FINISHED) break;
    if (st == CM_NEED_INPUT) {
      next = nullptr;
      left = 0;
    }
  }
  cmDeleteCompression(c);
  return out;
}

constexpr const char* kKey = "bench-key";

// The AES cipher lives in the crypto library, loaded at run time from the
// build tree.
bool loadCryptoLibrary() {
  if (vyrIsLoaded()) return true;
  testsupport::LocalVyr local(testsupport::cryptoBuildDir(true));
  return vyrGlobalInit() == 0 && vyrIsLoaded();
}

std::vector<uint8_t> prefix(uint8_t comp, uint8_t encr, uint32_t check) {
  return {0x80, 3, comp, encr, 38, 0, static_cast<uint8_t>(check >> 24),
          static_cast<uint8_t>(check >> 16), static_cast<uint8_t>(check >> 8),
          static_cast<uint8_t>(check)};
}

// Data verbs of 32,764 data bytes carrying prefix + body.
std::vector<std::vector<uint8_t>> verbsOf(const std::vector<uint8_t>& pre,
                                          const std::vector<uint8_t>& body) {
  std::vector<uint8_t> all(pre);
  all.insert(all.end(), body.begin(), body.end());
  std::vector<std::vector<uint8_t>> verbs;
  constexpr size_t kChunk = 32764;
  for (size_t at = 0; at < all.size(); at += kChunk) {
    size_t n = std::min(kChunk, all.size() - at);
    std::vector<uint8_t> v(RW_SHORT_HDR_LEN + n);
    uint16_t len = static_cast<uint16_t>(v.size());
    v[0] = static_cast<uint8_t>(len >> 8);
    v[1] = static_cast<uint8_t>(len);
    v[2] = RW_VERB_DATA;
    v[3] = 0xA5;
    memcpy(v.data() + RW_SHORT_HDR_LEN, all.data() + at, n);
    verbs.push_back(std::move(v));
  }
  return verbs;
}

void runWrite(benchmark::State& state, bool compress, bool encrypt) {
  std::vector<uint8_t> body = compress ? lzw(plainStream()) : plainStream();
  uint32_t check = 0;
  if (encrypt) {
    if (!loadCryptoLibrary()) {
      state.SkipWithError("the crypto library cannot be loaded");
      return;
    }
    int rc = 0;
    std::unique_ptr<Crypto> c(new_Crypto(CRYPT_TYPE_AES, &rc));
    if (!c) {
      state.SkipWithError("AES-128 is not available here");
      return;
    }
    check = Crypto::encChecksum(body.data(), 10);
    c->encDataInit(CRYPT_ENCRYPT, const_cast<char*>(kKey));
    std::vector<uint8_t> out(body.size() + c->encGetMaxResLen());
    uint32_t n = 0;
    c->encData(1, body.data(), static_cast<uint32_t>(body.size()), out.data(), &n);
    out.resize(n);
    c->encDataTerm();
    body.swap(out);
  }
  auto verbs = verbsOf(prefix(compress ? 1 : 0, encrypt ? CRYPT_ENCR_AES : 0, check), body);
  void* ro = new_RestoreObj(nullptr, RP_BACKUP, quietCb, nullptr);
  DccRestoreGlobalData shared;
  shared.setReplace(RR_REPLACE_ALL);
  rmSetRestGlobalData(ro, &shared);
  for (auto _ : state) {
    RestoreData_t rd{};
    rcSetupRestData(ro, nullptr, &rd);
    if (encrypt) rcSetTransparentKey(&rd, reinterpret_cast<const uint8_t*>(kKey), strlen(kKey));
    rd.destSpec = fmNewFileSpec(scratch().dir.c_str(), "", "/out");
    rd.objAttrib.type = ATTRIB_KIND_FILE;
    rd.objAttrib.dep.mode = S_IFREG | 0644;
    int rc = 0;
    for (size_t i = 0; i < verbs.size() && rc == 0; ++i) {
      rd.verbCode = RW_VERB_DATA;
      rd.verbP = verbs[i].data();
      rd.verbLen = static_cast<uint32_t>(verbs[i].size());
      if (i == 0) rc = rcInitDataTransformer(&rd, ro, nullptr);
      if (rc == 0) rc = rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
    }
    rd.verbCode = RW_VERB_END_OBJ_DATA;
    rd.verbP = nullptr;
    rd.verbLen = 0;
    if (rc == 0) rc = rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
    if (rc == 0) rc = rcCloseFileHandle(ro, &rd);
    if (rc != 0) state.SkipWithError("restore write failed");
    fileSpec_t* d = rd.destSpec;
    rcDestroyRestData(&rd);
    fmDeleteFileSpec(d);
  }
  delete_RestoreObj(ro);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plainStream().size()));
}

void BM_RestWritePlain(benchmark::State& s) { runWrite(s, false, false); }
void BM_RestWriteLzw(benchmark::State& s) { runWrite(s, true, false); }
void BM_RestWriteAes128(benchmark::State& s) { runWrite(s, false, true); }

// The floor: the same bytes copied into a file in 32 KiB writes.
void BM_RestWriteCatIntoFile(benchmark::State& state) {
  const std::vector<uint8_t>& s = plainStream();
  std::string out = scratch().dir + "/cat";
  for (auto _ : state) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (size_t at = 0; at < s.size(); at += 32764)
      (void)!write(fd, s.data() + at, std::min<size_t>(32764, s.size() - at));
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// Small files, 100 per iteration, written beside and renamed over the old
// ones (the restore's way) against a direct create-and-truncate.
void BM_RestSmallFilesBesideAndRenamed(benchmark::State& state) {
  std::string dir = scratch().dir;
  char data[512] = {};
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      std::string dest = dir + "/s" + std::to_string(i);
      std::string tmp = dir + "/.rvqrest.s" + std::to_string(i);
      int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      (void)!write(fd, data, sizeof data);
      close(fd);
      rename(tmp.c_str(), dest.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

void BM_RestSmallFilesDirect(benchmark::State& state) {
  std::string dir = scratch().dir;
  char data[512] = {};
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      std::string dest = dir + "/d" + std::to_string(i);
      int fd = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      (void)!write(fd, data, sizeof data);
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

// New small files, 100 per iteration, restored through the writer into a
// directory of their own, as one verb loop restores the files of a
// directory into an empty destination; with spread, each into the next of
// spread directories beside one another two levels further down, as
// objects that arrive in another order than their directories'. refusal:
// the errno the file system is made to answer a file without a name with
// (0: none).
void runNewSmallFiles(benchmark::State& state, int refusal, int spread = 0) {
  auto verbs = verbsOf(prefix(0, 0, 0), smallStream());
  psSetUnnamedRefusal(refusal);
  void* ro = new_RestoreObj(nullptr, RP_BACKUP, quietCb, nullptr);
  static int round = 0;  // a new directory each time, across runs of the benchmark
  for (auto _ : state) {
    state.PauseTiming();
    const std::string sub = "/n" + std::to_string(round++);
    mkdir((scratch().dir + sub).c_str(), 0755);
    mkdir((scratch().dir + sub + "/x").c_str(), 0755);
    for (int d = 0; d < spread; ++d)
      mkdir((scratch().dir + sub + "/x/d" + std::to_string(d)).c_str(), 0755);
    state.ResumeTiming();
    RestoreData_t rd{};
    int rc = 0;
    for (int i = 0; i < 100 && rc == 0; ++i) {
      rcSetupRestData(ro, nullptr, &rd);
      const std::string dir = spread ? sub + "/x/d" + std::to_string(i % spread) : sub;
      fileSpec_t* dest =
          fmNewFileSpec(scratch().dir.c_str(), dir.c_str(), ("/f" + std::to_string(i)).c_str());
      rd.destSpec = dest;
      rd.objAttrib.type = ATTRIB_KIND_FILE;
      rd.objAttrib.dep.mode = S_IFREG | 0644;
      rd.objAttrib.dep.uid = geteuid();
      rd.objAttrib.dep.gid = getegid();
      rd.verbCode = RW_VERB_DATA;
      rd.verbP = verbs[0].data();
      rd.verbLen = static_cast<uint32_t>(verbs[0].size());
      rc = rcInitDataTransformer(&rd, ro, nullptr);
      if (rc == 0) rc = rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
      rd.verbCode = RW_VERB_END_OBJ_DATA;
      rd.verbP = nullptr;
      rd.verbLen = 0;
      if (rc == 0) rc = rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
      if (rc == 0) rc = rcCloseFileHandle(ro, &rd);
      if (rc == 0) rc = rcChgRestoredAttrib(&rd);
      rd.destSpec = nullptr;
      fmDeleteFileSpec(dest);
    }
    rcDestroyRestData(&rd);
    if (rc != 0) {
      state.SkipWithError("restore write failed");
      break;
    }
  }
  delete_RestoreObj(ro);
  psSetUnnamedRefusal(0);
  state.SetItemsProcessed(state.iterations() * 100);
}

void BM_RestWriteNewSmallFiles(benchmark::State& s) { runNewSmallFiles(s, 0); }
void BM_RestWriteNewSmallFilesBeside(benchmark::State& s) { runNewSmallFiles(s, EOPNOTSUPP); }
void BM_RestWriteNewSmallFilesAcrossDirectories(benchmark::State& s) { runNewSmallFiles(s, 0, 10); }

}  // namespace

BENCHMARK(BM_RestWritePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestWriteLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestWriteAes128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestWriteCatIntoFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestSmallFilesBesideAndRenamed);
BENCHMARK(BM_RestSmallFilesDirect);
BENCHMARK(BM_RestWriteNewSmallFiles);
BENCHMARK(BM_RestWriteNewSmallFilesBeside);
BENCHMARK(BM_RestWriteNewSmallFilesAcrossDirectories);
