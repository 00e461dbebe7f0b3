// The command-line client's console output of a running operation.
#include "client/clc/dclbstatus.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/clc/clcutil.h"
#include "common/ba/status/dccrclog.h"
#include "common/ba/status/dccrcmap.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/string/pkfile.h"
#include "common/string/strutils.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/numfmt.h"

// Turns progress messages and periodic calls from a running operation into catalogue text on
// stdout. ccStatusOutput hands a message to the base class, restarts the quiet timer and polls the
// keyboard; the ccMsg handlers print the text for one kind of message and return a code that tells
// the operation how to go on. ccPeriodicUpdate works between messages: it prints running counts,
// draws the moving indicator and releases held-back redirected lines. The handlers share the
// redirect flag, which decides escaping, wrapping and flushing, and abortRequested, which nothing
// here clears once it is set. Many lines are built from several prints, so the order of calls
// within a handler is the layout of the line.
static const char trSrcFile[] = "dclbstatus.cpp";

namespace {

// Operation kinds (cliFuncState_t) that change what is printed.
constexpr int kSelective = 0;
constexpr int kIncremental = 1;
constexpr int kArchive = 3;
constexpr int kRestore = 5;
constexpr int kImageSelective = 14;
constexpr int kImageIncrByDate = 15;
constexpr int kNasRestore = 20;
constexpr int kImage = 21;
constexpr int kImageRestore = 22;
constexpr int kGroupFull = 25;
constexpr int kGroupDiff = 26;
constexpr int kSelectiveLike = 27;
constexpr int kRestoreLike = 28;
constexpr int kDatabaseRestore = 40;
// Kinds 16, 23, 24, 29 and 42 have no constant here and appear as plain numbers in ccMsgStatus.
constexpr int kDeleteImage = 41;

// These kinds name a whole file space, so ccMsgStatus and ccMsgFailed leave the path out of the
// name they print.
bool isImageKind(int k) { return k == kImageSelective || k == kImageIncrByDate || k == kImage; }
// Chooses the verb in ccMsgRestored. ccMsgFinished keeps its own list without kDatabaseRestore, so
// a new restore kind has to be added in both places.
bool isRestoreKind(int k) {
  return k == kRestore || k == kNasRestore || k == kImageRestore || k == kRestoreLike ||
         k == kDatabaseRestore;
}

// Messages of the per-object lines.
constexpr int MSG_LABEL_FILE = 11124;
constexpr int MSG_LABEL_FILE_T4 = 11138;
constexpr int MSG_LABEL_DIR = 11127;
constexpr int MSG_LABEL_LINK = 11126;
constexpr int MSG_LABEL_EXPIRE = 11128;
constexpr int MSG_LABEL_ARCH_DELETE = 11129;
constexpr int MSG_LABEL_RETENTION = 11130;
constexpr int MSG_LABEL_UPDATE = 11131;
constexpr int MSG_LABEL_SYSOBJ = 11125;
constexpr int MSG_LABEL_GROUP_MEMBER = 11132;
constexpr int MSG_LABEL_IMAGE = 1142;
constexpr int MSG_LABEL_GROUP = 1296;
constexpr int MSG_LABEL_APP = 11133;
constexpr int MSG_RETRY = 11123;
// The message takes four inserts, but the callers here put an already joined name into the second
// one and pass "" for the last two.
constexpr int MSG_OBJECT = 11167;       // size, file space, path, name
constexpr int MSG_SYSSTATE_OK = 11553;  // displayed name
constexpr int MSG_SYSSTATE_FAILED = 11554;
constexpr int MSG_SUFFIX_SENT = 11119;
constexpr int MSG_SUFFIX_ASSIGNED = 11134;
constexpr int MSG_SUFFIX_READ_ERROR = 11116;
constexpr int MSG_SUFFIX_CHANGED = 11117;
constexpr int MSG_SUFFIX_GREW = 1360;
constexpr int MSG_SUFFIX_FAILED = 11122;
constexpr int MSG_LABEL_IMAGE_DELETE = 11464;
constexpr int MSG_LABEL_BACKUP_DELETE = 11029;

// Restore lines.
constexpr int MSG_VERB_RESTORE = 11141;
constexpr int MSG_VERB_RETRIEVE = 11142;
constexpr int MSG_RESTORED_TO_COMP = 11102;  // verb, size, source, destination, compression
constexpr int MSG_RESTORED_TO = 11172;       // verb, size, source, destination
constexpr int MSG_RESTORED_COMP = 11103;     // verb, size, source, compression
constexpr int MSG_RESTORED = 11171;          // verb, size, source
constexpr int MSG_RESTORED_DONE = 11120;
constexpr int MSG_RESTORED_EXTRA = 1139;
constexpr int MSG_NOUN_RESTORE = 11139;
constexpr int MSG_NOUN_RETRIEVE = 11140;
constexpr int MSG_FINISHED = 11160;
constexpr int MSG_FINISHED_FAILED = 11161;
constexpr int MSG_DIR_RESTORED = 11146;

// File-space summaries and failures.
constexpr int MSG_NO_OBJECTS = 1016;
constexpr int MSG_INCR_OK = 11145;
constexpr int MSG_INCR_FAILED = 1802;
constexpr int MSG_INCR_JOURNAL = 1760;
constexpr int MSG_SEL_OK = 11331;
constexpr int MSG_SEL_FAILED = 1804;
constexpr int MSG_ARCH_OK = 11330;
constexpr int MSG_ARCH_FAILED = 1803;
constexpr int MSG_IMAGE_OK = 1812;
constexpr int MSG_IMAGE_FAILED = 1813;
constexpr int MSG_EXPIRE_OK = 1884;
constexpr int MSG_EXPIRE_FAILED = 1885;
constexpr int MSG_GROUP_OK = 1955;
constexpr int MSG_GROUP_FAILED = 1954;
constexpr int MSG_DELGROUP_OK = 1291;
constexpr int MSG_DELGROUP_FAILED = 1292;
constexpr int MSG_STOPPED = 1999;  // noun, name
constexpr int MSG_NOUN_SEL = 11042;
constexpr int MSG_NOUN_INCR = 11041;
constexpr int MSG_NOUN_ARCH = 11043;
constexpr int MSG_NOUN_IMAGE = 15009;
constexpr int MSG_NOUN_EXPIRE = 1886;
constexpr int MSG_NOUN_DELGROUP = 1293;
constexpr int MSG_NOUN_OTHER = 11013;
constexpr int MSG_EXCLUDED_DIR = 1115;
constexpr int MSG_KEY_FOR_ALL = 11550;
constexpr int MSG_OBJ_FAILED = 1228;
constexpr int MSG_FILE_CHANGED = 14037;
// This and the next constant are compared with the result of DccRCMap::ccMap and are not printed
// themselves; ccMsgFailed prints 1008 and 1007 in their place.
constexpr int MSG_MAPPED_1104 = 1104;
constexpr int MSG_MAPPED_1105 = 1105;
constexpr int MSG_NO_ARCHIVE_GROUP_NAME = 1008;
constexpr int MSG_NO_BACKUP_CLASS_NAME = 1007;
constexpr int MSG_READONLY_DIR = 1947;
constexpr int MSG_READONLY_FILE = 1946;
constexpr int MSG_WAIT_FOR_FILES = 1247;
constexpr int MSG_FILES_PROCESSED = 1899;
constexpr int MSG_NULL_SYMLINK = 1805;
constexpr int MSG_REOPEN_LOST = 1809;
constexpr int MSG_REOPEN_2 = 11551;
constexpr int MSG_REOPEN_4 = 11552;
constexpr int MSG_REOPEN_5 = 11025;

// Running counts and the keyboard.
constexpr int MSG_COUNT_PROCESSED = 1898;
constexpr int MSG_COUNT_CACHE_ADDED = 2200;
constexpr int MSG_COUNT_CACHE_EXAMINED = 2201;
constexpr int MSG_QUIT_CONFIRM = 11350;

constexpr uint32_t kCountStep = 500;
constexpr unsigned kRedirectedFlushSeconds = 1;  // how long redirected lines may wait
constexpr unsigned kQuietSeconds = 3;  // the indicator holds still this long after a message
constexpr unsigned kKeyPollSeconds = 3;
// Counts the terminating zero, so a status name keeps at most 1279 characters.
constexpr int kStatusNameSize = 1280;
constexpr int kAnswerSkip = 142;  // the object is skipped

// The mark runs left, middle, right, middle, which makes it swing when the styles are shown in
// turn. Each entry is used as a printf format with one string argument, so it must hold exactly
// one %s. The four are equally long, since indicatorWidth is measured on the first, and their
// number must match the modulus in ccPeriodicUpdate.
const char* const progressStyles[4] = {"<%s> [-  ]", "<%s> [ - ]", "<%s> [  -]", "<%s> [ - ]"};

// The label of a per-object line by the kind of transaction item; other
// kinds have none. Files of the fourth type get MSG_LABEL_FILE_T4, except
// kind 21.
struct KindLabel {
  int objKind;
  int label;
};
// A kind may stand here once: ccMsgSent scans the whole table without stopping, so a second entry
// for the same kind would win over the first. Kinds 35 and 36 are absent because ccMsgSent treats
// them apart.
constexpr KindLabel kKindLabels[] = {
    {1, MSG_LABEL_FILE},      {6, MSG_LABEL_FILE},          {23, MSG_LABEL_FILE},
    {25, MSG_LABEL_FILE},     {21, MSG_LABEL_FILE},         {2, MSG_LABEL_DIR},
    {29, MSG_LABEL_DIR},      {4, MSG_LABEL_LINK},          {31, MSG_LABEL_LINK},
    {32, MSG_LABEL_LINK},     {5, MSG_LABEL_EXPIRE},        {7, MSG_LABEL_ARCH_DELETE},
    {8, MSG_LABEL_RETENTION}, {39, MSG_LABEL_RETENTION},    {9, MSG_LABEL_UPDATE},
    {26, MSG_LABEL_UPDATE},   {27, MSG_LABEL_UPDATE},       {24, MSG_LABEL_SYSOBJ},
    {28, MSG_LABEL_SYSOBJ},   {30, MSG_LABEL_GROUP_MEMBER}, {33, MSG_LABEL_IMAGE},
    {38, MSG_LABEL_GROUP},    {48, MSG_LABEL_APP},
};

// Return codes of a failed object whose only line is the mapped message.
constexpr int kNoFailedLine[] = {184, 186, 650, 651, 652, 653, 657, 659, 662,
                                 663, 668, 671, 672, 673, 702, 703, 918};

// Linear search by exact value. ccMsgFailed asks it before printing the general failure line, so
// that these codes show nothing but the text of their mapped message.
bool noFailedLine(int rc) {
  for (int c : kNoFailedLine)
    if (c == rc) return true;
  return false;
}

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }
bool present(const char* s) { return s != nullptr && s[0] != 0; }

