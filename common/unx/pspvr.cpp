/*
 * Reads backup-set volumes, either from a regular file through a stdio stream or from a tape drive
 * through a raw descriptor. An open for reading fills in the caller's buffer sizes and counts, and
 * drops a volume still held only after the new one has opened. Tape positioning goes through
 * ps_ioctl, which turns a tapeCmd into at most one MTIOCTOP request. Tape reads and control
 * requests reach the drive through the table in tapeCalls, shared by all tape objects; opens and
 * closes do not.
 */
#include "common/unx/pspvr.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "pspvr.cpp";

namespace {

int systemMtop(int fd, short op, int count) {
  struct mtop req;
  req.mt_op = op;
  req.mt_count = count;
  int rc;
  // A signal can interrupt the request, which is then issued again unchanged; other failures go
  // back with errno intact.
  do rc = ioctl(fd, MTIOCTOP, &req);
  while (rc < 0 && errno == EINTR);
  return rc;
}

ssize_t systemRead(int fd, void* buf, size_t len) { return psRead(fd, buf, len); }

const PsTapeCalls kSystemCalls = {.mtop = systemMtop, .read = systemRead};
// Holds only a pointer, so an installed table must stay alive until it has been replaced and no
// call is still using it.
std::atomic<const PsTapeCalls*> tapeCalls{&kSystemCalls};

}  // namespace

const PsTapeCalls* psPvrTapeSetCalls(const PsTapeCalls* calls) {
  return tapeCalls.exchange(calls ? calls : &kSystemCalls);
}

// ---- Volumes in files ----

DccPsPvrFile::~DccPsPvrFile() { psPvrFileClose(); }

int DccPsPvrFile::psPvrFileOpen(pvrDevOpen_t* open) {
  TRACE(TR_ENTER, "Entering psPvrFileOpen() for %s\n", open->name);
  if (open->openFlag == PVR_OPEN_WRITE) return RC_OK;
  if (open->openFlag != PVR_OPEN_READ) return RC_INVALID_PARM;

  struct stat st;
  if (psStat(open->name, &st) != 0 || !S_ISREG(st.st_mode)) return RC_TRY_AGAIN;
  FILE* f = psOpenStream(open->name, O_RDONLY, "rb");
  if (f == nullptr) return RC_TRY_AGAIN;
  // Closing waits until the new stream is open, so a failed open leaves the earlier volume
  // readable.
  psPvrFileClose();
  stream_ = f;

  // The file open fills the overrides and clears the plain values; the tape open does the reverse.
  // Overrides of 0 on entry become 32768 bytes and 3 buffers.
  if (open->blockSizeOverride < 1) open->blockSizeOverride = PVR_FILE_BLOCK_SIZE;
  if (open->bufferCountOverride < 1) open->bufferCountOverride = PVR_BUFFER_COUNT;
  open->blockSize = 0;
  open->bufferCount = 0;
  TRACE(TR_PVRDEV, "psPvrFileOpen: Block size set to %d, buffers to %d.\n", open->blockSizeOverride,
        open->bufferCountOverride);
  return RC_OK;
}

int DccPsPvrFile::psPvrFileClose() {
  if (stream_ != nullptr) fclose(stream_);
  stream_ = nullptr;
  return RC_OK;
}

int DccPsPvrFile::psPvrFileRead(void* buf, unsigned len, unsigned* done) {
  *done = stream_ != nullptr ? static_cast<unsigned>(fread(buf, 1, len, stream_)) : 0;
  // A short read still counts as data: a 70000-byte volume read 32768 bytes at a time gives 32768,
  // 32768 and 4464 bytes, and the fourth call returns RC_FINISHED.
  return *done == 0 ? RC_FINISHED : RC_OK;
}

int DccPsPvrFile::psPvrFileWrite(void*, unsigned, unsigned*) { return RC_OK; }

