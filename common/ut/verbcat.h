// The verb catalogue (every verb's code, name, variable-area offset and fixed
// fields, from common/ut/verbs.def) and the verb tracer that prints any verb
// field by field. Read by the verb layer and the trace calls of every
// exchange; constant data, no lock. The codes alone are in verbcodes.h.
//
// Verb header as the tracer reads it (big-endian):
//   short:    [0..1] total length  [2] code 1-0xff (never 8)  [3] 0xA5
//   extended: [0..1] 0  [2] 8  [3] 0xA5  [4..7] code  [8..11] total length
// The fixed fields start right after the header (byte 4 or 12). A descriptor
// field is a 16-bit offset and a 16-bit length; the offset counts from the
// verb's variable-area offset, which the catalogue gives per verb.
#pragma once

// Field types. The catalogue uses all but VF_BYTES8 and VF_BYTES16.
enum verbFieldType_t : unsigned {
  VF_END = 0,      // ends a field list
  VF_U8 = 1,       // 1 byte
  VF_U16 = 2,      // 2 bytes
  VF_U32 = 3,      // 4 bytes
  VF_BYTES8 = 4,   // 8 raw bytes in place
  VF_DATE = 5,     // 7-byte nfDate
  VF_TEXT = 6,     // descriptor: text
  VF_BIN = 7,      // descriptor: raw bytes
  VF_UCS2 = 8,     // descriptor: UCS-2 text, length in bytes
  VF_BYTES16 = 9,  // 16 raw bytes in place
  VF_BYTES = 10,   // the row's length of raw bytes in place
  VF_HEX = 11,     // descriptor: raw bytes, shown as a formatted dump
};
constexpr unsigned VF_MAX = VF_HEX;

// One row of a field list (the lists are named after the verb, ArchIns_flds);
// a list ends with a row of type VF_END.
struct verbField_t {
  unsigned type;     // read as its low byte
  const char* name;  // null in the ending row
  unsigned length;   // read as 16 bits; bytes in place, VF_BYTES only
};

// One verb of the catalogue.
struct verbEntry_t {
  unsigned code;       // 0x01-0xff with the short header, larger with the extended one
  unsigned varOffset;  // from the first header byte
  const char* name;
  const verbField_t* fields;
};

constexpr int VERB_TABLE_COUNT = 354;
extern const verbEntry_t verbTable[VERB_TABLE_COUNT];

// The catalogue row of a code (first match in table order), or null.
const verbEntry_t* verbFindEntry(unsigned code);

// Where a verb's fixed fields end, counted from its first header byte: the
// header and every field of its list, packed. A received verb shorter than
// this cannot be read field by field. It is not the variable-area offset:
// reserved bytes may follow the fields, and for a few verbs the offset lies
// inside them. 0 for a code not in the catalogue.
unsigned verbFixedEnd(unsigned code);

// The verb's name, or "Unknown" for a code not in the catalogue.
const char* trVerbType(unsigned code);

// Prints the verb to the trace, one line per field. The verb buffer must hold
// the header and as many bytes as the header's total length says (the
// framing's guarantee); every field, offset and length inside is checked
// against that length, and nothing beyond it is read. Fields that carry a
// password (the verifiers of VerUpd, OpenReg and GetClientInfoResp, and the
// latter's LAN-free record) print as their length only.
void trPrintVerb(const char* file, unsigned line, unsigned char* verb);

// Does nothing: the verb layer calls it where a verb could be logged.
void trLogVerb(const char* file, unsigned line, int, unsigned char* verb);
