// The trace object, the class and aggregate tables, the trace file with its
// header, wrap and segment files, the line writer, and the byte-string printer
// that needs the writer's wrap check.
#include "common/ut/trobject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio_ext.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/string/match.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/ut/errlog.h"
#include "common/ut/nfdate.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "trobject.cpp";

TraceObject* traceObj = nullptr;

// The wrap lock: guards every write to a wrapping file together with its wrap
// check and header update. A retired lock is never freed, only marked absent,
// so that a writer that raced with a close never touches freed memory.
MutexDesc* wrapMutex = nullptr;
int wrapMutexExists = 0;

#define TR_CLASS(name, var, comm) {name, &var, comm},
const TrClass ClassTable[] = {
#include "common/unx/trclasses.def"
    {nullptr, nullptr, 0},
};
#undef TR_CLASS

const TrAggrClass AggrTable[] = {
    {"ALL_API", "API API_DETAIL"},
    {"ALL_BACK", "INCR TXN POLICY PFM PFM_DETAIL"},
    {"ALL_COMPRESS", "COMPRESS COMPRESS_DETAIL"},
    {"ALL_CACHEDB", "BACACHE CACHEDB BTREEDB"},
    {"ALL_FILE", "DIROPS FILEOPS FIOATTRIBS OFSFILENAME"},
    {"ALL_IMAGE",
     "IMAGE APPL API API_DETAIL DISKMAP DISKMAP_DETAIL IMAGETHREAD IMAGE_DETAIL SNAPSHOT "
     "SNAPSHOT_DETAIL SNAPSHOT_DRIVER SNAPSHOT_DRIVER_DETAIL"},
    {"ALL_JBB",
     "JBBSERVICE JBBDAEMON JBBFILEMON JBBDBACCESS JBBFSNOTIFY JBBNPCOMM JBBVERBINFO JBBDBINFO "
     "JBBCOMM JBBQUERY"},
    {"ALL_NAS", "NAS NAS_DETAIL APPL API API_DETAIL"},
    {"ALL_ZEL", "ZEL ZEL_DETAIL APPL"},
    {"QD9HW", "APPL C2C QD9 DISKMAP HCI HWVM IMAGE SBRM SNAPSHOT UTIL HDW"},
    {"QD9HW_DETAIL", "QD9HW QD9_DETAIL ALL_IMAGE HCI HCI_DETAIL LSM SESSION VERBINFO HDW_DETAIL"},
    {"ALL_PROC", "ALL_BACK ALL_FILE ALL_SESS"},
    {"ALL_SESS", "SESSION VERBINFO SESSVERB VERBADMIN VERBDETAIL C2C"},
    {"ALL_SNAPSHOT", "SNAPSHOT SNAPSHOT_DETAIL SNAPSHOT_DRIVER SNAPSHOT_DRIVER_DETAIL"},
    {"ALL_VSS",
     "VSS OBJENUM ALL_SNAPSHOT SBRM C2C RESTFILECOPY RESTORE UTIL HCI HCI_DETAIL GROUPS DISKMAP "
     "DISKMAP_DETAIL WIN2K"},
    {"DEVELOP", "SERVICE -TIMESTAMP"},
    {"MOBILE", "DELTA ENCRYPT -TIMESTAMP"},
    {"NETWARE", "SMSDEBUG SMS_DETAIL TXN TID"},
    {"OPTIONS", "CONFIG"},
    {"PERFORM", "CONFIG STATS"},
    {"SERVICE",
     "ALL -NLS -COMMDETAIL -COMMFULL -DIRDETAIL -MEMORY -MEMDETAIL -VERBDETAIL -MAC_DETAIL "
     "-INCLEXCL_DETAIL -CLIENTTYPE -PROXY_DETAIL -EXTRC_DETAIL -DEBUG -PFM_DETAIL -VSS_DETAIL "
     "-XATTR_DETAIL -WARNFAILED -BTREEDB -SMSIGNALHANDLER"},
    {"SCHEDULER", "SERVICE -THREAD_STATUS -PFM -PFM_DETAIL INCLEXCL_DETAIL"},
    {"SUBFILE", "DELTA DELTASTAT TXN"},
    {nullptr, nullptr},
};

namespace {

TraceObject theTraceObject;

constexpr double kMegabyte = 1048576.0;
constexpr int kMaxNameLen = 1023;    // TRACEFILE value
constexpr int kHeaderLineMax = 256;  // first line read back from a wrapping file

const char kBuildDate[] = __DATE__ " " __TIME__;
const char kEndMarker[] = "\nEND OF DATA\n\n";

// Set while this thread holds the wrap lock. A trace line that the locking
// itself produces (a lock failure is logged through the trace) is dropped
// instead of taking the lock again.
thread_local int tlsHoldsWrap = 0;

// Whether the open trace file was opened as a wrapping file. The writers go by
// this rather than by wrapOn, so that a size setting that arrives after the
// file is open never sends wrap-mode writes into a file without a header.
std::atomic<bool> fileWraps{false};

// Holds the wrap lock for one write; owns() is false when the file no longer
// wraps or this thread already holds it.
class WrapGuard {
 public:
  WrapGuard() {
    if (tlsHoldsWrap || !wrapMutexExists || !wrapMutex) return;
    if (pkAcquireMutex(wrapMutex) != 0) return;
    tlsHoldsWrap = 1;
    held_ = true;
  }
  ~WrapGuard() { release(); }
  void release() {
    if (!held_) return;
    held_ = false;
    tlsHoldsWrap = 0;
    pkReleaseMutex(wrapMutex);
  }
  bool owns() const { return held_; }
  WrapGuard(const WrapGuard&) = delete;
  WrapGuard& operator=(const WrapGuard&) = delete;

