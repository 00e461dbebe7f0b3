// Memory pools named by integer handles, and the name-interning hash table.
// Objects that build many small pieces take them from a pool and free the pool
// whole. Creating and destroying a pool take mempool_mutex (the table and its
// free list); the items of a pool are handed out under that pool's own entry
// lock only, so threads each working in pools of their own do not meet. A
// hash table has no lock of its own (one thread at a time).
#pragma once

#include <atomic>
#include <cstdint>

// Bytes handed out per item are a multiple of this, and every item starts on
// such a boundary.
constexpr unsigned MP_ITEM_ALIGN = 16;
// Entries added to the pool table each time it runs out of free entries.
constexpr int MP_TABLE_STEP = 520;
// The table is kept in blocks of this many entries that never move, so an
// entry is found from its handle without the table's lock; at most
// MP_TABLE_BLOCKS blocks.
constexpr int MP_TABLE_BLOCK_SHIFT = 9;
constexpr int MP_TABLE_BLOCKS = 4096;
// Bytes of the header in front of every chunk's payload.
constexpr int MP_CHUNK_HEADER = 16;

// One allocation: this header, then `used + left` payload bytes. Items are
// handed out from the payload in ascending address order.
struct PChunk {
  int32_t used;  // payload bytes already handed out
  int32_t left;  // payload bytes still free
  PChunk* next;  // next chunk of the pool, less room; ends at the sentry
};
static_assert(sizeof(PChunk) == MP_CHUNK_HEADER, "chunk header must keep items aligned");

// One pool table entry, indexed by handle; a cache line of its own, so that
// threads working in neighbouring pools do not share one.
struct alignas(64) PEntry {
  int32_t incSize;    // increment in bytes; > 0 while the entry is in use
  int32_t chunkSize;  // payload of a normal new chunk
  PChunk* chunks;     // ordered by room left, largest first; ends at the sentry
  PEntry* nextFree;   // link of the free-entry list
  int32_t shared;     // 1 when chunks come from shared memory
  int32_t shmId;      // shared-memory id of a shared pool
  int32_t full;       // 1 after a chunk failed to come
  int32_t handle;     // the entry's own index
  // Held while the entry's fields or chunks are read or changed.
  std::atomic<bool> busy{false};
};

// Once, at core start-up, before any pool exists. The first rvqpCreate also
// initialises the module when start-up has not run.
void mpPoolInit();
// A new pool growing by incKB KiB (2 KiB for 0 and 1); its handle, or -1.
int rvqpCreate(unsigned incKB, const char* file, unsigned line);
// An item of size bytes, 16-byte aligned, or null (size 0, bad handle, full pool).
void* mpAlloc(int handle, unsigned size);
// A copy of text in the pool; the shared empty string for ""; null on failure.
char* mpStrDup(int handle, const char* text);
// Frees every chunk of the pool; a bad or unused handle changes nothing.
void rvqpDestroy(int handle, const char* file, unsigned line);
// Core clean-up: destroys every pool and leaves the module uninitialised.
void mpDestroyAll();
// The highest number of pools in use at once.
int mpGetPeakMP();
// 1 full, 0 not full, -1 handle out of range.
int mpStatus(int handle);
// From now on every item gets a chunk of its own.
void mpPoolOverride();
// Marks the pool as one whose chunks live in shared memory.
void mpSetShmPoolBit(int handle);
int mpGetShmPoolID(int handle);
void* mpGetShmPoolAddr(int handle);

// Name interning: each distinct name is stored once in the caller's pool.
void* hsCreateHashTable(unsigned bucketCount);
// The stored copy of name (the same pointer for equal names), or null;
// *added is 1 when the name was new.
char* hsHashName(void* table, int stringPool, const char* name, int* added);
void hsDestroyTable(void* table);
unsigned computeHashIndex(unsigned bucketCount, const char* name);
