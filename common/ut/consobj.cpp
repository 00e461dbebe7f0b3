/*
 * Turns message texts into prefixed lines and delivers them to the web log or stderr, or to an
 * installed output function instead, and then to the registered callbacks. writeMessage does this
 * under the object's mutex: conFormatMessage builds the prefix and splits the text, append fills
 * the line buffer, and flushBuffer sends it on. Whether the next message begins with a prefix
 * depends on atLineStart and lastWriter, which outlive each call. new_ConsoleObj must come first
 * and delete_ConsoleObj last, when no other thread uses the object.
 */
#include "common/ut/consobj.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/ut/dlogfile.h"
#include "common/ut/errlog.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "consobj.cpp";

namespace {

// One pointer for the whole process, shared by every console object. While set it replaces both
// the web log and stderr; callbacks still run.
void (*outputSeam)(int, const char*) = nullptr;

int* flagCell(consoleObjPriv* p, consBoolIds_t id) {
  switch (id) {
    case consDateTime: return &p->boolFlags0;
    case consProgramName: return &p->boolFlags1;
    case consFlag2: return &p->boolFlags2;
    case consThreadId: return &p->boolFlags3;
    case consFlag4: return &p->boolFlags4;
  }
  // A flag the object does not have is the caller's fault.
  abort();
}

void copyText(char* out, size_t size, const char* text) {
  snprintf(out, size, "%s", text != nullptr ? text : "");
}

void resetConsObj(consoleObj_o* obj, const char* programName, const char* logName,
                  const char* pruneName, unsigned short retentionDays) {
  // Touches neither the date and thread flags nor the callbacks, so those settings survive a
  // reset. It takes no lock, so no other thread may be writing meanwhile.
  consoleObjPriv* p = obj->priv;
  if (programName == nullptr || *programName == '\0') {
    p->programName[0] = '\0';
    p->boolFlags1 = 0;
  } else {
    snprintf(p->programName, sizeof p->programName, "%.*s", static_cast<int>(CONS_NAME_LEN),
             programName);
    p->boolFlags1 = 1;
  }
  p->atLineStart = 1;
  // The target is chosen here, once: a web log opened later is not used until the next reset, and
  // without an open one logName is ignored.
  if (webLogFile.stream != nullptr) {
    copyText(p->logName, sizeof p->logName, logName);
    p->logToFile = 1;
  } else {
    p->logName[0] = '\0';
    p->logToFile = 0;
  }
  memset(p->reserved, 0, sizeof p->reserved);
  if (pruneName == nullptr || *pruneName == '\0') {
    p->pruneName[0] = '\0';
    p->pruneKept = 0;
  } else {
    copyText(p->pruneName, sizeof p->pruneName, pruneName);
    p->pruneKept = 1;
  }
  p->retentionDays = retentionDays;
}

// Writes the formatted text to the web log.
void conLogMessage(const char* text) {
  if (webLogFile.stream == nullptr || webLogFile.enabled == 0) return;
  webLogFile.utCheckWrap(static_cast<int>(strlen(text)) + 2);
  // Tested again because the wrap check works on the same object and may leave it without a
  // stream.
  if (webLogFile.stream == nullptr) return;
  if (fprintf(webLogFile.stream, "%s", text) < 0) webLogFile.lastErrno = errno;
  fflush(webLogFile.stream);
  webLogFile.utSetNextWrite();
}

// Sends what the line buffer holds on and empties it.
void flushBuffer(consoleObjPriv* p) {
  // A text that is empty or holds only newlines leaves the buffer empty, so neither the output nor
  // the callbacks see it.
  if (p->lineBuf[0] == '\0') return;
  if (outputSeam != nullptr) {
    outputSeam(p->logToFile, p->lineBuf);
  } else if (p->logToFile) {
    conLogMessage(p->lineBuf);
  } else {
    fputs(p->lineBuf, stderr);
    fflush(stderr);
  }
  if (p->callbacks != nullptr) {
    for (llNode_t* n = p->callbacks->llGetNextItem(p->callbacks, nullptr); n != nullptr;
         n = p->callbacks->llGetNextItem(p->callbacks, n)) {
      auto* item = static_cast<consoleCallbackItem*>(n->data);
      // Runs with the object's mutex held, and that mutex is not recursive: a callback must not
      // write to this object or install or remove callbacks on it. The text is the line buffer
      // itself, emptied right afterwards, so a callback that needs it later has to copy it.
      item->callback(consMessage, p->lineBuf, item->context);
    }
  }
  p->lineBuf[0] = '\0';
}

// Appends len bytes to the line buffer. A text that does not fit goes out in
// parts: what the buffer holds is sent first, and a piece longer than the
// whole buffer continues on lines of its own, each with the prefix again.
void append(consoleObjPriv* p, const char* prefix, const char* piece, size_t len) {
  const size_t prefixLen = strlen(prefix);
  for (;;) {
    size_t used = strlen(p->lineBuf);
    // A line that does not fit behind what the buffer holds starts a new
    // buffer: only a line longer than a whole buffer is cut.
    if (used > 0 && used + prefixLen + len + 2 > CONS_LINE_BUF) {
      flushBuffer(p);
      used = 0;
    }
    if (p->atLineStart) {
      memcpy(p->lineBuf + used, prefix, prefixLen + 1);
      used += prefixLen;
    }
    // The prefix must be shorter than the buffer less 2, or this unsigned subtraction would wrap.
    // Were the buffer 100 bytes and the prefix 20, room would be 78, and a line of 200 would go
    // out as pieces of 78, 78 and 44.
    const size_t room = CONS_LINE_BUF - used - 2;
    const size_t take = len < room ? len : room;
    memcpy(p->lineBuf + used, piece, take);
    used += take;
    p->lineBuf[used++] = '\n';
    p->lineBuf[used] = '\0';
    p->atLineStart = 1;
    // The last piece stays in the buffer, so that short lines gather there and go out together at
    // the next flush.
    if (take == len) return;
    piece += take;
    len -= take;
    flushBuffer(p);
  }
}

void conFormatMessage(consoleObjPriv* p, const char* text) {
  const size_t textLen = strlen(text);
  const bool endsLine = textLen > 0 && text[textLen - 1] == '\n';
  char prefix[96] = "";
  if (p->boolFlags0) {
    nfDate now;
    dateLocal(&now);
    char d[DATE_TEXT_SIZE + 1] = "", t[TIME_TEXT_SIZE + 1] = "";
    dateFmt(&now, d, t);
    snprintf(prefix, sizeof prefix, "%s %s ", d, t);
  }
  if (p->boolFlags1) {
    // Each part is added at the current end with only the remaining size, so a long program name
    // is cut and the prefix stays terminated.
    const size_t at = strlen(prefix);
    snprintf(prefix + at, sizeof prefix - at, "(%s) ", p->programName);
  }
  if (p->boolFlags3) {
    const size_t at = strlen(prefix);
    snprintf(prefix + at, sizeof prefix - at, "[%u] ",
             static_cast<unsigned>(static_cast<unsigned long>(psThreadSelf())));
  }
  // If another thread wrote last, its unfinished line must not be continued, so this text begins
  // with a prefix of its own.
  if (!psThreadEqual(psThreadSelf(), p->lastWriter)) p->atLineStart = 1;
  p->lineBuf[0] = '\0';
  const char* at = text;
  while (*at != '\0') {
    const char* end = strchr(at, '\n');
    const size_t len = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
    // Blank lines are dropped: "a\n\nb\n" yields the two lines a and b.
    if (len > 0) append(p, prefix, at, len);
    if (end == nullptr) break;
    at = end + 1;
  }
  // append leaves the flag at 1, so the real state is set here at the end. After "abc" without a
  // newline, the same thread's next message starts without a prefix.
  p->atLineStart = endsLine ? 1 : 0;
}

int writeMessage(consoleObj_o* obj, char* text) {
  consoleObjPriv* p = obj->priv;
  pthread_mutex_lock(&p->mutex);
  conFormatMessage(p, text != nullptr ? text : "");
  flushBuffer(p);
  // Set only after formatting, which compares the previous writer with the current thread.
  p->lastWriter = psThreadSelf();
  pthread_mutex_unlock(&p->mutex);
  return 0;
}

void setBool(consoleObj_o* obj, consBoolIds_t id, int value) { *flagCell(obj->priv, id) = value; }
int getBool(consoleObj_o* obj, consBoolIds_t id) { return *flagCell(obj->priv, id); }

// The callback list's item destructor: tells the callback, frees the item.
void removeItem(void* data) {
  auto* item = static_cast<consoleCallbackItem*>(data);
  if (item == nullptr) return;
  item->callback(consCallbackRemoved, nullptr, item->context);
  rvqFree(item, trSrcFile, __LINE__);
}

void* installConsoleCallback(consoleObj_o* obj, consoleCallback_t callback, void* context) {
  consoleObjPriv* p = obj->priv;
  if (callback == nullptr) return nullptr;
  pthread_mutex_lock(&p->mutex);
  void* handle = nullptr;
  if (p->callbacks == nullptr) p->callbacks = new_LinkedList(removeItem, 0);
  auto* item = p->callbacks != nullptr
                   ? static_cast<consoleCallbackItem*>(
                         rvqMalloc(sizeof(consoleCallbackItem), trSrcFile, __LINE__))
                   : nullptr;
  if (item != nullptr) {
    item->callback = callback;
    item->context = context;
    // The callback is told of its installation before it enters the list. If the insertion then
    // fails it is told of its removal, so the two notices always come in pairs.
    callback(consCallbackInstalled, nullptr, context);
    handle = p->callbacks->llInsertAtBottom(p->callbacks, item);
    if (handle == nullptr) {
      item->callback(consCallbackRemoved, nullptr, context);
      rvqFree(item, trSrcFile, __LINE__);
    }
  }
  pthread_mutex_unlock(&p->mutex);
  // The list node serves as the handle for removeConsoleCallback. It is null when no callback was
  // given or memory ran out, and it must not be used again after removal.
  return handle;
}

void removeConsoleCallback(consoleObj_o* obj, void* handle) {
  consoleObjPriv* p = obj->priv;
  pthread_mutex_lock(&p->mutex);
  if (p->callbacks != nullptr && handle != nullptr)
    p->callbacks->llDeleteItem(p->callbacks, static_cast<llNode_t*>(handle));
  pthread_mutex_unlock(&p->mutex);
}

}  // namespace