 private:
  bool held_ = false;
};

// The output lock: every writer holds it shared while it uses outStream, and
// whoever opens, closes or replaces the stream holds it exclusive, so that no
// writer is left with a stream that was closed under it. It comes before the
// wrap lock and traceMutex. A waiting close goes before new writers: writers
// that trace without pause would otherwise keep it out for good.
class OutputLock {
 public:
  void lockShared() {
    std::unique_lock<std::mutex> hold(m_);
    free_.wait(hold, [this] { return !writing_ && closersWaiting_ == 0; });
    ++readers_;
  }
  void unlockShared() {
    std::lock_guard<std::mutex> hold(m_);
    if (--readers_ == 0 && closersWaiting_ > 0) free_.notify_all();
  }
  void lock() {
    std::unique_lock<std::mutex> hold(m_);
    ++closersWaiting_;
    free_.wait(hold, [this] { return !writing_ && readers_ == 0; });
    --closersWaiting_;
    writing_ = true;
  }
  void unlock() {
    std::lock_guard<std::mutex> hold(m_);
    writing_ = false;
    free_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable free_;
  int readers_ = 0;         // writers of lines holding it shared
  int closersWaiting_ = 0;  // threads waiting to hold it exclusive
  bool writing_ = false;    // held exclusive
};

OutputLock& outputLock() {
  static OutputLock lock;
  return lock;
}
// Set while this thread holds the output lock in either mode: a writer whose
// wrap check switches segments, or a line traced while the output is opened
// or closed, does not take it again.
thread_local int tlsHoldsOutput = 0;

class OutputGuard {
 public:
  enum Mode { kShared, kExclusive };
  explicit OutputGuard(Mode mode) : mode_(mode) {
    if (tlsHoldsOutput) return;
    if (mode_ == kExclusive)
      outputLock().lock();
    else
      outputLock().lockShared();
    tlsHoldsOutput = 1;
    held_ = true;
  }
  ~OutputGuard() {
    if (!held_) return;
    tlsHoldsOutput = 0;
    if (mode_ == kExclusive)
      outputLock().unlock();
    else
      outputLock().unlockShared();
  }
  OutputGuard(const OutputGuard&) = delete;
  OutputGuard& operator=(const OutputGuard&) = delete;

