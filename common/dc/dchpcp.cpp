// The byte differencer: a table of the first base position of every window
// hash, a scan of the new file that rolls the hash one byte at a time, and a
// look-behind that joins a COPY to the one before it when the base bytes
// allow.
#include "common/dc/dchpcp.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "common/mem/rvqmem.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "dchpcp.cpp";

dcRollingHash KRInit(uint32_t window, uint32_t modulus) {
  dcRollingHash kr{modulus, window, 1 % modulus, (modulus & (modulus - 1)) == 0 ? modulus - 1 : 0};
  for (uint32_t i = 0; i < window; i++)
    kr.power = static_cast<uint32_t>((kr.power * 256ull) % modulus);
  return kr;
}

// A power-of-two modulus (the fixed settings) reduces by a mask, which gives
// the same numbers as the division.
uint32_t KRHash(const dcRollingHash& kr, const unsigned char* window) {
  uint32_t h = 0;
  if (kr.mask) {
    for (uint32_t i = 0; i < kr.window; i++) h = (window[i] + h * 256u) & kr.mask;
  } else {
    for (uint32_t i = 0; i < kr.window; i++) h = (window[i] + h * 256u) % kr.modulus;
  }
  return h;
}

uint32_t KRHashInc(const dcRollingHash& kr, uint32_t hash, unsigned char out, unsigned char in) {
  if (kr.mask) return (in - ((out * kr.power) & kr.mask) + 256u * hash) & kr.mask;
  uint32_t drop = static_cast<uint32_t>((out * static_cast<uint64_t>(kr.power)) % kr.modulus);
  return (in - drop + 256u * hash) % kr.modulus;
}

namespace {

struct FreeDeleter {
  void operator()(void* p) const { dsFree(p); }
};

// The bytes from a and b that are equal, at most limit.
uint64_t matchLength(const unsigned char* a, const unsigned char* b, uint64_t limit) {
  uint64_t i = 0;
  while (i + 8 <= limit) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) break;
    i += 8;
  }
  while (i < limit && a[i] == b[i]) i++;
  return i;
}

// Holds the last COPY until the next one shows whether the two can be one:
// COPYs reach it only while no literal run is pending, so a held COPY and the
// next one are always adjacent in the new file.
class CopyLookBehind {
 public:
  CopyLookBehind(const unsigned char* base, DcDeltaWriter* out) : base_(base), out_(out) {}

  int hold(uint64_t offset, uint64_t length) {
    if (held_) {
      // base[offset - L, offset) equal to the held range: the held bytes can
      // come from just before the new range, so one COPY serves both.
      if (length_ <= offset && (offset_ + length_ == offset ||
                                memcmp(base_ + offset - length_, base_ + offset_, length_) == 0)) {
        offset_ = offset - length_;
        length_ += length;
        return 0;
      }
      if (int rc = flush()) return rc;
    }
    held_ = true;
    offset_ = offset;
    length_ = length;
    return 0;
  }

  int flush() {
    if (!held_) return 0;
    held_ = false;
    return out_->copy(offset_, length_);
  }

 private:
  const unsigned char* base_;
  DcDeltaWriter* out_;
  bool held_ = false;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

// Unsigned entries, so that positions of a base over 2 GiB stay positions:
// none reaches kNoPosition, as the base is below 4 GiB.
constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

// Table of T entries: the first base position whose window hashes there, or
// kNoPosition. The window ending at the base's last byte is not indexed. The
// hash runs kAhead positions in front of the stores so that the entry a
// store needs is fetched into the cache while the ones before it are made:
// the table is larger than the cache and its entries are reached at random.
void buildHashList(const dcRollingHash& kr, const unsigned char* base, uint64_t baseSize,
                   uint32_t* table, uint32_t entries) {
  for (uint32_t i = 0; i < entries; i++) table[i] = kNoPosition;
  if (baseSize <= kr.window) return;
  constexpr uint64_t kAhead = 16;
  uint32_t ahead[kAhead];  // ahead[q % kAhead]: the hash of the window at q
  const uint64_t count = baseSize - kr.window;
  uint32_t h = KRHash(kr, base);
  ahead[0] = h;
  uint64_t q = 1;
  for (; q < count && q < kAhead; q++) {
    h = KRHashInc(kr, h, base[q - 1], base[q + kr.window - 1]);
    ahead[q % kAhead] = h;
    __builtin_prefetch(table + h, 1);
  }
  for (uint64_t p = 0; p < count; p++) {
    uint32_t hp = ahead[p % kAhead];
    if (q < count) {
      h = KRHashInc(kr, h, base[q - 1], base[q + kr.window - 1]);
      ahead[q % kAhead] = h;
      __builtin_prefetch(table + h, 1);
      q++;
    }
    if (table[hp] == kNoPosition) table[hp] = static_cast<uint32_t>(p);
  }
}

}  // namespace