// The longest 64-bit value has 20 digits and takes 6 separators, 26 characters in all, so 32 bytes
// hold it with its end. If the formatter returns null, the plain digits are used.
std::string withSeparators(uint64_t value) {
  char buf[32];
  const char* s = numFormatUint64ToString(value, buf, sizeof buf);
  return s != nullptr ? std::string(s) : std::to_string(value);
}

// The text of a message with no inserts, or "".
std::string messageText(int msgNum) {
  // nlMessage hands back allocated text through the pointer. It is copied into the string before
  // rvqFree releases it, and a null text becomes "".
  char* text = nullptr;
  nlMessage(text, msgNum);
  std::string s = orEmpty(text);
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
  return s;
}

}  // namespace

// Gives the number of the text that names a compression kind. Any value other than 1 to 3,
// including 0, yields 13022, so ccMsgRestored tests for 0 first and then shows no compression at
// all.
unsigned short cgMsgGetCompMsgId(int kind) {
  switch (kind) {
    case 1: return 13019;
    case 2: return 13020;
    case 3: return 13021;
    default: return 13022;
  }
}

// The redirect state is read once, and later output relies on it staying the same. indicatorWidth
// is the length of a style with its %s still in it plus 2, so 10 + 2 = 12; wrap limits and the
// erasing width are computed from it. The activity and flush timers start as null and are created
// on first use.
DclBStatusOutput::DclBStatusOutput()
    : stdoutRedirected(clUtIsStdoutRedirected()),
      screenRows(0),
      screenColumns(0),
      indicatorWidth(static_cast<uint16_t>(strlen(progressStyles[0]) + 2)),
      activityTimer(nullptr),
      keyPollTimer(dsCreateTimer()),
      indicatorStep(0),
      reportedProcessed(0),
      showBytes(1),
      reportedCacheAdded(0),
      reportedCacheExamined(0),
      abortRequested(0),
      flushTimer(nullptr) {
  clcGetScreenSize(&screenRows, &screenColumns);
  // Started here so that the first look at the keyboard comes three seconds after construction.
  dsStartTimer(keyPollTimer, kKeyPollSeconds);
}

