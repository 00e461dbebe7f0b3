// Process information, programs and commands, users and host.
#include "common/unxsvc/psproc.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/thrd/pssignal.h"
#include "common/thrd/psthread.h"
#include "common/unx/dsinit.h"
#include "common/unx/pwdb.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psperms.h"
#include "shared/guid/qlmguid.h"

static const char trSrcFile[] = "psproc.cpp";

namespace {

const char kShell[] = "/bin/sh";
const char kSwitchProgram[] = "rvqswitch";

// What a spawned program gets back at its default action before the exec.
const int kChildDefaultSignals[] = {SIGINT,  SIGTERM, SIGQUIT, SIGPIPE,
                                    SIGUSR1, SIGXFSZ, SIGTSTP, SIGABRT};

osSystemInfo_t sysInfo;
std::once_flag sysInfoOnce;

void buildSystemInfo() {
  memset(&sysInfo, 0, sizeof sysInfo);
  struct utsname un;
  if (uname(&un) == 0) {
    strncpy(sysInfo.osRelease, un.release, PS_OS_RELEASE_LEN);
    sysInfo.osRelease[PS_OS_RELEASE_LEN] = '\0';
    int major = 0, minor = 0;
    if (sscanf(sysInfo.osRelease, "%d.%d", &major, &minor) == 2)
      sysInfo.osLevel = major * 65536 + minor * 256;
  }
  for (int i = 0; i < 3; i++) sysInfo.hostWords[i] = 1;
  sysInfo.perms = static_cast<extPerms*>(dsCalloc(1, sizeof(extPerms)));
  sysInfo.guidRc = psGetGuid(sysInfo.guid);
}

// The program directory and privilege record from the program name; the
// argument vector is already recorded.
int initFromProgram(const char* progName) {
  osSystemInfo_t* info = dsGetSystemInfo();
  char* path = nullptr;
  int rc = psWhoAmI(progName, &path);
  if (rc != 0) return rc;

  // psExtPConstructor publishes the new record and cuts path to its directory.
  extPerms* perms = psExtPConstructor(path);
  if (perms == nullptr) {
    if (path != nullptr) dsFree(path);
    return RC_NO_MEMORY;
  }
  if (info->perms != nullptr) dsFree(info->perms);
  info->perms = perms;
  if (info->progDir != nullptr) dsFree(info->progDir);
  info->progDir = path;
  return 0;
}

int decodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  if (WIFSTOPPED(status)) return WSTOPSIG(status);
  return 0;
}