int dcHPCPDiffBuffers(const dcDiffSettings* settings, const unsigned char* base, uint64_t baseSize,
                      const unsigned char* newData, uint64_t newSize, DcDeltaWriter* out) {
  if (!settings || !out || (!base && baseSize) || (!newData && newSize)) return RC_INVALID_PARM;
  const uint32_t W = settings->windowLength;
  const uint32_t T = settings->hashTableSize;
  if (W == 0 || T == 0) return RC_INVALID_PARM;
  if (baseSize >= DC_DIFF_MAX_FILE || newSize >= DC_DIFF_MAX_FILE) return RC_DC_FILE_TOO_LARGE;

  std::unique_ptr<uint32_t, FreeDeleter> table(
      static_cast<uint32_t*>(dsMalloc(sizeof(uint32_t) * static_cast<size_t>(T))));
  if (!table) return RC_NO_MEMORY;
  const dcRollingHash kr = KRInit(W, T);
  buildHashList(kr, base, baseSize, table.get(), T);

  int rc = out->header();
  CopyLookBehind held(base, out);
  uint64_t pos = 0, runStart = 0;
  uint64_t hashedAt = ~0ull;  // the position whose window h is the hash of
  uint32_t h = 0;
  while (rc == 0 && pos + W < newSize) {
    if (pos > 0 && hashedAt == pos - 1)
      h = KRHashInc(kr, h, newData[pos - 1], newData[pos + W - 1]);
    else
      h = KRHash(kr, newData + pos);
    hashedAt = pos;
    uint32_t b = table.get()[h];
    uint64_t L = 0;
    if (b != kNoPosition) {
      uint64_t limit = newSize - pos;
      if (baseSize - static_cast<uint64_t>(b) < limit) limit = baseSize - static_cast<uint64_t>(b);
      L = matchLength(newData + pos, base + b, limit);
    }
    if (L < W) {
      pos++;
      continue;
    }
    if (runStart < pos) {
      if ((rc = held.flush()) == 0) rc = out->add(newData + runStart, pos - runStart);
    }
    if (rc == 0) rc = held.hold(static_cast<uint64_t>(b), L);
    pos += L;
    runStart = pos;
  }
  if (rc == 0) rc = held.flush();
  if (rc == 0 && runStart < newSize) rc = out->add(newData + runStart, newSize - runStart);
  if (rc == 0) rc = out->end();
  return rc;
}

namespace {

// A read-only mapping of a whole file, unmapped on leaving.
struct Mapped {
  unsigned char* addr = nullptr;
  unsigned long long size = 0;
  ~Mapped() { psFileUnmap(addr); }
};

}  // namespace

int dcHPCPDiff(const dcDiffSettings* settings, const char* basePath, const char* newPath,
               const char* deltaPath) {
  if (!settings || !basePath || !newPath || !deltaPath) return RC_INVALID_PARM;
  Mapped base, cur;
  int rc = 0;
  base.addr = psFileMap(const_cast<char*>(basePath), &base.size, &rc);
  if (rc != 0) {
    TRACE(TR_DELTA, "dcHPCPDiff: unable to map base file %s, rc=%d\n", basePath, rc);
    return RC_DC_MAP_FAILED;
  }
  if (base.size >= DC_DIFF_MAX_FILE) return RC_DC_FILE_TOO_LARGE;
  cur.addr = psFileMap(const_cast<char*>(newPath), &cur.size, &rc);
  if (rc != 0) {
    TRACE(TR_DELTA, "dcHPCPDiff: unable to map file %s, rc=%d\n", newPath, rc);
    return rc;
  }
  if (cur.size >= DC_DIFF_MAX_FILE) return RC_DC_FILE_TOO_LARGE;

  int fd = psOpen(deltaPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) {
    TRACE(TR_DELTA, "dcHPCPDiff: ERROR - delta file %s already exists!\n", deltaPath);
    return RC_DC_DELTA_CREATE;
  }
  std::unique_ptr<DcDeltaWriter> out(new (std::nothrow) DcDeltaWriter(fd));
  rc = out ? dcHPCPDiffBuffers(settings, base.addr, base.size, cur.addr, cur.size, out.get())
           : RC_NO_MEMORY;
  if (psClose(fd) != 0 && rc == 0) rc = RC_DC_DELTA_WRITE;
  if (rc != 0) {
    TRACE(TR_DELTA, "dcHPCPDiff: Exiting with rc = %d\n", rc);
    psUnlink(deltaPath);
  }
  return rc;
}
