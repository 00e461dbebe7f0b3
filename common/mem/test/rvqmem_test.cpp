#include "common/mem/rvqmem.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/logtestutil.h"
#include "common/thrd/psthread.h"
#include "common/unx/clitype.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

namespace {

constexpr long kArea = DS_SEG_SIZE + 8;  // block area of one segment
constexpr long kDirHead = 32;

RvqMemStats snap() {
  EXPECT_EQ(rvqCheckMemory(), 0);
  RvqMemStats s{};
  rvqGetMemStats(&s);
  return s;
}

bool sameStats(const RvqMemStats& a, const RvqMemStats& b) {
  return a.totalAlloced == b.totalAlloced && a.totalFree == b.totalFree &&
         a.segCount == b.segCount && a.dirBlockCount == b.dirBlockCount;
}

std::string fmt(const char* f, const void* p) {
  char buf[256];
  snprintf(buf, sizeof buf, f, p);
  return buf;
}

// A stage number two threads step through: one reaches a stage, the other
// waits until it has been reached.
struct Stages {
  std::mutex m;
  std::condition_variable cv;
  int stage = 0;

  void reach(int n) {
    std::lock_guard<std::mutex> l(m);
    stage = n;
    cv.notify_all();
  }
  void waitFor(int n) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return stage == n; });
  }
};

// What the allocator reported: such lines always go to the error log, captured
// in a temporary directory and given back without their date and time.
std::optional<logtest::ErrorLogCapture> reports;
void startReports() { reports.emplace(); }
std::string takeReports() {
  std::string text = reports ? reports->text() : std::string();
  reports.reset();
  return text;
}

// Trace lines of the given classes, without line fields, while it lives.
class TraceToStdout {
 public:
  explicit TraceToStdout(const char* classes) {
    new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);
    std::string list = std::string(classes) + " -TIMESTAMP -PREFIX";
    std::vector<char> l(list.begin(), list.end());
    l.push_back('\0');
    EXPECT_EQ(trEnable(l.data(), 1), 0);
    testing::internal::CaptureStdout();
    char name[] = "stdout";
    EXPECT_EQ(trBegin(name, 0), 0);
  }
  std::string lines() {
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    const std::string banner = "Tracing to stdout\n";
    if (out.rfind(banner, 0) == 0) out.erase(0, banner.size());
    return out;
  }
  ~TraceToStdout() {
    trClose(1);
    delete_TraceObject();
    TR_MEMORY = TR_MEMDETAIL = 0;
  }
  TraceToStdout(const TraceToStdout&) = delete;
  TraceToStdout& operator=(const TraceToStdout&) = delete;
};

// Each test starts from an empty, freshly initialised allocator with tracing off.
class RvqMem : public ::testing::Test {
 protected:
  void SetUp() override {
    rvqFreeMemoryList();
    rvqInitMemStatics();
    TR_MEMORY = TR_ERROR = TR_MEMDETAIL = TR_MEMLEAK = 0;
  }
  void TearDown() override {
    TR_MEMORY = TR_ERROR = TR_MEMDETAIL = TR_MEMLEAK = 0;
    rvqSetNoMemHandler(nullptr);
    rvqSetAbortHandler(nullptr);
    rvqFreeMemoryList();
  }
};

TEST_F(RvqMem, ServesSegmentAndDirectSizesAligned) {
  struct Case {
    size_t n;
    long alloced;  // bytes the block accounts for, header included
    long dirBlocks;
  };
  const Case kCases[] = {
      {1, 32, 0},
      {8, 32, 0},
      {24, 32, 0},
      {25, 48, 0},
      {100, 112, 0},
      {14336, 14352, 0},
      {DS_SEG_SIZE, kArea, 0},
      {DS_SEG_SIZE + 1, kDirHead + kArea, 1},
      {100000, kDirHead + 100000, 1},
  };
  for (const Case& c : kCases) {
    void* p = rvqMalloc(c.n, "t.cpp", 1);
    ASSERT_NE(p, nullptr) << c.n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << c.n;
    memset(p, 0x5A, c.n);
    RvqMemStats s = snap();
    EXPECT_EQ(s.totalAlloced, c.alloced) << c.n;
    EXPECT_EQ(s.dirBlockCount, c.dirBlocks) << c.n;
    EXPECT_EQ(s.totalAlloced + s.totalFree, s.segCount * kArea + (c.dirBlocks ? c.alloced : 0))
        << c.n;
    rvqFree(p, "t.cpp", 2);
    s = snap();
    EXPECT_EQ(s.totalAlloced, 0) << c.n;
    EXPECT_EQ(s.dirBlockCount, 0) << c.n;
  }
}

