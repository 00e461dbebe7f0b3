// Name helpers shared by many subsystems: path compression for display,
// file-space comparison and its display form, byte-wise conversion to and from
// two-byte code units, and the case bit map with which a name is upper-cased
// for the server and later given back its mixed case. No state, no locks.
#pragma once

#include <cwchar>
#include <string>

// Shortens an over-long path in place for display: the head up to the second
// '/', then "...", then as many trailing components as stay below maxLen
// bytes. A path that fits, or that cannot be shortened, is left alone; the
// result is never longer than the path was.
void strCompressPathName(char* path, unsigned short maxLen);

// Removes trailing white space in place (multibyte-aware); blanks become "".
void strStripTrailingSpaces(char* text);

// File-space name comparisons (StrCmp/StriCmp order). A null name sorts before
// any text; two nulls are equal.
int strStrCmpFS(char* a, char* b);
int strStrCmpFS(char* a, wchar_t* b);
// caseSensitive 1: StrCmp, anything else: StriCmp.
int strStrCmpFS(char* a, char* b, int caseSensitive);
// Compares the first n bytes of a, taken as a text of their own, with all of b.
int strStrnCmpFS(char* a, char* b, unsigned n);

// The file space to show in front of path: "" for a null file space; fs when
// path is a non-empty text not beginning with '/'; otherwise "" for fs "/" (so
// that the delimiter is not doubled) and fs for any other file space.
char* strCheckRoot(char* fs, char* path);

// Each byte of text becomes the big-endian code unit {0, byte}; stops at the
// end of text (textLen is not used). Only whole units that fit in outSize bytes
// are written; *outLen gets the bytes written. 0, RC_INVALID_PARM for a null
// pointer, RC_FILE_NAME_TOO_LONG when the text did not fit.
int strLocalToUcs(char* text, unsigned textLen, char* out, unsigned outSize, unsigned* outLen);
// The second byte of each two-byte unit of ucs[0, ucsLen), terminated; *outLen
// gets the characters written. Writes at most outSize bytes, terminator
// included. 0, RC_INVALID_PARM, or RC_FILE_NAME_TOO_LONG when cut short.
int strUcsToLocal(char* ucs, unsigned ucsLen, char* out, unsigned outSize, unsigned* outLen);

// Replaces the one-byte character from by to among the first n characters,
// stopping early at the end of the text. Multibyte characters stay whole.
void strConvertChar(char* text, char from, char to, unsigned n);

// Case bit map, as made by UpperCase and read by MixCase:
//   byte 0 bits 0-1: mode CASE_ALL_UPPER (nothing to restore), CASE_MIXED (letter
//   bits follow) or CASE_ALL_LOWER;
//   from bit 2 of byte 0 on, then bits 0-7 of each following byte: one bit per
//   letter of the name in order, set when the letter was lower case.
// A letter is a one-byte character that IsAlpha accepts or whose ToLower or
// ToUpper form differs from it; multibyte characters take no bit. The map's
// length is 1 in modes 0 and 2; in mode 1 the bytes the bits use. The map
// needs (letters + 2 + 7) / 8 bytes at most.
constexpr unsigned char CASE_ALL_UPPER = 0;
constexpr unsigned char CASE_MIXED = 1;
constexpr unsigned char CASE_ALL_LOWER = 2;
constexpr unsigned char CASE_MODE_MASK = 0x03;

// Upper-cases name in place and writes its case bit map and the map's length.
// The last argument has no effect.
void UpperCase(char* name, unsigned char* map, int* mapLen, int unused);
// Gives an upper-cased name back its case from the map. Mode 2 lower-cases the
// whole name: through the locale (StrLower) when byteWise is 0, else byte by
// byte. The walk follows the name; mapLen does not change it.
void MixCase(char* name, unsigned char* map, unsigned char mapLen, int byteWise);

// Encloses a non-empty text that holds a blank or a tab, and is not already
// both begun and ended by '"', in double quotes in place; the buffer must hold
// two more characters.
void InQuotes(char* text);
void InQuotes(wchar_t* text);

// text with every control byte (0x01-0x1F, 0x7F) written out as "\ooo": what
// a terminal is shown of a name any user chose, so that it cannot move the
// cursor or send the terminal commands. Null gives the empty text.
std::string strEscapeControls(const char* text);