// In a new child, before the exec: default actions and an empty mask, so the
// program starts as if from a login shell, not with the shutdown set blocked
// and SIGPIPE ignored as this process has them.
void resetChildSignals() {
  for (int sig : kChildDefaultSignals) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Descriptors a spawned program may keep: the three standard ones and those
// its arguments name in decimal (the trusted agent is told its pipe ends so).
// Parsed in the parent: the child after fork only makes system calls.
constexpr int kMaxKeptFds = 16;
struct KeptFds {
  int fd[kMaxKeptFds];
  int count;
};

void collectKeptFds(const char** argv, KeptFds* kept) {
  kept->count = 0;
  for (int i = 1; argv[i] != nullptr && kept->count < kMaxKeptFds; i++) {
    const char* a = argv[i];
    if (*a == '\0' || strlen(a) > 9) continue;
    bool digits = true;
    for (const char* p = a; *p; p++) digits = digits && *p >= '0' && *p <= '9';
    if (!digits) continue;
    int fd = atoi(a);
    if (fd > 2 && fcntl(fd, F_GETFD) != -1) kept->fd[kept->count++] = fd;
  }
  // Sorted, so the child marks the gaps between them.
  for (int i = 1; i < kept->count; i++)
    for (int j = i; j > 0 && kept->fd[j - 1] > kept->fd[j]; j--) {
      int t = kept->fd[j];
      kept->fd[j] = kept->fd[j - 1];
      kept->fd[j - 1] = t;
    }
}

// Marks [first, last] close-on-exec rather than closing it, so that the child
// can still log when the exec fails.
void cloexecRange(unsigned first, unsigned last) {
  if (first > last) return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, last, 4 /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  long maxFd = sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
  for (unsigned fd = first; fd <= last && fd < static_cast<unsigned long>(maxFd); fd++) {
    int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags != -1) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

void cloexecAllBut(const KeptFds& kept) {
  unsigned from = 3;
  for (int i = 0; i < kept.count; i++) {
    unsigned fd = static_cast<unsigned>(kept.fd[i]);
    if (fd > from) cloexecRange(from, fd - 1);
    from = fd + 1;
  }
  cloexecRange(from, UINT_MAX);
}

// Starts argv (argv[0] a full path) without a shell. An exec failure in the
// child comes back through a close-on-exec pipe, so the caller can tell a
// command that could not be started from one that ran and failed. The pid,
// or -1 with errno.
pid_t startCommand(const char* const* argv) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(report[0]);
    close(report[1]);
    errno = err;
    return -1;
  }
  if (pid == 0) {
    close(report[0]);
    resetChildSignals();
    // A command inherits only the standard descriptors: sessions, logs and
    // the trace file stay with this process.
    const KeptFds none = {{}, 0};
    cloexecAllBut(none);
    execv(argv[0], const_cast<char* const*>(argv));
    int err = errno;
    ssize_t w = write(report[1], &err, sizeof err);
    (void)w;
    _exit(127);
  }
  close(report[1]);
  int childErr = 0;
  ssize_t n;
  do {
    n = read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = childErr;
    return -1;
  }
  return pid;
}

// The command functions' modes over a started argument vector.
int runCommand(const char* const* argv, int mode, const char* who) {
  if (mode != 0) signal(SIGCHLD, SIG_DFL);
  pid_t pid = startCommand(argv);
  if (pid < 0) {
    TRACE(TR_GENERAL, "%s: unable to start '%s', errno = %d.\n", who, argv[0], errno);
    return RC_NO_STARTTASK;
  }
  if (mode != 1) return 0;

  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) break;
    if (errno == EINTR) continue;
    TRACE(TR_GENERAL, "%s: waitpid for pid %d failed, errno = %d.\n", who, int(pid), errno);
    return RC_UNEXPECTED;
  }
  LogAfterWaitPID(who, pid, status);
  return decodeWaitStatus(status);
}

}  // namespace

// ---- Initialisation ----

osSystemInfo_t* dsGetSystemInfo() {
  std::call_once(sysInfoOnce, buildSystemInfo);
  return &sysInfo;
}

int psInitialization(char** argv) {
  osSystemInfo_t* info = dsGetSystemInfo();
  info->argv = argv;
  return initFromProgram(argv != nullptr ? argv[0] : nullptr);
}

int psCommonInit(dsInitInfo* init) {
  if (init == nullptr) return RC_INVALID_PARM;
  osSystemInfo_t* info = dsGetSystemInfo();
  if (info->argc != 0) return 0;
  psSetArgcArgv(init->argc, init->argv);
  return initFromProgram(init->argv != nullptr && init->argc > 0 ? init->argv[0] : nullptr);
}

void psSetArgcArgv(int argc, char** argv) {
  osSystemInfo_t* info = dsGetSystemInfo();
  info->argc = argc;
  info->argv = argv;
}

void psUnInitialization() {
  osSystemInfo_t* info = dsGetSystemInfo();
  extPerms* perms = info->perms;
  if (perms != nullptr) {
    if (perms->dropped && seteuid(perms->effUid) != 0)
      TRACE(TR_GENERAL, "psUnInitialization: seteuid(%u) failed, errno = %d\n",
            unsigned(perms->effUid), errno);
    if (psGetExtPerms() == perms) psSetExtPerms(nullptr);
    dsFree(perms);
    info->perms = nullptr;
  }
  if (info->progDir != nullptr) {
    dsFree(info->progDir);
    info->progDir = nullptr;
  }
}

