// Log files with pruning and wrapping.
#include "common/ut/dlogfile.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/mem/rvqmem.h"
#include "common/nls/codepage.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/unx/clhooks.h"
#include "common/unx/psfile.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/psrewrite.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unx/unicode.h"
#include "common/ut/errlog.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "dlogfile.cpp";

char continuedText[DLOG_MARKER_SIZE];
char endOfDataText[DLOG_MARKER_SIZE];

namespace {

// The texts used when the catalogue cannot give the markers: the English
// catalogue's own, so a log reads the same with or without it.
const char kContinuedDefault[] = "------- CONTINUED -------";
const char kEndOfDataDefault[] = "------- END OF DATA -------";
const char kHeaderProduct[] = "Orvane Quelm Stovarn 5.5.4.00";
constexpr short kSysLogKind = 7;        // psLogMsg kind that reaches the system log
constexpr unsigned kDateFieldLen = 10;  // a line's date is its first 10 characters
constexpr size_t kTempPathSize = DLOG_TEMP_PATH_SIZE;

bool markersFetched = false;

void fetchMarker(int msgNum, char* out, const char* fallback) {
  char* text = nullptr;
  nlMessage(text, msgNum);
  const char* src = (text != nullptr && text[0] != '\0') ? text : fallback;
  size_t n = strlen(src);
  while (n > 0 && (src[n - 1] == '\n' || src[n - 1] == '\r')) --n;
  if (n >= DLOG_MARKER_SIZE) n = DLOG_MARKER_SIZE - 1;
  memcpy(out, src, n);
  out[n] = '\0';
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
}

void fetchMarkers() {
  if (markersFetched) return;
  markersFetched = true;
  fetchMarker(11144, continuedText, kContinuedDefault);
  fetchMarker(11143, endOfDataText, kEndOfDataDefault);
}

// A log may be opened by a privileged process in a directory others can
// write: only its own regular file is taken, never through a link nor
// waiting on a FIFO, and a new one is its owner's alone.
FILE* openNoFollow(const char* path, int flags, const char* mode) {
  return psOpenOwnStream(path, flags, mode, 0600);
}

FILE* openRead(const char* path) { return openNoFollow(path, O_RDONLY, "r"); }
FILE* openAppend(const char* path) {
  return openNoFollow(path, O_WRONLY | O_APPEND | O_CREAT, "a");
}
FILE* openUpdate(const char* path) { return openNoFollow(path, O_RDWR, "r+"); }

// The directory part of path with its final '/', or "" for a bare name.
void dirPart(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  size_t n = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  if (n >= size) n = size - 1;
  memcpy(out, path, n);
  out[n] = '\0';
}

const char* lastComponent(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void showOpenFailure(const char* name, int err, bool sysLog) {
  nlprintf(1398, name, err, strerror(err));
  if (sysLog) psLogNlsMsg(1398, kSysLogKind, 1, name, err, strerror(err));
}

void showWriteFailure(const char* name, int err) { nlprintf(1521, name, err, strerror(err)); }

// The build date of the header: a blank, then the asctime form without its
// newline (25 characters).
const char* buildDateText() {
  static char text[32];
  if (text[0] != '\0') return text;
  struct tm tm = {};
  char stamp[] = __DATE__ " " __TIME__;
  if (strptime(stamp, "%b %d %Y %H:%M:%S", &tm) != nullptr) {
    tm.tm_isdst = -1;
    mktime(&tm);  // fills in the weekday
    strftime(text, sizeof text, " %a %b %e %H:%M:%S %Y", &tm);
  }
  if (strlen(text) != 25) snprintf(text, sizeof text, "%-25s", " Thu Jan  1 00:00:00 1970");
  return text;
}

// Bytes 25 onward of the header line; a new log gets an empty second line.
int writeHeaderTail(FILE* f, unsigned long maxSize, bool newLog) {
  return fprintf(f, "%-10lu %s               %s\n%s", maxSize, kHeaderProduct, buildDateText(),
                 newLog ? "\n" : "");
}

bool writeNewHeader(FILE* f, unsigned long maxSize) {
  return fprintf(f, DLOG_HEADER_TAG "%-12lu", 0UL) >= 0 && writeHeaderTail(f, maxSize, true) >= 0;
}

// The line's first 10 characters read as a date in DATEFORMAT.
bool lineDate(const char* line, nfDate* out) {
  if (strlen(line) < kDateFieldLen) return false;
  char field[kDateFieldLen + 1];
  memcpy(field, line, kDateFieldLen);
  field[kDateFieldLen] = '\0';
  return strpDate(field, date_fmt_str, out) == DATE_PARSE_OK;
}

bool startsWithMarker(const char* line) {
  size_t n = strlen(continuedText);
  return n > 0 && strncmp(line, continuedText, n) == 0;
}

// Reads to the start of the next line.
void skipToLineStart(FILE* in, char* buf, int size) {
  while (fgets(buf, size, in) != nullptr) {
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') return;
  }
}

bool seekTo(FILE* f, long long pos) { return fseeko(f, pos < 0 ? 0 : pos, SEEK_SET) == 0; }

// The first line start at or after pos.
long long lineStartFrom(FILE* in, long long pos) {
  char buf[DLOG_LINE_BUF];
  if (pos <= 0 || !seekTo(in, pos - 1)) return pos;
  if (fgetc(in) == '\n') return pos;
  skipToLineStart(in, buf, sizeof buf);
  off_t at = ftello(in);
  return at < 0 ? pos : at;
}

// Byte range [begin, end) of a file.
struct Span {
  long long begin;
  long long end;
};

// The older lines of a ring that has turned: from the first dated line behind
// the end-of-data marker at w up to the continuation marker line. Empty when
// the ring never turned.
Span olderLines(FILE* in, long long w) {
  Span s{0, 0};
  char buf[DLOG_LINE_BUF];
  if (!seekTo(in, w)) return s;
  long long pos = w;
  bool found = false;
  nfDate d;
  while (fgets(buf, sizeof buf, in) != nullptr) {
    if (found && startsWithMarker(buf)) {
      s.end = pos;
      return s;
    }
    if (!found && lineDate(buf, &d)) {
      found = true;
      s.begin = pos;
    }
    pos = ftello(in);
  }
  if (found) s.end = pos;
  return s;
}

// A rewrite of a log (PsRewrite): whatever fails before the new content is in
// place leaves the log as it was; failures are kept in the log's error number
// and shown.
class Rewrite {
 public:
  Rewrite(DLogFile& log, const char* logPath) : log_(log), rw_(logPath, DLOG_TEMP_NAME) {
    if (rw_.file() == nullptr) keep(rw_.error());
  }
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  FILE* file() const { return rw_.file(); }
  const char* name() const { return rw_.name(); }

  // false when the write failed: the error is kept in the log and shown, and
  // the new file is gone.
  bool put(const char* text) {
    if (fputs(text, rw_.file()) >= 0) return true;
    fail();
    return false;
  }
  bool putHeader(unsigned long maxSize) {
    if (writeNewHeader(rw_.file(), maxSize)) return true;
    fail();
    return false;
  }
  // Copies lines that start before limit (to the end when limit < 0), stopping
  // before a continuation marker line when stopAtMarker is set.
  bool copyLines(FILE* in, long long limit, bool stopAtMarker, unsigned long* count = nullptr) {
    char buf[DLOG_LINE_BUF];
    for (;;) {
      if (limit >= 0 && ftello(in) >= limit) return true;
      if (fgets(buf, sizeof buf, in) == nullptr) return true;
      if (stopAtMarker && startsWithMarker(buf)) return true;
      if (!put(buf)) return false;
      if (count != nullptr) ++*count;
    }
  }

  // Puts the new content in place of the log; false keeps the old log.
  bool commit() {
    if (rw_.file() == nullptr) return false;
    if (rw_.commit()) return true;
    keep(rw_.error());
    if (rw_.failedWrite()) showWriteFailure(rw_.name(), log_.lastErrno);
    return false;
  }

  void abandon() { rw_.abandon(); }

 private:
  void keep(int err) {
    log_.lastErrno = err;
    errno = err;
  }
  void fail() {
    keep(errno);
    showWriteFailure(rw_.name(), log_.lastErrno);
    rw_.abandon();
  }

  DLogFile& log_;
  PsRewrite rw_;
};

}  // namespace

DLogFile::DLogFile()
    : maxSize(0),
      enabled(0),
      wrapping(0),
      nextWrite(0),
      pruneFileName(nullptr),
      retentionDays(0),
      pruneMode(0),
      lastErrno(0),
      stream(nullptr),
      pruneFailed(0),
      ownerValue(0),
      wideText(0) {}

DLogFile::~DLogFile() {
  if (stream != nullptr) fclose(stream);
  stream = nullptr;
  enabled = 0;
  struct stat st;
  if (removeIfSmall && logFileName[0] != '\0' && psLstat(logFileName, &st) == 0 &&
      S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(DLOG_SMALL_FILE))
    psUnlink(logFileName);
  free(pruneFileName);  // plain heap: the tagged allocator may be gone at exit
  pruneFileName = nullptr;
}

void DLogFile::InitializeLogFile(unsigned maxSizeIn, const char* saveFileName,
                                 unsigned retentionDaysIn, char pruneModeIn, unsigned ownerValueIn,
                                 int wideTextIn) {
  maxSize = maxSizeIn;
  free(pruneFileName);
  pruneFileName =
      (saveFileName != nullptr && saveFileName[0] != '\0') ? strdup(saveFileName) : nullptr;
  retentionDays = retentionDaysIn;
  pruneMode = pruneModeIn;
  ownerValue = ownerValueIn;
  wideText = wideTextIn;
  enabled = 0;
  wrapping = 0;
  lastErrno = 0;
  if (stream != nullptr) fclose(stream);
  stream = nullptr;
}

namespace {

FILE* openOutput(DLogFile& log, const char* path, int removeWhenSmall, bool widePath) {
  fetchMarkers();
  if (path == nullptr || path[0] == '\0' || strlen(path) >= DLOG_PATH_SIZE) {
    log.lastErrno = (path != nullptr && path[0] != '\0') ? ENAMETOOLONG : EINVAL;
    return nullptr;
  }
  TRACE(TR_ENTER, "Opening log file '%s'\n", path);
  // A reopen (the scheduler's, before each schedule) starts from a closed log.
  if (log.stream != nullptr) fclose(log.stream);
  log.stream = nullptr;
  log.enabled = 0;
  // The path may be the log's own logFileName.
  if (path != log.logFileName) snprintf(log.logFileName, sizeof log.logFileName, "%s", path);
  path = log.logFileName;
  log.removeIfSmall = removeWhenSmall;

  char target[PS_SYMLINK_TARGET_SIZE];
  if (psIsFileSymLink(log.logFileName, target) == RC_OK) {
    if (psDeleteSymLink(log.logFileName) == RC_OK) {
      nlprintf(1192, path);
      nlprintf(1190, path, target);
      if (!widePath) {
        psLogNlsMsg(1192, kSysLogKind, 1, path);
        psLogNlsMsg(1190, kSysLogKind, 1, path, target);
      }
    } else {
      nlprintf(1192, path);
      nlprintf(1191, path);
      if (!widePath) {
        psLogNlsMsg(1192, kSysLogKind, 1, path);
        psLogNlsMsg(1191, kSysLogKind, 1, path);
      }
    }
    log.lastErrno = errno = EBADF;
    return nullptr;
  }

  bool isNew = true;
  if (FILE* probe = openRead(path)) {
    isNew = false;
    fclose(probe);
  }
  if (isNew && strchr(path, '/') != nullptr) {
    char dir[DLOG_PATH_SIZE];
    dirPart(path, dir, sizeof dir);
    dir[strlen(dir) - 1] = '\0';  // without its final '/'
    if (dir[0] == '\0' || DLogFile::utBuildPath(dir) != 0) {
      log.lastErrno = errno = EACCES;
      showOpenFailure(path, EACCES, !widePath);
      return nullptr;
    }
  }

  FILE* f = openAppend(path);
  if (f == nullptr) {
    log.lastErrno = errno;
    showOpenFailure(path, log.lastErrno, !widePath);
    return nullptr;
  }
  if (widePath && log.wideText && isNew) {
    static const unsigned char bom[2] = {0xFF, 0xFE};
    fwrite(bom, 1, sizeof bom, f);
  }
  fclose(f);

  if (log.utWrapFile(path, isNew ? 1 : 0) != 0) return nullptr;
  setvbuf(log.stream, nullptr, _IONBF, 0);
  log.enabled = 1;
  return log.stream;
}

}  // namespace

FILE* DLogFile::utOpenOutputFile(const char* path, int removeWhenSmall) {
  return openOutput(*this, path, removeWhenSmall, false);
}

FILE* DLogFile::utOpenOutputFile(const wchar_t* path, int removeWhenSmall) {
  if (path == nullptr) return nullptr;
  char narrow[DLOG_PATH_SIZE];
  size_t n = wcstombs(narrow, path, sizeof narrow);
  if (n == static_cast<size_t>(-1) || n >= sizeof narrow) {
    lastErrno = n == static_cast<size_t>(-1) ? EILSEQ : ENAMETOOLONG;
    return nullptr;
  }
  return openOutput(*this, narrow, removeWhenSmall, true);
}

namespace {

// What a log's first line and size say about it. A ring header gives the
// offset of the next write (W) and the ring's maximum (M).
struct LogShape {
  long long size;
  unsigned W;
  unsigned M;
  bool ring;
};

int reopenFailure(DLogFile& log, const char* path) {
  log.lastErrno = errno;
  showOpenFailure(path, log.lastErrno, false);
  return -1;
}

// Reads the header line of the open log in and sets the log's header length.
LogShape readShape(DLogFile& log, FILE* in, const char* path) {
  char line[DLOG_LINE_BUF];
  if (fgets(line, sizeof line, in) == nullptr) line[0] = '\0';
  size_t first = strlen(line);
  log.headerLen = static_cast<unsigned>(first > 0 && line[first - 1] == '\n' ? first : first + 1);

  struct stat st;
  LogShape s{0, 0, 0, false};
  s.size = psFstat(fileno(in), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  s.ring = sscanf(line, DLOG_HEADER_TAG "%u %u", &s.W, &s.M) == 2;
  if (s.ring) {
    TRACE(TR_GENERAL, "utWrapFile(): got offset %d and max %d of <%s>.\n", s.W, s.M, path);
    // A header that cannot describe this file is read as plain text: its
    // content is kept (or saved) rather than cut at a wrong offset.
    if (log.headerLen != DLOG_HEADER_LEN || s.M == 0 || s.W < log.headerLen || s.W > s.size) {
      TRACE(TR_GENERAL, "utWrapFile(): the header of <%s> is damaged; read as a plain log.\n",
            path);
      s.ring = false;
    }
  }
  return s;
}

const char* saveFileForPrune(const DLogFile& log) {
  return log.pruneMode == 'S' ? log.pruneFileName : nullptr;
}

// A ring log that is no longer wrapped: its older lines (after the end-of-data
// marker) then its newer ones become a plain log, pruned and opened for append.
int unrollRing(DLogFile& log, FILE* in, const char* path, int isNew, const LogShape& s) {
  log.wrapping = 0;
  if (!isNew) {
    nlprintf(1529, path);
    Rewrite rw(log, path);
    if (rw.file() == nullptr) {
      fclose(in);
      showOpenFailure(rw.name(), log.lastErrno, false);
      return -1;
    }
    char line[DLOG_LINE_BUF];
    bool ok = seekTo(in, s.W);
    bool found = false;
    nfDate d;
    while (ok && fgets(line, sizeof line, in) != nullptr) {
      if (lineDate(line, &d)) {
        found = true;
        break;
      }
    }
    if (found) ok = rw.put(line) && rw.copyLines(in, -1, true);
    if (ok) ok = seekTo(in, log.headerLen) && rw.copyLines(in, s.W, false);
    fclose(in);
    if (!ok || !rw.commit()) {
      // A log left in ring form must not be appended to as a plain log.
      TRACE(TR_GENERAL, "utWrapFile(): <%s> was not unrolled. errno = %d, %s\n", path,
            log.lastErrno, strerror(log.lastErrno));
      return -1;
    }
    log.utPruneFile(path, saveFileForPrune(log), log.stream, log.retentionDays);
  } else {
    fclose(in);
  }
  log.stream = openAppend(path);
  if (log.stream == nullptr) return reopenFailure(log, path);
  return 0;
}

// A ring whose lines fit the new maximum N: only the maximum in the header
// changes, and writing goes on at the ring's offset.
int keepRingInPlace(DLogFile& log, FILE* in, const char* path, unsigned N, const LogShape& s) {
  fclose(in);
  log.stream = openUpdate(path);
  if (log.stream == nullptr) return reopenFailure(log, path);
  log.nextWrite = s.W;
  if (N != s.M) {
    seekTo(log.stream, DLOG_HEADER_MAX_OFFSET);
    writeHeaderTail(log.stream, N, false);
    fflush(log.stream);
  }
  seekTo(log.stream, s.W);
  return 0;
}

// A ring made smaller: a new ring of maximum N with the newest lines that fit.
// 0 when the new ring is in place of the log.
int shrinkRing(DLogFile& log, FILE* in, const char* path, unsigned N, const LogShape& s) {
  Rewrite rw(log, path);
  if (rw.file() == nullptr) {
    fclose(in);
    showOpenFailure(rw.name(), log.lastErrno, false);
    return -1;
  }
  // The ring's lines in time order are its older part (after the end-of-data
  // marker, once the ring has turned) and its newer part (after the header);
  // the newest of them are kept, as many as leave the new ring room for the
  // end-of-data and continuation markers.
  bool ok = rw.putHeader(N);
  Span spans[2] = {olderLines(in, s.W), Span{log.headerLen, s.W}};
  const long long contLen = static_cast<long long>(strlen(continuedText));
  const long long endLen = static_cast<long long>(strlen(endOfDataText));
  long long room = static_cast<long long>(N) - (DLOG_HEADER_LEN + 1) - (endLen + 1) - (contLen + 1);
  long long excess = spans[0].end - spans[0].begin + spans[1].end - spans[1].begin - room;
  for (Span& sp : spans) {
    if (excess <= 0) break;
    long long take = std::min(excess, sp.end - sp.begin);
    sp.begin += take;
    excess -= take;
    if (sp.begin < sp.end) sp.begin = lineStartFrom(in, sp.begin);
  }
  for (const Span& sp : spans)
    if (ok && sp.begin < sp.end) ok = seekTo(in, sp.begin) && rw.copyLines(in, sp.end, false);
  fclose(in);
  if (!ok || !rw.commit()) return -1;
  return 0;
}

// A plain log that stays plain: pruned, then opened for append.
int prunePlainLog(DLogFile& log, FILE* in, const char* path) {
  log.wrapping = 0;
  fclose(in);
  log.utPruneFile(path, saveFileForPrune(log), log.stream, log.retentionDays);
  log.stream = openAppend(path);
  if (log.stream == nullptr) {
    reopenFailure(log, path);
    TRACE(TR_GENERAL, "Couldn't reopen <%s> after pruning. errno = %d, %s\n", path, log.lastErrno,
          strerror(log.lastErrno));
    return -1;
  }
  return 0;
}

// A plain log becomes a wrapped one of maximum N: its lines move to the save
// file first, then the log is replaced by an empty ring. 0 when the ring is
// in place of the log.
int wrapPlainLog(DLogFile& log, FILE* in, const char* path, int isNew, unsigned N,
                 const LogShape& s) {
  if (s.size > 0) {
    char savePath[DLOG_PATH_SIZE];
    const char* name = log.pruneFileName != nullptr ? log.pruneFileName : "";
    if (strchr(name, '/') != nullptr) {
      snprintf(savePath, sizeof savePath, "%s", name);
    } else {
      char dir[DLOG_PATH_SIZE];
      dirPart(path, dir, sizeof dir);
      snprintf(savePath, sizeof savePath, "%s%s", dir, name);
    }
    FILE* save = name[0] != '\0' ? openAppend(savePath) : nullptr;
    if (save == nullptr) {
      // Without a save file the lines would be lost: the log stays as it is.
      log.lastErrno = name[0] != '\0' ? errno : ENOENT;
      showOpenFailure(savePath, log.lastErrno, false);
      fclose(in);
      return -1;
    }
    if (!isNew) nlprintf(1528, path);
    rewind(in);
    char line[DLOG_LINE_BUF];
    unsigned long copied = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, in) != nullptr) {
      ok = fputs(line, save) >= 0;
      if (ok && ++copied % DLOG_CONVERT_REPORT == 0) nlprintf(1530, static_cast<int>(copied));
    }
    ok = ok && fflush(save) == 0 && psFsync(fileno(save)) == 0;
    if (!ok) log.lastErrno = errno;
    if (fclose(save) != 0 && ok) {
      ok = false;
      log.lastErrno = errno;
    }
    fclose(in);
    if (!ok) {
      showWriteFailure(savePath, log.lastErrno);
      return -1;
    }
  } else {
    fclose(in);
  }
  Rewrite rw(log, path);
  if (rw.file() == nullptr) {
    showOpenFailure(rw.name(), log.lastErrno, false);
    return -1;
  }
  if (!rw.putHeader(N) || !rw.commit()) return -1;
  return 0;
}

// A recreated wrapped log: header in place, the marker goes behind its lines.
int reopenWrapped(DLogFile& log, const char* path) {
  log.stream = openUpdate(path);
  if (log.stream == nullptr) return reopenFailure(log, path);
  log.headerLen = DLOG_HEADER_LEN;
  fseeko(log.stream, 0, SEEK_END);
  log.utSetNextWrite();
  return 0;
}

}  // namespace