int DccPsPvrFile::psPvrFileSeek(int offset, int, pvrMoveFlag origin) {
  if (stream_ == nullptr) return RC_INVALID_HANDLE;
  // Indexed by pvrMoveFlag, so the order must match its values 0, 1 and 2, and the range check
  // must come before the lookup.
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < pvrMoveStart || origin > pvrMoveEnd) return RC_INVALID_PARM;
  errno = 0;
  // errno is looked at only when the seek failed: a successful call may leave
  // it set.
  if (fseeko64(stream_, static_cast<off64_t>(offset), kWhence[origin]) == 0) return RC_OK;
  if (errno == EBADF) return RC_INVALID_HANDLE;
  if (errno == EINVAL) return RC_INVALID_PARM;
  return RC_OK;
}

// ---- Volumes on tape ----

int ps_ioctl(unsigned short fd, tapeCmd cmd, int count) {
  TRACE(TR_PSTAPE, "ps_ioctl: handle = %d, command=%d, count = %d\n", fd, cmd, count);
  short op;
  int opCount = 0;
  switch (cmd) {
    case tapeRewind:
      TRACE(TR_PSTAPE, "ps_ioctl: rewind \n");
      op = MTREW;
      break;
    case tapeSkipRecord:
      TRACE(TR_PSTAPE, "ps_ioctl: MTFSR \n");
      op = MTFSR;
      opCount = 1;  // one record: a count of 0 would leave the tape where it is
      break;
    case tapeSkipFiles:
      TRACE(TR_PSTAPE, "ps_ioctl: MTFSF %d\n", count);
      op = MTFSF;
      opCount = count;
      break;
    case tapeSetRecSize:
      TRACE(TR_PSTAPE, "ps_ioctl: MTSRSZ %d \n", count);
      TRACE(TR_PSTAPE, "ps_ioctl:ignore size, setting to 0 \n");
      op = MTSETBLK;  // Linux st sets the record size with MTSETBLK; 0 is variable
      break;
    default:  // set mode and unknown requests issue nothing
      TRACE(TR_PSTAPE, "ps_ioctl: returns=%d\n", 0);
      return 0;
  }
  int rc = tapeCalls.load()->mtop(fd, op, opCount);
  if (rc < 0) {
    TRACE(TR_PSTAPE, "ps_ioctl: returValue=%d, errno=%d\n", rc, errno);
    rc = -1;
  }
  TRACE(TR_PSTAPE, "ps_ioctl: returns=%d\n", rc);
  return rc;
}

DccPsPvrTape::~DccPsPvrTape() { psPvrTapeClose(); }

int DccPsPvrTape::psPvrTapeOpen(pvrDevOpen_t* open) {
  TRACE(TR_PSTAPE, "psPvrTapeOpen Device %s\n", open->name);
  if (open->openFlag == PVR_OPEN_WRITE) return RC_NOT_SUPPORTED;
  if (open->openFlag != PVR_OPEN_READ) {
    TRACE(TR_PSTAPE, "Invalid openflag %d\n", open->openFlag);
    return RC_INVALID_PARM;
  }
  int fd = psOpen(open->name, O_RDONLY);
  // The descriptor is kept in 16 bits: a larger one would name another file.
  if (fd >= kNoTape) {
    psClose(fd);
    fd = -1;
    // Set after psClose, which may change errno, so that the failure branch below reports this
    // cause.
    errno = EMFILE;
  }
  if (fd < 0) {
    int e = errno;
    TRACE(TR_PSTAPE, "Failed to open Device %s, errno %d, %s\n", open->name, e, strerror(e));
    return RC_TAPE_OPEN_FAILED;
  }
  if (open->blockSize < 1) open->blockSize = PVR_TAPE_BLOCK_SIZE;
  if (open->bufferCount < 1) open->bufferCount = PVR_BUFFER_COUNT;
  open->blockSizeOverride = 0;
  open->bufferCountOverride = 0;
  psPvrTapeClose();
  fd_ = static_cast<unsigned short>(fd);

  int rc = RC_OK;
  // tapeSetMode issues nothing and returns 0, so the rewind decides the result. When it fails, fd_
  // keeps the descriptor until psPvrTapeClose, the destructor or the next successful open releases
  // it.
  if (ps_ioctl(fd_, tapeSetMode, 0) != 0) {
    TRACE(TR_PSTAPE, "Failed to SetMode\n");
    rc = RC_TAPE_CONTROL_FAILED;
  } else if (ps_ioctl(fd_, tapeRewind, 0) != 0) {
    TRACE(TR_PSTAPE, "Failed to Rewind\n");
    rc = RC_TAPE_CONTROL_FAILED;
  }
  TRACE(TR_PSTAPE, "psPvrTapeOpen returns %d\n", rc);
  return rc;
}

