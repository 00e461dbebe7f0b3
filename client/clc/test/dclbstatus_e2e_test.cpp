// The console output of whole backups against the stand-in server: what the
// command-line client prints on standard output and standard error when a
// file changes while it is read and when a path is past the length limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "client/clc/dclbstatus.h"
#include "client/clc/test/consolechild.h"
#include "common/ba/pipeline/txnthreads.h"
#include "common/nls/test/nlstestutil.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/enginefixture.h"
#include "common/thrd/pktsd.h"
#include "common/ut/globalrc.h"

namespace {

using testsupport::EngineFixture;

struct Console {
  std::string out;    // standard output
  std::string err;    // standard error
  int exitCode = -1;  // the highest global return code, or 99/98 for a child failure
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs body in a child with the built catalogue, standard output and error in
// files of dir; the child's output object is the console's.
Console inChild(testsupport::TempDir& dir, const std::function<void(DclBStatusOutput&)>& body) {
  const std::string outPath = dir.file("stdout"), errPath = dir.file("stderr");
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (devNull < 0 || o < 0 || e < 0) _exit(98);
    dup2(devNull, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (!clctest::startChildMessages()) _exit(99);
    if (pkTSDinit() != 0) _exit(98);
    {
      DclBStatusOutput out;
      body(out);
    }
    fflush(nullptr);
    _exit(gRC->getMax());
  }
  Console c;
  c.exitCode = -2;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    c.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
  c.out = readAll(outPath);
  c.err = readAll(errPath);
  return c;
}

bool contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Runs a file change before every send of a transaction: after the walk has
// seen every object and again before each retry reads them.
std::function<void()> gChange;
const txnPipelineCalls_t* gReal = nullptr;
void sendAfterChange(txnConsumerObject_t* ctxn, txnSpec_t* txn, txnSpec_t* held) {
  if (gChange) gChange();
  gReal->tlSend(ctxn, txn, held);
}
void changeBeforeRead(std::function<void()> change) {
  static txnPipelineCalls_t real, calls;
  real = *txnGetPipelineCalls();
  gReal = &real;
  calls = real;
  calls.tlSend = sendAfterChange;
  gChange = std::move(change);
  txnSetPipelineCalls(&calls);
}

class ConsoleBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f = std::make_unique<EngineFixture>(RVQSERVER_PATH, "", false);
    ASSERT_TRUE(f->ok()) << f->serverLog();
    root = f->makeTree("tree", testsupport::sampleTreeEntries());
    ASSERT_FALSE(root.empty());
  }
  // An incremental of the whole tree in a child, through the console output.
  Console incremental(std::function<void()> before = nullptr) {
    return inChild(f->dir(), [&](DclBStatusOutput& out) {
      optionsP = f->options();
      if (before) before();
      const testsupport::BackupRun r = testsupport::runBackup(
          *f, root + "/", BACKTYPE_INCREMENTAL, testsupport::wholeTree, &out);
      if (r.rc != 0) fprintf(stderr, "run rc %d\n", r.rc);
    });
  }
  std::unique_ptr<EngineFixture> f;
  std::string root;
};

// A file that grows between the walk and its read, with no retry left (a
// shared-static copy group, CHANGINGRETRIES 0): the console says so on
// standard error with 14037, names the object as not backed up, the rest of
// the tree is listed as sent, and the run ends with 4.
TEST_F(ConsoleBackupTest, FileChangedWhileReadIsReportedOnStandardError) {
  const std::string grown = root + "/sub/medium";
  std::string content = testsupport::sampleContent("sub/medium", 5000);
  const Console c = incremental([&] {
    f->options()->opt.CHANGINGRETRIES = 0;
    changeBeforeRead([&] {
      content += "grown";
      f->dir().write("tree/sub/medium", content);
    });
  });
  EXPECT_TRUE(contains(c.err, "QBS4037W")) << "stderr:\n" << c.err << "\nstdout:\n" << c.out;
  EXPECT_TRUE(contains(c.out, "QBS1228W Object '" + grown + "' was not backed up."))
      << c.out;
  EXPECT_TRUE(contains(c.out, root + "/sub/deeper/large [Sent]")) << c.out;
  EXPECT_EQ(c.exitCode, 4) << c.err;  // an object was not processed
}

// A run without failures ends the file space with its finished line.
TEST_F(ConsoleBackupTest, ACompleteRunEndsWithTheFileSpacesFinishedLine) {
  const Console c = incremental();
  EXPECT_TRUE(contains(c.out, "Incremental backup of '" + root + "/*' finished.")) << c.out;
  EXPECT_FALSE(contains(c.out, "QBS1802E")) << c.out;
  EXPECT_EQ(c.exitCode, 0) << c.err;
}

// A path of 4,095 bytes: the walk does not go below the directory whose
// path passes the limit; the console names that directory as not backed up
// and prints the name-too-long line for it; the rest goes and the run ends
// with 4.
TEST_F(ConsoleBackupTest, OverlongPathPrintsThePathLengthLine) {
  std::string rel, path = root;
  while (4094 - path.size() > 255) {
    const std::string seg(200, 'd');
    rel += (rel.empty() ? "" : "/") + seg;
    path += "/" + seg;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  const size_t leaf = 4095 - path.size() - 1;
  f->dir().write("tree/" + rel + "/" + std::string(leaf, 'f'), "deep");
  const Console c = incremental();
  const size_t failed = c.out.find("QBS1228W Object '");
  const size_t tooLong = c.out.find("QBS4018E The name '");
  ASSERT_NE(failed, std::string::npos) << c.out;
  ASSERT_NE(tooLong, std::string::npos) << c.out;
  EXPECT_LT(failed, tooLong);
  // The name the line gives lies on the way to the deep file, named once
  // where file space and path meet.
  const std::string line = c.out.substr(tooLong, c.out.find('\n', tooLong) - tooLong);
  const std::string head = "QBS4018E The name '" + root;
  EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
  const size_t from = line.find(root), to = line.find("' is too long");
  ASSERT_NE(from, std::string::npos) << line;
  ASSERT_NE(to, std::string::npos) << line;
  const std::string named = line.substr(from, to - from);
  EXPECT_EQ(path.compare(0, named.size(), named), 0) << named;
  EXPECT_GT(named.size(), root.size());
  EXPECT_TRUE(contains(c.out, root + "/sub/deeper/large [Sent]")) << c.out;
  EXPECT_EQ(c.exitCode, 4) << c.err;
}

}  // namespace
