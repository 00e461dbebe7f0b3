#include "diagent/common/psdiproc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/opt/optmgr.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"

extern char** environ;

static const char trSrcFile[] = "psdiproc.cpp";

namespace {

constexpr int kStartCodeNoOptFile = 420;
constexpr int kStartCodeNoMsgFile = 610;
// Anchor int slot of the start-up code (diInit stores it).
constexpr unsigned kAnchorStartCode = 0;

// Held across each check-and-start of the agent.
std::mutex agentStartLock;
// Guards the anchor's agent and scheduler slots and the abandoned list.
std::mutex childrenLock;
// Agents that answered nothing valid: not used, but still ours to wait for.
std::vector<pid_t> abandoned;

// Told of each new agent's port under the agent start lock.
void (*agentStarted)(int port) = nullptr;

// The parent the agent was started by, recorded before any thread runs.
pid_t agentParent = 0;

// The self-pipe between the child-exit handler and the reaper.
int wakeFds[2] = {-1, -1};
std::once_flag handlerOnce;

pid_t slotPid(unsigned slot) {
  if (GAnchorP == nullptr) return 0;
  pid_t pid = GAnchorP->getPid(slot);
  return pid > 0 ? pid : 0;
}
void setSlotPid(unsigned slot, pid_t pid) {
  if (GAnchorP != nullptr) GAnchorP->storePid(slot, pid);
}

// A clean end is only traced: the scheduler ends after every run, and the
// error log is for what went wrong.
void logEnd(const char* name, pid_t pid, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    TRACE(TR_GENERAL, "%s process %d ended with exit status 0.\n", name, static_cast<int>(pid));
  else if (WIFEXITED(status))
    TRLOG(TR_GENERAL, "%s process %d ended with exit status %d.\n", name, static_cast<int>(pid),
          WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    TRLOG(TR_GENERAL, "%s process %d ended by signal %d.\n", name, static_cast<int>(pid),
          WTERMSIG(status));
}

void installDeadChild() {
  std::call_once(handlerOnce, [] {
    if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds[0] = wakeFds[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = DeadChild;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
  });
}

// Waits for the recorded children that have ended, without blocking.
void reapRecorded() {
  std::lock_guard<std::mutex> hold(childrenLock);
  const struct {
    unsigned slot;
    const char* name;
  } kSlots[] = {{CAD_PID_AGENT, "Agent"}, {CAD_PID_SCHEDULER, "Scheduler"}};
  for (const auto& s : kSlots) {
    pid_t pid = slotPid(s.slot);
    int status = 0;
    if (pid == 0 || waitpid(pid, &status, WNOHANG) != pid) continue;
    TRACE(TR_GENERAL, "Received SIGCHLD, reaped %s pid = %d, status = %d.\n", s.name,
          static_cast<int>(pid), status);
    logEnd(s.name, pid, status);
    setSlotPid(s.slot, 0);
  }
  abandoned.erase(std::remove_if(abandoned.begin(), abandoned.end(),
                                 [](pid_t pid) {
                                   int status = 0;
                                   return waitpid(pid, &status, WNOHANG) != 0;
                                 }),
                  abandoned.end());
}

int reaperThread(void*) {
  while (!psThreadEndRequested()) {
    pollfd p{wakeFds[0], POLLIN, 0};
    int n = poll(&p, 1, 200);
    if (n > 0) {
      char drain[64];
      while (read(wakeFds[0], drain, sizeof drain) > 0) {
      }
    }
    reapRecorded();
  }
  return 0;
}

// The descriptor a child finds its start pipe on.
constexpr int kChildPipeFd = 3;

// Spawns path with args; stdout and stderr on the null device when quiet.
// keepFd becomes the child's descriptor 3; every other descriptor above 2
// is closed in the child, so that it holds none of the daemon's listening
// or accepted sockets (a peer would never see its connection end while the
// child runs). 0 with *pid, or the spawn's errno.
int spawnChild(const char* path, char* const* args, int keepFd, bool quiet, pid_t* pid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (keepFd >= 0) posix_spawn_file_actions_adddup2(&fa, keepFd, kChildPipeFd);
  posix_spawn_file_actions_addclosefrom_np(&fa, keepFd >= 0 ? kChildPipeFd + 1 : kChildPipeFd);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  }
  // The child starts with the default child-exit disposition and no blocked signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(pid, path, &fa, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

// One line of at most CAD_PIPE_LINE_MAX characters; false at the end.
bool readLine(FILE* f, char* line) {
  return fgets(line, CAD_PIPE_LINE_MAX + 1, f) != nullptr;
}

}  // namespace

void DeadChild(int) {
  const int saved = errno;
  if (wakeFds[1] >= 0) {
    const char b = 1;
    ssize_t ignored = write(wakeFds[1], &b, 1);
    (void)ignored;
  }
  errno = saved;
}

const char* psdiProgramDir() {
  static char dir[PATH_MAX + 1] = "";
  static std::once_flag once;
  std::call_once(once, [] {
    ssize_t n = readlink("/proc/self/exe", dir, PATH_MAX - 1);
    if (n <= 0) n = 0;
    dir[n] = '\0';
    char* slash = strrchr(dir, '/');
    if (slash != nullptr)
      slash[1] = '\0';
    else
      strcpy(dir, "./");
  });
  return dir;
}

void psdiOptFileArg(char* out, unsigned size) {
  out[0] = '\0';
  auto* mgr = GAnchorP != nullptr ? static_cast<Optmgr_t*>(GAnchorP->get(1)) : nullptr;
  const char* name = mgr != nullptr ? mgr->optmgrGetOptFileName() : nullptr;
  if (name != nullptr && *name != '\0') snprintf(out, size, "-optfile=%s", name);
}

void psdiNotLoadedMessage(cliType_t type, int reason) {
  switch (reason) {
    case nlmNotRoot:
      TRLOG(TR_GENERAL,
            "Execution terminated: Only the root user may execute the Client Acceptor Daemon\n");
      break;
    case nlmInitFailed: {
      fprintf(stderr, "Execution terminated: %s initialization failure\n",
              type == ctDICAD ? "CAD" : "Agent");
      if (GAnchorP != nullptr) {
        const int code = GAnchorP->getInt(kAnchorStartCode);
        if (code == kStartCodeNoOptFile) fputs("Error opening options file.", stderr);
        if (code == kStartCodeNoMsgFile) fputs(" Unable to open message text file.", stderr);
        fputs("\n", stderr);
      }
      break;
    }
    case nlmNoOptions:
      TRLOG(TR_GENERAL, "Execution terminated: Option processing failure\n");
      break;
    default:
      break;
  }
}

int psdiDaemonInit() {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    TRLOG(TR_GENERAL, "Cannot create child  process: %s\n", strerror(errno));
    return -1;
  }
  if (pid > 0) _exit(0);
  if (setsid() < 0) {
    TRLOG(TR_GENERAL, "Cannot create session: %s\n", strerror(errno));
    return -1;
  }
  pid = fork();
  if (pid < 0) {
    TRLOG(TR_GENERAL, "Cannot create child agent process: %s\n", strerror(errno));
    return -1;
  }
  if (pid > 0) _exit(0);
  if (TEST_DSTA_STOP.set) {
    fprintf(stderr, "+++ Debug stop in PID %d +++\n", static_cast<int>(getpid()));
    pause();
  }
  if (chdir("/") != 0) return -1;
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  if (open("/dev/null", O_RDONLY) != STDIN_FILENO) {
    TRLOG(TR_GENERAL, "Cannot open(O_RDONLY) /dev/null: %s\n", strerror(errno));
    return -1;
  }
  int out = open("/dev/console", O_WRONLY | O_NOCTTY);
  if (out < 0) {
    // A container has no console: the line is still logged, and the output
    // goes to the null device so that descriptors 1 and 2 never fall to a
    // file the daemon opens later.
    TRLOG(TR_GENERAL, "Cannot open /dev/console: %s\n", strerror(errno));
    out = open("/dev/null", O_WRONLY);
  }
  if (out != STDOUT_FILENO || dup(out) != STDERR_FILENO) {
    TRLOG(TR_GENERAL, "Cannot redirect stdout to /dev/console\n");
    return -1;
  }
  return 0;
}

int psdiStartReaper(Thread_o* mgr) {
  installDeadChild();
  char name[] = "CAD Child Reaper";
  return mgr->BeginNamedThread(mgr, reaperThread, nullptr, nullptr, name, 0);
}

int ForkAgent(int* port) {
  installDeadChild();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    TRLOG(TR_GENERAL, "Unable to open pipe, errno = %d.\n", errno);
    return -1;
  }
  char path[PATH_MAX + 16];
  snprintf(path, sizeof path, "%srvqagent", psdiProgramDir());
  char fdArg[16], optArg[PATH_MAX + 16];
  snprintf(fdArg, sizeof fdArg, "%d", kChildPipeFd);
  psdiOptFileArg(optArg, sizeof optArg);
  char stop[] = "0";
  if (TEST_DSTA_STOP.set) stop[0] = '1';
  char* args[] = {path, fdArg, stop, optArg, nullptr};
  pid_t pid = 0;
  int rc = spawnChild(path, args, fds[1], false, &pid);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    TRLOG(TR_GENERAL, "Unexpected error invoking %s, errno = %d.\n", path, rc);
    return -1;
  }
  FILE* f = fdopen(fds[0], "r");
  if (f == nullptr) {
    close(fds[0]);
    std::lock_guard<std::mutex> hold(childrenLock);
    abandoned.push_back(pid);
    return -1;
  }
  char line[CAD_PIPE_LINE_MAX + 1];
  char version[CAD_PIPE_LINE_MAX + 1];
  snprintf(version, sizeof version, "%d%d%d%d%s\n", 5, 5, 4, 0, " ");
  bool ok = readLine(f, line) && strcmp(line, version) == 0 && readLine(f, line);
  fclose(f);
  std::lock_guard<std::mutex> hold(childrenLock);
  if (!ok) {
    // An agent of another level, or one that said nothing: not used.
    abandoned.push_back(pid);
    return -1;
  }
  line[strcspn(line, "\n")] = '\0';
  *port = atoi(line);
  setSlotPid(CAD_PID_AGENT, pid);
  return 0;
}

