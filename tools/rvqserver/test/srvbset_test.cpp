/*
 * Feeds single backupset lines to srvParseProfile and checks which are accepted and what the
 * accepted ones store. A table of good and bad lines runs first, each against a fresh SrvProfile.
 * Two accepted lines are then read back field by field, the short form and the form with owner and
 * protocol.
 */
#include "tools/rvqserver/srvbset.h"

#include <gtest/gtest.h>

#include <string>

#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvprofile.h"

namespace {

TEST(SrvBackupSetProfile, BackupSetLines) {
  struct Case {
    std::string line;
    bool ok;
  } const kCases[] = {
      {"backupset weekly.1|weekly set|30|2026-01-05 10:00:00", true},
      {"backupset MONTHLY||10000|2025-12-01", true},
      {"backupset |empty name|30|2026-01-05", false},
      {"backupset N234567890123456789012345678901|too long|30|2026-01-05", false},
      {"backupset W|set|10001|2026-01-05", false},
      {"backupset W|set|x|2026-01-05", false},
      {"backupset W|set|30|2026-13-05", false},
      {"backupset W|set|30|2026-01-05 25:00:00", false},
      {"backupset W|set|30", false},
      {"backupset W|set|30|2026-01-05|7|1|alice|6", true},
      {"backupset W|set|30|2026-01-05|7|1||1", true},
      {"backupset W|set|30|2026-01-05|7|1|alice", false},
      {"backupset W|set|30|2026-01-05|7|1|alice|0", false},
      {"backupset W|set|30|2026-01-05|7|1|alice|256", false},
      {"backupset W|set|30|2026-01-05|7|1|alice|x", false},
      {"backupset W|set|30|2026-01-05|7|1|" + std::string(65, 'o') + "|1", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    SrvProfile p;
    std::string why;
    EXPECT_EQ(srvParseProfile(c.line, &p, &why), c.ok ? RC_OK : RC_INVALID_PARM) << why;
    // A refused line must leave no half-filled entry behind. The assert also ends the test before
    // a wrong count is carried further.
    ASSERT_EQ(p.backupSets.size(), c.ok ? 1u : 0u);
  }
  SrvProfile p;
  std::string why;
  ASSERT_EQ(srvParseProfile("backupset weekly.1|weekly set|30|2026-01-05 10:20:30", &p, &why),
            RC_OK);
  const SrvBackupSetDef& s = p.backupSets[0];
  EXPECT_EQ(s.name, "WEEKLY.1");
  EXPECT_EQ(s.description, "weekly set");
  EXPECT_EQ(s.retention, 30u);
  // The year is two bytes, high byte first: 2026 is 7 * 256 + 234.
  EXPECT_EQ((s.date.year[0] << 8) | s.date.year[1], 2026);
  EXPECT_EQ(s.date.mon, 1);
  EXPECT_EQ(s.date.day, 5);
  EXPECT_EQ(s.date.sec, 30);
  // Without them a set has no owner and the first format.
  EXPECT_EQ(s.owner, "");
  EXPECT_EQ(s.protocol, 1u);
  // p still holds the first set, so the checks below read the last entry instead of index 0.
  ASSERT_EQ(srvParseProfile("backupset W|set|30|2026-01-05|7|1|alice|6", &p, &why), RC_OK);
  EXPECT_EQ(p.backupSets.back().owner, "alice");
  EXPECT_EQ(p.backupSets.back().protocol, 6u);
}

}  // namespace
