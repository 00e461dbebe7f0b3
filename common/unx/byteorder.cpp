#include "common/unx/byteorder.h"

#include <cstdio>

void SetTwo(unsigned char* buf, unsigned short value) {
  buf[0] = static_cast<unsigned char>(value >> 8);
  buf[1] = static_cast<unsigned char>(value);
}

unsigned short GetTwo(const unsigned char* buf) {
  return static_cast<unsigned short>((buf[0] << 8) | buf[1]);
}

void SetFour(unsigned char* buf, unsigned value) {
  buf[0] = static_cast<unsigned char>(value >> 24);
  buf[1] = static_cast<unsigned char>(value >> 16);
  buf[2] = static_cast<unsigned char>(value >> 8);
  buf[3] = static_cast<unsigned char>(value);
}

unsigned GetFour(const unsigned char* buf) {
  return (static_cast<unsigned>(buf[0]) << 24) | (static_cast<unsigned>(buf[1]) << 16) |
         (static_cast<unsigned>(buf[2]) << 8) | static_cast<unsigned>(buf[3]);
}

void SetEight(unsigned char* buf, unsigned long long value) {
  SetFour(buf, pkGet64Hi(value));
  SetFour(buf + 4, pkGet64Lo(value));
}

unsigned long long GetEight(const unsigned char* buf) {
  return pkSet64(GetFour(buf), GetFour(buf + 4));
}

unsigned long long Incr64(unsigned long long value, unsigned n) { return value + n; }
unsigned long long Decr64(unsigned long long value, unsigned n) { return value - n; }
unsigned long long Add64(unsigned long long a, unsigned long long b) { return a + b; }
unsigned long long Sub64(unsigned long long a, unsigned long long b) { return a - b; }

unsigned long long Mul64(unsigned long long a, unsigned long long b, unsigned short*) {
  return a * b;
}

unsigned long long Div64(unsigned long long a, unsigned long long b, unsigned long long* rem) {
  if (a == 0 || b == 0) {
    if (rem) *rem = 0;
    return 0;
  }
  if (rem) *rem = a % b;
  return a / b;
}

double Div64byU64(unsigned long long a, unsigned long long b) {
  if (a == 0 || b == 0) return 0.0;
  return static_cast<double>(a) / static_cast<double>(b);
}

double Div64byU32(unsigned long long a, unsigned b) { return Div64byU64(a, b); }

unsigned Percent64(unsigned long long part, unsigned long long whole) {
  if (whole == 0) return 100;
  if (part == 0) return 0;
  // 128-bit product: part x 100 overflows 64 bits for parts above 2^64/100,
  // which byte counts of large file systems reach.
  unsigned __int128 p = static_cast<unsigned __int128>(part) * 100u / whole;
  return static_cast<unsigned>(p);
}

char* I64toCh(unsigned long long value, char* buf, unsigned short base) {
  const char* fmt = nullptr;
  switch (base) {
    case 10: fmt = "%llu"; break;
    case 16: fmt = "%llX"; break;
    case 8: fmt = "%llo"; break;
    default: return nullptr;
  }
  // 22 octal digits are the longest form of a 64-bit value.
  snprintf(buf, 23, fmt, value);
  return buf;
}

unsigned long long ChtoI64(const char* text, unsigned short base) {
  if (!text) return 0;
  const char* fmt = nullptr;
  switch (base) {
    case 10: fmt = "%llu"; break;
    case 16: fmt = "%llX"; break;
    case 8: fmt = "%llo"; break;
    default: return 0;
  }
  unsigned long long value = 0;
  if (sscanf(text, fmt, &value) != 1) return 0;
  return value;
}

unsigned long long pkMake64(unsigned value) { return value; }

unsigned long long pkSet64(unsigned hi, unsigned lo) {
  return (static_cast<unsigned long long>(hi) << 32) | lo;
}

unsigned pkGet64Hi(unsigned long long value) { return static_cast<unsigned>(value >> 32); }
unsigned pkGet64Lo(unsigned long long value) { return static_cast<unsigned>(value); }

dsUint160_t Set160(unsigned top, unsigned hi, unsigned mid, unsigned lo, unsigned bottom) {
  return dsUint160_t{top, hi, mid, lo, bottom};
}

dsUint160_t Make160(unsigned value) { return dsUint160_t{0, 0, 0, 0, value}; }