int DccPsPvrTape::psPvrTapeClose() {
  if (fd_ == kNoTape) return RC_OK;
  TRACE(TR_PSTAPE, "psPvrTapeClose\n");
  psClose(fd_);
  fd_ = kNoTape;
  return RC_OK;
}

int DccPsPvrTape::psPvrTapeRead(void* buf, unsigned len, unsigned* done) {
  TRACE(TR_PSTAPE, "psPvrTapeRead: bufferLen = %d\n", len);
  const PsTapeCalls* calls = tapeCalls.load();
  ssize_t got = calls->read(fd_, buf, len);
  // Taken before ps_ioctl or a trace can change errno; 0 means the read did not fail.
  int err = got < 0 ? errno : 0;
  if (got < 0 && err == EIO) {  // a file mark or a damaged block: go on in the next file
    // Done at most once per call, and its result is not looked at: the second read decides. If
    // that read also fails with EIO, the call ends in RC_TAPE_READ_ERROR without another skip.
    ps_ioctl(fd_, tapeSkipFiles, 1);
    TRACE(TR_PSTAPE, "psPvrTapeRead:read of %d bytes (2nd attempt)\n", len);
    got = calls->read(fd_, buf, len);
    err = got < 0 ? errno : 0;
  }
  if (got < 0) {
    // EINVAL: the block does not fit the request (an incomplete last block,
    // say). Nothing was read into buf, so none of it counts as data.
    if (err == EINVAL)
      trSeamPrintf(trSrcFile, __LINE__, "psPvrTapeRead: incomplete (last?) block\n");
    *done = 0;
    TRACE(TR_PSTAPE, "psPvrTapeRead: read error, errno = %d %s\n", err, strerror(err));
    return RC_TAPE_READ_ERROR;
  }
  *done = static_cast<unsigned>(got);
  // Reached from the first read or from the one after the skip; *done is already 0.
  if (got == 0) return RC_FINISHED;
  TRACE(TR_PSTAPE, "psPvrTapeRead: %d bytes read\n", *done);
  return RC_OK;
}

int DccPsPvrTape::psPvrTapeWrite(void*, unsigned, unsigned*) { return RC_OK; }

int DccPsPvrTape::psPvrGoToHomePosition() {
  TRACE(TR_PSTAPE, "psPvrGoToHomePosition: start\n");
  int rc = ps_ioctl(fd_, tapeRewind, 0) != 0 ? RC_TAPE_CONTROL_FAILED : RC_OK;
  TRACE(TR_PSTAPE, "psPvrGoToHomePosition: return = %d\n", rc);
  return rc;
}

int DccPsPvrTape::psPvrTapeIOCTL(tapeCmd cmd, int count) {
  TRACE(TR_PSTAPE, "psPvrTapeIOCTL: %d %d\n", cmd, count);
  return ps_ioctl(fd_, cmd, count);
}

void DccPsPvrTape::psPvrTapeSetBlocksize(int size) {
  TRACE(TR_PSTAPE, "psPvrTapeSetBlocksize: Setting block size to %d.\n", size);
  // The size is not passed on; ps_ioctl would send 0 for this command whatever the count.
  ps_ioctl(fd_, tapeSetRecSize, 0);
}
