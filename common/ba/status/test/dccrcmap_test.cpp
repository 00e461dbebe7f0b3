/*
 * Checks the lookup from return code to message number, for codes with a message and codes
 * without. Unknown codes give 11574, so the two scans over -1000 to 7000 use that number to tell
 * them apart. An unknown code is also logged and leaves gRC at 12, so the fixture starts the
 * messages and captures the log.
 */
#include "common/ba/status/dccrcmap.h"

#include <gtest/gtest.h>

#include <string>

#include "common/nls/nlscat.h"
#include "common/testsupport/logtestutil.h"
#include "common/ut/globalrc.h"

namespace {

class RcMap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(logtest::startMessages(), 0); }
  void TearDown() override { logtest::stopMessages(); }
  logtest::ErrorLogCapture log_;
};

TEST_F(RcMap, KnownCodesGiveTheirMessages) {
  struct Case {
    int rc;
    unsigned short msg;
  };
  const Case kCases[] = {
      {-452, 1475}, {-450, 1473},  // a range counting down
      {-72, 1235},  {-71, 1235},   // a range onto one message
      {-1, 5283},   {1, 1301},    {18, 1318},   {40, 11575}, {64, 1365},  {65, 1364},
      {119, 14018}, {128, 14031}, {185, 1115},  {653, 1375}, {924, 1904}, {959, 1197}, {4358, 14063},
      {4402, 24409}, {4403, 24409}, {4415, 24407}, {4426, 24407}, {4437, 24407},
      {5747, 1540}, {5749, 1538}, {6054, 5260},
  };
  for (const Case& c : kCases) EXPECT_EQ(DccRCMap::ccMap(c.rc), c.msg) << c.rc;
  EXPECT_EQ(log_.text(), "");  // a known code reports nothing
}

TEST_F(RcMap, UnknownCodesAreLoggedAndGiveTheUnexpectedErrorMessage) {
  // Some of these sit right beside a known code (-453 below -452, 19 above 18, 6055 above 6054),
  // which catches a range that reaches one too far.
  const int kUnknown[] = {0, 19, 121, 159, 4002, -453, -2, 6055, 100000};
  for (int rc : kUnknown) {
    EXPECT_EQ(DccRCMap::ccMap(rc), 11574) << rc;
    EXPECT_NE(log_.text().find("The return code " + std::to_string(rc) + " has no message"),
              std::string::npos)
        << rc << "\n"
        << log_.text();
  }
  EXPECT_EQ(gRC->get(), 12);
}

TEST_F(RcMap, HoldsExactlyTheCodesOfItsTable) {
  int known = 0;
  for (int rc = -1000; rc <= 7000; ++rc)
    if (DccRCMap::ccMap(rc) != 11574) ++known;
  // A code added to or dropped from the table within the scanned range changes this total, so the
  // number must be updated with the table.
  EXPECT_EQ(known, 646);
}

// A code the map knows must reach the user as a text: its message has an
// entry in the built catalogue.
TEST_F(RcMap, EveryMessageOfTheMapHasACatalogueEntry) {
  for (int rc = -1000; rc <= 7000; ++rc) {
    unsigned short msg = DccRCMap::ccMap(rc);
    if (msg != 11574) EXPECT_NE(nlGetMsgSev(msg), NLS_SEV_UNKNOWN) << "rc " << rc << " -> " << msg;
  }
}

}  // namespace
