// BACKUP VM, QUERY VM and TEST VM as a user runs them: rvqc against the
// stand-in server in a temporary installation directory, with a fake mount
// tool and a fake list tool on PATH that record their argument vectors. The
// fake mount tool makes a machine's volumes as directories under the mount
// directory it is given, inside a temporary VMBACKDIR.
#include "client/clc/rqcvm.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/clc/test/rqclisting.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/srvsession.h"
#include "tools/rvqserver/srvrules.h"
#include "tools/rvqserver/srvstore.h"

namespace {

using clctest::has;
using clctest::linesWith;

constexpr int kProxyFunction = 33;
constexpr const char* kVmList = "vm1.site, 10.1.1.5[vmnode2]";
// Through a shell the password would make the file "pwran".
constexpr const char* kVmPassword = "s3cret|touch>pwran";

// The file spaces the server holds for node.
std::vector<std::string> fileSpacesOf(const std::string& dbPath, const std::string& node) {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM filespaces WHERE node = ?1 ORDER BY name", -1, &st,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, node.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) names.push_back(testsupport::sqliteBlob(st, 0));
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(db);
  return names;
}

class VmCommands : public clctest::Listing {
 protected:
  void SetUp() override {
    start("funcmap " + testsupport::funcMapHex({kProxyFunction}) + "\n");
    {
      std::string why;
      std::unique_ptr<SrvStore> store;
      ASSERT_EQ(SrvStore::open(run.dir.file("srv"), &store, &why), 0) << why;
      for (const char* target : {"VM1", "VMNODE2", "TARGET"})
        ASSERT_EQ(srvGrantProxy(store.get(), kNode, target), 0);
    }
    addSystemOptions("TESTFLAGS VMBACKUPTEST2\n");
    base_ = run.dir.file("vmbase");
    run.options("VMBACKDIR " + base_ +
                "\nVMCHOST vc.example\nVMCUSER backup\n"
                "VMCPW " +
                std::string(kVmPassword) + "\n");
    std::filesystem::create_directories(run.dir.file("bin"));
    // The mount tool: one line of its arguments per run in "calls"; a
    // machine whose address is in "fail" is not mounted (exit 1).
    tool("vcbMounter",
         "while [ $# -gt 0 ]; do case $1 in -a) addr=$2;; -r) dir=$2;; -U) undir=$2;; esac; "
         "shift; done\n"
         "if [ -n \"$undir\" ]; then rm -rf \"$undir\"; exit 0; fi\n"
         "grep -qx \"$addr\" " +
             run.dir.file("fail") +
             " 2>/dev/null && exit 1\n"
             "mkdir -p \"$dir/letters/C/docs\" \"$dir/letters/D\" \"$dir/letters/data\"\n"
             "echo c > \"$dir/letters/C/docs/a.txt\"; echo d > \"$dir/letters/D/b.txt\"\n"
             "echo x > \"$dir/letters/data/skipped.txt\"\n");
    tool("vcbVmName", "");
  }
  void tool(const std::string& name, const std::string& body) {
    const std::string path = run.dir.write(
        "bin/" + name, "#!/bin/sh\nprintf '%s' " + name + " >> " + run.dir.file("calls") +
                           "\nfor a in \"$@\"; do printf ' <%s>' \"$a\"; done >> " +
                           run.dir.file("calls") + "\necho >> " + run.dir.file("calls") + "\n" +
                           body + "exit 0\n");
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  // The command's own result with the fake tools first on PATH; *out what
  // it printed; input its standard input.
  int vm(std::vector<std::string> args, std::string* out, const std::string& input = "") {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    out->clear();
    const std::string in = run.dir.write("answers", input);
    std::vector<std::string> shArgs{"-c", "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"", RVQC_PATH,
                                    in};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    const char* path = getenv("PATH");
    const std::vector<std::string> env = testsupport::mergedEnv(
        run.env(),
        {"PATH=" + run.dir.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
    return testsupport::runProgram("/bin/sh", shArgs, env, run.dir.path(), out);
  }
  std::string calls() const { return testsupport::readFile(run.dir.file("calls")); }
  std::vector<std::string> stored(const std::string& node) const {
    return fileSpacesOf(run.dir.file("srv/inventory.db"), node);
  }

  std::string base_;
};

// The first machine is mounted, backed up under its own node and unmounted;
// the second one's mount fails: it is counted failed and never unmounted.
TEST_F(VmCommands, BackupVmBacksUpEachMountedMachineUnderItsNode) {
  run.dir.write("fail", "ipaddr:10.1.1.5\n");
  std::string out;
  EXPECT_EQ(vm({"backup", "vm", std::string("-vmlist=") + kVmList}, &out), 0) << out;
  const std::string vm1 = base_ + "/filelevel/vm1";
  const std::string signOn =
      "vcbMounter <-h> <vc.example> <-u> <backup> <-p> <" + std::string(kVmPassword) + "> ";
  EXPECT_EQ(calls(), signOn + "<-a> <ipaddr:vm1.site> <-r> <" + vm1 + "> <-t> <file>\n" + signOn +
                         "<-U> <" + vm1 + ">\n" + signOn + "<-a> <ipaddr:10.1.1.5> <-r> <" + base_ +
                         "/filelevel/10.1.1.5> <-t> <file>\n")
      << out;
  EXPECT_FALSE(std::filesystem::exists(run.dir.file("pwran")));
  EXPECT_TRUE(has(out,
                  "Running the command: vcbMounter -h vc.example -u backup -p **** -a "
                  "ipaddr:vm1.site -r " +
                      vm1 + " -t file \n"))
      << out;
  EXPECT_FALSE(has(out, "s3cret")) << out;
  EXPECT_FALSE(has(run.errorLog(), "s3cret"));

  EXPECT_EQ(stored("VM1"), (std::vector<std::string>{"//vm1/c$", "//vm1/d$"})) << out;
  EXPECT_TRUE(stored("VMNODE2").empty());
  EXPECT_TRUE(stored(kNode).empty());
  EXPECT_TRUE(has(out, "QBS9265E The disks of virtual machine '10.1.1.5' could not be mounted."))
      << out;
  EXPECT_TRUE(has(out, "Machines backed up: 1\n    vm1 (node vm1)\n")) << out;
  EXPECT_TRUE(has(out, "Machines that failed: 1\n    10.1.1.5 (node vmnode2)\n")) << out;
  EXPECT_TRUE(has(out, "Machines processed: 2\n")) << out;
  // The mount base goes again; what is left of a failed machine is not ours.
  EXPECT_FALSE(std::filesystem::exists(base_ + "/fullvm"));
}

TEST_F(VmCommands, BackupVmIsRefusedWithOperandsAsAProxyAndWithoutTheTestFlag) {
  struct Case {
    std::vector<std::string> args;
    int result;
    const char* message;
  } const kCases[] = {
      {{"backup", "vm", "extra"}, 109, "QBS2807E The command 'BACKUP VM'"},
      {{"backup", "vm", "-asnodename=TARGET"}, kRefused, "QBS1538E"},
  };
  for (const Case& c : kCases) {
    std::string out;
    std::vector<std::string> args = c.args;
    args.push_back(std::string("-vmlist=") + kVmList);
    EXPECT_EQ(vm(args, &out), c.result) << out;
    EXPECT_TRUE(has(out, c.message)) << out;
    EXPECT_EQ(calls(), "") << out;
  }
  // Without the test flag the request is not served.
  const std::string sys = testsupport::readFile(run.dir.file("inst/rvq.sys"));
  run.dir.write("inst/rvq.sys", sys.substr(0, sys.find("TESTFLAGS VMBACKUPTEST2")));
  std::string out;
  EXPECT_EQ(vm({"backup", "vm", "-vmlist=vm1"}, &out), kRefused) << out;
  EXPECT_TRUE(has(out, "QBS1184E")) << out;
  EXPECT_EQ(calls(), "") << out;
}

// The session acts for each machine's node while it lists its file spaces,
// and for its own node again afterwards.
TEST_F(VmCommands, QueryVmListsEachMachinesFileSpacesThenTheOwnNodeIsBack) {
  std::string out;
  ASSERT_EQ(vm({"backup", "vm", "-vmlist=vm1.site"}, &out), 0) << out;
  const std::string macro =
      run.dir.write("cmds", std::string("query vm -vmlist=\"") + kVmList +
                                "\"\nquery filespace\n"
                                "backup vm -vmlist=vm1.site\nquery filespace\n");
  EXPECT_EQ(vm({"macro", macro}, &out), 0) << out;
  EXPECT_TRUE(has(out, "File spaces of virtual machine 'vm1':")) << out;
  EXPECT_TRUE(has(out, "//vm1/c$")) << out;
  EXPECT_TRUE(has(out, "File spaces of virtual machine '10.1.1.5':")) << out;
  EXPECT_TRUE(has(out, "The server holds no file space for node vmnode2")) << out;
  EXPECT_EQ(linesWith(out, "The server holds no file space for node " + std::string(kNode)).size(),
            2u)
      << out;
}

TEST_F(VmCommands, TestVmRunsOneChoiceOrTheMenuUntilQuit) {
  std::string out;
  EXPECT_EQ(vm({"test", "vm", "1", std::string("-vmlist=") + kVmList}, &out), 0) << out;
  EXPECT_TRUE(has(out,
                  "Virtual machines defined in VMList option:\n"
                  "    1. vmName:vm1   hostAddreess:vm1.site  kvrNodeName:vm1\n"
                  "    2. vmName:10.1.1.5   hostAddreess:10.1.1.5  kvrNodeName:vmnode2\n"))
      << out;
  EXPECT_FALSE(has(out, "Choice : ")) << out;

  EXPECT_EQ(vm({"test", "vm", "2"}, &out), 0) << out;
  EXPECT_EQ(calls(), "vcbVmName <-h> <vc.example> <-u> <backup> <-p> <" + std::string(kVmPassword) +
                         "> <-s> <Any>\n");
  EXPECT_TRUE(has(out, "Running the command: vcbVmName -h vc.example -u backup -p **** -s Any \n"))
      << out;
  EXPECT_FALSE(has(out, "s3cret")) << out;

  struct Case {
    std::string input;
    int menus;
    std::vector<std::string> want;
  } const kCases[] = {
      {"5\nword\nQ\n",
       3,
       {"KVR backup of VM C: drive.\nNot currently implemented.\n",
        "Incorrect action specified. Exit.\n", "Exit.\n"}},
      // The end of input ends the driver.
      {"4\n", 2, {"Querying all_local drives for VM\nNot currently implemented.\n"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(vm({"test", "vm"}, &out, c.input), 0) << out;
    EXPECT_EQ(linesWith(out, "Backup VM test driver.").size(), static_cast<size_t>(c.menus)) << out;
    EXPECT_EQ(linesWith(out, "Choice : ").size(), static_cast<size_t>(c.menus)) << out;
    for (const std::string& w : c.want) EXPECT_TRUE(has(out, w)) << w << "\n" << out;
  }
}

}  // namespace
