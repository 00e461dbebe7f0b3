// Number formatting: counts with the thousands and decimal separators of the
// configured NUMBERFORMAT, right-aligned in columns; byte counts in the largest
// fitting unit; transfer rates in kilobytes per second; sizes typed with a
// unit letter. Works on the caller's buffers and reads thousand_sep and
// decimal_sep without a lock; numFormatUint64ToMegKB takes the message lock
// while it fetches the unit word.
#pragma once

#include <cwchar>

// Fault codes numStrFormat leaves in the first byte of out (null result); the
// first three add up when several apply.
constexpr unsigned char NUM_FMT_NO_DIGITS = 1;    // digit text is null
constexpr unsigned char NUM_FMT_TOO_LONG = 2;     // digit text longer than NUM_FMT_MAX_DIGITS
constexpr unsigned char NUM_FMT_BAD_WIDTH = 4;    // width below 2
constexpr unsigned char NUM_FMT_FIELD_FULL = 16;  // the number does not fit the field
constexpr unsigned NUM_FMT_MAX_DIGITS = 35;

// The digit text (an optional "-" and decimal digits) with decimal_sep before
// the last `decimals` digits and thousand_sep between groups of three, right-
// aligned in a field of width - 1 characters: out holds width bytes. Returns
// the number's first character inside out; null (fault code in out[0]) on a
// fault; null for a null out.
char* numStrFormat(const char* digits, char* out, unsigned char width, unsigned char decimals);

// The value right-aligned in width - 1 characters of out (width elements).
// Returns the number's first character; null for a null out, a width below
// 2, or a number longer than width - 1 (out is then the empty text).
char* numFormatInt32ToString(int value, char* out, unsigned char width, unsigned char decimals);
wchar_t* numFormatInt32ToString(int value, wchar_t* out, unsigned char width,
                                unsigned char decimals);
char* numFormatUint32ToString(unsigned value, char* out, unsigned char width,
                              unsigned char decimals);
wchar_t* numFormatUint32ToString(unsigned value, wchar_t* out, unsigned char width,
                                 unsigned char decimals);

// The value with thousand_sep between groups of three, not padded, into out
// of size elements. Returns out; null (out untouched) when the text and its
// terminator need more than size.
char* numFormatUint64ToString(unsigned long long value, char* out, unsigned char size);
wchar_t* numFormatUint64ToString(unsigned long long value, wchar_t* out, unsigned char size);

// A byte count in the largest unit from bytes to petabytes (steps of 1024; two
// decimals, truncated, above bytes) and the unit word of the catalogue
// (messages 15016-15019, 15178, 15179), right-aligned in width - 1
// characters; out holds width elements, the text is cut to them when the
// number and word need more. Returns the first non-blank character.
char* numFormatUint64ToMegKB(unsigned long long bytes, char* out, unsigned char width);
wchar_t* numFormatUint64ToMegKB(unsigned long long bytes, wchar_t* out, unsigned char width);

// Kilobytes per second with two decimals, no unit, into out of length
// elements (at most length - 1 characters and a terminator; nothing for a
// length below 1). 0.00 for a time of 0 or less; a rate too large for 64 bits
// shows the largest value.
void numCalcXferRate(unsigned long long bytes, double microseconds, char* out, int length);
void numCalcXferRate(unsigned long long bytes, double microseconds, wchar_t* out, int length);
// Kilobytes per second; 0 when the time is 0.
double numCalcOnlyXferRate(unsigned long long bytes, double microseconds);
// A progress percentage 0 to 99 on a curve that rises fast and flattens near
// the end; done is clamped to 0 .. total; 0 for a total of 0.
unsigned numCalcXferPercentage(double done, unsigned total);

// A size typed by a user: a number (0x hexadecimal, leading 0 octal, else
// decimal) and an optional unit letter B, K, M, G, T, P or E (either case,
// steps of 1024); characters after the letter are not examined. 0, or 109:
//   null or empty text, null out, no number, a minus sign: out untouched;
//   a number beyond 64 bits: out is the largest value;
//   a number at or above its unit's limit (2^54 for K ... 2^4 for E): out is 0;
//   an unknown unit letter: out is the number.
// The wide form gives 102 when the text cannot be had in narrow form.
int numFormatStringToUint64(const char* text, unsigned long long* out);
int numFormatStringToUint64(const wchar_t* text, unsigned long long* out);
