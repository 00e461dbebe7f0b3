// The browser's local directory listing through the agent's handler, over
// one directory of 10,000 and one of 100,000 empty files (and a few
// subdirectories), with each emptiness rule, beside
// `find DIR -maxdepth 1 -ls > /dev/null` over the same directory. The
// handler's answers go to a browser session that only counts them.
// RVQSERVER names the stand-in server (default: the one built beside).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "common/testsupport/enginefixture.h"
#include "common/unx/unicode.h"
#include "diagent/agent/dilocaldir.h"

namespace {

using testsupport::EngineFixture;

constexpr int kSubdirs = 10;

unsigned char gBrowserBuf[1 << 17];
uint64_t gAnswers = 0;
unsigned gEndReason = 0xFFFF;
Sess_o makeBrowser() {
  Sess_o s{};
  s.sessGetBufferP = [](Sess_o*) { return gBrowserBuf; };
  s.sessSendVerb = [](Sess_o*, unsigned char* v) {
    if (v[5] == 0x01 && v[6] == 0x1f) ++gAnswers;  // diDirEntryResp
    if (v[5] == 0x01 && v[6] == 0x0c) gEndReason = static_cast<unsigned>(v[15] << 8 | v[16]);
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
    ok = fx->ok();
  }
  // A directory of n entries, made once.
  const std::string& dir(int n) {
    auto it = dirs.find(n);
    if (it != dirs.end()) return it->second;
    const std::string d = fx->dir().file("many" + std::to_string(n));
    mkdir(d.c_str(), 0755);
    for (int i = 0; i < kSubdirs; ++i) mkdir((d + "/d" + std::to_string(i)).c_str(), 0755);
    for (int i = kSubdirs; i < n; ++i) {
      const int fd = open((d + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) close(fd);
    }
    return dirs[n] = d;
  }
  std::unique_ptr<EngineFixture> fx;
  std::map<int, std::string> dirs;
  bool ok = false;
};

Setting& setting() {
  static Setting s;
  return s;
}

void put(std::string& v, unsigned at, unsigned value, unsigned n) {
  for (unsigned i = 0; i < n; ++i) v[at + i] = static_cast<char>(value >> (8 * (n - 1 - i)));
}

// diGetDirEntries of every entry of hl (the root file system), as the
// browser sends it.
std::string request(const std::string& hl, unsigned subdirObjs) {
  std::string v(50, '\0');
  put(v, 2, 8, 1);
  put(v, 3, 0xA5, 1);
  put(v, 4, 0x11e00, 4);
  put(v, 12, 1, 2);
  auto text = [&](unsigned desc, const std::string& s) {
    put(v, desc, static_cast<unsigned>(v.size() - 50), 2);
    put(v, desc + 2, static_cast<unsigned>(2 * s.size()), 2);
    for (char c : s) v += std::string{'\0', c};
  };
  text(16, "/");
  text(20, hl);
  text(24, "/*");
  put(v, 32, subdirObjs, 1);
  put(v, 8, static_cast<unsigned>(v.size()), 4);
  return v;
}

void BM_AgentDirEntries(benchmark::State& state) {
  Setting& s = setting();
  if (!s.ok) {
    state.SkipWithError("no server");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const std::string req = request(s.dir(n), static_cast<unsigned>(state.range(1)));
  Sess_o browser = makeBrowser();
  for (auto _ : state) {
    memcpy(gBrowserBuf, req.data(), req.size());
    gAnswers = 0;
    gEndReason = 0xFFFF;
    void* word = nullptr;
    diGetDirEntries(s.fx->session(), &browser, &word);
    if (gAnswers != static_cast<uint64_t>(n) || gEndReason != 0) {
      state.SkipWithError(("answers " + std::to_string(gAnswers)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_AgentDirEntries)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_FindMaxdepth1(benchmark::State& state) {
  Setting& s = setting();
  if (!s.ok) {
    state.SkipWithError("no server");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const std::string cmd = "find '" + s.dir(n) + "' -maxdepth 1 -ls > /dev/null";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) state.SkipWithError("find failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_FindMaxdepth1)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