// Two of the timers are created on demand and may still be null when the object goes away, for
// example when no message ever arrived.
DclBStatusOutput::~DclBStatusOutput() {
  if (activityTimer != nullptr) dsDestroyTimer(activityTimer);
  if (keyPollTimer != nullptr) dsDestroyTimer(keyPollTimer);
  if (flushTimer != nullptr) dsDestroyTimer(flushTimer);
}

// A null name becomes an empty string. Callers ask for escaping when stdout is a terminal, where
// control characters in a file name could move the cursor or change the display; redirected output
// gets the name as it is.
std::string DclBStatusOutput::showName(const char* raw, bool escape) {
  if (raw == nullptr) return std::string();
  if (!escape) return std::string(raw);
  return strEscapeControls(raw);
}

// Joins file space, path and name into one string. strCheckRoot sees the path too, because a root
// file space must not add a second delimiter: "/" with "/home" and "/a.txt" is shown as
// "/home/a.txt". Path and name may be null and then add nothing. Escaping is applied to the joined
// result.
std::string DclBStatusOutput::displayName(const char* fs, const char* hl, const char* ll) const {
  std::string joined = strCheckRoot(const_cast<char*>(fs), const_cast<char*>(hl));
  joined += orEmpty(hl);
  joined += orEmpty(ll);
  return showName(joined.c_str(), stdoutRedirected == 0);
}

// Formats and prints a message and returns its length, which the callers add up to know where the
// cursor stands. The formatted text is allocated by nlvsprintf and must be released here; the
// length is taken before that. A message that yields no text counts as 0.
unsigned DclBStatusOutput::printText(int msgNum, ...) {
  char* text = nullptr;
  va_list ap;
  va_start(ap, msgNum);
  nlvsprintf(text, msgNum, ap);
  va_end(ap);
  if (text == nullptr) return 0;
  unsigned len = static_cast<unsigned>(strlen(text));
  pkFputs(text, stdout);
  rvqFree(text, trSrcFile, __LINE__);
  return len;
}

// Starts a new line when the cursor stands beyond limit on its screen row. With 80 columns and a
// limit of 70, column 75 breaks the line, while 85 has already wrapped to 5 and does not. The
// early return also keeps an unknown screen width of 0 out of the modulo.
void DclBStatusOutput::wrapCheck(unsigned column, int limit) {
  if (stdoutRedirected != 0 || screenColumns <= 0) return;
  if (static_cast<int>(column % static_cast<unsigned>(screenColumns)) > limit) fputs("\n", stdout);
}

// The message is handled first, and the quiet timer starts afterwards, so the indicator holds
// still for three seconds counted from the end of the handling. An abort reported by the base
// class is stored and thus also ends later calls. A user's abort overrides whatever the handler
// returned.
int DclBStatusOutput::ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg) {
  int rc = DccBStatusOutput::ccStatusOutput(block, msg);
  if (rc == RC_ABORT) abortRequested = 1;
  if (activityTimer == nullptr) activityTimer = dsCreateTimer();
  dsStartTimer(activityTimer, kQuietSeconds);
  return CheckForUserAbort() == 1 ? RC_ABORT : rc;
}

// Terminal output is flushed at once. Redirected output is flushed on the first call, which also
// creates the timer; a later call that comes before the timer has popped leaves its text in the
// stdio buffer, which saves a write per object when many lines follow each other.
void DclBStatusOutput::flushLine() {
  if (stdoutRedirected == 0) {
    fflush(stdout);
    return;
  }
  if (flushTimer == nullptr) {
    flushTimer = dsCreateTimer();
    dsStartTimer(flushTimer, kRedirectedFlushSeconds);
  } else if (!dsHasTimerPopped(flushTimer)) {
    return;
  }
  fflush(stdout);
}

// Runs between messages. Counts are printed to a terminal and to redirected output alike, the
// indicator goes to a terminal alone, and quiet mode drops both. The keyboard is polled last, so a
// long stretch without messages can still be aborted.
int DclBStatusOutput::ccPeriodicUpdate(DccStatusBlock* block) {
  // Redirected lines held back go out without waiting for the next one.
  if (stdoutRedirected != 0) flushLine();
  if (!quiet()) {
    // Pairs a counter of the status block with the member that remembers what was last printed.
    // The pointer lets the loop below update that member for three different counters.
    struct Count {
      uint32_t value;
      uint32_t* reported;
      int msgNum;
    };
    const Count counts[] = {
        {block->objectsExamined, &reportedProcessed, MSG_COUNT_PROCESSED},
        {block->objectsAddedToCache, &reportedCacheAdded, MSG_COUNT_CACHE_ADDED},
        {block->objectsExaminedFromCache, &reportedCacheExamined, MSG_COUNT_CACHE_EXAMINED},
    };
    for (const Count& c : counts) {
      // A count is printed once it is at least 500 above the last printed one, and it is rounded
      // down to a multiple of 500. From 0, a value of 1234 prints 1000; the next line then comes
      // at 1500. A counter that falls back prints nothing and leaves the remembered value alone.
      if (c.value == *c.reported || c.value < *c.reported + kCountStep) continue;
      *c.reported = c.value - c.value % kCountStep;
      nlprintf(c.msgNum, withSeparators(*c.reported).c_str());
    }
    if (stdoutRedirected == 0) {
      // A request to erase goes before drawing: 12 + 22 = 34 columns are overwritten with blanks
      // and the carriage return puts the cursor back at the start. The indicator itself takes at
      // most 20 columns, 12 for the byte text and 8 for the rest.
      if (ccGetEraseProgressInd() != 0) {
        printf("%*s\r", indicatorWidth + 22, " ");
        fflush(stdout);
      } else if (activityTimer != nullptr && dsHasTimerPopped(activityTimer)) {
        // The step moves on before drawing, so the first style shown is the second of the table,
        // and the index stays within 0 to 3.
        indicatorStep = static_cast<uint16_t>((indicatorStep + 1) % 4);
        // Leaves 12 characters for the byte text. When showBytes is not 1 the text stays empty and
        // the angle brackets are printed with nothing between them.
        char bytes[13] = "";
        const char* byteText = "";
        if (showBytes == 1)
          byteText = numFormatUint64ToMegKB(block->totalBytes, bytes, sizeof bytes);
        int n = printf(progressStyles[indicatorStep], orEmpty(byteText));
        fflush(stdout);
        // The width changes with the byte text, so the count that printf returned is passed on
        // rather than a fixed one. A negative result means that printing failed, and then there is
        // nothing to step back over.
        if (n > 0) doBackSpace(static_cast<unsigned char>(n), 0);
      }
    }
  }
  return CheckForUserAbort() == 1 ? RC_ABORT : RC_CONTINUE;
}

