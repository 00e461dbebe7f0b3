// The restore engine's copy of files from a local snapshot: a reader and a
// writer thread stream one file through a ring of four buffers, the source
// opened without following a link and the destination written beside its
// name and renamed over it. Called by a restore consumer thread; each copy
// owns its ring and its lock, and shares nothing with another copy.
#pragma once

#include <cstdint>

struct RestoreSpec_t;

constexpr unsigned RP_COPY_BUFFERS = 4;
constexpr uint32_t RP_COPY_BUF_SIZE = 262144;

// The two ends of one copy. read fills buf with up to len bytes and sets
// *got: 0 with bytes, 0 with none (end of data), 121 (end of data, with or
// without bytes) or a failure code. write takes len bytes: 0 or a failure.
struct rpCopyReader_t {
  int (*read)(void* ctx, uint8_t* buf, uint32_t len, uint32_t* got);
  void* ctx;
};
struct rpCopyWriter_t {
  int (*write)(void* ctx, const uint8_t* buf, uint32_t len);
  void* ctx;
};

// Streams the reader's bytes to the writer through the ring: 0, or the
// writer's failure when it failed, else the reader's; 102 when the ring
// cannot be allocated; the thread layer's code when a thread cannot start.
int FileBackupCopy(rpCopyReader_t* reader, rpCopyWriter_t* writer);

// Copies the snapshot file srcRel below the snapshot directory srcBase to
// destRel below the directory destBase. Both names are checked and their
// directories walked from the base without following a link (959 for one);
// the source itself is opened O_NOFOLLOW (a link planted in the snapshot is
// refused, 959) and must be a regular file (else 109); the bytes go to a new file beside the
// destination, which is flushed and renamed over it only when the whole copy succeeded (else
// removed, and an existing destination stays as it was). *bytes (may be null): the bytes copied. 0
// or the first failure.
int rpCopySnapshotFile(const char* srcBase, const char* srcRel, const char* destBase,
                       const char* destRel, uint64_t* bytes);

// One snapshot file of a copy request, copied and reported through the
// restore object's status callback: type 3 when copied, type 4 with the
// copy's code when not. srcFs/srcHl/srcLl name the file as the snapshot
// holds it (srcFs the snapshot's directory), destFs/destHl/destLl the
// destination (destFs the directory the walk starts at). 0; the copy's
// code; 101 when the report of a copied file answers user abort; the
// report's answer when it is neither 140 nor 0.
int rpCopyOneSnapshotFile(void* rObj, const char* srcFs, const char* srcHl, const char* srcLl,
                          const char* destFs, const char* destHl, const char* destLl);

// The local copy of one restore request from its snapshot (the restore
// consumer's operation for a request marked for it): every file the
// request's object enumerations yield over its snapshot volume list is
// copied from the snapshot to its destination with rpCopySnapshotFile and
// reported through the restore object's status callback (type 3, or type 4
// with the copy's code). Afterwards the restore object's list is discarded.
// 0 when all were copied; 109 without the enumeration list or the volume
// list; else the first failure of scan, name, copy or report, which ends
// the request (files copied before stay copied).
int rpDoFileCopy(void* rObj, RestoreSpec_t* spec);
