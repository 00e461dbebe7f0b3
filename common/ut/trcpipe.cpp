// Trace-control pipes: names, verb framing and the shared senders.
#include "common/ut/trcpipe.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/unx/byteorder.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psnpipe.h"
#include "common/ut/globalrc.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

// Builds, sends, reads and decodes the binary verbs that control tracing over named pipes. A
// sender takes a buffer from newVerb, has trcSetHeader fill the header, sets fixed fields at their
// offsets with any variable text behind them, and writes the verb in one call. On the receiving
// side getVerb reads the header and then the rest, and the process functions pick the answer out
// of the buffer. Requester routines report by logMode, while the responders use the error log.
// Pipe names and communication objects are heap memory that cleanUpCommObjsAndPipes releases.
static const char trSrcFile[] = "trcpipe.cpp";

namespace {

constexpr int kMsgNoMemory = 1075;
constexpr int kMsgCannotReach = 1235;
constexpr int kMsgNotShutDown = 2803;
constexpr int kDumpHex = 2;  // trPrintStr form of the function map

using Verb = std::unique_ptr<unsigned char, RvqFreeDeleter>;

// The memory comes zeroed, so a field that a sender does not set goes out as 0. The deleter frees
// it on each way out of the sender.
Verb newVerb(unsigned len) { return Verb(static_cast<unsigned char*>(dsCalloc(1, len))); }

void putDate(unsigned char* at) {
  // The structure is copied as it lies in memory, so the layout of nfDate is part of the verb
  // format; processSignOnResp copies it back the same way.
  nfDate now;
  dateLocal(&now);
  memcpy(at, &now, sizeof now);
}

void putVersion(unsigned char* at) {
  // Four 16-bit numbers at offsets 0, 2, 4 and 6 take eight bytes; processSignOnResp reads them at
  // the same offsets.
  for (int i = 0; i < 4; ++i) SetTwo(at + 2 * i, TRC_CLIENT_VERSION[i]);
}

// Reports a failure of a requester-side routine by log mode: on the console,
// or to the error log with the return code raised.
void reportMessage(int logMode, int msgNum, unsigned line) {
  if (logMode == TRC_LOG_CONSOLE) {
    nlprintf(msgNum, trSrcFile, line);
  } else {
    trNlsLogPrintf(trSrcFile, line, TR_UTIL, msgNum, trSrcFile, line);
    if (gRC) gRC->set(msgNum);
  }
}

int writeVerb(Comm_p* pipe, unsigned char* verb, unsigned len, int logMode) {
  int rc = psNpWrite(pipe, verb, len);
  if (rc != 0) {
    // Saved at once, because the reporting calls below may change errno before it is printed.
    int err = errno;
    if (logMode == TRC_LOG_CONSOLE) {
      nlprintf(kMsgCannotReach);
    } else {
      trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                  "QBS9999E %s(%d): NpWrite() failed, errno: %d \"%s\".\n", trSrcFile, __LINE__,
                  err, strerror(err));
      if (gRC) gRC->set(kMsgCannotReach);
    }
  }
  return rc;
}

// The command answer all three command senders give.
int sendCmdResp(Comm_p* pipe, char** text, char resp, const char* what) {
  // The verb has TRC_VERB_MAX bytes whatever the text's length, and that full size is both
  // declared in the header and written.
  Verb verb = newVerb(TRC_VERB_MAX);
  if (!verb) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): Out of memory allocating %s response verb.\n", trSrcFile,
                __LINE__, what);
    return RC_NO_MEMORY;
  }
  unsigned char* v = verb.get();
  trcSetHeader(v, VB_ClientTraceCmdResp, TRC_VERB_MAX);
  v[TRC_RESP_OFF_RESP] = static_cast<unsigned char>(resp);
  size_t m = (text && *text) ? strlen(*text) : 0;
  // The length field is 16 bits; the response text is kept below 65,535.
  if (m > 0xFFFF) m = 0xFFFF;
  // Without text the offset and length fields keep the zeros of the fresh buffer.
  if (m) {
    // The offset counts from TRC_RESP_VAR, not from the start of the verb. The text is copied
    // without its terminator, so a reader has to go by the length field.
    SetTwo(v + TRC_RESP_OFF_MSG, 0);
    SetTwo(v + TRC_RESP_OFF_MSG_LEN, static_cast<unsigned short>(m));
    memcpy(v + TRC_RESP_VAR, *text, m);
  }
  int rc = psNpWrite(pipe, v, TRC_VERB_MAX);
  if (rc != 0) {
    int err = errno;
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL, "QBS9999E %s(%d): NpWrite() errno %d \"%s\".\n",
                trSrcFile, __LINE__, err, strerror(err));
  }
  return rc;
}

}  // namespace