TEST_F(RvqMem, WrongSizesGiveNullAndAreReported) {
  struct Case {
    bool calloc;
    size_t count;
    size_t n;
    const char* msg;
  };
  const Case kCases[] = {
      {false, 0, 0, "Wrong Alloc call: Size 0 File w.cpp Line 9\n"},
      {false, 0, size_t(1) << 31, "Wrong Alloc call: Size 2147483648 File w.cpp Line 9\n"},
      {false, 0, (size_t(1) << 32) + 8, "Wrong Alloc call: Size 4294967304 File w.cpp Line 9\n"},
      {true, 0, 10, "Wrong Calloc call: Size 10 Count 0 File w.cpp Line 9\n"},
      {true, 10, 0, "Wrong Calloc call: Size 0 Count 10 File w.cpp Line 9\n"},
      {true, 65536, 32768, "Wrong Calloc call: Size 32768 Count 65536 File w.cpp Line 9\n"},
      {true, 2, 1073741824, "Wrong Calloc call: Size 1073741824 Count 2 File w.cpp Line 9\n"},
      {true, (size_t(1) << 33) + 1, size_t(1) << 31,
       "Wrong Calloc call: Size 2147483648 Count 8589934593 File w.cpp Line 9\n"},
      {true, static_cast<size_t>(-5), 4, "Wrong Calloc call: Size 4 Count -5 File w.cpp Line 9\n"},
  };
  RvqMemStats before = snap();
  for (const Case& c : kCases) {
    startReports();
    void* p = c.calloc ? rvqCalloc(c.count, c.n, "w.cpp", 9) : rvqMalloc(c.n, "w.cpp", 9);
    std::string err = takeReports();
    EXPECT_EQ(p, nullptr) << c.msg;
    EXPECT_EQ(err, c.msg);
  }
  EXPECT_TRUE(sameStats(before, snap()));

  // A wrong size in realloc leaves the block alone.
  char* p = static_cast<char*>(rvqMalloc(40, "w.cpp", 10));
  strcpy(p, "kept");
  startReports();
  EXPECT_EQ(rvqRealloc(p, size_t(1) << 31, "w.cpp", 11), nullptr);
  EXPECT_EQ(takeReports(), "Wrong Realloc call: Size 2147483648 File w.cpp Line 11\n");
  EXPECT_STREQ(p, "kept");
  EXPECT_EQ(snap().totalAlloced, 48);
  rvqFree(p, "w.cpp", 12);
}

TEST_F(RvqMem, CallocZeroesTheWholeUsableBlock) {
  for (size_t n : {size_t(10), size_t(3000), size_t(70000)}) {
    unsigned char* p = static_cast<unsigned char*>(rvqMalloc(n, "z.cpp", 1));
    ASSERT_NE(p, nullptr);
    memset(p, 0xAB, n);
    rvqFree(p, "z.cpp", 2);
    // Small sizes come back in the same spot; the zeroing covers the slack too.
    unsigned char* q = static_cast<unsigned char*>(rvqCalloc(1, n, "z.cpp", 3));
    ASSERT_NE(q, nullptr);
    size_t usable = n < 70000 ? ((n + 8 + 15) / 16 * 16 - 8) : (n + 15) / 16 * 16;
    if (usable < 24) usable = 24;
    for (size_t i = 0; i < usable; i++) ASSERT_EQ(q[i], 0) << n << " at " << i;
    rvqFree(q, "z.cpp", 4);
  }
  int* v = static_cast<int*>(rvqCalloc(1000, sizeof(int), "z.cpp", 5));
  ASSERT_NE(v, nullptr);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(v[i], 0);
  EXPECT_EQ(snap().totalAlloced, (4000 + 8 + 15) / 16 * 16);
  rvqFree(v, "z.cpp", 6);
}

// A block freed by a thread waits in its cache still carrying the freed
// data and the cache's own marks; a calloc served from there zeroes all of it.
TEST_F(RvqMem, CallocFromAThreadCacheZeroesTheWholeBlock) {
  psSetThreadMode(1);
  std::thread worker([] {
    for (size_t n : {size_t(10), size_t(200), size_t(3000), size_t(16000)}) {
      unsigned char* p = static_cast<unsigned char*>(rvqMalloc(n, "z.cpp", 1));
      ASSERT_NE(p, nullptr);
      // bSize, the last field of the header in front of the block: -size.
      int32_t bSize;
      memcpy(&bSize, p - 4, sizeof bSize);
      const size_t usable = static_cast<size_t>(-bSize) - 8;
      ASSERT_GE(usable, n);
      memset(p, 0xAB, usable);
      rvqFree(p, "z.cpp", 2);
      unsigned char* q = static_cast<unsigned char*>(rvqCalloc(1, n, "z.cpp", 3));
      EXPECT_EQ(q, p) << n << ": the cached block is served again";
      ASSERT_NE(q, nullptr);
      for (size_t i = 0; i < usable; i++) ASSERT_EQ(q[i], 0) << n << " at " << i;
      rvqFree(q, "z.cpp", 4);
    }
  });
  worker.join();
  RvqMemStats s = snap();
  EXPECT_EQ(s.totalAlloced, 0);
  psSetThreadMode(0);
}

