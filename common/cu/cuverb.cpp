/*
 * Lays verbs out in the session's send buffer by the catalogue's offsets and reads fields back out
 * of received ones. A build runs cuBuildStart, then the fixed-field and content steps, then
 * cuBuildSend, which writes the header last because the total length is known only then. CuBuild
 * carries the running length of the variable area and the first content that did not fit, so that
 * failure need not be checked after each step. On the reading side, cuRecvVerb yields the verb and
 * its code, and the descriptor getters check bounds before giving out a pointer. Field offsets are
 * cached per thread.
 */
#include "common/cu/cuverb.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/com/session.h"
#include "common/unx/byteorder.h"
#include "common/unx/trseam.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Bytes a field of the type takes in the fixed part.
unsigned fieldSize(const verbField_t& f) {
  // The kind is the low byte of type; higher bits are masked off. Text and binary kinds count 4
  // because the fixed part holds just their descriptor, while the content lies in the variable
  // area.
  switch (f.type & 0xFF) {
    case VF_U8:
      return 1;
    case VF_U16:
      return 2;
    case VF_U32:
    case VF_TEXT:
    case VF_BIN:
    case VF_UCS2:
    case VF_HEX:
      return 4;
    case VF_BYTES8:
      return 8;
    case VF_DATE:
      return 7;
    case VF_BYTES16:
      return 16;
    case VF_BYTES:
      return f.length & 0xFFFF;
    default:
      return 0;
  }
}

const verbEntry_t& entryOf(unsigned code) {
  const verbEntry_t* e = verbFindEntry(code);
  if (!e) {
    trSeamPrintf(trSrcFile, __LINE__, "assertion failed: verb code %#x is in the catalogue\n", code);
    abort();
  }
  return *e;
}

// End of the fixed fields: for the few verbs whose catalogue offset lies
// inside them, the builder still writes every field, so all are zeroed.
unsigned fixedEnd(const verbEntry_t& e) { return verbFixedEnd(e.code); }

// Whether n more bytes of content fit: a variable area is at most 65,535
// bytes and a short header counts the whole verb in 16 bits.
bool contentFits(const CuBuild& b, unsigned n) {
  // The sum is taken in 64 bits so that a large n cannot wrap round and pass the limits below.
  unsigned long long var = static_cast<unsigned long long>(b.varLen) + n;
  if (var > CU_VAR_AREA_MAX || b.varOff + var > b.limit) return false;
  // A short verb with its variable area at 54 can hold 65,535 - 54 = 65,481 bytes of content, less
  // than the descriptors alone would allow.
  if (cuHdrLen(b.code) == CU_SHORT_HDR_LEN && b.varOff + var > 0xFFFF) return false;
  return true;
}

void putDesc(CuBuild& b, unsigned descOff, unsigned off, unsigned n) {
  SetTwo(b.verb + descOff, static_cast<unsigned short>(off));
  SetTwo(b.verb + descOff + 2, static_cast<unsigned short>(n));
}

}  // namespace

unsigned cuHdrLen(unsigned code) {
  return code <= 0xFF ? CU_SHORT_HDR_LEN : CU_EXTENDED_HDR_LEN;
}

unsigned cuVarOff(unsigned code) { return entryOf(code).varOffset; }

namespace {

// Field offsets found, kept per thread by verb code and the caller's name
// pointer: the builders that serve several verbs ask for each field of every
// verb they build. A hit still compares the name, so a caller's name that
// lives in a buffer of its own is never taken for another.
struct FieldHit {
  unsigned code = 0;
  const char* asked = nullptr;
  const char* name = nullptr;  // the catalogue's
  unsigned off = 0;
};
constexpr size_t kFieldHits = 256;
thread_local FieldHit fieldHits[kFieldHits];

size_t hitSlot(unsigned code, const char* field) {
  // Mixes the address of the name with the code, then folds higher bits down, since the remainder
  // by 256 looks at the low eight bits alone. Two fields that share a slot replace each other,
  // which costs a new search but gives no wrong offset.
  const auto key = reinterpret_cast<uintptr_t>(field) ^ (static_cast<uintptr_t>(code) * 0x9E3779B1u);
  return (key ^ (key >> 9) ^ (key >> 17)) % kFieldHits;
}

}  // namespace

unsigned cuFindFieldOff(unsigned code, const char* field) {
  FieldHit& hit = fieldHits[hitSlot(code, field)];
  // The pointer and code are compared first, so strcmp never sees the null name of an unused slot.
  // A hit needs no catalogue lookup, because a slot is filled only after entryOf has accepted the
  // code.
  if (hit.asked == field && hit.code == code && strcmp(hit.name, field) == 0) return hit.off;
  const verbEntry_t& e = entryOf(code);
  // Fields follow the header without gaps, so an offset is the header length plus the sizes of the
  // fields before it. For EndTxn, vote is at 4 and, being one byte, puts abortReasonCode at 5.
  unsigned off = cuHdrLen(code);
  for (const verbField_t* f = e.fields; (f->type & 0xFF) != VF_END; ++f) {
    if (strcmp(f->name, field) == 0) {
      hit = FieldHit{code, field, f->name, off};
      return off;
    }
    off += fieldSize(*f);
  }
  // Zero cannot be mistaken for a field, since the first one starts at 4 or 12. A miss is not
  // cached, so asking again walks the list again.
  return 0;
}

