// Blocks are compared by their 32-byte checksums only; the base itself is
// never read. The new file is mapped in windows of whole blocks, so a block
// never straddles two windows.
#include "common/dc/dcblock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "common/dc/ccbase.h"
#include "common/dc/ccblock.h"
#include "common/dc/dcdeltafile.h"
#include "common/dc/dshash.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "dcblock.cpp";

namespace {

using Fd = PsFd;

struct Unmap {
  void operator()(unsigned char* p) const { psFileUnmap(p); }
};

// Reads up to n bytes, stopping only at the end of the file: the bytes read,
// or -1 with errno.
ssize_t readFull(int fd, void* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = psRead(fd, static_cast<unsigned char*>(buf) + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The ADDs of [offset, offset + length) of the new file, read again from it.
int emitAddFrom(int newFile, unsigned long long offset, unsigned length, DcDeltaWriter* out) {
  unsigned char piece[DC_ADD_MAX];
  while (length > 0) {
    unsigned n = length > DC_ADD_MAX ? DC_ADD_MAX : length;
    if (psFileSeek64(newFile, offset, PS_SEEK_SET, nullptr) != 0) return RC_DC_DELTA_SHORT;
    ssize_t got = readFull(newFile, piece, n);
    if (got != static_cast<ssize_t>(n)) return RC_DC_DELTA_SHORT;
    if (int rc = out->add(piece, n)) {
      TRACE(TR_DELTA, "%s(): ERROR dsFieWrite() bytes '%d' != length '%d' rc=%d\n",
            "dcBlockEmitAdd", 0, static_cast<int>(n), rc);
      return rc;
    }
    offset += n;
    length -= n;
  }
  return 0;
}

// Where the checksum records of the base stand.
struct BaseRecords {
  int fd;
  bool exhausted = false;  // the base has no more blocks: every block from here is an ADD

  // 1 when the next record equals state, 0 when it differs or there is none;
  // 4517 for a record cut short, or a read failure's code.
  int matches(dcObject* obj, const unsigned* state, int* rc) {
    *rc = 0;
    if (exhausted) return 0;
    unsigned char rec[DS_HASH_BYTES];
    ssize_t got = readFull(fd, rec, sizeof rec);
    if (got < 0) {
      *rc = TransErrno(errno, "read");
      return 0;
    }
    if (got == 0) {
      exhausted = true;
      return 0;
    }
    if (got < static_cast<ssize_t>(sizeof rec)) {
      TRACE(TR_DELTA, "dcBlock2Delta: read bad block from base file; size = %d\n",
            static_cast<int>(got));
      *rc = RC_DC_DELTA_SHORT;
      return 0;
    }
    unsigned words[DS_HASH_WORDS];
    memcpy(words, rec, sizeof words);
    return ccHashValuesEqual(obj, words, state);
  }
};

int diffBlocks(dcObject* obj, int checksumFile, int newFile, unsigned long long newSize,
               DcDeltaWriter* out) {
  unsigned blockSize = 0;
  ssize_t got = readFull(checksumFile, &blockSize, CC_BLOCK_FILE_HEADER);
  if (got < 0) return TransErrno(errno, "read");
  // The block size comes from the file: 0 would never advance, and a larger
  // block than a window cannot be mapped whole.
  if (got < static_cast<ssize_t>(CC_BLOCK_FILE_HEADER) || blockSize == 0 ||
      blockSize > CC_MAX_BLOCK_SIZE)
    return RC_DC_DELTA_SHORT;
  const unsigned window = ccGetMappingSize(obj, blockSize, newSize);
  BaseRecords base{checksumFile};
  for (unsigned long long offset = 0; offset < newSize;) {
    unsigned long long left = newSize - offset;
    unsigned n = left < window ? static_cast<unsigned>(left) : window;
    std::unique_ptr<unsigned char, Unmap> view(ccMapWindow(newFile, offset, n));
    if (!view) return RC_DC_MAP_FAILED;
    for (unsigned p = 0; p < n; p += blockSize) {
      unsigned len = n - p < blockSize ? n - p : blockSize;
      unsigned state[DS_HASH_WORDS];
      dsHashSeed(state);
      dsHash32(view.get() + p, len, state);
      int rc = 0;
      if (base.matches(obj, state, &rc)) {
        if ((rc = out->copy(offset + p, len)) != 0) {
          TRACE(TR_DELTA, "dcBlock2Delta: copy emit returned rc=%d\n", rc);
          return rc;
        }
      } else if (rc != 0) {
        return rc;
      } else if ((rc = emitAddFrom(newFile, offset + p, len, out)) != 0) {
        TRACE(TR_DELTA, "dcBlock2Delta: block emit returned rc=%d\n", rc);
        return rc;
      }
    }
    offset += n;
  }
  return out->end();
}

}  // namespace

int dcBlockEmitAdd(dcObject* obj, unsigned long long fileOffset, unsigned length, int newFile,
                   int deltaFile) {
  if (!obj || newFile < 0 || deltaFile < 0) return RC_INVALID_PARM;
  std::unique_ptr<DcDeltaWriter> out(new (std::nothrow) DcDeltaWriter(deltaFile));
  if (!out) return RC_NO_MEMORY;
  int rc = emitAddFrom(newFile, fileOffset, length, out.get());
  return rc != 0 ? rc : out->flush();
}

int dcBlock2Delta(dcObject* obj, const char* checksumPath, const char* newPath,
                  const char* deltaPath, unsigned long long newSize) {
  if (!obj || !checksumPath || !newPath || !deltaPath) return RC_INVALID_PARM;
  // The checksum file is the cache's, in the user's directory: never through a link.
  Fd sums(psOpen(checksumPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (sums.fd < 0) return TransErrno(errno, "open");
  Fd delta(psOpen(deltaPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (delta.fd < 0) {
    int rc = TransErrno(errno, "open");
    TRACE(TR_DELTA, "dcHPCPDiff: ERROR - delta file %s already exists!\n", deltaPath);
    return rc;
  }
  std::unique_ptr<DcDeltaWriter> out(new (std::nothrow) DcDeltaWriter(delta.fd));
  int rc = out ? out->header() : RC_NO_MEMORY;
  if (rc == 0) {
    Fd cur(psOpen(newPath, O_RDONLY | O_CLOEXEC));
    rc = cur.fd < 0 ? TransErrno(errno, "open")
                    : diffBlocks(obj, sums.fd, cur.fd, newSize, out.get());
  }
  if (psClose(delta.release()) != 0 && rc == 0) rc = RC_DC_DELTA_WRITE;
  if (rc != 0) {
    TRACE(TR_DELTA, "dcBlock2Delta: Exiting with rc = %d\n", rc);
    psUnlink(deltaPath);  // made here, exclusively: a delta file that exists is complete
  }
  return rc;
}
