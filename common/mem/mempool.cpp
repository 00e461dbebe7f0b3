// Memory pools and the name-interning hash table.
#include "common/mem/mempool.h"

#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "mempool.cpp";

namespace {

constexpr int kBlockEntries = 1 << MP_TABLE_BLOCK_SHIFT;
constexpr int kMaxEntries = MP_TABLE_BLOCKS * kBlockEntries;

// The table's blocks, each made once and kept until mpDestroyAll; entry h is
// PoolBlocks[h >> shift][h & (kBlockEntries - 1)]. PoolEntryCount is stored
// after the entries below it are set up, so a reader that finds a handle
// below the count finds its entry made.
std::atomic<PEntry*> PoolBlocks[MP_TABLE_BLOCKS];
void* PoolBlockMemory[MP_TABLE_BLOCKS];  // what each block was allocated as, for its free
std::atomic<int> PoolEntryCount{0};  // entries made; handles run 1 .. count-1
// The rest under mempool_mutex, but for the flags read while items are handed out.
PEntry* FreeEntryList = nullptr;
PChunk ListSentry = {0, 0, nullptr};  // ends every chunk list; its room is 0
int PoolCount = 0;
int PoolHiCount = 0;
std::atomic<int> MemFull{0};
std::atomic<int> poolOverride{0};
char EmptyString[1] = {0};
MutexDesc* mempool_mutex = nullptr;
bool initialized = false;

// Largest item a chunk can carry: payload plus header must stay a positive i32.
constexpr unsigned kMaxItem = INT_MAX - 2 * MP_CHUNK_HEADER - MP_ITEM_ALIGN;

// The catalogue messages of this unit go to the trace (traced) or to the
// error log and the trace (logged) with their number in front.
#define MP_TRACED(flag, num, fmt, ...) TRACE(flag, "(%d) " fmt, num, ##__VA_ARGS__)
#define MP_LOGGED(num, fmt, ...) TRLOG(TR_MEMORY, "(%d) " fmt, num, ##__VA_ARGS__)

char* payloadOf(PChunk* c) { return reinterpret_cast<char*>(c) + MP_CHUNK_HEADER; }

PEntry* entryAt(int handle) {
  return PoolBlocks[handle >> MP_TABLE_BLOCK_SHIFT].load(std::memory_order_acquire) +
         (handle & (kBlockEntries - 1));
}

// The entry of a handle in the table's range, in use or not; null outside it.
PEntry* entryOf(int handle) {
  if (handle < 1 || handle >= PoolEntryCount.load(std::memory_order_acquire)) return nullptr;
  return entryAt(handle);
}

// Holds an entry's own lock: one exchange to take, a store to give back. It
// is held only for the few steps of one pool call, so a waiter yields.
class EntryLock {
 public:
  explicit EntryLock(PEntry* e) : e_(e) {
    if (e_ == nullptr) return;
    while (e_->busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  ~EntryLock() {
    if (e_ != nullptr) e_->busy.store(false, std::memory_order_release);
  }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

 private:
  PEntry* e_;
};

// The entry of a pool in use, with its lock held by `lock`; null otherwise.
PEntry* entryInUse(int handle, std::optional<EntryLock>& lock) {
  PEntry* e = entryOf(handle);
  if (e == nullptr) return nullptr;
  lock.emplace(e);
  if (e->incSize > 0) return e;
  lock.reset();
  return nullptr;
}

void ensureInit() {
  if (!initialized) mpPoolInit();
}

// Adds MP_TABLE_STEP entries (TEST_MEMPOOLSIZE's value while set) and chains them as the free
// list; under mempool_mutex. Entries never move: a new block is made when the entries run past
// the last one.
bool growTable() {
  int step = MP_TABLE_STEP;
  if (TEST_MEMPOOLSIZE.set && TEST_MEMPOOLSIZE.value >= 2 && TEST_MEMPOOLSIZE.value <= 65536)
    step = static_cast<int>(TEST_MEMPOOLSIZE.value);
  const int oldCount = PoolEntryCount.load(std::memory_order_relaxed);
  if (oldCount > kMaxEntries - step) {
    MP_LOGGED(21152, "The pool table cannot grow.\n");
    return false;
  }
  const int newCount = oldCount + step;
  for (int b = oldCount >> MP_TABLE_BLOCK_SHIFT; b <= (newCount - 1) >> MP_TABLE_BLOCK_SHIFT; b++) {
    if (PoolBlocks[b].load(std::memory_order_relaxed) != nullptr) continue;
    // The allocator aligns to 16 bytes; entries start on a cache line.
    void* block = rvqCalloc(1, kBlockEntries * sizeof(PEntry) + alignof(PEntry), trSrcFile,
                            __LINE__);
    if (block == nullptr) {
      if (oldCount == 0)
        MP_LOGGED(21150, "The pool table cannot be allocated.\n");
      else
        MP_LOGGED(21152, "The pool table cannot grow.\n");
      return false;
    }
    PoolBlockMemory[b] = block;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + alignof(PEntry) - 1) &
                         ~static_cast<uintptr_t>(alignof(PEntry) - 1);
    PoolBlocks[b].store(reinterpret_cast<PEntry*>(at), std::memory_order_release);
  }
  for (int i = oldCount; i < newCount; i++) {
    PEntry* e = new (entryAt(i)) PEntry();
    e->chunks = &ListSentry;
    e->handle = i;
    e->nextFree = (i + 1 < newCount) ? entryAt(i + 1) : nullptr;
  }
  PoolEntryCount.store(newCount, std::memory_order_release);
  // Entry 0 is never handed out.
  FreeEntryList = (oldCount == 0) ? entryAt(1) : entryAt(oldCount);
  return true;
}

// Keeps the chunk list ordered by room, largest first, after c (the head)
// lost room.
void reorderHead(PEntry* e) {
  PChunk* c = e->chunks;
  if (c->next == &ListSentry || c->left >= c->next->left) return;
  e->chunks = c->next;
  PChunk* after = e->chunks;
  while (after->next != &ListSentry && after->next->left > c->left) after = after->next;
  c->next = after->next;
  after->next = c;
}

// Hands out n bytes of pool e; called with the entry's lock held.
void* poolGet(PEntry* e, unsigned n) {
  if (e->full) return nullptr;
  if (n > kMaxItem) return nullptr;
  int item = static_cast<int>((n + MP_ITEM_ALIGN - 1) & ~(MP_ITEM_ALIGN - 1));
  if (item < static_cast<int>(MP_ITEM_ALIGN)) item = MP_ITEM_ALIGN;

  PChunk* c = nullptr;
  const bool override = poolOverride.load(std::memory_order_relaxed) != 0;
  if (e->chunks->left >= item && !override) {
    // The tightest fit: the last chunk whose room still holds the item.
    for (PChunk* p = e->chunks; p != &ListSentry && p->left >= item; p = p->next) c = p;
    // Move it to the front so that the reordering below only walks forward.
    if (c != e->chunks) {
      PChunk* prev = e->chunks;
      while (prev->next != c) prev = prev->next;
      prev->next = c->next;
      c->next = e->chunks;
      e->chunks = c;
    }
  } else {
    int payload = item;
    if (!override && e->chunkSize > payload) payload = e->chunkSize;
    if (e->shared) {
      // Shared chunks need the shared-memory allocator, which this process
      // does not provide; the pool reports itself full.
      c = nullptr;
    } else {
      // rvqMalloc results are 16-byte aligned and the header is 16 bytes, so
      // the payload and every item in it stay 16-byte aligned.
      c = static_cast<PChunk*>(
          rvqMalloc(static_cast<size_t>(payload) + MP_CHUNK_HEADER, trSrcFile, __LINE__));
    }
    if (c == nullptr) {
      e->full = 1;
      MemFull.store(1, std::memory_order_relaxed);
      return nullptr;
    }
    c->used = 0;
    c->left = payload;
    c->next = e->chunks;
    e->chunks = c;
  }
  void* p = payloadOf(c) + c->used;
  c->used += item;
  c->left -= item;
  reorderHead(e);
  return p;
}

}  // namespace

void mpPoolInit() {
  if (PoolEntryCount.load() != 0) return;
  if (mempool_mutex == nullptr) mempool_mutex = pkCreateMutex();
  FreeEntryList = nullptr;
  PoolCount = 0;
  PoolHiCount = 0;
  ListSentry = {0, 0, nullptr};
  MemFull = 0;
  poolOverride = 0;
  initialized = true;
}

int rvqpCreate(unsigned incKB, const char* file, unsigned line) {
  ensureInit();
  pkMutexGuard lock(mempool_mutex);
  if (FreeEntryList == nullptr && !growTable()) return -1;
  // Increments beyond what a chunk size can hold are refused.
  if (incKB > (INT_MAX / 1024) / 2) return -1;
  PEntry* e = FreeEntryList;
  FreeEntryList = e->nextFree;
  // A late call on the handle's former pool may still look at the entry.
  EntryLock entry(e);
  e->nextFree = nullptr;
  int k = static_cast<int>(incKB);
  e->incSize = (k < 2) ? 2048 : k * 1024;
  e->chunkSize = e->incSize - MP_CHUNK_HEADER - 4 * k;
  e->chunks = &ListSentry;
  e->shared = 0;
  e->shmId = 0;
  e->full = 0;
  MP_TRACED(TR_MEMORY, 21151, "Pool %d created, increment %d bytes, %s(%u).\n", e->handle,
            e->incSize, file ? file : "", line);
  PoolCount++;
  if (PoolCount > PoolHiCount) PoolHiCount = PoolCount;
  return e->handle;
}

void* mpAlloc(int handle, unsigned size) {
  ensureInit();
  void* p = nullptr;
  {
    std::optional<EntryLock> lock;
    PEntry* e = entryInUse(handle, lock);
    if (e == nullptr) {
      MP_LOGGED(21156, "Pool handle out of range or pool not in use.\n");
      return nullptr;
    }
    if (size < 1) {
      lock.reset();
      MP_LOGGED(21155, "Item size below 1 for pool %d.\n", handle);
      return nullptr;
    }
    p = poolGet(e, size);
  }
  if (p == nullptr) {
    if (TR_MEMORY || TR_GENERAL)
      trSeamPrintf(trSrcFile, __LINE__, "(%d) No item of %u bytes from pool %d.\n", 21157, size,
                   handle);
    return nullptr;
  }
  MP_TRACED(TR_MEMORY, 21158, "Item of %u bytes allocated from pool %d.\n", size, handle);
  return p;
}

char* mpStrDup(int handle, const char* text) {
  if (text == nullptr) return nullptr;
  if (text[0] == '\0') return EmptyString;
  ensureInit();
  size_t len = strlen(text);
  char* p = nullptr;
  {
    std::optional<EntryLock> lock;
    PEntry* e = entryInUse(handle, lock);
    if (e == nullptr) {
      MP_LOGGED(21156, "Pool handle out of range or pool not in use.\n");
      return nullptr;
    }
    if (len < kMaxItem) p = static_cast<char*>(poolGet(e, static_cast<unsigned>(len + 1)));
  }
  if (p == nullptr) {
    if (TR_MEMORY || TR_GENERAL)
      trSeamPrintf(trSrcFile, __LINE__, "(%d) No copy of '%.64s' from pool %d.\n", 21159, text,
                   handle);
    return nullptr;
  }
  // The item is the caller's alone once handed out: the copy needs no lock.
  memcpy(p, text, len + 1);
  return p;
}

void rvqpDestroy(int handle, const char* file, unsigned line) {
  if (!initialized) return;
  pkMutexGuard lock(mempool_mutex);
  std::optional<EntryLock> entry;
  PEntry* e = entryInUse(handle, entry);
  if (e == nullptr) {
    TRACE(TR_MEMORY, "(%d) Destroy of pool %d: handle out of range or not in use.\n", 21153,
          handle);
    return;
  }
  MP_TRACED(TR_MEMORY, 21154, "Pool %d destroyed, %s(%u).\n", handle, file ? file : "", line);
  if (TR_MEMORY) {
    MP_TRACED(TR_MEMORY, 21161, "Increment %d, %d\n", e->incSize, 45);
    long total = 0, payload = 0, room = 0, inUse = 0;
    int n = 0;
    for (PChunk* c = e->chunks; c != &ListSentry; c = c->next) {
      n++;
      MP_TRACED(TR_MEMORY, 21162, "Chunk %d: size %d, left %d\n", n, c->used + c->left, c->left);
      total += c->used + c->left + MP_CHUNK_HEADER;
      payload += c->used + c->left;
      room += c->left;
      inUse += c->used;
    }
    MP_TRACED(TR_MEMORY, 21163, "Total %ld, payload %ld, left %ld, in use %ld\n", total, payload,
              room, inUse);
  }
  for (PChunk* c = e->chunks; c != &ListSentry;) {
    PChunk* next = c->next;
    rvqFree(c, trSrcFile, __LINE__);
    c = next;
  }
  e->chunks = &ListSentry;
  e->incSize = 0;
  e->chunkSize = 0;
  e->shared = 0;
  e->full = 0;
  e->nextFree = FreeEntryList;
  entry.reset();
  FreeEntryList = e;
  PoolCount--;
  if (MemFull.load(std::memory_order_relaxed)) {
    // The memory just given back may let full pools work again.
    for (int i = 1, n = PoolEntryCount.load(); i < n; i++) {
      EntryLock other(entryAt(i));
      entryAt(i)->full = 0;
    }
    MemFull = 0;
  }
}

void mpDestroyAll() {
  if (!initialized) return;
  for (int i = 1, n = PoolEntryCount.load(); i < n; i++)
    if (entryAt(i)->incSize > 0) rvqpDestroy(i, trSrcFile, __LINE__);
  for (int b = 0; b < MP_TABLE_BLOCKS; b++) {
    PoolBlocks[b].store(nullptr);
    if (PoolBlockMemory[b] != nullptr) rvqFree(PoolBlockMemory[b], trSrcFile, __LINE__);
    PoolBlockMemory[b] = nullptr;
  }
  PoolEntryCount = 0;
  FreeEntryList = nullptr;
  PoolCount = 0;
  PoolHiCount = 0;
  MemFull = 0;
  poolOverride = 0;
  pkDestroyMutex(mempool_mutex);
  mempool_mutex = nullptr;
  initialized = false;
}

int mpGetPeakMP() {
  ensureInit();
  pkMutexGuard lock(mempool_mutex);
  return PoolHiCount;
}

int mpStatus(int handle) {
  ensureInit();
  PEntry* e = entryOf(handle);
  if (e == nullptr) return -1;
  EntryLock lock(e);
  return e->full ? 1 : 0;
}

void mpPoolOverride() {
  ensureInit();
  poolOverride = 1;
}

void mpSetShmPoolBit(int handle) {
  ensureInit();
  std::optional<EntryLock> lock;
  if (PEntry* e = entryInUse(handle, lock)) e->shared = 1;
}

int mpGetShmPoolID(int handle) {
  ensureInit();
  std::optional<EntryLock> lock;
  PEntry* e = entryInUse(handle, lock);
  return e ? e->shmId : -1;
}

void* mpGetShmPoolAddr(int handle) {
  ensureInit();
  std::optional<EntryLock> lock;
  PEntry* e = entryInUse(handle, lock);
  if (e == nullptr || e->chunks == &ListSentry) return nullptr;
  return e->chunks;
}

// ---- name hash table ----

namespace {

struct HashEntry {
  char* name;       // null in an empty inline entry
  HashEntry* next;  // overflow chain
};

struct HashTable {
  HashEntry* buckets;  // bucketCount inline entries, from the table's pool
  int pool;            // the table's own pool
  unsigned bucketCount;
  unsigned lookups;
  unsigned probes;  // failed comparisons
  // The names found or added last: a caller that interns the same few names
  // entry after entry (a restore list's file space and directory) finds them
  // without walking a chain.
  char* recent[4];
  unsigned recentNext;
};

char* remember(HashTable* t, char* name) {
  t->recent[t->recentNext] = name;
  t->recentNext = (t->recentNext + 1) % (sizeof t->recent / sizeof t->recent[0]);
  return name;
}

}  // namespace

unsigned computeHashIndex(unsigned bucketCount, const char* name) {
  if (bucketCount == 0 || name == nullptr) return 0;
  uint32_t sum = 0;
  for (const char* p = name; *p; p++) sum += static_cast<uint32_t>(static_cast<int8_t>(*p));
  return sum % bucketCount;
}

void* hsCreateHashTable(unsigned bucketCount) {
  if (bucketCount == 0) bucketCount = 499;
  if (bucketCount > kMaxItem / sizeof(HashEntry)) return nullptr;
  int pool = rvqpCreate(1, trSrcFile, __LINE__);
  if (pool < 0) return nullptr;
  HashTable* t = static_cast<HashTable*>(rvqMalloc(sizeof(HashTable), trSrcFile, __LINE__));
  if (t == nullptr) {
    rvqpDestroy(pool, trSrcFile, __LINE__);
    return nullptr;
  }
  t->buckets = static_cast<HashEntry*>(
      mpAlloc(pool, static_cast<unsigned>(bucketCount * sizeof(HashEntry))));
  if (t->buckets == nullptr) {
    rvqpDestroy(pool, trSrcFile, __LINE__);
    rvqFree(t, trSrcFile, __LINE__);
    return nullptr;
  }
  memset(t->buckets, 0, bucketCount * sizeof(HashEntry));
  t->pool = pool;
  t->bucketCount = bucketCount;
  t->lookups = 0;
  t->probes = 0;
  for (char*& r : t->recent) r = nullptr;
  t->recentNext = 0;
  return t;
}

char* hsHashName(void* table, int stringPool, const char* name, int* added) {
  int dummy;
  if (added == nullptr) added = &dummy;
  *added = 0;
  HashTable* t = static_cast<HashTable*>(table);
  if (t == nullptr || name == nullptr) return nullptr;
  t->lookups++;
  for (char* r : t->recent)
    if (r != nullptr && strcmp(r, name) == 0) return r;
  HashEntry* e = &t->buckets[computeHashIndex(t->bucketCount, name)];
  HashEntry* last = nullptr;  // the chain's end when the bucket is taken
  if (e->name != nullptr) {
    for (; e != nullptr; e = e->next) {
      // Equal texts: the same length and the same bytes. The comparison
      // stops at the first byte that differs, most often early in a chain
      // of names that share a bucket.
      if (strcmp(e->name, name) == 0) return remember(t, e->name);
      t->probes++;
      last = e;
    }
  }
  // Every linked entry carries a name: nothing is linked before the copy exists.
  char* copy = mpStrDup(stringPool, name);
  if (copy == nullptr) return nullptr;
  if (last != nullptr) {
    e = static_cast<HashEntry*>(mpAlloc(t->pool, sizeof(HashEntry)));
    if (e == nullptr) return nullptr;
  }
  e->name = copy;
  e->next = nullptr;
  if (last != nullptr) last->next = e;
  *added = 1;
  return remember(t, copy);
}

void hsDestroyTable(void* table) {
  HashTable* t = static_cast<HashTable*>(table);
  if (t == nullptr) return;
  if (TR_MEMORY) {
    MP_TRACED(TR_MEMORY, 21650, "Buckets %u, lookups %u, probes %u\n", t->bucketCount, t->lookups,
              t->probes);
    unsigned empty = 0, longChains = 0;
    for (unsigned i = 0; i < t->bucketCount; i++) {
      unsigned n = 0;
      if (t->buckets[i].name != nullptr)
        for (HashEntry* e = &t->buckets[i]; e != nullptr; e = e->next) n++;
      MP_TRACED(TR_MEMORY, 21651, "Bucket %u: chain length %u\n", i, n);
      if (n == 0) empty++;
      if (n > 5) longChains++;
    }
    MP_TRACED(TR_MEMORY, 21652, "Empty buckets %u, chains longer than %d: %u\n", empty, 5,
              longChains);
  }
  rvqpDestroy(t->pool, trSrcFile, __LINE__);
  rvqFree(t, trSrcFile, __LINE__);
}
