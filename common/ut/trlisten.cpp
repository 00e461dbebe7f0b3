// The trace-control listener thread, its start and its bounded shut-down.
#include "common/ut/trlisten.h"

#include <errno.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/string/dstringutils.h"
#include "common/thrd/condbundle.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psnpipe.h"
#include "common/ut/globalrc.h"
#include "common/ut/nfdate.h"
#include "common/ut/rcmap.h"
#include "common/ut/trace.h"
#include "common/ut/trcpipe.h"
#include "common/ut/trobject.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "trlisten.cpp";

namespace {

constexpr int kMsgBadItem = 1107;
constexpr int kMsgNotApplied = 2804;
constexpr int kMsgNoMemory = 1075;
constexpr int kMsgCannotReach = 1235;
constexpr int kMsgNotShutDown = 2803;
constexpr int kMsgInternal = 9999;
constexpr unsigned short kNoOption = 999;
constexpr char kQueryAll = 'g', kQueryOn = 'e', kQueryOff = 'f', kQueryBasic = 'h';

using Owned = std::unique_ptr<char, RvqFreeDeleter>;

TrlOptionSeam optionSeam{};
TrlTimings timings;
std::string defaultPrefix = TRC_DEFAULT_PREFIX;

// The start and the shut-down each wait on their bundle; the stop bundle is
// posted by the shut-down and ends every pause of the listener at once.
conditionBundle rvqtraceWaitCb;
conditionBundle rvqtraceShutdownCb;
conditionBundle rvqtraceStopCb;
bool bundlesMade = false;  // the three bundles exist
bool running = false;      // a started listener has not ended (under rvqtraceShutdownCb)

// Runs body with the bundle's mutex held.
template <class F>
auto underMutex(conditionBundle& cb, F body) {
  pkAcquireMutex(cb.mutex);
  auto r = body();
  pkReleaseMutex(cb.mutex);
  return r;
}

int stopRequested(void*) {
  return underMutex(rvqtraceStopCb, [] { return rvqtraceStopCb.posted ? 1 : 0; });
}

int listenerEnded(void*) {
  return underMutex(rvqtraceShutdownCb, [] { return running ? 0 : 1; });
}

// Waits ms unless a stop comes first; 1 when the listener is to end.
int pauseUnlessStopped(int ms) {
  return underMutex(rvqtraceStopCb, [ms] {
    if (!rvqtraceStopCb.posted && ms > 0) pkTimedWaitCb(&rvqtraceStopCb, ms);
    return rvqtraceStopCb.posted ? 1 : 0;
  });
}

void freeText(char** text) {
  if (*text) dsFree(*text);
  *text = nullptr;
}

// Appends catalogue message msgNum with its inserts to the response text.
int appendMessage(char** text, int msgNum, ...) {
  char* msg = nullptr;
  va_list args;
  va_start(args, msgNum);
  nlvsprintf(msg, msgNum, args);
  va_end(args);
  Owned owned(msg);
  return AppendText(text, msg);
}

unsigned short optionIdOf(const char* upperName) {
  return optionSeam.optionId ? optionSeam.optionId(upperName) : kNoOption;
}

void upcase(char* s) {
  for (; s && *s; ++s) *s = static_cast<char>(toupper(static_cast<unsigned char>(*s)));
}

// The item list of an enable or query command as words: each call to next()
// gives the next zero-ended word, null at the empty item that ends the list.
// The list's place and length come from the peer: a list that runs beyond the
// verb, or a word without its zero byte inside the list, is malformed.
class ItemList {
 public:
  explicit ItemList(unsigned char* verb) {
    unsigned total = GetFour(verb + TRC_OFF_TOTAL);
    unsigned off = GetTwo(verb + TRC_CMD_OFF_LIST);
    len_ = GetTwo(verb + TRC_CMD_OFF_LIST_LEN);
    begin_ = reinterpret_cast<char*>(verb) + TRC_CMD_VAR + off;
    ok_ = TRC_CMD_VAR + off + len_ <= total;
  }
  unsigned length() const { return len_; }
  bool malformed() const { return !ok_; }
  char* next() {
    if (!ok_ || pos_ >= len_) return nullptr;
    char* word = begin_ + pos_;
    const void* end = memchr(word, '\0', len_ - pos_);
    if (!end) {
      ok_ = false;
      return nullptr;
    }
    if (!*word) return nullptr;
    pos_ = static_cast<unsigned>(static_cast<const char*>(end) - begin_) + 1;
    return word;
  }