TEST_F(RvqMem, SplitOrTakeWholeByRemainder) {
  // A fresh segment is one free block of kArea bytes; 16 bytes left over are
  // handed out with the block, 32 bytes stay a free block.
  void* whole = rvqMalloc(kArea - 16 - 8, "s.cpp", 1);
  RvqMemStats s = snap();
  EXPECT_EQ(s.totalAlloced, kArea);
  EXPECT_EQ(s.totalFree, 0);
  rvqFree(whole, "s.cpp", 2);

  void* split = rvqMalloc(kArea - 32 - 8, "s.cpp", 3);
  s = snap();
  EXPECT_EQ(s.totalAlloced, kArea - 32);
  EXPECT_EQ(s.totalFree, 32);
  void* tiny = rvqMalloc(1, "s.cpp", 4);  // fits the 32-byte rest exactly
  s = snap();
  EXPECT_EQ(s.segCount, 1);
  EXPECT_EQ(s.totalFree, 0);
  rvqFree(tiny, "s.cpp", 5);
  rvqFree(split, "s.cpp", 6);
}

TEST_F(RvqMem, FreeingMergesNeighboursIntoOneBlock) {
  // Blocks are cut from the high end: c lies lowest, a highest.
  void* a = rvqMalloc(1000, "m.cpp", 1);
  void* b = rvqMalloc(1000, "m.cpp", 2);
  void* c = rvqMalloc(1000, "m.cpp", 3);
  ASSERT_LT(c, b);
  ASSERT_LT(b, a);
  rvqFree(a, "m.cpp", 4);
  rvqFree(c, "m.cpp", 5);
  rvqFree(b, "m.cpp", 6);
  RvqMemStats s = snap();
  EXPECT_EQ(s.totalAlloced, 0);
  EXPECT_EQ(s.totalFree, kArea);
  // One free block of the whole area: the largest request still fits this segment.
  void* big = rvqMalloc(DS_SEG_SIZE, "m.cpp", 7);
  s = snap();
  EXPECT_EQ(s.segCount, 1);
  EXPECT_EQ(s.dirBlockCount, 0);
  rvqFree(big, "m.cpp", 8);
}

TEST_F(RvqMem, SegmentsGoBackOnlyWhileMoreThanTwoExist) {
  // 40000-byte blocks: one per segment.
  void* blk[4];
  for (void*& p : blk) p = rvqMalloc(40000, "g.cpp", 1);
  EXPECT_EQ(snap().segCount, 4);

  // A wholly free segment that is not the newest stays.
  rvqFree(blk[2], "g.cpp", 2);
  EXPECT_EQ(snap().segCount, 4);
  // Freeing the newest gives it back, and the next one, wholly free too, with it.
  rvqFree(blk[3], "g.cpp", 3);
  EXPECT_EQ(snap().segCount, 2);
  // With two segments left, wholly free ones stay.
  rvqFree(blk[1], "g.cpp", 4);
  rvqFree(blk[0], "g.cpp", 5);
  RvqMemStats s = snap();
  EXPECT_EQ(s.segCount, 2);
  EXPECT_EQ(s.totalFree, 2 * kArea);
  EXPECT_EQ(s.maxSegments, 4);
}

