// Big-endian fields for everything the system puts on the wire or into its
// own files, whatever the host's order, and the unsigned 64-bit and 160-bit
// helpers that go with them. Called everywhere; no lock, no state.
#pragma once

#include <cstdint>

// A 16-bit field is two bytes, most significant first; a 32-bit field four
// bytes, most significant first; a 64-bit field its high 32 bits followed by
// its low 32 bits, each big-endian. No alignment is required of the buffer.
void SetTwo(unsigned char* buf, unsigned short value);
unsigned short GetTwo(const unsigned char* buf);
void SetFour(unsigned char* buf, unsigned value);
unsigned GetFour(const unsigned char* buf);
void SetEight(unsigned char* buf, unsigned long long value);
unsigned long long GetEight(const unsigned char* buf);

// Arithmetic modulo 2^64.
unsigned long long Incr64(unsigned long long value, unsigned n);
unsigned long long Decr64(unsigned long long value, unsigned n);
unsigned long long Add64(unsigned long long a, unsigned long long b);
unsigned long long Sub64(unsigned long long a, unsigned long long b);
// The low 64 bits of a x b; the overflow flag is accepted and left unwritten.
unsigned long long Mul64(unsigned long long a, unsigned long long b, unsigned short* overflow);
// a / b with the remainder stored (when rem is not null); a or b 0 gives a
// quotient and a remainder of 0.
unsigned long long Div64(unsigned long long a, unsigned long long b, unsigned long long* rem);
// a / b in floating point; 0.0 when a or b is 0.
double Div64byU64(unsigned long long a, unsigned long long b);
double Div64byU32(unsigned long long a, unsigned b);
// part x 100 / whole, truncated; 100 when whole is 0, 0 when part is 0.
unsigned Percent64(unsigned long long part, unsigned long long whole);

// Base 10 ("%llu"), 16 ("%llX") or 8 ("%llo"). I64toCh returns buf, or null
// (nothing written) for any other base; buf needs room for 23 bytes.
char* I64toCh(unsigned long long value, char* buf, unsigned short base);
// 0 for any other base or for a text that holds no number.
unsigned long long ChtoI64(const char* text, unsigned short base);

unsigned long long pkMake64(unsigned value);
unsigned long long pkSet64(unsigned hi, unsigned lo);
unsigned pkGet64Hi(unsigned long long value);
unsigned pkGet64Lo(unsigned long long value);

// A 160-bit unsigned value: five 32-bit words, most significant first.
struct dsUint160_t {
  uint32_t top;
  uint32_t hi;
  uint32_t mid;
  uint32_t lo;
  uint32_t bottom;
};

dsUint160_t Set160(unsigned top, unsigned hi, unsigned mid, unsigned lo, unsigned bottom);
// Four zero words followed by the value.
dsUint160_t Make160(unsigned value);