// Returns the stored abort state and looks for a key at most once per poll interval. Once an abort
// is stored the keyboard is no longer read, and with quiet or redirected output it is never read,
// since the question could not be shown properly. Two presses of q are needed: the first brings up
// the question, the second confirms it.
int DclBStatusOutput::CheckForUserAbort() {
  if (abortRequested != 0 || quiet() || stdoutRedirected != 0) return abortRequested;
  if (!dsHasTimerPopped(keyPollTimer)) return abortRequested;
  unsigned char key = 0;
  if (psKeyhit(&key) && (key == 'q' || key == 'Q')) {
    nlprintf(MSG_QUIT_CONFIRM);
    fflush(stdout);
    // Any key other than q or Q here lets the operation go on.
    unsigned char second = psGetkey();
    if (second == 'q' || second == 'Q') abortRequested = 1;
  }
  // Restarted after the answer, so time spent at the question does not count towards the next
  // interval.
  dsStartTimer(keyPollTimer, kKeyPollSeconds);
  return abortRequested;
}

// Builds one object's line from pieces: retry count, label, size with name, and the result. The
// pieces before the result add to column, which decides whether the result still fits on the row.
// Kind 36 and two of the restore kinds print nothing. The cast is unchecked, so the message must
// really be a DccTaskletMsgSent.
int DclBStatusOutput::ccMsgSent(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgSent*>(m);
  if (quiet() || msg->objKind == 36 || block->funcType == kNasRestore ||
      block->funcType == kRestoreLike)
    return RC_CONTINUE;
  // The column is held in 8 bits, as the line's layout has always assumed.
  uint8_t column = 0;
  if (msg->retryCount != 0 && msg->objKind != 35)
    column = static_cast<uint8_t>(column + printText(MSG_RETRY, msg->retryCount));
  int label = 0;
  for (const KindLabel& k : kKindLabels)
    if (k.objKind == msg->objKind) label = k.label;
  // Kind 1 with objTypeFlag4 set to 1 changes from 11124 to 11138, while kind 21 with the same
  // flag keeps 11124.
  if (label == MSG_LABEL_FILE && msg->objTypeFlag4 == 1 && msg->objKind != 21)
    label = MSG_LABEL_FILE_T4;
  if (label != 0) column = static_cast<uint8_t>(column + printText(label));
  std::string size = withSeparators(msg->objSize);
  // Kind 33 shows the file space alone. Kind 35 has a full sentence of its own, chosen by the
  // return code, and therefore gets neither a retry prefix nor a result text.
  if (msg->objKind == 33) {
    std::string fs = showName(msg->fsName, stdoutRedirected == 0);
    column = static_cast<uint8_t>(column + printText(MSG_OBJECT, size.c_str(), fs.c_str(), "", ""));
  } else if (msg->objKind == 35) {
    std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
    column = static_cast<uint8_t>(
        column + printText(msg->msgRc == 0 ? MSG_SYSSTATE_OK : MSG_SYSSTATE_FAILED, name.c_str()));
  } else {
    std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
    column =
        static_cast<uint8_t>(column + printText(MSG_OBJECT, size.c_str(), name.c_str(), "", ""));
  }
  // Checked before the result is printed, so that the result starts on a fresh row when little
  // room is left. At 80 columns the limit is 80 - 12 + 2 = 70.
  wrapCheck(column, screenColumns - indicatorWidth + 2);
  if (msg->objKind != 35) {
    int suffix;
    switch (msg->msgRc) {
      case 0:
        suffix = msg->sentMark == TM_SENT_MARK_ASSIGNED ? MSG_SUFFIX_ASSIGNED : MSG_SUFFIX_SENT;
        break;
      case RC_READ_ERROR: suffix = MSG_SUFFIX_READ_ERROR; break;
      case RC_FILE_CHANGING: suffix = MSG_SUFFIX_CHANGED; break;
      case RC_COMPRESS_GREW: suffix = MSG_SUFFIX_GREW; break;
      // An unlisted return code counts as a failure; a new code that is not a failure needs its
      // own case above.
      default: suffix = MSG_SUFFIX_FAILED; break;
    }
    printText(suffix);
  }
  flushLine();
  return RC_CONTINUE;
}

namespace {

// A status label (a catalogue text without a line end of its own, shared
// with the statistics' status text) printed as a line of its own.
void printLabel(int msgNum, const char* name = "") {
  // The name is passed even for a label that takes no insert; the empty default serves those
  // callers.
  nlprintf(msgNum, name);
  putchar('\n');
}

// The system object a status 7 names, by its type bit.
int sysObjectMessage(int32_t bit) {
  // Compares the whole value instead of testing bits, so a value with two bits set, such as 64 +
  // 128 = 192, gets the default text. The values 32 and 131072 never arrive here, because
  // otherStatus handles them first.
  switch (bit) {
    case 64: return 13004;
    case 128: return 13009;
    case 256: return 13010;
    case 512: return 13006;
    case 4096: return 13005;
    case 8192: return 13007;
    case 16384: return 13012;
    case 32768: return 13011;
    case 65536: return 13003;
    case 2097152: return 13014;
    default: return 13013;
  }
}

constexpr int32_t kSysObjActiveDir = 32;
constexpr int32_t kSysObjActiveDirToo = 131072;
constexpr int32_t kSysObjRemovableStorage = 128;

}  // namespace

