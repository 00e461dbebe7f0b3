// Text helpers of the administrative client's command line and command loop:
// case folding and copying that respect quotes, tokens, and stripping a
// character pair. Pure functions over the caller's buffers (ParseString reads
// macrolevel).
#pragma once

#include <cstddef>

// "a"-"z" to upper case except between a pair of matching quotes (a single
// or double quote opens, the same character closes).
void UpperCase(char* text);

// Copies src to dst (they may be the same buffer), tracking quotes as
// UpperCase does. Inside a macro (macrolevel >= 1) "/*" outside quotes starts
// a comment that runs to "*/"; comments are dropped. The number of characters
// kept; -1 when a quote is left open, -2 when a comment is.
int ParseString(char* dst, const char* src);

// The n-th token (from 1) of src into dst (at most max - 1 characters):
// tokens are separated by white space; one that starts with a quote runs to
// the matching quote and keeps both (empty without a closing quote); any
// other runs over printable characters and stops before a quote. An absent
// token gives "".
void GetAToken(char* dst, const char* src, int n, size_t max);

// src without a leading and a trailing ch when it has at least 3 characters
// and starts and ends with ch; else src whole.
void stripChar(char* dst, const char* src, char ch);
