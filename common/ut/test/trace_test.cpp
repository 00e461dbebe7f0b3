/*
 * Exercises the trace facility: class flags, sizes, trace files, line format, messages, reports,
 * test flags and use by several threads. Most tests take the same path: the fixture makes a trace
 * object, begin() enables classes and opens a file in a temporary directory, lines are printed,
 * and the file is read back. Sizes must be set before the start to shape the file. The class
 * flags, test flags, date and time formats and traceObj are process-wide, so a test that changes
 * something the teardown does not reset has to put it back itself.
 */
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/nls/codepage.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlscat.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/planted.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/ut/globalrc.h"

static const char trSrcFile[] = "trace_test.cpp";

using testsupport::readFile;
using testsupport::TempDir;

namespace {

// What reached the error log, without the lines' dates and times.
std::optional<logtest::ErrorLogCapture> logCapture;
// Replaces any capture still held with a new one, so text logged earlier does not show up in the
// next take.
void startLogCapture() { logCapture.emplace(); }
// The text must be read before the capture is dropped. Without a capture the result is empty.
std::string takeLogCapture() {
  std::string text = logCapture ? logCapture->text() : std::string();
  logCapture.reset();
  return text;
}

// Counts how often sideEffect ran, which shows whether a trace call evaluated its arguments.
int evaluated = 0;
int sideEffect() { return ++evaluated; }

int countOf(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Walks the table up to the entry with a null name and counts the flags that are set.
int classesOn() {
  int n = 0;
  for (const TrClass* c = ClassTable; c->name; ++c) n += *c->flag ? 1 : 0;
  return n;
}

// A fresh trace object for each test, torn down with everything it opened.
class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The line fields use the configured formats: the ones the lines here show.
    setDateFmt(1);
    setTimeFmt(1);
    new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);
  }
  // The trace is closed while its object still exists, then the object goes. The formats are set
  // back because one test changes them.
  void TearDown() override {
    trClose(1);
    delete_TraceObject();
    setDateFmt(1);
    setTimeFmt(1);
  }
  // Starts tracing to path with the given classes, the PREFIX and TIMESTAMP
  // fields as the test wants them.
  void begin(const std::string& path, const char* classes = "GENERAL") {
    // trEnable takes a writable list, so it gets a copy, closing null included. The second
    // argument 1 keeps it from printing an error for an unknown name.
    std::vector<char> list(classes, classes + strlen(classes) + 1);
    ASSERT_EQ(trEnable(list.data(), 1), 0);
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    ASSERT_EQ(trBegin(name.data(), 0), 0);
  }
  int enable(const char* list) {
    std::vector<char> l(list, list + strlen(list) + 1);
    return trEnable(l.data(), 1);
  }
  int testFlags(const char* list) {
    std::vector<char> l(list, list + strlen(list) + 1);
    return trProcTestFlags(l.data());
  }
  TempDir dir;
};

// ---- Trace macro and errno ----

TEST_F(Trace, DisabledClassEvaluatesNoArgument) {
  TR_GENERAL = 0;
  evaluated = 0;
  // TRACE has to test the flag before it touches its arguments. An ordinary function would run
  // sideEffect first and leave the counter at 1.
  TRACE(TR_GENERAL, "%d\n", sideEffect());
  EXPECT_EQ(evaluated, 0);
}

TEST_F(Trace, TraceFunctionsKeepErrno) {
  begin(dir.file("t.out"));
  // Trace calls sit between a failed system call and the code that looks at errno, so none may
  // change it, not even the refused enable or the size setter.
  errno = EACCES;
  TRACE(TR_GENERAL, "line %d\n", 1);
  trLogPrintf(trSrcFile, __LINE__, TR_GENERAL, "log %s\n", "x");
  trPrint("raw\n");
  EXPECT_EQ(enable("NOSUCH"), -1);
  trSetMaxTraceSize(0);
  EXPECT_EQ(errno, EACCES);
}

// ---- Tables and enabling ----

TEST_F(Trace, TablesHoldEveryClassAndAggregateInOrder) {
  int n = 0;
  while (ClassTable[n].name) ++n;
  EXPECT_EQ(n, TR_CLASS_COUNT);
  EXPECT_STREQ(ClassTable[0].name, "ERROR");
  EXPECT_STREQ(ClassTable[175].name, "SMAUTOMIGDETAIL");
  int a = 0;
  while (AggrTable[a].name) ++a;
  EXPECT_EQ(a, TR_AGGR_COUNT);
  // These names differ from their variables or stand for communication classes, where a shifted
  // table row would go unnoticed otherwise.
  struct Case {
    const char* name;
    TrFlag* var;
    int comm;
  } kCases[] = {
      {"COMPRESS_DETAIL", &TR_COMPRESSDETAIL, 0},
      {"OFSFILENAME", &TR_OFS_FILE_NAME, 0},
      {"LOGREPLACEONREBOOT", &TR_REPLACEONREBOOT, 0},
      {"JBBDAEMON", &TR_JBBD, 0},
      {"NAMEDPIPES", &TR_NPCOMM, 0},
      {"STATUSLOG", &TR_STATUS_LOG, 0},
      {"COMMFULL", &TR_COMMFULL, 1},
      {"DELTASTAT", &TR_DELTASTAT, 1},
      {"GENERAL", &TR_GENERAL, 0},
  };
  for (const Case& c : kCases) {
    int i = FindSimple(const_cast<char*>(c.name), ClassTable);
    ASSERT_GE(i, 0) << c.name;
    EXPECT_EQ(ClassTable[i].flag, c.var) << c.name;
    EXPECT_EQ(ClassTable[i].comm, c.comm) << c.name;
  }
  // The lookup itself is case sensitive. Lists may be in lower case because trEnable turns names
  // to upper case before it searches.
  char lower[] = "general";
  EXPECT_EQ(FindSimple(lower, ClassTable), -1);
}

TEST_F(Trace, FirstEnableSwitchesTimestampAndPrefixOn) {
  EXPECT_EQ(enable("GENERAL"), 0);
  EXPECT_EQ(TR_GENERAL, 1);
  EXPECT_EQ(TR_PREFIX, 1);
  EXPECT_EQ(TR_TIMESTAMP, 1);
  EXPECT_EQ(trGetTraceState(), 1);
  // The reset makes the next enable a first one again. A first enable switches both fields on, but
  // "-TIMESTAMP" in the same list still wins.
  trReset(0);
  EXPECT_EQ(enable("GENERAL -TIMESTAMP"), 0);
  EXPECT_EQ(TR_TIMESTAMP, 0);
  EXPECT_EQ(TR_PREFIX, 1);
}

TEST_F(Trace, AllAndAggregatesLeaveTimestampAndPrefixAlone) {
  enable("GENERAL -TIMESTAMP");  // TIMESTAMP 0, PREFIX 1
  EXPECT_EQ(enable("ALL"), 0);
  // All classes but TIMESTAMP are on, which was 0 before; the "-ALL" below likewise leaves PREFIX
  // as the one class still set.
  EXPECT_EQ(classesOn(), TR_CLASS_COUNT - 1);
  EXPECT_EQ(TR_TIMESTAMP, 0);
  EXPECT_EQ(enable("-ALL"), 0);
  EXPECT_EQ(classesOn(), 1);
  EXPECT_EQ(TR_PREFIX, 1);

  EXPECT_EQ(enable("SERVICE"), 0);
  // Every class but the nineteen switched off and TIMESTAMP (0 here); PREFIX stays 1.
  EXPECT_EQ(classesOn(), TR_CLASS_COUNT - 19 - 1);
  EXPECT_EQ(TR_NLS, 0);
  EXPECT_EQ(TR_SMSIGNALHANDLER, 0);
  EXPECT_EQ(TR_SESSION, 1);
  EXPECT_EQ(enable("-SERVICE"), 0);
  EXPECT_EQ(classesOn(), 1);  // PREFIX

  // Naming TIMESTAMP ahead of an aggregate in one list does not keep it on: it ends at 0, the
  // value it had before the call.
  EXPECT_EQ(enable("TIMESTAMP DEVELOP"), 0);
  EXPECT_EQ(TR_TIMESTAMP, 0);
  EXPECT_EQ(classesOn(), TR_CLASS_COUNT - 19 - 1);

  EXPECT_EQ(enable("-ALL SERVICE -VERBINFO"), 0);
  EXPECT_EQ(TR_VERBINFO, 0);
  EXPECT_EQ(enable("-ALL SCHEDULER"), 0);
  EXPECT_EQ(TR_INCLEXCL_DETAIL, 1);
  EXPECT_EQ(TR_THREAD_STATUS, 0);
}

