// Small text utilities for names and command words: wildcard matching (Match),
// keyword abbreviations (Abbrev), word cutting (GetToken, GetQuotedToken) and
// the raw-byte printers of the trace (PrintStr, PrintStrToBuf).
// Re-entrant, no lock; narrow forms step through multibyte characters.
#pragma once

#include <cstdio>
#include <cwchar>

// A token of GetQuotedToken holds at most this many bytes (narrow) or
// characters (wide); the caller's buffer has room for one more.
constexpr unsigned MAX_QUOTED_TOKEN = 1279;

// 1 when the whole string matches the whole pattern, else 0. The caller picks
// the match-any and match-one codes ('*' and '?' from the command line, 0x18
// and 0x19 in server patterns); every other pattern character matches itself,
// compared by towupper when ignoreCase is nonzero. Lengths are in bytes
// (narrow) or characters (wide). Time is bounded by string x pattern length,
// whatever the pattern; 0 when the work memory cannot be allocated.
int Match(const char* string, unsigned stringLen, const char* pattern, unsigned patternLen,
          char matchAny, char matchOne, int ignoreCase);
int Match(const wchar_t* string, unsigned stringLen, const wchar_t* pattern, unsigned patternLen,
          wchar_t matchAny, wchar_t matchOne, int ignoreCase);

// 1 when word is an accepted abbreviation of keyword: not empty, not longer
// than the keyword, and equal to it (case-sensitively) over max(its length,
// minLen) characters; the whole keyword is accepted even when shorter than minLen.
int Abbrev(const char* word, const char* keyword, int minLen);
int Abbrev(const wchar_t* word, const wchar_t* keyword, int minLen);

// Copies the next blank-delimited word (at most size - 1 bytes or characters;
// a narrow multibyte character is never split) and leaves the cursor on the
// character that ended it. An empty token means the text is used up.
void GetToken(char** cursor, char* token, unsigned size);
void GetToken(wchar_t** cursor, wchar_t* token, unsigned size);

// Copies the next word into token (room for MAX_QUOTED_TOKEN + 1), honouring
// quotes: "a b" or 'a b' gives the text between the quotes; key="a b" is one
// token, quotes included. Returns 0, RC_QUOTE_ERROR (177) for unbalanced or
// misplaced quotes, RC_TOKEN_TOO_LONG (937) for a longer token; on failure the
// token is empty and the cursor is where the scan stopped.
int GetQuotedToken(char** cursor, char* token);
int GetQuotedToken(wchar_t** cursor, wchar_t* token);

// How PrintStr shows bytes; any other value shows characters as CF_CHAR does.
typedef int CharForm;
constexpr CharForm CF_EBCDIC = 0;   // EBCDIC translated to ASCII, then as characters
constexpr CharForm CF_CHAR = 1;     // printable bytes as characters, others as '.'
constexpr CharForm CF_HEX = 2;      // two hexadecimal digits a byte
constexpr CharForm CF_HEXDUMP = 3;  // hexadecimal, groups of 4 bytes, 32 bytes a line
constexpr CharForm CF_AUTO = 4;     // characters for single-byte text, else hexadecimal

// Prints count bytes of data to the stream, or into buf and terminates it.
// buf needs room for 3 x count + 1 bytes.
void PrintStr(FILE* stream, const unsigned char* data, int count, CharForm form);
void PrintStrToBuf(char* buf, const unsigned char* data, int count, CharForm form);
