// Texts of the inter-client verbs: big-endian UCS-2 in the variable area
// behind a 16-bit offset and length descriptor, no tag in front; converted
// from and to the local code set. Caller buffers only; no lock.
#pragma once

// The text of the descriptor at descOff (the variable area at varOff) into
// out of outSize bytes, terminated; an empty field gives "". 136 when the
// field lies outside the verb, its length is odd, or the text does not fit
// in outSize - 1 bytes (out is then empty).
int dicuGetText(unsigned char* verb, unsigned varOff, unsigned descOff, char* out,
                unsigned outSize);