int psdiStartDIAgent(int* port) {
  std::lock_guard<std::mutex> starting(agentStartLock);
  for (;;) {
    pid_t pid;
    {
      std::lock_guard<std::mutex> hold(childrenLock);
      pid = slotPid(CAD_PID_AGENT);
      if (pid != 0) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == 0) return 0;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EINVAL) {
          TRLOG(TR_GENERAL, "Error on waitpid\n");
          return -1;
        }
        if (got == pid) logEnd("Agent", pid, status);
        setSlotPid(CAD_PID_AGENT, 0);
      }
    }
    const int rc = ForkAgent(port);
    // Published before the lock goes, so that a request that waited for
    // this start and finds the agent running answers with its port.
    if (rc == 0 && agentStarted != nullptr) agentStarted(*port);
    return rc;
  }
}

int psIsCadSchedulerAlive() {
  std::lock_guard<std::mutex> hold(childrenLock);
  pid_t pid = slotPid(CAD_PID_SCHEDULER);
  int alive = 0;
  if (pid != 0) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == 0) {
      alive = 1;
    } else if (got == pid) {
      logEnd("Scheduler", pid, status);
      setSlotPid(CAD_PID_SCHEDULER, 0);
    } else {
      if (errno == EINVAL) TRACE(TR_CADSCHED, "Error on waitpid\n");
      if (errno == ECHILD) setSlotPid(CAD_PID_SCHEDULER, 0);
    }
  }
  TRACE(TR_CADSCHED, "psIsCadSchedulerAlive: %s\n", alive ? "yes" : "no");
  return alive;
}

