// enginecheck as a user runs it: every malformed command line prints the
// usage and exits 12 before anything starts; restores against the stand-in
// server in a temporary directory.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"

namespace {

std::string program() { return std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/enginecheck/enginecheck"; }

TEST(EngineCheck, BadOperandsPrintTheUsageAndExit12) {
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  const Case cases[] = {
      {{}, "an operation and its operands are needed"},
      {{"incremental"}, "an operation and its operands are needed"},
      {{"frobnicate", "/tmp"}, "unknown operation"},
      {{"Incremental", "/tmp"}, "unknown operation"},
      {{"restore", "/tmp/*", "-subdir=maybe"}, "unknown option"},
      {{"incremental", "-latest", "/tmp/"}, "unknown option"},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    std::string out;
    int rc = testsupport::runProgram(program(), c.args, {}, dir.path(), &out);
    EXPECT_EQ(rc, 12) << out;
    EXPECT_NE(out.find(std::string("enginecheck: ") + c.why + "\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("usage: enginecheck incremental|selective|archive FILESPEC... [-subdir=yes|no]\n"),
        std::string::npos)
        << out;
  }
}


// ---- Restores through the stand-in server, as a user runs them ----

// A free loopback port the TCPPORT option takes (below 32768), or 0.
int freePort() {
  for (int i = 0; i < 200; ++i) {
    const int port = 20000 + static_cast<int>((static_cast<unsigned>(getpid()) * 7919u + i * 104729u) % 12000u);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) close(s);
    if (ok) return port;
  }
  return 0;
}

// A node on a stand-in server in dir (the no-query restore offered or not),
// an installation directory with the built catalogue and the options files,
// and enginecheck run against them.
class EngineRun {
 public:
  EngineRun(testsupport::TempDir& dir, bool noQuery) : dir_(dir) {
    if (testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), "ECNODE", "ecpass1") != 0)
      return;
    dir.write("profile", noQuery ? "funcmap " + testsupport::funcMapHex({6}) + "\n" : "");
    for (int tries = 0; tries < 5 && (!server_ || server_->port() <= 0); ++tries) {
      port_ = freePort();
      server_ = std::make_unique<testsupport::ServerProcess>(
          RVQSERVER_PATH, dir,
          std::vector<std::string>{"--port", std::to_string(port_), "--address", "127.0.0.1",
                                   "--profile", dir.file("profile")});
    }
    if (!server_ || server_->port() <= 0) return;
    if (mkdir(dir.file("inst").c_str(), 0755) != 0 || mkdir(dir.file("log").c_str(), 0755) != 0 ||
        symlink(RVQ_TEST_NLS_DIR, dir.file("inst/en_US").c_str()) != 0)
      return;
    dir.write("inst/rvq.sys", "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
                              "TCPPORT " + std::to_string(server_->port()) +
                                  "\nNODENAME ECNODE\nPASSWORD ecpass1\n");
    dir.write("rvq.opt", "* restore e2e options\n");
    ok_ = true;
  }
  bool ok() const { return ok_; }
  // enginecheck with args: its exit code, its output in *out.
  int run(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> env = {"RVQ_DIR=" + dir_.file("inst"),
                                    "RVQ_CONFIG=" + dir_.file("rvq.opt"),
                                    "RVQ_LOG=" + dir_.file("log"), "PWD=" + dir_.path()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    return testsupport::runProgram(program(), args, env, dir_.path(), out);
  }
  std::string errorLog() const { return testsupport::readFile(dir_.file("log/rvqerror.log")); }

 private:
  testsupport::TempDir& dir_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  int port_ = 0;
  bool ok_ = false;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A user's link planted in a restore's destination, to a directory only root
// may use: what lies below it is refused, each object alone with the link's
// message and a failure line that names it; nothing appears behind the link;
// everything after it in name order is restored and the summary counts both.
// On both roads.
TEST(EngineCheckRestore, ALinkPlantedInTheDestinationFailsOnlyWhatLiesBelowIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  for (bool noQuery : {true, false}) {
    SCOPED_TRACE(noQuery ? "no-query restore" : "classic restore");
    testsupport::TempDir dir;
    EngineRun engine(dir, noQuery);
    ASSERT_TRUE(engine.ok());
    const std::string tree = dir.file("tree"), dest = dir.file("restored"),
                      root = dir.file("rootonly");
    for (const char* d : {"tree", "tree/home", "tree/home/u", "tree/home/u/d", "tree/home/u/d/sub",
                          "tree/opt", "tree/zz", "restored", "restored/home", "restored/home/u"})
      ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0) << d;
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    for (const char* f : {"tree/a.txt", "tree/home/u/d/x.txt", "tree/home/u/d/sub/y.txt",
                          "tree/opt/o.txt", "tree/zz/z.txt"})
      dir.write(f, std::string(f) + "\n");
    std::string out;
    ASSERT_EQ(engine.run({"incremental", tree + "/"}, &out), 0) << out;
    ASSERT_EQ(chown(dir.file("restored/home/u").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink(root.c_str(), dir.file("restored/home/u/d").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("restored/home/u/d").c_str(), 65534, 65534), 0);

    const int rc = engine.run({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out);
    EXPECT_EQ(rc, 12) << out;
    const std::string link = "The symbolic link '" + dest + "/home/u/d' pointing to '" + root +
                             "' on the path of '";
    for (const char* below : {"", "/sub", "/x.txt", "/sub/y.txt"}) {
      const std::string name = dest + "/home/u/d" + below;
      EXPECT_EQ(count(out, "QBS1194E " + link + name + "' is not followed"), 1u) << name << out;
      EXPECT_EQ(count(out, "QBS1197E The object '" + name + "' is not processed"), 1u)
          << name << out;
      EXPECT_EQ(count(engine.errorLog(), link + name + "'"), 1u) << name << engine.errorLog();
    }
    EXPECT_EQ(out.find("not available on this platform"), std::string::npos) << out;
    EXPECT_EQ(out.find("'//"), std::string::npos) << out;
    for (const char* f : {"a.txt", "opt/o.txt", "zz/z.txt"})
      EXPECT_EQ(testsupport::readFile(dest + "/" + f), "tree/" + std::string(f) + "\n") << f;
    EXPECT_TRUE(std::regex_search(out, std::regex("QBS4955I Objects restored: +7\n"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("QBS4959I Objects failed: +4\n"))) << out;
    EXPECT_NE(out.find("QBS1160I Restore processing finished."), std::string::npos) << out;
    DIR* d = opendir(root.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++entries;
    closedir(d);
    EXPECT_EQ(entries, 0) << "written behind the link";
  }
}

}  // namespace
