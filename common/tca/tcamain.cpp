// rvqtca's start: the checks of the caller, in the order of the argument
// vector's contract, and the dispatch of its one request.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/nls/nlprint.h"
#include "common/startup/dscommon.h"
#include "common/tca/tca.h"
#include "common/tca/tcasysopt.h"
#include "common/unx/clhooks.h"
#include "common/unx/clitype.h"
#include "common/unx/dsinit.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/pspswd.h"
#include "common/unxsvc/pstca.h"
#include "common/ut/dlogfile.h"
#include "common/ut/errlog.h"
#include "common/ut/pswdf.h"

static const char trSrcFile[] = "tcamain.cpp";

int ScheduleMode = 0;

namespace {

// Before anything else: nothing of the caller's environment reaches the
// catalogue, the logs or a program the agent starts, a crash leaves no core
// with a password in it, and what the agent creates is its own alone.
void harden() {
  // A caller that closed a standard descriptor would have the next file the
  // agent opens (the password file) take its place and receive its output.
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
      _exit(127);
  clearenv();
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  umask(077);
}

void banner() {
  fprintf(stderr, "TCA: Version %d, Release %d, Level %d.%d %s\n", 5, 5, 4, 0, " ");
  fprintf(stderr, "     build date : %s \n", TCA_BUILDDATE);
  fprintf(stderr, "     This program is not for general use.  It is used only\n");
  fprintf(stderr, "     by the Distributed Stovarn product.\n");
}

[[noreturn]] void leave(int rc) {
  fflush(nullptr);
  dsCoreCleanUp();
  _exit(rc & 0xff);
}

// The directory of the agent's own program file, with its '/'.
std::string ownDirectory() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  return tcaDirPart(self);
}

// Runs f with the caller's effective user id, then takes root's back.
template <class F>
auto asCaller(F f) {
  const uid_t caller = getuid();
  const bool swap = geteuid() == 0 && caller != 0;
  if (swap && seteuid(caller) != 0) {
    // Never act for the caller with rights it lacks.
    _exit(TCA_RC_NOT_TRUSTED);
  }
  auto result = f();
  if (swap && seteuid(0) != 0) _exit(TCA_RC_NOT_TRUSTED);
  return result;
}

// The caller's error log, opened as the caller: appended to, never through a
// link. Without it the agent logs nothing.
void openErrorLog(const char* name) {
  const std::string path = name[0] != '\0' ? name : DLOG_ERROR_LOG_NAME;
  int fd = asCaller([&] {
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  });
  if (fd < 0) return;
  struct stat st;
  FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "a") : nullptr;
  if (f == nullptr) {
    close(fd);
    return;
  }
  setvbuf(f, nullptr, _IONBF, 0);
  snprintf(errorLogFile.logFileName, sizeof errorLogFile.logFileName, "%s", path.c_str());
  errorLogFile.stream = f;
  errorLogFile.enabled = 1;
}

void logLine(const char* format, int rc) {
  char text[128];
  snprintf(text, sizeof text, format, rc);
  LogMsg(text);
}

// A pipe descriptor of the argument vector: decimal, open, a pipe, and open
// for the given direction; -1 otherwise.
int pipeArg(const char* text, int accessMode) {
  if (text[0] == '\0' || strlen(text) > 9) return -1;
  for (const char* p = text; *p != '\0'; p++)
    if (*p < '0' || *p > '9') return -1;
  int fd = atoi(text);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || (fl & O_ACCMODE) != accessMode) return -1;
  return fd;
}

// The caller's ends of the pipes, which the agent does not use: closed when
// they are pipes other than the two it keeps.
void closeUnused(const char* text, int in, int out) {
  if (pipeArg(text, O_WRONLY) < 0 && pipeArg(text, O_RDONLY) < 0) return;
  int fd = atoi(text);
  if (fd > 2 && fd != in && fd != out) close(fd);
}

bool sameDir(const std::string& a, const std::string& b) {
  return !a.empty() && tcaDirWithSlash(a) == tcaDirWithSlash(b);
}

// The caller's installation directory names the agent's own.
bool isOwnDir(const char* named, const std::string& own) {
  if (named[0] == '\0') return false;
  char real[PATH_MAX];
  bool ok = asCaller([&] { return realpath(named, real) != nullptr; });
  return ok && tcaDirWithSlash(real) == own;
}

