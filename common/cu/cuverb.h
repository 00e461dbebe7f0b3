// The building and reading steps every verb builder and reader of the verb
// layer shares: the session's send buffer laid out by the verb catalogue
// (common/ut/verbs.def), fixed fields, descriptors over the variable area,
// both headers, and the checked reading of received verbs. No lock; the caller
// owns the session while it builds or reads.
//
// A verb as it travels (big-endian):
//   short header    [0..1] total length  [2] code 1-0xff (never 8)  [3] 0xA5
//   extended header [0..1] 0  [2] 8  [3] 0xA5  [4..7] code  [8..11] total length
//   fixed part      right after the header, fields in catalogue order, no gaps
//   reserved        zero bytes up to the catalogue's variable-area offset
//   variable area   contents of the descriptor fields, in the builder's order
// A descriptor is [0..1] offset from the variable area's first byte and
// [2..3] length; an empty field has offset 0 and length 0.
#pragma once

#include <cstddef>

#include "common/cu/cucvt.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"

struct Sess_o;

constexpr unsigned char CU_VERB_MAGIC = 0xA5;
constexpr unsigned char CU_EXTENDED_CODE_BYTE = 8;  // code byte of the extended header
constexpr unsigned CU_SHORT_HDR_LEN = 4;
constexpr unsigned CU_EXTENDED_HDR_LEN = 12;
constexpr unsigned CU_VAR_AREA_MAX = 0xFFFF;  // descriptors are 16-bit
constexpr unsigned char CU_VOTE_ABORT = 2;    // EndTxn vote of an abort

// Offset (from the verb's first header byte) of a fixed field of a catalogue
// verb, by the catalogue's field name; aborts (an assertion) on an unknown code
// or name, in every build. Use it once per field in a function-local static:
//   static const unsigned oVersion = cuFieldOff(VB_SignOn, "clientVersion");
unsigned cuFieldOff(unsigned code, const char* field);
// The same, 0 when the verb has no such field (for readers of several
// layouts); aborts on an unknown code.
unsigned cuFindFieldOff(unsigned code, const char* field);
unsigned cuHdrLen(unsigned code);  // 4 or 12
// The catalogue's variable-area offset of a verb; aborts on an unknown code.
unsigned cuVarOff(unsigned code);

// A verb being built in the session's send buffer.
struct CuBuild {
  unsigned char* verb;  // the send buffer
  unsigned code;
  unsigned varOff;  // the catalogue's variable-area offset
  unsigned varLen;  // verb[varOff, varOff + varLen) holds the contents placed so far
  int rc;           // first failure of a step (a content that does not fit); 0 while sound
  unsigned limit = ~0u;  // the longest verb the session's peer takes (cuBuildStart)
};

// The bytes the variable area of verb code can hold on the session: what
// the 16-bit descriptors reach and the peer's longest verb allows.
unsigned cuVarRoom(Sess_o* sess, unsigned code);

// Steps 1-2: the session's send buffer with the fixed part and the reserved
// bytes zeroed; 0, or noBufRc when the session has no buffer.
int cuBuildStart(Sess_o* sess, unsigned code, CuBuild& b, int noBufRc = RC_SESSION_FAILURE);
// Step 3: fixed fields, big-endian.
void cuPutU8(CuBuild& b, unsigned off, unsigned v);
void cuPutU16(CuBuild& b, unsigned off, unsigned v);
void cuPutU32(CuBuild& b, unsigned off, unsigned v);
void cuPutU64(CuBuild& b, unsigned offHi, unsigned offLo, unsigned long long v);
void cuPutBytes(CuBuild& b, unsigned off, const void* p, unsigned n);
void cuPutDate(CuBuild& b, unsigned off, const nfDate& d);
// Step 4: a text field through cuInsertVerb at the running length, its
// descriptor at descOff; the conversion's rc. A content that would carry the
// variable area past 65,535 bytes (or a short verb past its 16-bit length)
// leaves the field empty and gives 136, which cuBuildSend then returns
// without sending.
// unicode and hfs are the name's code-set type and HFS flag, as cuInsertVerb
// takes them.
int cuPutText(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind,
              encode_t mode, char* text, int unicode = 0, int hfs = 0);
void cuPutBin(CuBuild& b, unsigned descOff, const void* p, unsigned n);  // raw bytes content
unsigned char* cuVarEnd(CuBuild& b);  // where the next content goes
// Content of n bytes already placed at cuVarEnd: its descriptor, and the
// running length grows by n.
void cuSetDesc(CuBuild& b, unsigned descOff, unsigned n);
// Step 5: header (short or extended by code); returns the total length.
unsigned cuBuildFinish(CuBuild& b);
// Step 6: finish, trace when verb detail is on, send; the send's rc (or the
// build's first failure, nothing sent).
int cuBuildSend(Sess_o* sess, CuBuild& b);

// Reading.
unsigned cuVerbCode(const unsigned char* verb);  // code byte, or the 32-bit code when the byte is 8
unsigned cuVerbLen(const unsigned char* verb);   // total length from either header
// sessRecvVerb; its failure unchanged. *code is the received verb's code.
int cuRecvVerb(Sess_o* sess, unsigned char** verb, unsigned* code);
unsigned cuGetU8(const unsigned char* verb, unsigned off);
unsigned cuGetU16(const unsigned char* verb, unsigned off);
unsigned cuGetU32(const unsigned char* verb, unsigned off);
// A descriptor field of the received verb, checked to lie inside the verb's
// total length (136 otherwise, never reading past it): *p = variable area of
// the verb's own code + offset, *n = length. 136 also for a code the catalogue
// does not hold.
int cuGetField(unsigned char* verb, unsigned descOff, unsigned char** p, unsigned short* n);
// The same with the variable area at varOff, for the readers whose verbs
// place it elsewhere than the catalogue says.
int cuGetFieldAt(unsigned char* verb, unsigned varOff, unsigned descOff, unsigned char** p,
                 unsigned short* n);
// A text field through cuExtractVerb into dest of destSize bytes (terminated);
// a content longer than destSize-1 gives 136 (the reader's protocol failure),
// dest untouched.
int cuGetText(Sess_o* sess, unsigned char* verb, unsigned descOff, unsigned char kind,
              char* dest, size_t destSize);
// Reply-stream rule on a received EndTxn: 121 when the vote is not 2, else
// the reason byte.
int cuEndTxnRc(const unsigned char* verb);