TEST_F(Trace, ListIsCaseBlindAndStopsAtAnUnknownName) {
  EXPECT_EQ(enable("general -verbinfo"), 0);
  EXPECT_EQ(TR_GENERAL, 1);
  // Cleared beforehand so that the check below shows that the list stopped at "foo": GENERAL
  // before it took effect, COMM behind it was never reached.
  TR_COMM = 0;
  testing::internal::CaptureStdout();
  char list[] = "GENERAL foo COMM";
  EXPECT_EQ(trEnable(list, 0), -1);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid trace flag: FOO\n");
  EXPECT_EQ(TR_GENERAL, 1);
  EXPECT_EQ(TR_COMM, 0);
  testing::internal::CaptureStdout();
  char quiet[] = "BAR";
  EXPECT_EQ(trEnable(quiet, 1), -1);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Trace, CallerTablesAreUsedAndACycleEnds) {
  static TrFlag one{0}, two{0};
  const TrClass classes[] = {{"ONE", &one, 0}, {"TWO", &two, 1}, {nullptr, nullptr, 0}};
  // LOOP names itself. Enabling it must end with -1 instead of recursing for ever, and "-TWO"
  // before it in the list still takes effect.
  const TrAggrClass aggrs[] = {{"BOTH", "ONE TWO"}, {"LOOP", "ONE LOOP"}, {nullptr, nullptr}};
  char both[] = "both";
  EXPECT_EQ(trEnable(both, 1, classes, aggrs), 0);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(two, 1);
  EXPECT_EQ(trIsCommTracingEnabled(), 1);
  char loop[] = "-TWO LOOP";
  EXPECT_EQ(trEnable(loop, 1, classes, aggrs), -1);
  EXPECT_EQ(two, 0);
}

TEST_F(Trace, CommunicationClassesMarkCommTracing) {
  EXPECT_EQ(enable("DELTA"), 0);
  EXPECT_EQ(trIsCommTracingEnabled(), 1);
  // The communication mark follows the classes in both directions: with DELTA off again and just
  // GENERAL on, it returns to 0.
  EXPECT_EQ(enable("-DELTA GENERAL"), 0);
  EXPECT_EQ(trIsCommTracingEnabled(), 0);
}

// ---- Size settings ----