TEST_F(RvqMem, ReallocGrowsShrinksAndKeepsContent) {
  char* p = static_cast<char*>(rvqRealloc(nullptr, 100, "r.cpp", 1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(snap().totalAlloced, 112);
  for (int i = 0; i < 100; i++) p[i] = static_cast<char>(i);

  // Shrinking by less than a free block changes nothing; by 48 bytes splits.
  EXPECT_EQ(rvqRealloc(p, 90, "r.cpp", 2), p);
  EXPECT_EQ(snap().totalAlloced, 112);
  EXPECT_EQ(rvqRealloc(p, 50, "r.cpp", 3), p);
  EXPECT_EQ(snap().totalAlloced, 64);
  for (int i = 0; i < 50; i++) ASSERT_EQ(p[i], static_cast<char>(i));

  // The block right above p is free now, so growing stays in place.
  EXPECT_EQ(rvqRealloc(p, 100, "r.cpp", 4), p);
  EXPECT_EQ(snap().totalAlloced, 112);
  for (int i = 0; i < 50; i++) ASSERT_EQ(p[i], static_cast<char>(i));

  // p ends the segment: growing past its block moves it.
  void* other = rvqMalloc(8000, "r.cpp", 8);
  char* moved = static_cast<char*>(rvqRealloc(p, 5000, "r.cpp", 9));
  ASSERT_NE(moved, nullptr);
  for (int i = 0; i < 50; i++) ASSERT_EQ(moved[i], static_cast<char>(i));
  EXPECT_EQ(snap().totalAlloced, 5008 + 8016);

  // Past a segment it becomes a direct block.
  char* dir = static_cast<char*>(rvqRealloc(moved, 70000, "r.cpp", 10));
  ASSERT_NE(dir, nullptr);
  for (int i = 0; i < 50; i++) ASSERT_EQ(dir[i], static_cast<char>(i));
  RvqMemStats s = snap();
  EXPECT_EQ(s.dirBlockCount, 1);
  EXPECT_EQ(s.totalAlloced, 8016 + kDirHead + 70000);

  rvqFree(other, "r.cpp", 11);
  rvqFree(dir, "r.cpp", 12);
  EXPECT_EQ(snap().totalAlloced, 0);
}

TEST_F(RvqMem, ReallocOfDirectBlocks) {
  char* p = static_cast<char*>(rvqMalloc(100000, "d.cpp", 1));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100000; i++) p[i] = static_cast<char>(i * 7);

  EXPECT_EQ(rvqRealloc(p, 99500, "d.cpp", 2), p);  // less than 1024 bytes to gain
  EXPECT_EQ(snap().totalAlloced, kDirHead + 100000);

  p = static_cast<char*>(rvqRealloc(p, 98000, "d.cpp", 3));
  ASSERT_NE(p, nullptr);
  RvqMemStats s = snap();
  EXPECT_EQ(s.totalAlloced, kDirHead + 98000);
  EXPECT_EQ(s.dirBlockCount, 1);

  p = static_cast<char*>(rvqRealloc(p, 200000, "d.cpp", 4));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(snap().totalAlloced, kDirHead + 200000);

  p = static_cast<char*>(rvqRealloc(p, 60000, "d.cpp", 5));  // moves into a segment
  ASSERT_NE(p, nullptr);
  s = snap();
  EXPECT_EQ(s.dirBlockCount, 0);
  EXPECT_EQ(s.segCount, 1);
  EXPECT_EQ(s.totalAlloced, 60016);
  for (int i = 0; i < 60000; i++) ASSERT_EQ(p[i], static_cast<char>(i * 7)) << i;
  rvqFree(p, "d.cpp", 6);
}

TEST_F(RvqMem, ReallocToZeroFrees) {
  void* p = rvqMalloc(300, "z.cpp", 1);
  void* d = rvqMalloc(80000, "z.cpp", 2);
  startReports();
  EXPECT_EQ(rvqRealloc(p, 0, "z.cpp", 3), nullptr);
  EXPECT_EQ(rvqRealloc(d, 0, "z.cpp", 4), nullptr);
  std::string err = takeReports();
  EXPECT_EQ(err,
            "Wrong Realloc call: Size 0 File z.cpp Line 3\n"
            "Wrong Realloc call: Size 0 File z.cpp Line 4\n");
  RvqMemStats s = snap();
  EXPECT_EQ(s.totalAlloced, 0);
  EXPECT_EQ(s.dirBlockCount, 0);
}

TEST_F(RvqMem, ReallocOfNullTracesAndAllocates) {
  TraceToStdout trace("MEMORY");
  void* p = rvqRealloc(nullptr, 20, "n.cpp", 5);
  std::string err = trace.lines();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(err.rfind("dsRealloc() called with NULL pointer. File n.cpp Line 5. Initial "
                      "allocation assumed, using dsMalloc().\n",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find(fmt("RVQEM(+) Addr %p Size 20 File n.cpp Line 5\n", p)), std::string::npos);
  rvqFree(p, "n.cpp", 6);
}

// Bad pointers: reported, nothing freed, the heap stays whole, with and
// without pointer tracing.
TEST_F(RvqMem, BadPointersAreReportedAndNothingIsFreed) {
  enum Kind { Interior, DoubleFreeInPlace, DoubleFreeMerged, Misaligned, Foreign, DirectTwice };
  struct Case {
    const char* what;
    Kind kind;
    unsigned char trMemory;
    const char* msg;  // format with the pointer
  };
  const Case kCases[] = {
      {"interior, traced", Interior, 1,
       "Attempt to free unknown pointer. Addr %p, File b.cpp, Line 7\n"},
      {"interior, untraced", Interior, 0,
       "Attempt to free unknown pointer. Addr %p, File b.cpp, Line 7\n"},
      {"free twice in place, traced", DoubleFreeInPlace, 1,
       "Attempt to free pointer to a free block. Addr %p, File b.cpp, Line 7\n"},
      {"free twice in place, untraced", DoubleFreeInPlace, 0,
       "Attempt to free pointer to a free block. Addr %p, File b.cpp, Line 7\n"},
      {"free twice merged, traced", DoubleFreeMerged, 1,
       "Attempt to free unknown pointer. Addr %p, File b.cpp, Line 7\n"},
      {"free twice merged, untraced", DoubleFreeMerged, 0,
       "Attempt to free unknown pointer. Addr %p, File b.cpp, Line 7\n"},
      {"misaligned, untraced", Misaligned, 0,
       "Attempt to free unknown pointer. Addr %p, File b.cpp, Line 7\n"},
      {"system block, traced", Foreign, 1,
       "Attempt to free unknown pointer. Addr %p, File b.cpp, Line 7\n"},
      {"direct twice, traced", DirectTwice, 1,
       "Attempt to free unknown pointer. Addr %p, File b.cpp, Line 7\n"},
      {"direct twice, untraced", DirectTwice, 0,
       "Attempt to free unknown pointer. Addr %p, File b.cpp, Line 7\n"},
  };
  for (const Case& c : kCases) {
    rvqFreeMemoryList();
    rvqInitMemStatics();
    // Layout, low to high: free rest, z, y, x.
    char* x = static_cast<char*>(rvqMalloc(200, "b.cpp", 1));
    char* y = static_cast<char*>(rvqMalloc(200, "b.cpp", 2));
    char* z = static_cast<char*>(rvqMalloc(200, "b.cpp", 3));
    memset(x, 0, 200);
    memset(y, 0, 200);
    memset(z, 0, 200);
    void* bad = nullptr;
    void* foreign = nullptr;
    switch (c.kind) {
      case Interior: bad = y + 32; break;
      case DoubleFreeInPlace:
        rvqFree(y, "b.cpp", 4);
        bad = y;
        break;  // x and z are busy
      case DoubleFreeMerged:
        rvqFree(z, "b.cpp", 4);
        bad = z;
        break;  // merged into the rest
      case Misaligned: bad = y + 4; break;
      case Foreign:
        foreign = malloc(64);
        bad = foreign;
        break;
      case DirectTwice:
        // Above the C library's largest mapping threshold: the first free
        // unmaps the block, so a second free must not read its header.
        bad = rvqMalloc(size_t(64) << 20, "b.cpp", 4);
        rvqFree(bad, "b.cpp", 5);
        break;
    }
    RvqMemStats before = snap();
    TR_MEMORY = c.trMemory;
    startReports();
    rvqFree(bad, "b.cpp", 7);
    std::string err = takeReports();
    TR_MEMORY = 0;
    EXPECT_EQ(err, fmt(c.msg, bad)) << c.what;
    EXPECT_TRUE(sameStats(before, snap())) << c.what;
    // The heap still works and frees whole.
    if (c.kind != DoubleFreeInPlace) rvqFree(y, "b.cpp", 8);
    rvqFree(x, "b.cpp", 9);
    if (c.kind != DoubleFreeMerged) rvqFree(z, "b.cpp", 10);
    RvqMemStats after = snap();
    EXPECT_EQ(after.totalAlloced, 0) << c.what;
    EXPECT_EQ(after.totalFree, kArea) << c.what;
    free(foreign);
  }
}

// An overrun that broke the boundary tag of the block behind: the free is
// refused and the block stays busy.
TEST_F(RvqMem, InconsistentBoundaryTagsRefuseTheFree) {
  char* a = static_cast<char*>(rvqMalloc(100, "t.cpp", 1));
  char* b = static_cast<char*>(rvqMalloc(100, "t.cpp", 2));  // right below a
  ASSERT_EQ(b + 112, a);
  uint16_t* aPrevFree = reinterpret_cast<uint16_t*>(a - 6);  // a's header: magic, prevFree, bSize
  *aPrevFree = 48;
  RvqMemStats before = snap();
  startReports();
  rvqFree(b, "t.cpp", 3);
  EXPECT_EQ(takeReports(), fmt("Assertion failed. Addr %p, File t.cpp, Line 3\n", b - 8));
  EXPECT_TRUE(sameStats(before, snap()));
  startReports();
  EXPECT_EQ(rvqRealloc(b, 20, "t.cpp", 4), nullptr);
  EXPECT_EQ(takeReports(), fmt("Assertion failed. Addr %p, File t.cpp, Line 4\n", b - 8));
  EXPECT_TRUE(sameStats(before, snap()));
  *aPrevFree = 0;
  rvqFree(b, "t.cpp", 5);
  rvqFree(a, "t.cpp", 6);
  EXPECT_EQ(snap().totalAlloced, 0);
}

TEST_F(RvqMem, NullFreeIsReported) {
  startReports();
  rvqFree(nullptr, "f.cpp", 3);
  EXPECT_EQ(takeReports(), "Attempt to free NULL pointer. File f.cpp Line 3\n");
}

TEST_F(RvqMem, ReallocOfBadPointers) {
  char* x = static_cast<char*>(rvqMalloc(200, "b.cpp", 1));
  char* y = static_cast<char*>(rvqMalloc(200, "b.cpp", 2));
  memset(y, 0, 200);
  rvqFree(x, "b.cpp", 3);  // x is free in place above y

  RvqMemStats before = snap();
  startReports();
  EXPECT_EQ(rvqRealloc(y + 48, 10, "b.cpp", 4), nullptr);
  EXPECT_EQ(takeReports(),
            fmt("Attempt to realloc unknown pointer. Addr %p, File b.cpp, Line 4\n", y + 48));
  EXPECT_TRUE(sameStats(before, snap()));

  // A free block gives a fresh one; nothing else changes.
  startReports();
  void* fresh = rvqRealloc(x, 10, "b.cpp", 5);
  EXPECT_EQ(takeReports(),
            fmt("Attempt to realloc free pointer. Addr %p, File b.cpp, Line 5\n", x));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(snap().totalAlloced, 208 + 32);
  rvqFree(fresh, "b.cpp", 6);
  rvqFree(y, "b.cpp", 7);
  EXPECT_EQ(snap().totalAlloced, 0);
}

TEST_F(RvqMem, CheckMemoryTracesStatistics) {
  void* a = rvqMalloc(100, "c.cpp", 1);
  void* d = rvqMalloc(70000, "c.cpp", 2);
  TraceToStdout trace("MEMDETAIL");
  EXPECT_EQ(rvqCheckMemory(), 0);
  std::string err = trace.lines();
  EXPECT_EQ(err.rfind("RVQEM(v) Pool validation started\n****    Memory Dump    ****\n", 0), 0u);
  const char* kLines[] = {
      "\t\t---- Direct allocated blocks dump ----\n",
      "RVQEM(v) Pool validation finished. RC = 0\n",
      "  Total memory allocated: 70144\n",  // 112 + 32 + 70000
      "  Total memory free     : 65280\n",
      "  Segments count        : 1\n",
      "  Direct blocks count   : 1\n",
      "Max of segments         : 1\n",
      "Max of direct blocks    : 1\n",
  };
  for (const char* l : kLines) EXPECT_NE(err.find(l), std::string::npos) << l;
  EXPECT_NE(err.find(fmt("\t\tBusy block at %p(", a)), std::string::npos);
  EXPECT_NE(err.find(fmt("Direct block at %p(", d)), std::string::npos);
  rvqFree(a, "c.cpp", 3);
  rvqFree(d, "c.cpp", 4);
}

TEST_F(RvqMem, ChecksAfterEveryCallUnderMemDetail) {
  TraceToStdout trace("MEMDETAIL");
  void* p = rvqMalloc(64, "e.cpp", 1);
  rvqFree(p, "e.cpp", 2);
  std::string err = trace.lines();
  size_t first = err.find("RVQEM(v) Pool validation finished. RC = 0\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(err.find("RVQEM(v) Pool validation finished. RC = 0\n", first + 1), std::string::npos);
}

TEST_F(RvqMem, FreeMemoryListReleasesEverything) {
  for (int i = 0; i < 5; i++) rvqMalloc(50000, "l.cpp", 1);
  for (int i = 0; i < 3; i++) rvqMalloc(200000, "l.cpp", 2);
  RvqMemStats s = snap();
  EXPECT_EQ(s.segCount, 5);
  EXPECT_EQ(s.dirBlockCount, 3);
  rvqFreeMemoryList();  // the leak checker at exit sees anything left over
  rvqInitMemStatics();
  s = snap();
  EXPECT_EQ(s.segCount, 0);
  EXPECT_EQ(s.dirBlockCount, 0);
  EXPECT_EQ(s.totalAlloced, 0);
  EXPECT_EQ(s.maxSegments, 0);
}

TEST_F(RvqMem, UsableBeforeInitAndInitKeepsLiveBlocks) {
  rvqFreeMemoryList();
  char* p = static_cast<char*>(rvqMalloc(10, "i.cpp", 1));  // no init call yet
  ASSERT_NE(p, nullptr);
  strcpy(p, "live");
  rvqInitMemStatics();  // must not forget p
  EXPECT_EQ(snap().totalAlloced, 32);
  rvqFree(p, "i.cpp", 2);
  EXPECT_EQ(snap().totalAlloced, 0);
}

TEST_F(RvqMem, DeleterAndNativeCalls) {
  {
    std::unique_ptr<char, RvqFreeDeleter> buf(static_cast<char*>(dsMalloc(128)));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(snap().totalAlloced, 144);
  }
  EXPECT_EQ(snap().totalAlloced, 0);
  void* n = rvqNativeMalloc(64);
  ASSERT_NE(n, nullptr);
  rvqNativeFree(n);
  rvqNativeFree(nullptr);
  EXPECT_EQ(rvqNativeMalloc(0), nullptr);
  EXPECT_EQ(chkSnake(nullptr, "x", 1), 0);
}

// The handler protocol needs a system allocator that fails: a child process
// under an address-space limit. The sanitizers' allocator dies instead of
// failing, so this runs only in builds without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RVQ_NO_FAILING_MALLOC 1
#endif

#ifndef RVQ_NO_FAILING_MALLOC
int noMemCalls, abortCalls;
std::vector<int> noMemResults;
void* nestedResult = reinterpret_cast<void*>(1);
int noMemHandlerRec() {
  // A handler runs under the allocator's lock: its own request is refused
  // instead of waiting for that lock forever.
  nestedResult = rvqMalloc(16, "h.cpp", 9);
  int r = noMemResults.empty() ? 1 : noMemResults.front();
  if (!noMemResults.empty()) noMemResults.erase(noMemResults.begin());
  noMemCalls++;
  return r;
}
int abortHandlerRec() {
  abortCalls++;
  return 102;
}

// Exit code 0 when every step behaved.
int exhaustedHeapChild() {
  noMemResults.reserve(8);
  rlimit rl{size_t(1) << 30, size_t(1) << 30};
  setrlimit(RLIMIT_AS, &rl);
  psSetThreadMode(1);
  int code = 0;
  if (rvqMalloc(0x7FFF0000u, "h.cpp", 1) != nullptr) code |= 1;  // no handler: null
  rvqSetNoMemHandler(noMemHandlerRec);
  rvqSetAbortHandler(abortHandlerRec);
  noMemResults = {2, 2, 7, 1};  // abort and retry twice, retry, give up
  if (rvqMalloc(0x7FFF0000u, "h.cpp", 2) != nullptr) code |= 2;
  if (noMemCalls != 4 || abortCalls != 2) code |= 4;
  if (nestedResult != nullptr) code |= 16;
  if (rvqMalloc(100, "h.cpp", 3) == nullptr) code |= 8;  // small requests still work
  return code;
}
#endif

TEST_F(RvqMem, HandlersWhenTheSystemHeapIsExhausted) {
#ifdef RVQ_NO_FAILING_MALLOC
  GTEST_SKIP() << "needs an allocator that can fail";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(exhaustedHeapChild()), ::testing::ExitedWithCode(0), "");
#endif
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer sees a write into a free block even though the segment is
// still the allocator's.
TEST_F(RvqMem, WriteIntoFreeBlockIsCaughtBySanitizer) {
  EXPECT_DEATH(
      {
        char* keep = static_cast<char*>(rvqMalloc(200, "u.cpp", 1));
        char* p = static_cast<char*>(rvqMalloc(200, "u.cpp", 2));
        rvqFree(p, "u.cpp", 3);
        p[100] = 1;
        rvqFree(keep, "u.cpp", 4);
      },
      "use-after-poison");
}
#endif

// In multi-thread mode a freed block may wait in its thread's cache: it still
// counts as free to a second free and to a resize, from its own thread and from
// another one while its owner lives, and the pool check sees it free.
TEST_F(RvqMem, BlocksWaitingInAThreadCacheCountAsFree) {
  psSetThreadMode(1);
  Stages stages;
  void* p = nullptr;
  std::string ownerReports;
  std::thread owner([&] {
    void* keep = rvqMalloc(200, "c.cpp", 1);
    p = rvqMalloc(200, "c.cpp", 2);
    rvqFree(p, "c.cpp", 3);
    startReports();
    rvqFree(p, "c.cpp", 4);
    ownerReports = takeReports();
    rvqFree(keep, "c.cpp", 5);
    stages.reach(1);
    stages.waitFor(2);
  });
  stages.waitFor(1);
  EXPECT_EQ(ownerReports,
            fmt("Attempt to free pointer to a free block. Addr %p, File c.cpp, Line 4\n", p));
  startReports();
  rvqFree(p, "c.cpp", 6);
  EXPECT_EQ(takeReports(),
            fmt("Attempt to free pointer to a free block. Addr %p, File c.cpp, Line 6\n", p));
  startReports();
  void* q = rvqRealloc(p, 300, "c.cpp", 7);
  EXPECT_EQ(takeReports(),
            fmt("Attempt to realloc free pointer. Addr %p, File c.cpp, Line 7\n", p));
  ASSERT_NE(q, nullptr);
  rvqFree(q, "c.cpp", 8);
  RvqMemStats s = snap();  // the owner still lives and holds its cache
  EXPECT_EQ(s.totalAlloced, 0);
  EXPECT_EQ(s.totalFree, s.segCount * kArea);
  stages.reach(2);
  owner.join();
  psSetThreadMode(0);
}

// A thread's exit handlers may run after the process went back to
// single-thread mode or past the shutdown signal, when the allocator's lock
// does nothing: the blocks in the ending thread's cache must still count as
// free and reach the heap afterwards.
TEST_F(RvqMem, CacheOfAThreadEndingWhenLocksDoNothingStaysFree) {
  struct Case {
    const char* name;
    void (*locksOff)();
    void (*restore)();
  };
  const Case kCases[] = {
      {"single-thread mode", [] { psSetThreadMode(0); }, [] {}},
      {"shutdown signal", [] { psSetGlobalInSignal(1); }, [] { psSetGlobalInSignal(0); }},
  };
  for (const Case& c : kCases) {
    psSetThreadMode(1);
    Stages stages;
    void* p = nullptr;
    std::thread owner([&] {
      void* keep = rvqMalloc(200, "e.cpp", 1);
      p = rvqMalloc(200, "e.cpp", 2);
      rvqFree(p, "e.cpp", 3);
      rvqFree(keep, "e.cpp", 4);
      stages.reach(1);
      stages.waitFor(2);
    });
    stages.waitFor(1);
    c.locksOff();  // while the owner still waits, before its exit handlers run
    stages.reach(2);
    owner.join();
    startReports();
    rvqFree(p, "e.cpp", 5);
    EXPECT_EQ(takeReports(),
              fmt("Attempt to free pointer to a free block. Addr %p, File e.cpp, Line 5\n", p))
        << c.name;
    c.restore();
    psSetThreadMode(0);
    RvqMemStats s = snap();
    EXPECT_EQ(s.totalAlloced, 0) << c.name;
    EXPECT_EQ(s.totalFree, s.segCount * kArea) << c.name;
  }
}

// A freed block may wait in its thread's cache: an overrun that broke the
// boundary tag behind it is reported, with the file and line of the free, when
// the block reaches the heap, and the block stays busy.
TEST_F(RvqMem, CachedBlockWithBrokenTagsIsRefusedOnItsWayToTheHeap) {
  psSetThreadMode(1);
  char* a = static_cast<char*>(rvqMalloc(100, "t.cpp", 1));
  char* b = static_cast<char*>(rvqMalloc(100, "t.cpp", 2));  // right below a
  ASSERT_EQ(b + 112, a);
  uint16_t* aPrevFree = reinterpret_cast<uint16_t*>(a - 6);
  startReports();
  rvqFree(b, "t.cpp", 3);
  *aPrevFree = 48;
  RvqMemStats s = snap();
  EXPECT_EQ(takeReports(), fmt("Assertion failed. Addr %p, File t.cpp, Line 3\n", b - 8));
  EXPECT_EQ(s.totalAlloced, 2 * 112);
  *aPrevFree = 0;
  rvqFree(b, "t.cpp", 4);
  rvqFree(a, "t.cpp", 5);
  psSetThreadMode(0);
  EXPECT_EQ(snap().totalAlloced, 0);
}

// What one thread frees beyond its own bin is handed to another thread whose
// bin of that size is empty, while the first still lives; such a block counts
// as free to a second free and to the consistency check until then.
TEST_F(RvqMem, BlocksOneThreadFreesServeAnotherThread) {
  psSetThreadMode(1);
  constexpr int kBlocks = 100;  // beyond one bin, well within the depot
  Stages stages;
  std::vector<void*> freed;
  std::thread freer([&] {
    for (int i = 0; i < kBlocks; i++) freed.push_back(rvqMalloc(200, "d.cpp", 1));
    for (void* p : freed) rvqFree(p, "d.cpp", 2);
    stages.reach(1);
    stages.waitFor(2);  // lives on with its cache while the other thread works
  });
  stages.waitFor(1);
  std::set<void*> given(freed.begin(), freed.end());
  // The freer keeps its last bin; the halves it gave up wait for this thread.
  std::vector<void*> mine;
  for (int i = 0; i < 2; i++) mine.push_back(rvqMalloc(200, "d.cpp", 3));
  for (void* p : mine) EXPECT_EQ(given.count(p), 1u) << p << " is not one the freer gave up";
  // A waiting block is free: freeing it again is reported and changes nothing.
  void* waiting = nullptr;
  for (void* p : freed)
    if (std::find(mine.begin(), mine.end(), p) == mine.end()) waiting = p;
  startReports();
  rvqFree(waiting, "d.cpp", 5);
  EXPECT_EQ(takeReports(),
            fmt("Attempt to free pointer to a free block. Addr %p, File d.cpp, Line 5\n",
                waiting));
  int32_t bSize;  // the header's last field: -size of the block
  memcpy(&bSize, static_cast<char*>(mine[0]) - 4, sizeof bSize);
  EXPECT_EQ(snap().totalAlloced, 2 * static_cast<long>(-bSize));
  for (void* p : mine) rvqFree(p, "d.cpp", 4);
  stages.reach(2);
  freer.join();
  RvqMemStats s = snap();
  EXPECT_EQ(s.totalAlloced, 0);
  EXPECT_EQ(s.totalFree, s.segCount * kArea);
  psSetThreadMode(0);
}

TEST_F(RvqMem, ManyThreadsKeepTheHeapConsistent) {
  psSetThreadMode(1);
  constexpr int kThreads = 8;
  constexpr int kOps = 20000;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t, &failures] {
      std::mt19937 rng(1234 + t);
      struct Live {
        unsigned char* p;
        size_t n;
        unsigned char tag;
      };
      std::vector<Live> live;
      for (int i = 0; i < kOps; i++) {
        unsigned r = rng() % 100;
        if (live.empty() || r < 45) {
          size_t n = r < 2 ? 66000 + rng() % 50000 : (r < 30 ? 1 + rng() % 64 : 1 + rng() % 8000);
          auto* p = static_cast<unsigned char*>(rvqMalloc(n, "mt.cpp", 1));
          if (p == nullptr || reinterpret_cast<uintptr_t>(p) % 16 != 0) {
            failures[t]++;
            continue;
          }
          unsigned char tag = static_cast<unsigned char>(rng());
          memset(p, tag, n);
          live.push_back({p, n, tag});
          continue;
        }
        size_t k = rng() % live.size();
        Live& l = live[k];
        if (l.p[0] != l.tag || l.p[l.n - 1] != l.tag) failures[t]++;
        if (r < 60) {
          size_t n = 1 + rng() % 10000;
          auto* q = static_cast<unsigned char*>(rvqRealloc(l.p, n, "mt.cpp", 2));
          if (q == nullptr) {
            failures[t]++;
            continue;
          }
          size_t keep = n < l.n ? n : l.n;
          if (q[0] != l.tag || q[keep - 1] != l.tag) failures[t]++;
          memset(q, l.tag, n);
          l.p = q;
          l.n = n;
        } else {
          rvqFree(l.p, "mt.cpp", 3);
          l = live.back();
          live.pop_back();
        }
      }
      for (Live& l : live) rvqFree(l.p, "mt.cpp", 4);
    });
  }
  for (int t = 0; t < kThreads / 2; t++) {
    // Checks running alongside the workers.
    EXPECT_EQ(rvqCheckMemory(), 0);
  }
  for (std::thread& th : threads) th.join();
  psSetThreadMode(0);
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
  RvqMemStats s = snap();
  EXPECT_EQ(s.totalAlloced, 0);
  EXPECT_EQ(s.dirBlockCount, 0);
  EXPECT_EQ(s.totalFree, s.segCount * kArea);
  EXPECT_LE(s.segCount, 2);
}

}  // namespace