// total covers the whole verb with its header: getVerb subtracts TRC_HDR_LEN from it to learn how
// much is left to read.
void trcSetHeader(unsigned char* buf, unsigned code, unsigned total) {
  SetTwo(buf + TRC_OFF_HDR_LEN, TRC_HDR_LEN);
  buf[TRC_OFF_FORM] = TRC_FORM;
  buf[TRC_OFF_MAGIC] = TRC_MAGIC;
  SetFour(buf + TRC_OFF_CODE, code);
  SetFour(buf + TRC_OFF_TOTAL, total);
  SetTwo(buf + TRC_OFF_VERSION, TRC_VERB_VERSION);
}

// On success the caller owns the name and releases it with dsFree. After a failure *name is null,
// so it can be passed on to the cleanup as it is.
int createPipeName(char** name, pipeDirection dir, const char* pid, const char* prefix) {
  if (!name) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL, "QBS9999E %s(%d): pipeName is NULL.\n", trSrcFile,
                __LINE__);
    return -1;
  }
  *name = nullptr;
  if (!pid) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL, "QBS9999E %s(%d): pid is NULL.\n", trSrcFile,
                __LINE__);
    return -1;
  }
  if (!prefix) prefix = TRC_DEFAULT_PREFIX;
  const char* word = dir == pipeInbound ? "In_" : "Out_";
  // Prefix "P", pid "42" and the inbound direction give "PIn_42": 1 + 3 + 2 characters and the
  // terminator, 7 bytes.
  size_t len = strlen(prefix) + strlen(word) + strlen(pid) + 1;
  char* p = static_cast<char*>(dsCalloc(1, len));
  if (!p) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): dsCalloc() error allocating pipeName.\n", trSrcFile, __LINE__);
    return RC_NO_MEMORY;
  }
  snprintf(p, len, "%s%s%s", prefix, word, pid);
  TRACE(TR_UTIL, "pipeName = '%s'.\n", p);
  *name = p;
  return 0;
}

// buf must hold TRC_VERB_MAX bytes, the largest total accepted below. A total of 20 behind a
// 12-byte header leads to a second read of 8 bytes.
int getVerb(Comm_p* pipe, unsigned char* buf) {
  int rc = psNpRead(&pipe->np, buf, TRC_HDR_LEN);
  if (rc != 0) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL, "QBS9999E %s(%d): NpRead() errno %d.\n", trSrcFile,
                __LINE__, errno);
    return rc;
  }
  // Checked before the length fields are used, since without the right magic and form they mean
  // nothing. This way out also returns 0, so 0 alone does not tell the caller that a whole verb
  // was read.
  if (buf[TRC_OFF_MAGIC] != TRC_MAGIC || buf[TRC_OFF_FORM] != TRC_FORM) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): Invalid verb = 0x%02x, magic = 0x%02x received.\n", trSrcFile,
                __LINE__, buf[TRC_OFF_FORM], buf[TRC_OFF_MAGIC]);
    return 0;
  }
  unsigned hdr = GetTwo(buf + TRC_OFF_HDR_LEN);
  unsigned total = GetFour(buf + TRC_OFF_TOTAL);
  // Both lengths come from the peer: the rest must fit the buffer behind the
  // 12 bytes already read.
  if (hdr != TRC_HDR_LEN || total < TRC_HDR_LEN || total > TRC_VERB_MAX) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): Invalid verb length %u, header length %u received.\n", trSrcFile,
                __LINE__, total, hdr);
    return RC_PIPE_FAILURE;
  }
  // A verb of the header alone is complete, and a second read would ask for 0 bytes.
  if (total == TRC_HDR_LEN) return 0;
  rc = psNpRead(&pipe->np, buf + TRC_HDR_LEN, total - TRC_HDR_LEN);
  if (rc != 0)
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL, "QBS9999E %s(%d): NpRead() errno %d.\n", trSrcFile,
                __LINE__, errno);
  return rc;
}