 private:
  char* begin_;
  unsigned len_;
  unsigned pos_ = 0;
  bool ok_;
};

// An enable command's settings; each "given" when its item came.
struct TfFlags {
  Owned traceFileName;
  Owned traceFlags;
  unsigned traceMax = 0;
  unsigned traceSegSize = 0;
  bool fileGiven = false, flagsGiven = false, maxGiven = false, segGiven = false;
};

// A TRACEMAX or TRACESEGSIZE value: decimal digits only, read with automatic
// base (a leading 0 makes it octal), at most limit.
bool parseSize(const char* value, unsigned long long limit, unsigned* out) {
  if (!value || !*value) return false;
  for (const char* p = value; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(value, &end, 0);
  if (errno != 0 || !end || *end != '\0' || v > limit) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

// Reports rc by its message into the text with resp 12; rc. value is the
// insert of a message that names what it refuses (1038 for 400); a message
// without inserts ignores it.
int failWith(char** text, char* resp, int rc, const char* value = "") {
  SetRespCode(resp, TRC_RESP_ERROR);
  appendMessage(text, rcMapMsgNum(rc), value);
  return rc;
}

int badItem(char** text, char* resp, const char* item) {
  SetRespCode(resp, TRC_RESP_ERROR);
  appendMessage(text, kMsgBadItem, item);
  return RC_OPT_INVALID;
}

// Collects one enable item into tf: 0, 400 or 102 (reported into the text).
int collectEnableItem(char* item, TfFlags& tf, std::string& flagsItem, char** text, char* resp) {
  char* rawName = nullptr;
  char* rawValue = nullptr;
  int rc = getFlagAndValue(item + 1, &rawName, &rawValue);
  Owned name(rawName), value(rawValue);
  if (rc != 0) return failWith(text, resp, rc, item);
  upcase(name.get());
  switch (optionIdOf(name.get())) {
    case TRL_OPT_TRACEFILE:
      tf.traceFileName = std::move(value);
      tf.fileGiven = true;
      return 0;
    case TRL_OPT_TRACEFLAGS:
      tf.traceFlags = std::move(value);
      tf.flagsGiven = true;
      flagsItem = item;
      return 0;
    case TRL_OPT_TRACEMAX:
      if (!parseSize(value.get(), 0xFFFFFFFFull, &tf.traceMax)) break;
      tf.maxGiven = true;
      return 0;
    case TRL_OPT_TRACESEGSIZE:
      if (!parseSize(value.get(), TRL_SEGSIZE_MAX, &tf.traceSegSize)) break;
      tf.segGiven = true;
      return 0;
    default: break;
  }
  return badItem(text, resp, item);
}

// Applies the collected settings: the file and sizes only while the trace
// has not begun, the classes always.
int applyEnable(TfFlags& tf, const std::string& flagsItem, char** text, char* resp) {
  int isRunning = trTraceIsRunning();
  TRACE(TR_UTIL,
        "tfFlags.traceFileName='%s'\ntfFlags.traceFlags   ='%s'\ntfFlags.traceMax     "
        "=%lu\ntfFlags.traceSegSize =%lu\nTracing is%srunning.\n",
        tf.traceFileName ? tf.traceFileName.get() : "<null>",
        tf.traceFlags ? tf.traceFlags.get() : "<null>", static_cast<unsigned long>(tf.traceMax),
        static_cast<unsigned long>(tf.traceSegSize), isRunning ? " " : " not ");
  if (tf.traceFlags && optionSeam.uncommaFlags) optionSeam.uncommaFlags(tf.traceFlags.get());
  if (!isRunning) {
    trSetMaxTraceSegSize(tf.segGiven ? tf.traceSegSize : 0);
    trSetMaxTraceSize(tf.maxGiven ? tf.traceMax : 0);
    if (tf.traceFileName) {
      int rc = trBegin(tf.traceFileName.get(), 1);
      if (rc != 0) {
        SetRespCode(resp, TRC_RESP_ERROR);
        appendMessage(text, rcMapMsgNum(RC_TRACE_OPEN_FAILED));
        return rc;
      }
    }
  } else if (tf.fileGiven || tf.maxGiven || tf.segGiven) {
    SetRespCode(resp, TRC_RESP_WARNING);
    appendMessage(text, kMsgNotApplied);
  }
  if (tf.flagsGiven && (!tf.traceFlags || trEnable(tf.traceFlags.get(), 0) != 0))
    return badItem(text, resp, flagsItem.c_str());
  return 0;
}

// The listener's own resources for its life.
struct Listener {
  std::string prefix;
  char pid[16] = "";
  Owned buf;
  Owned nameIn, nameOut;
  Comm_p in, out;
  char* text = nullptr;
  char resp = 0;
  bool postedStart = false;

  ~Listener() { freeText(&text); }
};

void postStart(Listener& l) {
  if (l.postedStart) return;
  l.postedStart = true;
  pkPostCb(&rvqtraceWaitCb);
}

int setUp(Listener& l) {
  l.buf.reset(static_cast<char*>(dsCalloc(1, TRC_VERB_MAX)));
  if (!l.buf) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): Unable to allocate memory for bufP.\n", trSrcFile, __LINE__);
    return RC_NO_MEMORY;
  }
  char* name = nullptr;
  int rc = createPipeName(&name, pipeInbound, l.pid, l.prefix.c_str());
  l.nameIn.reset(name);
  if (rc == 0 && strlen(name) > TRC_PIPE_NAME_MAX) rc = RC_FILE_NAME_TOO_LONG;
  if (rc != 0) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): CreatePipeName() for pipeNameIn returned %d\n", trSrcFile,
                __LINE__, rc);
    return rc;
  }
  rc = createPipeName(&name, pipeOutbound, l.pid, l.prefix.c_str());
  l.nameOut.reset(name);
  if (rc == 0 && strlen(name) > TRC_PIPE_NAME_MAX) rc = RC_FILE_NAME_TOO_LONG;
  if (rc != 0) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): CreatePipeName() for pipeNameOut returned %d\n", trSrcFile,
                __LINE__, rc);
    return rc;
  }
  return 0;
}

