// Tagged memory allocator: segments carved into blocks with boundary tags, a
// free-block index of 1024 size classes with a bit mask, direct blocks for
// large requests. The heap is guarded by mem_mutex, each thread's cache of
// freed blocks by its own lock; the layout is described in rvqmem.h.
#include "common/mem/rvqmem.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/unx/psmutex.h"
#include "common/unx/trseam.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

static const char trSrcFile[] = "rvqmem.cpp";

namespace {

constexpr uint16_t FB_MAGVAL = 0x5386;  // free block
constexpr uint16_t CB_MAGVAL = 0x3917;  // busy block, direct block, end mark
constexpr int32_t EMark = INT32_MIN;    // bSize of the end mark

constexpr uint32_t kHdrSize = 8;                        // block header
constexpr uint32_t kGrain = 16;                         // block sizes are multiples of this
constexpr uint32_t kMinBlock = 32;                      // header + two links, rounded to kGrain
constexpr uint32_t kAreaSize = DS_SEG_SIZE + kHdrSize;  // 65392, block area of a segment
constexpr uint32_t kSegHead = 24;  // links + padding: the area starts at 8 mod 16
constexpr uint32_t kSegSize = kSegHead + kAreaSize + kHdrSize;  // 65424
constexpr uint32_t kClasses = 1024;
constexpr uint32_t kExactClasses = 896;  // one class per block size below this
constexpr uint32_t kExactLimit = kExactClasses * kGrain + kGrain;  // 14352: first wide size
constexpr uint32_t kWideClass = 2048;
constexpr uint32_t kMaskWords = 34;       // 32 class words, word 32 zero, word 33 all ones
constexpr uint32_t kDirShrinkMin = 1024;  // a direct block shrinks in place by at least this
constexpr uint32_t kSegMinCount = 2;

struct BlkHead {  // CBlkHead
  uint16_t magic;
  uint16_t prevFree;  // size of the free block right before (busy/end mark), else 0
  int32_t bSize;      // free: +size, busy: -size, direct: 0, end mark: EMark
};
static_assert(sizeof(BlkHead) == kHdrSize);

struct FBlkHeadT {  // a free block; next/prev link it into its size class
  BlkHead h;
  FBlkHeadT* next;
  FBlkHeadT* prev;
};
static_assert(sizeof(FBlkHeadT) <= kMinBlock);

struct SegLink {  // the first bytes of a segment, and the list head
  SegLink* next;  // towards older segments
  SegLink* prev;
};

struct DirHead {  // in front of every direct block; 32 bytes keep the data 16-aligned
  uint32_t size;  // total size, this header included
  uint32_t pad;
  DirHead* next;  // towards the newer neighbour
  DirHead* prev;  // towards the older neighbour; head.prev is the newest block
  BlkHead h;      // magic CB_MAGVAL, prevFree 0, bSize 0
};
constexpr uint32_t kDirHead = sizeof(DirHead);
static_assert(kDirHead == 32 && kDirHead % kGrain == 0);

enum PtrType { PtrBusy = 0, PtrUnknown = 1, PtrFree = 2 };

// ---- State, all under mem_mutex ----
pthread_mutex_t mem_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> mutexLive{true};  // false between rvqFreeMemoryList and the next init
bool memInited = false;

FBlkHeadT fbTable[kClasses];
uint32_t fbMask[kMaskWords];
FBlkHeadT NoVictim;
FBlkHeadT* Victim = &NoVictim;

SegLink SegList;
DirHead DirBlockList;
rvqMemHandler_t noMemHandler = nullptr;
rvqMemHandler_t abortHandler = nullptr;
uint32_t SegMinCount = kSegMinCount;
long SegCount, DirBlockCount, MaxSegments, MaxDirBlocks, TotalAlloced, TotalFree;
const char* SrcFile = "";
unsigned SrcLine = 0;

// ---- Sanitizer hints: free block bodies are off limits to everyone ----
inline void poison(void* p, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}
inline void unpoison(void* p, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}
inline bool isPoisoned(const void* p) {
#if defined(__SANITIZE_ADDRESS__)
  return __asan_region_is_poisoned(const_cast<void*>(p), kHdrSize) != nullptr;
#else
  (void)p;
  return false;
#endif
}
// The body of a free block behind its header and links.
inline void poisonFreeBody(FBlkHeadT* f, uint32_t size) {
  poison(reinterpret_cast<char*>(f) + sizeof(FBlkHeadT), size - sizeof(FBlkHeadT));
}

// True while this thread holds mem_mutex. A call that arrives then comes from
// a handler or from the output path inside the allocator's own call; it is
// refused quietly instead of deadlocking on the lock.
thread_local bool tlsInMem = false;

// Output formatted under the lock and written after it is released, so that
// the trace and the error log may allocate through this allocator. Empty costs
// nothing; a line that cannot be stored is dropped.
class Deferred {
 public:
  void report(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, fmt);
    add(true, fmt, args);
    va_end(args);
    reports_++;
  }
  void trace(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, fmt);
    add(false, fmt, args);
    va_end(args);
  }
  int reports() const { return reports_; }
  void flush() {
    for (const Line& l : lines_) {
      if (l.report)
        TRLOG(TR_MEMORY, "%s", l.text.c_str());
      else
        trSeamPrintf(trSrcFile, __LINE__, "%s", l.text.c_str());
    }
    lines_.clear();
  }

 private:
  struct Line {
    bool report;  // error log always; else a plain trace line
    std::string text;
  };
  void add(bool report, const char* fmt, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, fmt, args);
    try {
      lines_.push_back(Line{report, text});
    } catch (...) {
    }
  }
  std::vector<Line> lines_;
  int reports_ = 0;
};

