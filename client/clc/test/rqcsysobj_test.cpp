// The system-object and shadow-copy sub-commands as a user runs them
// against the stand-in server: SHOW SYSTEMOBJECT's table, TEST VSS's menu
// and the group tree it builds, and the refusals of BACKUP, RESTORE, QUERY
// and SHOW VSS.
#include "client/clc/rqcsysobj.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/clc/test/rqclisting.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/pseudoterm.h"

namespace {

using clctest::has;
using clctest::linesWith;

// Reads the master side into *out until want shows (empty: until the
// program closes its side) or 30 seconds pass; false on the time-out.
bool readUntil(int master, const std::string& want, std::string* out) {
  for (int waited = 0; waited < 30000;) {
    if (!want.empty() && has(*out, want)) return true;
    pollfd p{master, POLLIN, 0};
    const int n = poll(&p, 1, 100);
    if (n == 0) {
      waited += 100;
      continue;
    }
    char buf[512];
    const ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) return want.empty();  // EIO once the slave side is closed
    out->append(buf, static_cast<size_t>(got));
  }
  return false;
}

class SysObjCommands : public clctest::Listing {
 protected:
  // rvqc on a pseudo-terminal: answer is typed once prompt has shown. The
  // command's own result, or -1 when the prompt never came.
  int onTerminal(std::vector<std::string> args, const std::string& prompt,
                 const std::string& answer, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    int master = -1, slave = -1;
    if (!testsupport::openRawPseudoTerminal(&master, &slave)) return -2;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(master);
      for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
      close(slave);
      if (chdir(run.dir.path().c_str()) != 0) _exit(125);
      std::vector<char*> argv{const_cast<char*>(RVQC_PATH)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<std::string> env = run.env();
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(RVQC_PATH, argv.data(), envp.data());
      _exit(126);
    }
    close(slave);
    const bool prompted = readUntil(master, prompt, out);
    if (prompted && write(master, answer.data(), answer.size()) < 0) return -3;
    readUntil(master, "", out);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!prompted) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -4;
  }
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
  // Each row names its own object, in sub-command order.
  const char* const kNames[] = {"COM+ Database",
                                "Certificate Server Database",
                                "Event Log",
                                "File Replication Service",
                                "Cluster Database",
                                "System Volume",
                                "Active Directory",
                                "Registry",
                                "Removable Storage Management",
                                "WMI Database",
                                "System Files",
                                "Automated System Recovery"};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].substr(0, 12), "n/a   4312  ") << rows[i];
    EXPECT_EQ(rows[i].substr(12), kNames[i]) << "row " << i;
  }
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

// On a terminal the menu waits at its prompt; a typed 2 ends it.
TEST_F(SysObjCommands, TestVssMenuWaitsAtItsPromptOnATerminal) {
  std::string out;
  EXPECT_EQ(onTerminal({"test", "vss"}, "Choice : ", "2\n", &out), 0) << out;
  EXPECT_TRUE(has(out, "VSS test driver.")) << out;
  EXPECT_FALSE(has(out, "FS Name")) << out;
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