TEST_F(Trace, SegmentCountsFollowTheSizes) {
  // A maximum above 1000 is split even without a segment size: 2500 gives segments of 1000, 1000
  // and 500. With both sizes given, 100 by 30 makes three of 30 and a last one of 10. A segment
  // larger than the maximum is cut to it, and a maximum of 10 alone gives no segments, just one
  // wrapping file.
  struct Case {
    unsigned max, seg;
    bool segFirst;
    unsigned wantSegs, wantSegSize, wantLast;
  } kCases[] = {
      {2500, 0, false, 3, 1000, 500},
      {100, 30, false, 4, 30, 10},
      {100, 200, true, 1, 100, 100},
      {1001, 0, false, 2, 1000, 1},
      {0, 10, false, TR_UNBOUNDED_SEGS, 10, 10},
      {10, 0, false, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    // The loop uses one trace object throughout, so sizes left by the case before must go first.
    trReset(0);
    trSetMaxTraceSegSize(0);
    // The two sizes can arrive in either order; here the segment size comes first, before there is
    // a maximum to cut it to.
    if (c.segFirst) trSetMaxTraceSegSize(c.seg);
    if (c.max) trSetMaxTraceSize(c.max);
    if (!c.segFirst && c.seg) trSetMaxTraceSegSize(c.seg);
    EXPECT_EQ(traceObj->segCount, c.wantSegs) << c.max << "/" << c.seg;
    EXPECT_EQ(traceObj->traceSegSize, c.wantSegSize) << c.max << "/" << c.seg;
    EXPECT_EQ(traceObj->lastSegSize, c.wantLast) << c.max << "/" << c.seg;
    EXPECT_EQ(traceObj->wrapOn, 1);
    EXPECT_EQ(traceObj->sizeGiven, 1);
  }
}

TEST_F(Trace, ResetKeepsErrorAndClearsSizes) {
  enable("ALL");
  TR_ERROR = 1;
  trSetMaxTraceSize(20);
  trReset(1);
  EXPECT_EQ(TR_ERROR, 1);
  EXPECT_EQ(classesOn(), 1);
  EXPECT_EQ(traceObj->traceMax, 0u);
  EXPECT_EQ(traceObj->traceSegSize, 0u);
  EXPECT_EQ(traceObj->firstEnable, 1);
  EXPECT_STREQ(traceObj->baseFileName, "");
  // A reset spares ERROR by design, so the flag has to be cleared by hand or later counts of
  // enabled classes would be one too high.
  TR_ERROR = 0;
}

// ---- Files ----

TEST_F(Trace, AppendFileStartsWithItsHeader) {
  std::string path = dir.file("a.out");
  begin(path);
  // The fields are switched off after the start, so that the lines hold just their text and can be
  // compared exactly.
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  // The result is the length of the text: "hello 7" and its newline make 8.
  EXPECT_EQ(trPrintf(trSrcFile, 1, "hello %d\n", 7), 8);
  trClose(0);
  std::string text = readFile(path);
  std::regex want(
      "KVR Trace   Orvane Quelm Stovarn 5\\.5\\.4\\.00  \nBuild Date: [^\n]+\nBEGINNING NEW "
      "TRACE\n\nhello 7\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  // A second start appends another header.
  begin(path);
  trClose(0);
  EXPECT_EQ(countOf(readFile(path), "BEGINNING NEW TRACE\n\n"), 2);
}

// A trace holds names and file bytes of whatever the client read: a file the
// trace creates is its owner's alone, whatever the umask leaves; a wrapping
// file and a segment file the same.
TEST_F(Trace, NewTraceFilesAreTheOwnersAlone) {
  struct Case {
    const char* name;
    int maxSize, segSize;
    const char* created;  // the file the start creates
  } kCases[] = {{"append.out", 0, 0, "append.out"},
                {"wrap.out", 1, 0, "wrap.out"},
                {"seg", 2, 1, "seg.1"}};
  // This mask would leave a file created with the usual 0666 readable by all, so 0600 below shows
  // that the trace asks for that mode itself.
  mode_t old = umask(022);
  for (const Case& c : kCases) {
    // Sizes take effect only before the first start: a fresh object each.
    trClose(1);
    delete_TraceObject();
    new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);
    if (c.maxSize != 0) trSetMaxTraceSize(c.maxSize);
    if (c.segSize != 0) trSetMaxTraceSegSize(c.segSize);
    begin(dir.file(c.name));
    trPrintf(trSrcFile, 1, "line\n");
    trClose(0);
    struct stat st {};
    ASSERT_EQ(stat(dir.file(c.created).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
  }
  // The mask belongs to the process and would otherwise affect files made by later tests.
  umask(old);
}

// A trace of a root-run client holds names and file bytes others may not
// read: a file another user made at its name, a FIFO or a second name of
// another file is refused at once in every form of trace file, never written
// nor waited on. Each start runs in a child that an alarm ends.
TEST_F(Trace, PlantedFileAtTheTraceNameIsRefusedPromptly) {
  const std::string shared = testsupport::makeWritableByAll(dir.path(), "shared");
  ASSERT_NE(shared, "");
  const std::string owned = dir.write("owned.txt", "root's\n");
  const std::string path = shared + "/trace.out";
  using testsupport::Planted;
  for (Planted kind : {Planted::kFifo, Planted::kOtherUsersFile, Planted::kSecondName}) {
    // Size 0 opens the file for appending, size 1 as a wrapping file; the refusal must hold for
    // both ways of opening.
    for (int maxSize : {0, 1}) {  // appended to, wrapping
      unlink(path.c_str());
      if (!testsupport::plant(kind, path, owned)) GTEST_SKIP() << "needs root";
      // A start that waited on the FIFO would be ended by the alarm after 10 seconds and fail the
      // check on the result. The child makes its own trace object, and returns 0 when trBegin
      // refused the file.
      const int rc = testsupport::inChild([&] {
        alarm(10);
        trClose(1);
        delete_TraceObject();
        new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);
        if (maxSize != 0) trSetMaxTraceSize(maxSize);
        std::vector<char> list{'G', 'E', 'N', 'E', 'R', 'A', 'L', '\0'};
        trEnable(list.data(), 1);
        std::vector<char> name(path.begin(), path.end());
        name.push_back('\0');
        const int begun = trBegin(name.data(), 0);
        trPrintf(trSrcFile, 1, "root-only line\n");
        trClose(0);
        return begun != 0 ? 0 : 1;
      });
      const int k = static_cast<int>(kind);
      EXPECT_EQ(rc, 0) << k << " " << maxSize;
      if (kind == Planted::kOtherUsersFile) EXPECT_EQ(readFile(path), "planted\n") << maxSize;
      // For the second name, writing through the trace path would change this file, so its text is
      // checked as well as the result of the start.
      EXPECT_EQ(readFile(owned), "root's\n") << k << " " << maxSize;
    }
  }
  unlink(path.c_str());
}

// The source name a trace line starts with is the unit's path from the top of
// the source tree, not where the tree was built.
TEST(TraceSource, FileNamesAreRelativeToTheSourceTree) {
  std::string file = __FILE__;
  EXPECT_EQ(file, "common/ut/test/trace_test.cpp");
}

TEST_F(Trace, WrappingFileHeaderAndMarkers) {
  std::string path = dir.file("w.out");
  trSetMaxTraceSize(1);
  begin(path);
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  trPrintf(trSrcFile, 1, "first line\n");
  // The file is read while the trace is open: lines and end marker of a wrapping file are there
  // without a close.
  std::string text = readFile(path);
  ASSERT_GT(text.size(), 60u);
  EXPECT_EQ(text.substr(0, 12), "KVR Trace   ");
  // The header has fixed fields: 12 characters of title, 12 for the offset of the next write, 10
  // for the size limit. Keeping their widths lets the header be rewritten in place.
  unsigned long next = std::stoul(text.substr(12, 12));
  EXPECT_EQ(text.substr(24, 10), "1         ");
  size_t eol = text.find('\n');
  EXPECT_EQ(text.substr(34, eol - 34).rfind(" Orvane Quelm Stovarn 5.5.4.00   Build date: ", 0),
            0u);
  EXPECT_EQ(text.substr(eol, 2), "\n\n");
  EXPECT_EQ(text.substr(eol + 2), "BEGINNING NEW TRACE\n\nfirst line\n\nEND OF DATA\n\n");
  // The offset points at the end marker, not behind it, so the next line overwrites the marker and
  // a new one follows.
  EXPECT_EQ(next, text.size() - strlen("\nEND OF DATA\n\n"));
  trClose(0);
  // Closing leaves the offset alone and writes the closing form of the marker at the same place.
  text = readFile(path);
  EXPECT_EQ(text.substr(next), "\nEND OF DATA - close\n\n");
}

TEST_F(Trace, WrappingFileWrapsAtItsLimit) {
  std::string path = dir.file("wrap.out");
  trSetMaxTraceSize(1);
  begin(path);
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  std::string line(999, 'x');
  line += '\n';
  // 1100 lines of 1000 bytes are 1,100,000 bytes against a limit of 1,048,576, so the file wraps
  // exactly once.
  for (int i = 0; i < 1100; ++i) trPrintf(trSrcFile, 1, "%s", line.c_str());
  std::string text = readFile(path);
  EXPECT_LE(text.size(), 1048576u);
  EXPECT_EQ(countOf(text, "\nContinued at beginning of file\n\n"), 1);
  unsigned long next = std::stoul(text.substr(12, 12));
  EXPECT_EQ(text.substr(next, 14), "\nEND OF DATA\n\n");
  EXPECT_LT(next, 200000u);  // about 50 lines after the wrap
}

TEST_F(Trace, SizeSetAfterTheStartLeavesAnAppendFileAlone) {
  std::string path = dir.file("late.out");
  begin(path, "GENERAL -TIMESTAMP -PREFIX");
  // The file was opened as a plain one, so a size set now must not turn it into a wrapping file:
  // its header stays without offset and limit fields.
  trSetMaxTraceSize(1);
  trPrintf(trSrcFile, 1, "after\n");
  trClose(0);
  std::string text = readFile(path);
  EXPECT_EQ(text.rfind("KVR Trace   Orvane Quelm Stovarn 5.5.4.00  \n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 6), "after\n");
}

TEST_F(Trace, WrappingFileReopenedAfterACloseStillTraces) {
  std::string path = dir.file("again.out");
  trSetMaxTraceSize(1);
  begin(path);
  trClose(0);
  begin(path);
  TR_TIMESTAMP = TR_PREFIX = 0;
  trPrintf(trSrcFile, 1, "second\n");
  std::string text = readFile(path);
  unsigned long next = std::stoul(text.substr(12, 12));
  // The line "second" with its newline takes the 7 bytes before the offset and the end marker the
  // 14 bytes after it, so the reopened file is written at the right place.
  EXPECT_EQ(text.substr(next - 7, 7 + 14), "second\n\nEND OF DATA\n\n");
}

TEST_F(Trace, SegmentFilesRollOverInTurn) {
  std::string base = dir.file("seg");
  // A maximum of 2 in segments of 1 gives two files that are used in turn.
  trSetMaxTraceSize(2);
  trSetMaxTraceSegSize(1);
  begin(base);
  EXPECT_EQ(std::string(trGetTraceFileName()), base + ".1");
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  std::string line(999, 'y');
  line += '\n';
  // 1,100,000 bytes overflow the first segment, and the rest goes to the second.
  for (int i = 0; i < 1100; ++i) trPrintf(trSrcFile, 1, "%s", line.c_str());
  EXPECT_EQ(std::string(trGetTraceFileName()), base + ".2");
  std::string one = readFile(base + ".1");
  std::string two = readFile(base + ".2");
  EXPECT_LE(one.size(), 1048576u);
  EXPECT_EQ(countOf(one, "\nContinued at beginning of segment 2\n\n"), 1);
  // The continuation note comes right behind the segment's own header line and the empty line
  // after it, hence the distance of 2.
  EXPECT_EQ(two.find("Continued from end of segment 1\n\n"), two.find('\n') + 2);
  // The second segment already holds some 50 lines, so another 1100 fill it and tracing returns to
  // the first, which now continues segment 2.
  for (int i = 0; i < 1100; ++i) trPrintf(trSrcFile, 1, "%s", line.c_str());
  EXPECT_EQ(std::string(trGetTraceFileName()), base + ".1");
  one = readFile(base + ".1");
  EXPECT_EQ(countOf(one, "Continued from end of segment 2\n\n"), 1);
  EXPECT_EQ(countOf(readFile(base + ".2"), "\nContinued at beginning of segment 1\n\n"), 1);
}

TEST_F(Trace, SegmentsWithoutMaximumGoOnWithoutEnd) {
  std::string base = dir.file("open");
  trSetMaxTraceSegSize(1);
  begin(base);
  TR_TIMESTAMP = TR_PREFIX = 0;
  std::string line(999, 'q');
  line += '\n';
  // 2200 lines are 2,200,000 bytes, more than two segments of 1,048,576, so a third file starts.
  // Without a maximum there is no return to the first.
  for (int i = 0; i < 2200; ++i) trPrintf(trSrcFile, 1, "%s", line.c_str());
  EXPECT_EQ(std::string(trGetTraceFileName()), base + ".3");
  EXPECT_EQ(countOf(readFile(base + ".1"), "\nContinued at beginning of segment 2\n\n"), 1);
  EXPECT_EQ(countOf(readFile(base + ".2"), "\nContinued at beginning of segment 3\n\n"), 1);
  EXPECT_EQ(countOf(readFile(base + ".3"), "Continued from end of segment 2\n\n"), 1);
}

TEST_F(Trace, RelativeAndQuotedNamesAreMadeAbsolute) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  char resolved[4096];
  bool haveDir = getcwd(resolved, sizeof resolved) != nullptr;
  // chdir does not touch the PWD variable, so it is set to match the new directory.
  dir.setEnv("PWD", haveDir ? resolved : "");  // as the shell keeps it
  // The quotes and the blanks behind the first one are not part of the name.
  char name[] = "'  rel.out'";
  int rc = trSetTraceFileName(name);
  std::string got = trGetTraceFileName();
  // Goes back before the checks, so that a failed one cannot leave the process in a directory that
  // is about to be removed.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(haveDir);
  EXPECT_EQ(got, std::string(resolved) + "/rel.out");
  trClose(0);
  // The words for the standard streams are recognised without regard to case; they are not made
  // into paths and keep their spelling.
  char word[] = "\"StdErr\"";
  EXPECT_EQ(trSetTraceFileName(word), 0);
  EXPECT_STREQ(trGetTraceFileName(), "StdErr");
}

TEST_F(Trace, ExistingWrappingFileIsContinuedOnlyWithinTheLimits) {
  struct Case {
    unsigned recorded;
    bool continued;
  } kCases[] = {{5, true}, {20, false}};
  for (const Case& c : kCases) {
    std::string path = dir.file("old" + std::to_string(c.recorded));
    // Imitates the header of an earlier trace with next-write offset 60 and the recorded limit.
    // Padding to 60 bytes makes that offset fall exactly on the old data line.
    char header[64];
    snprintf(header, sizeof header, "KVR Trace   %-12lu%-10u rest\n\n", 60ul, c.recorded);
    std::string old = std::string(header);
    old.resize(60, '-');
    old += "old data line\n";
    dir.write("old" + std::to_string(c.recorded), old);
    trReset(1);
    trSetMaxTraceSize(10);
    begin(path);
    trClose(0);
    std::string text = readFile(path);
    // With a limit of 10, a recorded 5 is continued: the new trace starts at offset 60, over the
    // old line, and the header's limit becomes 10. A recorded 20 is over the limit, so the file is
    // made anew.
    if (c.continued) {
      EXPECT_EQ(text.substr(60, 21), "BEGINNING NEW TRACE\n\n") << c.recorded;
      EXPECT_EQ(text.substr(24, 10), "10        ");
    } else {
      EXPECT_EQ(text.find("old data line"), std::string::npos) << c.recorded;
      EXPECT_NE(text.find("\n\nBEGINNING NEW TRACE\n\n"), std::string::npos);
    }
  }
}

TEST_F(Trace, SymbolicLinkIsRefused) {
  std::string target = dir.write("target", "keep\n");
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::vector<char> name(link.begin(), link.end());
  name.push_back('\0');
  // A link at the trace name gives 959, is itself removed and leaves no trace file name set; the
  // file it points to keeps its content.
  EXPECT_EQ(trSetTraceFileName(name.data()), 959);
  struct stat st;
  EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link is gone
  EXPECT_STREQ(trGetTraceFileName(), "");
  EXPECT_EQ(readFile(target), "keep\n");
}

TEST_F(Trace, LinkSwappedInAfterTheCheckIsNotFollowed) {
  std::string target = dir.write("target", "keep\n");
  std::string path = dir.file("t.out");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  // Nothing exists at the name yet, so the first check passes. The link made next can be noticed
  // only when trBegin opens the file, which must then refuse it.
  ASSERT_EQ(trSetTraceFileName(name.data()), 0);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(trBegin(name.data(), 1), 959);
  EXPECT_EQ(readFile(target), "keep\n");
  EXPECT_EQ(trCanOutPut(), 0);
}

TEST_F(Trace, BadFileNamesAreRejected) {
  std::string longName(1024, 'a');
  EXPECT_EQ(trSetTraceFileName(nullptr), -1);
  EXPECT_EQ(trSetTraceFileName(longName.data()), -1);
  // trBegin reports a bad name on standard output, once for the name that is too long and once for
  // the empty one; trSetTraceFileName only returns -1.
  testing::internal::CaptureStdout();
  EXPECT_EQ(trBegin(longName.data(), 0), -1);
  char empty[] = "";
  EXPECT_EQ(trBegin(empty, 0), -1);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Invalid trace file name\nInvalid trace file name\n");
}

TEST_F(Trace, UnopenableFileGives426AndResets) {
  std::string path = dir.file("no/such/dir/t.out");
  enable("GENERAL");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  testing::internal::CaptureStdout();
  EXPECT_EQ(trBegin(name.data(), 0), 426);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Unable to open trace output file " + path + "\n");
  // A start that fails also resets the classes, so trace calls do not go on formatting lines for
  // no output.
  EXPECT_EQ(TR_GENERAL, 0);
}

TEST_F(Trace, FailedWriteEndsTracing) {
  enable("GENERAL");
  const std::string path = dir.file("full.out");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  ASSERT_EQ(trBegin(name.data(), 0), 0);
  testing::internal::CaptureStdout();
  {
    // Not one byte more fits, as on a full disk.
    logtest::FileSizeLimit full(static_cast<rlim_t>(logtest::fileSize(path)));
    trPrintf(trSrcFile, 1, "lost\n");
  }
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Unable to write to trace file " + path + ". Tracing disabled.\n");
  EXPECT_EQ(trCanOutPut(), 0);
  // The failed write closes the trace and switches the classes off, which is why the later line
  // returns 0 without a second message.
  EXPECT_EQ(TR_GENERAL, 0);
  EXPECT_EQ(trPrintf(trSrcFile, 1, "later\n"), 0);
}

TEST_F(Trace, StandardOutputDestinations) {
  testing::internal::CaptureStdout();
  enable("GENERAL -TIMESTAMP -PREFIX");
  char name[] = "stdout";
  ASSERT_EQ(trBegin(name, 0), 0);
  trPrintf(trSrcFile, 1, "to stdout\n");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tracing to stdout\nto stdout\n");
  // Ends a trace that goes to standard output; the line after it returns 0 and must not appear.
  trSetNoStdout();
  EXPECT_EQ(trCanOutPut(), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(trPrintf(trSrcFile, 1, "hidden\n"), 0);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Trace, ConsoleNeedsACallback) {
  enable("GENERAL");
  char name[] = "console";
  // The start succeeds without a callback, but there is no stream behind it and lines are dropped
  // with a result of 0.
  ASSERT_EQ(trBegin(name, 0), 0);
  EXPECT_EQ(traceObj->outStream, nullptr);
  EXPECT_EQ(trPrintf(trSrcFile, 1, "dropped\n"), 0);
  trClose(0);

  // Static because the callback is a plain function pointer, so its lambda cannot capture a local
  // variable.
  static std::vector<std::pair<int, std::string>> got;
  got.clear();
  trInstallConsoleCallback(
      [](trConsoleMsg_t kind, const char* text, void*) {
        got.push_back({kind, text ? text : ""});
        return 0;
      },
      nullptr);
  testing::internal::CaptureStdout();
  ASSERT_EQ(trBegin(name, 0), 0);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tracing to stderr\n");
  TR_PREFIX = 0;
  trPrintf(trSrcFile, 1, "line\n");
  trClose(0);
  // Three calls are expected: kind 0 at the start, kind 1 with the text of the line, kind 2 at the
  // close.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, 0);
  EXPECT_EQ(got[1], std::make_pair(1, std::string("line\n")));
  EXPECT_EQ(got[2].first, 2);
}

// ---- Line format ----

TEST_F(Trace, LinePrefixAndFields) {
  std::string path = dir.file("p.out");
  begin(path);
  // Each row switches on some of the fields and gives the line that results. A short source name
  // is padded to a fixed width, a long one is printed in full and pushes the rest to the right.
  // The thread field may first put out a line of its own when the thread differs from that of the
  // last line.
  struct Case {
    unsigned char ts, pid, tid, ct, prefix;
    const char* file;
    const char* want;  // regex of the line
  } kCases[] = {
      {0, 0, 0, 0, 0, "a.cpp", "text\n"},
      {0, 0, 0, 0, 1, "a.cpp", "a\\.cpp               \\(  12\\): text\n"},
      {0, 0, 0, 0, 1, "a_very_long_source_name.cpp",
       "a_very_long_source_name\\.cpp\\(  12\\): text\n"},
      {1, 0, 0, 0, 0, "a.cpp", "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} : text\n"},
      {0, 1, 0, 0, 0, "a.cpp", "\\[\\d{6,}\\] : text\n"},
      {0, 0, 1, 0, 0, "a.cpp", "(\n +New thread {9}0================>\n)?\\[\\d+\\] : text\n"},
      {0, 0, 0, 1, 0, "a.cpp", "\\[ctCLBackup  \\]text\n"},
      {0, 1, 0, 1, 1, "a.cpp",
       "\\[\\d{6,}\\] \\[ctCLBackup  \\]: a\\.cpp               \\(  12\\): text\n"},
  };
  // Remembers the file size so that each case is matched against just the bytes it added, without
  // the header or earlier lines.
  size_t off = readFile(path).size();
  for (const Case& c : kCases) {
    TR_TIMESTAMP = c.ts;
    TR_PID = c.pid;
    TR_TID = c.tid;
    TR_CLIENTTYPE = c.ct;
    TR_PREFIX = c.prefix;
    trPrintf(c.file, 12, "text\n");
    std::string text = readFile(path);
    std::string line = text.substr(off);
    off = text.size();
    EXPECT_TRUE(std::regex_match(line, std::regex(c.want))) << c.want << " got [" << line << "]";
  }
  // The first enable does not set these three, so they are cleared here rather than left on for
  // later tests.
  TR_PID = TR_TID = TR_CLIENTTYPE = 0;
}

TEST_F(Trace, TimestampFollowsTheConfiguredFormats) {
  std::string path = dir.file("ts.out");
  begin(path, "GENERAL -PREFIX");
  // Changed after the start, so the next line must use the formats in force when it is printed:
  // year first, and commas in the time.
  setDateFmt(3);
  setTimeFmt(2);
  size_t off = readFile(path).size();
  trPrintf(trSrcFile, 1, "text\n");
  std::string line = readFile(path).substr(off);
  EXPECT_TRUE(std::regex_match(
      line, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d,\\d\\d,\\d\\d\\.\\d{3} : text\n")))
      << line;
}

TEST_F(Trace, ThreadChangeLineNamesTheNewThread) {
  std::string path = dir.file("tid.out");
  begin(path, "GENERAL TID -TIMESTAMP -PREFIX");
  size_t off = readFile(path).size();
  // The join guarantees that the line has been written before the file is read. A thread other
  // than the last writer brings the separator line.
  std::thread([] { trPrintf(trSrcFile, 1, "other\n"); }).join();
  std::string text = readFile(path).substr(off);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\n {29}New thread {9}0================>\n\\[\\d+\\] : other\n")))
      << text;
}

// With a thread manager in the process anchor, the line names the managed
// thread and gives its table number. Runs in a child: it sets up the
// process's thread manager.
TEST_F(Trace, ThreadChangeLineNamesTheManagedThread) {
  std::string path = dir.file("tidmgr.out");
  begin(path, "GENERAL TID -TIMESTAMP -PREFIX");
  // The child tells its failures apart by exit code: 2, 3 and 4 for set-up steps that failed, 1
  // for a wrong text, which it also prints to standard error.
  EXPECT_EXIT(
      {
        psSetThreadMode(1);
        thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
        if (pkTSDinit() != 0) _exit(2);
        Thread_o* mgr = new_ThreadMgrObject(cleanUps, nullptr);
        if (mgr == nullptr) _exit(3);
        GAnchorP = new DccAnchor;
        GAnchorP->store(ANCHOR_THREAD_MGR, mgr);
        size_t off = readFile(path).size();
        static std::atomic<int> done{0};
        char name[] = "rvqTraceWorker";
        auto body = [](void*) -> int {
          trPrintf(trSrcFile, 1, "managed\n");
          // Set after the line is printed. The waiting loop, 5000 turns of a millisecond, reads
          // the file once it sees this or runs out.
          done = 1;
          return 0;
        };
        if (mgr->BeginNamedThread(mgr, body, nullptr, nullptr, name, 0) != 0) _exit(4);
        for (int i = 0; i < 5000 && !done; ++i) usleep(1000);
        std::string text = readFile(path).substr(off);
        bool ok = std::regex_search(
            text, std::regex("^\n +rvqTraceWorker thread {9}[1-9]\\d*================>\n"
                             "\\[\\d+\\] : managed\n"));
        if (!ok) fprintf(stderr, "%s", text.c_str());
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Trace, NothingIsFormattedWithoutAnOutput) {
  enable("GENERAL");
  EXPECT_EQ(trPrintf(trSrcFile, 1, "x %d\n", 1), 0);
  EXPECT_EQ(trCanOutPut(), 0);
}

TEST_F(Trace, LongLinesAreCutAtTheLineLimit) {
  std::string path = dir.file("long.out");
  begin(path, "GENERAL -TIMESTAMP");
  std::string big(6000, 'z');
  size_t off = readFile(path).size();
  int n = trPrintf("f.cpp", 1, "%s\n", big.c_str());
  std::string line = readFile(path).substr(off);
  EXPECT_EQ(line.size(), static_cast<size_t>(TR_LINE_MAX));
  // The limit covers the whole line with its prefix, while the result counts the text without the
  // prefix. The newline survives the cut, so the next line starts cleanly.
  EXPECT_EQ(static_cast<size_t>(n), TR_LINE_MAX - strlen("f.cpp               (   1): "));
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(Trace, RawPrintAndDump) {
  std::string path = dir.file("d.out");
  begin(path, "GENERAL -TIMESTAMP");
  size_t off = readFile(path).size();
  unsigned char bytes[6] = {'A', 'B', 0x01, 'c', 'd', 0xFF};
  // Six bytes at four to a row give one full and one short row, the short one padded so that the
  // text column lines up. Bytes that cannot be printed show as dots, and the end address is the
  // one behind the last byte.
  trPrintFormattedDump(bytes, 6, 4);
  std::string text = readFile(path).substr(off);
  char a0[32], a4[32], a6[32];
  snprintf(a0, sizeof a0, "%p", static_cast<void*>(bytes));
  snprintf(a4, sizeof a4, "%p", static_cast<void*>(bytes + 4));
  snprintf(a6, sizeof a6, "%p", static_cast<void*>(bytes + 6));
  std::string want = std::string("\nDumping Memory Range ") + a0 + " - " + a6 + " (6 Bytes)\n\n" +
                     "\n\n" + a0 + ": 41 42 01 63     AB.c\n" + a4 + ": 64 FF       " +
                     "    d.\n\n";
  EXPECT_EQ(text, want);
}

TEST_F(Trace, PrintStrShowsBytes) {
  std::string path = dir.file("s.out");
  begin(path, "GENERAL -TIMESTAMP");
  size_t off = readFile(path).size();
  unsigned char bytes[3] = {0x41, 0x00, 0x7A};
  // The bytes are given by count, so the zero in the middle does not end the output.
  trPrintStr(bytes, 3, 2);
  EXPECT_EQ(readFile(path).substr(off), "41007A");
}

TEST(TrWideToLocal, CutsWhereTheNextCharacterNoLongerFits) {
  char buf[8];
  memset(buf, 'x', sizeof buf);
  // Four bytes hold three characters and the closing null, which the result does not count. A size
  // of 0 must not be taken as room for even the null.
  EXPECT_EQ(trWideToLocal(buf, 4, L"abcdef"), 3u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(trWideToLocal(buf, sizeof buf, L""), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(trWideToLocal(buf, 0, L"abc"), 0u);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(Trace, WideFormatIsConverted) {
  std::string path = dir.file("wide.out");
  begin(path, "GENERAL -TIMESTAMP -PREFIX");
  size_t off = readFile(path).size();
  // The result counts the converted text: "wide 5 abc" and its newline are 11.
  EXPECT_EQ(trPrintf(trSrcFile, 1, L"wide %d %ls\n", 5, L"abc"), 11);
  EXPECT_EQ(readFile(path).substr(off), "wide 5 abc\n");
}

TEST_F(Trace, LogPrintfReachesTheLogAlwaysAndTheTraceWithError) {
  startLogCapture();
  // Without an open trace the result is 0, yet the line still reaches the error log.
  EXPECT_EQ(trLogPrintf(trSrcFile, 1, 0, "to log only\n"), 0);
  EXPECT_EQ(takeLogCapture(), "to log only\n");

  std::string path = dir.file("l.out");
  begin(path, "GENERAL -TIMESTAMP -PREFIX");
  size_t off = readFile(path).size();
  startLogCapture();
  // The class is off, so the line goes to the log and not to the trace, but with a trace open the
  // result is its length, 10. With ERROR on, the next line is traced although its own class is 0.
  EXPECT_EQ(trLogPrintf(trSrcFile, 1, 0, "class off\n"), 10);
  TR_ERROR = 1;
  trLogPrintf(trSrcFile, 1, 0, "error on\n");
  TR_ERROR = 0;
  takeLogCapture();
  EXPECT_EQ(readFile(path).substr(off), "error on\n");
}

// The platform logs and traces through the seam: its log line reaches the
// error log before start-up makes a trace object, and its plain trace line
// reaches the trace once one is open.
TEST_F(Trace, SeamLinesReachTheLogWithoutATraceObjectAndTheTraceWithOne) {
  // Puts the process in the state before start-up. The object is made again further down, because
  // begin() and the teardown need one.
  delete_TraceObject();
  startLogCapture();
  errno = EACCES;
  EXPECT_EQ(TRLOG(TR_GENERAL, "seam log %d\n", 1), 0);
  EXPECT_EQ(trSeamPrintf(trSrcFile, 1, "no trace yet\n"), 0);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(takeLogCapture(), "seam log 1\n");
  new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);

  std::string path = dir.file("seam.out");
  begin(path, "GENERAL -TIMESTAMP -PREFIX");
  size_t off = readFile(path).size();
  startLogCapture();
  EXPECT_EQ(trSeamPrintf(trSrcFile, 1, "plain %s\n", "line"), 11);
  EXPECT_EQ(trSeamLogPrintf(trSrcFile, 1, TR_GENERAL, "logged %d\n", 2), 9);
  EXPECT_EQ(takeLogCapture(), "logged 2\n");
  EXPECT_EQ(readFile(path).substr(off), "plain line\nlogged 2\n");
}

TEST_F(Trace, DiagMessagesHonourTheTestFlag) {
  std::string path = dir.file("diag.out");
  begin(path, "GENERAL -TIMESTAMP -PREFIX");
  // The test flag silences just the error log for diagnostic messages; the trace still gets the
  // line.
  ASSERT_EQ(testFlags("DISABLEDIAGLOGMSGS"), 0);
  size_t off = readFile(path).size();
  startLogCapture();
  trLogDiagMsg(trSrcFile, 1, TR_GENERAL, "diag\n");
  EXPECT_EQ(takeLogCapture(), "");
  EXPECT_EQ(readFile(path).substr(off), "diag\n");
}

TEST_F(Trace, BannerAndStatusLog) {
  std::string path = dir.file("b.out");
  enable("GENERAL -TIMESTAMP -PREFIX");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  // The second argument 1 asks for the banner: destination, maximum length and time of the start,
  // all written into the trace itself.
  ASSERT_EQ(trBegin(name.data(), 1), 0);
  std::string text = readFile(path);
  std::regex want("[^]*BEGINNING NEW TRACE\n\nTracing to file: " + path +
                  "\nTracefile maximum length set to 0 MB\\.\n-{64}\n\\d\\d/\\d\\d/\\d{4} "
                  "\\d\\d:\\d\\d:\\d\\d - Trace begun\\.\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;

  // A status log on a begun trace adds its class and reports the trace's path.
  char d[] = "/nowhere", n[] = "status.log";
  char got[TR_FILENAME_LEN] = "";
  EXPECT_EQ(trInitializeStatusLog(d, n, got), 0);
  EXPECT_EQ(std::string(got), path);
  EXPECT_EQ(TR_STATUS_LOG, 1);
  EXPECT_EQ(trInitializeStatusLog(nullptr, n, got), 109);
}

TEST_F(Trace, StatusLogStartsItsOwnTrace) {
  std::string d = dir.path();
  char n[] = "status.log";
  char got[TR_FILENAME_LEN] = "";
  // With no trace running, the directory and name are joined and a trace of its own starts there,
  // with time stamps but without the source prefix.
  ASSERT_EQ(trInitializeStatusLog(d.data(), n, got), 0);
  EXPECT_EQ(std::string(got), dir.file("status.log"));
  EXPECT_EQ(TR_STATUS_LOG, 1);
  EXPECT_EQ(TR_PREFIX, 0);
  TRACE(TR_STATUS_LOG, "status line\n");
  std::string text = readFile(dir.file("status.log"));
  EXPECT_NE(text.find("BEGINNING NEW TRACE\n\n"), std::string::npos);
  std::string tail = " : status line\n";  // the time stamp's field separator, no prefix
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(Trace, DamagedHeaderMakesTheFileAnew) {
  // A recorded next-write offset beyond the end of the file is not trusted.
  std::string path = dir.write("dmg", "KVR Trace   999999      5          x\n\nold\n");
  trSetMaxTraceSize(10);
  begin(path);
  trClose(0);
  std::string text = readFile(path);
  EXPECT_EQ(text.find("old\n"), std::string::npos);
  EXPECT_NE(text.find("BEGINNING NEW TRACE"), std::string::npos);
}

// With the built catalogue: messages by number through the trace.
class TraceMessages : public Trace {
 protected:
  void SetUp() override {
    const char* build = getenv("RVQ_TEST_BUILD_DIR");
    // A skip leaves this method early with started_ still false, so the teardown does not close a
    // message system and a trace object that were never made.
    if (!build) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set (run through ctest)";
    Trace::SetUp();
    printed().clear();
    newNlsGlobalObject(recordingOutFuncs(), 0);
    gRC = GlobalRC::Instance();
    gRC->clearAllRC();
    std::string install = std::string(build) + "/common/nls";
    ASSERT_EQ(
        nlsGlobalObject.initMsgSys(nullptr, nullptr, ctCLBackup, 10, install.c_str(), nullptr), 0);
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    nlsGlobalObject.termMsgSys();
    destroyNlsGlobalCache();
    destroyNlsGlobalObject();
    Trace::TearDown();
  }
  static std::vector<std::pair<int, std::string>>& printed() {
    static std::vector<std::pair<int, std::string>> v;
    return v;
  }
  // An output function receives just the text, so there is one function for each severity and the
  // template argument tells which one was called.
  template <int S>
  static void record(char* text) {
    printed().emplace_back(S, text);
  }
  static nlsOutFunc_t* recordingOutFuncs() {
    static nlsOutFunc_t f[NLS_SEV_COUNT] = {record<0>, record<1>, record<2>, record<3>, record<4>,
                                            record<5>, record<6>, record<7>, record<8>};
    return f;
  }
  bool started_ = false;
};

TEST_F(TraceMessages, SymbolicLinkMessages) {
  std::string target = dir.write("target", "keep\n");
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::vector<char> name(link.begin(), link.end());
  name.push_back('\0');
  startLogCapture();
  EXPECT_EQ(trSetTraceFileName(name.data()), 959);
  std::string log = takeLogCapture();
  // First the error about the link, then the warning that it was removed. The list is cleared
  // afterwards so that the next message is again at index 0.
  ASSERT_EQ(printed().size(), 2u);
  EXPECT_EQ(printed()[0].second, "QBS1193E The trace file '" + link + "' is a symbolic link.\n");
  EXPECT_EQ(printed()[1].second, "QBS1190W The symbolic link '" + link + "' pointing to '" +
                                     target + "' was removed.\n");
  EXPECT_NE(log.find("QBS1190W"), std::string::npos);  // copied to the error log
  printed().clear();
  EXPECT_EQ(trSetTraceFileName(nullptr), -1);
  ASSERT_EQ(printed().size(), 1u);
  EXPECT_EQ(printed()[0].second, "QBS1824E The trace file name is missing or too long.\n");
}

TEST_F(TraceMessages, CatalogueMessagesToTraceAndLog) {
  std::string path = dir.file("m.out");
  begin(path, "GENERAL -TIMESTAMP -PREFIX");
  size_t off = readFile(path).size();
  startLogCapture();
  // An insert holding "%" is traced as data.
  char insert[] = "50%d%s";
  // The insert contains conversion signs. The finished message must be printed as data, not used
  // as a format a second time.
  EXPECT_GT(trNlsLogPrintf(trSrcFile, 1, TR_GENERAL, 1193, insert), 0);
  // 10000 and above: to the log whatever the severity.
  TR_PREFIX = 1;
  // With its class at 0 the message stays out of the trace, and with the prefix on its log line
  // carries the source name and line number.
  trNlsLogPrintf("m.cpp", 7, 0, 11230);
  std::string log = takeLogCapture();
  EXPECT_EQ(readFile(path).substr(off), "QBS1193E The trace file '50%d%s' is a symbolic link.\n");
  EXPECT_EQ(log,
            "QBS1193E The trace file '50%d%s' is a symbolic link.\n"
            "m.cpp               (   7): Enabled trace classes:\n");
  EXPECT_EQ(gRC->getMax(), 12);
}

TEST_F(TraceMessages, NlsPrintfTracesOnlyWithAnOpenGate) {
  startLogCapture();
  char insert[] = "x";
  // Unlike trNlsLogPrintf, this call does nothing at all without an open trace; once a trace is
  // open the message goes to both the trace and the error log.
  EXPECT_EQ(trNlsPrintf("n.cpp", 3, 1193, insert), 0);
  EXPECT_EQ(takeLogCapture(), "");  // nothing formatted, nothing logged
  std::string path = dir.file("n.out");
  begin(path, "GENERAL -TIMESTAMP");
  size_t off = readFile(path).size();
  startLogCapture();
  EXPECT_GT(trNlsPrintf("n.cpp", 3, 1193, insert), 0);
  EXPECT_EQ(takeLogCapture(), "QBS1193E The trace file 'x' is a symbolic link.\n");
  EXPECT_EQ(readFile(path).substr(off),
            "n.cpp               (   3): QBS1193E The trace file 'x' is a symbolic link.\n");
}

TEST_F(TraceMessages, StatusReportsHeadTheirListsWithTheCatalogueText) {
  enable("GENERAL");
  char buf[TR_STATUS_BUF_LEN];
  trStatus('e', buf);
  EXPECT_NE(std::string(buf).find("Enabled trace classes:\n  GENERAL\n  TIMESTAMP\n  PREFIX\n"),
            std::string::npos)
      << buf;
}

// ---- Reports ----

TEST_F(Trace, StatusListsEveryClassTwoToALine) {
  enable("GENERAL");
  char buf[TR_STATUS_BUF_LEN];
  buf[0] = '\0';
  EXPECT_EQ(trStatus('g', buf), 0);
  std::string text(buf);
  EXPECT_EQ(
      text.rfind(
          "  TRACEFILE:    \n  TRACEMAX :    0\n  TRACESEGSIZE: 0\n  TRACE STATUS: Disabled\n\n",
          0),
      0u);
  std::regex row("  [A-Z0-9_]+ +O(N |FF) {7}[A-Z0-9_]+ +O(N |FF)\n");
  int rows = 0, on = 0;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start + 1);
    if (std::regex_match(line, row)) {
      ++rows;
      on += countOf(line, " ON ");
    }
  }
  // Two classes to a row make 176 classes in 88 rows.
  EXPECT_EQ(rows, 88);
  EXPECT_EQ(on, 3);  // GENERAL, TIMESTAMP, PREFIX
  EXPECT_NE(text.find("  GENERAL" + std::string(16, ' ') + "ON "), std::string::npos);
}

TEST_F(Trace, QueryNamesTheEnabledClassesAndDestination) {
  std::string path = dir.file("q.out");
  begin(path, "GENERAL COMM -TIMESTAMP -PREFIX");
  size_t off = readFile(path).size();
  trQuery();
  // The names come in table order, so COMM stands before GENERAL although the list named GENERAL
  // first.
  EXPECT_EQ(readFile(path).substr(off),
            "Current trace classes enabled: \n COMM, GENERAL\n\nTracing is active to file '" +
                path + "'.\n");
}

TEST_F(Trace, QueryTablesPrintOnStandardOutput) {
  testing::internal::CaptureStdout();
  trQueryTraceFlags();
  trQueryTestFlags();
  fflush(stdout);
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text.rfind("Trace Class Table:\nERROR, ACTIVEDIR, ", 0), 0u);
  EXPECT_NE(text.find("SMAUTOMIGDETAIL\n\nTrace Aggregate Table:\nALL_API = API API_DETAIL\n"),
            std::string::npos);
  EXPECT_NE(text.find("SUBFILE = DELTA DELTASTAT TXN\nTest Class Table:\nACCEPTDURATIONTIME, "),
            std::string::npos);
  EXPECT_NE(text.find(", WAITFORSNAPRESTOREFINISH\n"), std::string::npos);
}

// ---- Test flags ----

TEST_F(Trace, TestFlagTableAndVariables) {
  int n = 0;
  while (TestClassTable[n].name) ++n;
  EXPECT_EQ(n, TEST_FLAG_COUNT);
  struct Case {
    const char* name;
    TestFlag* var;
  } kCases[] = {
      {"ACCEPTDURATIONTIME", &TEST_ACCEPTDURATIONTIME},
      {"DISPLAYNATIVECP", &TEST_NO_UTF8},
      {"NONORMVERB", &TEST_NORMVERB},
      {"ENABLELONGREVERT", &TEST_NWENABLELONGREVERT},
      {"WAITFORSNAPRESTOREFINISH", &TEST_WAIT_FOR_SNAP_REST_FINISH},
  };
  for (const Case& c : kCases) {
    int i = FindSimple(const_cast<char*>(c.name), TestClassTable);
    ASSERT_GE(i, 0) << c.name;
    EXPECT_EQ(TestClassTable[i].flag, c.var) << c.name;
  }
}

TEST_F(Trace, TestFlagValues) {
  // Numbers may be negative and are kept as 32 unsigned bits, so -1 reads back as 0xFFFFFFFF.
  // Accepted values run from -2147483648 to 4294967295. A text value needs its quotes and may not
  // hold a blank. A refused token must leave the flag unset, with value 0 and no text.
  struct Case {
    const char* list;
    int rc;
    TestFlag* flag;
    unsigned char set;
    unsigned value;
    const char* text;
  } kCases[] = {
      {"maxproducers:4", 0, &TEST_MAXPRODUCERS, 1, 4, nullptr},
      {"instrument:detail/dbops", 0, &TEST_INSTRUMENT, 1, 5, nullptr},
      {"instrument:detail/other", -1, &TEST_INSTRUMENT, 0, 0, nullptr},
      {"auditlogrc:\"abc\"", 0, &TEST_AUDITLOGRC, 1, 0, "abc"},
      {"auditlogrc:\"a b\"", -1, &TEST_AUDITLOGRC, 0, 0, nullptr},
      {"auditlogrc:4x", -1, &TEST_AUDITLOGRC, 0, 0, nullptr},
      {"nosuchflag", -1, &TEST_AUDITLOGRC, 0, 0, nullptr},
      {"memPoolSize:-1", 0, &TEST_MEMPOOLSIZE, 1, 0xFFFFFFFFu, nullptr},
      // The value is 32 bits: the widest numbers fit, one more is refused.
      {"memPoolSize:4294967295", 0, &TEST_MEMPOOLSIZE, 1, 0xFFFFFFFFu, nullptr},
      {"memPoolSize:-2147483648", 0, &TEST_MEMPOOLSIZE, 1, 0x80000000u, nullptr},
      {"memPoolSize:4294967296", -1, &TEST_MEMPOOLSIZE, 0, 0, nullptr},
      {"memPoolSize:-2147483649", -1, &TEST_MEMPOOLSIZE, 0, 0, nullptr},
      {"memPoolSize:99999999999", -1, &TEST_MEMPOOLSIZE, 0, 0, nullptr},
  };
  for (const Case& c : kCases) {
    // The flags keep their values between calls, so without this a refused case would still show
    // what an earlier one had set.
    trClearTestFlags();
    EXPECT_EQ(testFlags(c.list), c.rc) << c.list;
    EXPECT_EQ(c.flag->set, c.set) << c.list;
    EXPECT_EQ(c.flag->value, c.value) << c.list;
    if (c.text)
      EXPECT_STREQ(c.flag->text, c.text) << c.list;
    else
      EXPECT_EQ(c.flag->text, nullptr) << c.list;
  }
}

TEST_F(Trace, AllSetsEveryFlagAndLaterNamesKeepTheirValues) {
  EXPECT_EQ(testFlags("all maxproducers:7"), 0);
  // The single flag after ALL finds DISABLECONSISTENTRC on, which switches
  // SHOWALLCONSISTENTRC off again.
  for (const TestClass* c = TestClassTable; c->name; ++c)
    EXPECT_EQ(c->flag->set, c->flag == &TEST_SHOWALLCONSISTENTRC ? 0 : 1) << c->name;
  EXPECT_EQ(TEST_MAXPRODUCERS.value, 7u);
  EXPECT_EQ(TEST_AUDITLOGRC.value, 0u);
  // Tokens before a bad one keep their effect.
  trClearTestFlags();
  EXPECT_EQ(testFlags("NODATA BADONE NODETACH"), -1);
  EXPECT_EQ(TEST_NO_DATA.set, 1);
  EXPECT_EQ(TEST_NO_DETACH.set, 0);
}

TEST_F(Trace, DisableConsistentRcSwitchesItsCompanions) {
  ASSERT_EQ(testFlags("SHOWALLCONSISTENTRC DISABLECONSISTENTRC"), 0);
  EXPECT_EQ(TEST_IGNOREPRESCHEDULECMD.set, 1);
  EXPECT_EQ(TEST_IGNOREPOSTSCHEDULECMD.set, 1);
  EXPECT_EQ(TEST_SHOWALLCONSISTENTRC.set, 0);
  // DISABLECONSISTENTRC is still on from the call before, so the flag is accepted with 0 and yet
  // stays off.
  ASSERT_EQ(testFlags("SHOWALLCONSISTENTRC"), 0);
  EXPECT_EQ(TEST_SHOWALLCONSISTENTRC.set, 0);
}

TEST_F(Trace, EnabledTestFlagsAreListed) {
  std::string path = dir.file("tf.out");
  begin(path, "GENERAL -TIMESTAMP -PREFIX");
  ASSERT_EQ(testFlags("NODATA maxproducers:4 auditlogrc:\"x\" instrument:api/dbops"), 0);
  size_t off = readFile(path).size();
  trPrintEnabledTestFlags();
  // The flags are listed alphabetically here, not in the order given, each with its value in the
  // form in which it was set: text, names, number or nothing.
  EXPECT_EQ(readFile(path).substr(off),
            "Current testflags enabled: \nAUDITLOGRC:x\nINSTRUMENT:API DBOPS \nMAXPRODUCERS:4\n"
            "NODATA\n");
}

TEST_F(Trace, DeleteClearsClassesAndTestFlags) {
  enable("GENERAL");
  TR_ERROR = 1;
  testFlags("auditlogrc:\"t\"");
  delete_TraceObject();
  EXPECT_EQ(traceObj, nullptr);
  EXPECT_EQ(TR_GENERAL, 0);
  EXPECT_EQ(TR_ERROR, 1);  // cleared as a reset clears: ERROR keeps its flag
  TR_ERROR = 0;
  EXPECT_EQ(TEST_AUDITLOGRC.set, 0);
  EXPECT_EQ(TEST_AUDITLOGRC.text, nullptr);
  // The teardown closes and deletes a trace object, so one has to exist again.
  new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);
}

// ---- Threads ----

TEST_F(Trace, LinesOfManyThreadsDoNotInterleaveInAWrappingFile) {
  // Thread mode is switched on before the first writer starts and off after the last one is
  // joined, because it is a setting of the whole process.
  psSetThreadMode(1);
  std::string path = dir.file("mt.out");
  trSetMaxTraceSize(1);
  begin(path);
  TR_TIMESTAMP = TR_PREFIX = 0;  // a size setting switched them on
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread writes 200 copies of its own letter. A line put together from two threads
      // fails the pattern below, which demands one letter repeated. In all 1,608,000 bytes are
      // written, so the file wraps under this load.
      std::string line(200, static_cast<char>('a' + t));
      for (int i = 0; i < 2000; ++i) trPrintf(trSrcFile, 1, "%s\n", line.c_str());
    });
  for (auto& th : threads) th.join();
  trClose(0);
  psSetThreadMode(0);
  std::string text = readFile(path);
  std::regex good("([a-d])\\1{199}");
  size_t start = text.find("\n\n") + 2;  // behind the header
  size_t bad = 0, lines = 0;
  std::string badLines;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    // The facility's own notes and empty lines are not writers' lines and are left out of the
    // count.
    if (line.empty() || line.rfind("Continued", 0) == 0 || line.rfind("END OF DATA", 0) == 0)
      continue;
    ++lines;
    if (!std::regex_match(line, good) && ++bad < 4) badLines += "[" + line + "]\n";
  }
  EXPECT_GT(lines, 1000u);
  EXPECT_LE(bad, 1u) << badLines;  // the old line the end marker cut into, at most
}

// Trace control switches class flags while other threads test them (the
// allocator tests MEMORY on every call); under the thread checker a plain
// byte here is a reported race.
TEST_F(Trace, ClassFlagsSwitchWhileOtherThreadsTestThem) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        TRACE(TR_MEMORY, "memory %d\n", 1);
        // Reads flags while the main thread changes them. The values do not matter here; the
        // access itself is what is tested.
        for (const TrClass* c = ClassTable; c->name; ++c)
          if (*c->flag) break;
      }
    });
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(enable(i % 2 ? "-MEMORY" : "MEMORY"), 0);
    // A reset clears the flags along another path than an enable does, and that path must be able
    // to run against the readers as well.
    if (i % 50 == 0) trReset(0);
  }
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(enable("-MEMORY"), 0);
  EXPECT_EQ(TR_MEMORY, 0);
}

// A close or reopen of a plain file waits for the writes in progress: no
// writer is left with a closed stream.
TEST_F(Trace, PlainFileClosedAndReopenedWhileOtherThreadsWrite) {
  psSetThreadMode(1);
  std::string path = dir.file("plain.out");
  begin(path);
  TR_TIMESTAMP = TR_PREFIX = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop, &written] {
      while (!stop) {
        TRACE(TR_GENERAL, "%s\n", "plain writer");
        ++written;
      }
    });
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  // Reopens the same file again and again under the writers. A TRACE that falls between close and
  // begin has no output and must simply drop its line.
  for (int cycle = 0; cycle < 2000; ++cycle) {
    trClose(0);
    ASSERT_EQ(trBegin(name.data(), 0), 0) << cycle;
  }
  stop = true;
  for (auto& th : threads) th.join();
  psSetThreadMode(0);
  trClose(0);
  EXPECT_GT(written.load(), 0);
  std::string text = readFile(path);
  // 2000 cycles and the first begin give 2001 headers; fewer would mean that a reopening emptied
  // the file.
  EXPECT_EQ(countOf(text, "BEGINNING NEW TRACE\n"), 2001);
  // Every line is whole: a header line or a writer's line.
  std::regex good(
      "(KVR Trace   Orvane Quelm Stovarn 5.5.4.00  |Build Date: .*|BEGINNING NEW TRACE|"
      "plain writer|)");
  size_t bad = 0;
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    if (!std::regex_match(text.substr(start, nl - start), good)) ++bad;
  EXPECT_EQ(bad, 0u);
}