int DLogFile::utWrapFile(const char* path, int isNew) {
  FILE* in = openRead(path);
  if (in == nullptr) {
    lastErrno = errno;
    return -1;
  }
  const LogShape s = readShape(*this, in, path);
  const unsigned N = maxSize;

  if (s.ring && N == 0) return unrollRing(*this, in, path, isNew, s);
  if (!s.ring && N == 0) return prunePlainLog(*this, in, path);
  wrapping = 1;
  if (s.ring) {
    if (N >= s.M || (s.size < s.M && s.size <= N)) return keepRingInPlace(*this, in, path, N, s);
    if (shrinkRing(*this, in, path, N, s) != 0) return -1;
  } else if (wrapPlainLog(*this, in, path, isNew, N, s) != 0) {
    return -1;
  }
  return reopenWrapped(*this, path);
}

int DLogFile::utPruneFile(const char* path, const char* saveFileName, FILE*& logStream,
                          unsigned days) {
  pruneFailed = 0;
  if (days == DLOG_NO_PRUNING) return 0;
  TRACE(TR_GENERAL, "Log Pruner started.\nLog Retention Days = %u.\n", days);
  if (logStream != nullptr) fclose(logStream);
  logStream = nullptr;

  FILE* in = openRead(path);
  if (in == nullptr) {
    pruneFailed = 1;
    lastErrno = errno;
    showOpenFailure(path, lastErrno, false);
    return -1;
  }
  char savePath[DLOG_PATH_SIZE] = "";
  FILE* save = nullptr;
  off_t saveLength = 0;  // the save file's length before this prune
  if (saveFileName != nullptr && saveFileName[0] != '\0') {
    char dir[DLOG_PATH_SIZE];
    dirPart(path, dir, sizeof dir);
    snprintf(savePath, sizeof savePath, "%s%s", dir, lastComponent(saveFileName));
    save = openAppend(savePath);
    if (save == nullptr) {
      pruneFailed = 1;
      lastErrno = errno;
      nlprintf(2036, savePath, lastErrno, strerror(lastErrno));
      fclose(in);
      return -1;
    }
    setvbuf(save, nullptr, _IONBF, 0);
    struct stat st;
    if (psFstat(fileno(save), &st) != 0) {
      pruneFailed = 1;
      lastErrno = errno;
      nlprintf(2036, savePath, lastErrno, strerror(lastErrno));
      fclose(in);
      fclose(save);
      return -1;
    }
    saveLength = st.st_size;
  }
  Rewrite rw(*this, path);
  if (rw.file() == nullptr) {
    pruneFailed = 1;
    nlprintf(2036, rw.name(), lastErrno, strerror(lastErrno));
    fclose(in);
    if (save != nullptr) fclose(save);
    return -1;
  }

  nfDate today;
  dateLocal(&today);
  char line[DLOG_PRUNE_BUF];
  unsigned long processed = 0, pruned = 0;
  bool ok = true, keeping = false;
  while (ok && fgets(line, sizeof line, in) != nullptr) {
    ++processed;
    nfDate d = today;
    if (lineDate(line, &d) && static_cast<unsigned>(dateSub(&today, &d)) < days) {
      keeping = true;
      break;
    }
    if (save != nullptr && fputs(line, save) < 0) {
      lastErrno = errno;
      showWriteFailure(savePath, lastErrno);
      ok = false;
      break;
    }
    ++pruned;
    SwitchProcess(0);
  }
  if (ok && pruned > 0) {
    if (keeping) ok = rw.put(line);
    unsigned long rest = 0;
    ok = ok && rw.copyLines(in, -1, false, &rest);
    processed += rest;
  }
  fclose(in);
  // The pruned lines are on disk before they leave the log.
  if (ok && save != nullptr && psFsync(fileno(save)) != 0 && errno != EINVAL) {
    lastErrno = errno;
    showWriteFailure(savePath, lastErrno);
    ok = false;
  }
  bool committed = ok && pruned > 0 && rw.commit();
  if (ok && pruned > 0 && !committed) {
    TRACE(TR_GENERAL,
          "Couldn't copy from temp file back to <%s> after pruning. errno = %d, %s\n"
          "original log not pruned.",
          path, lastErrno, strerror(lastErrno));
    ok = false;
  }
  if (save != nullptr) {
    // A failed prune leaves its lines in the log: the save file goes back to
    // its length before, so that the next prune saves them once.
    if (!ok && psFtruncate(fileno(save), static_cast<uint64_t>(saveLength)) != 0)
      TRACE(TR_GENERAL, "Couldn't cut <%s> back to %lld bytes. errno = %d\n", savePath,
            static_cast<long long>(saveLength), errno);
    if (fclose(save) != 0 && ok) {
      // The log is already pruned: the lines reached the save file by the sync.
      lastErrno = errno;
      showWriteFailure(savePath, lastErrno);
    }
  }
  if (!ok) {
    pruneFailed = 1;
    return -1;
  }
  rw.abandon();
  TRACE(TR_GENERAL, "Log Pruner: %lu lines processed. %lu lines pruned.\nLog Pruner finished.\n",
        processed, pruned);
  return 0;
}

