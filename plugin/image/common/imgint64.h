// 64-bit numbers as the image records carry them: a high and a low 32-bit
// word (dsStruct64_t), with the arithmetic the image code needs on them.
#pragma once

#include <cstdint>

#include "common/ut/piimgblk.h"

inline uint64_t dTo64(dsStruct64_t x) { return (uint64_t(x.hi) << 32) | x.lo; }
inline dsStruct64_t dFrom64(uint64_t v) { return {uint32_t(v >> 32), uint32_t(v)}; }

dsStruct64_t dMake64(uint32_t low);
dsStruct64_t dIncr64(dsStruct64_t x, uint32_t n);
dsStruct64_t dDecr64(dsStruct64_t x, uint32_t n);
dsStruct64_t dAdd64(dsStruct64_t a, dsStruct64_t b);
dsStruct64_t dSub64(dsStruct64_t a, dsStruct64_t b);
// Shift in place by 0 to 63 bits.
void dShiftR64(dsStruct64_t* x, unsigned n);
void dShiftL64(dsStruct64_t* x, unsigned n);
// a*b; *overflow is set when the product does not fit 64 bits.
dsStruct64_t dMul64(dsStruct64_t a, dsStruct64_t b, int* overflow);
// a/b with *remainder (b must not be 0).
dsStruct64_t dDiv64(dsStruct64_t a, dsStruct64_t b, dsStruct64_t* remainder);
// Decimal digits of x into text; null for any base but 10.
char* dI64toCh(dsStruct64_t x, char* text, int base);
// The number the text spells in the base; 0 when a character is not a digit
// of the base (or the base is not 2 to 36).
dsStruct64_t dChtoI64(const char* text, int base);
