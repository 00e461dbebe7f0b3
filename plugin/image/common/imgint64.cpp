#include "plugin/image/common/imgint64.h"

#include <cctype>
#include <cstring>

dsStruct64_t dMake64(uint32_t low) { return {0, low}; }

dsStruct64_t dIncr64(dsStruct64_t x, uint32_t n) { return dFrom64(dTo64(x) + n); }

dsStruct64_t dDecr64(dsStruct64_t x, uint32_t n) { return dFrom64(dTo64(x) - n); }

dsStruct64_t dAdd64(dsStruct64_t a, dsStruct64_t b) { return dFrom64(dTo64(a) + dTo64(b)); }

dsStruct64_t dSub64(dsStruct64_t a, dsStruct64_t b) { return dFrom64(dTo64(a) - dTo64(b)); }

void dShiftR64(dsStruct64_t* x, unsigned n) {
  if (x && n < 64) *x = dFrom64(dTo64(*x) >> n);
}

void dShiftL64(dsStruct64_t* x, unsigned n) {
  if (x && n < 64) *x = dFrom64(dTo64(*x) << n);
}

dsStruct64_t dMul64(dsStruct64_t a, dsStruct64_t b, int* overflow) {
  // Shift and add: a is shifted left once per bit of b; a set bit shifted out
  // before a later bit of b is added means the product does not fit.
  uint64_t x = dTo64(a), y = dTo64(b), sum = 0;
  int over = 0;
  while (y) {
    if (y & 1) {
      uint64_t before = sum;
      sum += x;
      if (sum < before) over = 1;
    }
    y >>= 1;
    if (y) {
      if (x & (uint64_t(1) << 63)) over = 1;
      x <<= 1;
    }
  }
  if (overflow) *overflow = over;
  return dFrom64(sum);
}

dsStruct64_t dDiv64(dsStruct64_t a, dsStruct64_t b, dsStruct64_t* remainder) {
  uint64_t n = dTo64(a), d = dTo64(b);
  if (d == 0) {
    if (remainder) *remainder = {0, 0};
    return {0, 0};
  }
  // Long division by shifting and subtracting.
  uint64_t q = 0, r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = (r << 1) | ((n >> bit) & 1);
    if (r >= d) {
      r -= d;
      q |= uint64_t(1) << bit;
    }
  }
  if (remainder) *remainder = dFrom64(r);
  return dFrom64(q);
}

char* dI64toCh(dsStruct64_t x, char* text, int base) {
  if (!text || base != 10) return nullptr;
  char digits[24];
  int n = 0;
  uint64_t v = dTo64(x);
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return text;
}

dsStruct64_t dChtoI64(const char* text, int base) {
  if (!text || base < 2 || base > 36) return {0, 0};
  // Digits are read from the last character backwards.
  uint64_t v = 0, weight = 1;
  for (size_t i = strlen(text); i-- > 0;) {
    int c = static_cast<unsigned char>(text[i]);
    int d = isdigit(c) ? c - '0' : isalpha(c) ? tolower(c) - 'a' + 10 : 99;
    if (d >= base) return {0, 0};
    v += uint64_t(d) * weight;
    weight *= uint64_t(base);
  }
  return dFrom64(v);
}