// "A=1" gives "A" and "1", "=A=1" gives "=A" and "1", and "A=b=c" gives "A" and "b=c". Both
// results are separate copies that the caller releases with dsFree.
int getFlagAndValue(char* item, char** name, char** value) {
  if (name) *name = nullptr;
  if (value) *value = nullptr;
  // The outputs have been cleared by now, so a caller finds null in them after a refused call too.
  if (!item || !name || !value) return RC_OPT_INVALID;
  // The split writes a terminator into the text, so it works on a copy and leaves item unchanged.
  // The copy[0] test below keeps the search from starting behind the terminator of an empty item.
  char* copy = StrDup(item);
  if (!copy) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): StrDup() error duplicating flagString.\n", trSrcFile, __LINE__);
    return RC_NO_MEMORY;
  }
  // The first "=" from the second character on splits; a leading "=" is part
  // of the name.
  char* eq = copy[0] ? strchr(copy + 1, '=') : nullptr;
  if (eq) *eq = '\0';
  *name = StrDup(copy);
  if (!*name) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): StrDup() error duplicating flagName.\n", trSrcFile, __LINE__);
    dsFree(copy);
    return RC_NO_MEMORY;
  }
  // "A=" leaves the value null, just as "A" does.
  if (eq && eq[1]) {
    *value = StrDup(eq + 1);
    if (!*value) {
      trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                  "QBS9999E %s(%d): StrDup() error duplicating flag value.\n", trSrcFile, __LINE__);
      // The name is already complete at this point and is taken back, so a failure never leaves
      // the caller with half a result.
      dsFree(*name);
      *name = nullptr;
      dsFree(copy);
      return RC_NO_MEMORY;
    }
  }
  dsFree(copy);
  TRACE(TR_UTIL, "flagName='%s', value='%s'.\n", *name, *value ? *value : "<null>");
  return 0;
}

int sendSignOn(Comm_p* pipe, int logMode) {
  // The platform text is sent with its terminator, hence the + 1 here, in the length field and in
  // the copy. SendSignOnResp sends it without one.
  const unsigned len = TRC_SO_VAR + TRC_PLATFORM_LEN + 1;
  Verb verb = newVerb(len);
  if (!verb) {
    reportMessage(logMode, kMsgNoMemory, __LINE__);
    return RC_NO_MEMORY;
  }
  unsigned char* v = verb.get();
  trcSetHeader(v, VB_ClientTraceSignOn, len);
  v[TRC_SO_OFF_CHARSET] = TRC_CHARSET;
  putDate(v + TRC_SO_OFF_DATE);
  SetTwo(v + TRC_SO_OFF_TYPE, 0);
  SetTwo(v + TRC_SO_OFF_TYPE_LEN, TRC_PLATFORM_LEN + 1);
  putVersion(v + TRC_SO_OFF_VERSION);
  memcpy(v + TRC_SO_VAR, TRC_PLATFORM_TEXT, TRC_PLATFORM_LEN + 1);
  return writeVerb(pipe, v, len, logMode);
}

int sendShutdown(Comm_p* pipe, int logMode) {
  Verb verb = newVerb(TRC_SHUTDOWN_LEN);
  if (!verb) {
    reportMessage(logMode, kMsgNoMemory, __LINE__);
    return RC_NO_MEMORY;
  }
  trcSetHeader(verb.get(), VB_ClientTraceShutdown, TRC_SHUTDOWN_LEN);
  return writeVerb(pipe, verb.get(), TRC_SHUTDOWN_LEN, logMode);
}

// The fields are decoded for the trace only; the result is the response byte in any case. The
// sender stores a char as an unsigned byte, so -1 travels as 255 and the signed cast turns it back
// into -1.
int processSignOnResp(unsigned char* verb) {
  if (TR_UTIL) {
    nfDate d;
    memcpy(&d, verb + TRC_SOR_OFF_DATE, sizeof d);
    unsigned typeLen = GetTwo(verb + TRC_SOR_OFF_TYPE_LEN);
    unsigned typeOff = GetTwo(verb + TRC_SOR_OFF_TYPE);
    unsigned total = GetFour(verb + TRC_OFF_TOTAL);
    // The type text must lie inside the verb the peer sent.
    if (TRC_SOR_VAR + typeOff + typeLen > total) typeLen = 0, typeOff = 0;
    trPrintf(trSrcFile, __LINE__, "Verb is VB_ClientTraceSignOnResp.\n");
    trPrintf(trSrcFile, __LINE__, "target charSet:      %#02x\n", verb[TRC_SOR_OFF_CHARSET]);
    trPrintf(trSrcFile, __LINE__, "target verb version: %#04x\n", GetTwo(verb + TRC_OFF_VERSION));
    trPrintf(trSrcFile, __LINE__, "target time:         %04u/%02u/%02u %02u:%02u:%02u\n",
             static_cast<unsigned>(GetTwo(d.year)), d.mon, d.day, d.hour, d.min, d.sec);
    // The type text need not be terminated in the verb, so the precision limits the print to
    // typeLen characters.
    trPrintf(trSrcFile, __LINE__, "target type:         %.*s\n", static_cast<int>(typeLen),
             reinterpret_cast<char*>(verb + TRC_SOR_VAR + typeOff));
    const unsigned char* ver = verb + TRC_SOR_OFF_VERSION;
    trPrintf(trSrcFile, __LINE__, "target version:      %u.%u.%u.%u\n", GetTwo(ver),
             GetTwo(ver + 2), GetTwo(ver + 4), GetTwo(ver + 6));
    trPrintf(trSrcFile, __LINE__, "target function map: ");
    trPrintStr(verb + TRC_SOR_OFF_FUNCMAP, TRC_FUNCMAP_LEN, static_cast<CharForm>(kDumpHex));
  }
  return static_cast<signed char>(verb[TRC_SOR_OFF_RESP]);
}