void logPipeError(unsigned line, const char* what) {
  int err = errno;
  trLogPrintf(trSrcFile, line, TR_UTIL, "QBS9999E %s(%d): %s() failed, errno: %d \"%s\".\n",
              trSrcFile, line, what, err, strerror(err));
}

enum class Next { again, end };

// A read or write failure in an exchange: both pipes closed, the long pause.
Next afterFailure(Listener& l, int closeOut) {
  return ClosePipes(closeOut, timings.failurePauseMs, l.in, l.out) == 0 ? Next::again : Next::end;
}

// A call in an exchange failed with rc: logged at the caller's line, then
// both pipes closed and the long pause.
Next failedCall(Listener& l, unsigned line, const char* what, int rc) {
  trLogPrintf(trSrcFile, line, TR_UTIL,
              "QBS9999E %s(%d): %s() returned %d. Pipes will be closed, then reopened in %lu "
              "seconds.\n",
              trSrcFile, line, what, rc, static_cast<unsigned long>(timings.failurePauseMs / 1000));
  return afterFailure(l, 1);
}

// The listener ends: both pipes closed at once, without a pause.
Next endNow(Listener& l) {
  ClosePipes(1, 0, l.in, l.out);
  return Next::end;
}

// The command after a sign-on, carried out and answered.
Next serveCommand(Listener& l, unsigned char* verb) {
  int rc = getVerb(&l.in, verb);
  if (rc == RC_NO_MEMORY) return endNow(l);
  if (rc != 0) return failedCall(l, __LINE__, "getVerb", rc);
  unsigned code = GetFour(verb + TRC_OFF_CODE);
  int prc = 0, src = 0;
  switch (code) {
    case VB_ClientTraceEnableCmd:
      prc = ProcessEnableCmd(verb, &l.text, &l.resp);
      src = SendEnableCmdResp(&l.out, &l.text, l.resp);
      break;
    case VB_ClientTraceDisableCmd:
      prc = ProcessDisableCmd(verb, &l.text, &l.resp);
      src = SendDisableCmdResp(&l.out, &l.text, l.resp);
      break;
    case VB_ClientTraceQueryCmd:
      prc = ProcessQueryCmd(verb, &l.text, &l.resp);
      src = SendQueryCmdResp(&l.out, &l.text, l.resp);
      break;
    default:
      SetRespCode(&l.resp, TRC_RESP_ERROR);
      trLogPrintf(trSrcFile, __LINE__, TR_UTIL, "QBS9999E %s(%d): Invalid verb = %#08x received.\n",
                  trSrcFile, __LINE__, code);
      freeText(&l.text);
      src = SendDisableCmdResp(&l.out, &l.text, l.resp);
      break;
  }
  if (prc == RC_NO_MEMORY || src == RC_NO_MEMORY) return endNow(l);
  // The answer is out; the pause lets the requester read it before the
  // pipes go.
  return ClosePipes(1, timings.exchangePauseMs, l.in, l.out) == 0 ? Next::again : Next::end;
}

