#include "tools/rvqserver/srvevents.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The client's own reading of the vector decides what it sends: test the
// bits through the same rule, byte b / 8 and mask 0x80 >> (b % 8).
bool wants(const unsigned char* v, int msg) {
  const unsigned b = static_cast<unsigned>(msg - 14000);
  return (v[b / 8] & (0x80u >> (b % 8))) != 0;
}

TEST(SrvEvents, TheVectorAsksForTheLanFreeEventsOnly) {
  unsigned char v[SRV_EVENT_VECTOR_LEN];
  memset(v, 0xFF, sizeof v);
  srvFillEventVector(v);
  for (int msg = 14000; msg <= 14999; ++msg)
    EXPECT_EQ(wants(v, msg), msg == 14048 || msg == 14049) << msg;
}

TEST(SrvEvents, TheProfilesMessagesJoinTheLanFreeOnes) {
  unsigned char v[SRV_EVENT_VECTOR_LEN];
  srvFillEventVector(v, {14000, 14951, 14952, 14999, 13999, 15000});
  for (int msg = 14000; msg <= 14999; ++msg) {
    const bool want = msg == 14000 || msg == 14048 || msg == 14049 || msg == 14951 ||
                      msg == 14952 || msg == 14999;
    EXPECT_EQ(wants(v, msg), want) << msg;
  }
}

}  // namespace