// A language of the agent's installation: a plain name with a directory there.
bool isInstalledLanguage(const char* lang, const std::string& dir) {
  if (lang[0] == '\0' || strchr(lang, '/') != nullptr || strcmp(lang, ".") == 0 ||
      strcmp(lang, "..") == 0)
    return false;
  struct stat st;
  return stat((dir + lang).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int tcaMain(int argc, char** argv) {
  harden();
  if (dsCoreInit(nullptr, 0) != 0) leave(TCA_RC_NO_MEMORY);
  dsInstallPswdServices();

  if (argc >= 2 && argv[tcaDebugStop][0] == '1') {
    fprintf(stderr, "+++ Debug stop in PID %d +++\n", int(getpid()));
    for (;;) pause();
  }
  if (argc < 3 || strcmp(argv[tcaAlertString], TCA_ALERT_STRING) != 0) {
    banner();
    leave(TCA_RC_BANNER);
  }
  if (argc != TCA_ARGC) {
    fprintf(stderr, "Error : calling program and rvqtca are not compatible\n");
    leave(TCA_RC_NOT_TRUSTED);
  }
  const bool traceTrusted = argv[tcaTraceTrusted][0] == '1';

  // The catalogue and the language come from the agent's installation.
  const std::string ownDir = ownDirectory();
  const char* lang = isInstalledLanguage(argv[tcaLang], ownDir) ? argv[tcaLang] : "en_US";
  const cliType_t cliType = static_cast<cliType_t>(static_cast<unsigned char>(argv[tcaCliType][0]));
  if (ownDir.empty() || nlinit(lang, 10, nullptr, ownDir.c_str(), "rvqsched.log", 10000, 'S', 10000,
                               'S', cliType, 1, 1, 1, nullptr, nullptr) != 0)
    leave(TCA_RC_NLS);
  openErrorLog(argv[tcaErrorLog]);
  argv[tcaAlertString] = nullptr;

  if (geteuid() != 0) leave(TCA_RC_NOT_TRUSTED);
  const bool ownStamps = strcmp(argv[tcaBuildDate], TCA_BUILDDATE) == 0 &&
                         strcmp(argv[tcaBuildTime], TCA_BUILDTIME) == 0;
  const bool testStamps = strcmp(argv[tcaBuildDate], TCA_BUILDDATETEST) == 0 &&
                          strcmp(argv[tcaBuildTime], TCA_BUILDTIMETEST) == 0;
  if (!ownStamps && !testStamps) {
    fprintf(stderr, "Error : calling program and rvqtca are not compatible\n");
    fprintf(stderr, "calling program build date : %s \n", argv[tcaBuildDate]);
    fprintf(stderr, "TCA build date             : %s \n", TCA_BUILDDATE);
    logLine("TCA EXIT Build Dates do not match rc = %d\n", TCA_RC_NOT_TRUSTED);
    leave(TCA_RC_NOT_TRUSTED);
  }

  const unsigned char cryptoType = static_cast<unsigned char>(atoi(argv[tcaCryptoType]) & 0xff);
  const int in = pipeArg(argv[tcaPipe0], O_RDONLY);
  const int out = pipeArg(argv[tcaPipe3], O_WRONLY);
  if (in < 0 || out < 0 || in == out) {
    logLine("TCA EXIT rc = %d\n", TCA_RC_NOT_TRUSTED);
    leave(TCA_RC_NOT_TRUSTED);
  }
  closeUnused(argv[tcaPipe1], in, out);
  closeUnused(argv[tcaPipe2], in, out);

  // Every directory the caller names must be the agent's own: the caller
  // may not point the agent at another password file or installation.
  tcaSysOpts sys;
  const int sysRc = tcaReadSysOpts((ownDir + TCA_SYS_OPT_FILE).c_str(), argv[tcaServerName], &sys);
  const std::string pswdDirNamed =
      argv[tcaPasswordDir][0] != '\0' ? argv[tcaPasswordDir] : PSWD_DEFAULT_DIR;
  bool trusted = isOwnDir(argv[tcaDsDir], ownDir) && sameDir(pswdDirNamed, sys.pswdDir) &&
                 sameDir(tcaDirPart(argv[tcaPasswordFile]), sys.pswdDir) &&
                 sameDir(tcaDirPart(argv[tcaPswdFileName]), sys.pswdDir);
  // A caller other than the superuser uses only the node its server's stanza names.
  if (trusted && getuid() != 0) {
    char host[PS_HOST_NAME_LEN + 2] = {};
    psGetComputerName(host);
    const std::string node = !sys.nodeName.empty() ? sys.nodeName : host;
    trusted =
        sysRc == TCA_SYSOPT_OK && sys.stanzaFound && strcasecmp(node.c_str(), argv[tcaSessID]) == 0;
  }
  if (!trusted) {
    logLine("TCA EXIT rc = %d\n", TCA_RC_NOT_TRUSTED);
    leave(TCA_RC_NOT_TRUSTED);
  }

  if (argv[tcaClusterEnabled][0] != '0') {
    FileSubsystemInit();
    fsubCheckClusterInit();
    fsubSetClusterNodeFlag(1);
  }

  std::string pswdFile = sys.pswdDir + PSWD_FILE_NAME;
  char contextName[PATH_MAX + PSWD_SERVER_NAME_ROOM] = {};
  if (pswdFile.size() >= PATH_MAX) leave(TCA_RC_NO_MEMORY);
  memcpy(contextName, pswdFile.c_str(), pswdFile.size() + 1);
  char mailProg[PATH_MAX] = {};
  snprintf(mailProg, sizeof mailProg, "%s", sys.mailProg.c_str());
  pswdFileInfo fi{};
  fi.fileName = contextName;
  fi.mailProgram = mailProg[0] != '\0' ? mailProg : nullptr;

  tcaRequestCtx c{cryptoType,          in,       out,         &fi,   argv[tcaSessID],
                  argv[tcaServerName], pswdFile, sys.pswdDir, ownDir};
  int rc = 0;
  unsigned char type = 0;
  switch (argv[tcaRequest][0]) {
    case TA_REQ_ENCRYPT:
      if (read(in, &type, 1) != 1) {
        rc = TCA_RC_PIPE;
      } else if (type == KVR_SERVER_PSWD) {
        rc = EncryptBuff(c);
      } else {
        unsigned char keyData[TCA_KEY_ITEM_LEN];
        if (read(in, keyData, sizeof keyData) != static_cast<ssize_t>(sizeof keyData))
          rc = TCA_RC_PIPE;
        else
          rc = getEncryptKey(c, keyData);
        explicit_bzero(keyData, sizeof keyData);
      }
      break;
    case TA_REQ_DECRYPT:
      if (read(in, &type, 1) != 1)
        rc = TCA_RC_PIPE;
      else if (type == KVR_SERVER_PSWD)
        rc = DecryptBuff(c);
      break;
    case TA_REQ_GENERATE: rc = GeneratePassword(c); break;
    default: rc = TCA_RC_UNKNOWN_REQ;
  }
  explicit_bzero(fi.currentKey, sizeof fi.currentKey);
  close(in);
  close(out);
  if (traceTrusted || rc != 0) logLine("TCA EXIT rc = %d\n", rc);
  leave(rc);
}

// ---- Program hooks: the agent has no console, options or sessions ----

int clConsoleInit(dsInitInfo*) { return 0; }
int clConsoleReset(dsInitInfo*) { return 0; }
void clConsoleTerm() {}
void clOutOfMemory(int) {}
void clOverrideOptions(clientOptions*) {}
void clReportOptionError(optError*) {}
int clBetweenFiles(int, char**) { return 0; }
void SwitchProcess(unsigned char) {}
// The agent never signs on to a server: a call is an internal error.
int gsLoginCallback(unsigned short, loginStruct_t*) {
  static const bool bFalse = false;
  assert(bFalse && "gstlogin");
  return 0;
}
int pkPickHandler(void*, char*, int) { return 0; }
int clNoMemAlertHandler() { return 1; }
int clNoMemAbortHandler() { return TCA_RC_NO_MEMORY; }
int clUtIsStdinRedirected() { return 1; }

int main(int argc, char** argv) { return tcaMain(argc, argv); }
