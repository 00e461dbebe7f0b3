/*
 * Formats a numbered message into one record, insert items first and the message text last, and
 * delivers it. adjustFlags strips the targets this session cannot take, the formatter fills a
 * zeroed work buffer, and sendEvent wraps the record in a verb for immediate sending or for the
 * session's cache. A record over 3,512 bytes is not sent; a shortened message goes through the
 * same path in its place.
 */
#include "common/cu/cuevent.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kWorkSize = 9720;  // the formatter's room for one record
constexpr unsigned char kAsciiCharSet = 21;
constexpr short kPlatformLogKind = 6;
constexpr unsigned kCondensedSize = 1600;

struct DsFree {
  void operator()(void* p) const { dsFree(p); }
};
using Owned = std::unique_ptr<char, DsFree>;

// Only clears bits. After it has run, CU_EVENT_SERVER implies a non-null session, which sendEvent
// relies on because it uses sess unchecked.
unsigned char adjustFlags(unsigned char flags, Sess_o* sess, int msgNum) {
  if (sess == nullptr || !sess->sessTestFuncMap(sess, CU_FUNC_EVENT_LOG) ||
      !sess->sessTestEventVector(sess, msgNum))
    flags &= static_cast<unsigned char>(~CU_EVENT_SERVER);
  if (sess != nullptr) {
    const cliType_t type = sess->sessGetClientType(sess);
    if (type == ctDIWebClient || type == ctDIJavaGUI)
      flags &= static_cast<unsigned char>(~CU_EVENT_CONSOLE);
  }
  return flags;
}

// The EventLog verb of a record of len bytes (its text the last textLen).
int sendEvent(unsigned char flags, Sess_o* sess, const eventLog_t& ev, const char* record,
              unsigned len) {
  const bool cache = (flags & CU_EVENT_CACHE) != 0;
  unsigned char* verb = cache ? static_cast<unsigned char*>(dsMalloc(CU_EVENTLOG_MAX))
                              : sess->sessGetBufferP(sess);
  if (verb == nullptr) return RC_NO_SEND_BUFFER;
  std::memset(verb, 0, CU_EVENTLOG_MAX);
  // The record is split by length alone: with len 120 and msgLen 80, insertsLen is 40, the verb is
  // 150 bytes long, the inserts item is (0, 40) and the text item (40, 80), both counted from the
  // var area.
  const unsigned insertsLen = len - ev.msgLen;
  SetTwo(verb, static_cast<unsigned short>(CU_EVENTLOG_VAR + len));
  verb[2] = VB_EventLog;
  verb[3] = 0xA5;
  SetTwo(verb + CU_EL_EVENT_NUM, ev.msgNum);
  verb[CU_EL_SEVERITY] = ev.eventSeverity;
  SetTwo(verb + CU_EL_NUM_INSERTS, ev.insertCount);
  verb[CU_EL_CHARSET] = kAsciiCharSet;
  SetTwo(verb + CU_EL_INSERTS, 0);
  SetTwo(verb + CU_EL_INSERTS + 2, static_cast<unsigned short>(insertsLen));
  SetTwo(verb + CU_EL_MSG_TEXT, static_cast<unsigned short>(insertsLen));
  SetTwo(verb + CU_EL_MSG_TEXT + 2, ev.msgLen);
  std::memcpy(verb + CU_EVENTLOG_VAR, record, len);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, verb);
  // The cache owns the verb from here on, whatever it answers.
  return cache ? sess->sessCacheEvent(sess, verb) : sess->sessSendVerb(sess, verb);
}

}  // namespace

int cuVLogEvent(unsigned char flags, Sess_o* sess, int msgNum, va_list args) {
  flags = adjustFlags(flags, sess, msgNum);
  Owned work(static_cast<char*>(dsCalloc(1, kWorkSize)));
  if (work == nullptr) return RC_EVENT_NO_MEMORY;

  eventLog_t ev{};
  ev.msgNum = static_cast<unsigned short>(msgNum);
  ev.flags = flags;
  va_list copy;
  va_copy(copy, args);
  const unsigned len = nlLogPrintf(&ev, work.get(), kWorkSize, copy);
  va_end(copy);
  // Refusing a msgLen above len keeps the unsigned subtractions here and in sendEvent from
  // wrapping.
  if (len == 0 || ev.msgLen > len) return RC_EVENT_NOT_FORMATTED;
  const char* text = work.get() + (len - ev.msgLen);

  if (len <= CU_EVENTLOG_RECORD_MAX) {
    // The work buffer is zeroed and larger than any record kept here, so the
    // text is terminated.
    if (flags & CU_EVENT_ERRORLOG) psLogMsg(kPlatformLogKind, text, 0);
    if (!(flags & CU_EVENT_SERVER)) return 0;
    return sendEvent(flags, sess, ev, work.get(), len);
  }

  // At most 200 + 3 + 200 = 403 bytes are filled, so the zeroed rest terminates the text. A text
  // of 150 bytes gives head 150 and 353 bytes in total.
  Owned shortText(static_cast<char*>(dsCalloc(1, kCondensedSize)));
  if (shortText == nullptr) return RC_EVENT_NO_MEMORY;
  const unsigned head = ev.msgLen < CU_EVENT_CONDENSE_PART ? ev.msgLen : CU_EVENT_CONDENSE_PART;
  char* out = shortText.get();
  std::memcpy(out, text, head);
  std::memcpy(out + head, "...", 3);
  std::memcpy(out + head + 3, work.get() + len - CU_EVENT_CONDENSE_PART, CU_EVENT_CONDENSE_PART);
  // The nested call filters the flags again for the new message number. Its result is dropped: the
  // caller gets RC_EVENT_TOO_LONG either way.
  cuLogEvent(flags, sess, CU_MSG_EVENT_TOO_LONG, out);
  TRACE(TR_EVENT, "unable to log msg %d size %u to server: too long\n", msgNum, len);
  return RC_EVENT_TOO_LONG;
}

int cuLogEvent(unsigned char flags, Sess_o* sess, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  const int rc = cuVLogEvent(flags, sess, msgNum, args);
  va_end(args);
  return rc;
}
