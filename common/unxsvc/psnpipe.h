// Named pipes: FIFO files that a listener creates and reads and a peer opens
// and writes, with a wait for data that times out. Used by the trace-control
// listener and the named-pipe communication method; the protocols on the pipes
// are theirs. No lock: each record is used by one thread at a time.
#pragma once

struct Comm_p;

constexpr unsigned NP_PATH_MAX = 255;      // longest pipe path
constexpr int NP_PEEK_DEFAULT_BYTES = 4;   // what a peek for 0 bytes waits for
constexpr int NP_PEEK_TIMEOUT_SECS = 120;  // unless TEST_JNL_INBNP_TIMEOUT gives another

struct NpSessInfo {
  unsigned char closed;            // psNpDisconnect closed the descriptor
  char pipeName[NP_PATH_MAX + 1];  // recorded by psNpCreate; empty when none
  int handle;                      // open descriptor, 0 when none
  unsigned char missingExpected;   // a missing pipe in psNpOpen is traced, not logged
};

// Each traces its entry and returns 0.
int psNpInit();
int psNpEnd();
// Creates the FIFO (0777 under the file-creation mask; an existing file of
// that name is accepted) and records the path: 0 or -190.
int psNpCreate(char* path, NpSessInfo* np);
// Creates a FIFO only its owner may use (mode 0600, whatever the file-creation
// mask) and records the path: 0 or -190. A file already of that name is kept
// only when it is a FIFO of the effective user with mode 0600; anything else
// (another owner, wider mode, a link, a plain file) is removed and the FIFO
// made afresh, so a name set up in advance in a shared directory cannot
// redirect the pipe.
int psNpCreatePrivate(char* path, NpSessInfo* np);
// Opens the recorded path for reading, waiting for a writer: 0 or -190. A
// symbolic link or a file that is not a FIFO is refused.
int psNpConnect(NpSessInfo* np);
// Opens an existing FIFO for writing, waiting for a reader; the path is not
// recorded: 0 or -190. A symbolic link or a file that is not a FIFO is
// refused.
int psNpOpen(char* path, NpSessInfo* np);
// As psNpOpen, but waits at most timeoutMs for a reader (or for the FIFO to
// appear) and never blocks in the open itself: 0, -190, or 222 when no reader
// came in time. The descriptor is blocking once open. When stop is not null
// and returns non-zero, the wait ends early with 222.
int psNpOpenWithin(char* path, NpSessInfo* np, int timeoutMs, int (*stop)(void*) = nullptr,
                   void* stopArg = nullptr);
// Waits until count bytes (4 for 0) can be read without blocking: 0, 222 when
// they did not come within the time-out, -190 when the pipe cannot be asked.
// The buffer is not used.
int psNpPeek(NpSessInfo* np, unsigned char* unused, int count);
// Reads exactly count bytes: 0, or -190 on failure or when the writer closed.
int psNpRead(NpSessInfo* np, unsigned char* buf, unsigned count);
// Writes exactly count bytes: 0 or -190.
int psNpWrite(Comm_p* comm, unsigned char* buf, unsigned count);
int psNpWriteAsync(Comm_p* comm, unsigned char* buf, unsigned count);
// Nothing is buffered here: 0.
int psNpFlush(NpSessInfo* np);
// Removes the recorded FIFO now and forgets its name; the open descriptor
// stays. A listener that serves one writer at a time calls it once the writer
// is connected, so that a later writer finds no pipe instead of writing into
// one that no one will read.
void psNpRemoveName(NpSessInfo* np);
// Closes the descriptor (marking it closed) and removes a recorded FIFO.
void psNpDisconnect(NpSessInfo* np);
// Closes the descriptor unless none or already closed; removes a recorded FIFO.
void psNpClose(NpSessInfo* np);
