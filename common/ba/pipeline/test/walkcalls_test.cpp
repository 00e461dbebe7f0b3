#include "common/ba/pipeline/walkcalls.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/ba/walk/bapipecalls.h"

namespace {

using AnyFn = void (*)();

// A slot the pipeline leaves empty would stop the first walk that reaches
// it: every one of the installed table's slots is set.
TEST(WalkCalls, EverySlotIsSet) {
  txnInstallWalkCalls();
  const baPipelineCalls_t* calls = baGetPipelineCalls();
  ASSERT_NE(calls, nullptr);
  static_assert(sizeof(baPipelineCalls_t) % sizeof(AnyFn) == 0, "the table holds only calls");
  constexpr size_t kSlots = sizeof(baPipelineCalls_t) / sizeof(AnyFn);
  unsigned char raw[sizeof(baPipelineCalls_t)];
  memcpy(raw, calls, sizeof raw);
  for (size_t i = 0; i < kSlots; ++i) {
    AnyFn slot = nullptr;
    memcpy(&slot, raw + i * sizeof(AnyFn), sizeof slot);
    EXPECT_NE(slot, nullptr) << "slot " << i;
  }
}

}  // namespace