int processShutdownResp(unsigned char* verb, int logMode) {
  int resp = static_cast<signed char>(verb[TRC_RESP_OFF_RESP]);
  if (resp == 0) {
    if (logMode == TRC_LOG_CONSOLE) printf("Listen thread shutdown command received.\n");
  } else {
    if (logMode == TRC_LOG_CONSOLE) printf("Listen thread not shut down.\n");
    // Raised in either log mode, while the printed lines appear on the console only.
    if (gRC) gRC->set(kMsgNotShutDown);
  }
  return resp;
}

void cleanUpCommObjsAndPipes(Comm_p* in, Comm_p* out, char* removeName, char* freeName,
                             int logMode) {
  (void)logMode;
  // Either object may be null, but the two must not be the same one, or it would be closed and
  // deleted twice. The caller's pointers are invalid afterwards.
  for (Comm_p* p : {in, out}) {
    if (!p) continue;
    psNpClose(&p->np);
    delete p;
  }
  // removeName is unlinked from the file system and then freed; freeName below is only freed, so
  // its pipe stays in place. Both must be memory that dsFree accepts, such as a name from
  // createPipeName.
  if (removeName) {
    psUnlink(removeName);
    dsFree(removeName);
  }
  if (freeName) dsFree(freeName);
}

int SendSignOnResp(Comm_p* pipe, char** text, char resp) {
  size_t m = (text && *text) ? strlen(*text) : 0;
  // The length field has 16 bits, so a longer text is cut; len is computed from the cut length and
  // matches what is copied.
  if (m > 0xFFFF) m = 0xFFFF;
  const unsigned len = static_cast<unsigned>(56 + TRC_PLATFORM_LEN + m);
  Verb verb = newVerb(len);
  if (!verb) {
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL,
                "QBS9999E %s(%d): Out of memory allocating sign-on response verb.\n", trSrcFile,
                __LINE__);
    return RC_NO_MEMORY;
  }
  unsigned char* v = verb.get();
  trcSetHeader(v, VB_ClientTraceSignOnResp, len);
  v[TRC_SOR_OFF_RESP] = static_cast<unsigned char>(resp);
  if (m) {
    // The message lies directly behind the platform text, so its offset within the variable part
    // is that text's length, while the type text has offset 0.
    SetTwo(v + TRC_SOR_OFF_MSG, TRC_PLATFORM_LEN);
    SetTwo(v + TRC_SOR_OFF_MSG_LEN, static_cast<unsigned short>(m));
    memcpy(v + TRC_SOR_VAR + TRC_PLATFORM_LEN, *text, m);
  }
  v[TRC_SOR_OFF_CHARSET] = TRC_CHARSET;
  putDate(v + TRC_SOR_OFF_DATE);
  SetTwo(v + TRC_SOR_OFF_TYPE, 0);
  SetTwo(v + TRC_SOR_OFF_TYPE_LEN, TRC_PLATFORM_LEN);
  putVersion(v + TRC_SOR_OFF_VERSION);
  memcpy(v + TRC_SOR_VAR, TRC_PLATFORM_TEXT, TRC_PLATFORM_LEN);
  int rc = psNpWrite(pipe, v, len);
  if (rc != 0) {
    int err = errno;
    trLogPrintf(trSrcFile, __LINE__, TR_UTIL, "QBS9999E %s(%d): NpWrite() errno %d \"%s\".\n",
                trSrcFile, __LINE__, err, strerror(err));
  }
  return rc;
}

// The enable, disable and query answers carry the same verb code and layout; the word passed on
// appears only in the out-of-memory log line.
int SendEnableCmdResp(Comm_p* pipe, char** text, char resp) {
  return sendCmdResp(pipe, text, resp, "enable");
}

int SendDisableCmdResp(Comm_p* pipe, char** text, char resp) {
  return sendCmdResp(pipe, text, resp, "disable");
}

int SendQueryCmdResp(Comm_p* pipe, char** text, char resp) {
  return sendCmdResp(pipe, text, resp, "query");
}
