#include "common/unxsvc/psproc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/pssignal.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/dsinit.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/testflags.h"
#include "shared/guid/guid.h"
#include "shared/guid/qlmguid.h"

namespace {

// The process record reads the machine identifier when it is first built:
// for the whole test program the identifier file lives in a temporary directory.
class GuidFileEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempDir>();
    path_ = dir_->file("QLMGUID");
    psSetGuidFilePath(path_.c_str());
  }
  void TearDown() override {
    psSetGuidFilePath(nullptr);
    dir_.reset();
  }
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<testsupport::TempDir> dir_;
  std::string path_;
};

GuidFileEnvironment* const guidEnv =
    static_cast<GuidFileEnvironment*>(::testing::AddGlobalTestEnvironment(new GuidFileEnvironment));

using testsupport::inChild;

int waitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// ---- Process record and start-up ----

TEST(SystemInfo, RecordFromUnameAndMachineIdentifier) {
  osSystemInfo_t* info = dsGetSystemInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(dsGetSystemInfo(), info);

  struct utsname un;
  ASSERT_EQ(uname(&un), 0);
  EXPECT_EQ(std::string(info->osRelease), std::string(un.release).substr(0, 19));
  int major = 0, minor = 0;
  ASSERT_EQ(sscanf(un.release, "%d.%d", &major, &minor), 2);
  EXPECT_EQ(info->osLevel, major * 65536 + minor * 256);
  const int words[PS_HOST_WORDS] = {1, 1, 1, 0, 0, 0, 0, 0};
  for (int i = 0; i < PS_HOST_WORDS; i++) EXPECT_EQ(info->hostWords[i], words[i]) << i;

  // The identifier came from (and was stored in) the test's identifier file.
  EXPECT_EQ(info->guidRc, 0);
  unsigned char stored[16];
  ASSERT_EQ(qlm_guid_read(stored), 0u);
  EXPECT_EQ(memcmp(info->guid, stored, 16), 0);
}

TEST(SystemInfo, InitialisationSetsDirectoryAndPrivilegeRecordUntilUninitialised) {
  osSystemInfo_t* info = dsGetSystemInfo();
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  std::string dir(exe);
  dir.resize(dir.rfind('/'));

  char arg0[] = "psproc_test";
  char* argv[] = {arg0, nullptr};
  ASSERT_EQ(psInitialization(argv), 0);
  EXPECT_EQ(info->argv, argv);
  ASSERT_NE(info->progDir, nullptr);
  EXPECT_EQ(std::string(info->progDir), dir);
  ASSERT_NE(info->perms, nullptr);
  EXPECT_EQ(psGetExtPerms(), info->perms);
  EXPECT_EQ(info->perms->realUid, getuid());

  // Start-up runs once: a record that already has an argument count stays.
  dsInitInfo init{};
  init.argc = 1;
  init.argv = argv;
  ASSERT_EQ(psCommonInit(&init), 0);
  EXPECT_EQ(info->argc, 1);
  char* firstDir = info->progDir;
  extPerms* firstPerms = info->perms;
  ASSERT_EQ(psCommonInit(&init), 0);
  EXPECT_EQ(info->progDir, firstDir);
  EXPECT_EQ(info->perms, firstPerms);
  EXPECT_EQ(psCommonInit(nullptr), 109);

  psUnInitialization();
  EXPECT_EQ(info->progDir, nullptr);
  EXPECT_EQ(info->perms, nullptr);
  EXPECT_EQ(psGetExtPerms(), nullptr);
  EXPECT_EQ(geteuid(), getuid());
  psSetArgcArgv(0, nullptr);
}

TEST(SystemInfo, GuidGeneratedWrittenAndReread) {
  testsupport::TempDir dir;
  const std::string file = dir.file("QLMGUID");
  psSetGuidFilePath(file.c_str());

  unsigned char first[16];
  memset(first, 0xAA, sizeof first);
  ASSERT_EQ(psGetGuid(first), 0);
  const unsigned char zero[16] = {};
  EXPECT_NE(memcmp(first, zero, 16), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);

  // The stored identifier is read back, not made anew.
  unsigned char again[16];
  ASSERT_EQ(psGetGuid(again), 0);
  EXPECT_EQ(memcmp(first, again, 16), 0);

  // A file that cannot be written: the status comes back, the output is clear.
  const std::string nowhere = dir.file("missing/QLMGUID");
  psSetGuidFilePath(nowhere.c_str());
  unsigned char out[16];
  memset(out, 0xAA, sizeof out);
  EXPECT_EQ(psGetGuid(out), static_cast<int>(guid_s_file_unwritable));
  EXPECT_EQ(memcmp(out, zero, 16), 0);
  EXPECT_EQ(psGetGuid(nullptr), 109);

  psSetGuidFilePath(guidEnv->path().c_str());
}

