#include "common/unxsvc/pstca.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "common/thrd/pssignal.h"
#include "common/unx/clitype.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/pspswd.h"

static const char trSrcFile[] = "pstca.cpp";

namespace {

std::atomic<MutexDesc*> g_pswdFMutex{nullptr};
pthread_mutex_t g_ownLock = PTHREAD_MUTEX_INITIALIZER;

// How long the reap waits for an agent whose pipes are closed: it has nothing
// left to do then, so only a stopped or broken agent takes this long.
constexpr int kReapWaitMs = 10000;

// Holds the password-file mutex, or this unit's own lock while none is installed.
class ExchangeLock {
 public:
  ExchangeLock() {
    if (MutexDesc* md = g_pswdFMutex.load(); md != nullptr)
      nested_.emplace(md);
    else
      own_.emplace(&g_ownLock);
  }
  bool held() const { return nested_ ? nested_->held() : own_->held(); }

 private:
  std::optional<pkMutexNestedGuard> nested_;
  std::optional<pkMutexGuard> own_;
};

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// Writes all of buf to the agent. An agent that has ended makes the write
// fail with EPIPE; SIGPIPE is held off for the write so that the calling
// program (an application that carries the interface library, say) is not
// ended by it, and a SIGPIPE this write raised is taken back.
bool writeToAgent(int fd, const void* buf, size_t len) {
  sigset_t pipeSet, oldMask, pendingBefore;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  sigpending(&pendingBefore);
  size_t done = 0;
  int rc = psWriteFull(fd, buf, len, &done);
  int err = errno;
  if (rc != 0 && err == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      const timespec zero = {0, 0};
      sigtimedwait(&pipeSet, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  if (rc != 0) TRACE(TR_TRUSTED, "write to the trusted agent failed, errno = %d\n", err);
  return rc == 0;
}

// Reads exactly len bytes; false when the agent ended or the read failed first.
bool readExact(int fd, void* buf, size_t len) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < len) {
    ssize_t n = psRead(fd, p + got, len - got);
    if (n <= 0) {
      TRACE(TR_TRUSTED, "short answer from the trusted agent: %zu of %zu bytes\n", got, len);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// One verifier of request C: a 4-byte length in [minLen, TCA_VERIFIER_MAX]
// and that many bytes into buf (TCA_VERIFIER_MAX bytes).
bool readVerifier(int fd, unsigned char* buf, unsigned minLen, unsigned* len) {
  int32_t announced = 0;
  if (!readExact(fd, &announced, sizeof announced)) return false;
  if (announced < static_cast<int32_t>(minLen) ||
      announced > static_cast<int32_t>(TCA_VERIFIER_MAX)) {
    TRACE(TR_TRUSTED, "trusted agent announced a verifier of %d bytes\n", int(announced));
    return false;
  }
  *len = static_cast<unsigned>(announced);
  return readExact(fd, buf, *len);
}

void wipe(void* p, size_t len) { explicit_bzero(p, len); }

// Waits for the agent's end: a pidfd shows it without polling; where the
// kernel has none, a bounded run of non-blocking attempts.
void reapAgent(pid_t pid) {
  int status = 0;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p = {pidfd, POLLIN, 0};
    int n;
    do n = poll(&p, 1, kReapWaitMs);
    while (n < 0 && errno == EINTR);
    psClose(pidfd);
  } else {
    for (int i = 0; i < kReapWaitMs; i++) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) {
        if (w == pid) LogAfterWaitPID("rvqtca", pid, status);
        return;
      }
      const timespec ms = {0, 1000000};
      nanosleep(&ms, nullptr);
    }
  }
  pid_t w;
  do w = waitpid(pid, &status, WNOHANG);
  while (w < 0 && errno == EINTR);
  if (w == pid)
    LogAfterWaitPID("rvqtca", pid, status);
  else if (w == 0)
    TRLOG(TR_TRUSTED, "trusted agent pid %d did not end; it is left running\n", int(pid));
}

// One agent exchange: holds the lock, sets SIGCHLD to its default handling,
// starts the agent and ends it however the exchange goes.
class AgentExchange {
 public:
  AgentExchange(const taAgentArgs& a, char request) {
    if (!lock_.held()) {
      rc_ = RC_NO_MEMORY;
      return;
    }
    pkInstallSignalHandler(SIGCHLD, SIG_DFL, 0);
    rc_ = ForkTA(a.cryptoType, a.cliType, a.installDir, a.pswdDir, a.serverOpt, a.serverName,
                 a.pswdFileName, a.lang, a.errorLog, a.sessID, request, &from_, &to_, &pid_);
  }
  ~AgentExchange() { end(); }
  AgentExchange(const AgentExchange&) = delete;
  AgentExchange& operator=(const AgentExchange&) = delete;