int psGetGuid(unsigned char* guid) {
  if (guid == nullptr) return RC_INVALID_PARM;
  memset(guid, 0, 16);
  unsigned char id[16] = {};
  unsigned rc = qlm_guid_init();
  if (rc == guid_s_ok) rc = qlm_guid_read(id);
  if (rc == guid_s_file_invalid) {
    rc = qlm_guid_generate(id);
    if (rc == guid_s_ok) rc = qlm_guid_write(id);
    if (rc == guid_s_ok) rc = qlm_guid_read(id);
  }
  if (rc != guid_s_ok) {
    TRACE(TR_GENERAL, "psGetGuid: machine identifier not available, rc = %u\n", rc);
    return static_cast<int>(rc);
  }
  memcpy(guid, id, sizeof id);
  return 0;
}

// ---- Programs and commands ----

pid_t SpawnTask(const char** argv) {
  if (argv == nullptr || argv[0] == nullptr) return -1;
  KeptFds kept;
  collectKeptFds(argv, &kept);

  fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) {
    if (pid < 0) TRACE(TR_GENERAL, "SpawnTask: fork failed, errno = %d\n", errno);
    return pid;
  }

  // The child runs on one thread: locks held by the parent's other threads at
  // the fork would never be released here, so the lock wrappers stand down.
  psSetThreadMode(0);
  resetChildSignals();
  cloexecAllBut(kept);
  execv(argv[0], const_cast<char* const*>(argv));

  int err = errno;
  int code;
  if (err == ENOENT) {
    trSeamLogPrintf(trSrcFile, __LINE__, TR_ERROR, "File '%s' not found by execl().\n", argv[0]);
    code = RC_NOT_FOUND;
  } else if (err == EACCES) {
    trSeamLogPrintf(trSrcFile, __LINE__, TR_ERROR, "Unable to access file '%s'.\n", argv[0]);
    code = RC_ACCESS_DENIED;
  } else {
    trSeamLogPrintf(trSrcFile, __LINE__, TR_ERROR,
                    "Unexpected error invoking program, errno = %d.\n", err);
    code = RC_EXEC_FAILED;
  }
  _exit(code);
}

int psCmdExecute(const char* command, int mode) {
  if (command == nullptr) return RC_INVALID_PARM;
  // The command is the user's own option text: running it is the job.
  const char* argv[] = {kShell, "-c", command, nullptr};
  return runCommand(argv, mode, "psCmdExecute");
}

namespace {
// The program a name without '/' stands for: the first executable regular
// file of that name in PATH's directories (an empty entry is the current
// directory); empty when there is none.
std::string programOnPath(const char* name) {
  if (strchr(name, '/') != nullptr) return name;
  const char* path = getenv("PATH");
  if (path == nullptr) return "";
  for (const char* at = path;; ++at) {
    const char* end = strchr(at, ':');
    std::string dir = end != nullptr ? std::string(at, end) : std::string(at);
    std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
      return full;
    if (end == nullptr) return "";
    at = end;
  }
}
}  // namespace

