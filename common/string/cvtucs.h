// UCS-2 text of the verbs: the wire form (two bytes a character, big-endian)
// turned into the platform's wide characters in place. Called by the verb
// tracer and the inter-client unpackers; no lock, caller buffers only.
#pragma once

#include <cwchar>

// The most characters Cvt2PsUcs converts; a longer text is cut there.
constexpr int CVT_UCS_MAX_CHARS = 8191;

// buf holds big-endian 2-byte units ended by a zero unit; they are rewritten
// in place as wide characters with a terminator. The buffer must have room
// for four bytes per character plus the terminator. An empty text stays empty.
void Cvt2PsUcs(wchar_t* buf);

// The reverse: the wide text (terminator included) rewritten in place as
// big-endian 2-byte units, the low 16 bits of each character. This form cuts
// the text at CVT_UCS_MAX_CHARS characters.
void Cvt2NfUcs(wchar_t* text);
// The same through the caller's work buffer, which holds two bytes per
// character and the terminator unit; no limit beyond the caller's.
void Cvt2NfUcs(wchar_t* text, unsigned char* work);
// Swaps the two low-order bytes of each character in place up to the
// terminator.
void Cvt2LocalUcs(wchar_t* text);