  int rc() const { return rc_; }
  int from() const { return from_; }
  int to() const { return to_; }
  void end() {
    if (rc_ != 0 || pid_ == 0) return;
    taEndAgent(from_, to_, pid_);
    from_ = to_ = -1;
    pid_ = 0;
  }

 private:
  ExchangeLock lock_;
  int rc_ = -1;
  int from_ = -1;
  int to_ = -1;
  long pid_ = 0;
};

taAgentArgs argsOf(unsigned char cryptoType, int cliType, const char* installDir,
                   const char* pswdDir, const char* serverOpt, const char* serverName,
                   const char* pswdFileName, const char* lang, const char* errorLog,
                   const char* sessID) {
  return taAgentArgs{cryptoType, cliType,      installDir, pswdDir,  serverOpt,
                     serverName, pswdFileName, lang,       errorLog, sessID};
}

// Requests A and B of type 0: type byte, code set and data in one write, then
// the agent's one answer.
int bufferExchange(const taAgentArgs& a, char request, unsigned char codeSet,
                   const unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen) {
  if (in == nullptr || out == nullptr || outLen == nullptr || inLen == 0 || inLen > TCA_DATA_MAX)
    return RC_INVALID_PARM;
  *outLen = 0;
  AgentExchange x(a, request);
  if (x.rc() != 0) return x.rc();
  unsigned char msg[2 + TCA_DATA_MAX];
  msg[0] = KVR_SERVER_PSWD;
  msg[1] = codeSet;
  memcpy(msg + 2, in, inLen);
  bool sent = writeToAgent(x.to(), msg, 2 + inLen);
  wipe(msg, sizeof msg);
  if (!sent) return RC_NO_PASSWORD;
  // The agent writes its answer in one piece (below PIPE_BUF, so one read
  // takes it) and ends: the whole answer, up to the cipher's padded length.
  unsigned char answer[TCA_ANSWER_MAX];
  ssize_t n = psRead(x.from(), answer, sizeof answer);
  if (n <= 0) {
    TRACE(TR_TRUSTED, "trusted agent gave no answer to request %c\n", request);
    return RC_NO_PASSWORD;
  }
  memcpy(out, answer, static_cast<size_t>(n));
  wipe(answer, sizeof answer);
  *outLen = static_cast<unsigned>(n);
  return 0;
}

}  // namespace

void taSetPswdFMutex(MutexDesc* md) { g_pswdFMutex.store(md); }

int GetProgramPath(int cliType, const char* installDir, const char* progName, char* out) {
  if (out == nullptr || progName == nullptr) return RC_TCA_NOT_TRUSTED;
  out[0] = '\0';
  const char* dir = cliType == ctCLAPI ? installDir : dsGetSystemInfo()->progDir;
  if (dir == nullptr || *dir == '\0') {
    TRACE(TR_TRUSTED, "GetProgramPath: no directory to look in\n");
    return RC_TCA_NOT_TRUSTED;
  }
  std::string path(dir);
  if (path.back() != '/') path += '/';
  path += progName;
  if (path.size() >= PATH_MAX) return RC_TCA_NOT_TRUSTED;
  memcpy(out, path.c_str(), path.size() + 1);

  struct stat st;
  if (psStat(out, &st) != 0) {
    if (errno == ENOENT) return RC_TCA_NOT_FOUND;
    if (errno == EACCES) return RC_TCA_NO_ACCESS;
    return RC_TCA_NOT_TRUSTED;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & S_ISUID) == 0)
    return RC_TCA_NOT_TRUSTED;
  if (psAccess(out, X_OK) != 0) return RC_TCA_NO_ACCESS;
  return 0;
}

