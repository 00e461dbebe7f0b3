// The verb catalogue (every verb's code, name, variable-area offset and fixed
// fields, from common/ut/verbs.def), the verb tracer that prints any verb
// field by field, and the table of server builds. Read by the verb layer and
// the trace calls of every exchange; constant data, no lock.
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

// The verb codes by name: VB_SignOn, VB_diBackup, ...
#define VERB(list, name, code, varOffset) constexpr unsigned VB_##name = code;
#define FIELD(offset, type, name)
#define FIELD_BYTES(offset, name, n)
#define END_VERB()
#include "common/ut/verbs.def"
#undef VERB
#undef FIELD
#undef FIELD_BYTES
#undef END_VERB

// The catalogue row of a code (first match in table order), or null.
const verbEntry_t* verbFindEntry(unsigned code);

// The verb's name, or "Unknown" for a code not in the catalogue.
const char* trVerbType(unsigned code);

// Prints the verb to the trace, one line per field. The verb buffer must hold
// the header and as many bytes as the header's total length says (the
// framing's guarantee); every field, offset and length inside is checked
// against that length, and nothing beyond it is read.
void trPrintVerb(const char* file, unsigned line, unsigned char* verb);

// Does nothing: the verb layer calls it where a verb could be logged.
void trLogVerb(const char* file, unsigned line, int, unsigned char* verb);

// ---- Server builds ----

constexpr int VRLM_PRODUCT_LEN = 11;  // product name, terminator included

// A server build as version, release, level, the sublevel and flag given
// with it, and the product.
struct vrlmInfo {
  unsigned char version;
  unsigned char release;
  unsigned char level;
  unsigned char sublevel;
  unsigned char product;
  char productName[VRLM_PRODUCT_LEN];
  int flag;
};

// Fills out for a build: the sublevel is the low seven bits of
// sublevelAndFlag, the flag 1 when its top bit is set. An unknown build
// leaves out all zero.
void vrlmGetInfo(unsigned char build, unsigned char sublevelAndFlag, vrlmInfo* out);
// The build of that combination, 0 when none.
unsigned char vrlmGetBuild(unsigned char version, unsigned char release, unsigned char level,
                           unsigned char product);
// Stops the process ("build > 0") when the table lacks this client's own
// level, 5.5.4 of product 4. Run once at start-up.
void vrlmVerify();
