// Device input and output over one open device or file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/psimage.h"

namespace {

// Opens, reads, writes, positions and closes the one descriptor kept in an ImgFileHandle, and
// keeps a linked list that owns copies of what it is given. psOpen takes the access mode from
// fh->flags, so the caller sets the flags first; the other handle calls then share that descriptor
// and its file offset. Calls that take a handle report failure by a non-zero return code. A
// descriptor of 0 marks a handle that is not open.
int openFlags(uint32_t f) {
  switch (f) {
    case IMG_OPEN_RDWR: return O_RDWR;
    case IMG_OPEN_CREATE: return O_RDWR | O_CREAT;
    default: return O_RDONLY;
  }
}

}  // namespace

int psOpen(const char* path, ImgFileHandle* fh, int, int) {
  if (!path || !fh) return IMG_RC_NULL_DEVICE;
  // The mode 0400 counts only when the file is created. It limits later opens, not this
  // descriptor, which can still write. O_CLOEXEC keeps the descriptor out of the commands
  // psRunCommand starts.
  int fd = open(path, openFlags(fh->flags) | O_CLOEXEC, 0400);
  if (fd < 0) {
    fh->fd = 0;
    int rc = plugimage::TransErrno(errno, "read");
    return rc == IMG_RC_IO ? IMG_RC_OPEN_IO : rc;
  }
  fh->fd = fd;
  return 0;
}

int psClose(ImgFileHandle* fh) {
  if (!fh) return IMG_RC_AGAIN;
  int fd = fh->fd;
  char line[96];
  if (close(fd) != 0) {
    snprintf(line, sizeof line, "psClose(%d):  Unable to close volume handle: %d", fd, fd);
    kvrTrace(0, line);
    return IMG_RC_NULL_DEVICE;
  }
  snprintf(line, sizeof line, "psClose(%d):  Successfully closed volume handle: %d", fd, fd);
  imgTraceLine(0, line, PI_IMG_TR_DETAIL);
  fh->fd = 0;
  return 0;
}

long psRead(int, const char*, int fd, void* buf, unsigned len) { return read(fd, buf, len); }

// On entry *len is the room in buf, on return the bytes read. IMG_RC_MORE is the normal result of
// a read that got data, even a short one; only a read of 0 bytes ends the data.
int psGetBuffer(int, const char*, ImgFileHandle* fh, void* buf, unsigned* len) {
  if (!fh || !buf || !len) return IMG_RC_READ;
  ssize_t n;
  do n = read(fh->fd, buf, *len);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    *len = unsigned(n);
    return IMG_RC_MORE;
  }
  if (n == 0) {
    *len = 0;
    return IMG_RC_END_OF_DATA;
  }
  char line[128];
  snprintf(line, sizeof line, "%s(%d): psGetBuffer()  read() failed.  errno = %d", __FILE__,
           __LINE__, errno);
  kvrTrace(0, line);
  return IMG_RC_READ;
}

int psPutBuffer(ImgFileHandle* fh, const void* buf, unsigned len) {
  if (!fh || !buf) return IMG_RC_WRITE;
  // A short write is continued so that nothing of the buffer is dropped.
  const char* p = static_cast<const char*>(buf);
  // With len 100 and a first write of 60 bytes, p moves on by 60 and left drops to 40 for the next
  // round.
  size_t left = len;
  while (left > 0) {
    ssize_t n = write(fh->fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == ENOSPC ? IMG_RC_FULL : IMG_RC_WRITE;
    }
    if (n == 0) return IMG_RC_FULL;
    p += n;
    left -= size_t(n);
  }
  return 0;
}

int psSetFilePtr(ImgFileHandle* fh, int64_t offset, int method) {
  if (!fh) return IMG_RC_READ;
  static const char* const kFrom[] = {"beginning", "current", "end"};
  int m = method == IMG_SEEK_CUR || method == IMG_SEEK_END ? method : IMG_SEEK_SET;
  // The distance is traced as two 32-bit halves: 5368709120 bytes forward appear as 1:1073741824.
  uint64_t dist = offset < 0 ? uint64_t(-offset) : uint64_t(offset);
  char line[160];
  snprintf(line, sizeof line, "psSetFilePtr(): moving %d:%d bytes %s from %s", int(dist >> 32),
           int(dist & 0xffffffffu), offset < 0 ? "backward" : "forward", kFrom[m]);
  imgTraceLine(0, line, PI_IMG_TR_DETAIL);
  int whence = m == IMG_SEEK_CUR ? SEEK_CUR : m == IMG_SEEK_END ? SEEK_END : SEEK_SET;
  return lseek(fh->fd, off_t(offset), whence) < 0 ? IMG_RC_READ : 0;
}

int psGetFilePtr(ImgFileHandle* fh, int64_t* pos) {
  if (!fh || !pos) return IMG_RC_READ;
  off_t p = lseek(fh->fd, 0, SEEK_CUR);
  if (p < 0) return IMG_RC_READ;
  *pos = p;
  return 0;
}

void* psAlignedMalloc(size_t size) { return size ? malloc(size) : nullptr; }
void psAlignedFree(void* p, size_t) { free(p); }

LinkedList::~LinkedList() {
  for (Elem* e = head_; e;) {
    Elem* next = e->next;
    free(e->data);
    free(e);
    e = next;
  }
}

// The list copies the data, so the caller keeps its own buffer; the destructor frees both copy and
// element.
LinkedList::Elem* LinkedList::addElem(const void* data, size_t size) {
  if (!data || size == 0) {
    kvrTrace(0, const_cast<char*>("addElem: wrong params were provided."));
    return nullptr;
  }
  auto* e = static_cast<Elem*>(calloc(1, sizeof(Elem)));
  if (!e) {
    kvrTrace(0, const_cast<char*>("addElem: no memory to add the element."));
    return nullptr;
  }
  e->data = malloc(size);
  if (!e->data) {
    free(e);
    kvrTrace(0, const_cast<char*>("addElem: no memory to add the data."));
    return nullptr;
  }
  memcpy(e->data, data, size);
  e->size = size;
  if (tail_)
    tail_->next = e;
  else
    head_ = e;
  tail_ = e;
  ++count_;
  return e;
}

LinkedList::Elem* LinkedList::firstElem() { return cur_ = head_; }

// The walk uses one cursor held in the list, so two walks cannot be interleaved, and firstElem
// must start each one.
LinkedList::Elem* LinkedList::nextElem() {
  if (!cur_) return nullptr;
  return cur_ = cur_->next;
}
