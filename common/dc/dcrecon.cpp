// Delta reconstruction: the base is mapped, never read, whole when it fits
// the window and else through a view that moves only when a COPY falls
// outside it; every COPY is checked against the base's size first.
#include "common/dc/dcrecon.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/dc/dcdeltafile.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"

// Rebuilds a target file either by replaying a delta's ADD and COPY commands or by copying the
// base straight over it, and makes plain file copies for templates. Both rebuilds open the Target
// first and the BaseView second, and the destructors of the two do the cleanup on every return. In
// applyDelta an ADD goes from the reader straight to writeTarget, while a COPY goes through
// BaseView::copy, which places the view it needs. Opening the target empties it, so base and
// target must be different files, and a later failure leaves the target empty or partly written.
static const char trSrcFile[] = "dcrecon.cpp";

// Rounds down to a multiple of the granularity, since a mapping has to start on such a boundary.
// 5000 with 4096 gives 4096; a granularity of 0 leaves the offset alone and avoids a division by
// zero.
uint64_t AdjustOffsetAllocGranularity(uint64_t offset, uint32_t granularity) {
  return granularity == 0 ? offset : offset - offset % granularity;
}

// Turns a wanted range into the range to map, in place. The offset must lie within the base, or
// the subtraction from baseSize would wrap.
void GetNewMappingRange(uint64_t* offset, uint64_t* length, uint64_t baseSize, uint64_t window,
                        uint32_t granularity) {
  TRACE(TR_FILEOPS, "GetNewMappingRange(): entering with offset<%llu> length<%llu>\n",
        static_cast<unsigned long long>(*offset), static_cast<unsigned long long>(*length));
  uint64_t start = AdjustOffsetAllocGranularity(*offset, granularity);
  // Moving the start back adds bytes in front, so the length grows by the same amount and the
  // wanted end stays covered.
  uint64_t len = *length + (*offset - start);
  // Stretches a small request to a full window so that nearby COPYs can reuse the view. With
  // window 8192, granularity 4096 and base 20000, offset 5000 length 100 becomes 4096 and 8192;
  // offset 17000 becomes 16384 and 3616, cut at the end of the base. A request longer than the
  // window keeps its own length.
  if (len <= window) len = window < baseSize - start ? window : baseSize - start;
  *offset = start;
  *length = len;
  TRACE(TR_FILEOPS, "GetNewMappingRange(): returning offset<%llu> length<%llu>\n",
        static_cast<unsigned long long>(*offset), static_cast<unsigned long long>(*length));
}

namespace {

// The window the base is viewed through; at least the granularity unless 0.
uint64_t reconWindow(uint32_t granularity) {
  // A window of 0 means no windowing: the base is then mapped in one piece whatever its size.
  uint64_t w = TEST_DELTARECONMAPSIZE.set ? TEST_DELTARECONMAPSIZE.value : DC_RECON_WINDOW;
  if (w != 0 && w < granularity) w = granularity;
  return w;
}

// Writes all n bytes to the target: 0, 111 for a full file system, else
// failCode.
int writeTarget(int fd, const unsigned char* p, size_t n, int failCode, const char* who) {
  size_t done = 0;
  if (psWriteFull(fd, p, n, &done) == 0) return 0;
  // errno is saved before anything else can change it; if it is 0 the caller's failCode stands in.
  int err = errno;
  int rc = err ? TransErrno(err, "write") : failCode;
  TRACE(TR_DELTA, "%s(): write error; rc = %d\n", who, rc);
  return rc == RC_DISK_FULL ? rc : failCode;
}

// Maps base[start, start + len) of a base of size bytes; a view that reaches
// the end asks for "to the end" (0), so a whole base over 4 GiB still maps.
unsigned char* mapView(int mapHandle, uint64_t start, uint64_t len, uint64_t size) {
  return psFileMapView(mapHandle, start, start + len >= size ? 0 : static_cast<unsigned>(len));
}

// The target file: its times are taken before it is rewritten and put back
// when the object goes.
class Target {
 public:
  ~Target() {
    // A negative descriptor means open() did not finish, so there are no times to restore.
    if (fd_ < 0) return;
    // Done after the last write and through the same descriptor, because writing would set a new
    // modification time. This also runs when the rebuild failed.
    if (psFutimens(fd_, times_) != 0)
      TRACE(TR_DELTA, "dcReconstruct: unable to put back the times, errno=%d\n", errno);
    psClose(fd_);
  }