// One pass: listen, serve one requester, close.
Next servePass(Listener& l) {
  freeText(&l.text);
  l.resp = 0;
  if (stopRequested(nullptr)) return Next::end;
  if (psNpCreatePrivate(l.nameIn.get(), &l.in.np) != 0) {
    logPipeError(__LINE__, "NpInitInbound");
    return Next::end;
  }
  postStart(l);
  if (psNpConnect(&l.in.np) != 0) {
    logPipeError(__LINE__, "NpAcceptInbound");
    return Next::end;
  }
  // One requester per exchange: the name goes while this one is served, so
  // the next finds no pipe (and retries) rather than writing its sign-on into
  // a pipe that is closed unread at the end of this exchange.
  psNpRemoveName(&l.in.np);
  unsigned char* verb = reinterpret_cast<unsigned char*>(l.buf.get());
  int rc = getVerb(&l.in, verb);
  if (rc != 0) return failedCall(l, __LINE__, "getVerb", rc);
  unsigned code = GetFour(verb + TRC_OFF_CODE);
  if (code == VB_ClientTraceShutdown) return endNow(l);
  rc = psNpOpenWithin(l.nameOut.get(), &l.out.np, timings.outboundOpenMs, stopRequested);
  if (rc != 0) {
    int err = rc == RC_PIPE_TIMEOUT ? ETIMEDOUT : errno;
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): errno %d \"%s\" creating outbound pipe. Inbound pipe will be "
                "closed, then reopened in %lu seconds.\n",
                trSrcFile, __LINE__, err, strerror(err),
                static_cast<unsigned long>(timings.failurePauseMs / 1000));
    return afterFailure(l, 0);
  }
  if (code != VB_ClientTraceSignOn) {
    l.resp = TRC_RESP_ERROR;
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): Trace listener thread expected ClientTraceSignOn verb, but "
                "instead received verb %#08x. Pipes will be closed then reopened in %lu "
                "seconds.\n",
                trSrcFile, __LINE__, code,
                static_cast<unsigned long>(timings.failurePauseMs / 1000));
    int arc = appendMessage(&l.text, rcMapMsgNum(RC_PROTOCOL_ERROR));
    int src = SendSignOnResp(&l.out, &l.text, l.resp);
    if (src != 0)
      trLogPrintf(trSrcFile, __LINE__, TR_UTIL, "QBS9999E %s(%d): sendSignOnResp() returned %d.\n",
                  trSrcFile, __LINE__, src);
    if (arc == RC_NO_MEMORY) {
      trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                  "QBS9999E %s(%d): AppendText() failed due to a memory allocation failure. "
                  "Ending trace listener thread.\n",
                  trSrcFile, __LINE__);
      return endNow(l);
    }
    return afterFailure(l, 1);
  }
  ProcessSignOn(verb, &l.text, &l.resp);
  rc = SendSignOnResp(&l.out, &l.text, l.resp);
  if (rc == RC_NO_MEMORY) return endNow(l);
  if (rc != 0) return failedCall(l, __LINE__, "sendSignOnResp", rc);
  freeText(&l.text);
  l.resp = 0;
  return serveCommand(l, verb);
}

}  // namespace