// The status codes other than a file space's end (12) or stop (22). True when
// the code is one of them.
bool DclBStatusOutput::otherStatus(const DccTaskletMsgStatus* msg, const std::string& name) {
  const char* wn = name.c_str();
  const char* text = orEmpty(msg->statusText3);
  // The first switch prints regardless of quiet mode and returns directly. The second prints
  // nothing and just decides whether the code is known, which lets quiet mode swallow a known code
  // yet still return true. A new code that respects quiet mode must be added both to that list and
  // to the last switch.
  switch (msg->statusCode) {
    // Printed whatever the quiet mode.
    case 14: printLabel(1180, wn); return true;
    case 19: nlprintf(1524, wn); return true;
    case 21:
      // The cast to 32 unsigned bits comes before widening to 64, so a value of -1 is shown as
      // 4294967295 and not as a 20-digit number.
      nlprintf(1527, withSeparators(static_cast<uint32_t>(msg->statusArg3)).c_str(), wn);
      return true;
    case 30: printLabel(1756, wn); return true;
    case 31: printLabel(1757, wn); return true;
    case 32: printLabel(1758, wn); return true;
    case 33: printLabel(1759, wn); return true;
    case 34: nlprintf(1761, wn); return true;
    case 35: nlprintf(2205, wn); return true;
    case 23: nlprintf(1575); return true;
    case 24: nlprintf(1574); return true;
    default: break;
  }
  switch (msg->statusCode) {
    case 7: case 8: case 9: case 10: case 11: case 16: case 17: case 18: case 20:
    case 25: case 26: case 27: case 28: case 29: case 36:
      break;
    // Codes 12 and 22 leave here, and ccMsgStatus goes on with them.
    default: return false;
  }
  if (quiet()) return true;
  const int32_t result = msg->statusArg1;
  const int32_t detail = msg->statusArg2;
  switch (msg->statusCode) {
    case 7:
      // For these two values the result decides the text, and success is also written to the log.
      // The other values are announced without looking at the result.
      if (detail == kSysObjActiveDir || detail == kSysObjActiveDirToo) {
        if (result == 0) {
          nlprintf(11568);
          nlprintf(13008);
          psLogNlsMsg(1910, 4, 0, "Registry");
        } else {
          nlprintf(1435);
        }
      } else {
        nlprintf(11568);
        nlprintf(sysObjectMessage(detail));
      }
      putchar('\n');
      break;
    case 8: if (detail == kSysObjRemovableStorage) nlprintf(1337); break;
    case 9: if (detail == kSysObjRemovableStorage) nlprintf(1338); break;
    case 10: if (detail == kSysObjRemovableStorage) nlprintf(1339); break;
    case 11: if (detail == kSysObjRemovableStorage) nlprintf(1336); break;
    case 16:
      // A plug-in's text, formatted by it: a text without its line end
      // (the interface library's texts) still ends its line.
      if (text[0] != '\0') fputs(text, stdout);
      // The test for an empty text comes first because strlen(text) - 1 would otherwise index
      // before the start. "done" gets a line end, "done\n" is left as it is.
      if (text[0] != '\0' && text[strlen(text) - 1] != '\n') putchar('\n');
      break;
    case 17: printLabel(24016); break;
    case 18: printLabel(310); break;
    case 20:
      nlprintf(1525, wn);
      nlprintf(1526);
      break;
    case 25: nlprintf(5261, static_cast<int>(detail)); break;
    case 26: nlprintf(17160); break;
    case 27: nlprintf(17161, text); break;
    case 28: nlprintf(15889, text); break;
    case 29: fputs(text, stdout); break;
    case 36: nlprintf(11588); break;
    default: break;
  }
  fflush(stdout);
  return true;
}

// Passes the code to otherStatus first; what remains is the end of a file space (12) or a stop
// (22). The end is reported by operation kind, mostly with a success and a failure text, and
// failure texts are printed in quiet mode too.
int DclBStatusOutput::ccMsgStatus(DccStatusBlock* block, DccTaskletMsg* m) {
  // Message 48 carries transfer figures, not a status record.
  if (m->msgID != TM_STATUS) return RC_CONTINUE;
  auto* msg = static_cast<DccTaskletMsgStatus*>(m);
  const int kind = block->funcType;
  std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
  // Falls back to the file space alone when joining gave nothing, then cuts the name to the size
  // limit.
  if (name.empty()) name = showName(msg->fsName, stdoutRedirected == 0);
  if (name.size() >= static_cast<size_t>(kStatusNameSize)) name.resize(kStatusNameSize - 1);
  if (otherStatus(msg, name)) return RC_CONTINUE;

  // The name of a file space's end or stop.
  std::string endName;
  // The name is picked in order: the file space for image kinds or when there is no path, then the
  // system object's name if statusArg2 is set and the name is not empty, otherwise the full joined
  // name.
  const bool noPath = !present(msg->hlName) && !present(msg->llName);
  if (isImageKind(kind) || noPath)
    endName = showName(msg->fsName, stdoutRedirected == 0);
  else if (msg->statusArg2 != 0 && present(msg->sysObjName))
    endName = showName(msg->sysObjName, stdoutRedirected == 0);
  else
    endName = name;
  // Points into endName and is valid while that string stays unchanged. The stop branch may assign
  // endName again and therefore calls c_str() anew.
  const char* en = endName.c_str();

  if (msg->statusCode == 12) {
    const int result = msg->statusArg1;
    // 104 means that nothing was found to process. It counts as success unless a kind below
    // decides otherwise.
    bool ok = result == 0 || result == 104;
    switch (kind) {
      case kSelective:
      case kSelectiveLike:
      case kArchive:
        // The notice that nothing was found appears in quiet mode as well, while the success line
        // does not. Archive results are printed but not written to the log.
        if (result == 104) nlprintf(MSG_NO_OBJECTS);
        if (ok && !quiet()) {
          if (kind == kArchive) {
            nlprintf(MSG_ARCH_OK, en);
          } else {
            nlprintf(MSG_SEL_OK, en);
            psLogNlsMsg(MSG_SEL_OK, 4, 0, en);
          }
        } else if (!ok) {
          nlprintf(kind == kArchive ? MSG_ARCH_FAILED : MSG_SEL_FAILED, en);
          if (kind != kArchive) psLogNlsMsg(MSG_SEL_FAILED, 5, 0, en);
        }
        break;
      case kIncremental:
        // statsShown lives in the block and is set here, so a run over several file spaces prints
        // the notice once.
        if (block->objectsExamined == 0 && block->statsShown == 0) {
          nlprintf(MSG_NO_OBJECTS);
          block->statsShown = 1;
        }
        if (ok) {
          if (msg->statusArg4 == 1)
            nlprintf(MSG_INCR_JOURNAL, en, orEmpty(msg->statusText1), orEmpty(msg->statusText2));
          nlprintf(MSG_INCR_OK, en);
          psLogNlsMsg(MSG_INCR_OK, 4, 0, en);
        } else {
          // The count comes from the message when it carries one: statusArg2 of 3 prints 3. With 0
          // or 67108864 the block's total is used, so 0 with 7 failed objects prints 7.
          int count = (msg->statusArg2 == 0 || msg->statusArg2 == 67108864)
                          ? static_cast<int>(block->objectsFailed)
                          : msg->statusArg2;
          nlprintf(MSG_INCR_FAILED, en, count);
          psLogNlsMsg(MSG_INCR_FAILED, 5, 0, en, count);
        }
        break;
      case kImageSelective:
      case kImageIncrByDate:
      case kImage:
        // For this kind an empty result is a failure, so the failure text is printed instead of
        // the success text.
        if (kind == kImageIncrByDate && result == 104) ok = false;
        if (ok && !quiet()) nlprintf(MSG_IMAGE_OK, en);
        if (!ok) nlprintf(MSG_IMAGE_FAILED, en);
        break;
      case kGroupFull:
      case kGroupDiff:
        // The backup command closes the group after the run and says then
        // whether it was backed up: a group whose close fails is not.
        if (result == 104) nlprintf(MSG_NO_OBJECTS);
        break;
      case 23:
      case 24:
        if (result == 104) nlprintf(MSG_NO_OBJECTS);
        // A single failed object makes the whole group fail, even if the result code itself was 0.
        if (block->objectsFailed != 0) ok = false;
        if (ok && !quiet()) {
          nlprintf(MSG_GROUP_OK, en);
          psLogNlsMsg(MSG_GROUP_OK, 4, 0, en);
        } else if (!ok) {
          nlprintf(MSG_GROUP_FAILED, en);
          psLogNlsMsg(MSG_GROUP_FAILED, 5, 0, en);
        }
        break;
      default: break;
    }
    return RC_CONTINUE;
  }

  // When the user or the operation has already asked for an abort, the stop is expected and the
  // line is left out.
  if (msg->statusCode == 22 && abortRequested == 0 && ccGetAbortFlag() == 0) {
    if (kind == 42 && present(msg->fsName)) endName = showName(msg->fsName, stdoutRedirected == 0);
    int noun;
    switch (kind) {
      case kSelective: noun = MSG_NOUN_SEL; break;
      case kIncremental: noun = MSG_NOUN_INCR; break;
      case kArchive: noun = MSG_NOUN_ARCH; break;
      case kImageSelective:
      case kImageIncrByDate:
      case kImage: noun = MSG_NOUN_IMAGE; break;
      case 16: noun = MSG_NOUN_EXPIRE; break;
      case 29: noun = MSG_NOUN_DELGROUP; break;
      default: noun = MSG_NOUN_OTHER; break;
    }
    nlprintf(MSG_STOPPED, messageText(noun).c_str(), endName.c_str());
  }
  return RC_CONTINUE;
}

