// Object-name and date conversions, and the library's level.
#include "api/common/apistruct.h"

#include <cstring>

#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"

namespace {

// Copies a name field that may lack its terminator, at most its size - 1.
template <size_t N, size_t M>
void copyName(char (&dst)[N], const char (&src)[M]) {
  static_assert(N == M);
  size_t n = strnlen(src, N - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

template <typename Dst, typename Src>
int convertName(Dst* dst, const Src* src) {
  if (dst == nullptr) return RC_INVALID_PARM;
  memset(dst, 0, sizeof *dst);
  if (src == nullptr) return RC_INVALID_PARM;
  copyName(dst->fs, src->fs);
  copyName(dst->hl, src->hl);
  copyName(dst->ll, src->ll);
  dst->objType = src->objType;
  return 0;
}

void fillLevel(kvrApiVersionEx* v) {
  if (v == nullptr) return;
  v->version = KVR_API_VERSION;
  v->release = KVR_API_RELEASE;
  v->level = KVR_API_LEVEL;
  v->subLevel = KVR_API_SUBLEVEL;
  if (v->stVersion >= 2) v->reserved = 0;
}

}  // namespace

int objName2kvrObjName(kvrObjName* dst, const S_rvqObjName* src) { return convertName(dst, src); }

int kvrObjName2objName(S_rvqObjName* dst, const kvrObjName* src) { return convertName(dst, src); }

void Date2RvqDate(rvqDate* dst, const nfDate* src) {
  dst->year = static_cast<uint16_t>(src->year[0] << 8 | src->year[1]);
  dst->month = src->mon;
  dst->day = src->day;
  dst->hour = src->hour;
  dst->minute = src->min;
  dst->second = src->sec;
}

void RvqDate2Date(nfDate* dst, const rvqDate* src) {
  dst->year[0] = static_cast<uint8_t>(src->year >> 8);
  dst->year[1] = static_cast<uint8_t>(src->year);
  dst->mon = src->month;
  dst->day = src->day;
  dst->hour = src->hour;
  dst->min = src->minute;
  dst->sec = src->second;
}

extern "C" {

void rvqQueryApiVersion(rvqApiVersion* v) {
  if (v == nullptr) return;
  v->version = KVR_API_VERSION;
  v->release = KVR_API_RELEASE;
  v->level = KVR_API_LEVEL;
}

void rvqQueryApiVersionEx(kvrApiVersionEx* v) { fillLevel(v); }

void kvrQueryApiVersionEx(kvrApiVersionEx* v) { fillLevel(v); }

}  // extern "C"
