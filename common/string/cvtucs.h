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
