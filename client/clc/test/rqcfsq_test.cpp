// The node's file-space table as the listings show it (in a child on the
// built catalogue, over a table filled here), and QUERY FILESPACE, DELETE
// FILESPACE, SHOW VERSION and SHOW PROXY as a user runs them.
#include "client/clc/rqcfsq.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "client/clc/rvqccb.h"
#include "client/clc/test/consoleprompt.h"
#include "client/clc/test/rqclisting.h"
#include "common/filem/corrstable.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/ut/nfdate.h"
#include "tools/rvqserver/srvrules.h"
#include "tools/rvqserver/srvstore.h"

namespace {

using clctest::has;

// Adds the file space name with id to t, each text in the room the table
// reads.
void addFs(corrSTable_t* t, const std::string& name, uint32_t id) {
  std::vector<char> n(CT_FS_NAME_MAX + 1, 0), type(CT_FS_TYPE_MAX + 1, 0),
      mac(CT_FS_NAME_MAX + 1, 0);
  std::vector<uint8_t> fsInfo(CT_FS_INFO_SIZE, 0);
  snprintf(n.data(), n.size(), "%s", name.c_str());
  snprintf(type.data(), type.size(), "EXT4");
  fileSpaceInfo_t info{};
  info.name = n.data();
  info.fsID = id;
  info.type = type.data();
  info.fsInfo = fsInfo.data();
  info.macHfsName = mac.data();
  info.delimiter = '/';
  const dsDate_t done{2026, 12, 30, 21, 39, 4};
  dateDsdateToNfdate(&done, &info.backCompleteDate);
  ctAddItem(t, &info);
}

// A table of the file spaces /fs1 to /fsN, shown in mode with SCROLLLINES
// lines (0: SCROLLPROMPT off); answers are the console's input.
clctest::Prompted showTable(int count, const char* pattern, int mode, int scrollLines,
                            const std::string& answers = "", bool detail = false) {
  return clctest::prompt(answers, [&] {
    clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    opts.opt.SCROLLPROMPT = scrollLines > 0;
    opts.opt.SCROLLLINES = scrollLines;
    optionsP = &opts;
    InitRvqcCB(&rvqcCB, 0);
    rvqcCB.detail = detail ? 1 : 0;
    corrSTable_t* t = new_CorrSTable(const_cast<char*>("NODE"), nullptr, 0, 0, nullptr, 0);
    for (int i = 1; i <= count; ++i) addFs(t, "/fs" + std::to_string(i), static_cast<uint32_t>(i));
    std::string p = pattern != nullptr ? pattern : "";
    const int rc = PrintFilespaceTable(t, pattern != nullptr ? p.data() : nullptr, mode);
    delete_CorrSTable(t);
    optionsP = nullptr;
    return rc;
  });
}

TEST(FilespaceTable, PlainOrPagedByTheScrollSettings) {
  struct Case {
    int count, scrollLines;
    const char* pattern;
    int result;
    bool paged;
    std::vector<std::string> want, wantNot;
  } const kCases[] = {
      {5, 0, nullptr, 0, false, {"  #   Last Incr Date", "  1   ", "/fs1", "  5   ", "/fs5"}, {}},
      // More lines than a page: the paged list, whatever it is asked.
      {5, 3, nullptr, 0, true, {"File spaces on the server", "/fs1"}, {"  #   Last Incr Date"}},
      {5, 10, nullptr, 0, false, {"  5   ", "/fs5"}, {"File spaces on the server"}},
      {5, 0, "/fs[12]*", 124, false, {"QBS4008W No file space of node"}, {"/fs1"}},
      {5, 0, "/fs3", 0, false, {"  1   ", "/fs3"}, {"/fs1", "/fs4"}},
      {5, 0, "/fs?", 0, false, {"/fs1", "/fs5"}, {}},
      {0, 0, nullptr, 124, false, {}, {"Last Incr Date"}},
  };
  for (const Case& c : kCases) {
    const clctest::Prompted p = showTable(c.count, c.pattern, RQC_FS_QUERY, c.scrollLines, "q\n");
    const std::string what = std::to_string(c.count) + " " + std::to_string(c.scrollLines) + " " +
                             (c.pattern != nullptr ? c.pattern : "-");
    EXPECT_EQ(p.result, c.result) << what << "\n" << p.out;
    for (const std::string& w : c.want) EXPECT_TRUE(has(p.out, w)) << what << ": " << w << "\n" << p.out;
    for (const std::string& w : c.wantNot)
      EXPECT_FALSE(has(p.out, w)) << what << ": " << w << "\n" << p.out;
  }
}

// The plain table's heading, separator and lines share their columns, with
// DETAIL's id and code-set columns too.
TEST(FilespaceTable, HeadingSeparatorAndLinesLineUp) {
  for (bool detail : {false, true}) {
    SCOPED_TRACE(detail ? "detail" : "plain");
    const clctest::Prompted p = showTable(2, nullptr, RQC_FS_QUERY, 0, "", detail);
    const std::vector<std::string> head = clctest::linesWith(p.out, "Last Incr Date"),
                                   rows = clctest::linesWith(p.out, "/fs2");
    ASSERT_EQ(head.size(), 1u) << p.out;
    ASSERT_EQ(rows.size(), 1u) << p.out;
    EXPECT_EQ(has(head[0], "fsID"), detail) << head[0];
    const size_t at = p.out.find(head[0]) + head[0].size() + 1;
    const std::string separator = p.out.substr(at, p.out.find('\n', at) - at);
    EXPECT_TRUE(clctest::fitsColumns(head[0], separator, rows[0]))
        << head[0] << "\n" << separator << "\n" << rows[0];
  }
}

class Filespaces : public clctest::Listing {};

TEST_F(Filespaces, ANodeWithoutFileSpacesIsSaidSo) {
  start();
  std::string out;
  EXPECT_EQ(result({"query", "filespace"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "The server holds no file space for node LISTNODE")) << out;
  EXPECT_EQ(result({"delete", "filespace"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "The server holds no file space for node LISTNODE")) << out;
}

// Of two marked file spaces the first is answered no: only the second goes.
// The two are file systems mounted in a mount namespace of the test's own,
// which the client it starts shares.
TEST_F(Filespaces, DeleteTakesOnlyWhatIsMarkedAndConfirmed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  start();
  constexpr int kNoMounts = 77;
  const std::string a = tree("fsa"), b = tree("fsb");
  const int rc = testsupport::inChild([&]() -> int {
    if (!testsupport::privateMountNamespace()) return kNoMounts;
    for (const std::string& m : {a, b}) {
      std::filesystem::create_directories(m);
      if (!testsupport::mountSmallTmpfs(m)) return kNoMounts;
      clctest::writeFile(m + "/f", "f\n");
    }
    std::string out, all;
    for (const std::string& m : {a, b})
      if (result({"selective", m + "/"}, &out) != 0) return 1;
    const int r = result({"delete", "filespace"}, &out, "1:2+\no\nn\ny\n");
    all += out + "\n=====\n";
    result({"query", "filespace"}, &out);
    all += out;
    run.dir.write("output", all);
    return r;
  });
  if (rc == kNoMounts) GTEST_SKIP() << testsupport::kNoMountNamespace;
  const std::string all = clctest::slurpFile(run.dir.file("output"));
  ASSERT_EQ(rc, 0) << all;
  const std::string deleting = all.substr(0, all.find("====="));
  const std::string after = all.substr(all.find("====="));
  EXPECT_TRUE(has(deleting, "Delete the file space " + a + "?")) << deleting;
  EXPECT_TRUE(has(deleting, "The file space " + b + " was deleted.")) << deleting;
  EXPECT_FALSE(has(deleting, "The file space " + a + " was deleted.")) << deleting;
  EXPECT_TRUE(has(after, a)) << after;
  EXPECT_FALSE(has(after, b)) << after;
}

// The server votes the delete down with reason 27: the file space is said
// not deleted, with the reason's own message, and stays.
TEST_F(Filespaces, DeleteRefusedByTheServerKeepsTheFileSpace) {
  start("verbabort FSDel 27\n");
  clctest::writeFile(tree("fsr") + "/f", "f\n");
  std::string out;
  ASSERT_EQ(result({"selective", tree("fsr") + "/f"}, &out), 0) << out;
  result({"delete", "filespace"}, &out, "1+\no\ny\n");
  const std::vector<std::string> refused = clctest::linesWith(out, "QBS1120E The file space ");
  ASSERT_EQ(refused.size(), 1u) << out;
  EXPECT_TRUE(has(refused[0], " was not deleted.")) << out;
  EXPECT_TRUE(has(out, "QBS1126E")) << out;
  EXPECT_FALSE(has(out, "QBS1121I")) << out;
  EXPECT_EQ(result({"query", "filespace"}, &out), 0) << out;
  EXPECT_FALSE(has(out, "The server holds no file space")) << out;
}

// A user who may not delete file spaces is refused before any sign-on.
TEST_F(Filespaces, DeleteByAnUnauthorisedUserIsRefusedFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
  start();
  std::string out;
  run.runAs(65534, {"delete", "filespace"}, &out);
  EXPECT_TRUE(has(out, "QBS1507E")) << out;
  EXPECT_FALSE(has(out, "Signed on to the server")) << out;
}

TEST_F(Filespaces, ShowVersionAndShowProxy) {
  start();
  std::string out;
  EXPECT_EQ(result({"show", "version"}, &out), 0) << out;
  EXPECT_EQ(clctest::count(out, "version 5, release 5, level 4.0"), 2) << out;
  EXPECT_TRUE(has(out, "\nbuild date: ")) << out;
  // The server must offer proxy relations.
  EXPECT_EQ(result({"show", "proxy"}, &out), 3030 & 0xff) << out;
}

// SHOW PROXY lists the targets this node may act for, or with PEER the other
// agents of a target; another type shows the usage only.
TEST_F(Filespaces, ShowProxyListsTheRelations) {
  start("funcmap " + testsupport::funcMapHex({33}) + "\n");
  {
    std::string why;
    std::unique_ptr<SrvStore> store;
    ASSERT_EQ(SrvStore::open(run.dir.file("srv"), &store, &why), 0) << why;
    ASSERT_EQ(srvGrantProxy(store.get(), kNode, "TARGET"), 0);
    ASSERT_EQ(srvGrantProxy(store.get(), "PEERNODE", "TARGET"), 0);
  }
  std::string out;
  EXPECT_EQ(result({"show", "proxy"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "\ntarget node :  TARGET\nhlAddress   :  \nllAddress   :  \n")) << out;
  EXPECT_EQ(result({"show", "proxy", "peer", "TARGET"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "\ntarget node :  TARGET\npeer name   :  PEERNODE\n")) << out;
  EXPECT_EQ(result({"show", "proxy", "sideways"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "\nSHOW PROXY usage:\n")) << out;
  EXPECT_FALSE(has(out, "target node :")) << out;
}

// A node without proxy relations: the server ends either query's stream
// with its no-match answer, and the command ends there, listing nothing.
TEST_F(Filespaces, ShowProxyWithoutRelationsEnds) {
  start("funcmap " + testsupport::funcMapHex({33}) + "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", "proxy"}, {"show", "proxy", "peer", "TARGET"}}) {
    std::string out;
    EXPECT_EQ(result(args, &out), 0) << args.size() << "\n" << out;
    EXPECT_FALSE(has(out, "target node :")) << out;
    EXPECT_TRUE(clctest::linesWith(out, "E ").empty()) << out;
  }
}

// QUERY NODE signs on as an administrator, asked for on the console (again
// after a wrong password), and lists the nodes this node may act for.
TEST_F(Filespaces, QueryNodeListsTheNodesThatGrantedAccess) {
  start("funcmap " + testsupport::funcMapHex({6, 10}) + "\n");
  // Passwords come from standard input too.
  addSystemOptions("TESTFLAGS LOCALVYR ENABLESCRIPTINPUT\n");
  {
    std::string why;
    std::unique_ptr<SrvStore> store;
    ASSERT_EQ(SrvStore::open(run.dir.file("srv"), &store, &why), 0) << why;
    ASSERT_EQ(srvGrantProxy(store.get(), kNode, "GRANTER1"), 0);
    ASSERT_EQ(srvGrantProxy(store.get(), kNode, "GRANTER2"), 0);
    ASSERT_EQ(srvGrantProxy(store.get(), "OTHER", "NOTMINE"), 0);
  }
  const std::string admin = run.dir.write("adminpw", "adminpw1\n");
  std::string out;
  ASSERT_EQ(testsupport::runProgram("/bin/sh",
                                    {"-c", std::string(RVQSERVER_PATH) + " --data " +
                                               run.dir.file("srv") + " --add-admin BOSS < " + admin},
                                    run.env(), run.dir.path(), &out),
            0)
      << out;
  EXPECT_EQ(result({"query", "node"}, &out, "boss\nwrong\nboss\nadminpw1\n"), 0) << out;
  // A wrong password is asked for again, with the user id.
  EXPECT_EQ(clctest::count(out, "Enter the user id for node LISTNODE"), 2) << out;
  EXPECT_EQ(clctest::count(out, "administrator's password for BOSS"), 2) << out;
  EXPECT_EQ(clctest::count(out, "GRANTER"), 2) << out;
  const std::vector<std::string> lines = clctest::linesWith(out, "GRANTER1");
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(lines[0], "     GRANTER1       Linux    STANDARD           0           0           0")
      << out;
  EXPECT_FALSE(has(out, "NOTMINE")) << out;
}

// SHOW DEVELOPERS on a terminal scrolls the names under its heading until
// the key q ends it; without a terminal to read keys from it shows them once
// and ends. It needs no server.
TEST_F(Filespaces, ShowDevelopersScrollsUntilQ) {
  start();
  std::string out;
  EXPECT_EQ(result({"show", "developers"}, &out, ""), 0) << out;
  EXPECT_TRUE(has(out, " Version 5.5.4 Client Developers: ")) << out;
  EXPECT_FALSE(has(out, "QBS1109I")) << "no sign-on\n" << out;

  const std::vector<std::string> env = run.env();
  const std::string dir = run.dir.path();
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slaveName = ptsname(master);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setsid() < 0) _exit(125);
    const int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(slave);
    close(master);
    if (chdir(dir.c_str()) != 0) _exit(125);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* argv[] = {RVQC_PATH, "show", "developers", nullptr};
    execve(RVQC_PATH, const_cast<char**>(argv), envp.data());
    _exit(126);
  }
  ASSERT_GT(pid, 0);
  // Read what the terminal shows; once the window has moved on a few steps,
  // q ends the display.
  std::string shown;
  bool sentQ = false;
  char buf[512];
  for (int idle = 0; idle < 100;) {  // ten seconds without output end the run
    pollfd pf{master, POLLIN, 0};
    if (poll(&pf, 1, 100) <= 0) {
      ++idle;
      continue;
    }
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the program closed the terminal
    idle = 0;
    shown.append(buf, static_cast<size_t>(n));
    if (!sentQ && std::count(shown.begin(), shown.end(), '\b') >= 3 * 25) {
      EXPECT_EQ(write(master, "q", 1), 1);
      sentQ = true;
    }
  }
  close(master);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(sentQ) << shown;
  ASSERT_TRUE(WIFEXITED(status)) << shown;
  EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
  EXPECT_TRUE(has(shown, " Version 5.5.4 Client Developers: ")) << shown;
}

}  // namespace
