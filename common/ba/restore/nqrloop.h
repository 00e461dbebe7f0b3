// The verb loop of a no-query restore: receives the server's stream (per
// object a header verb, data verbs and an end-of-data verb, then the end of
// the stream) on the restore object's session and writes every object
// through the restored-object writer and the link handlers. Called by the
// no-query request (nqrrequest.h) on the restore consumer's thread; no lock
// beyond those the writer takes.
#pragma once

#include <cstddef>

struct RestoreData_t;
struct RestoreSpec_t;
struct Sess_o;
struct fileSpec_t;

// Holds the restart point: a path of 1,024 and a file name of 257 bytes
// joined, with its zero.
constexpr size_t NQR_RESTART_NAME_SIZE = 1282;

// Longest destination path (file space, path and name together).
constexpr size_t NQR_MAX_DEST_LEN = 1023;

// The first member of every hard-link group one request has written, by
// inode. The request keeps it across its passes: after a cut the restart
// skips the members before the restart point, and a later member must still
// be linked to the one written before the cut.
struct NqrLinkTable;
NqrLinkTable* nqrNewLinkTable();
void nqrDeleteLinkTable(NqrLinkTable* links);

// Runs the loop until the stream ends or a code stops it: 0 or the code
// (negative when the session was lost). restartName (NQR_RESTART_NAME_SIZE
// bytes) holds the restart point on entry, empty for none: objects whose
// names sort before it are skipped, every later one is restored, and it
// too unless *restartDone says the earlier pass saw it to its end.
// When the loop ends with a code it receives the name of the last object
// whose header was handled, and *restartDone whether that object was seen
// to its end. links, when given, carries the hard-link groups from an
// earlier pass of the same request; else the pass keeps its own.
int RestoreFiles(void* rObj, RestoreSpec_t* spec, char* restartName,
                 NqrLinkTable* links = nullptr, bool* restartDone = nullptr);

// Whether the verb loops (this one and the classic restore's batch loop)
// hand small new files to writer threads (nqrwriter.h) while they go on
// receiving; on unless turned off (a test comparing with the loop writing
// every object itself).
void nqrSetWriter(bool on);
bool nqrWriterOn();

// Longest transparent key field of a streamed header; a longer one fails its
// object with 4580 once the header is handled.
constexpr unsigned NQR_KEY_FIELD_MAX = 81;

// Takes the transparent key field[0, len) of a streamed header into rd:
// deciphered under the session password when the session is authenticated
// (the backup enciphered it then), else as it came; the marker the backup
// put in front of the key must lead it. 4580 when the marker is wrong or the
// key behind it does not fit rd, the decipher's code when that fails; the
// work buffer is wiped either way.
int nqrTakeTransparentKey(Sess_o* sess, RestoreData_t* rd, const unsigned char* field,
                          unsigned len);

// The destination of a streamed object hl, ll: where it came from when the
// request has no destination, else below the request's destination as its
// preservePath says. Null with *rc 128 when the destination would pass
// NQR_MAX_DEST_LEN characters; null with *rc RC_SESSION_FAILURE when a part
// of the names is "." or "..", the file name holds a delimiter, or the
// object does not lie below the request's source path; null with *rc 102
// when memory is short. The caller frees the result.
fileSpec_t* nqrSetDestination(RestoreSpec_t* spec, const char* hl, const char* ll, int* rc);