int psArgvExecute(const char* const* argv, int mode) {
  if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return RC_NO_STARTTASK;
  const std::string program = programOnPath(argv[0]);
  if (program.empty()) {
    TRACE(TR_GENERAL, "psArgvExecute: '%s' is not found on the search path.\n", argv[0]);
    return RC_NO_STARTTASK;
  }
  std::vector<const char*> args(argv, argv + 1);
  args[0] = program.c_str();
  for (const char* const* a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
  args.push_back(nullptr);
  return runCommand(args.data(), mode, "psArgvExecute");
}

int psSwitchUserCmdExecute(const char* first, const char* second, unsigned uid, int mode) {
  if (first == nullptr || second == nullptr) return RC_INVALID_PARM;
  const char* dir = dsGetSystemInfo()->progDir;
  if (dir == nullptr || *dir == '\0') {
    TRACE(TR_GENERAL, "psSwitchUserCmdExecute: the program directory is not known.\n");
    return RC_NO_STARTTASK;
  }
  std::string program(dir);
  if (program.back() != '/') program += '/';
  program += kSwitchProgram;
  char uidText[16];
  snprintf(uidText, sizeof uidText, "%d", static_cast<int>(uid));
  // Executed directly: each text reaches the switch program as one argument,
  // whatever quotes or blanks it holds.
  const char* argv[] = {program.c_str(), first, second, uidText, nullptr};
  return runCommand(argv, mode, "psSwitchUserCmdExecute");
}

void LogAfterWaitPID(const char* name, long pid, int status) {
  if (name == nullptr || *name == '\0') return;
  if (WIFEXITED(status)) {
    TRACE(TR_GENERAL, "%s, pid = %d, exited normally, status = %d\n", name, int(pid),
          WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    TRLOG(TR_GENERAL, "%s, pid = %d, exited abnormally, signal = %d %s\n", name, int(pid),
          WTERMSIG(status), WCOREDUMP(status) ? "(core file generated)" : "");
  } else if (WIFSTOPPED(status)) {
    TRLOG(TR_GENERAL, "%s, pid = %d, exited - child stopped, signal = %d\n", name, int(pid),
          WSTOPSIG(status));
  }
}

void DeadSchedChild(int) {
  int saved = errno;
  int status;
  // No hang: the child this signal announced may already have been collected
  // by its own waiter.
  waitpid(-1, &status, WNOHANG);
  pkInstallSignalHandler(SIGCHLD, DeadSchedChild, 0);
  errno = saved;
}

void psChildCleanup() {
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

// ---- Users and host ----

namespace {

// A copy of text from the tagged allocator (psFreeUserInfo frees it); null
// when allocation fails.
char* copyText(const char* text) {
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(dsMalloc(n));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

osUserInfo_t* userInfoFrom(const struct passwd* pw) {
  osUserInfo_t* info = static_cast<osUserInfo_t*>(dsCalloc(1, sizeof(osUserInfo_t)));
  if (info == nullptr) return nullptr;
  info->name = copyText(pw->pw_name ? pw->pw_name : "");
  info->homeDir = copyText(pw->pw_dir ? pw->pw_dir : "");
  info->shell = copyText(pw->pw_shell ? pw->pw_shell : "");
  info->uid = pw->pw_uid;
  info->gid = pw->pw_gid;
  if (info->name == nullptr || info->homeDir == nullptr || info->shell == nullptr) {
    psFreeUserInfo(info);
    return nullptr;
  }
  return info;
}

}  // namespace

osUserInfo_t* psGetUserInfo(unsigned uid) {
  PwdbBuffer buf;
  struct passwd pw {};
  struct passwd* found = pwdbGetPwUid(static_cast<uid_t>(uid), &pw, buf);
  return found ? userInfoFrom(found) : nullptr;
}

osUserInfo_t* psGetUserInfo(const char* name) {
  if (name == nullptr) return nullptr;
  PwdbBuffer buf;
  struct passwd pw {};
  struct passwd* found = pwdbGetPwNam(name, &pw, buf);
  return found ? userInfoFrom(found) : nullptr;
}

void psFreeUserInfo(osUserInfo_t* info) {
  if (info == nullptr) return;
  if (info->name) dsFree(info->name);
  if (info->homeDir) dsFree(info->homeDir);
  if (info->shell) dsFree(info->shell);
  dsFree(info);
}

void psGetComputerName(char* buf) {
  if (buf == nullptr) return;
  char name[PS_HOST_NAME_LEN + 2] = {};
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  name[PS_HOST_NAME_LEN] = '\0';
  strcpy(buf, name);
}

void psGetOwner(char* buf) {
  if (buf == nullptr) return;
  if (GetSingleIDName(static_cast<unsigned>(getuid()), buf, ID_KIND_USER) != 0) buf[0] = '\0';
}

int psCanPrompt() {
  if (TEST_ENABLE_SCRIPT_INPUT.set) return 1;
  pid_t fg = tcgetpgrp(STDIN_FILENO);
  return fg != -1 && fg == getpgrp() ? 1 : 0;
}

void dsFlushFsBuffers() {
  sync();
  sleep(2);
  sync();
}