  // Keeps the times, makes the target writable for its owner (0600) and
  // opens it for writing with its old content dropped. Never through a link.
  int open(const char* path) {
    // Opened for reading first, as the file may not be writable yet and O_TRUNC would alter the
    // times to be kept. There is no O_CREAT, so the target must already exist.
    int rfd = psOpen(path, O_RDONLY | O_NOFOLLOW);
    if (rfd < 0) {
      int rc = TransErrno(errno, "open");
      TRACE(TR_DELTA, "dcReconstruct: unable to open file %s to get timestamp.\n", path);
      return rc;
    }
    struct stat st;
    if (psFstat(rfd, &st) != 0) {
      // The code is taken before psClose, which may overwrite errno.
      int rc = TransErrno(errno, "fstat");
      psClose(rfd);
      return rc;
    }
    times_[0] = st.st_atim;
    times_[1] = st.st_mtim;
    // A failure here is only traced; the open for writing below decides whether the target can be
    // used.
    if (psFchmod(rfd, S_IRUSR | S_IWUSR) != 0)
      TRACE(TR_DELTA, "dcReconstruct: unable to reset the permissions of %s, errno=%d\n", path,
            errno);
    psClose(rfd);
    fd_ = psOpen(path, O_WRONLY | O_TRUNC | O_NOFOLLOW);
    if (fd_ < 0) return TransErrno(errno, "open");
    return 0;
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  struct timespec times_[2] = {};
};

// The base's mapping handle and its current view.
class BaseView {
 public:
  ~BaseView() {
    psFileUnmap(view_);
    if (mapHandle_ >= 0) psClose(mapHandle_);
    if (fileHandle_ >= 0) psClose(fileHandle_);
  }

  int open(const char* path) {
    mapHandle_ = psCreateFileMap(const_cast<char*>(path), &size_, &fileHandle_);
    if (mapHandle_ < 0) {
      TRACE(TR_DELTA, "dcReconstruct: unable to map base file %s\n", path);
      return RC_DC_MAP_FAILED;
    }
    granularity_ = psGetAllocationGranularity();
    window_ = reconWindow(granularity_);
    return 0;
  }

  uint64_t size() const { return size_; }
  uint64_t window() const { return window_; }
  int mapHandle() const { return mapHandle_; }

  // Writes base[offset, offset + length) to fd. 0; 4531 for a range beyond
  // the base; 4515 when no view can be mapped; 4519 or 111 for the write.
  int copy(uint64_t offset, uint64_t length, int fd) {
    // Comparing with size_ - offset avoids the overflow that offset + length could have, and the
    // first test keeps that subtraction from wrapping. For a base of 1000, offset 900 length 200
    // is refused because 200 exceeds 100. The sums below rely on this check.
    if (offset > size_ || length > size_ - offset) {
      TRACE(TR_DELTA,
            "CheckOffsetLengthRange(): COPY offset %llu length %llu beyond the base of %llu\n",
            static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
            static_cast<unsigned long long>(size_));
      return RC_DC_BAD_COPY;
    }
    // The first view is placed by the first COPY, so a delta holding only ADDs maps none.
    if (!view_) {
      whole_ = window_ == 0 || size_ <= window_;
      if (int rc = place(0, whole_ ? size_ : window_)) return rc;
    }
    if (!whole_ && (offset < viewStart_ || offset + length > viewStart_ + viewSize_)) {
      uint64_t start = offset, len = length;
      GetNewMappingRange(&start, &len, size_, window_, granularity_);
      if (int rc = place(start, len)) return rc;
    }
    // The view may start before the offset because of rounding: offset 5000 in a view starting at
    // 4096 is read at byte 904.
    return writeTarget(fd, view_ + (offset - viewStart_), static_cast<size_t>(length),
                       RC_DC_DELTA_WRITE, "ReconstructCopy");
  }

 private:
  // Replaces the current view, so pointers into the old one end here. On failure view_ is null,
  // which makes copy() place a new view before it uses the old start and size.
  int place(uint64_t start, uint64_t len) {
    psFileUnmap(view_);
    view_ = mapView(mapHandle_, start, len, size_);
    if (!view_) return RC_DC_MAP_FAILED;
    viewStart_ = start;
    viewSize_ = len;
    return 0;
  }