void psCadClearScheduler() {
  std::lock_guard<std::mutex> hold(childrenLock);
  setSlotPid(CAD_PID_SCHEDULER, 0);
}

int psCadStartScheduler(const char* timerFile) {
  if (psIsCadSchedulerAlive()) return -1;
  installDeadChild();
  char path[PATH_MAX + 16];
  snprintf(path, sizeof path, "%srvqc", psdiProgramDir());
  char optArg[PATH_MAX + 16];
  psdiOptFileArg(optArg, sizeof optArg);
  char sched[] = "schedule";
  char file[1024];
  snprintf(file, sizeof file, "%s", timerFile);
  char* args[] = {path, sched, file, optArg, nullptr};
  TRACE(TR_CADSCHED, "Loading Schedule: %s %s %s %s\n", path, sched, file, optArg);
  std::lock_guard<std::mutex> hold(childrenLock);
  pid_t pid = 0;
  int rc = spawnChild(path, args, -1, true, &pid);
  if (rc != 0) {
    TRLOG(TR_CADSCHED, "Unexpected error invoking %s, errno = %d.\n", path, rc);
    return -1;
  }
  setSlotPid(CAD_PID_SCHEDULER, pid);
  TRACE(TR_CADSCHED, "Scheduler up, pid %d\n", static_cast<int>(pid));
  return 0;
}