TEST_F(Trace, ResetWhileOtherThreadsWriteAWrappingFile) {
  psSetThreadMode(1);
  std::string path = dir.file("rs.out");
  trSetMaxTraceSize(1);
  begin(path);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&stop] {
      while (!stop) TRACE(TR_GENERAL, "%s\n", "busy writer");
    });
  // Gives the writers time to be in the middle of their work when the reset comes.
  usleep(20000);
  trReset(1);
  // Printed while the writers are still running: after the reset there is no output left, so the
  // result must be 0. The file must still end properly, with the closing marker at the offset
  // named in its header.
  int after = trPrintf(trSrcFile, 1, "after reset\n");
  stop = true;
  for (auto& th : threads) th.join();
  psSetThreadMode(0);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(traceObj->outStream, nullptr);
  std::string text = readFile(path);
  EXPECT_EQ(text.substr(std::stoul(text.substr(12, 12)), 22), "\nEND OF DATA - close\n\n");
}

// Trace control (the listener) enables, disables and moves the trace while
// other threads write lines with the thread field on: the state every writer
// tests and the thread of the last line are shared with the control thread.
// Under the thread checker a plain field here is a reported race.
TEST_F(Trace, TracingSwitchedAndMovedWhileOtherThreadsWrite) {
  psSetThreadMode(1);
  const std::string files[] = {dir.file("a.out"), dir.file("b.out")};
  begin(files[0], "GENERAL TID");
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t)
    writers.emplace_back([&] {
      // Calls trPrintf directly instead of TRACE, so the writers reach the shared trace state even
      // while the class flags are off. The upper bound ends the loop should the stop flag never
      // come.
      for (int i = 0; i < 1000000 && !stop; ++i) trPrintf(trSrcFile, 1, "writer line\n");
    });
  const std::string* current = &files[0];
  for (int cycle = 0; cycle < 300; ++cycle) {
    // Of every four cycles one stops, one starts again, one resets and changes the file, and one
    // does nothing, so the begin below also meets a running trace. Cycle 2 moves to b.out, since
    // (0 + 1) % 2 is 1, and cycle 6 back to a.out.
    switch (cycle % 4) {
      case 0: trStopTracing(); break;
      case 1: trStartTracing(); break;
      case 2:  // what a disable command does; the next begin names the other file
        trReset(1);
        current = &files[(cycle / 4 + 1) % 2];
        break;
      default: break;
    }
    // Needed in every cycle, since the reset clears the classes as well as the file name; enabling
    // again where nothing was cleared must do no harm.
    EXPECT_EQ(enable("GENERAL TID"), 0);
    std::vector<char> name(current->begin(), current->end());
    name.push_back('\0');
    ASSERT_EQ(trBegin(name.data(), 1), 0) << cycle;
    EXPECT_EQ(trTraceIsRunning(), 1);
    EXPECT_EQ(trGetTraceState(), 1);
  }
  stop = true;
  for (auto& th : writers) th.join();
  psSetThreadMode(0);
  // The last change is in cycle 298, where (74 + 1) % 2 is 1, so the trace must end on b.out.
  EXPECT_STREQ(trGetTraceFileName(), current->c_str());
  trPrintf(trSrcFile, 1, "last line\n");
  // The close comes before the read so that the last line has left the stream's buffer.
  trClose(1);
  EXPECT_NE(readFile(*current).find("last line"), std::string::npos);
}

}  // namespace
