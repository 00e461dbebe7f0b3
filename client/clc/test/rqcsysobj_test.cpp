// The system-object and shadow-copy sub-commands as a user runs them
// against the stand-in server: SHOW SYSTEMOBJECT's table, TEST VSS's menu
// and the group tree it builds, and the refusals of BACKUP, RESTORE, QUERY
// and SHOW VSS.
#include "client/clc/rqcsysobj.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/clc/test/rqclisting.h"
#include "common/testsupport/enginerun.h"

namespace {

using clctest::has;
using clctest::linesWith;

class SysObjCommands : public clctest::Listing {
 protected:
  void SetUp() override {
    // The server functions groups need: enhanced query, rename and transaction end.
    start("funcmap " + testsupport::funcMapHex({15, 18, 23, 29}) + "\n");
  }
};

// Twelve rows, one per system-object type in sub-command order (COMPLUSDB
// first, ASR last), each with its status word and code; this platform has
// none of them.
TEST_F(SysObjCommands, ShowSystemObjectListsEveryTypeWithItsStatus) {
  std::string out;
  ASSERT_EQ(result({"show", "systemobject"}, &out), 0) << out;
  const std::string head = "stat  rc    system object\n----  ----  -------------\n";
  const size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out;
  std::vector<std::string> rows;
  std::istringstream in(out.substr(at + head.size()));
  for (std::string line; std::getline(in, line) && !line.empty();) rows.push_back(line);
  ASSERT_EQ(rows.size(), 12u) << out;
  for (const std::string& r : rows) EXPECT_EQ(r.substr(0, 12), "n/a   4312  ") << r;
  EXPECT_EQ(rows.front().substr(12), "COM+ Database");
  EXPECT_EQ(rows.back().substr(12), "Automated System Recovery");
}

// Without the test flag the shadow-copy backup and restore are refused with
// 1138; the query and show answer with their fixed text and 0.
TEST_F(SysObjCommands, ShadowCopyCommandsAreRefusedOrAnswered) {
  struct Case {
    std::vector<std::string> args;
    int want;
    std::string text;
  } const kCases[] = {
      {{"backup", "vss"}, kRefused, "The command 'BACKUP' needs a sub-command that it knows."},
      {{"restore", "vss"}, kRefused, "The command 'RESTORE' needs a sub-command that it knows."},
      {{"query", "vss"}, 0, "The QUERY VSS function is only implemented for Windows Server 2003.\n"},
      {{"show", "vss"}, 0, "The QUERY VSS function is only implemented for Windows Server 2003.\n"},
  };
  for (const Case& c : kCases) {
    std::string out;
    EXPECT_EQ(result(c.args, &out), c.want) << c.args[0] << " " << out;
    EXPECT_TRUE(has(out, c.text)) << c.args[0] << "\n" << out;
  }
}

// The menu of TEST VSS: any answer but 1 does nothing and the command ends 0.
TEST_F(SysObjCommands, TestVssAnswersOtherThanOneDoNothing) {
  for (const char* answer : {"2\n", "\n", "word\n"}) {
    std::string out;
    EXPECT_EQ(result({"test", "vss"}, &out, answer), 0) << answer << out;
    EXPECT_TRUE(has(out, "VSS test driver.\n\nPlease select one of the following:\n"
                         "  1 - Create VSS groups \nChoice : \n"))
        << answer << out;
    EXPECT_FALSE(has(out, "FS Name")) << answer << out;
  }
}

// Choice 1 with every default builds the two-by-two tree of file space
// /vsstest on the server and prints it.
TEST_F(SysObjCommands, TestVssChoiceOneWithDefaultsBuildsTheTree) {
  std::string out;
  ASSERT_EQ(result({"test", "vss"}, &out, "1\n\n\n\n\n\n\n"), 0) << out;
  EXPECT_TRUE(has(out, "\tFS Name [vsstest]: \tGroup HL Name [NG]: \tGroup LL Name [LOCAL]: "
                       "\tGroup dimension [2:2] \tGroup type [1-full, 2-incr, 3-diff]: "
                       "\tmgmmt class [1-default]: \nCreating group using \n"
                       "\tFS=<vsstest>, Grp HL=</NG>, LL=</LOCAL>\n"
                       "\tGroup dimen X:2 Y:2, GroupType=1\n\n"))
      << out;
  EXPECT_TRUE(has(out, "**** Top level Group: 'vsstest/NG/LOCAL'****\n")) << out;
  EXPECT_TRUE(has(out, "\t objType:'20'\n\t objId:'")) << out;
  EXPECT_TRUE(has(out, "\t--Level:'1',  Members:'2'--\n")) << out;
  EXPECT_EQ(linesWith(out, "\t\t LL:'/LEVEL1_").size(), 2u) << out;
  EXPECT_EQ(linesWith(out, "\t\t\t LL:'/LEVEL2_0'").size(), 2u) << out;
  EXPECT_EQ(linesWith(out, "\t\t\t LL:'/LEVEL2_1'").size(), 2u) << out;
  EXPECT_TRUE(has(out, "\t\t\t HL:'/NG/LOCAL/LEVEL1_1'\n")) << out;
  EXPECT_FALSE(has(out, "Exit line")) << out;
}

}  // namespace