int ForkTA(unsigned char cryptoType, int cliType, const char* installDir, const char* pswdDir,
           const char* serverOpt, const char* serverName, const char* pswdFileName,
           const char* lang, const char* errorLog, const char* sessID, char request, int* fromAgent,
           int* toAgent, long* pid) {
  if (fromAgent == nullptr || toAgent == nullptr || pid == nullptr) return RC_INVALID_PARM;
  *fromAgent = *toAgent = -1;
  *pid = 0;

  char programPath[PATH_MAX];
  int rc = GetProgramPath(cliType, installDir, TCA_PROGRAM_NAME, programPath);
  if (rc != 0) {
    TRLOG(TR_TRUSTED, "Unable to locate valid trusted communication agent.\n");
    TRACE(TR_TRUSTED, "tcaPath is >%s<.  rc is %d \n", programPath, rc);
    return rc;
  }
  char pswdFile[PATH_MAX];
  rc = psSetPswdFileOption(pswdFile, sizeof pswdFile, pswdDir, nullptr);
  if (rc != 0) {
    TRACE(TR_TRUSTED, "ForkTA: password file path does not fit, rc is %d\n", rc);
    return rc;
  }

  // Plain pipes: SpawnTask keeps across the exec exactly the descriptors the
  // argument vector names, so they must not be close-on-exec.
  int toPipe[2], fromPipe[2];
  if (pipe(toPipe) != 0) {
    TRLOG(TR_TRUSTED, "Unable to open pipe, errno = %d.\n", errno);
    return -1;
  }
  if (pipe(fromPipe) != 0) {
    TRLOG(TR_TRUSTED, "Unable to open pipe, errno = %d.\n", errno);
    psClose(toPipe[0]);
    psClose(toPipe[1]);
    return -1;
  }

  char fds[4][12];
  snprintf(fds[0], sizeof fds[0], "%d", toPipe[0]);
  snprintf(fds[1], sizeof fds[1], "%d", toPipe[1]);
  snprintf(fds[2], sizeof fds[2], "%d", fromPipe[0]);
  snprintf(fds[3], sizeof fds[3], "%d", fromPipe[1]);
  const char requestText[2] = {request, '\0'};
  // The character whose code is the client type; type 0 is therefore empty.
  const char cliTypeText[2] = {static_cast<char>(cliType), '\0'};
  char cryptoText[8];
  snprintf(cryptoText, sizeof cryptoText, "%u", unsigned(cryptoType));
  std::string server(orEmpty(serverName));
  const char* effectiveServer =
      psGetServerName(const_cast<char*>(orEmpty(serverOpt)), server.data());

  const char* argv[TCA_ARGC + 1] = {};
  argv[tcaProgramPath] = programPath;
  argv[tcaDebugStop] = TEST_DSTA_STOP.set ? "1" : "0";
  argv[tcaAlertString] = TCA_ALERT_STRING;
  argv[tcaPipe0] = fds[0];
  argv[tcaPipe1] = fds[1];
  argv[tcaPipe2] = fds[2];
  argv[tcaPipe3] = fds[3];
  argv[tcaPswdFileName] = orEmpty(pswdFileName);
  argv[tcaLang] = orEmpty(lang);
  argv[tcaErrorLog] = orEmpty(errorLog);
  argv[tcaDsDir] = orEmpty(installDir);
  argv[tcaRequest] = requestText;
  argv[tcaSessID] = orEmpty(sessID);
  argv[tcaServerName] = orEmpty(effectiveServer);
  argv[tcaPasswordFile] = pswdFile;
  argv[tcaPasswordDir] = orEmpty(pswdDir);
  argv[tcaBuildDate] = TCA_BUILDDATE;
  argv[tcaBuildTime] = TCA_BUILDTIME;
  argv[tcaCliType] = cliTypeText;
  argv[tcaTraceTrusted] = TR_TRUSTED ? "1" : "0";
  argv[tcaClusterEnabled] = IsClusterNode() ? "1" : "0";
  argv[tcaCryptoType] = cryptoText;

  // The vector carries no secret: passwords and keys travel on the pipes.
  if (TR_GENERAL) {
    static const char* const kNames[TCA_ARGC] = {
        "tcaProgramPath",    "tcaDebugStop", "tcaAlertString",  "tcaPipe0",      "tcaPipe1",
        "tcaPipe2",          "tcaPipe3",     "tcaPswdFileName", "tcaLang",       "tcaErrorLog",
        "tcaDsDir",          "tcaRequest",   "tcaSessID",       "tcaServerName", "tcaPasswordFile",
        "tcaPasswordDir",    "tcaBuildDate", "tcaBuildTime",    "tcaCliType",    "tcaTraceTrusted",
        "tcaClusterEnabled", "tcaCryptoType"};
    TRACE(TR_GENERAL, "Calling SpawnTask with\n");
    for (int i = 0; i < TCA_ARGC; i++) {
      // The alert text holds control characters; its length says enough.
      if (i == tcaAlertString)
        TRACE(TR_GENERAL, "   %-18s: (%zu bytes)\n", kNames[i], strlen(argv[i]));
      else if (i == tcaCliType)
        TRACE(TR_GENERAL, "   %-18s: %d\n", kNames[i], cliType);
      else
        TRACE(TR_GENERAL, "   %-18s: >%s<\n", kNames[i], argv[i]);
    }
  }

  pid_t child = SpawnTask(argv);
  int err = errno;
  // The agent's ends belong to the agent alone now.
  psClose(toPipe[0]);
  psClose(fromPipe[1]);
  if (child < 0) {
    psClose(toPipe[1]);
    psClose(fromPipe[0]);
    TRLOG(TR_TRUSTED, "Unable to create child process for TA, errno = %d.\n", err);
    return RC_TCA_START_FAILED;
  }
  *fromAgent = fromPipe[0];
  *toAgent = toPipe[1];
  *pid = child;
  return 0;
}

