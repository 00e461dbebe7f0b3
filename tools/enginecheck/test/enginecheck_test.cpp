// enginecheck as a user runs it: every malformed command line prints the
// usage and exits 12 before anything starts; a restore killed at any moment
// leaves no part of a file under its name, and the next restore completes
// the tree.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/acltext.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/tempdir.h"

namespace {

std::string program() { return std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/enginecheck/enginecheck"; }
std::string serverProgram() { return std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/rvqserver/rvqserver"; }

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

// The names below dir, relative to it, each with its status.
void walk(const std::string& dir, const std::string& rel, std::map<std::string, struct stat>* out) {
  DIR* d = opendir((dir + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (lstat((dir + rel + "/" + name).c_str(), &st) != 0) continue;
    (*out)[rel + "/" + name] = st;
    if (S_ISDIR(st.st_mode)) walk(dir, rel + "/" + name, out);
  }
  closedir(d);
}

bool isTemporary(const std::string& rel) {
  return rel.substr(rel.rfind('/') + 1).rfind(".rvqrest.", 0) == 0;
}

// A tree of several hundred files of varied sizes (a few of megabytes), modes,
// owners, times and access lists, backed up into the stand-in server, and
// restores of it that are killed with SIGKILL.
class KilledRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    makeTree();
    std::string out;
    ASSERT_EQ(testsupport::runProgram("/bin/sh",
                                      {"-c", "printf 'killed1\\n' | '" + serverProgram() +
                                                 "' --data '" + dir.file("srv") +
                                                 "' --add-node KILLED"},
                                      {}, dir.path(), &out),
              0)
        << out;
    // The server offers the no-query restore; the classic one is asked for
    // by an option.
    dir.write("profile", "funcmap 02000000000000000000000000000000\n");
    // TCPPORT takes ports below 32768 only: a free one is looked for there.
    std::mt19937 pick(static_cast<unsigned>(getpid()));
    for (int tries = 0; tries < 20 && (!server || server->port() <= 0); ++tries) {
      const std::string port = std::to_string(20000 + pick() % 12000);
      server = std::make_unique<testsupport::ServerProcess>(
          serverProgram(), dir,
          std::vector<std::string>{"--port", port, "--address", "127.0.0.1", "--profile",
                                   dir.file("profile")});
    }
    ASSERT_GT(server->port(), 0) << server->log();
    mkdir(dir.file("inst").c_str(), 0755);
    mkdir(dir.file("log").c_str(), 0755);
    ASSERT_EQ(symlink((std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/../common/nls/en_US").c_str(),
                      dir.file("inst/en_US").c_str()),
              0);
    dir.write("inst/rvq.sys", "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
                              "TCPPORT " + std::to_string(server->port()) +
                                  "\nNODENAME KILLED\nPASSWORD killed1\n");
    dir.write("noquery.opt", "* the no-query restore\n");
    dir.write("classic.opt", "* the classic restore\nDISABLENQR YES\n");
    ASSERT_EQ(run({"incremental", tree + "/"}, "noquery.opt", &out), 0) << out;
  }

  void makeTree() {
    tree = dir.file("tree");
    std::mt19937 rng(20240);
    const bool root = geteuid() == 0;
    std::vector<std::string> dirs;
    for (int i = 0; i < 320; ++i) {
      const std::string d = tree + "/d" + std::to_string(i % 6) + "/e" + std::to_string(i % 4);
      if (i < 24) {
        ASSERT_EQ(system(("mkdir -p '" + d + "'").c_str()), 0);
        dirs.push_back(d);
      }
      // Mostly small files, some of a few hundred kilobytes, a few of megabytes.
      const unsigned r = rng() % 100;
      const size_t size = r < 90 ? rng() % 16384 : r < 98 ? 65536 + rng() % 240000
                                                          : (1u << 19) + rng() % (1u << 20);
      std::string bytes(size + 3, '\0');
      for (size_t b = 0; b < size; b += 4) {
        const uint32_t w = rng();
        memcpy(&bytes[b], &w, 4);
      }
      bytes.resize(size);
      const std::string f = d + "/f" + std::to_string(i);
      dir.write(f.substr(dir.path().size() + 1), bytes);
      contents["/" + f.substr(tree.size() + 1)] = bytes;
      static const mode_t kModes[] = {0600, 0640, 0644, 0755};
      ASSERT_EQ(chmod(f.c_str(), kModes[i % 4]), 0);
      if (root && i % 7 == 0) ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
      if (i % 10 == 0) {
        acl_t a = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(acl_set_file(f.c_str(), ACL_TYPE_ACCESS, a), 0);
        acl_free(a);
      }
      const timeval times[2] = {{1500000000 + i, 0}, {1400000000 + i * 1000, 0}};
      ASSERT_EQ(utimes(f.c_str(), times), 0);
    }
    // Directories last, deepest first, so that nothing moves their times.
    for (size_t k = 0; k < dirs.size(); ++k) {
      ASSERT_EQ(chmod(dirs[k].c_str(), k % 2 ? 0750 : 0755), 0);
      if (root && k % 5 == 0) ASSERT_EQ(chown(dirs[k].c_str(), 65534, 65534), 0);
      const timeval times[2] = {{1300000000, 0}, {1200000000 + static_cast<time_t>(k), 0}};
      ASSERT_EQ(utimes(dirs[k].c_str(), times), 0);
    }
    for (int k = 0; k < 6; ++k) {
      const std::string d = tree + "/d" + std::to_string(k);
      ASSERT_EQ(chmod(d.c_str(), 0711), 0);
      const timeval times[2] = {{1300000000, 0}, {1100000000 + k, 0}};
      ASSERT_EQ(utimes(d.c_str(), times), 0);
    }
    walk(tree, "", &original);
  }

  std::vector<std::string> env(const std::string& options) const {
    std::vector<std::string> e = {"RVQ_DIR=" + dir.file("inst"), "RVQ_CONFIG=" + dir.file(options),
                                  "RVQ_LOG=" + dir.file("log"), "PWD=" + dir.path()};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = getenv(keep)) e.push_back(std::string(keep) + "=" + v);
    return e;
  }
  int run(const std::vector<std::string>& args, const std::string& options, std::string* out) {
    return testsupport::runProgram(program(), args, env(options), dir.path(), out);
  }
  std::vector<std::string> restoreArgs(const std::string& dest) const {
    return {"restore", tree + "/*", dest + "/", "-subdir=yes"};
  }
  // A restore into dest killed after delay; false when it could not start.
  bool killedRestore(const std::string& dest, const std::string& options,
                     std::chrono::microseconds delay) {
    const std::string path = program();
    const std::vector<std::string> args = restoreArgs(dest);
    const std::vector<std::string> e = env(options);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(125);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const std::string& v : e) envp.push_back(const_cast<char*>(v.c_str()));
      envp.push_back(nullptr);
      execve(path.c_str(), argv.data(), envp.data());
      _exit(126);
    }
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int status = 0;
    return waitpid(pid, &status, 0) == pid;
  }

