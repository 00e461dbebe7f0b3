// Text functions in both widths: narrow text (char, the locale's multibyte
// encoding) and wide text (wchar_t). One name serves both widths, and for two
// texts also the mixed pairs, converting the second text to the width of the
// first. Called by every unit; no locks. StrTok keeps its scan per thread.
#pragma once

#include <cstddef>
#include <cwchar>

// Characters a narrow text is converted to wide for the multibyte-aware
// searches, spans and the tokenizer: text beyond this is not seen by them.
constexpr size_t STR_CONV_MAXCHARS = 2302;

// Stored by StrCpy(wide, narrow) in place of a source that is not valid
// multibyte text (at most as many characters as the source has bytes).
extern const wchar_t STR_CONV_ERROR_TEXT[];  // L"Conversion error - invalid source!"

// ---- Lengths -----------------------------------------------------------
size_t StrLen(const char* s);     // bytes; null gives 0
size_t StrLen(const wchar_t* s);  // characters; null gives 0
// Null gives 0 for every length.
size_t StrLenInByte(const char* s);     // strlen
size_t StrLenInByte(const wchar_t* s);  // characters * sizeof(wchar_t)
size_t StrLenInChar(const char* s);     // characters; an invalid byte counts as one
size_t StrLenInChar(const wchar_t* s);

// ---- Copy and append ---------------------------------------------------
// The destination must hold the whole (converted) source.
wchar_t* StrCpy(wchar_t* dst, const wchar_t* src);
wchar_t* StrCpy(wchar_t* dst, const char* src);  // invalid source: error text
char* StrCpy(char* dst, const wchar_t* src);     // stops before an unconvertible character
char* StrCpy(char* dst, const char* src);        // null source: nothing copied, null

// As strncpy/wcsncpy: no terminator when the limit is reached. n counts
// destination elements (wide characters or bytes).
wchar_t* StrnCpy(wchar_t* dst, const wchar_t* src, size_t n);
wchar_t* StrnCpy(wchar_t* dst, const char* src, size_t n);
char* StrnCpy(char* dst, const wchar_t* src, size_t n);
char* StrnCpy(char* dst, const char* src, size_t n);

// Mixed forms append the converted text; a source that cannot be converted
// appends nothing.
wchar_t* StrCat(wchar_t* dst, const wchar_t* src);
wchar_t* StrCat(wchar_t* dst, const char* src);
char* StrCat(char* dst, const wchar_t* src);
char* StrCat(char* dst, const char* src);

// Appends at most n elements of the (converted) source and a terminator.
wchar_t* StrnCat(wchar_t* dst, const wchar_t* src, size_t n);
wchar_t* StrnCat(wchar_t* dst, const char* src, size_t n);
char* StrnCat(char* dst, const wchar_t* src, size_t n);
char* StrnCat(char* dst, const char* src, size_t n);

// New tagged memory holding first + (converted) second; frees first and
// returns the new text. Null (first kept) when either is null, the memory is
// short, or the second text cannot be converted; (wide, narrow) also gives
// null for an empty second text.
wchar_t* StrApp(wchar_t* first, const wchar_t* second);
wchar_t* StrApp(wchar_t* first, const char* second);
char* StrApp(char* first, const wchar_t* second);
char* StrApp(char* first, const char* second);

// A new copy in tagged memory (free with rvqFree); null for a null source or
// short memory. In the two-argument forms the first argument only selects the
// result type.
char* StrDup(const char* src);
wchar_t* StrDup(const wchar_t* src);
char* StrDup(char* sel, const char* src);
wchar_t* StrDup(wchar_t* sel, const wchar_t* src);
wchar_t* StrDup(wchar_t* sel, const char* src);
char* StrDup(char* sel, const wchar_t* src);

// ---- Comparison --------------------------------------------------------
// Mixed forms compare against the converted second text; an invalid narrow
// byte compares as a value no valid character has. Nulls: both 0, only the
// second 1, only the first -1.
int StrCmp(const wchar_t* a, const wchar_t* b);
int StrCmp(const wchar_t* a, const char* b);
int StrCmp(const char* a, const wchar_t* b);
int StrCmp(const char* a, const char* b);
int StrnCmp(const wchar_t* a, const wchar_t* b, size_t n);
int StrnCmp(const wchar_t* a, const char* b, size_t n);
int StrnCmp(const char* a, const char* b, size_t n);

// Case-insensitive by towupper. Nulls: both 0, only the second 1, only the
// first -1. A proper prefix sorts first (-1). StrniCmp: n characters, 0 = no limit.
int StriCmp(const wchar_t* a, const wchar_t* b);
int StriCmp(const wchar_t* a, const char* b);
int StriCmp(const char* a, const wchar_t* b);
int StriCmp(const char* a, const char* b);
int StrniCmp(const wchar_t* a, const wchar_t* b, size_t n);
int StrniCmp(const wchar_t* a, const char* b, size_t n);
int StrniCmp(const char* a, const char* b, size_t n);