void trlSetOptionSeam(const TrlOptionSeam& seam) { optionSeam = seam; }

void trlSetDefaultPrefix(const char* prefix) {
  defaultPrefix = prefix ? prefix : TRC_DEFAULT_PREFIX;
}

void trlSetTimings(const TrlTimings& t) { timings = t; }

void SetRespCode(char* resp, char code) {
  if (code > *resp) *resp = code;
}

int AppendText(char** text, const char* more) {
  if (!more || !*more) return 0;
  size_t have = *text ? strlen(*text) : 0;
  size_t add = strlen(more);
  if (have + add + 1 > TRL_TEXT_MAX) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): Trace listener thread buffer overflow.\n", trSrcFile, __LINE__);
    return RC_TEXT_OVERFLOW;
  }
  char* grown = static_cast<char*>(dsRealloc(*text, have + add + 1));
  if (!grown) return RC_NO_MEMORY;
  memcpy(grown + have, more, add + 1);
  *text = grown;
  return 0;
}

int ClosePipes(int closeOut, int ms, Comm_p& in, Comm_p& out) {
  if (closeOut) psNpClose(&out.np);
  psNpClose(&in.np);
  return pauseUnlessStopped(ms) ? -1 : 0;
}

int ProcessSignOn(unsigned char* verb, char** text, char* resp) {
  (void)text, (void)resp;
  if (TR_UTIL) {
    nfDate d;
    memcpy(&d, verb + TRC_SO_OFF_DATE, sizeof d);
    unsigned total = GetFour(verb + TRC_OFF_TOTAL);
    unsigned off = GetTwo(verb + TRC_SO_OFF_TYPE);
    unsigned len = GetTwo(verb + TRC_SO_OFF_TYPE_LEN);
    // The type text must lie inside the verb; it is shown up to its zero byte.
    if (TRC_SO_VAR + off + len > total) off = 0, len = 0;
    const char* type = reinterpret_cast<const char*>(verb + TRC_SO_VAR + off);
    const unsigned char* ver = verb + TRC_SO_OFF_VERSION;
    trPrintf(trSrcFile, __LINE__, "Verb is VB_ClientTraceSignOn.\n");
    trPrintf(trSrcFile, __LINE__, "requester charSet:      0x%02x\n", verb[TRC_SO_OFF_CHARSET]);
    trPrintf(trSrcFile, __LINE__, "requester verb version: 0x%04x\n",
             GetTwo(verb + TRC_OFF_VERSION));
    trPrintf(trSrcFile, __LINE__, "requester time:         %04u/%02u/%02u %02u:%02u:%02u\n",
             static_cast<unsigned>(GetTwo(d.year)), d.mon, d.day, d.hour, d.min, d.sec);
    trPrintf(trSrcFile, __LINE__, "requester type:         %.*s\n",
             static_cast<int>(strnlen(type, len)), type);
    trPrintf(trSrcFile, __LINE__, "requester version:      %u.%u.%u.%u\n", GetTwo(ver),
             GetTwo(ver + 2), GetTwo(ver + 4), GetTwo(ver + 6));
    trPrintf(trSrcFile, __LINE__, "requester function map: ");
    trPrintStr(verb + TRC_SO_OFF_FUNCMAP, TRC_FUNCMAP_LEN, CF_HEX);
  }
  return 0;
}

int ProcessEnableCmd(unsigned char* verb, char** text, char* resp) {
  ItemList items(verb);
  if (items.length() == 0) {
    TRACE(TR_UTIL, "flagsLen is 0, no trace options specified.\n");
    return failWith(text, resp, RC_OPT_INVALID);
  }
  TfFlags tf;
  std::string flagsItem;
  while (char* item = items.next()) {
    int rc = collectEnableItem(item, tf, flagsItem, text, resp);
    if (rc != 0) return rc;
  }
  if (items.malformed()) return failWith(text, resp, RC_OPT_INVALID);
  return applyEnable(tf, flagsItem, text, resp);
}

