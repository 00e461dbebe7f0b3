// The no-query restore request: the fixed options record and the variable
// options block that travel with the NoQueryRestore verb, and the request's
// file specification. Called by the restore consumer before it sends the
// request, the restart, and the end signal. Takes no lock.
//
// Options block (lengths big-endian; each name counted with its zero):
//   off         size  field
//   0           1     preservePath     0 none, 1 partial, 2 complete, 3 no base
//   1           1     replaceFile      1 prompt, 2 yes, 3 no, 4 all
//   2           1     procSubDirs      1 yes, 2 no
//   3           2     n1               source name length
//   5           n1    source name
//   5+n1        2     n2               destination name length; 0 for none
//   7+n1        n2    destination name (directory delimiter appended when its
//                                       file name is empty and its path is not)
//   7+n1+n2     1     restoreIfNewer   1 yes, 0 no
//   8+n1+n2     2     n3               delta sub-path length; 0 for none
//   10+n1+n2    n3    delta sub-path
#pragma once

#include <cstdint>

#include "common/cu/restartopt.h"

struct RestoreSpec_t;
struct fileSpec_t;

// The caller's block buffer; a block that would not fit is refused with 128.
constexpr unsigned NQR_OPTIONS_BLOCK_SIZE = 3593;
constexpr unsigned NQR_OB_PRESERVE_PATH = 0;
constexpr unsigned NQR_OB_REPLACE_FILE = 1;
constexpr unsigned NQR_OB_PROC_SUBDIRS = 2;
constexpr unsigned NQR_OB_SOURCE_LEN = 3;
constexpr unsigned NQR_OB_FIXED_SIZE = 10;  // the bytes besides the three names

// procSubDirs byte of the block; readers take only NQR_SUBDIRS_YES as yes.
constexpr uint8_t NQR_SUBDIRS_YES = 1;
constexpr uint8_t NQR_SUBDIRS_NO = 2;

// Object type "any" of the restore object, and what the request sends for it.
constexpr uint8_t NQR_OBJ_ANY = 0xFF;
constexpr uint8_t NQR_OBJ_ANY_SENT = 5;

// Minimum file size of a request; no option keyword changes it.
constexpr uint32_t NQR_MIN_FILE_SIZE = 2097152;

// Fills opts from the request and the restore object rObj (its object type,
// global data and session options); returns 0.
int InitOptionsInfo(void* rObj, RestoreSpec_t* spec, RestartOpts_t* opts);

// Writes the options block into block (NQR_OPTIONS_BLOCK_SIZE bytes) and its
// length into *len. 128 when the names do not fit, and then nothing is
// written; 102 when a name cannot be built.
int buildOptionsInfo(void* rObj, RestoreSpec_t* spec, unsigned char* block, unsigned short* len);

// A copy of the request's source specification in its own pool, with the
// directory delimiter and "*" appended to its file name when the request has
// procSubDirs 1; null when memory is short. The caller frees it with
// fmDeleteFileSpec.
fileSpec_t* nqrBuildRequestSpec(RestoreSpec_t* spec);

// Tells the server that the restore of spec, which ended with rc, is over so
// that it drops the restartable state it kept. Sent only to a server with
// capability 21 and only after rc 0, 69 or 101; the answer is one
// EndNoQueryRestore. Returns the signal's failure (113 for another answer),
// else rc. With bReport 1, reports type 9 unless the outcome is 101 or 2.
int nqrNotifyEndOfNoQryRestore(void* rObj, RestoreSpec_t* spec, int rc, int bReport);

// The media-mount setting of a request: mountWait 1 and session attribute 43
// on when TAPEPROMPT is on and the output is verbose, else 2 and off.
void nqrSetMountMode(void* rObj);

// Sends the ObjectNoQueryRestore verb of one request of an object-set
// restore (bLast 1 for the last); any object type goes as 0xFF. Reports type
// 1 and, once sent, type 16; 101 when the user stops at either.
int nqrSendObjectNQRRequest(void* rObj, RestoreSpec_t* spec, int bLast, unsigned tocSetToken);

// Receives the stream that answers the object-set requests sent by
// nqrSendObjectNQRRequest (after the last of them) and reports type 9 with
// the outcome unless it is 101 or 2. No end signal: the server keeps no
// restart state for an object set. 0 or the loop's code.
int nqrPerformObjectNQR(void* rObj, RestoreSpec_t* spec);

// The whole no-query restore of one request: the request with its options
// block, the stream, and the end signal. A lost session is reopened and the
// request resent as a restart from the last object whose header arrived; a
// restart the server refuses (37) is reported with type 17, and an answer of
// 143 sends the request again as a new restore. 0 or a return code.
int nqrNoQryRestore(void* rObj, RestoreSpec_t* spec);