 private:
  Mode mode_;
  bool held_ = false;
};

bool isStdStream(FILE* f) { return f == stdout || f == stderr; }

// outStream changes under the output lock held exclusive, or in a segment
// switch under the wrap lock; the output gate reads it without a lock.
FILE* currentStream() { return __atomic_load_n(&traceObj->outStream, __ATOMIC_ACQUIRE); }
void setStream(FILE* f) { __atomic_store_n(&traceObj->outStream, f, __ATOMIC_RELEASE); }

// The states every writer tests without a lock (traceActive, consoleOn,
// stdoutAllowed, traceBegun, commTracing, firstEnable) change while other
// threads write lines: trace control switches them at run time. Each is read
// and written whole through these.
int loadState(const int& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }
void storeState(int& field, int value) { __atomic_store_n(&field, value, __ATOMIC_RELEASE); }

void initWrapMutex() {
  if (!wrapMutex) wrapMutex = pkCreateMutex();
  wrapMutexExists = wrapMutex != nullptr;
}

void boundedCopy(char* dst, size_t cap, const char* src) {
  size_t n = strlen(src);
  if (n >= cap) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void upperAscii(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

bool isDestinationWord(const char* s) {
  return strcasecmp(s, "STDOUT") == 0 || strcasecmp(s, "STDERR") == 0 ||
         strcasecmp(s, "CONSOLE") == 0;
}

// Local date and time of the line fields in the configured date and time
// formats, with milliseconds: "date time.mmm ".
int formatTimestamp(char* out, size_t cap) {
  nfDate now;
  long usec = 0;
  GetTimeOfDay(&now, &usec);
  char date[DATE_TEXT_SIZE], tod[TIME_TEXT_SIZE];
  dateFmt(&now, date, tod);
  return snprintf(out, cap, "%s %s.%03lu ", date, tod, static_cast<unsigned long>(usec / 1000));
}

const char* clientTypeTag(cliType_t type) {
  static const char* const kTags[] = {
      "[ctCLBackup  ]", "[ctCLAdmin   ]", "[ctGUIBackup ]", "[ctODBCDriver]", "[ctCLAPI     ]",
      "[ctCLSpaceMGT]", "[ctDICAD     ]", "[ctDIWebClien]", "[ctJBBDaemon ]", "[ctUtlAppl   ]",
      "[ctCLUtlAppl ]", "[ctGUIUtlAppl]", "[ctDIJavaGUI ]",
  };
  int t = static_cast<int>(type);
  if (t < 0 || t >= static_cast<int>(sizeof kTags / sizeof kTags[0])) return "[ctUnkown    ]";
  return kTags[t];
}

// Whether path is a symbolic link, or cannot be examined although it exists.
bool isSymLinkOrUnexaminable(const char* path) {
  int rc = psIsFileSymLink(const_cast<char*>(path), nullptr);
  if (rc == RC_OK) return true;
  return rc != RC_NOT_FOUND && errno != ENOTDIR;
}

// A catalogue message copied to the error log (warnings and worse).
void logMessage(int msgNum, ...) {
  char* text = nullptr;
  va_list args;
  va_start(args, msgNum);
  nlLogvsprintf(text, msgNum, args);
  va_end(args);
  if (text) rvqFree(text, trSrcFile, __LINE__);
}

// Removes a symbolic link found where the trace file should be and reports
// it; always 959: nothing is stored and the trace does not start.
int refuseSymLink(const char* name, const char* path) {
  char target[PS_SYMLINK_TARGET_SIZE] = "";
  psIsFileSymLink(const_cast<char*>(path), target);
  if (psDeleteSymLink(const_cast<char*>(path)) == RC_OK) {
    nlprintf(1193, name);
    nlprintf(1190, name, target);
    logMessage(1193, name);
    logMessage(1190, name, target);
  } else {
    nlprintf(1193, name);
    nlprintf(1191, path);
  }
  return RC_SYMLINK;
}

// The absolute form of a trace file name: unchanged when it holds a "/";
// else the current directory, "/", and the name without leading blanks.
void makeAbsolute(const char* name, char* out, size_t cap) {
  if (strchr(name, '/')) {
    boundedCopy(out, cap, name);
    return;
  }
  std::string plain(name);
  std::string built(PS_CURRENT_PATH_DIR_SIZE + plain.size() + 2, '\0');
  psBuildCurrentPath(&built[0], &plain[0]);
  boundedCopy(out, cap, built.c_str());
}

// Takes a name out of one pair of single or double quotes; unquoted names are
// copied as they are. False on a broken quote.
bool unquote(const char* name, char* out, size_t cap) {
  if (*name != '"' && *name != '\'') {
    boundedCopy(out, cap, name);
    return true;
  }
  char token[1280];
  char* cursor = const_cast<char*>(name);
  if (GetQuotedToken(&cursor, token) != 0) return false;
  boundedCopy(out, cap, token);
  return true;
}

// Opens a trace file as the program's own regular file only: a link swapped
// in after the name was checked cannot redirect the trace (ELOOP), and a FIFO
// or another user's file planted at the name is refused. A new file is its
// owner's alone: a trace of a root-run client holds names and file bytes that
// other users may not read.
FILE* openNoFollow(const char* path, int flags, const char* mode) {
  return psOpenOwnStream(path, flags, mode, 0600);
}

// Writes nextWrite (the current position) into the header at offset 12 and
// returns to it.
void SetNextWrite(FILE* f) {
  TraceObject* t = traceObj;
  long pos = ftell(f);
  if (pos < 0) return;
  t->nextWrite = static_cast<unsigned>(pos);
  fseek(f, 12, SEEK_SET);
  fprintf(f, "%-12lu", static_cast<unsigned long>(t->nextWrite));
  fseek(f, t->nextWrite, SEEK_SET);
}

// Before len bytes go to a wrapping file: wraps to the start of the data area,
// or switches to the next segment file, when they would pass the limit.
// Runs under the wrap lock.
void ckwrap(int len) {
  TraceObject* t = traceObj;
  double need = static_cast<double>(t->nextWrite) + 17 + len;
  unsigned limit = t->traceMax;
  if (t->segCount > 1) limit = (t->curSeg == t->segCount) ? t->lastSegSize : t->traceSegSize;
  if (need / kMegabyte > static_cast<double>(limit)) {
    fseek(t->outStream, t->nextWrite, SEEK_SET);
    if (t->segCount < 2)
      fputs("\nContinued at beginning of file\n\n", t->outStream);
    else
      fprintf(t->outStream, "\nContinued at beginning of segment %lu\n\n",
              static_cast<unsigned long>(t->curSeg % t->segCount + 1));
    fflush(t->outStream);
    t->nextWrite = t->dataStart;
    if (t->segCount > 1) {
      t->segSwitching = 1;
      fflush(t->outStream);
      trClose(0);
      t->prevSeg = t->curSeg;
      t->curSeg = t->curSeg % t->segCount + 1;
      char base[TR_BASENAME_LEN];
      boundedCopy(base, sizeof base, t->baseFileName);
      trBegin(base, 1);
      t->segSwitching = 0;
    }
  }
  if (t->outStream) fseek(t->outStream, t->nextWrite, SEEK_SET);
}

// The form trBegin uses: no link check; the base name is kept until a reset.
int trSetTraceFileNameNoLink(char* name) {
  TraceObject* t = traceObj;
  if (!name || !*name || strlen(name) >= 1024) {
    printf("Invalid trace file name\n");
    return -1;
  }
  char plain[TR_BASENAME_LEN];
  if (!unquote(name, plain, sizeof plain)) {
    printf("Invalid trace file name\n");
    return -1;
  }
  if (isDestinationWord(plain)) {
    boundedCopy(t->fileName, sizeof t->fileName, plain);
    return 0;
  }
  if (t->baseFileName[0] == '\0') makeAbsolute(plain, t->baseFileName, sizeof t->baseFileName);
  if (t->segCount > 1)
    snprintf(t->fileName, sizeof t->fileName, "%s.%d", t->baseFileName,
             static_cast<int>(t->curSeg));
  else
    boundedCopy(t->fileName, sizeof t->fileName, t->baseFileName);
  return 0;
}

// Opens a wrapping trace file: continues it when its header fits the current
// limits, else creates it anew. Null when it cannot be opened; *linked is
// set when a symbolic link stands in the way.
FILE* openWrapping(bool* linked) {
  TraceObject* t = traceObj;
  FILE* f = openNoFollow(t->fileName, O_RDWR, "r+");
  if (!f && errno == ELOOP) {
    *linked = true;
    return nullptr;
  }
  if (f) {
    struct stat st;
    char first[kHeaderLineMax + 1] = {0};
    unsigned long recNext = 0, recMax = 0;
    // The recorded offset must also lie inside the file's data area, so that
    // a damaged header cannot send writes into the header or far past the end.
    bool ok = psFstat(fileno(f), &st) == 0 && fgets(first, sizeof first, f) != nullptr &&
              sscanf(first, "KVR Trace   %lu %lu", &recNext, &recMax) == 2 &&
              static_cast<double>(st.st_size) <= static_cast<double>(t->traceMax) * kMegabyte &&
              recMax <= t->traceMax && t->segCount <= 1 &&
              recNext <= static_cast<unsigned long>(st.st_size);
    long afterFirst = ok ? ftell(f) : -1;
    if (ok && afterFirst >= 0 && recNext >= static_cast<unsigned long>(afterFirst)) {
      t->dataStart = static_cast<unsigned>(afterFirst);
      t->nextWrite = static_cast<unsigned>(recNext);
      fseek(f, 24, SEEK_SET);
      fprintf(f, "%-10lu Orvane Quelm Stovarn 5.5.4.00   Build date: %s\n\n",
              static_cast<unsigned long>(t->traceMax), kBuildDate);
      fflush(f);
      fseek(f, t->nextWrite, SEEK_SET);
      return f;
    }
    fclose(f);
  }
  f = openNoFollow(t->fileName, O_RDWR | O_CREAT | O_TRUNC, "w+");
  if (!f) {
    if (errno == ELOOP) *linked = true;
    return nullptr;
  }
  fputs("KVR Trace   ", f);
  fputs("123456789012", f);
  fprintf(f, "%-10lu Orvane Quelm Stovarn 5.5.4.00   Build date: %s\n\n",
          static_cast<unsigned long>(t->traceMax), kBuildDate);
  setStream(f);  // SetNextWrite reads the object's stream position
  SetNextWrite(f);
  t->dataStart = t->nextWrite;
  return f;
}

// Writes one piece to the current output without line fields. The caller
// holds the wrap lock for a wrapping file. Negative on a failed write.
int writeOut(FILE* out, const char* a, const char* b) { return fprintf(out, "%s%s", a, b); }

// The output as a writer sees it on entry. The mode is read first: a close
// clears the stream before it clears the mode, so a writer that sees the mode
// of a closed wrapping file as "not wrapping" also sees no stream, and one that
// sees "wrapping" re-checks the stream under the wrap lock.
struct OutputView {
  bool wraps;
  FILE* out;
};
OutputView viewOutput() {
  OutputView v;
  v.wraps = fileWraps.load(std::memory_order_acquire);
  v.out = currentStream();
  return v;
}

// Sends text to the console callback as one line.
int toConsole(const char* text) {
  TraceObject* t = traceObj;
  if (!t->consoleCb) return 0;
  t->consoleCb(trConsoleText, text, t->consoleCbArg);
  return static_cast<int>(strlen(text));
}

// The thread-change line goes out on its own, before the line it belongs to.
void writeThreadChange(const char* line) {
  TraceObject* t = traceObj;
  OutputView v = viewOutput();
  if (loadState(t->consoleOn)) {
    toConsole(line);
  } else if (!v.out) {
    return;
  } else if (isStdStream(v.out)) {
    if (loadState(t->stdoutAllowed)) fputs(line, v.out);
  } else if (!v.wraps) {
    fputs(line, v.out);
  } else {
    WrapGuard guard;
    if (!guard.owns() || !t->outStream) return;
    fflush(t->outStream);
    ckwrap(68);
    if (!t->outStream) return;
    fputs(line, t->outStream);
    fflush(t->outStream);
    SetNextWrite(t->outStream);
  }
}

// Ends tracing after a failed write on stream. What the stream could not write
// is dropped, so that the close does not fail over it a second time. Called
// without the output lock; a stream that another thread ended or replaced
// meanwhile is left alone.
void writeFailed(FILE* stream, bool raw, int err) {
  char name[TR_FILENAME_LEN];
  {
    OutputGuard only(OutputGuard::kExclusive);
    if (traceObj->outStream != stream) return;
    if (!isStdStream(stream)) __fpurge(stream);
    boundedCopy(name, sizeof name, traceObj->fileName);
    trReset(1);
  }
  if (raw)
    printf("Unable to write to trace file %s error is (%d) %s. Tracing disabled.\n", name, err,
           strerror(err));
  else
    printf("Unable to write to trace file %s. Tracing disabled.\n", name);
}

constexpr int kMaxAggrDepth = 16;
thread_local int tlsAggrDepth = 0;

// Resolves a flag list left to right; recursive through aggregates.
int ResolveName(char* flags, int on, int quiet, const TrClass* classes, const TrAggrClass* aggrs) {
  char* p = flags;
  char token[TR_TOKEN_MAX + 1];
  while (trNextToken(&p, token)) {
    upperAscii(token);
    char* name = token;
    bool negated = false;
    if (*name == '-') {
      negated = true;
      ++name;
    }
    unsigned char value = (on && !negated) ? 1 : 0;
    int idx;
    if (strcmp(name, "ALL") == 0) {
      for (const TrClass* c = classes; c->name; ++c)
        if (c->flag != &TR_TIMESTAMP && c->flag != &TR_PREFIX) *c->flag = value;
    } else if ((idx = FindAggregate(name, aggrs)) >= 0) {
      // A caller's table may nest aggregates in a cycle; such a list ends
      // as an invalid one instead of recursing without end.
      if (tlsAggrDepth >= kMaxAggrDepth) {
        if (!quiet) printf("Invalid trace flag: %s\n", token);
        return -1;
      }
      char members[1024];
      boundedCopy(members, sizeof members, aggrs[idx].members);
      ++tlsAggrDepth;
      int rc = ResolveName(members, value, quiet, classes, aggrs);
      --tlsAggrDepth;
      if (rc != 0) return rc;
    } else if ((idx = FindSimple(name, classes)) >= 0) {
      *classes[idx].flag = value;
    } else {
      if (!quiet) printf("Invalid trace flag: %s\n", token);
      return -1;
    }
  }
  return 0;
}

}  // namespace

int trNextToken(char** cursor, char* token) {
  char* p = *cursor;
  while (*p == ' ') ++p;
  if (!*p) {
    *cursor = p;
    return 0;
  }
  int n = 0;
  while (p[n] && p[n] != ' ') ++n;
  int kept = n > TR_TOKEN_MAX ? TR_TOKEN_MAX : n;
  memcpy(token, p, kept);
  token[kept] = '\0';
  *cursor = p + n;
  return 1;
}

int FindSimple(char* name, const TrClass* table) {
  for (int i = 0; table[i].name; ++i)
    if (strcmp(table[i].name, name) == 0) return i;
  return -1;
}

int FindAggregate(char* name, const TrAggrClass* table) {
  for (int i = 0; table[i].name; ++i)
    if (strcmp(table[i].name, name) == 0) return i;
  return -1;
}

int new_TraceObject(cliType_t type, pthread_t creatorThread, void (*tidProc)(char*, char*)) {
  trErrnoGuard keep;
  if (traceObj) return 0;
  TraceObject* t = &theTraceObject;
  memset(t, 0, sizeof *t);
  for (const TrClass* c = ClassTable + 1; c->name; ++c) *c->flag = 0;
  trClearTestFlags();
  t->traceMutex = pkCreateMutex();
  t->lastThread = creatorThread;
  t->clientType = type;
  t->firstEnable = 1;
  t->stdoutAllowed = 1;
  t->curSeg = 1;
  t->tidProc = tidProc;
  // Lines reach the output only through a trace object, so the seam's macro
  // needs its writer from here on.
  trSetLineWriter(trVPrintf);
  trSetStrWriter(trPrintStr);
  trSetNlsWriter(trVNlsPrintf);
  traceObj = t;
  return 0;
}

void delete_TraceObject() {
  trErrnoGuard keep;
  if (!traceObj) return;
  MutexDesc* m = traceObj->traceMutex;
  traceObj->traceMutex = nullptr;
  traceObj = nullptr;
  pkDestroyMutex(m);
  // As a reset does: the ERROR class keeps its flag.
  for (const TrClass* c = ClassTable + 1; c->name; ++c) *c->flag = 0;
  trClearTestFlags();
}

int trEnable(char* flags, int quiet, const TrClass* classes, const TrAggrClass* aggrs) {
  trErrnoGuard keep;
  TraceObject* t = traceObj;
  if (t && __atomic_exchange_n(&t->firstEnable, 0, __ATOMIC_ACQ_REL)) {
    TR_PREFIX = 1;
    TR_TIMESTAMP = 1;
  }
  int rc = flags ? ResolveName(flags, 1, quiet, classes, aggrs) : 0;
  if (t) {
    int comm = 0;
    for (const TrClass* c = classes; c->name; ++c)
      if (c->comm && *c->flag) comm = 1;
    storeState(t->commTracing, comm);
    storeState(t->traceActive, 1);
  }
  return rc;
}

int trEnable(char* flags, int quiet) { return trEnable(flags, quiet, ClassTable, AggrTable); }

int trSetTraceFileName(char* name) {
  trErrnoGuard keep;
  TraceObject* t = traceObj;
  if (!name || !*name || strlen(name) > kMaxNameLen) {
    nlprintf(1824);
    return -1;
  }
  if (!t || t->fileName[0]) return 0;
  pkAcquireMutex(t->traceMutex);
  char plain[TR_BASENAME_LEN];
  char path[TR_FILENAME_LEN];
  if (!unquote(name, plain, sizeof plain)) {
    pkReleaseMutex(t->traceMutex);
    nlprintf(1824);
    return -1;
  }
  if (isDestinationWord(plain)) {
    boundedCopy(t->fileName, sizeof t->fileName, plain);
    pkReleaseMutex(t->traceMutex);
    return 0;
  }
  makeAbsolute(plain, path, sizeof path);
  if (isSymLinkOrUnexaminable(path)) {
    pkReleaseMutex(t->traceMutex);
    return refuseSymLink(plain, path);
  }
  boundedCopy(t->fileName, sizeof t->fileName, path);
  pkReleaseMutex(t->traceMutex);
  return 0;
}

namespace {

// Opens the output named by fileName and starts the trace; the caller holds the
// output lock exclusive. *showBanner is set when the banner lines are due.
int openOutput(int banner, bool* showBanner) {
  TraceObject* t = traceObj;
  pkAcquireMutex(t->traceMutex);
  if (t->outStream) {  // another thread opened it meanwhile
    pkReleaseMutex(t->traceMutex);
    return 0;
  }
  bool isFile = false;
  if (strcasecmp(t->fileName, "CONSOLE") == 0) {
    if (t->consoleCb) {
      if (t->consoleCb(trConsoleOpen, nullptr, t->consoleCbArg) == 0) {
        storeState(t->consoleOn, 1);
        t->wrapOn = 0;
        storeState(t->traceActive, 1);
        setStream(stderr);
        printf("Tracing to stderr\n");
      } else {
        storeState(t->consoleOn, 0);
      }
    }
  } else if (strcasecmp(t->fileName, "STDOUT") == 0) {
    t->wrapOn = 0;
    setStream(stdout);
    trPrintf(trSrcFile, __LINE__, "Tracing to stdout\n");
  } else if (strcasecmp(t->fileName, "STDERR") == 0) {
    t->wrapOn = 0;
    setStream(stderr);
    trPrintf(trSrcFile, __LINE__, "Tracing to stderr\n");
  } else {
    isFile = true;
    bool linked = false;
    FILE* f = nullptr;
    // A segment switch keeps the mode: writers waiting for the wrap lock go on
    // as writers of a wrapping file.
    if (!t->segSwitching) fileWraps = false;
    if (!t->wrapOn) {
      f = openNoFollow(t->fileName, O_WRONLY | O_APPEND | O_CREAT, "a");
      if (!f && errno == ELOOP) linked = true;
      if (f) {
        fprintf(
            f,
            "KVR Trace   Orvane Quelm Stovarn 5.5.4.00  \nBuild Date: %s\nBEGINNING NEW TRACE\n\n",
            kBuildDate);
        fflush(f);
        setStream(f);
      }
    } else {
      if (!wrapMutexExists) initWrapMutex();
      fileWraps = true;  // before any writer can see the stream
      f = openWrapping(&linked);
      if (f) {
        setStream(f);
        if (!t->segSwitching) {
          ckwrap(21);
          if (t->outStream) {
            fputs("BEGINNING NEW TRACE\n\n", t->outStream);
            SetNextWrite(t->outStream);
          }
        } else {
          fprintf(f, "Continued from end of segment %lu\n\n",
                  static_cast<unsigned long>(t->prevSeg));
          fflush(f);
          SetNextWrite(f);
        }
      }
    }
    if (!f) {
      fileWraps = false;
      char failed[TR_FILENAME_LEN];
      boundedCopy(failed, sizeof failed, t->fileName);
      pkReleaseMutex(t->traceMutex);
      if (linked) {
        // A link put in place after the name was checked: refused as the
        // name check refuses one, and nothing is traced there.
        t->fileName[0] = '\0';
        t->baseFileName[0] = '\0';
        return refuseSymLink(failed, failed);
      }
      if (loadState(t->stdoutAllowed)) printf("Unable to open trace output file %s\n", failed);
      trReset(1);
      return RC_TRACE_OPEN_FAILED;
    }
  }
  if (isFile && !loadState(t->traceBegun)) {
    if (t->sizeGiven) {
      TR_TIMESTAMP = 1;
      TR_PREFIX = 1;
    }
    *showBanner = banner != 0;
    storeState(t->traceActive, 1);
  }
  storeState(t->traceBegun, 1);
  pkReleaseMutex(t->traceMutex);
  return 0;
}

}  // namespace

int trBegin(char* name, int banner) {
  trErrnoGuard keep;
  TraceObject* t = traceObj;
  if (!t) return -1;
  int rc = trSetTraceFileNameNoLink(name);
  if (rc != 0) return rc;
  if (currentStream()) return 0;

  bool showBanner = false;
  {
    OutputGuard opening(OutputGuard::kExclusive);
    rc = openOutput(banner, &showBanner);
  }
  if (rc != 0) return rc;
  // The banner goes out after traceMutex and the output lock are released: a
  // write to a wrapping file takes the wrap lock, which comes before traceMutex.
  if (showBanner) {
    nfDate now;
    dateLocal(&now);
    char date[DATE_TEXT_SIZE], tod[TIME_TEXT_SIZE];
    dateFmt(&now, date, tod);
    trPrintf(trSrcFile, __LINE__, "Tracing to file: %s\n", t->fileName);
    trPrintf(trSrcFile, __LINE__, "Tracefile maximum length set to %lu MB.\n",
             static_cast<unsigned long>(t->traceMax));
    trPrintf(trSrcFile, __LINE__,
             "----------------------------------------------------------------\n%s %s - Trace "
             "begun.\n",
             date, tod);
  }
  return 0;
}

int trSetMaxTraceSize(unsigned m) {
  trErrnoGuard keep;
  TraceObject* t = traceObj;
  if (!t) return 0;
  if (m == 0) {
    t->wrapOn = 0;
    t->traceMax = 0;
    t->sizeGiven = 1;
    return 0;
  }
  t->traceMax = m;
  t->sizeGiven = 1;
  if (t->traceSegSize == 0 && m > 1000)
    trSetMaxTraceSegSize(1000);
  else if (t->traceSegSize != 0)
    trSetMaxTraceSegSize(t->traceSegSize);
  if (!wrapMutexExists) initWrapMutex();
  t->wrapOn = 1;
  return 0;
}

int trSetMaxTraceSegSize(unsigned s) {
  trErrnoGuard keep;
  TraceObject* t = traceObj;
  if (!t) return 0;
  if (s == 0) {
    t->traceSegSize = 0;
    t->lastSegSize = 0;
    t->curSeg = 1;
    t->prevSeg = 0;
    t->segSwitching = 0;
    t->segCount = 0;
    t->sizeGiven = 1;
    return 0;
  }
  if (t->traceMax == 0) {
    t->segCount = TR_UNBOUNDED_SEGS;
    t->lastSegSize = s;
  } else {
    if (s > t->traceMax) s = t->traceMax;
    t->segCount = (t->traceMax - 1) / s + 1;
    t->lastSegSize = t->traceMax % s;
    if (t->lastSegSize == 0) t->lastSegSize = s;
  }
  t->traceSegSize = s;
  t->sizeGiven = 1;
  if (!wrapMutexExists) initWrapMutex();
  t->wrapOn = 1;
  return 0;
}

void trStartTracing() {
  if (traceObj && traceObj->fileName[0]) storeState(traceObj->traceActive, 1);
}

void trStopTracing() {
  if (traceObj) storeState(traceObj->traceActive, 0);
}

void trReset(int close) {
  trErrnoGuard keep;
  TraceObject* t = traceObj;
  if (!t) return;
  // A close waits for the writes in progress and keeps new writers out until
  // the stream is gone.
  std::optional<OutputGuard> closing;
  if (close) closing.emplace(OutputGuard::kExclusive);
  std::optional<WrapGuard> writers;
  if (close && (t->wrapOn || fileWraps)) writers.emplace();
  pkAcquireMutex(t->traceMutex);
  for (const TrClass* c = ClassTable + 1; c->name; ++c) *c->flag = 0;
  if (close) trClose(0);
  t->traceMax = 0;
  t->traceSegSize = 0;
  t->wrapOn = 0;
  t->sizeGiven = 0;
  storeState(t->traceBegun, 0);
  storeState(t->firstEnable, 1);
  t->baseFileName[0] = '\0';
  pkReleaseMutex(t->traceMutex);
}

void trClose(int reset) {
  trErrnoGuard keep;
  TraceObject* t = traceObj;
  if (!t) return;
  if (reset) trReset(0);
  OutputGuard closing(OutputGuard::kExclusive);
  if (!t->segSwitching) {
    if (t->consoleCb) t->consoleCb(trConsoleClose, nullptr, t->consoleCbArg);
    storeState(t->consoleOn, 0);
  }
  FILE* f = t->outStream;
  if (!f || isStdStream(f)) {
    setStream(nullptr);
    t->fileName[0] = '\0';
    return;
  }
  std::optional<WrapGuard> writers;
  if (fileWraps) writers.emplace();
  if (fileWraps && !t->segSwitching) {
    wrapMutexExists = 0;
    fseek(f, t->nextWrite, SEEK_SET);
    fputs("\nEND OF DATA - close\n\n", f);
  }
  setStream(nullptr);
  if (!t->segSwitching) fileWraps.store(false, std::memory_order_release);
  if (fclose(f) != 0)
    printf("Unable to close trace output file %s: %s \n", t->fileName, strerror(errno));
  t->fileName[0] = '\0';
}

void trSetNoStdout() {
  if (traceObj) storeState(traceObj->stdoutAllowed, 0);
}

void trInstallConsoleCallback(int (*cb)(trConsoleMsg_t, const char*, void*), void* arg) {
  if (!traceObj) return;
  traceObj->consoleCb = cb;
  traceObj->consoleCbArg = arg;
}

void trSetErrorProg(char* prog) {
  if (!traceObj) return;
  boundedCopy(traceObj->errorProg, sizeof traceObj->errorProg, prog ? prog : "");
}

char* trGetErrorProg() { return traceObj ? traceObj->errorProg : nullptr; }
int trIsCommTracingEnabled() { return traceObj ? loadState(traceObj->commTracing) : 0; }
char* trGetTraceFileName() { return traceObj ? traceObj->fileName : nullptr; }
int trGetTraceState() { return traceObj ? loadState(traceObj->traceActive) : 0; }
int trIsStarted() { return traceObj ? loadState(traceObj->traceBegun) : 0; }
int trTraceIsRunning() { return trIsStarted(); }

int trCanOutPut() {
  TraceObject* t = traceObj;
  if (!t || loadState(t->traceActive) != 1) return 0;
  FILE* out = currentStream();
  if (!out) return 0;
  return (loadState(t->stdoutAllowed) == 1 || loadState(t->consoleOn) == 1 || !isStdStream(out))
             ? 1
             : 0;
}

namespace {

// The line fields and the text to the output; the caller holds the output
// lock shared. *failed receives the stream a write failed on.
int writeWithFields(const char* text, FILE** failed) {
  TraceObject* t = traceObj;
  if (!currentStream()) return 0;
  char fields[160];
  size_t used = 0;
  fields[0] = '\0';
  if (TR_TIMESTAMP) {
    int n = formatTimestamp(fields, sizeof fields);
    if (n > 0) used = static_cast<size_t>(n) < sizeof fields ? n : sizeof fields - 1;
  }
  if (TR_PID && used < sizeof fields) {
    int n =
        snprintf(fields + used, sizeof fields - used, "[%.6u] ", static_cast<unsigned>(getpid()));
    if (n > 0) used += static_cast<size_t>(n);
  }
  if (TR_TID && t->tidProc && used < sizeof fields) {
    char line[256] = {0};
    char tid[64] = {0};
    t->tidProc(line, tid);
    if (line[0]) writeThreadChange(line);
    if (!currentStream()) return 0;
    int n = snprintf(fields + used, sizeof fields - used, "%s", tid);
    if (n > 0) used += static_cast<size_t>(n);
  }
  if (TR_CLIENTTYPE && used < sizeof fields) {
    int n = snprintf(fields + used, sizeof fields - used, "%s", clientTypeTag(t->clientType));
    if (n > 0) used += static_cast<size_t>(n);
  }
  if ((TR_TIMESTAMP || TR_PID || TR_TID) && used < sizeof fields) {
    snprintf(fields + used, sizeof fields - used, ": ");
  }

  OutputView v = viewOutput();
  if (loadState(t->consoleOn)) return toConsole(text);
  if (!v.out) return 0;
  int rc;
  if (!isStdStream(v.out) && v.wraps) {
    WrapGuard guard;
    if (!guard.owns() || !t->outStream) return 0;
    fflush(t->outStream);
    ckwrap(static_cast<int>(strlen(fields) + strlen(text)));
    if (!t->outStream) return 0;
    rc = writeOut(t->outStream, fields, text);
    if (rc >= 0 && fflush(t->outStream) == 0 && !ferror(t->outStream)) {
      SetNextWrite(t->outStream);
      fputs(kEndMarker, t->outStream);
      if (fflush(t->outStream) == 0) return rc;
    }
    *failed = t->outStream;
    return -1;
  }
  if (isStdStream(v.out)) {
    if (!loadState(t->stdoutAllowed)) return 0;
    rc = writeOut(v.out, fields, text);
    fflush(v.out);
  } else {
    rc = writeOut(v.out, fields, text);
    if (rc >= 0 && fflush(v.out) != 0) rc = -1;
  }
  if (rc < 0) *failed = v.out;
  return rc;
}

// The text unchanged to the output; the caller holds the output lock shared.
// *failed receives the stream a write failed on, *err the write's errno.
int writeRaw(const char* text, FILE** failed, int* err) {
  TraceObject* t = traceObj;
  OutputView v = viewOutput();
  if (loadState(t->consoleOn)) return toConsole(text);
  if (!v.out) return 0;
  int rc;
  if (!isStdStream(v.out) && v.wraps) {
    WrapGuard guard;
    if (!guard.owns() || !t->outStream) return 0;
    ckwrap(static_cast<int>(strlen(text)));
    if (!t->outStream) return 0;
    errno = 0;
    rc = writeOut(t->outStream, "", text);
    if (rc >= 0 && fflush(t->outStream) == 0 && !ferror(t->outStream)) {
      SetNextWrite(t->outStream);
      fputs(kEndMarker, t->outStream);
      if (fflush(t->outStream) == 0) return rc;
    }
    *err = errno;
    *failed = t->outStream;
    return -1;
  }
  if (isStdStream(v.out)) {
    if (!loadState(t->stdoutAllowed)) return 0;
    rc = writeOut(v.out, "", text);
    fflush(v.out);
  } else {
    errno = 0;
    rc = writeOut(v.out, "", text);
    if (rc >= 0 && fflush(v.out) != 0) rc = -1;
    *err = errno;
  }
  if (rc < 0) *failed = v.out;
  return rc;
}

}  // namespace

int trOutTSTrMessage(const char* text) {
  trErrnoGuard keep;
  TraceObject* t = traceObj;
  if (!t || !currentStream() || !text) return 0;
  if (tlsHoldsWrap) return 0;
  FILE* failed = nullptr;
  int rc;
  {
    OutputGuard writing(OutputGuard::kShared);
    rc = writeWithFields(text, &failed);
  }
  // Ending the trace closes the stream: only once the lock is given back.
  if (failed) writeFailed(failed, false, 0);
  return rc;
}

int trOutTrMessage(const char* text) {
  trErrnoGuard keep;
  TraceObject* t = traceObj;
  if (!t || !currentStream() || !text) return 0;
  if (tlsHoldsWrap) return 0;
  FILE* failed = nullptr;
  int err = 0;
  int rc;
  {
    OutputGuard writing(OutputGuard::kShared);
    rc = writeRaw(text, &failed, &err);
  }
  if (failed) writeFailed(failed, true, err);
  return rc;
}

// lineOut holds 256 bytes, tidOut 64.
void trTIDProc(char* lineOut, char* tidOut) {
  trErrnoGuard keep;
  pthread_t self = psThreadSelf();
  snprintf(tidOut, 64, "[%lu] ", static_cast<unsigned long>(self));
  lineOut[0] = '\0';
  TraceObject* t = traceObj;
  if (!t) return;
  // Writers trace at once under the output lock held shared: each swaps
  // itself in, and the one that replaced another thread writes the line.
  pthread_t previous = __atomic_exchange_n(&t->lastThread, self, __ATOMIC_RELAXED);
  if (pthread_equal(self, previous)) return;
  const char* label = "       ";
  if (t->clientType == ctDICAD)
    label = "CAD    ";
  else if (t->clientType == ctDIWebClient || t->clientType == ctDIJavaGUI)
    label = "Agent  ";
  // The thread manager's name and number for the thread (lock-free lookups),
  // "New" and 0 while the process has no manager.
  const char* name = "New";
  int number = 0;
  Thread_o* mgr = GAnchorP ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
  if (mgr) {
    name = mgr->returnThreadName(mgr);
    number = mgr->getTable_id(mgr);
  }
  snprintf(lineOut, 256, "\n%32s thread %s%2d================>\n", name, label, number);
}

int trInitializeStatusLog(char* dir, char* name, char* path) {
  trErrnoGuard keep;
  if (!dir || !name) return RC_INVALID_PARM;
  TraceObject* t = traceObj;
  char full[TR_FILENAME_LEN];
  if (!t || !loadState(t->traceBegun)) {
    snprintf(full, sizeof full, "%s/%s", dir, name);
    char list1[] = "STATUSLOG -PREFIX";
    char list2[] = "STATUSLOG";
    trEnable((t && loadState(t->traceActive)) ? list2 : list1, 1);
    trBegin(full, 0);
  } else {
    char list[] = "STATUSLOG";
    trEnable(list, 1);
    boundedCopy(full, sizeof full, trGetTraceFileName());
  }
  if (path) boundedCopy(path, TR_FILENAME_LEN, full);
  return 0;
}

void trPrintStr(unsigned char* bytes, int len, CharForm form) {
  trErrnoGuard keep;
  if (!trCanOutPut() || len <= 0 || !bytes) return;
  TraceObject* t = traceObj;
  size_t size = 2 * static_cast<size_t>(len);
  if (form == CF_HEXDUMP && len >= 5) size += (len - 1) / 4 + (len - 1) / 32;
  OutputGuard writing(OutputGuard::kShared);
  OutputView v = viewOutput();
  const bool console = loadState(t->consoleOn) != 0;
  if (!console && !v.out) return;
  if (!console && (isStdStream(v.out) || !v.wraps)) {
    PrintStr(v.out, bytes, len, form);
    fflush(v.out);
    return;
  }
  // Room for the rendering plus slack for a form that renders wider.
  size_t cap = size + len + 16;
  char* buf = static_cast<char*>(rvqMalloc(cap, trSrcFile, __LINE__));
  if (!buf) return;
  memset(buf, 0, cap);
  PrintStrToBuf(buf, bytes, len, form);
  if (console) {
    toConsole(buf);
  } else {
    WrapGuard guard;
    if (guard.owns() && t->outStream) {
      ckwrap(static_cast<int>(strlen(buf)));
      if (t->outStream) {
        fputs(buf, t->outStream);
        fflush(t->outStream);
        SetNextWrite(t->outStream);
      }
    }
  }
  rvqFree(buf, trSrcFile, __LINE__);
}
