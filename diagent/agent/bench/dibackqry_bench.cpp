// The browser's backup object query through the agent's handler beside the
// same query read through the common library's query calls, on one signed-on
// session to rvqserver holding one directory of versions. The handler's
// answers go to a browser session that only counts them; the goal is at
// most 1.5 times the library's time.
//   RVQ_BENCH_AGENT_VERSIONS  versions in the directory (default 100,000)
// RVQSERVER names the stand-in server (default: the one built beside).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/pipeline/txnsend.h"
#include "common/ba/status/txnblock.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/testsupport/enginefixture.h"
#include "common/unx/unicode.h"
#include "diagent/agent/dibackqry.h"

namespace {

using testsupport::EngineFixture;

constexpr unsigned kChunk = 2000;  // versions stored per transaction

uint64_t versionCount() {
  const char* v = getenv("RVQ_BENCH_AGENT_VERSIONS");
  return v != nullptr && *v != '\0' ? strtoull(v, nullptr, 10) : 100000;
}

int goOn(int, TxnBlock*, void*) { return RC_CONTINUE; }

// A browser session that keeps nothing but the count of answers.
unsigned char gBrowserBuf[1 << 17];
uint64_t gAnswers = 0;
unsigned gEndVote = 0;
Sess_o makeBrowser() {
  Sess_o s{};
  s.sessGetBufferP = [](Sess_o*) { return gBrowserBuf; };
  s.sessSendVerb = [](Sess_o*, unsigned char* v) {
    if (v[6] == 0x14) ++gAnswers;  // diBackQryResp
    if (v[6] == 0x0c) gEndVote = v[14];
    return 0;
  };
  s.sessFlushVerb = [](Sess_o*) { return 0; };
  return s;
}

struct Setting {
  Setting() {
    psNlsInit();
    const char* program = getenv("RVQSERVER");
    fx = std::make_unique<EngineFixture>(program != nullptr ? program : RVQSERVER_PATH, "", false);
    if (!fx->ok()) return;
    dir = fx->dir().file("many");
    mkdir(dir.c_str(), 0755);
    fsID = fx->addFileSpace("/");
    const uint64_t n = versionCount();
    for (uint64_t i = 0; i < n;) {
      int rc = cuBeginTxn(fx->session());
      for (unsigned k = 0; rc == 0 && k < kChunk && i < n; ++k, ++i) rc = store(i);
      unsigned char vote = rc == 0 ? CU_VOTE_COMMIT : CU_VOTE_ABORT, reason = 0;
      const int end = cuEndTxn(fx->session(), &vote, &reason);
      if (rc != 0 || end != 0 || vote != CU_VOTE_COMMIT) return;
    }
    ok = true;
  }
  // One empty file, backed up as the walk would have scanned it.
  int store(uint64_t i) {
    const std::string ll = "/v" + std::to_string(i);
    const int fd = open((dir + ll).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) return RC_WRITE_ERROR;
    close(fd);
    fileSpec_t* spec = fmNewFileSpec("/", dir.c_str(), ll.c_str());
    spec->fsID = fsID;
    spec->bIsFSCaseSensitive = 1;
    TxnBlock b{};
    b.fileSpec = spec;
    int rc = fioGetAttrib(spec, &b.attr, 0);
    if (rc == 0) {
      b.itemKind = TXN_ITEM_FILE;
      b.attr.mcNum = 1;
      b.attr.cgNum = 1;
      b.mediaWait = 1;
      b.state = 1;
      rc = sdSendObj(fx->session(), &b, goOn, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                     nullptr);
    }
    fmDeleteFileSpec(spec);
    return rc;
  }
  std::unique_ptr<EngineFixture> fx;
  std::string dir;
  uint32_t fsID = 0;
  bool ok = false;
};

Setting& setting() {
  static Setting s;
  return s;
}

void put(std::string& v, unsigned at, unsigned value, unsigned n) {
  for (unsigned i = 0; i < n; ++i) v[at + i] = static_cast<char>(value >> (8 * (n - 1 - i)));
}

// diBackQry for every active version of the directory, as the browser sends it.
std::string request(const std::string& node, const std::string& hl, uint32_t fsID) {
  std::string v(119, '\0');
  put(v, 2, 8, 1);
  put(v, 3, 0xA5, 1);
  put(v, 4, 0x11300, 4);
  put(v, 12, 1, 2);
  auto text = [&](unsigned desc, const std::string& s) {
    put(v, desc, static_cast<unsigned>(v.size() - 119), 2);
    put(v, desc + 2, static_cast<unsigned>(2 * s.size()), 2);
    for (char c : s) v += std::string{'\0', c};
  };
  text(16, node);
  text(20, "/");
  put(v, 24, fsID, 4);
  put(v, 28, 1, 1);  // files
  text(29, hl);
  text(33, "/*");
  put(v, 49, 1, 1);  // active
  put(v, 51, 2, 1);
  put(v, 101, 1, 1);
  put(v, 8, static_cast<unsigned>(v.size()), 4);
  return v;
}

void BM_AgentBackupQuery(benchmark::State& state) {
  Setting& s = setting();
  if (!s.ok) {
    state.SkipWithError("no server or no versions");
    return;
  }
  const std::string req = request(EngineFixture::kNode, s.dir, s.fsID);
  Sess_o browser = makeBrowser();
  for (auto _ : state) {
    memcpy(gBrowserBuf, req.data(), req.size());
    gAnswers = 0;
    void* word = nullptr;
    diBackQuery(s.fx->session(), &browser, &word);
    if (gAnswers != versionCount() || gEndVote != 1) {
      state.SkipWithError(("answers " + std::to_string(gAnswers)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * versionCount()));
}
BENCHMARK(BM_AgentBackupQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same selection read through the library's query calls alone.
void BM_LibraryBackupQuery(benchmark::State& state) {
  Setting& s = setting();
  if (!s.ok) {
    state.SkipWithError("no server or no versions");
    return;
  }
  std::vector<char> hl(CU_QRY_HL_SIZE), ll(CU_QRY_LL_SIZE);
  for (auto _ : state) {
    fileSpec_t* spec = fmNewFileSpec("", s.dir.c_str(), "/*");
    spec->fsID = s.fsID;
    spec->bIsFSCaseSensitive = 1;
    nfDate pit;
    dateSetMinusInfinite(&pit);
    int rc = cuBeginTxn(s.fx->session());
    if (rc == 0)
      rc = cuBackQry(s.fx->session(), EngineFixture::kNode, spec, 1, 0, 0, "", 1, 2, &pit, 0);
    uint64_t n = 0;
    while (rc == 0) {
      uint32_t id = 0;
      Attrib attr{}, base{};
      ServerAttrib srv{};
      int cs = 0;
      uint8_t leader = 0;
      rc = cuGetBackQryResp(s.fx->session(), &id, hl.data(), ll.data(), &attr, &base, &srv, 0, &cs,
                            &leader, 0, 0, nullptr, 0, nullptr);
      if (rc == 0) ++n;
    }
    fmDeleteFileSpec(spec);
    if (rc != RC_FINISHED || n != versionCount()) {
      state.SkipWithError(("rc " + std::to_string(rc) + ", " + std::to_string(n)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * versionCount()));
}
BENCHMARK(BM_LibraryBackupQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