// Collation of the locale, null rules of StriCmp.
int StrColl(const char* a, const char* b);
int StrColl(const wchar_t* a, const wchar_t* b);

// ---- Searches and spans ------------------------------------------------
// Narrow forms are multibyte-aware and return a pointer into the caller's text.
char* StrStr(const char* s, const char* find);  // null when either is null or empty
wchar_t* StrStr(const wchar_t* s, const wchar_t* find);
char* StrChr(const char* s, int c);
wchar_t* StrChr(const wchar_t* s, wchar_t c);
char* StriChr(const char* s, int c);  // either case of c
wchar_t* StriChr(const wchar_t* s, wchar_t c);
char* StrrChr(const char* s, int c);
wchar_t* StrrChr(const wchar_t* s, wchar_t c);
char* StrrChr(const char* s, int c, int* rc);  // rc 0, or RC_INVALID_MBCS for invalid text
wchar_t* StrrChr(const wchar_t* s, wchar_t c, int* rc);
size_t StrSpn(const char* s, const char* set);  // narrow: bytes of the run
size_t StrSpn(const wchar_t* s, const wchar_t* set);
size_t StrcSpn(const char* s, const char* set);
size_t StrcSpn(const wchar_t* s, const wchar_t* set);
char* StrpBrk(const char* s, const char* set);
wchar_t* StrpBrk(const wchar_t* s, const wchar_t* set);

// Tokenizer: a non-null text starts a scan, null continues this thread's scan.
// A scan started with one width must be continued with the same width.
char* StrTok(char* s, const char* delims);
wchar_t* StrTok(wchar_t* s, const wchar_t* delims);

// ---- Case mapping (in place) -------------------------------------------
void StrUpper(char* s);
void StrUpper(wchar_t* s);
void StrLower(char* s);
void StrLower(wchar_t* s);
void StrUpper7Bit(char* s);  // only a-z change
void StrUpper7Bit(wchar_t* s);
void StrLower7Bit(char* s);  // only A-Z change
void StrLower7Bit(wchar_t* s);
void StrnUpper(char* s, size_t n);  // the first n characters
void StrnUpper(wchar_t* s, size_t n);

// ---- Number parsing ----------------------------------------------------
long StrToL(const char* s, char** end, int base);
long StrToL(const wchar_t* s, wchar_t** end, int base);
unsigned long StrToUl(const char* s, char** end, int base);
unsigned long StrToUl(const wchar_t* s, wchar_t** end, int base);
long long StrToLL(const char* s, char** end, int base);
long long StrToLL(const wchar_t* s, wchar_t** end, int base);
unsigned long long StrToUll(const char* s, char** end, int base);
unsigned long long StrToUll(const wchar_t* s, wchar_t** end, int base);
double StrToD(const char* s, char** end);
double StrToD(const wchar_t* s, wchar_t** end);

// ---- Characters --------------------------------------------------------
// Classification by the locale; nonzero when true.
int IsSpace(char c);
int IsSpace(wchar_t c);
int IsAlpha(char c);
int IsAlpha(wchar_t c);
int IsDigit(char c);
int IsDigit(wchar_t c);
int IsLower(char c);
int IsLower(wchar_t c);
int IsUpper(char c);
int IsUpper(wchar_t c);
int IsPrint(char c);
int IsPrint(wchar_t c);
int IsAlnum(char c);
int IsAlnum(wchar_t c);
int IsCntrl(char c);
int IsCntrl(wchar_t c);
int IsGraph(char c);
int IsGraph(wchar_t c);
char ToLower(char c);
wchar_t ToLower(wchar_t c);
char ToUpper(char c);
wchar_t ToUpper(wchar_t c);

// 1 when no character changes by ToLower (ToUpper); 1 for null and empty.
int IsStrLower(const char* s);
int IsStrLower(const wchar_t* s);
int IsStrUpper(const char* s);
int IsStrUpper(const wchar_t* s);
// Narrow: 1 when every character is one byte (null 0, empty 1); wide: 0.
int IsSBCSStr(const char* s);
int IsSBCSStr(const wchar_t* s);

// The next character; null at the terminator or for null. An invalid narrow
// byte steps one byte.
char* CharAdv(const char* p);
wchar_t* CharAdv(const wchar_t* p);
// Bytes of the character at p: -1 invalid, 0 at the terminator; wide: 1.
int CharSize(const char* p);
int CharSize(const wchar_t* p);
// Stores one character at p in p's width. Returns the bytes stored (narrow)
// or 1 (wide; 0 for the terminator), -1 when c has no form in that width.
int CharConv(char* p, wchar_t c);
int CharConv(wchar_t* p, char c);
int CharConv(char* p, char c);

// Replaces every occurrence of one character by another, in place.
void ReplaceChar(char* s, char from, char to);
void ReplaceChar(wchar_t* s, wchar_t from, wchar_t to);
