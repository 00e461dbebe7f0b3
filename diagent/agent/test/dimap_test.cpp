#include "diagent/agent/dimap.h"

#include <gtest/gtest.h>

#include "common/ba/status/dccrcmap.h"
#include "common/ut/globalrc.h"

namespace {

// Codes of the agent's own table leave the exit code alone; others take the
// common map's message and raise the exit code by it.
TEST(DiMap, OwnTableThenCommonMap) {
  struct Case {
    int rc;
    unsigned short msg;
  };
  const Case own[] = {{0, 5028},    {15, 5043},   {16, 5117},  {-452, 1475}, {-450, 1473},
                      {3003, 1149}, {5722, 1532}, {101, 5053}, {126, 14029}, {137, 5085}};
  GlobalRC::Instance()->clearAllRC();
  for (const Case& c : own) EXPECT_EQ(diMap(c.rc), c.msg) << c.rc;
  EXPECT_EQ(GlobalRC::Instance()->getMax(), 0);

  // Gaps between the ranges and codes past either end go to the common map.
  for (int rc : {19, 28, 134, -449, 5723}) {
    GlobalRC::Instance()->clearAllRC();
    const unsigned short want = DccRCMap::ccMap(rc);
    EXPECT_EQ(diMap(rc), want) << rc;
    EXPECT_EQ(GlobalRC::Instance()->getMax(), GlobalRC::msgLevel(want)) << rc;
  }
  GlobalRC::Instance()->clearAllRC();
}

}  // namespace
