// The reply formatter over a long table: rows formatted for a redirection
// (line width 1,545) beside the same stream read and dropped, with the
// process's peak resident size after each run. The stream is made as it is
// received, a verb at a time, so that only the formatter's own memory can
// grow with the row count: the peak stays flat from 1,000 to 100,000 rows.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/adm/admglobals.h"
#include "client/adm/admreply.h"
#include "client/adm/admsession.h"
#include "common/com/session.h"

namespace {

constexpr size_t kStreamPerVerb = 32000;

void put16(std::string& b, unsigned v) {
  b += static_cast<char>(v >> 8);
  b += static_cast<char>(v & 0xFF);
}

void item(std::string& b, unsigned type, const std::string& value) {
  b += static_cast<char>(type);
  put16(b, 0);
  b += '\0';
  put16(b, static_cast<unsigned>(value.size()));
  b += value;
}

// The reply of a node query with rows rows, handed out as AdmCmdResp verbs.
struct RowStream {
  long rows = 0;
  long made = 0;
  bool ended = false;
  size_t bytes = 0;  // stream bytes made so far
  std::string pending;
  std::string verb;

  void start(long n) {
    startHeader(n);
    bytes = pending.size();
  }
  void startHeader(long n) {
    rows = n;
    made = 0;
    ended = false;
    bytes = 0;
    pending.clear();
    pending += '\x02';
    put16(pending, 3);
    put16(pending, 5);
    pending += "Nodes";
    for (const char* h : {"Node Name", "Files", "Registered"}) {
      put16(pending, 20);
      pending += '\x01';
      put16(pending, static_cast<unsigned>(strlen(h)));
      pending += h;
    }
  }
  void refill() {
    const size_t before = pending.size();
    fill();
    bytes += pending.size() - before;
  }
  void fill() {
    while (pending.size() < kStreamPerVerb && !ended) {
      if (made == rows) {
        item(pending, 255, "");
        pending += '\xFF';
        pending.append(6, '\0');
        ended = true;
        break;
      }
      ++made;
      item(pending, 1, "NODE" + std::to_string(made));
      const unsigned v = static_cast<unsigned>(made * 37);
      item(pending, 2, std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                                   static_cast<char>(v >> 8), static_cast<char>(v)});
      item(pending, 12, std::string("\x07\xEA\x0C\x1D\x0A\x1E\x00", 7));
    }
  }
};

RowStream stream;

int recvVerb(Sess_o*, unsigned char** out) {
  stream.refill();
  const size_t n = std::min(kStreamPerVerb, stream.pending.size());
  stream.verb.assign(4, '\0');
  stream.verb[0] = static_cast<char>((n + 4) >> 8);
  stream.verb[1] = static_cast<char>((n + 4) & 0xFF);
  stream.verb[2] = static_cast<char>(0xF1);
  stream.verb[3] = static_cast<char>(0xA5);
  stream.verb.append(stream.pending, 0, n);
  stream.pending.erase(0, n);
  *out = reinterpret_cast<unsigned char*>(&stream.verb[0]);
  return 0;
}

unsigned char asciiServer(Sess_o*, unsigned char) { return 0; }

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Output as a redirected command's, into /dev/null.
struct Redirected {
  Redirected() {
    redirectfileout = fopen("/dev/null", "w");
    redirectlevel = 0;
  }
  ~Redirected() {
    if (redirectfileout != nullptr) fclose(redirectfileout);
    redirectfileout = nullptr;
    redirectlevel = -1;
  }
};

void BM_FormatRedirected(benchmark::State& state) {
  Sess_o sess{};
  sess.sessRecvVerb = recvVerb;
  sess.sessGetUint8 = asciiServer;
  Redirected out;
  for (auto _ : state) {
    stream.start(state.range(0));
    admResetResponse();
    benchmark::DoNotOptimize(ProcessCommandResponse(&sess));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}

// The same bytes taken from the stream and dropped.
void BM_ReadWithoutFormatting(benchmark::State& state) {
  Sess_o sess{};
  sess.sessRecvVerb = recvVerb;
  unsigned char chunk[4096];
  for (auto _ : state) {
    stream.start(state.range(0));
    admResetResponse();
    size_t taken = 0;
    for (;;) {
      if (taken == stream.bytes) {
        if (stream.ended) break;
        stream.refill();
        continue;
      }
      const unsigned n = static_cast<unsigned>(std::min(sizeof chunk, stream.bytes - taken));
      if (GetResponseBytes(chunk, n, &sess) != 0) break;
      taken += n;
    }
    benchmark::DoNotOptimize(chunk[0]);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}

BENCHMARK(BM_ReadWithoutFormatting)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatRedirected)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