// A structural invariant broke: the heap was overwritten. Nothing sane is left to do.
[[noreturn]] void memAssertFailed(const char* cond, unsigned line) {
  if (tlsInMem) {
    tlsInMem = false;
    psMutexUnlock(&mem_mutex);
  }
  trSeamLogPrintf(trSrcFile, line, TR_MEMORY, "Assertion failed: %s\n", cond);
  abort();
}
#define MEM_ASSERT(cond)                           \
  do {                                             \
    if (!(cond)) memAssertFailed(#cond, __LINE__); \
  } while (0)

inline BlkHead* at(void* base, uint32_t off) {
  return reinterpret_cast<BlkHead*>(static_cast<char*>(base) + off);
}
inline void* dataOf(BlkHead* h) { return h + 1; }
inline BlkHead* headOf(void* p) { return static_cast<BlkHead*>(p) - 1; }
inline DirHead* dirOf(BlkHead* h) {
  return reinterpret_cast<DirHead*>(reinterpret_cast<char*>(h) - offsetof(DirHead, h));
}
inline BlkHead* areaOf(SegLink* s) { return at(s, kSegHead); }
inline SegLink* segOfArea(BlkHead* area) {
  return reinterpret_cast<SegLink*>(reinterpret_cast<char*>(area) - kSegHead);
}

// Block size for a request of n bytes (0 < n < 2^31).
inline uint32_t needFor(size_t n) {
  uint32_t need = static_cast<uint32_t>((n + kHdrSize + kGrain - 1) & ~size_t(kGrain - 1));
  return need < kMinBlock ? kMinBlock : need;
}
// Usable size of a direct block for a request of n bytes.
inline uint32_t dirUsableFor(size_t n) {
  return static_cast<uint32_t>((n + kGrain - 1) & ~size_t(kGrain - 1));
}

inline uint32_t classOf(uint32_t s) {
  uint32_t c = (s - kGrain) / kGrain;
  if (c < kExactClasses) return c;
  c = kExactClasses + (s - kExactLimit) / kWideClass;
  return c < kClasses ? c : kClasses - 1;
}

// The system memory the allocator holds, by address: the block area of each
// segment and the block header of each direct block. A pointer is placed in
// it before any header is read, so that memory already given back to the
// system (a direct block freed twice) is never touched.
enum Held { NotHeld, InSegment, DirectHeader };

// Bumped, under mem_mutex, whenever the set of segments changes: a thread's
// copy of the segment areas is valid while the number it was taken at holds.
std::atomic<uint64_t> chunkGen{0};

class ChunkIndex {
 public:
  const std::vector<uintptr_t>& areas() const { return areas_; }
  Held find(const BlkHead* h) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(h);
    if (!areas_.empty()) {
      // The last area starting at or below a, or the first area when none
      // does. Steps without branches on the data: frees come in no order.
      const uintptr_t* base = areas_.data();
      for (size_t n = areas_.size(); n > 1;) {
        const size_t half = n / 2;
        base = base[half] <= a ? base + half : base;
        n -= half;
      }
      if (*base <= a && a < *base + kAreaSize) return InSegment;
    }
    return directs_.count(a) ? DirectHeader : NotHeld;
  }
  // False when no room for the entry could be had.
  bool addSegment(SegLink* s) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(areaOf(s));
    try {
      areas_.insert(std::upper_bound(areas_.begin(), areas_.end(), a), a);
      chunkGen.fetch_add(1, std::memory_order_release);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  bool addDirect(DirHead* d) {
    try {
      directs_.insert(reinterpret_cast<uintptr_t>(&d->h));
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  void removeSegment(SegLink* s) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(areaOf(s));
    auto it = std::lower_bound(areas_.begin(), areas_.end(), a);
    MEM_ASSERT(it != areas_.end() && *it == a);
    areas_.erase(it);
    chunkGen.fetch_add(1, std::memory_order_release);
  }
  void removeDirect(DirHead* d) { directs_.erase(reinterpret_cast<uintptr_t>(&d->h)); }
  // The system moved or resized a direct block whose header was at oldHeader.
  void moveDirect(uintptr_t oldHeader, DirHead* d) {
    auto node = directs_.extract(oldHeader);
    MEM_ASSERT(!node.empty());
    node.value() = reinterpret_cast<uintptr_t>(&d->h);
    directs_.insert(std::move(node));  // reuses the node: allocates nothing
  }
  void clear() {
    areas_.clear();
    chunkGen.fetch_add(1, std::memory_order_release);
    directs_.clear();
  }

 private:
  // Segments are looked up on every free: their area starts stay in one
  // ascending array. A header address inside [start, start + kAreaSize) is in
  // that segment; segments never overlap.
  std::vector<uintptr_t> areas_;
  std::unordered_set<uintptr_t> directs_;  // block headers of live direct blocks
};

// Built in place on first use and never destroyed: allocations may come from
// other units' static constructors and destructors.
ChunkIndex& chunks() {
  alignas(ChunkIndex) static unsigned char place[sizeof(ChunkIndex)];
  static ChunkIndex* index = new (place) ChunkIndex;
  return *index;
}

// ---- Free-block index ----
void fbHashAdd(FBlkHeadT* f) {
  uint32_t c = classOf(static_cast<uint32_t>(f->h.bSize));
  FBlkHeadT* head = &fbTable[c];
  FBlkHeadT* m = head->next;
  while (m != head && m->h.bSize < f->h.bSize) m = m->next;
  f->next = m;
  f->prev = m->prev;
  m->prev->next = f;
  m->prev = f;
  fbMask[c / 32] |= 1u << (c % 32);
  if (f->h.bSize > Victim->h.bSize) Victim = f;
}

void fbHashDel(FBlkHeadT* f) {
  MEM_ASSERT(f->next->prev == f && f->prev->next == f);
  f->prev->next = f->next;
  f->next->prev = f->prev;
  uint32_t c = classOf(static_cast<uint32_t>(f->h.bSize));
  if (fbTable[c].next == &fbTable[c]) fbMask[c / 32] &= ~(1u << (c % 32));
  Victim = &NoVictim;
}

FBlkHeadT* fbHashScan(uint32_t need) {
  uint32_t c = classOf(need);
  FBlkHeadT* head = &fbTable[c];
  if (head->next != head && static_cast<uint32_t>(head->prev->h.bSize) >= need) {
    // A class is kept in ascending size, so the smallest block that fits is
    // the first one from the front that does. Where the front one fits (every
    // block of a one-size class does) it is taken at once: walking the whole
    // list to reach it made each take cost as much as the class is long.
    if (static_cast<uint32_t>(head->next->h.bSize) >= need) return head->next;
    FBlkHeadT* b = head->prev;
    while (b->prev != head && static_cast<uint32_t>(b->prev->h.bSize) >= need) b = b->prev;
    return b;
  }
  if (Victim->h.bSize > 0 && static_cast<uint32_t>(Victim->h.bSize) >= need) return Victim;
  uint32_t from = c + 1;
  uint32_t w = from / 32;
  uint32_t bits = fbMask[w] & (~0u << (from % 32));
  while (bits == 0) bits = fbMask[++w];  // word 33 is all ones
  uint32_t hit = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
  return hit < kClasses ? fbTable[hit].next : nullptr;
}

void initTables() {
  for (uint32_t c = 0; c < kClasses; c++) {
    fbTable[c].h = BlkHead{0, static_cast<uint16_t>(c), INT32_MAX};
    fbTable[c].next = fbTable[c].prev = &fbTable[c];
  }
  memset(fbMask, 0, sizeof fbMask);
  fbMask[kMaskWords - 1] = ~0u;
  NoVictim.h = BlkHead{0, 0, 0};
  NoVictim.next = NoVictim.prev = &NoVictim;
  Victim = &NoVictim;
  SegList.next = SegList.prev = &SegList;
  DirBlockList = DirHead{0, 0, &DirBlockList, &DirBlockList, BlkHead{CB_MAGVAL, 0, 0}};
  SegCount = DirBlockCount = MaxSegments = MaxDirBlocks = TotalAlloced = TotalFree = 0;
  SegMinCount = kSegMinCount;
  SrcFile = "";
  SrcLine = 0;
  chunks().clear();
  memInited = true;
}

// ---- System memory ----
void* sysMalloc(size_t size) {
  for (;;) {
    void* p = malloc(size);
    if (p != nullptr || noMemHandler == nullptr) return p;
    int r = noMemHandler();
    if (r == 1) return nullptr;
    if (r == 2 && abortHandler != nullptr) abortHandler();
  }
}

FBlkHeadT* newSegment() {
  SegLink* s = static_cast<SegLink*>(sysMalloc(kSegSize));
  if (s == nullptr) return nullptr;
  if (!chunks().addSegment(s)) {
    free(s);
    return nullptr;
  }
  s->next = SegList.next;
  s->prev = &SegList;
  SegList.next->prev = s;
  SegList.next = s;
  if (++SegCount > MaxSegments) MaxSegments = SegCount;
  FBlkHeadT* f = reinterpret_cast<FBlkHeadT*>(areaOf(s));
  f->h = BlkHead{FB_MAGVAL, 0, static_cast<int32_t>(kAreaSize)};
  *at(f, kAreaSize) = BlkHead{CB_MAGVAL, static_cast<uint16_t>(kAreaSize), EMark};
  poisonFreeBody(f, kAreaSize);
  fbHashAdd(f);
  return f;
}

void releaseSegment(SegLink* s) {
  s->prev->next = s->next;
  s->next->prev = s->prev;
  SegCount--;
  chunks().removeSegment(s);
  unpoison(s, kSegSize);
  free(s);
}

// While more than SegMinCount segments exist, the newest ones that are wholly
// free go back to the system; a wholly free segment further down stays.
void releaseFreeHeadSegments() {
  while (SegCount > static_cast<long>(SegMinCount) && SegList.next != &SegList) {
    SegLink* s = SegList.next;
    FBlkHeadT* f = reinterpret_cast<FBlkHeadT*>(areaOf(s));
    if (f->h.magic != FB_MAGVAL || f->h.bSize != static_cast<int32_t>(kAreaSize)) return;
    MEM_ASSERT(at(f, kAreaSize)->bSize == EMark);
    fbHashDel(f);
    releaseSegment(s);
  }
}

void* dirAlloc(size_t n) {
  uint32_t total = kDirHead + dirUsableFor(n);
  DirHead* d = static_cast<DirHead*>(sysMalloc(total));
  if (d == nullptr) return nullptr;
  if (!chunks().addDirect(d)) {
    free(d);
    return nullptr;
  }
  d->size = total;
  d->pad = 0;
  d->h = BlkHead{CB_MAGVAL, 0, 0};
  d->prev = DirBlockList.prev;  // the former newest becomes the older neighbour
  d->next = &DirBlockList;
  DirBlockList.prev->next = d;
  DirBlockList.prev = d;
  if (++DirBlockCount > MaxDirBlocks) MaxDirBlocks = DirBlockCount;
  return dataOf(&d->h);
}

inline bool dirLinked(DirHead* d) { return d->next->prev == d && d->prev->next == d; }

// After a system realloc moved or resized the direct block whose header was
// at oldHeader to d: its neighbours and the chunk index know it again.
void dirRelink(uintptr_t oldHeader, DirHead* d, uint32_t total) {
  d->size = total;
  d->next->prev = d;
  d->prev->next = d;
  chunks().moveDirect(oldHeader, d);
}

// ---- Blocks ----

// Hands out need bytes from the free block f: whole when less than a free
// block would remain, else cut from its high end.
BlkHead* takeFrom(FBlkHeadT* f, uint32_t need) {
  MEM_ASSERT(f->h.magic == FB_MAGVAL && static_cast<uint32_t>(f->h.bSize) >= need);
  uint32_t fs = static_cast<uint32_t>(f->h.bSize);
  BlkHead* behind = at(f, fs);
  fbHashDel(f);
  if (fs - need < kMinBlock) {
    unpoison(f, fs);
    f->h = BlkHead{CB_MAGVAL, 0, -static_cast<int32_t>(fs)};
    behind->prevFree = 0;
    return &f->h;
  }
  uint32_t rest = fs - need;
  f->h.bSize = static_cast<int32_t>(rest);
  fbHashAdd(f);
  BlkHead* b = at(f, rest);
  unpoison(b, need);
  *b = BlkHead{CB_MAGVAL, static_cast<uint16_t>(rest), -static_cast<int32_t>(need)};
  behind->prevFree = 0;
  return b;
}

// RvqBlockAlloc: a block for n bytes, or null.
void* blockAlloc(size_t n) {
  if (n > DS_SEG_SIZE) return dirAlloc(n);  // no free block can hold it
  uint32_t need = needFor(n);
  FBlkHeadT* f = fbHashScan(need);
  if (f == nullptr) {
    f = newSegment();
    if (f == nullptr) return nullptr;
  }
  void* p = dataOf(takeFrom(f, need));
  MEM_ASSERT(reinterpret_cast<uintptr_t>(p) % kGrain == 0);
  return p;
}

size_t usableSize(BlkHead* h) {
  if (h->bSize == 0) return dirOf(h)->size - kDirHead;
  return static_cast<size_t>(-h->bSize) - kHdrSize;
}

// RvqBlock0Alloc: the whole usable block is zeroed.
void* blockAlloc0(size_t n) {
  void* p = blockAlloc(n);
  if (p != nullptr) memset(p, 0, usableSize(headOf(p)));
  return p;
}

// Whether h looks like the header of a busy segment block of sane size.
inline bool saneBusy(const BlkHead* h) {
  if (h->bSize >= 0 || h->bSize < -static_cast<int32_t>(kAreaSize)) return false;
  uint32_t size = static_cast<uint32_t>(-h->bSize);
  return size >= kMinBlock && size % kGrain == 0;
}

// Whether the boundary tags around the busy segment block h (of sane size)
// agree, so that freeing or resizing it keeps the heap whole.
bool tagsAgree(BlkHead* h) {
  BlkHead* behind = at(h, static_cast<uint32_t>(-h->bSize));
  if (behind->prevFree != 0) return false;
  if (behind->magic == FB_MAGVAL) {
    if (behind->bSize < static_cast<int32_t>(kMinBlock) ||
        behind->bSize > static_cast<int32_t>(kAreaSize))
      return false;
    BlkHead* after = at(behind, static_cast<uint32_t>(behind->bSize));
    if (after->magic != CB_MAGVAL || after->prevFree != static_cast<uint32_t>(behind->bSize))
      return false;
  } else if (behind->magic != CB_MAGVAL) {
    return false;
  }
  if (h->prevFree == 0) return true;
  BlkHead* before = reinterpret_cast<BlkHead*>(reinterpret_cast<char*>(h) - h->prevFree);
  return before->magic == FB_MAGVAL && before->bSize == static_cast<int32_t>(h->prevFree);
}

// RvqBlockFree for a busy segment block or a direct block. Refuses, with a
// report, what does not look like one; never leaves the heap inconsistent.
void blockFree(BlkHead* h, Deferred& rep) {
  if (h->magic != CB_MAGVAL) {
    rep.report("Attempt to free unknown pointer. Addr %p, File %s, Line %d\n", dataOf(h), SrcFile,
               static_cast<int>(SrcLine));
    return;
  }
  if (h->bSize == 0) {
    DirHead* d = dirOf(h);
    if (d == &DirBlockList || !dirLinked(d)) {
      rep.report("Attempt to free unknown pointer. Addr %p, File %s, Line %d\n", dataOf(h), SrcFile,
                 static_cast<int>(SrcLine));
      return;
    }
    d->next->prev = d->prev;
    d->prev->next = d->next;
    d->h.magic = 0;  // a second free of this pointer no longer looks busy
    chunks().removeDirect(d);
    DirBlockCount--;
    free(d);
    return;
  }
  if (!saneBusy(h)) {
    rep.report("Attempt to free unknown pointer. Addr %p, File %s, Line %d\n", dataOf(h), SrcFile,
               static_cast<int>(SrcLine));
    return;
  }
  uint32_t size = static_cast<uint32_t>(-h->bSize);
  BlkHead* behind = at(h, size);
  FBlkHeadT* before = h->prevFree
                          ? reinterpret_cast<FBlkHeadT*>(reinterpret_cast<char*>(h) - h->prevFree)
                          : nullptr;
  if (!tagsAgree(h)) {
    rep.report("Assertion failed. Addr %p, File %s, Line %d\n", static_cast<void*>(h), SrcFile,
               static_cast<int>(SrcLine));
    return;
  }
  FBlkHeadT* f;
  uint32_t fsize;
  if (before == nullptr) {
    f = reinterpret_cast<FBlkHeadT*>(h);
    fsize = size;
  } else {
    f = before;
    fbHashDel(f);
    fsize = static_cast<uint32_t>(f->h.bSize) + size;
    h->magic = 0;  // the old header is now inside a free block
  }
  if (behind->magic == FB_MAGVAL) {
    FBlkHeadT* nb = reinterpret_cast<FBlkHeadT*>(behind);
    fbHashDel(nb);
    fsize += static_cast<uint32_t>(nb->h.bSize);
    nb->h.magic = 0;
    behind = at(f, fsize);
    MEM_ASSERT(behind->prevFree == static_cast<uint32_t>(nb->h.bSize));
  } else {
    MEM_ASSERT(behind->prevFree == 0);
  }
  MEM_ASSERT(behind->magic == CB_MAGVAL);
  f->h = BlkHead{FB_MAGVAL, 0, static_cast<int32_t>(fsize)};
  behind->prevFree = static_cast<uint16_t>(fsize);
  poisonFreeBody(f, fsize);
  fbHashAdd(f);
  if (fsize == kAreaSize) releaseFreeHeadSegments();
}

// RvqCheckPtr.
PtrType checkPtr(void* p, Deferred& out) {
  if (reinterpret_cast<uintptr_t>(p) % kGrain != 0) return PtrUnknown;
  BlkHead* h = headOf(p);
  if (!TR_MEMORY && !TR_ERROR) {
    // Only the header is read, and only where the allocator holds memory. A
    // busy segment block is of sane size; its boundary tags are checked
    // before it is changed.
    switch (chunks().find(h)) {
      case NotHeld: return PtrUnknown;
      case DirectHeader: return h->magic == CB_MAGVAL && h->bSize == 0 ? PtrBusy : PtrUnknown;
      case InSegment: break;
    }
    if (isPoisoned(h)) return PtrUnknown;  // inside a free block's body
    if (h->magic == CB_MAGVAL) return saneBusy(h) ? PtrBusy : PtrUnknown;
    if (h->magic == FB_MAGVAL) return h->bSize > 0 ? PtrFree : PtrUnknown;
    return PtrUnknown;
  }
  for (SegLink* s = SegList.next; s != &SegList; s = s->next) {
    BlkHead* area = areaOf(s);
    if (h < area || h >= at(area, kAreaSize)) continue;
    for (BlkHead* b = area; b->bSize != EMark;) {
      if (b == h) return b->bSize < 0 ? PtrBusy : PtrFree;
      if (b > h) break;
      bool busy = b->bSize < 0;
      if (b->magic != (busy ? CB_MAGVAL : FB_MAGVAL)) out.trace("(Magic value overwritten)\n");
      uint32_t size = static_cast<uint32_t>(busy ? -b->bSize : b->bSize);
      if (size < kMinBlock || size > kAreaSize) break;
      b = at(b, size);
    }
  }
  for (DirHead* d = DirBlockList.prev; d != &DirBlockList; d = d->prev)
    if (&d->h == h) return PtrBusy;
  return PtrUnknown;
}

// RvqBlockRealloc for a busy block: null when the block could not be resized
// (it stays valid then).
void* blockRealloc(void* p, size_t n, Deferred& rep) {
  BlkHead* h = headOf(p);
  if (h->bSize == 0) {
    DirHead* d = dirOf(h);
    uint32_t o = d->size - kDirHead;
    uint32_t ns = dirUsableFor(n);
    const uintptr_t oldHeader = reinterpret_cast<uintptr_t>(h);
    if (ns > o) {
      DirHead* nd = static_cast<DirHead*>(realloc(d, kDirHead + ns));
      if (nd == nullptr) return nullptr;
      dirRelink(oldHeader, nd, kDirHead + ns);
      return dataOf(&nd->h);
    }
    if (n <= DS_SEG_SIZE) {
      void* q = blockAlloc(n);
      if (q == nullptr) return nullptr;
      size_t s = needFor(n) - kHdrSize;
      memcpy(q, p, s < o ? s : o);
      blockFree(h, rep);
      return q;
    }
    if (o - ns >= kDirShrinkMin) {
      DirHead* nd = static_cast<DirHead*>(realloc(d, kDirHead + ns));
      if (nd == nullptr) return p;  // the block is still large enough
      dirRelink(oldHeader, nd, kDirHead + ns);
      return dataOf(&nd->h);
    }
    return p;
  }

  uint32_t osize = static_cast<uint32_t>(-h->bSize);
  uint32_t o = osize - kHdrSize;
  BlkHead* behind = at(h, osize);
  if (n <= o) {
    uint32_t need = needFor(n);
    uint32_t tail = osize - need;
    if (tail >= kMinBlock) {
      h->bSize = -static_cast<int32_t>(need);
      BlkHead* t = at(h, need);
      *t = BlkHead{CB_MAGVAL, 0, -static_cast<int32_t>(tail)};
      blockFree(t, rep);  // merges with a free block behind and files it
    }
    return p;
  }
  if (n <= DS_SEG_SIZE) {
    uint32_t need = needFor(n);
    if (behind->magic == FB_MAGVAL && osize + static_cast<uint32_t>(behind->bSize) >= need) {
      FBlkHeadT* nb = reinterpret_cast<FBlkHeadT*>(behind);
      uint32_t nbsize = static_cast<uint32_t>(nb->h.bSize);
      BlkHead* after = at(nb, nbsize);
      fbHashDel(nb);
      nb->h.magic = 0;
      uint32_t rest = osize + nbsize - need;
      if (rest < kMinBlock) {
        unpoison(nb, nbsize);
        h->bSize = -static_cast<int32_t>(osize + nbsize);
        after->prevFree = 0;
      } else {
        unpoison(nb, need - osize);
        h->bSize = -static_cast<int32_t>(need);
        FBlkHeadT* r = reinterpret_cast<FBlkHeadT*>(at(h, need));
        unpoison(r, sizeof(FBlkHeadT));
        r->h = BlkHead{FB_MAGVAL, 0, static_cast<int32_t>(rest)};
        after->prevFree = static_cast<uint16_t>(rest);
        fbHashAdd(r);
      }
      return p;
    }
    void* q = blockAlloc(n);
    if (q == nullptr) return nullptr;
    memcpy(q, p, o);
    blockFree(h, rep);
    return q;
  }
  void* q = dirAlloc(n);
  if (q == nullptr) return nullptr;
  memcpy(q, p, o);
  blockFree(h, rep);
  return q;
}

void freeAll() {
  for (SegLink* s = SegList.next; s != &SegList;) {
    SegLink* next = s->next;
    unpoison(s, kSegSize);
    free(s);
    s = next;
  }
  for (DirHead* d = DirBlockList.prev; d != &DirBlockList;) {
    DirHead* older = d->prev;
    free(d);
    d = older;
  }
  initTables();
}

// RvqPoolCheck, under the lock.
int poolCheck(Deferred& out) {
  const bool dump = TR_MEMDETAIL || TR_MEMLEAK;
  if (dump) {
    out.trace("RVQEM(v) Pool validation started\n");
    out.trace("****    Memory Dump    ****\n");
    out.trace("\t\t---- Segments dump ----\n");
  }
  TotalAlloced = TotalFree = SegCount = DirBlockCount = 0;
  for (SegLink* s = SegList.next; s != &SegList; s = s->next) {
    SegCount++;
    if (dump) out.trace("\tSegment at %p\n", static_cast<void*>(s));
    MEM_ASSERT(s->next->prev == s && s->prev->next == s);
    for (BlkHead* b = areaOf(s); b->bSize != EMark;) {
      if (b->bSize < 0) {
        uint32_t size = static_cast<uint32_t>(-static_cast<int64_t>(b->bSize));
        MEM_ASSERT(size <= kAreaSize);
        TotalAlloced += size;
        if (dump)
          out.trace("\t\tBusy block at %p(%p): size %6ld bytes.\n", dataOf(b),
                    static_cast<void*>(b), static_cast<long>(size));
        if (b->magic != CB_MAGVAL) out.report("(Magic value overwritten)\n");
        MEM_ASSERT(size >= kMinBlock);
        b = at(b, size);
      } else {
        FBlkHeadT* f = reinterpret_cast<FBlkHeadT*>(b);
        uint32_t size = static_cast<uint32_t>(b->bSize);
        MEM_ASSERT(size >= 1 && size <= kAreaSize);
        TotalFree += size;
        if (dump) {
          out.trace("\t\tFree block at %p(%p): size %6ld bytes.%s\n", static_cast<void*>(f + 1),
                    static_cast<void*>(b), static_cast<long>(size), "");
          if (b->magic != FB_MAGVAL) out.trace("(Magic value overwritten)\n");
          if (f->next->prev != f || f->prev->next != f)
            out.trace("%s\n", "  (Bad free list links)");
        }
        MEM_ASSERT(size >= kMinBlock);
        b = at(b, size);
      }
    }
  }
  if (TR_MEMDETAIL) out.trace("\t\t---- Direct allocated blocks dump ----\n");
  for (DirHead* d = DirBlockList.prev; d != &DirBlockList; d = d->prev) {
    if (dump)
      out.trace("Direct block at %p(%p),prev %p,next %p,Size %ld\n", dataOf(&d->h),
                static_cast<void*>(d), static_cast<void*>(d->prev), static_cast<void*>(d->next),
                static_cast<long>(d->size));
    MEM_ASSERT(dirLinked(d));
    TotalAlloced += d->size;
    DirBlockCount++;
  }
  if (dump) out.trace("****    End of memory dump    ****\n\n");
  if (SegCount > MaxSegments) MaxSegments = SegCount;
  if (DirBlockCount > MaxDirBlocks) MaxDirBlocks = DirBlockCount;

  // fbCheckTable
  for (uint32_t c = 0; c < kClasses; c++) {
    bool marked = (fbMask[c / 32] >> (c % 32)) & 1u;
    bool empty = fbTable[c].next == &fbTable[c];
    if (!marked && !empty) out.report("Hash table error: bit %d not marked\n", static_cast<int>(c));
    if (marked && empty) out.report("Hash table error: bit %d marked\n", static_cast<int>(c));
  }
  int rc = 0;
  if (dump) {
    out.trace("RVQEM(v) Pool validation finished. RC = %d\n", rc);
    out.trace("RVQEM(v) Memory statistics\n");
    out.trace("  Total memory allocated: %ld\n", TotalAlloced);
    out.trace("  Total memory free     : %ld\n", TotalFree);
    out.trace("  Segments count        : %ld\n", SegCount);
    out.trace("  Direct blocks count   : %ld\n", DirBlockCount);
    out.trace("Max of segments         : %ld\n", MaxSegments);
    out.trace("Max of direct blocks    : %ld\n", MaxDirBlocks);
  }
  return rc;
}

// Holds mem_mutex for one public call and records its caller; the allocator
// is initialised on first use.
class MemCall {
 public:
  MemCall(const char* file, unsigned line) {
    ok_ = false;
    if (tlsInMem) return;
    if (!mutexLive.load()) rvqInitMemStatics();
    if (psMutexLock(&mem_mutex) != 0) return;
    ok_ = tlsInMem = true;
    if (!memInited) initTables();
    SrcFile = file ? file : "";
    SrcLine = line;
  }
  ~MemCall() { release(); }
  bool ok() const { return ok_; }
  void release() {
    if (!ok_) return;
    SrcFile = "";
    SrcLine = 0;
    ok_ = tlsInMem = false;
    psMutexUnlock(&mem_mutex);
  }
  MemCall(const MemCall&) = delete;
  MemCall& operator=(const MemCall&) = delete;

 private:
  bool ok_;
};

inline const char* fileOr(const char* file) { return file ? file : ""; }

// ---- Per-thread caches (multi-thread mode only) ----
// A freed segment block of a cacheable size is kept by the freeing thread and
// handed out again by it without mem_mutex. To the heap it stays a busy block:
// its header is not touched, so the boundary tags of its neighbours hold and
// the segment is not given back. Its first body word carries a cookie, so that
// a second free of it is found and refused; the caches decide, the cookie only
// says when to ask them. A cached block enters the heap through blockFree, whose
// boundary-tag check it passes then.
//
// A cache outlives its thread. A thread's exit handlers may run after the
// process went back to single-thread mode or at the end of a signalled
// shut-down, when mem_mutex locks nothing; so an ending thread touches no heap state, it only
// marks its cache ownerless. The blocks of ownerless caches go back to the heap
// from the next call that holds mem_mutex, or stay with a new thread that takes
// the cache over. Every cache goes back to the heap before a pool check.
//
// Lock order: mem_mutex, cacheListLock, a cache's lock. Those two are real
// locks in every mode; neither is held for more than a few steps.
constexpr uint32_t kCacheMax = 16384;  // largest cached block size
constexpr uint32_t kBinCount = 63;
constexpr uint32_t kBinDepth = 32;  // blocks per bin; a full bin gives half back
constexpr uintptr_t kCookie = 0x5a17c3d2e1f0b9a7u;

// Bin b holds blocks of at least upper[b] bytes; a request whose block size is
// at most upper[b] is served from it. Eight bins per power of two above 128.
struct BinTable {
  uint32_t upper[kBinCount];
  uint8_t allocBin[kCacheMax / kGrain + 1];
  uint8_t freeBin[kCacheMax / kGrain + 1];
};
constexpr BinTable makeBins() {
  BinTable t{};
  uint32_t n = 0;
  for (uint32_t s = kMinBlock; s <= 128; s += kGrain) t.upper[n++] = s;
  for (uint32_t k = 7; k < 14; k++)
    for (uint32_t j = 1; j <= 8; j++) t.upper[n++] = (1u << k) + j * (1u << (k - 3));
  for (uint32_t i = 0; i <= kCacheMax / kGrain; i++) {
    const uint32_t s = i * kGrain;
    uint32_t a = 0;
    while (a + 1 < kBinCount && t.upper[a] < s) a++;
    t.allocBin[i] = static_cast<uint8_t>(a);
    uint32_t f = 0;
    while (f + 1 < kBinCount && t.upper[f + 1] <= s) f++;
    t.freeBin[i] = static_cast<uint8_t>(f);
  }
  return t;
}
constexpr BinTable kBins = makeBins();
static_assert(kBins.upper[kBinCount - 1] == kCacheMax);

// The body of a cached block: the cookie, then the file and line of the free
// that cached it, for the reports made when it reaches the heap.
struct CachedBody {
  uintptr_t cookie;
  const char* file;
  unsigned line;
};
static_assert(sizeof(CachedBody) <= kMinBlock - kHdrSize);

inline uintptr_t cookieFor(void* p) { return reinterpret_cast<uintptr_t>(p) ^ kCookie; }
inline uintptr_t& cookieOf(void* p) { return static_cast<CachedBody*>(p)->cookie; }

// Taken by the owner around each cache step and by other threads to search or
// empty the cache; one atomic exchange to take, a plain store to give back.
class CacheLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) psThreadYield();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct ThreadCache {
  bool holds(void* p, uint32_t bin) const {
    for (uint32_t i = 0; i < count[bin]; i++)
      if (slot[bin][i] == p) return true;
    return false;
  }
  bool empty() const {
    for (uint32_t b = 0; b < kBinCount; b++)
      if (count[b] != 0) return false;
    return true;
  }
  CacheLock lock;               // owned, waiting, count, slot
  bool owned = true;            // false once its thread has ended
  bool waiting = false;         // ownerless with blocks: counted in ownerlessWaiting
  ThreadCache* next = nullptr;  // under cacheListLock; a cache is never unlinked
  // The owner's copy of the segment areas, valid while chunkGen == gen.
  std::vector<uintptr_t> areas;
  uint64_t gen = UINT64_MAX;
  uint8_t count[kBinCount] = {};
  void* slot[kBinCount][kBinDepth];
};

std::mutex cacheListLock;
ThreadCache* cacheHead = nullptr;

// The halves that full bins give up wait here, up to kDepotDepth blocks or
// kDepotBinBytes a bin (a few MB at most in all), for
// any thread whose own bin of that size is empty: what one thread frees (a
// backup's sender) is mostly wanted by another (its walk), and the blocks then
// pass through this lock half a bin at a time instead of through mem_mutex
// one by one. They stay busy to the heap and count as free, as cached blocks
// do. inSomeCache takes this lock under mem_mutex; nothing asks for mem_mutex
// while holding it.
constexpr uint32_t kDepotDepth = 4 * kBinDepth;
constexpr uint32_t kDepotBinBytes = 32768;
inline uint32_t depotRoom(uint32_t bin) {
  return std::min(kDepotDepth, std::max(1u, kDepotBinBytes / kBins.upper[bin]));
}
struct Depot {
  std::mutex mu;
  uint32_t count[kBinCount] = {};
  void* slot[kBinCount][kDepotDepth];
};
Depot depot;

// Stores up to n of v in the depot's bin; the number stored (from the front).
size_t depotPut(uint32_t bin, void* const* v, size_t n) {
  std::lock_guard<std::mutex> l(depot.mu);
  const uint32_t room = depotRoom(bin);
  const size_t put = depot.count[bin] < room ? std::min<size_t>(n, room - depot.count[bin]) : 0;
  memcpy(depot.slot[bin] + depot.count[bin], v, put * sizeof(void*));
  depot.count[bin] += static_cast<uint32_t>(put);
  return put;
}

// Takes up to n blocks of the bin into out; the number taken.
size_t depotTake(uint32_t bin, void** out, size_t n) {
  std::lock_guard<std::mutex> l(depot.mu);
  const size_t got = std::min<size_t>(n, depot.count[bin]);
  depot.count[bin] -= static_cast<uint32_t>(got);
  memcpy(out, depot.slot[bin] + depot.count[bin], got * sizeof(void*));
  return got;
}

// Every block of the depot to out.
void depotTakeAll(std::vector<void*>& out) {
  std::lock_guard<std::mutex> l(depot.mu);
  for (uint32_t b = 0; b < kBinCount; b++) {
    try {
      out.insert(out.end(), depot.slot[b], depot.slot[b] + depot.count[b]);
      depot.count[b] = 0;
    } catch (const std::bad_alloc&) {
    }
  }
}
std::atomic<int> ownerlessWaiting{0};  // ownerless caches that may hold blocks

// Other threads may run and the locks are real. From the shutdown signal on,
// every block goes the locked way.
inline bool cachesLive() { return bIsSingleThread.load() == 0 && getGlobalInSignal() == 0; }

// This thread's cache; trivially destructible, so valid through all of its
// exit handlers.
thread_local ThreadCache* tlsCache = nullptr;
thread_local bool tlsCacheEnded = false;  // the thread is ending: no cache any more

// Its destructor runs among the thread's exit handlers and leaves the cache
// ownerless; the blocks in it are not touched here.
struct CacheRelease {
  bool armed = false;
  ~CacheRelease() {
    ThreadCache* c = tlsCache;
    tlsCache = nullptr;
    tlsCacheEnded = true;
    if (c == nullptr) return;
    c->lock.lock();
    c->owned = false;
    c->waiting = !c->empty();
    if (c->waiting) ownerlessWaiting.fetch_add(1);
    c->lock.unlock();
  }
};
thread_local CacheRelease tlsRelease;

// An ownerless cache taken over, or a new one; null when none can be had.
ThreadCache* takeCache() {
  ThreadCache* got = nullptr;
  std::lock_guard<std::mutex> list(cacheListLock);
  for (ThreadCache* c = cacheHead; c != nullptr && got == nullptr; c = c->next) {
    c->lock.lock();
    if (!c->owned) {
      c->owned = true;
      if (c->waiting) ownerlessWaiting.fetch_sub(1);
      c->waiting = false;
      got = c;
    }
    c->lock.unlock();
  }
  if (got == nullptr) {
    got = new (std::nothrow) ThreadCache;
    if (got == nullptr) return nullptr;
    got->next = cacheHead;
    cacheHead = got;
  }
  return got;
}

ThreadCache* myCache() {
  if (tlsCache != nullptr) return tlsCache;
  if (tlsCacheEnded) return nullptr;
  tlsRelease.armed = true;  // registers its destructor with this thread's exit
  tlsCache = takeCache();
  return tlsCache;
}

// Blocks taken out of a cache go back to the heap; under mem_mutex.
void freeCachedLocked(void* const* v, size_t n, Deferred& rep) {
  const char* const file = SrcFile;
  const unsigned line = SrcLine;
  for (size_t i = 0; i < n; i++) {
    CachedBody* body = static_cast<CachedBody*>(v[i]);
    body->cookie = 0;
    SrcFile = body->file;
    SrcLine = body->line;
    unpoison(v[i], usableSize(headOf(v[i])));
    blockFree(headOf(v[i]), rep);
  }
  SrcFile = file;
  SrcLine = line;
}

void adoptOwnerless(Deferred& rep);

// The same with the lock taken here; the caller holds no lock.
void returnBlocks(void* const* v, size_t n, const char* file, unsigned line) {
  if (n == 0) return;
  Deferred rep;
  {
    MemCall call(file, line);
    if (!call.ok()) return;
    freeCachedLocked(v, n, rep);
    adoptOwnerless(rep);
  }
  rep.flush();
}

// Moves the cache's blocks to out; with the cache's lock held.
void takeBlocks(ThreadCache& c, std::vector<void*>& out) {
  for (uint32_t b = 0; b < kBinCount; b++) {
    try {
      out.insert(out.end(), c.slot[b], c.slot[b] + c.count[b]);
      c.count[b] = 0;
    } catch (const std::bad_alloc&) {
    }
  }
}

// The blocks of every cache, or of the ownerless ones only, to out.
void collectCaches(bool ownerlessOnly, std::vector<void*>& out) {
  std::lock_guard<std::mutex> list(cacheListLock);
  for (ThreadCache* c = cacheHead; c != nullptr; c = c->next) {
    c->lock.lock();
    if (!ownerlessOnly || c->waiting) takeBlocks(*c, out);
    if (c->waiting && c->empty()) {
      c->waiting = false;
      ownerlessWaiting.fetch_sub(1);
    }
    c->lock.unlock();
  }
}

// The blocks of ended threads back to the heap; under mem_mutex.
void adoptOwnerless(Deferred& rep) {
  if (ownerlessWaiting.load(std::memory_order_relaxed) == 0) return;
  std::vector<void*> blocks;
  collectCaches(true, blocks);
  freeCachedLocked(blocks.data(), blocks.size(), rep);
}

// Every cached block back to the heap, so that a pool check sees it whole.
void flushAllCaches() {
  if (tlsInMem) return;
  std::vector<void*> blocks;
  collectCaches(false, blocks);
  depotTakeAll(blocks);
  returnBlocks(blocks.data(), blocks.size(), "", 0);
}

// The heap is being given back whole: the cached blocks go with it.
void dropAllCaches() {
  std::lock_guard<std::mutex> list(cacheListLock);
  for (ThreadCache* c = cacheHead; c != nullptr; c = c->next) {
    c->lock.lock();
    memset(c->count, 0, sizeof c->count);
    if (c->waiting) ownerlessWaiting.fetch_sub(1);
    c->waiting = false;
    c->lock.unlock();
  }
  std::lock_guard<std::mutex> l(depot.mu);
  memset(depot.count, 0, sizeof depot.count);
}

// Whether the busy-looking segment block at p sits in some thread's cache
// or in the depot;
// under mem_mutex.
bool inSomeCache(void* p) {
  BlkHead* h = headOf(p);
  if (h->bSize >= 0 || static_cast<uint32_t>(-h->bSize) > kCacheMax) return false;
  if (cookieOf(p) != cookieFor(p)) return false;
  const uint32_t bin = kBins.freeBin[static_cast<uint32_t>(-h->bSize) / kGrain];
  bool found = false;
  std::lock_guard<std::mutex> list(cacheListLock);
  for (ThreadCache* c = cacheHead; c != nullptr && !found; c = c->next) {
    c->lock.lock();
    found = c->holds(p, bin);
    c->lock.unlock();
  }
  std::lock_guard<std::mutex> l(depot.mu);
  for (uint32_t i = 0; i < depot.count[bin] && !found; i++) found = depot.slot[bin][i] == p;
  return found;
}

// checkPtr, with a cached block counted as free.
PtrType checkPtrCached(void* p, Deferred& out) {
  PtrType t = checkPtr(p, out);
  return t == PtrBusy && inSomeCache(p) ? PtrFree : t;
}

inline bool inAreas(const std::vector<uintptr_t>& areas, const BlkHead* h) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(h);
  auto it = std::upper_bound(areas.begin(), areas.end(), a);
  return it != areas.begin() && a < *(it - 1) + kAreaSize;
}

