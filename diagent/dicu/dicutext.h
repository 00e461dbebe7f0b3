// Texts of the inter-client verbs: big-endian UCS-2 in the variable area
// behind a 16-bit offset and length descriptor, no tag in front; converted
// from and to the local code set. Caller buffers only; no lock.
#pragma once

#include <cstddef>

#include "common/cu/cuverb.h"

// The text of the descriptor at descOff (the variable area at varOff) into
// out of outSize bytes, terminated; an empty field gives "". 136 when the
// field lies outside the verb, its length is odd, it holds more than
// maxChars characters (0: no such limit), or the text does not fit in
// outSize - 1 bytes (out is then empty).
int dicuGetText(unsigned char* verb, unsigned varOff, unsigned descOff, char* out, unsigned outSize,
                unsigned maxChars = 0);
// The bytes of a binary field, at most max of them: 136 for a longer one or
// a field outside the verb; *n its length.
int dicuGetBin(unsigned char* verb, unsigned varOff, unsigned descOff, unsigned char* out,
               unsigned max, unsigned* n);

// One text field of a request: its descriptor and the buffer it goes into.
struct dicuTextField {
  unsigned desc;
  char* out;
  unsigned size;
};
// Every field whole (dicuGetText), or the first failure, traced under who
// with the field's descriptor; the fields after it are not read.
int dicuGetTexts(unsigned char* verb, unsigned varOff, const dicuTextField* fields, size_t n,
                 const char* who);

// Puts text (null or empty: a field of length 0) as UCS-2 at the end of the
// variable area and its descriptor at descOff; 136 when it cannot be
// converted (the field then stays empty).
int dicuPutText(CuBuild& b, unsigned descOff, const char* text);
