// The ASCII/EBCDIC code-set conversion of names and verb fields. The table is
// the system's own (not the inverse of any ASCII-to-EBCDIC table) and is read
// by the verb layer's converters and by the trace printers' EBCDIC form.
#pragma once

// EBCDIC byte to ASCII byte, indexed by the EBCDIC byte.
extern const unsigned char ebcdictoascii[256];
