// Named pipes over FIFO files: create, open either end, wait for data with a
// time-out, and read and write exact byte counts.
#include "common/unxsvc/psnpipe.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/thrd/psthread.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/pscomm.h"

static const char trSrcFile[] = "psnpipe.cpp";

namespace {

constexpr int kDataTraceWhole = 192;  // a longer piece shows its two ends only
constexpr int kDataTraceEnd = 96;
constexpr unsigned kMsgFirstBytes = 20298;
constexpr unsigned kMsgLastBytes = 20299;
constexpr int kCharFormHexDump = 3;

// The piece just read or written, under COMMDETAIL cut to its two ends when
// long; under COMMFULL alone always whole.
void traceData(const char* label, unsigned char* bytes, int len) {
  if (TR_COMMDETAIL) {
    if (len <= kDataTraceWhole) {
      trSeamPrintf(trSrcFile, __LINE__, "%s", label);
      trSeamPrintStr(bytes, len, kCharFormHexDump);
    } else {
      trSeamNlsPrintf(trSrcFile, __LINE__, kMsgFirstBytes, kDataTraceEnd, len);
      trSeamPrintStr(bytes, kDataTraceEnd, kCharFormHexDump);
      trSeamNlsPrintf(trSrcFile, __LINE__, kMsgLastBytes, kDataTraceEnd);
      trSeamPrintStr(bytes + len - kDataTraceEnd, kDataTraceEnd, kCharFormHexDump);
    }
  } else if (TR_COMMFULL) {
    trSeamPrintf(trSrcFile, __LINE__, "%s", label);
    trSeamPrintStr(bytes, len, kCharFormHexDump);
  }
}

ssize_t writeRetrying(int fd, const void* buf, size_t len) {
  ssize_t n;
  do {
    n = write(fd, buf, len);
  } while (n < 0 && errno == EINTR);
  return n;
}

constexpr mode_t kPrivateMode = 0600;
constexpr int kOpenPollMs = 20;  // between the rounds of a bounded open

// An existing name is trusted only as a FIFO of ours that no one else may use.
bool isPrivateFifo(const char* path) {
  struct stat st;
  return psLstat(path, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == kPrivateMode;
}

// Opens path without following a final symbolic link and only when it is a
// FIFO: a link or another file swapped in for the pipe is refused (ELOOP or
// EINVAL in errno) before any byte moves.
int openFifo(const char* path, int flags) {
  int fd = psOpen(path, flags | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  if (psFstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    psClose(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

void unlinkRecorded(NpSessInfo* np) {
  if (!np->pipeName[0]) return;
  TRACE(TR_NPCOMM, "psNpClose: unlinking pipe %s \n", np->pipeName);
  psUnlink(np->pipeName);
  np->pipeName[0] = '\0';
}

// A pipe that could not be made: the error in errno logged, the code to return.
int createFailed(const char* path) {
  int err = errno;
  TRLOG(TR_COMM,
        "psNpCreate: Error creating a named pipe\nmkfifo() call failed with errno:%d, %s pipe "
        "name %s\n",
        err, strerror(err), path);
  return RC_PIPE_FAILURE;
}

}  // namespace

int psNpInit() {
  TRACE(TR_NPCOMM, "psNpInit(): Entry.\n");
  return 0;
}

int psNpEnd() {
  TRACE(TR_NPCOMM, "psNpEnd(): Entry.\n");
  return 0;
}

int psNpCreate(char* path, NpSessInfo* np) {
  TRACE(TR_NPCOMM,
        "psNpCreate(): Entry.\npsNpCreate(): Creating Inbound Named Pipe connection for pipe "
        "'%s' .\n",
        path);
  // The recorded path is removed on close: one that would not fit whole
  // would name another file.
  if (strlen(path) > NP_PATH_MAX) {
    errno = ENAMETOOLONG;
  } else if (mkfifo(path, 0777) == 0 || errno == EEXIST) {
    strcpy(np->pipeName, path);
    TRACE(TR_NPCOMM,
          "psNpCreate(): Inbound Named Pipe (fifo file) for pipe '%s' successfully created .\n",
          path);
    return 0;
  }
  return createFailed(path);
}

int psNpCreatePrivate(char* path, NpSessInfo* np) {
  TRACE(TR_NPCOMM, "psNpCreatePrivate(): Creating private named pipe '%s' .\n", path);
  if (strlen(path) > NP_PATH_MAX) {
    errno = ENAMETOOLONG;
  } else {
    // Two rounds: the second follows the removal of a file that was not ours.
    for (int round = 0; round < 2; ++round) {
      if (mkfifo(path, kPrivateMode) == 0) {
        // The creation mask can only narrow the mode; widen it back to 0600.
        struct stat st;
        if (psLstat(path, &st) == 0 && S_ISFIFO(st.st_mode) &&
            (st.st_mode & 07777) != kPrivateMode && psChmod(path, kPrivateMode) != 0)
          break;
        strcpy(np->pipeName, path);
        return 0;
      }
      if (errno != EEXIST) break;
      if (isPrivateFifo(path)) {
        strcpy(np->pipeName, path);
        TRACE(TR_NPCOMM, "psNpCreatePrivate(): Existing private pipe '%s' kept.\n", path);
        return 0;
      }
      TRACE(TR_NPCOMM, "psNpCreatePrivate(): Replacing '%s': not a private FIFO.\n", path);
      if (psUnlink(path) != 0 && errno != ENOENT) break;
      errno = EEXIST;
    }
  }
  return createFailed(path);
}

int psNpConnect(NpSessInfo* np) {
  int fd = openFifo(np->pipeName, O_RDONLY);
  if (fd < 0) {
    int err = errno;
    TRACE(TR_NPCOMM, "psNpConnect: Error %d \"%s\" error opening %s.\n", err, strerror(err),
          np->pipeName);
    return RC_PIPE_FAILURE;
  }
  np->handle = fd;
  np->closed = 0;
  TRACE(TR_NPCOMM, "psNpConnect(): Pipe %s Handle %d Successful.\n", np->pipeName, fd);
  return 0;
}

int psNpOpen(char* path, NpSessInfo* np) {
  int fd = openFifo(path, O_WRONLY);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT && np->missingExpected)
      TRACE(TR_NPCOMM, "psNpOpen(): Pipe '%s' doesn't exist.\n", path);
    else
      TRLOG(TR_NPCOMM,
            "psNpOpen: Named pipe error connecting to existing FIFO.\nopen() call failed with "
            "errno: %d, \"%s\" pipe name '%s'\n",
            err, strerror(err), path);
    return RC_PIPE_FAILURE;
  }
  np->handle = fd;
  np->closed = 0;
  TRACE(TR_NPCOMM, "psNpOpen(): Named Pipe '%s handle %d' successfully opened.\n", path, fd);
  return 0;
}

int psNpOpenWithin(char* path, NpSessInfo* np, int timeoutMs, int (*stop)(void*), void* stopArg) {
  // Each round either opens or sees no reader (ENXIO) or no FIFO yet (ENOENT);
  // the rounds are bounded by the time-out.
  const int rounds = timeoutMs <= 0 ? 1 : (timeoutMs + kOpenPollMs - 1) / kOpenPollMs;
  for (int round = 0; round < rounds; ++round) {
    if (stop && stop(stopArg)) break;
    int fd = openFifo(path, O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      int fl = fcntl(fd, F_GETFL);
      if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
        psClose(fd);
        break;
      }
      np->handle = fd;
      np->closed = 0;
      TRACE(TR_NPCOMM, "psNpOpenWithin(): Named Pipe '%s handle %d' opened.\n", path, fd);
      return 0;
    }
    if (errno != ENXIO && errno != ENOENT) {
      int err = errno;
      TRLOG(TR_NPCOMM,
            "psNpOpen: Named pipe error connecting to existing FIFO.\nopen() call failed with "
            "errno: %d, \"%s\" pipe name '%s'\n",
            err, strerror(err), path);
      return RC_PIPE_FAILURE;
    }
    if (round + 1 < rounds) psThreadDelay(kOpenPollMs);
  }
  TRACE(TR_NPCOMM, "psNpOpenWithin(): No reader on '%s' within %d ms.\n", path, timeoutMs);
  return RC_PIPE_TIMEOUT;
}

int psNpPeek(NpSessInfo* np, unsigned char* unused, int count) {
  (void)unused;
  int timeoutSecs = NP_PEEK_TIMEOUT_SECS;
  if (TEST_JNL_INBNP_TIMEOUT.set && TEST_JNL_INBNP_TIMEOUT.value != 0)
    timeoutSecs = static_cast<int>(TEST_JNL_INBNP_TIMEOUT.value);
  if (count == 0) count = NP_PEEK_DEFAULT_BYTES;
  TRACE(TR_NPCOMM,
        "psNpPeek(): Entry.\npsNpPeek(): Checking for %d Bytes of incoming named pipe data to "
        "read on %s, %d, Wait Time=%d seconds\n",
        count, np->pipeName, np->handle, timeoutSecs);

  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline{};
  bool waiting = false;
  int rc;
  for (;;) {
    int avail = 0;
    int qrc = ioctl(np->handle, FIONREAD, &avail);
    int err = errno;
    if (qrc == 0 && avail >= count) {
      TRACE(TR_NPCOMM, "psNpPeek(): Successful.\n");
      rc = 0;
      break;
    }
    if (!waiting) {
      TRACE(TR_NPCOMM, "psNpPeek(): Data Unavailable, will retry for %d seconds.\n", timeoutSecs);
      deadline = Clock::now() + std::chrono::seconds(timeoutSecs);
      waiting = true;
    }
    if (Clock::now() >= deadline) {
      if (qrc != 0) {
        TRLOG(TR_COMM, "psNpPeek(): Error from ioctl() call,  errno = %d, %s.\n", err,
              strerror(err));
        rc = RC_PIPE_FAILURE;
      } else {
        TRACE(TR_NPCOMM,
              "psNpPeek(): Timed out waiting for %d bytes to arrive on pipe in %d seconds.\n",
              count, timeoutSecs);
        rc = RC_PIPE_TIMEOUT;
      }
      break;
    }
    psThreadDelay(1);
  }
  TRACE(TR_NPCOMM, "psNpPeek(): Returning %d.\n", rc);
  return rc;
}

int psNpRead(NpSessInfo* np, unsigned char* buf, unsigned count) {
  TRACE(TR_NPCOMM, "psNpRead(): Entry, request to read %d Bytes on pipe %s, handle %d\n",
        static_cast<int>(count), np->pipeName, np->handle);
  unsigned got = 0;  // buf[0, got) holds the bytes read so far
  while (got < count) {
    TRACE(TR_NPCOMM, "psNpRead(): issuing read for %u bytes.\n", count - got);
    ssize_t n = psRead(np->handle, buf + got, count - got);
    if (n < 0) {
      int err = errno;
      TRLOG(TR_COMM, "psNpRead: Error %d \"%s\" reading pipe\n", err, strerror(err));
      return RC_PIPE_FAILURE;
    }
    if (n == 0) {
      TRACE(TR_NPCOMM, "psNpRead(): Zero byte buffer read (EOF).\n");
      return RC_PIPE_FAILURE;
    }
    TRACE(TR_NPCOMM, "psNpRead(): %d bytes read of %d requested.\n", static_cast<int>(n),
          static_cast<int>(count));
    traceData("NpRead: data:", buf + got, static_cast<int>(n));
    got += static_cast<unsigned>(n);
  }
  TRACE(TR_NPCOMM, "psNpRead(): Return Success.\n");
  return 0;
}

int psNpWrite(Comm_p* comm, unsigned char* buf, unsigned count) {
  NpSessInfo* np = &comm->np;
  TRACE(TR_NPCOMM, "psNpWrite(): Entry, request to write %d Bytes, pipe %s, handle %d\n",
        static_cast<int>(count), np->pipeName, np->handle);
  unsigned done = 0;  // buf[0, done) is written
  while (done < count) {
    ssize_t n = writeRetrying(np->handle, buf + done, count - done);
    if (n < 0) {
      int err = errno;
      TRLOG(TR_COMM, "NpWrite: Error %d %s writing to named pipe\n", err, strerror(err));
      return RC_PIPE_FAILURE;
    }
    if (n == 0) return RC_PIPE_FAILURE;
    TRACE(TR_COMM, "NpWrite: %d bytes written of %u requested.\n", static_cast<int>(n), count);
    traceData("NpWrite: data:", buf + done, static_cast<int>(n));
    done += static_cast<unsigned>(n);
  }
  TRACE(TR_NPCOMM, "psNpWrite(): Return Success.\n");
  return 0;
}

int psNpWriteAsync(Comm_p* comm, unsigned char* buf, unsigned count) {
  return psNpWrite(comm, buf, count);
}

int psNpFlush(NpSessInfo* np) {
  (void)np;
  return 0;
}

void psNpRemoveName(NpSessInfo* np) { unlinkRecorded(np); }

void psNpDisconnect(NpSessInfo* np) {
  TRACE(TR_NPCOMM, "psNpDisconnect: Entry\n");
  if (np->handle != 0) {
    TRACE(TR_NPCOMM, "psNpDisconnect(): Closing pipe %s, handle %d\n", np->pipeName, np->handle);
    np->closed = 1;
    psClose(np->handle);
  }
  unlinkRecorded(np);
}

void psNpClose(NpSessInfo* np) {
  TRACE(TR_NPCOMM, "psNpClose: Entry\n");
  if (np->handle != 0 && !np->closed) {
    TRACE(TR_NPCOMM, "psNpClose:  closing handle %d \n", np->handle);
    psClose(np->handle);
    np->closed = 1;
  }
  unlinkRecorded(np);
}