int ProcessDisableCmd(unsigned char* verb, char** text, char* resp) {
  (void)verb, (void)text, (void)resp;
  trReset(1);
  return 0;
}

int ProcessQueryCmd(unsigned char* verb, char** text, char* resp) {
  ItemList items(verb);
  char kind = kQueryAll;
  while (char* item = items.next()) {
    std::string word(item);
    upcase(word.data());
    switch (optionIdOf(word.c_str() + 1)) {
      case TRL_OPT_ON: kind = kQueryOn; break;
      case TRL_OPT_OFF: kind = kQueryOff; break;
      case TRL_OPT_BASIC: kind = kQueryBasic; break;
      case TRL_OPT_ALL: kind = kQueryAll; break;
      default: return badItem(text, resp, item);
    }
  }
  if (items.malformed()) return failWith(text, resp, RC_OPT_INVALID);
  freeText(text);
  *text = static_cast<char*>(dsCalloc(1, TRL_TEXT_MAX));
  if (!*text) {
    SetRespCode(resp, TRC_RESP_ERROR);
    return RC_NO_MEMORY;
  }
  // trStatus fills at most TR_STATUS_BUF_LEN bytes, well inside the text.
  static_assert(TR_STATUS_BUF_LEN <= static_cast<int>(TRL_TEXT_MAX), "status fits the text");
  trStatus(kind, *text);
  return 0;
}

int listenForTraceNotification(void* arg) {
  pkTSD_setDonotSignal();
  Listener l;
  const TrlStartArg* a = static_cast<const TrlStartArg*>(arg);
  l.prefix = a && a->prefix ? a->prefix : TRC_DEFAULT_PREFIX;
  snprintf(l.pid, sizeof l.pid, "%d", a ? a->pid : static_cast<int>(psGetMainPID()));
  int rc = setUp(l);
  while (rc == 0 && servePass(l) == Next::again) {
  }
  // The FIFO goes with the listener, whichever way it ended.
  psNpClose(&l.out.np);
  psNpClose(&l.in.np);
  TRACE(TR_UTIL, "Exiting listenForTraceNotification(), rc = %d.\n", rc);
  // Posted however the listener ends, so that neither the starter nor the
  // shut-down waits for a listener that has gone.
  postStart(l);
  underMutex(rvqtraceShutdownCb, [] { return running = false; });
  pkPostCb(&rvqtraceShutdownCb);
  return rc;
}

int trlListenerRunning() {
  if (!bundlesMade) return 0;
  return listenerEnded(nullptr) ? 0 : 1;
}

int startTraceListenThread(Thread_o* mgr) {
  if (trlListenerRunning()) return 1;
  // The bundles are made once and kept: a listener that has just ended may
  // still be leaving its last post.
  if (!bundlesMade) {
    conditionBundle* made[3] = {&rvqtraceWaitCb, &rvqtraceShutdownCb, &rvqtraceStopCb};
    int n = 0, rc = 0;
    for (; n < 3 && rc == 0; ++n) rc = pkInitCb(made[n], 0);
    if (rc != 0) {
      for (int i = 0; i < n - 1; ++i) pkDeleteCb(made[i]);
      trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                  "QBS9999E %s(%d): pkInitCb() for wait cb failed, rc = %d.\n", trSrcFile, __LINE__,
                  rc);
      return 0;
    }
    bundlesMade = true;
  }
  rvqtraceWaitCb.posted = 0;
  rvqtraceShutdownCb.posted = 0;
  rvqtraceStopCb.posted = 0;
  std::string prefix = defaultPrefix;
  TrlStartArg arg{prefix.c_str(), static_cast<int>(psGetMainPID())};
  int rc = pkAcquireMutex(rvqtraceWaitCb.mutex);
  if (rc != 0) {
    TRACE(TR_UTIL,
          "Unable to acquire rvqtraceWaitCb mutex, rc = %d.\nlistenForTraceNotification thread "
          "cannot start.\n",
          rc);
    return 0;
  }
  underMutex(rvqtraceShutdownCb, [] { return running = true; });
  char name[sizeof TRL_THREAD_NAME];
  memcpy(name, TRL_THREAD_NAME, sizeof name);
  rc = mgr->BeginNamedThread(mgr, listenForTraceNotification, &arg, nullptr, name, 0);
  if (rc != 0) {
    underMutex(rvqtraceShutdownCb, [] { return running = false; });
    pkReleaseMutex(rvqtraceWaitCb.mutex);
    TRACE(TR_UTIL, "listenForTraceNotification thread did not start, rc = %d.\n", rc);
    return 0;
  }
  while (!rvqtraceWaitCb.posted) pkWaitCb(&rvqtraceWaitCb);
  pkReleaseMutex(rvqtraceWaitCb.mutex);
  return trlListenerRunning();
}

