// Small helpers: yes/no words, the eight-digit hashed name of a text (per-server
// password files are named after it), the next meaningful line of a list file,
// and numbers in fixed-width fields. No state, no locks.
#pragma once

#include <cstdio>
#include <cwchar>

// The toggle words, each between blanks.
extern const char yesToggles[];
extern const char noToggles[];

// utilParseToggle's answer for a word in neither list (also for null, empty,
// over-long words and words holding a blank).
constexpr int TOGGLE_UNKNOWN = -9999;
// Longest toggle word looked up.
constexpr size_t TOGGLE_WORD_MAX = 29;

// yes when the word, upper-cased, is a yes word; no when a no word.
int utilParseToggle(const char* word, int yes, int no);

// Eight decimal digits derived from the first 64 bytes of text, units digit
// first, and a terminator into out (9 bytes). A null text hashes as "".
void utGenerateHashedName(char* text, char* out);
// One step of the hash over one byte; the running value is kept to 32 bits.
void utGenerateCRC(unsigned long* crc, char byte);

// The next line that is neither blank nor a comment ('*' as its first
// character that is not white space), at most size - 1 bytes, without its final
// line feed (else its final carriage return); leading white space is kept.
// *lineCounter (when given) counts every line read. Null at the end of the
// file, and for a null buffer or file or a size below 2. The last two
// arguments have no effect.
char* utGetNextLine(char* buf, unsigned size, FILE* f, int* lineCounter, int unused1, int unused2);
// pkFopen; on success *lineCounter (when given) becomes 0.
FILE* utFileOpen(const char* path, const char* mode, int* lineCounter, int* unused);

// value with "%lu" into buf (room for 11 bytes); returns buf (null for null).
char* ul2a(char* buf, unsigned value);

// The value right-aligned in buf[0, size), blanks to the left, the last
// `decimals` digits behind decimal_sep and thousand_sep between groups of three.
// Returns the first character of the number; null for a null buffer, a size
// below 2, negative decimals, or a number that does not fit.
char* i64toca(unsigned long long value, char* buf, int size, int decimals);
// The same into a wide buffer of size characters; returns the number's
// position in it. When memory is short the buffer gets "OUT OF MEMORY" (cut to
// fit) and the result is null.
wchar_t* i64toca(unsigned long long value, wchar_t* buf, int size, int decimals);