// Prints why an object failed and records the failure in the block. The restore variant, an
// excluded directory and RC_KEY_FOR_ALL return early and are not recorded, so they do not reach
// ccAddFailure.
int DclBStatusOutput::ccMsgFailed(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(m);
  const bool image = isImageKind(block->funcType);
  // Image kinds drop path and name, and the shortened values are used for the display, the log and
  // the failure record alike.
  const char* hl = image ? "" : msg->hlName;
  const char* ll = image ? "" : msg->llName;
  std::string name = displayName(msg->fsName, hl, ll);
  if (msg->msgID == TM_RESTORE_FAILED) {
    if (msg->msgRc == RC_REST_OBJ_SKIPPED) {
      nlprintf(MSG_SUFFIX_FAILED);
      nlprintf(MSG_KEY_FOR_ALL, name.c_str());
    }
    return RC_CONTINUE;
  }
  const int rc = msg->msgRc;
  if (rc == RC_EXCLUDED_DIR) {
    nlprintf(MSG_EXCLUDED_DIR, name.c_str());
    return RC_CONTINUE;
  }
  if (rc == RC_KEY_FOR_ALL) {
    nlprintf(MSG_KEY_FOR_ALL, name.c_str());
    return RC_CONTINUE;
  }
  if (!noFailedLine(rc)) nlprintf(MSG_OBJ_FAILED, name.c_str());
  unsigned short mapped = 0;
  if (rc == RC_FILE_CHANGING) {
    // A file that changed is reported on stderr with a fixed number. This branch skips the return
    // code map and leaves gRC untouched.
    nlfprintf(stderr, MSG_FILE_CHANGED, name.c_str());
    mapped = MSG_FILE_CHANGED;
  } else {
    mapped = DccRCMap::ccMap(rc);
    // The global return code is updated before the text is chosen, so the two special messages
    // below count towards it as well.
    if (gRC != nullptr) gRC->set(mapped);
    if (mapped == MSG_MAPPED_1104) {
      nlprintf(MSG_NO_ARCHIVE_GROUP_NAME, name.c_str());
    } else if (mapped == MSG_MAPPED_1105) {
      nlprintf(MSG_NO_BACKUP_CLASS_NAME, name.c_str());
    } else {
      // The file space as the name line shows it: "/" does not stand in
      // front of a path that begins with the delimiter.
      char* shownFs = strCheckRoot(msg->fsName, const_cast<char*>(hl));
      DccRCLog::ccLog(nullptr, 7, mapped, rc, shownFs, const_cast<char*>(orEmpty(hl)),
                      const_cast<char*>(orEmpty(ll)), 0, __LINE__);
    }
  }
  // Receives the file space as it came with the message, not the form adjusted for display, so the
  // record keeps the original value.
  block->ccAddFailure(block->funcType, static_cast<uint32_t>(rc), mapped, msg->fsName,
                      const_cast<char*>(orEmpty(hl)), const_cast<char*>(orEmpty(ll)));
  return RC_CONTINUE;
}

