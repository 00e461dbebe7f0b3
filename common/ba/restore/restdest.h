// Where a restore list entry goes and whether it goes at all: the
// destination file specification of an entry, the missing ancestor
// directories of a request's path, the restore exclusion check and the
// depth order of directory nodes. Called by the list builder and the
// restore roads on the consumer's own thread; no lock.
#pragma once

#include <cstdint>

struct RestoreSpec_t;
struct RestEntry_t;
struct Sess_o;
struct fileSpec_t;
struct Attrib;

// Include/exclude status values of an object's attributes.
constexpr uint32_t RD_IE_EXCLUDED = 0;
constexpr uint32_t RD_IE_INCLUDED = 3;

// The entry's destination specification (the caller frees it), or null
// when memory is short or the entry's destination names hold "." or ".."
// parts or a delimiter in the file name. attr, when given, holds the entry's
// attributes as rlEntryAttrib gives them, so they are not unpacked again.
fileSpec_t* getDestFileSpec(RestoreSpec_t* spec, RestEntry_t* entry, const Attrib* attr = nullptr);
// Adds the ancestor directories of the request's path that the destination
// needs and lacks, deepest first: 0, or the last transaction, query or
// reader code.
int GetTopLevelDir2Restore(void* rObj, RestoreSpec_t* spec);
int GetTopLevelDir2Retrieve(void* rObj, RestoreSpec_t* spec);
// Queries exactly the directory dir names (object type directory) in a
// transaction of its own, as a restore (backup copies) or a retrieve
// (archive copies) func: 0 or the code of the transaction or query.
int rpQueryDirectory(void* rObj, RestoreSpec_t* spec, fileSpec_t* dir, int func);
// Marks attr excluded or included by the EXCLUDE.RESTORE statements: 0, or
// -1 for a missing argument while such statements exist.
int SetRestInclExclStat(Sess_o* sess, fileSpec_t* spec, const char* hl, const char* ll,
                        Attrib* attr);
// Fewer slashes in the node's full path first, then bytewise; for qsort over
// pointers to nodes that start with a fileSpec_t*.
int nodeCompare(const void* a, const void* b);
