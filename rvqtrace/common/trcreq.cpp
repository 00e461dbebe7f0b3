/*
 * Parses the utility's command words and flags and holds one conversation with a target over two
 * FIFOs. ENABLE, DISABLE and QUERY TRACE all end in exchange, which parses the flags into
 * requesterParms, creates a listening pipe, opens the target's pipe, signs on, sends one verb and
 * shows the answer. QUERY PIDS needs no pipes and calls the listing function it is given. The
 * command, and for QUERY the query type, must be set before ParseFlags, which picks the admitted
 * flags by them.
 */
#include "rvqtrace/common/trcreq.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pscomm.h"
#include "common/unxsvc/psnpipe.h"
#include "common/ut/globalrc.h"
#include "common/ut/trcpipe.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "trcreq.cpp";

namespace {

constexpr int kMsgNoMemory = 1075;
constexpr int kMsgBadFlag = 1107;
constexpr int kMsgFlagNotHere = 1108;
constexpr int kMsgNotCommand = 1141;
constexpr int kMsgNoSignOn = 1234;
constexpr int kMsgNoListener = 1235;
constexpr int kMsgNoTarget = 2801;
constexpr int kMsgDisabled = 2802;
constexpr int kMsgNotDisabled = 2803;
constexpr int kMsgActive = 2804;
constexpr int kMsgEnabled = 2805;
constexpr int kMsgNotEnabled = 2806;
constexpr int kMsgIncomplete = 2807;

// Milliseconds allowed for opening the target's pipe, and again for its first bytes on the
// listening pipe.
int g_waitMs = 10000;

struct Row {
  const char* keyword;
  int code;
  int minLen;
};
constexpr Row kCmdTable[] = {{"ENABLE", trcEnable, 1},
                             {"DISABLE", trcDisable, 1},
                             {"HELP", trcHelp, 1},
                             {"QUERY", trcQuery, 1}};
constexpr Row kQtTable[] = {{"PIDS", trcPids, 1}, {"TRACE", trcTrace, 1}};
// The longer minimums leave short words to the target: "de" and "pipe" match nothing here and are
// passed on, while "deb" and "pipen" are the utility's own.
constexpr Row kRfTable[] = {
    {"DEBUG", trcFlagDebug, 3}, {"FILTER", trcFlagFilter, 1}, {"PIPENAMEPREFIX", trcFlagPrefix, 5}};

// A word matches when it is a prefix of the keyword and has at least minLen letters, so "Disab"
// finds DISABLE but "queryx" finds nothing. Within each table the first letters differ, so row
// order does not matter; a new keyword that shares a prefix with another would make it matter.
template <size_t N>
int lookup(const char* word, const Row (&table)[N], int none) {
  std::string upper(word);
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  for (const Row& r : table)
    if (!upper.empty() && upper.size() >= static_cast<size_t>(r.minLen) &&
        upper.size() <= strlen(r.keyword) && strncmp(upper.c_str(), r.keyword, upper.size()) == 0)
      return r.code;
  return none;
}

void qbs(unsigned line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void qbs(unsigned, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  fflush(stdout);
}

// Frees a string from the ds allocator on every way out of a scope. It must not be copied, since
// both copies would free the same pointer.
struct Freed {
  char* p = nullptr;
  ~Freed() {
    if (p != nullptr) dsFree(p);
  }
};

// The utility's listening pipe: a FIFO of its own, mode 0600. A file that is
// there already is taken only when it is a FIFO of the superuser's, so that no
// one can set up the name in advance and read or feed the exchange.
int createListeningPipe(const char* path) {
  if (mkfifo(path, 0600) == 0) return 0;
  if (errno != EEXIST) return -1;
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  // Any right for group or others is refused: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and
  // does not. As lstat looks at a link itself, a link fails the FIFO test.
  if (!S_ISFIFO(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
    errno = EEXIST;
    return -1;
  }
  return 0;
}

// Waits for the target to open the listening pipe for writing: the read end,
// or -1 when none came within the wait.
int acceptListeningPipe(const char* path) {
  // Without O_NONBLOCK this open would itself wait, with no limit, until a writer came; the limit
  // is applied by poll below.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // A FIFO that never had a writer shows no hang-up: POLLIN comes with the
  // target's first bytes.
  pollfd p = {fd, POLLIN, 0};
  int n;
  do n = poll(&p, 1, g_waitMs);
  while (n < 0 && errno == EINTR);
  if (n <= 0 || (p.revents & POLLIN) == 0) {
    close(fd);
    // The caller prints errno, so a wait that ran out is told apart from a hang-up or a failed
    // poll.
    errno = n == 0 ? ETIMEDOUT : EPIPE;
    return -1;
  }
  // Back to blocking mode, so that later reads wait for bytes and do not fail with EAGAIN.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

enum class Kind { enable, disable, query };

// The answer to the command.
void processCmdResp(Kind kind, const unsigned char* verb) {
  const unsigned char resp = verb[TRC_RESP_OFF_RESP];
  const unsigned off = GetTwo(verb + TRC_RESP_OFF_MSG);
  const unsigned len = GetTwo(verb + TRC_RESP_OFF_MSG_LEN);
  // Offset and length come from the target, so the text is printed only if it ends within the verb
  // buffer. It is written by length and needs no closing zero.
  if (kind != Kind::disable && len != 0 && TRC_RESP_VAR + off + len <= TRC_VERB_MAX) {
    fwrite(verb + TRC_RESP_VAR + off, 1, len, stdout);
    fputc('\n', stdout);
  }
  // ENABLE counts any answer but warning and error as success, while DISABLE accepts only
  // TRC_RESP_OK. For a query the text above is the answer, and a warning or error merely sets a
  // number in GlobalRC.
  switch (kind) {
    case Kind::enable:
      if (resp == TRC_RESP_WARNING)
        GlobalRC::Instance()->set(kMsgActive);
      else if (resp == TRC_RESP_ERROR)
        nlprintf(kMsgNotEnabled);
      else
        nlprintf(kMsgEnabled);
      break;
    case Kind::disable: nlprintf(resp == TRC_RESP_OK ? kMsgDisabled : kMsgNotDisabled); break;
    case Kind::query:
      if (resp == TRC_RESP_WARNING) GlobalRC::Instance()->set(kMsgNotCommand);
      if (resp == TRC_RESP_ERROR) GlobalRC::Instance()->set(kMsgNoListener);
      break;
  }
}

// An argument of two characters or more that starts with "-" is a flag.
bool isFlag(const char* arg) { return strlen(arg) >= 2 && arg[0] == '-'; }

// Writes one verb to the target; a failure is shown.
int writeVerb(Comm_p* toTarget, unsigned char* buf, unsigned len) {
  int rc = psNpWrite(toTarget, buf, len);
  if (rc != 0) {
    // Saved at once, because the printing calls below may change errno.
    int err = errno;
    qbs(__LINE__, "QBS9999E %s(%d): NpWrite() failed, rc: %d, errno: %d \"%s\".\n", trSrcFile,
        __LINE__, rc, err, strerror(err));
    nlprintf(kMsgNoListener);
  }
  return rc;
}

// Runs one whole request and returns at the first step that fails. pidIndex is 1 for ENABLE and
// DISABLE and 2 for QUERY TRACE, and the flags start right after it: in "q t 1234 -ALL" the id is
// args[2] and parsing starts at 3.
int exchange(Kind kind, int count, char** args, int pidIndex, requesterParms* parms) {
  // A flag where the process id belongs is a flag all the same: the process
  // id is missing.
  if (count <= pidIndex || isFlag(args[pidIndex])) {
    nlprintf(kMsgIncomplete, parms->cmdWords.c_str());
    return -1;
  }
  std::unique_ptr<unsigned char, void (*)(void*)> buf(
      static_cast<unsigned char*>(calloc(1, TRC_VERB_MAX)), free);
  if (!buf) {
    nlprintf(kMsgNoMemory);
    return RC_NO_MEMORY;
  }
  parms->pid = args[pidIndex];
  int rc = ParseFlags(count, args, pidIndex + 1, parms);
  if (rc != 0) return rc;

  const char* prefix = parms->prefix.empty() ? nullptr : parms->prefix.c_str();
  Freed nameIn, nameOut;
  rc = createPipeName(&nameOut.p, pipeOutbound, parms->pid.c_str(), prefix);
  if (rc == 0 && strlen(nameOut.p) > TRC_PIPE_NAME_MAX) {
    qbs(__LINE__, "QBS9999E %s(%d): pipeNameOut exceeds %d characters.\n", trSrcFile, __LINE__,
        TRC_PIPE_NAME_MAX);
    return -1;
  }
  if (rc == 0) rc = createPipeName(&nameIn.p, pipeInbound, parms->pid.c_str(), prefix);
  if (rc == 0 && strlen(nameIn.p) > TRC_PIPE_NAME_MAX) {
    qbs(__LINE__, "QBS9999E %s(%d): pipeNameIn exceeds %d characters.\n", trSrcFile, __LINE__,
        TRC_PIPE_NAME_MAX);
    return -1;
  }
  if (rc != 0) {
    nlprintf(kMsgNoMemory);
    return rc;
  }

  // The listening pipe must exist before the sign-on goes out, for the target answers through it.
  // A failure returns before cleanUp exists, so a file refused here is not unlinked.
  if (createListeningPipe(nameOut.p) != 0) {
    int err = errno;
    qbs(__LINE__, "QBS9999E %s(%d): NpInitInbound() failed, rc: %d, errno: %d \"%s\".\n", trSrcFile,
        __LINE__, -190, err, strerror(err));
    nlprintf(kMsgNoListener);
    return -190;
  }
  // Declared ahead of cleanUp, as is nameOut: locals are destroyed in reverse order, so the
  // handles and the path are still valid when its destructor uses them.
  Comm_p toTarget, fromTarget;
  // From here on the pipes are closed and the listening pipe removed however
  // the exchange ends.
  struct CleanUp {
    Comm_p& to;
    Comm_p& from;
    const char* listening;
    ~CleanUp() {
      if (to.np.handle > 0) close(to.np.handle);
      if (from.np.handle > 0) close(from.np.handle);
      unlink(listening);
    }
  } cleanUp{toTarget, fromTarget, nameOut.p};

  // The target's pipe: a FIFO, never followed through a link.
  struct stat st;
  if (lstat(nameIn.p, &st) != 0) {
    nlprintf(kMsgNoTarget);
    return -190;
  }
  if (!S_ISFIFO(st.st_mode)) {
    nlprintf(kMsgNoListener);
    return -190;
  }
  if (psNpOpenWithin(nameIn.p, &toTarget.np, g_waitMs) != 0) {
    nlprintf(kMsgNoTarget);
    return -190;
  }
  rc = sendSignOn(&toTarget, TRC_LOG_CONSOLE);
  if (rc != 0) {
    qbs(__LINE__, "QBS9999E %s(%d): sendSignOn() failed, rc = %d.\n", trSrcFile, __LINE__, rc);
    return rc;
  }
  int fd = acceptListeningPipe(nameOut.p);
  if (fd < 0) {
    int err = errno;
    qbs(__LINE__, "QBS9999E %s(%d): NpAcceptInbound() failed, rc: %d, errno: %d \"%s\".\n",
        trSrcFile, __LINE__, -190, err, strerror(err));
    nlprintf(kMsgNoListener);
    return -190;
  }
  fromTarget.np.handle = fd;

  unsigned char* verb = buf.get();
  rc = getVerb(&fromTarget, verb);
  if (rc != 0) {
    qbs(__LINE__, "QBS9999E %s(%d): getVerb() failed, rc = %d.\n", trSrcFile, __LINE__, rc);
    return rc;
  }
  unsigned code = GetFour(verb + TRC_OFF_CODE);
  if (code != VB_ClientTraceSignOnResp) {
    qbs(__LINE__,
        "QBS9999E %s(%d): ClientTraceSignOnResp verb was expected, but instead received verb "
        "%#08x.\n",
        trSrcFile, __LINE__, code);
    nlprintf(kMsgNoSignOn);
    return RC_PROTOCOL_ERROR;
  }
  // Must run before the command is built, which overwrites this response in the same buffer.
  processSignOnResp(verb);

  unsigned len = kind == Kind::enable    ? BuildEnable(verb, *parms)
                 : kind == Kind::disable ? BuildDisable(verb)
                                         : BuildQuery(verb, *parms);
  rc = writeVerb(&toTarget, verb, len);
  if (rc != 0) {
    if (kind == Kind::enable) {
      qbs(__LINE__, "QBS9999E %s(%d): SendEnable() failed, rc = %d.\n", trSrcFile, __LINE__, rc);
      nlprintf(kMsgNotEnabled);
    } else if (kind == Kind::disable) {
      nlprintf(kMsgNotDisabled);
    } else {
      qbs(__LINE__, "QBS9999E %s(%d): SendQuery() failed, rc = %d.\n", trSrcFile, __LINE__, rc);
    }
    return rc;
  }
  rc = getVerb(&fromTarget, verb);
  if (rc != 0) {
    qbs(__LINE__, "QBS9999E %s(%d): getVerb() failed, rc = %d.\n", trSrcFile, __LINE__, rc);
    return rc;
  }
  code = GetFour(verb + TRC_OFF_CODE);
  if (code != VB_ClientTraceCmdResp) {
    qbs(__LINE__,
        "QBS9999E %s(%d): ClientTraceCmdResp verb was expected, but instead received verb "
        "%#08x.\n",
        trSrcFile, __LINE__, code);
    nlprintf(kMsgNoSignOn);
    return RC_PROTOCOL_ERROR;
  }
  processCmdResp(kind, verb);
  // 0 means that an answer came, even one that refuses the command; the refusal shows in the
  // message or in GlobalRC.
  return 0;
}

}  // namespace

void trcSetWaitMs(int ms) { g_waitMs = ms; }

int GetCmd(const char* word) { return lookup(word, kCmdTable, trcUnknown); }
int GetQueryType(const char* word) { return lookup(word, kQtTable, trcQtUnknown); }
int GetRequesterFlag(const char* word) { return lookup(word, kRfTable, trcFlagTarget); }

int ParseFlags(int count, char** args, int first, requesterParms* parms) {
  // The commands that talk to a target: only these take a prefix and pass unknown words on.
  const bool exchangeCmd = parms->command == trcEnable || parms->command == trcDisable ||
                           (parms->command == trcQuery && parms->queryType == trcTrace);
  const bool pidsCmd = parms->command == trcQuery && parms->queryType == trcPids;
  // A flag in the wrong place is recorded here and parsing goes on, so that each such flag gets
  // its message; a missing value or a full list returns at once.
  int result = 0;
  for (int i = first; i < count; i++) {
    char* arg = args[i];
    int flag = trcFlagTarget;
    char* name = nullptr;
    char* value = nullptr;
    if (isFlag(arg)) {
      int rc = getFlagAndValue(arg + 1, &name, &value);
      if (rc != 0) {
        nlprintf(kMsgBadFlag, arg);
        return rc;
      }
      flag = GetRequesterFlag(name);
    }
    Freed n{name}, v{value};
    switch (flag) {
      case trcFlagDebug: parms->debug = 1; break;
      case trcFlagFilter:
      case trcFlagPrefix:
        // The filter belongs to QUERY PIDS alone and the prefix to the exchange commands; a
        // repeated flag replaces the earlier value.
        if (flag == trcFlagFilter ? pidsCmd : exchangeCmd) {
          if (value == nullptr) {
            nlprintf(kMsgBadFlag, arg);
            return TRC_RC_BAD_FLAG;
          }
          if (flag == trcFlagFilter) {
            parms->filter = value;
            parms->filterGiven = true;
          } else {
            parms->prefix = value;
          }
        } else {
          nlprintf(kMsgFlagNotHere, arg, parms->cmdWords.c_str());
          result = TRC_RC_BAD_FLAG;
        }
        break;
      default:
        if (!exchangeCmd) {
          nlprintf(kMsgFlagNotHere, arg, parms->cmdWords.c_str());
          result = TRC_RC_BAD_FLAG;
          break;
        }
        // The 2 covers this flag's zero and the list's closing zero, so one flag alone may have at
        // most 2044 characters.
        if (parms->targetFlags.size() + strlen(arg) + 2 > TRC_TARGET_FLAGS_MAX) {
          nlprintf(kMsgNoMemory);
          return RC_NO_MEMORY;
        }
        parms->targetFlags.append(arg);
        parms->targetFlags.push_back('\0');
    }
  }
  // Counts the closing zero, which targetFlags itself does not hold: "-traceflags=all" gives 15 +
  // 1 + 1 = 17, and no flags give 1. The check above keeps the sum at 2046 or less, so the cast
  // loses nothing.
  if (exchangeCmd)
    parms->targetFlagLen = static_cast<unsigned short>(parms->targetFlags.size() + 1);
  return result;
}

// Needs targetFlagLen as ParseFlags sets it, and room in buf for TRC_ENABLE_FIXED more than that.
// memset supplies both the fields not set here and the list's closing zero: for a length of 17,
// memcpy writes only 16 bytes.
unsigned BuildEnable(unsigned char* buf, const requesterParms& p) {
  const unsigned len = TRC_ENABLE_FIXED + p.targetFlagLen;
  memset(buf, 0, len);
  trcSetHeader(buf, VB_ClientTraceEnableCmd, len);
  SetTwo(buf + TRC_CMD_OFF_LIST, 0);
  SetTwo(buf + TRC_CMD_OFF_LIST_LEN, p.targetFlagLen);
  memcpy(buf + TRC_CMD_VAR, p.targetFlags.data(), p.targetFlags.size());
  return len;
}

unsigned BuildDisable(unsigned char* buf) {
  memset(buf, 0, TRC_DISABLE_LEN);
  trcSetHeader(buf, VB_ClientTraceDisableCmd, TRC_DISABLE_LEN);
  return TRC_DISABLE_LEN;
}

// Laid out like the enable verb, but with a fixed length one greater: a list of 6 makes 57 bytes
// here, where a list of 17 makes 67 there. So one further zero follows the list.
unsigned BuildQuery(unsigned char* buf, const requesterParms& p) {
  const unsigned len = TRC_QUERY_FIXED + p.targetFlagLen;
  memset(buf, 0, len);
  trcSetHeader(buf, VB_ClientTraceQueryCmd, len);
  SetTwo(buf + TRC_CMD_OFF_LIST, 0);
  SetTwo(buf + TRC_CMD_OFF_LIST_LEN, p.targetFlagLen);
  memcpy(buf + TRC_CMD_VAR, p.targetFlags.data(), p.targetFlags.size());
  return len;
}

int HandleEnable(int count, char** args, requesterParms* parms) {
  return exchange(Kind::enable, count, args, 1, parms);
}
int HandleDisable(int count, char** args, requesterParms* parms) {
  return exchange(Kind::disable, count, args, 1, parms);
}
int HandleQueryTrace(int count, char** args, requesterParms* parms) {
  return exchange(Kind::query, count, args, 2, parms);
}

int HandleQuery(int count, char** args, requesterParms* parms, trcListFn list) {
  if (count < 2) {
    nlprintf(kMsgIncomplete, "QUERY");
    return -1;
  }
  parms->queryType = GetQueryType(args[1]);
  switch (parms->queryType) {
    case trcPids: {
      parms->cmdWords = "QUERY PIDS";
      int rc = ParseFlags(count, args, 2, parms);
      if (rc != 0) return rc;
      // A filter given with an empty value counts as no filter, and the listing gets null.
      list(parms->filterGiven && !parms->filter.empty() ? parms->filter.c_str() : nullptr);
      return 0;
    }
    case trcTrace: parms->cmdWords = "QUERY TRACE"; return HandleQueryTrace(count, args, parms);
    default: {
      std::string words = std::string(args[0]) + " " + args[1];
      nlprintf(kMsgNotCommand, words.c_str());
      return -1;
    }
  }
}

void DisplayHelp() {
  // Capitals mark the shortest abbreviation, so they have to follow minLen in the tables: PIPEN
  // has 5 letters. The -TRACE options are not looked up here and go to the target as typed.
  static const char* const kLines[] = {
      "Usage: rvqtrace Enable <pid> <options>",
      "       <pid>: client process ID",
      "       <options>: client trace options",
      "           -PIPENameprefix=<pipe name prefix>",
      "           -TRACEFIle=<trace file name>",
      "           -TRACEFLags=<trace flags>",
      "           -TRACEMax=<maximum trace size>",
      "           -TRACESegsize=<maximum trace segement size",
      "",
      "       rvqtrace Disable <pid>",
      "       <pid>: client process ID",
      "       <options>:",
      "           -PIPENameprefix=<pipe name prefix>",
      "",
      "       rvqtrace Query Pids [-Filter=[<spec>][*]]",
      "       <spec>: matches process names beginning with <spec>",
      "       *: matches 0 or more characters",
      "",
      "       rvqtrace Query Trace <pid> [-ALl | -ON | -OFf | -BASic]",
      "       <pid>: client process ID",
      "       <options>:",
      "           -PIPENameprefix=<pipe name prefix>",
      "",
  };
  for (const char* line : kLines) printf("%s\n", line);
  printf("For more information on tracing, see the problem determination guide of %s at %s.\n",
         "Orvane Quelm Stovarn", "https://docs.quelm.example/stovarn");
  fflush(stdout);
}
