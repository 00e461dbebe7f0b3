// Tagged memory allocator: every explicit allocation of the system goes through
// rvqMalloc/rvqCalloc/rvqRealloc/rvqFree with the caller's file and line, served
// by one process-wide sub-allocator under the lock mem_mutex (a no-op in
// single-thread mode and at the end of a signalled shut-down). In multi-thread
// mode each thread keeps the segment blocks of up to 16384 bytes it frees and
// serves its requests from them without that lock; such a block stays busy to
// the heap, counts as free to a second free or a resize, and enters the heap
// (passing its boundary-tag check there) after its thread has ended, before
// every consistency check, and when its bin overflows and the depot that
// hands overflowing halves to other threads' empty bins is full too. Plug-ins
// import these entry points from the host program.
//
// Layout on x86_64 (nothing outside the process sees it):
// - Block header 8 bytes: magic u16 (0x5386 free, 0x3917 busy/direct/end mark),
//   prevFree u16 (size of the free block right before a busy block or the end
//   mark, else 0), bSize i32 (free: +size, busy: -size, direct: 0, end mark:
//   0x80000000). Sizes include the header. Block headers sit at 8 mod 16, so
//   every result is 16-byte aligned; block sizes are multiples of 16.
// - A free block holds its header and the links next and prev of its size
//   class: 24 bytes, so the smallest block is 32 bytes (24 usable bytes).
// - A request of n bytes needs a block of max(32, roundup16(n + 8)) bytes.
// - Segment: 65424 bytes from the system: links next/prev (16), padding (8), a
//   block area of 65392 bytes, an end mark (8). DS_SEG_SIZE = 65392 - 8 = 65384
//   is the largest request served from a segment; larger ones are direct blocks.
// - Direct block: a 32-byte direct header (total size u32, padding, next, prev,
//   block header with bSize 0) and the request rounded up to 16.
// - Size classes (1024): c = (s - 16) / 16 while below 896 (one class per block
//   size up to 14336 bytes); above, c = 896 + (s - 14352) / 2048, at most 1023.
// - A found free block is split when at least 32 bytes (a free block) would
//   remain, else it is handed out whole; the same threshold applies to shrinking
//   a segment block and to growing one into the free block behind it.
// - A direct block shrinks through the system when at least 1024 bytes go.
#pragma once

#include <cstddef>

#define DS_SEG_SIZE 65384

extern "C" {

// Sizes are taken as size_t so that no caller's 64-bit size is cut short; a
// size of 0 or of 2^31 and above is a wrong call (reported, null result).
void* rvqMalloc(size_t size, const char* file, unsigned line);
// count x size is checked for overflow: an overflowing or non-positive product
// is a wrong call (reported, null). The whole usable block is zeroed.
void* rvqCalloc(size_t count, size_t size, const char* file, unsigned line);
// Null block: as rvqMalloc. Size 0 with a block: frees it, null result. A bad
// pointer is reported and nothing is freed. A failed resize leaves the block valid.
void* rvqRealloc(void* block, size_t size, const char* file, unsigned line);
// Null, unknown, interior and already freed pointers are reported; nothing is freed.
void rvqFree(void* block, const char* file, unsigned line);

// Handlers called, with mem_mutex held, when the system allocator fails. The
// no-memory handler returns 1 (give up), 2 (call the abort handler, retry) or
// another value (retry). A call into this allocator from a handler (or from
// anything else running under mem_mutex) is refused: null, nothing freed.
typedef int (*rvqMemHandler_t)(void);
void rvqSetNoMemHandler(rvqMemHandler_t handler);
void rvqSetAbortHandler(rvqMemHandler_t handler);

// Run once by the core start-up; the first allocation also initialises.
void rvqInitMemStatics(void);
// Consistency check with statistics (traced under TR_MEMDETAIL/TR_MEMLEAK); 0.
int rvqCheckMemory(void);
// Gives every segment and direct block back to the system and destroys the lock.
void rvqFreeMemoryList(void);

// The system allocator without tags; rvqNativeFree ignores null.
void* rvqNativeMalloc(int size);
void rvqNativeFree(void* p);

// Memory-check hook kept for callers; always 0.
int chkSnake(void* p, const char* file, int line);

// For tests and diagnostics: the totals of the last consistency check
// (headers included) and the live counters. Filled under mem_mutex.
struct RvqMemStats {
  long totalAlloced;   // busy segment blocks and direct blocks, bytes, at the last check
  long totalFree;      // free segment blocks, bytes, at the last check
  long segCount;       // segments held now
  long dirBlockCount;  // direct blocks held now
  long maxSegments;    // peak of segCount
  long maxDirBlocks;   // peak of dirBlockCount
};
void rvqGetMemStats(struct RvqMemStats* stats);

}  // extern "C"

// Call-site conveniences: the caller's file and line go with every call.
#define dsMalloc(n) rvqMalloc((n), __FILE__, __LINE__)
#define dsCalloc(c, n) rvqCalloc((c), (n), __FILE__, __LINE__)
#define dsRealloc(p, n) rvqRealloc((p), (n), __FILE__, __LINE__)
#define dsFree(p) rvqFree((p), __FILE__, __LINE__)

// Deleter for std::unique_ptr over blocks of this allocator.
struct RvqFreeDeleter {
  void operator()(void* p) const;
};
