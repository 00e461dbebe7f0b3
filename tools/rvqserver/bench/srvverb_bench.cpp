// The server's verb reader over a loopback socket pair: 1 MiB ExtData verbs
// (large buffers) and 32 KiB Data verbs, beside a raw read of the same bytes.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "common/unx/byteorder.h"
#include "tools/rvqserver/srvnet.h"
#include "tools/rvqserver/srvverb.h"

namespace {

// Builds one verb in either header form, big-endian. Code 0x07 with length 32768 gives 80 00 07 A5
// and then filler; code 0x100 does not fit the one code byte, so bytes 0-1 are zero, byte 2 is 8,
// and code and length follow as four bytes each. The length counts the header, so it must be at
// least 4, or 12 for the long form.
std::vector<unsigned char> verbOf(unsigned code, unsigned length) {
  std::vector<unsigned char> v(length, 0x5a);
  if (code <= 0xff) {
    SetTwo(v.data(), static_cast<unsigned short>(length));
    v[2] = static_cast<unsigned char>(code);
  } else {
    SetTwo(v.data(), 0);
    v[2] = 8;
    SetFour(v.data() + 4, code);
    SetFour(v.data() + 8, length);
  }
  v[3] = 0xA5;
  return v;
}

constexpr int kVerbsPerRound = 64;

void readVerbs(benchmark::State& state, unsigned code, unsigned length, bool raw) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::vector<unsigned char> verb = verbOf(code, length);
  Comm_p comm;
  comm.sockV4 = sv[0];
  comm.useV4 = 1;
  SrvSocketIo io(&comm);
  SrvVerbReader reader;
  reader.setLarge(length > SRV_VERB_LIMIT);
  std::vector<unsigned char> rawBuf(length);
  for (auto _ : state) {
    // A round of 1 MiB verbs is 64 MiB, more than a socket buffer holds, so one thread could not
    // write it all before reading. Starting the thread is part of the measured time, in the raw
    // runs too.
    std::thread writer([&] {
      for (int i = 0; i < kVerbsPerRound; ++i) {
        size_t done = 0;
        while (done < verb.size()) {
          ssize_t n = write(sv[1], verb.data() + done, verb.size() - done);
          if (n <= 0) return;
          done += static_cast<size_t>(n);
        }
      }
    });
    for (int i = 0; i < kVerbsPerRound; ++i) {
      if (raw) {
        io.readFull(rawBuf.data(), length);
      } else {
        SrvVerb v;
        if (reader.next(io, &v) != SrvVerbStatus::ok) state.SkipWithError("bad verb");
      }
    }
    // Joined inside the round, so that two writers never mix their verbs on the one socket.
    writer.join();
  }
  state.SetBytesProcessed(state.iterations() * kVerbsPerRound * static_cast<int64_t>(length));
  close(sv[0]);
  close(sv[1]);
}

void BM_SrvReadExtData1MiB(benchmark::State& s) { readVerbs(s, 0x100, 1048576, false); }
void BM_SrvReadData32KiB(benchmark::State& s) { readVerbs(s, 0x07, 32768, false); }
void BM_RawRead1MiB(benchmark::State& s) { readVerbs(s, 0x100, 1048576, true); }
void BM_RawRead32KiB(benchmark::State& s) { readVerbs(s, 0x07, 32768, true); }

}  // namespace

BENCHMARK(BM_SrvReadExtData1MiB)->UseRealTime();
BENCHMARK(BM_SrvReadData32KiB)->UseRealTime();
BENCHMARK(BM_RawRead1MiB)->UseRealTime();
BENCHMARK(BM_RawRead32KiB)->UseRealTime();