// ---- Programs and commands ----

TEST(CmdExecute, ModeOneReportsTheCommandsStatus) {
  struct Case {
    const char* cmd;
    int want;
  } const cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -9 $$", 9},
      {"no_such_command_rvq_test 2>/dev/null", 127},  // the shell ran; the command did not
      {"echo 'quoted; text' | grep -q 'quoted; text'", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(psCmdExecute(c.cmd, 1), c.want) << c.cmd;
  EXPECT_EQ(psCmdExecute(nullptr, 1), 109);
}

TEST(CmdExecute, OtherModesReturnAtOnce) {
  testsupport::TempDir dir;
  const std::string mark = dir.file("ran");
  const std::string cmd = "touch " + mark + "; exit 5";
  EXPECT_EQ(psCmdExecute(cmd.c_str(), 0), 0);
  EXPECT_EQ(psCmdExecute(cmd.c_str(), 2), 0);
  // Both children ran; collect them.
  for (int i = 0; i < 2; i++) {
    int status = 0;
    ASSERT_GT(wait(&status), 0);
    EXPECT_EQ(WEXITSTATUS(status), 5);
  }
  EXPECT_EQ(access(mark.c_str(), F_OK), 0);
}

// A command starts with default signal actions and nothing blocked, whatever
// this process blocks or ignores.
TEST(CmdExecute, CommandStartsWithDefaultSignals) {
  int rc = inChild([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    if (psCmdExecute("kill -TERM $$; exit 0", 1) != SIGTERM) return 1;
    if (psCmdExecute("kill -INT $$; exit 0", 1) != SIGINT) return 2;
    if (psCmdExecute("kill -PIPE $$; exit 0", 1) != SIGPIPE) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The program named by the first text runs with each text as one argument;
// no shell sees them, so quotes, blanks and ';' do nothing.
TEST(ArgvExecute, RunsTheProgramFromThePathWithoutAShell) {
  testsupport::TempDir dir;
  const std::string bin = dir.file("bin"), out = dir.file("args"), mark = dir.file("ran");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const std::string script = dir.write(
      "bin/rvqargs", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > " + out +
                         "\nexit 3\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // Found before an entry that is not executable, behind one that is missing.
  dir.write("plain/rvqargs", "#!/bin/sh\nexit 0\n");
  const char* saved = getenv("PATH");
  const std::string keep = saved != nullptr ? saved : "";
  setenv("PATH", (dir.file("none") + ":" + dir.file("plain") + ":" + bin).c_str(), 1);

  const std::string hostile = "x; touch " + mark;
  const char* argv[] = {"rvqargs", "-p", "a b", hostile.c_str(), "$(touch " "x)", nullptr};
  EXPECT_EQ(psArgvExecute(argv, 1), 3);
  EXPECT_EQ(testsupport::readFile(out), "<-p>\n<a b>\n<" + hostile + ">\n<$(touch x)>\n");
  EXPECT_NE(access(mark.c_str(), F_OK), 0);

  const char* full[] = {script.c_str(), "one", nullptr};
  EXPECT_EQ(psArgvExecute(full, 1), 3);
  EXPECT_EQ(testsupport::readFile(out), "<one>\n");

  const char* missing[] = {"rvq_no_such_program", nullptr};
  const char* empty[] = {nullptr};
  EXPECT_EQ(psArgvExecute(missing, 1), 901);
  EXPECT_EQ(psArgvExecute(empty, 1), 901);
  EXPECT_EQ(psArgvExecute(nullptr, 1), 901);
  setenv("PATH", keep.c_str(), 1);
}

class SwitchUser : public ::testing::Test {
 protected:
  void SetUp() override {
    info_ = dsGetSystemInfo();
    savedDir_ = info_->progDir;
    info_->progDir = dirPath_.data();
  }
  void TearDown() override { info_->progDir = savedDir_; }
  void setDir(const std::string& d) {
    dirPath_.assign(d.begin(), d.end());
    dirPath_.push_back('\0');
    info_->progDir = dirPath_.data();
  }
  osSystemInfo_t* info_ = nullptr;
  char* savedDir_ = nullptr;
  std::vector<char> dirPath_{'\0'};
};

TEST_F(SwitchUser, RunsTheSwitchProgramWithEachTextAsOneArgument) {
  testsupport::TempDir dir;
  const std::string out = dir.file("args");
  const std::string script =
      dir.write("rvqswitch", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > " +
                                 out + "\nexit 4\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  setDir(dir.path());

  EXPECT_EQ(psSwitchUserCmdExecute("sched log", "echo 'a b'; rm -rf x", 1234, 1), 4);
  EXPECT_EQ(testsupport::readFile(out), "<sched log>\n<echo 'a b'; rm -rf x>\n<1234>\n");

  // The directory with a trailing "/" names the same program.
  setDir(dir.path() + "/");
  EXPECT_EQ(psSwitchUserCmdExecute("l", "c", 0, 1), 4);
  EXPECT_EQ(testsupport::readFile(out), "<l>\n<c>\n<0>\n");
}

TEST_F(SwitchUser, NoSwitchProgramCannotBeStarted) {
  testsupport::TempDir dir;
  setDir(dir.path());
  EXPECT_EQ(psSwitchUserCmdExecute("l", "c", 0, 1), 901);
  EXPECT_EQ(psSwitchUserCmdExecute("l", "c", 0, 0), 901);
  setDir("");
  EXPECT_EQ(psSwitchUserCmdExecute("l", "c", 0, 1), 901);
  EXPECT_EQ(psSwitchUserCmdExecute(nullptr, "c", 0, 1), 109);
}

TEST(SpawnTask, ChildStatusAndExecFailures) {
  testsupport::TempDir dir;
  const std::string plain = dir.write("plain", "#!/bin/sh\nexit 0\n");  // not executable
  const std::string junk = dir.write("junk",
                                     "\x7f"
                                     "ELF not really");
  ASSERT_EQ(chmod(junk.c_str(), 0755), 0);
  const std::string missing = dir.file("missing");

  struct Case {
    std::vector<const char*> argv;
    bool bySignal;
    int want;
  } const cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, false, 0},
      {{"/bin/sh", "-c", "exit 3"}, false, 3},
      {{"/bin/sh", "-c", "kill -KILL $$"}, true, SIGKILL},
      {{missing.c_str()}, false, 104},  // not found
      {{plain.c_str()}, false, 106},    // no execute permission
      {{dir.path().c_str()}, false, 106},
      {{junk.c_str()}, false, 115},  // not an executable format
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = c.argv;
    argv.push_back(nullptr);
    pid_t pid = SpawnTask(argv.data());
    ASSERT_GT(pid, 0) << argv[0];
    int status = waitStatus(pid);
    if (c.bySignal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << argv[0];
      EXPECT_EQ(WTERMSIG(status), c.want) << argv[0];
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << argv[0];
      EXPECT_EQ(WEXITSTATUS(status), c.want) << argv[0];
    }
  }
  EXPECT_EQ(SpawnTask(nullptr), -1);
  const char* empty[] = {nullptr};
  EXPECT_EQ(SpawnTask(empty), -1);
}

// No shell between caller and program: a shell-active argument arrives as text.
TEST(SpawnTask, ArgumentsReachTheProgramUnchanged) {
  testsupport::TempDir dir;
  const std::string out = dir.file("out");
  const std::string script = "printf '%s' \"$1\" > " + out;
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), "sh", "$(touch pwned); `id`", nullptr};
  pid_t pid = SpawnTask(argv);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WEXITSTATUS(waitStatus(pid)), 0);
  EXPECT_EQ(testsupport::readFile(out), "$(touch pwned); `id`");
  EXPECT_NE(access("pwned", F_OK), 0);
}

TEST(SpawnTask, ChildStartsWithDefaultSignalsAndNothingBlocked) {
  int rc = inChild([] {
    sigset_t set;
    sigfillset(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (int sig : {SIGTERM, SIGUSR1, SIGPIPE, SIGINT}) signal(sig, SIG_IGN);
    // The executed program reads its own signal state.
    for (const char* line : {"^SigBlk:[[:space:]]*0*$", "^SigIgn:[[:space:]]*0*$"}) {
      const char* argv[] = {"/bin/grep", "-q", line, "/proc/self/status", nullptr};
      pid_t pid = SpawnTask(argv);
      if (pid <= 0) return 1;
      int status = waitStatus(pid);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2;
    }
    const char* argv[] = {"/bin/sh", "-c", "kill -USR1 $$; exit 0", nullptr};
    pid_t pid = SpawnTask(argv);
    if (pid <= 0) return 3;
    int status = waitStatus(pid);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1 ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
}

// Only the standard descriptors and the ones the arguments name survive the exec.
TEST(SpawnTask, ChildKeepsOnlyDescriptorsItIsToldOf) {
  int named[2], other[2];
  ASSERT_EQ(pipe(named), 0);
  ASSERT_EQ(pipe(other), 0);
  const std::string keep = std::to_string(named[1]);
  const std::string check = "[ -e /proc/$$/fd/" + keep + " ] || exit 1; [ -e /proc/$$/fd/" +
                            std::to_string(other[1]) + " ] && exit 2; [ -e /proc/$$/fd/" +
                            std::to_string(named[0]) + " ] && exit 3; echo ok >&" + keep +
                            "; exit 0";
  const char* argv[] = {"/bin/sh", "-c", check.c_str(), "sh", keep.c_str(), nullptr};
  pid_t pid = SpawnTask(argv);
  ASSERT_GT(pid, 0);
  close(named[1]);
  char buf[8] = {};
  EXPECT_EQ(read(named[0], buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "ok\n");
  EXPECT_EQ(WEXITSTATUS(waitStatus(pid)), 0);
  close(named[0]);
  close(other[0]);
  close(other[1]);
}

TEST(SpawnTask, EndedChildrenAreCollected) {
  int rc = inChild([] {
    const char* argv[] = {"/bin/true", nullptr};
    // Without a handler: psChildCleanup collects the ended child.
    pid_t pid = SpawnTask(argv);
    if (pid <= 0) return 1;
    siginfo_t si;
    if (waitid(P_PID, pid, &si, WEXITED | WNOWAIT) != 0) return 2;
    psChildCleanup();
    if (waitpid(pid, nullptr, WNOHANG) != -1 || errno != ECHILD) return 3;

    // With DeadSchedChild as SIGCHLD handler it collects the child itself and
    // stays installed.
    if (pkInstallSignalHandler(SIGCHLD, DeadSchedChild, 0) != 0) return 4;
    pid = SpawnTask(argv);
    if (pid <= 0) return 5;
    for (int i = 0; i < 500 && kill(pid, 0) == 0; i++) usleep(10000);
    if (kill(pid, 0) == 0) return 6;
    struct sigaction sa;
    sigaction(SIGCHLD, nullptr, &sa);
    return sa.sa_handler == DeadSchedChild ? 0 : 7;
  });
  EXPECT_EQ(rc, 0);
}

// ---- Users and host ----

TEST(UserInfo, FromThePasswordDatabase) {
  osUserInfo_t* byId = psGetUserInfo(0u);
  ASSERT_NE(byId, nullptr);
  EXPECT_STREQ(byId->name, "root");
  EXPECT_EQ(byId->uid, 0u);
  EXPECT_EQ(byId->gid, 0u);
  osUserInfo_t* byName = psGetUserInfo("root");
  ASSERT_NE(byName, nullptr);
  EXPECT_STREQ(byName->homeDir, byId->homeDir);
  EXPECT_STREQ(byName->shell, byId->shell);
  EXPECT_NE(byName->name, byId->name);  // each record has its own copies
  psFreeUserInfo(byId);
  psFreeUserInfo(byName);

  EXPECT_EQ(psGetUserInfo("no_such_user_rvq"), nullptr);
  EXPECT_EQ(psGetUserInfo(3999999999u), nullptr);
  EXPECT_EQ(psGetUserInfo(static_cast<const char*>(nullptr)), nullptr);
  psFreeUserInfo(nullptr);
}

TEST(UserInfo, HostAndOwner) {
  char host[PS_HOST_NAME_LEN + 1];
  psGetComputerName(host);
  char want[256] = {};
  ASSERT_EQ(gethostname(want, sizeof want - 1), 0);
  want[PS_HOST_NAME_LEN] = '\0';
  EXPECT_STREQ(host, want);

  char owner[256] = {};
  psGetOwner(owner);
  osUserInfo_t* me = psGetUserInfo(static_cast<unsigned>(getuid()));
  ASSERT_NE(me, nullptr);
  EXPECT_STREQ(owner, me->name);
  psFreeUserInfo(me);
}

TEST(UserInfo, CanPromptOnlyInTheForegroundOrWithTheTestFlag) {
  int rc = inChild([] {
    // A new session has no controlling terminal: no one to prompt.
    if (setsid() < 0) return 1;
    if (psCanPrompt() != 0) return 2;
    TEST_ENABLE_SCRIPT_INPUT.set = 1;
    return psCanPrompt() == 1 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