unsigned cuFieldOff(unsigned code, const char* field) {
  const unsigned off = cuFindFieldOff(code, field);
  if (off != 0) return off;
  trSeamPrintf(trSrcFile, __LINE__, "assertion failed: verb %#x has a field %s\n", code, field);
  abort();
}

namespace {

// A stand-in session without the attribute slot takes the larger verbs.
unsigned verbLimit(Sess_o* sess) {
  const bool large = sess->sessGetBool == nullptr || sess->sessGetBool(sess, SESS_LARGE_BUFFERS);
  return large ? SESS_MAX_LARGE_VERB : SESS_MAX_VERB;
}

}  // namespace

unsigned cuVarRoom(Sess_o* sess, unsigned code) {
  const unsigned varOff = entryOf(code).varOffset;
  const unsigned limit = verbLimit(sess);
  // A variable area that starts at or past the limit gives no room, where a plain unsigned
  // subtraction would wrap to a huge value.
  const unsigned room = limit > varOff ? limit - varOff : 0;
  return room < CU_VAR_AREA_MAX ? room : CU_VAR_AREA_MAX;
}

int cuBuildStart(Sess_o* sess, unsigned code, CuBuild& b, int noBufRc) {
  const verbEntry_t& e = entryOf(code);
  unsigned char* buf = sess->sessGetBufferP(sess);
  if (!buf) return noBufRc;
  unsigned end = fixedEnd(e);
  // Fields the builder leaves alone and the reserved bytes then travel as zero instead of whatever
  // the buffer held before. The variable area is not cleared.
  memset(buf, 0, end > e.varOffset ? end : e.varOffset);
  b = CuBuild{buf, code, e.varOffset, 0, RC_OK, verbLimit(sess)};
  return RC_OK;
}

void cuPutU8(CuBuild& b, unsigned off, unsigned v) { b.verb[off] = static_cast<unsigned char>(v); }

void cuPutU16(CuBuild& b, unsigned off, unsigned v) {
  SetTwo(b.verb + off, static_cast<unsigned short>(v));
}

void cuPutU32(CuBuild& b, unsigned off, unsigned v) { SetFour(b.verb + off, v); }

void cuPutU64(CuBuild& b, unsigned offHi, unsigned offLo, unsigned long long v) {
  // The halves have separate offsets because a verb may place them apart: 0x100000002 writes 1 at
  // offHi and 2 at offLo.
  SetFour(b.verb + offHi, static_cast<unsigned>(v >> 32));
  SetFour(b.verb + offLo, static_cast<unsigned>(v));
}

void cuPutBytes(CuBuild& b, unsigned off, const void* p, unsigned n) {
  if (n) memcpy(b.verb + off, p, n);
}

void cuPutDate(CuBuild& b, unsigned off, const nfDate& d) { memcpy(b.verb + off, &d, sizeof d); }

int cuPutText(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, encode_t mode,
              char* text, int unicode, int hfs) {
  if (!text || text[0] == 0) {
    putDesc(b, descOff, 0, 0);
    return RC_OK;
  }
  // This first check uses the length before conversion and keeps an oversized text away from
  // cuInsertVerb. cuSetDesc checks again with the length the conversion reports.
  if (!contentFits(b, static_cast<unsigned>(strlen(text)))) {
    putDesc(b, descOff, 0, 0);
    if (b.rc == RC_OK) b.rc = RC_SESSION_FAILURE;
    return RC_SESSION_FAILURE;
  }
  unsigned short len = 0;
  int rc = cuInsertVerb(kind, mode, text, cuVarEnd(b), &len, sess, unicode, CU_SESSION_CLIENT_TYPE,
                        hfs);
  // A failed conversion is reported by this return value alone: b.rc stays as it was and the
  // descriptor is not written, so the caller has to look at the result.
  if (rc != RC_OK) return rc;
  cuSetDesc(b, descOff, len);
  return RC_OK;
}

void cuPutBin(CuBuild& b, unsigned descOff, const void* p, unsigned n) {
  if (!p || n == 0) {
    putDesc(b, descOff, 0, 0);
    return;
  }
  if (!contentFits(b, n)) {
    putDesc(b, descOff, 0, 0);
    if (b.rc == RC_OK) b.rc = RC_SESSION_FAILURE;
    return;
  }
  memcpy(cuVarEnd(b), p, n);
  cuSetDesc(b, descOff, n);
}

unsigned char* cuVarEnd(CuBuild& b) { return b.verb + b.varOff + b.varLen; }

