// Streaming throughput of the ciphers: DES-56 of our own and AES-128 through
// the crypto library of the build tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "common/enc/crypto.h"
#include "common/testsupport/localvyr.h"
#include "vyr/vyrglobal.h"

namespace {

// Enciphers state.range(0) bytes a pass in 64 KiB calls.
void streamCipher(benchmark::State& state, uint8_t type) {
  // The library is loaded ahead of the timed loop, and only if it is not loaded yet.
  if (type == CRYPT_TYPE_AES && !vyrIsLoaded()) {
    testsupport::LocalVyr local(testsupport::cryptoBuildDir(true));
    if (vyrGlobalInit() != 0 || !vyrIsLoaded()) {
      state.SkipWithError("the crypto library cannot be loaded");
      return;
    }
  }
  int rc = 0;
  Crypto* c = new_Crypto(type, &rc);
  if (c == nullptr) {
    state.SkipWithError("no cipher object");
    return;
  }
  const size_t total = static_cast<size_t>(state.range(0));
  // Each call passes a full 64 KiB, so the range has to be a multiple of it for the byte count to
  // be right: 1 << 22 is 64 calls.
  constexpr size_t kCall = 64 * 1024;
  std::vector<uint8_t> in(kCall, 0x5A), out(kCall + c->encGetMaxResLen());
  char key[] = "benchmark key";
  for (auto _ : state) {
    // Each pass is a whole stream, so the timing includes setting the key. The final call has to
    // be flagged as last, or encDataTerm reports an error for DES.
    c->encDataInit(CRYPT_ENCRYPT, key);
    for (size_t done = 0; done < total; done += kCall) {
      uint32_t outLen = 0;
      c->encData(done + kCall >= total, in.data(), kCall, out.data(), &outLen);
      benchmark::DoNotOptimize(out.data());
    }
    c->encDataTerm();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  delete_Crypto(c);
}

void BM_DesStream(benchmark::State& state) { streamCipher(state, CRYPT_TYPE_DES); }
void BM_AesStream(benchmark::State& state) { streamCipher(state, CRYPT_TYPE_AES); }

BENCHMARK(BM_DesStream)->Arg(1 << 22);
BENCHMARK(BM_AesStream)->Arg(1 << 22);

}  // namespace