int psdiGetInstalledComponents(unsigned short* mask, unsigned short* direct) {
  if (mask != nullptr) *mask = 1;
  if (direct != nullptr) *direct = 1;
  return 0;
}

void psdiSetAppletTag(char* out, unsigned short kind, int flag) {
  static const char kHead[] =
      "<applet code=\"COM.orvane.storage.xolt.cadmin.clientgui.DRvqApplet.class\" archive=\"";
  static const char kTail[] = "\" width=415 height=350>\n";
  if (flag == 0 || kind != 1) {
    snprintf(out, 1400, "%s/rvq.jar%s", kHead, kTail);
    return;
  }
  char dir[256] = "";
  if (getcwd(dir, sizeof dir) == nullptr) dir[0] = '\0';
  TRACE(TR_GENERAL, "Getting applet from file from dir %s.\n", dir);
  snprintf(out, 1400, "%sfile:///%s/rvq.jar%s", kHead, dir, kTail);
}

void psdiSetAgentStartedHook(void (*hook)(int port)) { agentStarted = hook; }

int psdiSignalDaemon(int fd, int port) {
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    TRLOG(TR_GENERAL, "Unable to open the start pipe %d, errno = %d.\n", fd, errno);
    return -1;
  }
  fprintf(f, "%d%d%d%d%s\n", 5, 5, 4, 0, " ");
  const int put = fprintf(f, "%d\n", port);
  const int closed = fclose(f);
  if (put < 0 || closed != 0) {
    TRLOG(TR_GENERAL, "Unable to write the port to the start pipe, errno = %d.\n", errno);
    return -1;
  }
  return 0;
}

void psdiRecordParent() { agentParent = getppid(); }

int psKillAgent() {
  if (GAnchorP != nullptr && GAnchorP->getInt(CAD_INT_AGENT_MUST_END) == 1) return 1;
  // The daemon is gone once the agent has been handed to another parent: a
  // test for parent 1 alone would end an agent started by a daemon that is
  // itself process 1 or under a subreaper at once.
  if (agentParent != 0 && getppid() != agentParent) {
    TRACE(TR_GENERAL, "CAD is DEAD!\n");
    return 1;
  }
  return 0;
}
