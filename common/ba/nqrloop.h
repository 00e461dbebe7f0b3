// The verb loop of a no-query restore: receives the server's stream (per
// object a header verb, data verbs and an end-of-data verb, then the end of
// the stream) on the restore object's session and writes every object
// through the restored-object writer and the link handlers. Called by the
// no-query request (nqrrequest.h) on the restore consumer's thread; no lock
// beyond those the writer takes.
#pragma once

#include <cstddef>

struct RestoreSpec_t;
struct fileSpec_t;

// Holds the restart point: a path of 1,024 and a file name of 257 bytes
// joined, with its zero.
constexpr size_t NQR_RESTART_NAME_SIZE = 1282;

// Longest destination path (file space, path and name together).
constexpr size_t NQR_MAX_DEST_LEN = 1023;

// Runs the loop until the stream ends or a code stops it: 0 or the code
// (negative when the session was lost). restartName (NQR_RESTART_NAME_SIZE
// bytes) holds the restart point on entry, empty for none: objects whose
// names sort before it are skipped, it and every later one are restored.
// When the loop ends with a code it receives the name of the last object
// whose header was handled.
int RestoreFiles(void* rObj, RestoreSpec_t* spec, char* restartName);

// The destination of a streamed object hl, ll: where it came from when the
// request has no destination, else below the request's destination as its
// preservePath says. Null with *rc 128 when the destination would pass
// NQR_MAX_DEST_LEN characters; null with *rc RC_SESSION_FAILURE when a part
// of the names is "." or "..", the file name holds a delimiter, or the
// object does not lie below the request's source path; null with *rc 102
// when memory is short. The caller frees the result.
fileSpec_t* nqrSetDestination(RestoreSpec_t* spec, const char* hl, const char* ll, int* rc);