// Reports the stages of reopening by subID. Stage 5 may arrive repeatedly; reopenWaitShown lets
// its text through once, and stage 1 clears the flag for the next round. The sequence 1, 5, 5, 1,
// 5 therefore prints the waiting text twice.
int DclBStatusOutput::ccMsgReopen(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgReopen*>(m);
  switch (msg->subID) {
    case 1:
      reopenWaitShown = false;
      // Ends a line that may be half written before the notice is printed.
      fputs("\n", stdout);
      nlprintf(MSG_REOPEN_LOST);
      fflush(stdout);
      break;
    case 2: nlprintf(MSG_REOPEN_2); break;
    case 3: fputs("\n", stdout); break;
    case 4: nlprintf(MSG_REOPEN_4); break;
    case 5:
      if (reopenWaitShown) break;
      reopenWaitShown = true;
      nlprintf(MSG_REOPEN_5, orEmpty(msg->reopenText));
      fflush(stdout);
      break;
    default: break;
  }
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgFinished(DccStatusBlock* block, DccTaskletMsg* msg) {
  const int kind = block->funcType;
  if (quiet() || kind == kDatabaseRestore) return RC_CONTINUE;
  // The same kinds as in isRestoreKind except kDatabaseRestore, which has already returned above.
  bool restoreNoun =
      kind == kRestore || kind == kNasRestore || kind == kRestoreLike || kind == kImageRestore;
  std::string noun = messageText(restoreNoun ? MSG_NOUN_RESTORE : MSG_NOUN_RETRIEVE);
  nlprintf(msg->msgRc == 0 ? MSG_FINISHED : MSG_FINISHED_FAILED, noun.c_str());
  return RC_CONTINUE;
}

// Prints verb, size and source, then optionally destination and compression. The two options give
// four messages with different inserts, so the argument order has to match the message chosen.
// File space, path and name of the source are separate inserts and are escaped one by one, whereas
// the destination is one joined name.
int DclBStatusOutput::ccMsgRestored(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgRestored*>(m);
  if (quiet()) return RC_CONTINUE;
  // restArg1 carries the compression kind, restArg2 whether the object goes
  // to a name other than its own.
  std::string comp;
  if (msg->restArg1 != 0) comp = messageText(cgMsgGetCompMsgId(msg->restArg1));
  std::string verb =
      messageText(isRestoreKind(block->funcType) ? MSG_VERB_RESTORE : MSG_VERB_RETRIEVE);
  // The low three bits hold the type, so 0x0A counts as type 2 just as 0x02 does. Such an object
  // has no size to show and gets a blank in its place.
  std::string size = (msg->objType & 0x07) == 2 ? std::string(" ") : withSeparators(msg->objSize);
  const bool esc = stdoutRedirected == 0;
  std::string sfs = showName(strCheckRoot(msg->srcFsName, msg->srcHlName), esc);
  std::string shl = showName(msg->srcHlName, esc);
  std::string sll = showName(msg->srcLlName, esc);
  uint16_t column = 0;
  if (msg->restArg2 == 1) {
    std::string dest = displayName(msg->fsName, msg->hlName, msg->llName);
    column = static_cast<uint16_t>(
        comp.empty() ? printText(MSG_RESTORED_TO, verb.c_str(), size.c_str(), sfs.c_str(),
                                 shl.c_str(), sll.c_str(), dest.c_str())
                     : printText(MSG_RESTORED_TO_COMP, verb.c_str(), size.c_str(), sfs.c_str(),
                                 shl.c_str(), sll.c_str(), dest.c_str(), comp.c_str()));
  } else {
    column = static_cast<uint16_t>(
        comp.empty() ? printText(MSG_RESTORED, verb.c_str(), size.c_str(), sfs.c_str(), shl.c_str(),
                                 sll.c_str())
                     : printText(MSG_RESTORED_COMP, verb.c_str(), size.c_str(), sfs.c_str(),
                                 shl.c_str(), sll.c_str(), comp.c_str()));
  }
  // The closing text is counted as well, unlike in ccMsgSent, and the wrap check below comes after
  // it. The row thus ends early enough for the indicator: at 80 columns a position beyond 68
  // starts a new line.
  column = static_cast<uint16_t>(column + printText(MSG_RESTORED_DONE));
  if (present(msg->extraText)) {
    // Leaves out the first character of the text. present() has made sure that there is one, so
    // the pointer reaches the terminating zero at the furthest.
    std::string extra = showName(msg->extraText + 1, esc);
    nlprintf(MSG_RESTORED_EXTRA, sfs.c_str(), shl.c_str(), sll.c_str(), extra.c_str());
  }
  wrapCheck(column, screenColumns - indicatorWidth);
  flushLine();
  return RC_CONTINUE;
}

// Returns the object's own return code instead of RC_CONTINUE, so the caller sees which failure it
// was.
int DclBStatusOutput::ccMsgObjFailed(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(m);
  if (msg->msgRc == RC_KEY_FOR_ALL)
    nlprintf(MSG_KEY_FOR_ALL, showName(msg->failText, stdoutRedirected == 0).c_str());
  else
    nlprintf(MSG_SUFFIX_FAILED);
  return msg->msgRc;
}

// Does not ask the user: it names the object and answers with a skip every time. The low three
// bits of failCode select the directory text when they equal 2.
int DclBStatusOutput::ccMsgFileReadonly(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(m);
  std::string name = displayName(msg->fsName, msg->hlName, msg->llName);
  nlprintf((msg->failCode & 0x07) == 2 ? MSG_READONLY_DIR : MSG_READONLY_FILE, name.c_str());
  return kAnswerSkip;
}

int DclBStatusOutput::ccMsgDirRest(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgName*>(m);
  if (!quiet())
    nlprintf(MSG_DIR_RESTORED, displayName(msg->fsName, msg->hlName, msg->llName).c_str(), "/");
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgWaitForFiles(DccStatusBlock*, DccTaskletMsg*) {
  nlprintf(MSG_WAIT_FOR_FILES);
  fputs("\n", stdout);
  return RC_CONTINUE;
}

namespace {
// One object of a delete, expire or retention line: label, size and name, end.
void deleteLine(int label, int end, uint64_t size, const std::string& name) {
  nlprintf(label);
  nlprintf(MSG_OBJECT, withSeparators(size).c_str(), name.c_str(), "", "");
  nlprintf(end);
}
}  // namespace

int DclBStatusOutput::ccMsgArchiveDelete(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  if (!quiet())
    deleteLine(MSG_LABEL_ARCH_DELETE, MSG_SUFFIX_SENT, msg->objSize,
               displayName(msg->fsName, msg->hlName, msg->llName));
  return RC_CONTINUE;
}

// Deleting an image uses the same message but a label of its own, chosen by the operation kind.
int DclBStatusOutput::ccMsgBackupDelete(DccStatusBlock* block, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  if (!quiet())
    deleteLine(block->funcType == kDeleteImage ? MSG_LABEL_IMAGE_DELETE : MSG_LABEL_BACKUP_DELETE,
               MSG_SUFFIX_SENT, msg->objSize, displayName(msg->fsName, msg->hlName, msg->llName));
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgBackupExpire(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  if (!quiet())
    deleteLine(MSG_LABEL_EXPIRE, MSG_SUFFIX_SENT, msg->objSize,
               displayName(msg->fsName, msg->hlName, msg->llName));
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgFilesProcessed(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFilesProcessed*>(m);
  nlprintf(MSG_FILES_PROCESSED, withSeparators(msg->filesProcessed).c_str());
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgNullSymlink(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgName*>(m);
  nlprintf(MSG_NULL_SYMLINK, displayName(msg->fsName, msg->hlName, msg->llName).c_str());
  return RC_CONTINUE;
}

namespace {
// Encryption, waits, restartable restores, group deletes, retention events.
constexpr int MSG_WRONG_KEY = 1469;
constexpr int MSG_KEY_SKIPPED = 8013;
constexpr int MSG_KEY_CHECK_SHORT = 8052;
constexpr int MSG_NOT_AUTHORIZED = 1101;
constexpr int MSG_MISSING_PART = 1300;
constexpr int MSG_WAIT_BLANK = 11121;
constexpr int MSG_WAITING = 1114;
// This number and the next are also printed by otherStatus for codes 9 and 10, so a change to
// either catalogue text shows up in both places.
constexpr int MSG_RSM_COMPLETE = 1338;
constexpr int MSG_RSM_FAILED = 1339;
constexpr int MSG_SUFFIX_DELETED = 1297;

// The lines of a server-driven remote operation.
constexpr int MSG_REMOTE_HEAD = 1095;
constexpr int MSG_REMOTE_PROCESS = 2004;
constexpr int MSG_REMOTE_START = 1325;
constexpr int MSG_REMOTE_ADMIN = 2006;
constexpr int MSG_REMOTE_NODE = 2008;
constexpr int MSG_REMOTE_SOURCE = 2009;
constexpr int MSG_REMOTE_DEST = 2010;
constexpr int MSG_REMOTE_BYTES = 2024;
constexpr uint8_t kMoverNoProcess = 3;  // a mover that has no server process or administrator
constexpr int kRemoteBytesWidth = 10;

// The operation line of a remote operation by its type and mover.
int remoteOperationMessage(uint8_t type, uint8_t mover) {
  switch (type) {
    case 1: return mover == kMoverNoProcess ? 1186 : 2007;
    case 2: return 2013;
    case 3: return mover == kMoverNoProcess ? 1187 : 2014;
    case 4: return 2015;
    case 9: return 2028;
    default: return 2016;
  }
}
}  // namespace

// A nonzero return code names the object with the wrong key; zero prints a general text without a
// name.
int DclBStatusOutput::ccMsgEncWrongKey(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgName*>(m);
  if (msg->msgRc != 0)
    nlprintf(MSG_WRONG_KEY, orEmpty(msg->fsName), orEmpty(msg->hlName), orEmpty(msg->llName));
  else
    nlprintf(MSG_KEY_SKIPPED);
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgEncSkipChecksum(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgName*>(m);
  nlprintf(MSG_KEY_CHECK_SHORT, orEmpty(msg->fsName), orEmpty(msg->hlName), orEmpty(msg->llName));
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgEncNotAuthorized(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgEncNotAuthorized*>(m);
  // The names go into the message without a null replacement, so the line is printed only when the
  // three of them are present.
  if (msg->srcFsName != nullptr && msg->srcHlName != nullptr && msg->srcLlName != nullptr)
    nlprintf(MSG_NOT_AUTHORIZED, msg->srcFsName, msg->srcHlName, msg->srcLlName);
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgMissingComponent(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(m);
  // Without a component name neither line is printed, since the second would have nothing to
  // insert.
  if (msg->failText != nullptr) {
    nlprintf(MSG_SUFFIX_FAILED);
    nlprintf(MSG_MISSING_PART, msg->failText);
  }
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgWaitMsg(DccStatusBlock*, DccTaskletMsg*) {
  if (!quiet()) {
    nlprintf(MSG_WAIT_BLANK);
    nlprintf(MSG_WAITING);
  }
  return RC_CONTINUE;
}

// Answers the prompt itself without asking. Both the reply and the return value are 0 here, not
// RC_CONTINUE as in most handlers.
int DclBStatusOutput::ccMsgRestartRsmComplete(DccStatusBlock*, DccTaskletMsg* m) {
  nlprintf(MSG_RSM_COMPLETE);
  static_cast<DccTaskletMsgPrompt*>(m)->reply = 0;
  return 0;
}

int DclBStatusOutput::ccMsgRestartRsmFailed(DccStatusBlock*, DccTaskletMsg* m) {
  nlprintf(MSG_RSM_FAILED);
  static_cast<DccTaskletMsgPrompt*>(m)->reply = 0;
  return 0;
}

// Prints nothing and answers the prompt with RC_CONTINUE, so the operation goes on without waiting
// for the user.
int DclBStatusOutput::ccMsgRebootWarning(DccStatusBlock*, DccTaskletMsg* m) {
  static_cast<DccTaskletMsgPrompt*>(m)->reply = RC_CONTINUE;
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgDeleteGroup(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  if (!quiet())
    deleteLine(MSG_LABEL_GROUP, MSG_SUFFIX_DELETED, msg->objSize,
               displayName(msg->fsName, msg->hlName, msg->llName));
  return RC_CONTINUE;
}

int DclBStatusOutput::ccMsgRetentionEvent(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(m);
  if (!quiet())
    deleteLine(MSG_LABEL_RETENTION, MSG_SUFFIX_SENT, msg->objSize,
               displayName(msg->fsName, msg->hlName, msg->llName));
  return RC_CONTINUE;
}

// Prints a block of lines describing a remote operation, in a fixed order. Mover 3 has no process
// or administrator, so those two lines are left out for it.
int DclBStatusOutput::ccMsgRemoteOperation(DccStatusBlock*, DccTaskletMsg* m) {
  auto* msg = static_cast<DccTaskletMsgRemoteOperation*>(m);
  if (msg->subID == TM_SUB_REMOTE_RESTORE) {
    const bool mover3 = msg->opKind == kMoverNoProcess;
    nlprintf(MSG_REMOTE_HEAD);
    if (!mover3) nlprintf(MSG_REMOTE_PROCESS, msg->opNumber);
    char dateText[DATE_TEXT_SIZE + 1] = "", timeText[TIME_TEXT_SIZE + 1] = "";
    dateFmt(&msg->opStart, dateText, timeText);
    nlprintf(MSG_REMOTE_START, dateText, timeText);
    if (!mover3) nlprintf(MSG_REMOTE_ADMIN, orEmpty(msg->opText2));
    // opState carries the type of the operation and opKind the mover, in this order.
    nlprintf(remoteOperationMessage(msg->opState, msg->opKind));
    nlprintf(MSG_REMOTE_NODE, orEmpty(msg->opText1));
    std::string source = displayName(msg->srcFsName, msg->srcHlName, msg->srcLlName);
    std::string dest = displayName(msg->dstFsName, msg->dstHlName, msg->dstLlName);
    nlprintf(MSG_REMOTE_SOURCE, source.c_str());
    // An operation without a destination gives an empty joined name, and its line is dropped.
    if (!dest.empty()) nlprintf(MSG_REMOTE_DEST, dest.c_str());
    if ((msg->opFlags & TM_OP_HIDE_BYTES) == 0) {
      char bytes[64] = "";
      // The formatter is told 10 bytes although the buffer is larger, which bounds the length of
      // the text. The buffer starts out empty, so it is a valid string even if nothing is written
      // to it.
      numFormatUint64ToMegKB(msg->opBytes, bytes, kRemoteBytesWidth);
      nlprintf(MSG_REMOTE_BYTES, bytes);
    }
    fputs("\n", stdout);
  }
  // Stands outside the block above, so the flag takes effect for any subID.
  if ((msg->opFlags & TM_OP_SHOW_PROGRESS_BYTES) != 0) ccShowProgressBytes(0);
  return RC_CONTINUE;
}
