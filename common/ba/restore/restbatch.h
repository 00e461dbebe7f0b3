// Fetching a classic restore list from the server: the ordered list goes in
// batches (one transaction and one retrieve verb each) and the stream of
// object verbs the server answers is written out object by object; symbolic
// links and what a failed batch leaves go one at a time. Runs on the thread
// that owns the restore object; no lock.
#pragma once

#include <cstdint>

struct RestEntry_t;
struct RestoreData_t;
struct RestoreSpec_t;
struct Sess_o;
struct fileSpec_t;

// Repositories of the retrieve verb.
constexpr uint8_t RB_REPOSITORY_BACKUP = 11;
constexpr uint8_t RB_REPOSITORY_ARCHIVE = 10;

// The retrieve verb's id list: 8 bytes per object within this many bytes.
constexpr uint32_t RB_ID_LIST_MAX = 32758;

// The whole list of the restore object: 0; RC_RB_LIST_BUSY while it is being
// fetched; RC_RB_NOTHING_DONE when no entry was processed; else the first
// code that ended the restore. The list is discarded unless a code other
// than abort ended it.
int rpDoIt(void* rObj, RestoreSpec_t* spec);

// One batch of count entries in one transaction: 0 or a code.
int ProcessBatchList(void* rObj, RestoreSpec_t* spec, RestEntry_t** batch, unsigned count);

// One entry alone: 0, RC_RB_RETRY, RC_RB_RETRY_MOUNT, or a code.
int ProcessFile(void* rObj, RestoreSpec_t* spec, RestEntry_t* entry);

// Fetches and writes one entry to dest in a transaction of its own; the
// transaction's seconds go to *seconds (may be null). 0 or a code.
int RestoreFile(void* rObj, RestoreSpec_t* spec, void* unused, RestEntry_t* entry,
                fileSpec_t* dest, double* seconds, int hasCallback, int unused2);

// Reads the server's answer to one retrieve verb up to its EndTxn and writes
// every object of entries[0, count) it carries; of a batch, small new files
// go to writer threads (nqrwriter.h), each reported in its place. *index is
// the entry of the current object. 0 or a code; *streamOver (may be null)
// is set when the code came after the EndTxn was taken, so that nothing of
// the stream is left to flush.
int ReceiveAndProcessVerbs(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd,
                           RestEntry_t** entries, unsigned count, unsigned* index,
                           bool* streamOver = nullptr);

// Restores one symbolic-link entry at dest: its text is fetched in a
// transaction of its own (none for an empty text). 0 or a code.
int RestoreSymLink(void* rObj, RestoreSpec_t* spec, RestEntry_t* entry, fileSpec_t* dest);

// The reopen feedback of a restore's lost session: reports the state
// through the restore object's status callback (data) and gives its answer.
int rcHandleReopenCallBack(Sess_o* sess, unsigned char state, void* data, char* text);