  // Every file under a name of the tree at dest is the whole file; beside
  // them only temporaries.
  void expectNoPartialFile(const std::string& dest) {
    std::map<std::string, struct stat> seen;
    walk(dest, "", &seen);
    for (const auto& [rel, st] : seen) {
      if (isTemporary(rel)) continue;
      auto it = original.find(rel);
      ASSERT_NE(it, original.end()) << rel;
      if (S_ISREG(st.st_mode))
        EXPECT_TRUE(contents[rel] == testsupport::readFile(dest + rel))
            << rel << " is not the whole file: " << st.st_size << " of " << it->second.st_size
            << " bytes";
    }
  }

  // dest holds the tree: each file whole, with its mode, owner, times and
  // access list; each directory with its mode, owner and times; nothing else.
  void expectTree(const std::string& dest) {
    std::map<std::string, struct stat> seen;
    walk(dest, "", &seen);
    for (const auto& [rel, st] : seen) EXPECT_EQ(original.count(rel), 1u) << rel << " is left";
    for (const auto& [rel, want] : original) {
      SCOPED_TRACE(rel);
      auto it = seen.find(rel);
      ASSERT_NE(it, seen.end()) << "missing";
      const struct stat& got = it->second;
      EXPECT_EQ(got.st_mode, want.st_mode);
      EXPECT_EQ(got.st_uid, want.st_uid);
      EXPECT_EQ(got.st_gid, want.st_gid);
      EXPECT_EQ(got.st_mtime, want.st_mtime);
      if (S_ISREG(want.st_mode)) {
        EXPECT_TRUE(contents[rel] == testsupport::readFile(dest + rel));
        EXPECT_EQ(testsupport::aclText(dest + rel), testsupport::aclText(tree + rel));
      }
    }
  }

  testsupport::TempDir dir;
  std::string tree;
  std::map<std::string, struct stat> original;
  std::map<std::string, std::string> contents;  // of each file, by its name below the tree
  std::unique_ptr<testsupport::ServerProcess> server;
};

// Fifty restores killed at random moments, five into each of ten
// destinations (the no-query and the classic restore in turn), each
// destination then restored once more to the end.
TEST_F(KilledRestore, LeavesEveryFileAbsentOrWholeAndTheNextRestoreCompletesTheTree) {
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run(restoreArgs(dir.file("whole")), "noquery.opt", &out), 0) << out;
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  expectTree(dir.file("whole"));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("delays from seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, whole.count());
  for (int d = 0; d < 10; ++d) {
    const std::string dest = dir.file("dest" + std::to_string(d));
    const std::string options = d % 2 ? "classic.opt" : "noquery.opt";
    SCOPED_TRACE(dest + " with " + options);
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    for (int k = 0; k < 5; ++k) {
      const std::chrono::microseconds after(delay(rng));
      ASSERT_TRUE(killedRestore(dest, options, after));
      SCOPED_TRACE("killed after " + std::to_string(after.count()) + " us");
      expectNoPartialFile(dest);
    }
    // Files already there are skipped (and reported so); what is missing
    // comes, and what killed restores left beside it goes.
    const int rc = run(restoreArgs(dest), options, &out);
    EXPECT_LE(rc, 12) << out;
    expectTree(dest);
    if (HasFailure()) return;
  }
}

}  // namespace