void DLogFile::utCheckWrap(int lineLength) {
  if (!wrapping || stream == nullptr) return;
  char head[DLOG_HEADER_MAX_OFFSET + 1];
  unsigned w = 0;
  if (fseeko(stream, 0, SEEK_SET) == 0 && fgets(head, sizeof head, stream) != nullptr &&
      sscanf(head, DLOG_HEADER_TAG "%u", &w) == 1)
    nextWrite = w;
  const uint32_t contLen = static_cast<uint32_t>(strlen(continuedText));
  const uint32_t endLen = static_cast<uint32_t>(strlen(endOfDataText));
  if (nextWrite + static_cast<uint32_t>(lineLength) + 1 + endLen > maxSize - 1 - contLen) {
    fseeko(stream, nextWrite, SEEK_SET);
    fputs(continuedText, stream);
    long long left = static_cast<long long>(maxSize) - nextWrite - contLen;
    if (left == 1)
      fputc('\n', stream);
    else if (left > 1)
      fprintf(stream, "%*s\n", static_cast<int>(left - 1), "*");
    fflush(stream);
    nextWrite = headerLen;
  }
  fseeko(stream, nextWrite, SEEK_SET);
}

void DLogFile::utSetNextWrite() {
  if (!wrapping || stream == nullptr) return;
  off_t pos = ftello(stream);
  if (pos < 0) return;
  nextWrite = static_cast<uint32_t>(pos);
  fseeko(stream, 0, SEEK_SET);
  fprintf(stream, DLOG_HEADER_TAG "%-12lu", static_cast<unsigned long>(nextWrite));
  fflush(stream);
  fseeko(stream, nextWrite, SEEK_SET);
  TRACE(TR_GENERAL, "utSetNextWrite(): nextWrite for END OF DATA is %d .\n", nextWrite);
  fprintf(stream, "%s\n", endOfDataText);
  fflush(stream);
}

FILE* DLogFile::openTemp(const char* logPath, char* tempPathOut) {
  FILE* f = psRewriteCreateTemp(logPath, DLOG_TEMP_NAME, tempPathOut, kTempPathSize);
  if (f == nullptr) lastErrno = errno;
  return f;
}

int DLogFile::utBuildPath(char* directory) {
  if (directory == nullptr || directory[0] == '\0') {
    TRACE(TR_GENERAL, "utBuildPath(): input name is empty, exiting.\n");
    return -1;
  }
  int rc = psFileCreateDir(directory, nullptr);
  if (rc == RC_OK || rc == RC_FILE_EXISTS) return 0;
  if (rc != RC_NOT_FOUND) return -1;  // only a missing parent is worth building
  char* slash = strrchr(directory, '/');
  if (slash == nullptr) {
    TRACE(TR_GENERAL, "utBuildPath(): was unable to create path, reached root level.\n");
    return -1;
  }
  *slash = '\0';
  rc = utBuildPath(directory);
  *slash = '/';
  if (rc != 0) return -1;
  rc = psFileCreateDir(directory, nullptr);
  return (rc == RC_OK || rc == RC_FILE_EXISTS) ? 0 : -1;
}