void taEndAgent(int fromAgent, int toAgent, long pid) {
  if (fromAgent >= 0) psClose(fromAgent);
  if (toAgent >= 0) psClose(toAgent);
  if (pid > 0) reapAgent(static_cast<pid_t>(pid));
}

int encryptNonRootBuffer(unsigned char cryptoType, int cliType, const char* installDir,
                         const char* pswdDir, const char* serverOpt, const char* serverName,
                         const char* pswdFileName, const char* lang, const char* errorLog,
                         const char* sessID, unsigned char codeSet, const unsigned char* in,
                         unsigned inLen, unsigned char* out, unsigned* outLen,
                         unsigned char pswdType) {
  if (pswdType != KVR_SERVER_PSWD) return 0;
  taAgentArgs a = argsOf(cryptoType, cliType, installDir, pswdDir, serverOpt, serverName,
                         pswdFileName, lang, errorLog, sessID);
  return bufferExchange(a, TA_REQ_ENCRYPT, codeSet, in, inLen, out, outLen);
}

int decryptNonRootBuffer(unsigned char cryptoType, int cliType, const char* installDir,
                         const char* pswdDir, const char* serverOpt, const char* serverName,
                         const char* pswdFileName, const char* lang, const char* errorLog,
                         const char* sessID, unsigned char codeSet, const unsigned char* in,
                         unsigned inLen, unsigned char* out, unsigned* outLen,
                         unsigned char pswdType) {
  if (pswdType != KVR_SERVER_PSWD) return 0;
  taAgentArgs a = argsOf(cryptoType, cliType, installDir, pswdDir, serverOpt, serverName,
                         pswdFileName, lang, errorLog, sessID);
  return bufferExchange(a, TA_REQ_DECRYPT, codeSet, in, inLen, out, outLen);
}

