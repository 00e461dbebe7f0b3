// Stat with time-out: the one road to statfs, statvfs, stat and lstat on paths
// that may be remote. With NFSTIMEOUT 0 the call is made in the caller's
// thread; otherwise a stat thread makes it and the caller waits at most
// NFSTIMEOUT seconds to hand the request over and as long again for the answer.
// Callers: the file layer's attribute reader, file-system queries, automount.
// Takes the module's own hand-over lock (never held across the system call).
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

// Operation codes (argument op of rvqNFSsyscalls) and the record each fills.
enum {
  NFS_OP_STATFS = 0,   // statfs(path)   -> struct statfs
  NFS_OP_STATVFS = 1,  // statvfs(path)  -> struct statvfs
  NFS_OP_STAT = 2,     // stat(path)     -> struct stat (large-file form)
  NFS_OP_LSTAT = 3,    // lstat(path)    -> struct stat (large-file form)
};

constexpr int VIRTFS_BUF_LEN = 180;  // holds the largest of the records above
static_assert(sizeof(struct statfs) <= VIRTFS_BUF_LEN, "statfs record does not fit");
static_assert(sizeof(struct statvfs) <= VIRTFS_BUF_LEN, "statvfs record does not fit");
static_assert(sizeof(struct stat) <= VIRTFS_BUF_LEN, "stat record does not fit");

// One request and its answer.
struct virtfs {
  int op;       // NFS_OP_*
  int len;      // statfs length argument; kept, the Linux call has none
  int errCode;  // errno of the call, 0 on success
  int result;   // the call's result; -1 until the call has run
  const char* path;
  unsigned char buf[VIRTFS_BUF_LEN];  // the record the call filled

  virtfs() { init(); }
  // All fields 0 but result (-1); the buffer cleared.
  void init();
};

// Performs op on path and copies the operation's record into buf (which must
// hold it). Returns the call's result (0, or -1 on failure) and sets err to
// the errno to report (0 on success). A wait that runs out gives -1 with err
// ESTALE and logs the path as a stale mount point. An op outside 0-3, a null
// path or a null buffer gives -1 with EINVAL. A failure to start the stat
// thread returns the thread-creation code with err set.
int rvqNFSsyscalls(const char* path, int len, void* buf, int op, int& err);

// The NFSTIMEOUT value in seconds (0: no time-out). The options subsystem sets
// it whenever the option takes a value; each call reads it afresh.
void virtStatSetNfsTimeout(unsigned seconds);
unsigned virtStatGetNfsTimeout();

// Retires the stat thread (an idle one ends at once; one blocked in a hung call
// ends when that call returns, without touching anything but its own request).
// Called by the platform's exit clean-up; a later call starts a new thread.
void virtStatCleanUp();

// ---- Test seam and diagnostics ----
// The function that makes the system call for an operation (result and errno
// as the system call's). Replacing it lets tests simulate a hanging mount.
// Null restores the system calls. Returns the previous function.
typedef int (*virtStatCall_t)(int op, const char* path, int len, void* buf);
virtStatCall_t virtStatSetCall(virtStatCall_t call);
// The number of stat threads still running, abandoned ones included.
int virtStatThreadsAlive();