void shutdownTraceListenThread(char* prefix, int logMode) {
  if (!bundlesMade || !trlListenerRunning()) return;
  // A pause of the listener ends at once; a listener blocked in its open is
  // reached through its pipe. Neither side waits without a bound.
  pkPostCb(&rvqtraceStopCb);
  std::string pre = prefix ? prefix : defaultPrefix;
  char pid[16];
  snprintf(pid, sizeof pid, "%d", static_cast<int>(psGetMainPID()));
  char* raw = nullptr;
  int rc = createPipeName(&raw, pipeInbound, pid, pre.c_str());
  Owned name(raw);
  if (rc != 0) {
    if (logMode == TRC_LOG_CONSOLE)
      nlprintf(kMsgNoMemory, trSrcFile, __LINE__);
    else
      trNlsLogPrintf(trSrcFile, __LINE__, TR_UTIL, kMsgNoMemory, trSrcFile, __LINE__);
    return;
  }
  if (strlen(name.get()) > TRC_PIPE_NAME_MAX) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): pipeNameOut exceeds %d characters.\n", trSrcFile, __LINE__,
                static_cast<int>(TRC_PIPE_NAME_MAX));
    if (gRC) gRC->set(kMsgInternal);
    return;
  }
  Comm_p pipe;
  rc = psNpOpenWithin(name.get(), &pipe.np, timings.shutdownOpenMs, listenerEnded);
  bool ok = true;
  if (rc == 0) {
    rc = sendShutdown(&pipe, logMode);
    psNpClose(&pipe.np);
    if (rc != 0) {
      if (logMode == TRC_LOG_CONSOLE)
        printf("sendShutdown() failed, rc = %d\n", rc);
      else
        trLogPrintf(trSrcFile, __LINE__, TR_UTIL, "sendShutdown() failed, rc = %d\n", rc);
      if (gRC) gRC->set(kMsgNotShutDown);
    }
  } else if (!listenerEnded(nullptr)) {
    int err = rc == RC_PIPE_TIMEOUT ? ETIMEDOUT : errno;
    if (logMode == TRC_LOG_CONSOLE) {
      nlprintf(kMsgCannotReach);
    } else {
      trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                  "QBS9999E %s(%d): NpOpen() failed, errno: %d \"%s\".\n", trSrcFile, __LINE__, err,
                  strerror(err));
      if (gRC) gRC->set(kMsgCannotReach);
    }
  }
  underMutex(rvqtraceShutdownCb, [] {
    if (running) pkTimedWaitCb(&rvqtraceShutdownCb, timings.shutdownWaitMs);
    return 0;
  });
  if (trlListenerRunning()) {
    ok = false;
    if (logMode == TRC_LOG_CONSOLE)
      nlprintf(kMsgNotShutDown);
    else
      trNlsLogPrintf(trSrcFile, __LINE__, TR_UTIL, kMsgNotShutDown);
    if (gRC) gRC->set(kMsgNotShutDown);
  }
  TRACE(TR_UTIL, "Exiting shutdownTraceListenThread() %s.\n", ok ? "successfully" : "with failure");
}