void cuSetDesc(CuBuild& b, unsigned descOff, unsigned n) {
  if (n == 0) {
    putDesc(b, descOff, 0, 0);
    return;
  }
  if (!contentFits(b, n)) {
    putDesc(b, descOff, 0, 0);
    if (b.rc == RC_OK) b.rc = RC_SESSION_FAILURE;
    return;
  }
  // The descriptor takes the running length before it grows. Contents of 5 and then 3 bytes get
  // the descriptors (0, 5) and (5, 3), so content has to be placed and described one field at a
  // time.
  putDesc(b, descOff, b.varLen, n);
  b.varLen += n;
}

unsigned cuBuildFinish(CuBuild& b) {
  unsigned total = b.varOff + b.varLen;
  // A 6-byte verb of code 0x13 gets 00 06 13 A5. Code 0x1234 with 300 bytes gets 00 00 08 A5, then
  // 00 00 12 34 and 00 00 01 2C.
  if (cuHdrLen(b.code) == CU_SHORT_HDR_LEN) {
    SetTwo(b.verb, static_cast<unsigned short>(total));
    b.verb[2] = static_cast<unsigned char>(b.code);
  } else {
    SetTwo(b.verb, 0);
    b.verb[2] = CU_EXTENDED_CODE_BYTE;
    SetFour(b.verb + 4, b.code);
    SetFour(b.verb + 8, total);
  }
  b.verb[3] = CU_VERB_MAGIC;
  return total;
}

int cuBuildSend(Sess_o* sess, CuBuild& b) {
  if (b.rc != RC_OK) return b.rc;
  // The header has to be complete before the trace and the send, which are handed just the start
  // of the verb.
  cuBuildFinish(b);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, b.verb);
  return sess->sessSendVerb(sess, b.verb);
}

unsigned cuVerbCode(const unsigned char* verb) {
  return verb[2] == CU_EXTENDED_CODE_BYTE ? GetFour(verb + 4) : verb[2];
}

unsigned cuVerbLen(const unsigned char* verb) {
  return verb[2] == CU_EXTENDED_CODE_BYTE ? GetFour(verb + 8) : GetTwo(verb);
}

int cuRecvVerb(Sess_o* sess, unsigned char** verb, unsigned* code) {
  int rc = sess->sessRecvVerb(sess, verb);
  if (rc != RC_OK) return rc;
  *code = cuVerbCode(*verb);
  return RC_OK;
}

unsigned cuGetU8(const unsigned char* verb, unsigned off) { return verb[off]; }
unsigned cuGetU16(const unsigned char* verb, unsigned off) { return GetTwo(verb + off); }
unsigned cuGetU32(const unsigned char* verb, unsigned off) { return GetFour(verb + off); }

int cuGetField(unsigned char* verb, unsigned descOff, unsigned char** p, unsigned short* n) {
  const verbEntry_t* e = verbFindEntry(cuVerbCode(verb));
  if (!e) return RC_SESSION_FAILURE;
  return cuGetFieldAt(verb, e->varOffset, descOff, p, n);
}

// The descriptor and its content must both lie inside the verb's total
// length: a peer's offsets are never trusted.
int cuGetFieldAt(unsigned char* verb, unsigned varOff, unsigned descOff, unsigned char** p,
                 unsigned short* n) {
  unsigned long long total = cuVerbLen(verb);
  if (static_cast<unsigned long long>(descOff) + 4 > total) return RC_SESSION_FAILURE;
  unsigned off = GetTwo(verb + descOff);
  unsigned len = GetTwo(verb + descOff + 2);
  // With 60 bytes in all and the variable area at 54, offset 2 and length 4 end exactly at 60 and
  // pass, while length 5 gives 136. An empty field also fails when the verb ends before its
  // variable area. The pointer handed out leads into the received verb, so it is no copy and has
  // no terminator.
  if (static_cast<unsigned long long>(varOff) + off + len > total) return RC_SESSION_FAILURE;
  *p = verb + varOff + off;
  *n = static_cast<unsigned short>(len);
  return RC_OK;
}

int cuGetText(Sess_o* sess, unsigned char* verb, unsigned descOff, unsigned char kind,
              char* dest, size_t destSize) {
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetField(verb, descOff, &p, &n);
  if (rc != RC_OK) return rc;
  // The zero test comes first because destSize - 1 would wrap for an empty buffer. The one byte
  // held back is for the terminator.
  if (destSize == 0 || n > destSize - 1) return RC_SESSION_FAILURE;
  return cuExtractVerb(kind, dest, p, n, sess);
}

int cuEndTxnRc(const unsigned char* verb) {
  static const unsigned oVote = cuFieldOff(VB_EndTxn, "vote");
  static const unsigned oReason = cuFieldOff(VB_EndTxn, "abortReasonCode");
  // Vote 2 with reason 2 gives 2; a commit, like any vote other than 2, gives 121 and its reason
  // byte is ignored.
  if (verb[oVote] != CU_VOTE_ABORT) return RC_FINISHED;
  return verb[oReason];
}