consoleObj_o* new_ConsoleObj(unsigned short flags, const char* programName, const char* logName,
                             const char* pruneName, unsigned short retentionDays) {
  // Bit 0 of the flags must be set: 1 or 3 makes an object, 2 gives null.
  if ((flags & 1) == 0) return nullptr;
  // One zeroed block holds the public part with the private part right behind it, so a single
  // rvqFree releases both, and the line buffer and callback list start out empty.
  void* mem = rvqCalloc(1, sizeof(consoleObj_o) + sizeof(consoleObjPriv), trSrcFile, __LINE__);
  if (mem == nullptr) return nullptr;
  auto* obj = static_cast<consoleObj_o*>(mem);
  obj->priv = reinterpret_cast<consoleObjPriv*>(obj + 1);
  obj->reset = resetConsObj;
  obj->writeMessage = writeMessage;
  obj->setBool = setBool;
  obj->getBool = getBool;
  obj->installConsoleCallback = installConsoleCallback;
  obj->removeConsoleCallback = removeConsoleCallback;
  consoleObjPriv* p = obj->priv;
  pthread_mutex_init(&p->mutex, nullptr);
  p->flags = flags;
  p->lastWriter = psThreadSelf();
  p->boolFlags0 = 1;
  obj->reset(obj, programName, logName, pruneName, retentionDays);
  return obj;
}