int getKeyforNonRootUser(unsigned char cryptoType, int cliType, const char* installDir,
                         const char* pswdDir, const char* serverOpt, const char* serverName,
                         const char* pswdFileName, const char* lang, const char* errorLog,
                         const char* sessID, unsigned char, const unsigned char*, unsigned,
                         unsigned char* out, unsigned* outLen, unsigned char,
                         const unsigned char* keyItem) {
  if (out == nullptr || outLen == nullptr || keyItem == nullptr) return RC_INVALID_PARM;
  *outLen = 0;
  taAgentArgs a = argsOf(cryptoType, cliType, installDir, pswdDir, serverOpt, serverName,
                         pswdFileName, lang, errorLog, sessID);
  AgentExchange x(a, TA_REQ_ENCRYPT);
  if (x.rc() != 0) return x.rc();
  unsigned char msg[1 + TCA_KEY_ITEM_LEN];
  msg[0] = KVR_ENC_PSWD;
  memcpy(msg + 1, keyItem, TCA_KEY_ITEM_LEN);
  bool sent = writeToAgent(x.to(), msg, sizeof msg);
  wipe(msg, sizeof msg);
  if (!sent) return RC_NO_PASSWORD;
  // The agent always sends all three slots; fewer would leave slots that
  // look like passwords but are not.
  if (!readExact(x.from(), out, TCA_KEY_ANSWER_LEN)) {
    wipe(out, TCA_KEY_ANSWER_LEN);
    return RC_NO_PASSWORD;
  }
  *outLen = TCA_KEY_ANSWER_LEN;
  return 0;
}

int taGeneratePswd(const taAgentArgs* args, unsigned char codeSet, unsigned char encryptFlag,
                   const unsigned char* sessKey, unsigned keyLen, const char* mailProg,
                   taVerUpdFn send, void* ctx) {
  if (args == nullptr || send == nullptr || (sessKey == nullptr && keyLen != 0) ||
      keyLen > TCA_SESS_KEY_MAX)
    return RC_INVALID_PARM;
  AgentExchange x(*args, TA_REQ_GENERATE);
  if (x.rc() != 0) return x.rc();

  unsigned char msg[3 + TCA_SESS_KEY_MAX];
  msg[0] = codeSet;
  msg[1] = encryptFlag;
  msg[2] = static_cast<unsigned char>(keyLen);
  if (keyLen != 0) memcpy(msg + 3, sessKey, keyLen);
  bool sent = writeToAgent(x.to(), msg, 3 + keyLen);
  wipe(msg, sizeof msg);
  if (!sent) return RC_NO_PASSWORD;

  unsigned char oldVer[TCA_VERIFIER_MAX], newVer[TCA_VERIFIER_MAX];
  unsigned oldLen = 0, newLen = 0;
  int rc = 0;
  // The old password may be empty (none was stored); the new one never is.
  if (!readVerifier(x.from(), oldVer, 0, &oldLen) || !readVerifier(x.from(), newVer, 1, &newLen)) {
    rc = RC_NO_PASSWORD;
  } else {
    int vote = 0, reason = 0;
    rc = send(ctx, oldVer, oldLen, newVer, newLen, &vote, &reason);
    if (rc == 0 && vote == TCA_VOTE_ABORT) {
      // The agent hears nothing more and so keeps the stored password.
      // An abort without a reason is still a refusal.
      TRACE(TR_TRUSTED, "server refused the new password, reason %d\n", reason);
      rc = reason != 0 ? reason : RC_SESSION_FAILURE;
    } else if (rc == 0) {
      const char* mail = orEmpty(mailProg);
      int32_t status = *mail != '\0' ? TCA_STATUS_MAIL : TCA_STATUS_STORE;
      std::string tail(reinterpret_cast<const char*>(&status), sizeof status);
      if (status == TCA_STATUS_MAIL) {
        int32_t len = static_cast<int32_t>(strlen(mail));
        tail.append(reinterpret_cast<const char*>(&len), sizeof len);
        tail.append(mail, static_cast<size_t>(len));
      }
      if (!writeToAgent(x.to(), tail.data(), tail.size())) rc = RC_NO_PASSWORD;
    }
  }
  x.end();
  wipe(oldVer, sizeof oldVer);
  wipe(newVer, sizeof newVer);
  return rc;
}