  int mapHandle_ = -1;
  int fileHandle_ = -1;
  unsigned long long size_ = 0;
  unsigned char* view_ = nullptr;  // base[viewStart_, viewStart_ + viewSize_)
  uint64_t viewStart_ = 0;
  uint64_t viewSize_ = 0;
  bool whole_ = false;
  uint64_t window_ = 0;
  uint32_t granularity_ = 0;
};

// The delta's commands applied to the target.
int applyDelta(int deltaFd, BaseView* base, int targetFd, unsigned long long* bytes) {
  DcDeltaReader reader(deltaFd);
  int rc = reader.header();
  if (rc != 0) return rc;
  for (;;) {
    DcDeltaCmd cmd;
    if ((rc = reader.next(&cmd)) != 0) return rc;
    switch (cmd.kind) {
      case DcDeltaCmd::END: return 0;
      case DcDeltaCmd::ADD:
        if ((rc = writeTarget(targetFd, cmd.data, cmd.length, RC_DC_DELTA_WRITE, "dcReconstruct")))
          return RC_DC_DELTA_WRITE;
        break;
      case DcDeltaCmd::COPY:
        // Apart from a full file system, each failure of a COPY, including a failed mapping,
        // reaches the caller as RC_DC_BAD_COPY.
        if ((rc = base->copy(cmd.offset, cmd.length, targetFd)))
          return rc == RC_DISK_FULL ? rc : RC_DC_BAD_COPY;
        break;
    }
    *bytes += cmd.length;
  }
}

}  // namespace

int dcReconstruct(const char* basePath, const char* deltaPath, const char* targetPath,
                  unsigned long long* bytesWritten) {
  if (!basePath || !deltaPath || !targetPath || !bytesWritten) return RC_INVALID_PARM;
  TRACE(TR_DELTA, "dcReconstruct: Reconstructing (%s) from (%s) and (%s).\n", targetPath, basePath,
        deltaPath);
  *bytesWritten = 0;
  Target target;
  int rc = target.open(targetPath);
  if (rc != 0) return rc;
  BaseView base;
  if ((rc = base.open(basePath)) != 0) return rc;
  int deltaFd = psOpen(deltaPath, O_RDONLY | O_NOFOLLOW);
  if (deltaFd < 0) return TransErrno(errno, "open");
  rc = applyDelta(deltaFd, &base, target.fd(), bytesWritten);
  psClose(deltaFd);
  if (rc != 0) TRACE(TR_DELTA, "dcReconstruct: Exiting with rc = %d\n", rc);
  return rc;
}

int dcReconCopyToTemplate(const char* source, const char* destination) {
  if (!source || !destination) return RC_INVALID_PARM;
  TRACE(TR_DELTA, "dcReconCopyToTemplate: copying (%s) to template (%s)\n", source, destination);
  // Unlike a rebuild target, the destination is created when absent; 0600 applies only then. It is
  // emptied before the source is opened, so the two must be different files.
  int out = psOpen(destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (out < 0) {
    int rc = TransErrno(errno, "open");
    TRACE(TR_DELTA, "dcReconCopyToTemplate: Unable to open file %s for copy.\n", destination);
    return rc;
  }
  int in = psOpen(source, O_RDONLY | O_NOFOLLOW);
  if (in < 0) {
    int rc = TransErrno(errno, "open");
    TRACE(TR_DELTA, "dcReconCopyToTemplate: Unable to open file %s for copy.\n", source);
    psClose(out);
    return rc;
  }
  int rc = 0;
  unsigned char chunk[4096];
  for (;;) {
    ssize_t got = psRead(in, chunk, sizeof chunk);
    if (got == 0) break;
    size_t done = 0;
    // The negative result is tested first, since cast to size_t it would become a huge length.
    if (got < 0 || psWriteFull(out, chunk, static_cast<size_t>(got), &done) != 0) {
      TRACE(TR_DELTA, "dcReconCopyToTemplate: copy failed, errno=%d\n", errno);
      rc = RC_SYSTEM_RESOURCE;
      break;
    }
  }
  psClose(in);
  // Closing can report a write error that was delayed until now, so its result counts, but it does
  // not replace an earlier error.
  if (psClose(out) != 0 && rc == 0) rc = RC_SYSTEM_RESOURCE;
  return rc;
}

// Copies the whole base over the target without a delta, mapping and releasing one piece per turn
// instead of using BaseView::copy.
int dcReconstructTavmo(const char* basePath, const char* targetPath,
                       unsigned long long* bytesWritten) {
  if (!basePath || !targetPath || !bytesWritten) return RC_INVALID_PARM;
  TRACE(TR_DELTASTAT, "dcReconstructTavmo: Reconstructing (%s) from (%s).\n", targetPath, basePath);
  *bytesWritten = 0;
  Target target;
  int rc = target.open(targetPath);
  if (rc != 0) return rc;
  BaseView base;
  if ((rc = base.open(basePath)) != 0) return rc;
  // With a window of 0 the single step is the whole base. An empty base makes the step 0 too, but
  // then the loop body never runs.
  uint64_t step = base.window() == 0 ? base.size() : base.window();
  for (uint64_t start = 0; start < base.size() && rc == 0; start += step) {
    // The last piece is cut to what remains: a base of 10 with a step of 4 gives pieces of 4, 4
    // and 2.
    uint64_t len = base.size() - start < step ? base.size() - start : step;
    unsigned char* view = mapView(base.mapHandle(), start, len, base.size());
    if (!view) return RC_DC_MAP_FAILED;
    rc = writeTarget(target.fd(), view, static_cast<size_t>(len), RC_DC_DELTA_WRITE,
                     "dcReconstructTavmo");
    // Released before rc is looked at, so a failed write does not leave the view mapped.
    psFileUnmap(view);
    if (rc == 0) *bytesWritten += len;
  }
  // An empty base ends here as an error, not as a successful empty rebuild.
  if (rc == 0 && *bytesWritten == 0) rc = RC_DC_BAD_COPY;
  if (rc != 0) TRACE(TR_DELTASTAT, "dcReconstructTavmo: Exiting with rc = %d\n", rc);
  return rc;
}