void delete_ConsoleObj(consoleObj_o* obj) {
  if (obj == nullptr) return;
  consoleObjPriv* p = obj->priv;
  pthread_mutex_lock(&p->mutex);
  // The web log stream is shared by the process. Once it is closed and null, conLogMessage drops
  // whatever other objects still send there.
  if (p->logToFile) CloseLogFile(webLogFile.stream);
  LinkedList_t* callbacks = p->callbacks;
  p->callbacks = nullptr;
  pthread_mutex_unlock(&p->mutex);
  pthread_mutex_destroy(&p->mutex);
  // Deleted after the mutex is released, so the removal notices run without the lock. The object's
  // memory is still valid then, as it is freed last.
  if (callbacks != nullptr) delete_LinkedList(callbacks);
  rvqFree(obj, trSrcFile, __LINE__);
}

// The reference lets the caller's own variable become null on success, so a second call finds
// nothing to close and returns 0.
int CloseLogFile(FILE*& stream) {
  if (stream == nullptr) return 0;
  if (fflush(stream) != 0) return -1;
  if (fclose(stream) != 0) return -1;
  stream = nullptr;
  return 0;
}

int consolePrintfCallback(consoleMsg_t kind, char* text, void*) {
  switch (kind) {
    case consCallbackInstalled:
    case consCallbackRemoved:
      return 0;
    case consMessage:
      if (text == nullptr) return -1;
      // The text is passed as an argument and not as the format, so a percent sign in a message
      // prints as it stands.
      printf("%s", text);
      return 0;
  }
  return -1;
}

// Null brings back the web log or stderr.
void consSetOutputSeam(void (*out)(int, const char*)) { outputSeam = out; }
