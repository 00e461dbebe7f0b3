// The agent's test that its daemon is gone: the recorded parent is no longer
// its parent. Under a subreaper (as under a daemon that is process 1) the
// orphaned agent's new parent is not process 1, and it must still end.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "diagent/common/psdiproc.h"

namespace {

TEST(KillAgent, ParentThatEndsIsSeenEvenUnderASubreaper) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t daemon = fork();
  ASSERT_GE(daemon, 0);
  if (daemon == 0) {
    // The daemon: starts the agent and ends.
    const pid_t agent = fork();
    if (agent == 0) {
      psdiRecordParent();
      char before = static_cast<char>('0' + psKillAgent());
      const pid_t daemonPid = getppid();
      for (int i = 0; i < 500 && getppid() == daemonPid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      char after = static_cast<char>('0' + psKillAgent());
      char parentIsInit = getppid() == 1 ? 'y' : 'n';
      char out[3] = {before, after, parentIsInit};
      (void)!write(report[1], out, 3);
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    _exit(0);
  }
  close(report[1]);
  char got[3] = {};
  ASSERT_EQ(read(report[0], got, 3), 3);
  close(report[0]);
  int status = 0;
  waitpid(daemon, &status, 0);
  // The orphan is ours now (the subreaper): wait for it too.
  while (waitpid(-1, &status, 0) > 0) {
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(got[0], '0') << "while the daemon runs";
  EXPECT_EQ(got[1], '1') << "once the daemon has gone";
  EXPECT_EQ(got[2], 'n') << "the new parent is the subreaper, not process 1";
}

}  // namespace
