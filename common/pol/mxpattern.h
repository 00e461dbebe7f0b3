// Wildcard pattern engine of the include/exclude statements: compiles a pattern
// once into a program of 32-bit words, matches full names against a program,
// shows a program as text and fills the special-character sets. Called by the
// include/exclude list, binding and the directory scan; keeps no state, no lock.
#pragma once

#include <cstdint>
#include <cwchar>

// The wildcard characters of one platform; 0 in a character field = none.
struct specialchars {
  wchar_t oneChar;     // matches exactly one character
  wchar_t multiChar;   // any run of characters inside one directory level
  wchar_t dirSep;      // directory separator
  wchar_t driveSep;    // drive separator
  wchar_t classOpen;   // starts a character class
  wchar_t rangeMark;   // inside a class, joins two characters into a range
  wchar_t classClose;  // ends a character class
  wchar_t escape;      // inside a class, takes the next character literally
  wchar_t dirWild;     // three in a row ("...") match any number of levels
  wchar_t netName1;    // first of the two characters that begin a network name
  wchar_t netName2;    // second of them
  wchar_t multiChar2;  // shown for drive and network closures
  int32_t anchorRule;  // 1: a pattern not starting with dirSep matches at any
                       // depth; 0: from the start only, "..." may lead
  int32_t setCode;     // the platform code the set was made for (11..24)
};
static_assert(sizeof(specialchars) == 56, "fourteen 32-bit fields");

// Compiled program layout (32-bit words in the machine's byte order, in process
// memory only):
//   word 0: minimum name length (int16) then closure count (int16)
//   elements, the low byte of the first word is the code:
//     0x80 literal run   count n, then n characters
//     0x20 one character none
//     0x08 "*"           none
//     0x04 "..."         none
//     0x40 class         filler words 0x6f6f (skipped), member count m,
//                        range marks (bit 31 - k%32: members k, k+1 are a range),
//                        m members
//     0x10 drive or network-name closure (never compiled here; understood)
//     0x00 end
constexpr uint32_t MX_LITERAL = 0x80;
constexpr uint32_t MX_ONECHAR = 0x20;
constexpr uint32_t MX_MULTI = 0x08;
constexpr uint32_t MX_DIRWILD = 0x04;
constexpr uint32_t MX_CLASS = 0x40;
constexpr uint32_t MX_DRIVENET = 0x10;
constexpr uint32_t MX_END = 0x00;
constexpr uint32_t MX_CLASS_FILLER = 0x6f6f;

// Compile kinds: the NAS set (code 24) and the four-dot directory wildcard.
constexpr unsigned char MX_KIND_NAS = 45;
constexpr unsigned char MX_KIND_FOURDOT = 7;

// Cleared by the programming interface when its caller asks for case-sensitive
// matching; written only during its start-up. Initially 1.
extern int APIcaseInSensitive;

// Fills set for platform code 11, 12, 18 and 20..24 and returns 0; any other
// code gives RC_INVALID_PARM (109) and leaves the set untouched.
int mxSetSpecialChars(int code, specialchars* set);

// Compiles pattern into out (outSize bytes); *outLen receives the bytes used.
// The set argument is not used: the standard set (code 12) is, or the NAS set
// when kind is MX_KIND_NAS. Returns 0, 146 (program does not fit outSize, or
// more than 32767 closures or minimum characters), 147 (unfinished class or
// escape, or the pattern ends after "..."), 148 ("..." not followed by the
// separator), 149 ("..." not preceded by it), 109 for a null argument. On
// failure out holds a partial program to be discarded.
int mxCompile(const wchar_t* pattern, void* out, int outSize, int* outLen, specialchars set,
              unsigned char kind);
// Narrow pattern (the locale's multibyte text; a byte that starts no character
// stands for itself); 102 when the wide copy cannot be allocated.
int mxCompile(const unsigned char* pattern, void* out, int outSize, int* outLen, specialchars set,
              unsigned char kind);
inline int mxCompile(const char* pattern, void* out, int outSize, int* outLen, specialchars set,
                     unsigned char kind) {
  return mxCompile(reinterpret_cast<const unsigned char*>(pattern), out, outSize, outLen, set,
                   kind);
}

// 1 when the whole name matches the program, else 0. caseFlag nonzero: the name
// lives on a case-sensitive file system. Names of any length are matched; the
// work is bounded by (elements x name length) whatever the pattern. 0 also
// when the work memory of a long name cannot be had (logged).
int mxMatch(const void* compiled, const wchar_t* name, specialchars set, int caseFlag);
int mxMatch(const void* compiled, const char* name, specialchars set, int caseFlag);

// 1 when the name could be the beginning of a name the program matches.
int partialMatch(const void* compiled, const wchar_t* name, specialchars set, int caseFlag);
int partialMatch(const void* compiled, const char* name, specialchars set, int caseFlag);

// Writes the program's text (standard set characters, ranges spelled out,
// relative patterns with their anchoring "/.../") into out as multibyte text.
// The text compiles back to a program that matches the same names: class
// characters are escaped, and a range over the separator keeps its bounds.
// Each character, the terminator included, counts 4 bytes against outSize.
// Returns 0, 102 (no memory), 109 (unknown element code or null argument),
// 146 (text too long).
int mxDisplayPattern(const void* compiled, char* out, int outSize);
