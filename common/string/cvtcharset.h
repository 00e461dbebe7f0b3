// The ASCII/EBCDIC code-set conversion of names and verb fields. The tables
// are the system's own (neither is the inverse of the other) and are read
// by the verb layer's converters and by the trace printers' EBCDIC form.
#pragma once

// EBCDIC byte to ASCII byte, indexed by the EBCDIC byte.
extern const unsigned char ebcdictoascii[256];

// ASCII byte to EBCDIC byte, indexed by the ASCII byte.
extern const unsigned char asciitoebcdic[256];
