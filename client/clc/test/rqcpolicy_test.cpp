// QUERY MGMTCLASS: one class's lines on the built catalogue (in a child), and
// the node's policy set as a user lists it from the stand-in server.
#include "client/clc/rqcpolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/clc/rvqccb.h"
#include "client/clc/test/consoleprompt.h"
#include "client/clc/test/rqclisting.h"
#include "common/pol/policy.h"

namespace {

using clctest::has;

// Runs DisplayMC through clctest::prompt with no input and returns its result along with the text
// printed. The detail flag is set after InitRvqcCB, so the test's choice stands whatever the
// initialisation leaves in the control block.
clctest::Prompted display(S_mclass* mc, bool detail) {
  return clctest::prompt("", [&] {
    InitRvqcCB(&rvqcCB, 0);
    rvqcCB.detail = detail ? 1 : 0;
    return DisplayMC(mc, stdout);
  });
}

// A count of 10000 is no limit and shows the unlimited form.
TEST(DisplayMC, CountsOfNoLimitShowTheUnlimitedForm) {
  char name[] = "GOLD", descr[] = "kept long", group[] = "STANDARD", pool[] = "DISKPOOL";
  S_bcopygroup bcg{};
  bcg.name = group;
  bcg.number = 7;
  // 10000 stands in three fields, here and in retainOnlyVers and acg.retainVers, and each must
  // print NOLIMIT. The 1 and the 30 between them must still print as numbers.
  bcg.verDataExists = 10000;
  bcg.verDataDeleted = 1;
  bcg.retainExtraVers = 30;
  bcg.retainOnlyVers = 10000;
  bcg.copyMode = 2;
  bcg.copySerial = 1;
  bcg.destination = pool;
  S_acopygroup acg{};
  acg.name = group;
  acg.number = 8;
  acg.retainVers = 10000;
  acg.destination = pool;
  acg.value4150 = 5;
  // The braces zero every field not set below. mc keeps only pointers to bcg and acg, so both must
  // live until the last display call.
  S_mclass mc{};
  mc.name = name;
  mc.description = descr;
  mc.bcg = &bcg;
  mc.acg = &acg;
  mc.spaceMgTech = 3;

  clctest::Prompted p = display(&mc, true);
  EXPECT_EQ(p.result, 0) << p.out;
  // Most of these strings run to the newline, so a value is matched to its end: "deleted: 1\n"
  // would not accept 10.
  for (const char* w : {"Management class: GOLD\n", "Description: kept long\n",
                        "Versions when the file exists: NOLIMIT\n",
                        "Versions when the file is deleted: 1\n",
                        "Days extra versions are kept: 30\n",
                        "Days the last version is kept: NOLIMIT\n", "Copy mode: Absolute\n",
                        "Copy serialization: Static\n", "Days a copy is kept: NOLIMIT\n",
                        "Retention starts at: creation\n", "Days a copy is kept at least: 5\n",
                        "Space management technique: None\n", "Migration destination: <NULL>\n",
                        "Copy destination: DISKPOOL\n"})
    EXPECT_TRUE(has(p.out, w)) << w << "\n" << p.out;

  // Without DETAIL only the name and the description.
  p = display(&mc, false);
  EXPECT_TRUE(has(p.out, "Management class: GOLD\n")) << p.out;
  // mc still points to both copy groups here, so their absence comes from the detail flag alone.
  EXPECT_FALSE(has(p.out, "Copy group")) << p.out;

  // A null class is an error result with a message on the error stream, not a crash or an empty
  // listing.
  p = display(nullptr, true);
  EXPECT_EQ(p.result, -1);
  EXPECT_TRUE(has(p.err, "QBS1103E")) << p.err;
}

class QueryMgmtClass : public clctest::Listing {};

TEST_F(QueryMgmtClass, ListsThePolicySetAndItsClasses) {
  // The profile names only GOLD, yet STANDARD is expected below as well, both as a class and as
  // the default.
  start("mgmtclass GOLD\n");
  std::string out;
  EXPECT_EQ(result({"query", "mgmtclass", "-detail"}, &out), 0) << out;
  for (const char* w : {"Policy domain: STANDARD\n", "Policy set: ACTIVE\n",
                        "Default management class: STANDARD\n", "Management class: GOLD\n",
                        "Management class: STANDARD\n", "Copy destination: BACKUPPOOL\n",
                        "Copy destination: ARCHIVEPOOL\n", "Days a copy is kept: 365\n"})
    EXPECT_TRUE(has(out, w)) << w << "\n" << out;
}

}  // namespace
