/*
 * Pins the texts for snapshot providers, looked up by one code, and for snapshot types, built by
 * appending a name for each known bit.
 */
#include "common/ut/picommon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// An unlisted code is shown as UNKNOWN: and its number.
TEST(PiSnapNames, Providers) {
  struct Case {
    unsigned code;
    const char* want;
  };
  const Case kCases[] = {
      {1, "KIPO"},        {4, "Hardware Storage Server Glimcopy"}, {10, "QV8000"}, {0, "UNKNOWN:0"},
      {11, "UNKNOWN:11"},
  };
  char out[PI_SNAP_PROVIDER_STR_LEN];
  for (const Case& c : kCases) EXPECT_STREQ(piGetSnapProviderStr(c.code, out), c.want) << c.code;
}

TEST(PiSnapNames, TypesRunTogetherInTheirOrder) {
  struct Case {
    unsigned bits;
    const char* want;
  };
  const Case kCases[] = {
      {0x3, "Copy-On-WriteFull-copy"},
      {0, ""},
      // 0x100 comes after 0x1000 in the order of appending.
      {0x1100, "Cancel Incremental-copyReverse Incremental-copy"},
      {0x4000, ""},
  };
  char out[PI_SNAP_TYPE_STR_LEN];
  for (const Case& c : kCases) EXPECT_STREQ(piGetSnapTypeStr(c.bits, out), c.want) << c.bits;

  // Every name set at once fits the documented room.
  piGetSnapTypeStr(0x3FFF, out);
  // The first match lies at the very end, so the last name appears once and was not cut off.
  EXPECT_EQ(std::string(out).find("Snapshot Set"), strlen(out) - strlen("Snapshot Set"));

  // Six bytes hold five characters and the terminator.
  char small[6];
  EXPECT_STREQ(piGetSnapTypeStr(0x3, small, sizeof small), "Copy-");
}

}  // namespace
