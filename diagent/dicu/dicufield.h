// Texts of the inter-client verbs where a long text is cut rather than
// refused: the restore, progress and file-space codecs take what fits and
// end the text at a whole character. Caller buffers only; no lock.
#pragma once

#include "common/cu/cuverb.h"

// The text of the descriptor at descOff (the variable area at varOff) into
// out of outSize bytes, terminated and cut at a whole character of the local
// code set when it does not fit. 136 when the field lies outside the verb or
// its length is odd, or a character has no local form (out is then empty).
int dicuGetTextCut(unsigned char* verb, unsigned varOff, unsigned descOff, char* out,
                   unsigned outSize);

// Puts text as big-endian UCS-2 (the low 16 bits of each wide character) at
// the end of the variable area and its descriptor at descOff, at most
// maxBytes of it (cut at a whole character). Null or empty: a field of
// length 0 at the running offset. 136 when the text is not valid in the
// local code set (the field then stays empty); the bytes placed in *placed.
int dicuPutUcs(CuBuild& b, unsigned descOff, const char* text, unsigned maxBytes,
               unsigned* placed = nullptr);