enum class Cached { No, Done, Refused };

// rvqFree through the caller's cache: No when the slow path must decide.
Cached cacheFree(void* p, const char* file, unsigned line, Deferred& rep) {
  if (!cachesLive() || TR_MEMORY || TR_ERROR || reinterpret_cast<uintptr_t>(p) % kGrain != 0)
    return Cached::No;
  ThreadCache* c = myCache();
  if (c == nullptr) return Cached::No;
  if (chunkGen.load(std::memory_order_acquire) != c->gen) {
    MemCall call(file, line);
    if (!call.ok()) return Cached::No;
    try {
      c->areas = chunks().areas();
      c->gen = chunkGen.load(std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {
      return Cached::No;
    }
  }
  BlkHead* h = headOf(p);
  if (!inAreas(c->areas, h) || isPoisoned(h) || h->magic != CB_MAGVAL || !saneBusy(h))
    return Cached::No;
  const uint32_t size = static_cast<uint32_t>(-h->bSize);
  if (size > kCacheMax) return Cached::No;
  const uint32_t bin = kBins.freeBin[size / kGrain];
  if (cookieOf(p) == cookieFor(p)) {
    c->lock.lock();
    const bool mine = c->holds(p, bin);
    c->lock.unlock();
    if (!mine) return Cached::No;  // another thread's cache, or data that looks alike
    rep.report("Attempt to free pointer to a free block. Addr %p, File %s, Line %d\n", p,
               fileOr(file), static_cast<int>(line));
    return Cached::Refused;
  }
  void* spill[kBinDepth / 2];
  size_t spilled = 0;
  *static_cast<CachedBody*>(p) = CachedBody{cookieFor(p), fileOr(file), line};
  poison(static_cast<char*>(p) + sizeof(CachedBody), size - kHdrSize - sizeof(CachedBody));
  c->lock.lock();
  if (c->count[bin] == kBinDepth) {
    spilled = kBinDepth / 2;
    memcpy(spill, c->slot[bin], sizeof spill);
    memmove(c->slot[bin], c->slot[bin] + spilled, (kBinDepth - spilled) * sizeof(void*));
    c->count[bin] -= static_cast<uint8_t>(spilled);
  }
  c->slot[bin][c->count[bin]++] = p;
  c->lock.unlock();
  const size_t kept = spilled > 0 ? depotPut(bin, spill, spilled) : 0;
  returnBlocks(spill + kept, spilled - kept, file, line);
  return Cached::Done;
}

// rvqMalloc through the caller's cache; false when the slow path must serve.
bool cacheAlloc(size_t n, const char* file, unsigned line, void*& p) {
  if (!cachesLive() || n > kCacheMax - kHdrSize) return false;
  const uint32_t bin = kBins.allocBin[needFor(n) / kGrain];
  ThreadCache* c = myCache();
  if (c == nullptr) return false;
  p = nullptr;
  c->lock.lock();
  if (c->count[bin] != 0) p = c->slot[bin][--c->count[bin]];
  c->lock.unlock();
  if (p == nullptr) {
    // Half a bin from the depot: this thread's next allocations of the size
    // find their blocks in its own cache.
    void* got[kBinDepth / 2];
    const size_t n = depotTake(bin, got, kBinDepth / 2);
    if (n > 0) {
      p = got[n - 1];
      c->lock.lock();
      const size_t room = kBinDepth - c->count[bin];
      const size_t keep = std::min(n - 1, room);
      memcpy(c->slot[bin] + c->count[bin], got, keep * sizeof(void*));
      c->count[bin] += static_cast<uint8_t>(keep);
      c->lock.unlock();
      if (keep < n - 1) returnBlocks(got + keep, n - 1 - keep, file, line);
    }
  }
  if (p != nullptr) {
    unpoison(p, usableSize(headOf(p)));
    cookieOf(p) = 0;
    return true;
  }
  // A block of the bin's full size, so that it comes back to this bin.
  Deferred rep;
  {
    MemCall call(file, line);
    if (call.ok()) {
      p = blockAlloc(kBins.upper[bin] - kHdrSize);
      adoptOwnerless(rep);
    }
  }
  rep.flush();
  return true;
}

inline bool wrongSize(size_t n) { return n == 0 || n > static_cast<size_t>(INT32_MAX); }

void afterCall() {
  if (TR_MEMDETAIL) rvqCheckMemory();
}

// rvqFree's work with the lock held; false when the pointer was refused.
bool freeLocked(void* block, Deferred& rep) {
  PtrType t = checkPtrCached(block, rep);
  if (t == PtrUnknown) {
    rep.report("Attempt to free unknown pointer. Addr %p, File %s, Line %d\n", block, SrcFile,
               static_cast<int>(SrcLine));
    return false;
  }
  if (t == PtrFree) {
    rep.report("Attempt to free pointer to a free block. Addr %p, File %s, Line %d\n", block,
               SrcFile, static_cast<int>(SrcLine));
    return false;
  }
  blockFree(headOf(block), rep);
  return rep.reports() == 0;
}

}  // namespace

extern "C" {

void* rvqMalloc(size_t size, const char* file, unsigned line) {
  if (tlsInMem) return nullptr;
  if (wrongSize(size)) {
    TRLOG(TR_MEMORY, "Wrong Alloc call: Size %ld File %s Line %d\n", static_cast<long>(size),
          fileOr(file), static_cast<int>(line));
    return nullptr;
  }
  void* p = nullptr;
  if (!cacheAlloc(size, file, line, p)) {
    MemCall call(file, line);
    if (call.ok()) p = blockAlloc(size);
  }
  if (p == nullptr)
    TRACE(TR_MEMORY, "Alloc failed: Size %ld File %s Line %d\n", static_cast<long>(size),
          fileOr(file), static_cast<int>(line));
  else
    TRACE(TR_MEMORY, "RVQEM(+) Addr %p Size %ld File %s Line %d\n", p, static_cast<long>(size),
          fileOr(file), static_cast<int>(line));
  afterCall();
  return p;
}

void* rvqCalloc(size_t count, size_t size, const char* file, unsigned line) {
  if (tlsInMem) return nullptr;
  if (wrongSize(count) || wrongSize(size) || count > static_cast<size_t>(INT32_MAX) / size) {
    TRLOG(TR_MEMORY, "Wrong Calloc call: Size %ld Count %ld File %s Line %d\n",
          static_cast<long>(size), static_cast<long>(count), fileOr(file), static_cast<int>(line));
    return nullptr;
  }
  size_t total = count * size;
  void* p = nullptr;
  if (cacheAlloc(total, file, line, p)) {
    if (p != nullptr) memset(p, 0, usableSize(headOf(p)));
  } else {
    MemCall call(file, line);
    if (call.ok()) p = blockAlloc0(total);
  }
  if (p == nullptr)
    TRLOG(TR_MEMORY, "Calloc failed: Size %ld File %s Line %d\n", static_cast<long>(total),
          fileOr(file), static_cast<int>(line));
  else
    TRACE(TR_MEMORY, "RVQEM(c+) Addr %p Size %ld Count %ld File %s Line %d\n", p,
          static_cast<long>(size), static_cast<long>(count), fileOr(file), static_cast<int>(line));
  afterCall();
  return p;
}

void* rvqRealloc(void* block, size_t size, const char* file, unsigned line) {
  if (tlsInMem) return nullptr;
  if (wrongSize(size)) {
    TRLOG(TR_MEMORY, "Wrong Realloc call: Size %ld File %s Line %d\n", static_cast<long>(size),
          fileOr(file), static_cast<int>(line));
    if (size == 0 && block != nullptr) rvqFree(block, file, line);
    return nullptr;
  }
  if (block == nullptr) {
    TRACE(TR_MEMORY,
          "dsRealloc() called with NULL pointer. File %s Line %d. Initial allocation assumed, "
          "using dsMalloc().\n",
          fileOr(file), static_cast<int>(line));
    return rvqMalloc(size, file, line);
  }
  Deferred rep;
  void* p = nullptr;
  bool resized = false;
  {
    MemCall call(file, line);
    if (call.ok()) {
      switch (checkPtrCached(block, rep)) {
        case PtrBusy:
          if (headOf(block)->bSize != 0 && !tagsAgree(headOf(block))) {
            rep.report("Assertion failed. Addr %p, File %s, Line %d\n",
                       static_cast<void*>(headOf(block)), SrcFile, static_cast<int>(SrcLine));
            break;
          }
          p = blockRealloc(block, size, rep);
          resized = true;
          break;
        case PtrUnknown:
          rep.report("Attempt to realloc unknown pointer. Addr %p, File %s, Line %d\n", block,
                     SrcFile, static_cast<int>(SrcLine));
          break;
        case PtrFree:
          rep.report("Attempt to realloc free pointer. Addr %p, File %s, Line %d\n", block, SrcFile,
                     static_cast<int>(SrcLine));
          p = blockAlloc(size);
          break;
      }
    }
  }
  rep.flush();
  if (resized) {
    if (p == nullptr)
      TRLOG(TR_MEMORY, "Realloc failed: Old addr %p New Size %ld File %s Line %d\n", block,
            static_cast<long>(size), fileOr(file), static_cast<int>(line));
    TRACE(TR_MEMORY, "RVQEM(r+) naddr %p oaddr %p nsize %ld File %s Line %d\n", p, block,
          static_cast<long>(size), fileOr(file), static_cast<int>(line));
  }
  afterCall();
  return p;
}

void rvqFree(void* block, const char* file, unsigned line) {
  if (tlsInMem) return;
  if (block == nullptr) {
    TRLOG(TR_MEMORY, "Attempt to free NULL pointer. File %s Line %d\n", fileOr(file),
          static_cast<int>(line));
    return;
  }
  Deferred rep;
  bool freed = false;
  switch (cacheFree(block, file, line, rep)) {
    case Cached::Done: freed = true; break;
    case Cached::Refused: break;
    case Cached::No: {
      MemCall call(file, line);
      if (call.ok()) {
        freed = freeLocked(block, rep);
        adoptOwnerless(rep);
      }
      break;
    }
  }
  rep.flush();
  if (freed)
    TRACE(TR_MEMORY, "RVQEM(-) Addr %p File %s Line %d\n", block, fileOr(file),
          static_cast<int>(line));
  afterCall();
}

void rvqSetNoMemHandler(rvqMemHandler_t handler) {
  MemCall call("", 0);
  if (call.ok()) noMemHandler = handler;
}

void rvqSetAbortHandler(rvqMemHandler_t handler) {
  MemCall call("", 0);
  if (call.ok()) abortHandler = handler;
}

void rvqInitMemStatics(void) {
  if (tlsInMem) return;
  if (!mutexLive.exchange(true)) psMutexInit(&mem_mutex, nullptr);
  if (psMutexLock(&mem_mutex) != 0) return;
  // A second call must not forget the blocks handed out so far.
  if (!memInited) initTables();
  psMutexUnlock(&mem_mutex);
}

int rvqCheckMemory(void) {
  flushAllCaches();
  Deferred out;
  int rc = 0;
  {
    MemCall call("", 0);
    if (!call.ok()) return 0;
    rc = poolCheck(out);
  }
  out.flush();
  return rc;
}

void rvqFreeMemoryList(void) {
  if (tlsInMem || !mutexLive.load()) return;
  if (psMutexLock(&mem_mutex) != 0) return;
  dropAllCaches();
  if (memInited) freeAll();
  memInited = false;
  psMutexUnlock(&mem_mutex);
  mutexLive.store(false);
  psMutexDestroy(&mem_mutex);
}

void* rvqNativeMalloc(int size) { return size > 0 ? malloc(static_cast<size_t>(size)) : nullptr; }

void rvqNativeFree(void* p) {
  if (p != nullptr) free(p);
}

int chkSnake(void*, const char*, int) { return 0; }

void rvqGetMemStats(struct RvqMemStats* stats) {
  if (stats == nullptr) return;
  MemCall call("", 0);
  if (!call.ok()) {
    memset(stats, 0, sizeof *stats);
    return;
  }
  stats->totalAlloced = TotalAlloced;
  stats->totalFree = TotalFree;
  stats->segCount = SegCount;
  stats->dirBlockCount = DirBlockCount;
  stats->maxSegments = MaxSegments;
  stats->maxDirBlocks = MaxDirBlocks;
}

}  // extern "C"

void RvqFreeDeleter::operator()(void* p) const {
  if (p != nullptr) rvqFree(p, __FILE__, __LINE__);
}
