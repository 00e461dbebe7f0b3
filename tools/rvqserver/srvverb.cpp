/*
 * Reads verbs from a byte source and finds their fields through the catalogue.
 * SrvVerbReader::next() takes a verb with readOne(), resolves a CRC verb in front of it, and lets
 * it through after srvDescriptorsFit() has compared it with its catalogue row. The field readers
 * then turn a name into an offset with srvFieldOffset(), which adds up field sizes from the
 * header's end. The verb lies in the reader's single buffer, so its data is overwritten by the
 * next read.
 */
#include "tools/rvqserver/srvverb.h"

#include <cstdint>
#include <cstring>

#include "common/unx/byteorder.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "shared/util/crc32.h"

unsigned srvFieldSize(const verbField_t& f) {
  // Only the low byte of type tells the kind of field. The text and binary kinds take 4 bytes
  // because the fixed part holds just their descriptor, a two-byte offset and a two-byte length.
  switch (f.type & 0xff) {
    case VF_U8: return 1;
    case VF_U16: return 2;
    case VF_U32:
    case VF_TEXT:
    case VF_BIN:
    case VF_UCS2:
    case VF_HEX: return 4;
    case VF_BYTES8: return 8;
    case VF_DATE: return 7;
    case VF_BYTES16: return 16;
    case VF_BYTES: return f.length & 0xffff;
    default: return 0;
  }
}

namespace {

// Field offsets found, kept per thread by verb code and the caller's name
// pointer: each insert asks for a dozen fields of its verb, each a walk of
// the catalogue row. A hit still compares the name, so a name that lives in
// a buffer of the caller's own is never taken for another.
struct FieldHit {
  unsigned code = 0;
  const char* asked = nullptr;
  // Null marks a slot not yet filled.
  const char* name = nullptr;  // the catalogue's
  int off = -1;
};
constexpr size_t kFieldHits = 256;
thread_local FieldHit fieldHits[kFieldHits];

size_t hitSlot(unsigned code, const char* name) {
  // The higher bits are folded down because the remainder by 256 keeps only the lowest eight. Two
  // keys that share a slot simply replace each other.
  const auto key = reinterpret_cast<uintptr_t>(name) ^ (static_cast<uintptr_t>(code) * 0x9E3779B1u);
  return (key ^ (key >> 9) ^ (key >> 17)) % kFieldHits;
}

}  // namespace

int srvFieldOffset(unsigned code, const char* name) {
  FieldHit& hit = fieldHits[hitSlot(code, name)];
  if (hit.asked == name && hit.code == code && hit.name != nullptr && strcmp(hit.name, name) == 0)
    return hit.off;
  const verbEntry_t* e = verbFindEntry(code);
  if (e == nullptr) return -1;
  // Codes above 0xff need the extended header, so their fields start at byte 12 instead of 4.
  // Fields of 1, 2 and 4 bytes then lie at 12, 13 and 15.
  unsigned pos = code > 0xff ? SRV_VERB_EXT_HDR : SRV_VERB_HDR;
  for (const verbField_t* f = e->fields; (f->type & 0xff) != VF_END; ++f) {
    unsigned size = srvFieldSize(*f);
    if (strcmp(f->name, name) == 0) {
      // A field must end before the variable area. With varOffset 20, a 4-byte field at 16 is
      // found and one at 17 gives -1; either result is cached.
      const int off = pos + size <= e->varOffset ? static_cast<int>(pos) : -1;
      hit = FieldHit{code, name, f->name, off};
      return off;
    }
    pos += size;
  }
  // An unknown name is not cached, so each such call walks the row again.
  return -1;
}

// A missing field reads as 0, which the caller cannot tell from a stored 0; srvFieldOffset() makes
// that distinction.
unsigned srvU8Of(const SrvVerb& v, const char* name) {
  int off = srvFieldOffset(v.code, name);
  return off < 0 ? 0 : v.data[off];
}
unsigned srvU16Of(const SrvVerb& v, const char* name) {
  int off = srvFieldOffset(v.code, name);
  return off < 0 ? 0 : GetTwo(v.data + off);
}
unsigned srvU32Of(const SrvVerb& v, const char* name) {
  int off = srvFieldOffset(v.code, name);
  return off < 0 ? 0 : GetFour(v.data + off);
}
unsigned srvVarOffset(const unsigned char* verb, unsigned length, unsigned code) {
  const verbEntry_t* e = verbFindEntry(code);
  if (e == nullptr) return 0;
  // The length is tested first, so the version byte is read only when the verb reaches it.
  if (code == VB_ArchInsNorm && length > SRV_ARCH_INS_NORM_VERSION_OFF &&
      verb[SRV_ARCH_INS_NORM_VERSION_OFF] == SRV_ARCH_INS_NORM_SHORT)
    return SRV_ARCH_INS_NORM_SHORT_VAR;
  return e->varOffset;
}

std::string srvBytesOf(const SrvVerb& v, const char* name) {
  int off = srvFieldOffset(v.code, name);
  const unsigned varOff = srvVarOffset(v.data, v.length, v.code);
  // A field the short form lacks lies in its variable area: no content.
  if (off < 0 || off + 4u > varOff) return std::string();
  const unsigned at = varOff + GetTwo(v.data + off);
  const unsigned n = GetTwo(v.data + off + 2);
  // With varOff 70, offset 4 and length 6 the content is bytes 74 to 79, so the verb must be at
  // least 80 long; otherwise the result is empty.
  if (n == 0 || at + n > v.length) return std::string();
  return std::string(reinterpret_cast<const char*>(v.data + at), n);
}

namespace {

bool isDescriptor(unsigned type) {
  type &= 0xff;
  return type == VF_TEXT || type == VF_BIN || type == VF_UCS2 || type == VF_HEX;
}

}  // namespace

const char* srvVerbStatusText(SrvVerbStatus status) {
  switch (status) {
    case SrvVerbStatus::ok: return "ok";
    case SrvVerbStatus::ended: return "connection ended";
    case SrvVerbStatus::readFailed: return "receive failed";
    case SrvVerbStatus::badMagic: return "invalid magic";
    case SrvVerbStatus::badLength: return "length out of bounds";
    case SrvVerbStatus::badDescriptor: return "field outside the verb";
    case SrvVerbStatus::crcFollowing: return "verb after the CRC verb is not the one announced";
    case SrvVerbStatus::crcMismatch: return "CRC mismatch";
  }
  return "unknown";
}

bool srvDescriptorsFit(const unsigned char* verb, unsigned length, unsigned code) {
  const verbEntry_t* entry = verbFindEntry(code);
  if (entry == nullptr) return true;
  unsigned pos = code > 0xff ? SRV_VERB_EXT_HDR : SRV_VERB_HDR;
  unsigned fixedEnd = pos;
  for (const verbField_t* f = entry->fields; (f->type & 0xff) != VF_END; ++f)
    fixedEnd += srvFieldSize(*f);
  if (entry->varOffset < fixedEnd) return true;  // travels shorter than its fields
  const unsigned varOff = srvVarOffset(verb, length, code);
  // Also keeps the subtraction below from wrapping.
  if (length < varOff) return false;
  unsigned varLen = length - varOff;
  for (const verbField_t* f = entry->fields; (f->type & 0xff) != VF_END; ++f) {
    // A descriptor past varOff is one the short form does not carry; its bytes there are content
    // and must not be read as an offset and length.
    if (isDescriptor(f->type) && pos + 4 <= varOff) {
      unsigned off = GetTwo(verb + pos);
      unsigned len = GetTwo(verb + pos + 2);
      // Both are 16-bit values, so the sum cannot overflow. With varLen 10, offset 4 and length 6
      // pass; offset 11 fails even with length 0.
      if (off + len > varLen) return false;
    }
    pos += srvFieldSize(*f);
  }
  return true;
}

// Allocated at the larger limit from the start, so setLarge() can change the limit without moving
// the buffer.
SrvVerbReader::SrvVerbReader() : buf_(new unsigned char[SRV_VERB_LARGE_LIMIT]) {}

SrvVerbStatus SrvVerbReader::readOne(SrvByteSource& src, SrvVerb* out) {
  unsigned char* b = buf_.get();
  out->data = b;
  // Cleared before the read, so a fault does not show the previous verb's header values.
  out->code = 0;
  out->length = 0;
  out->received = 0;
  int rc = src.readFull(b, SRV_VERB_HDR);
  if (rc == 1) return SrvVerbStatus::ended;
  if (rc != 0) return SrvVerbStatus::readFailed;
  out->code = b[2];
  out->length = GetTwo(b);
  out->received = SRV_VERB_HDR;
  if (b[3] != SRV_VERB_MAGIC) return SrvVerbStatus::badMagic;
  unsigned hdr = SRV_VERB_HDR;
  if (b[2] == SRV_VERB_EXT_MARK) {
    // An end of stream here is already inside a verb, so a result of 1 is a failure too and not
    // ended.
    if (src.readFull(b + SRV_VERB_HDR, SRV_VERB_EXT_HDR - SRV_VERB_HDR) != 0)
      return SrvVerbStatus::readFailed;
    hdr = SRV_VERB_EXT_HDR;
    out->received = hdr;
    out->code = GetFour(b + 4);
    out->length = GetFour(b + 8);
  }
  // The lower bound keeps length - hdr from wrapping, and the upper one keeps the read inside
  // buf_, since neither limit exceeds its size.
  if (out->length < hdr || out->length > limit_) return SrvVerbStatus::badLength;
  if (out->length > hdr && src.readFull(b + hdr, out->length - hdr) != 0)
    return SrvVerbStatus::readFailed;
  out->received = out->length;
  return SrvVerbStatus::ok;
}

SrvVerbStatus SrvVerbReader::next(SrvByteSource& src, SrvVerb* out) {
  SrvVerbStatus st = readOne(src, out);
  if (st != SrvVerbStatus::ok) return st;
  if (out->code == SRV_CRC_VERB_CODE) {
    if (out->length != SRV_CRC_VERB_LEN) return SrvVerbStatus::badLength;
    const unsigned char* b = out->data;
    // A CRC verb of another version carries no check this reader knows:
    // the covered verb is taken unchecked, as the client does.
    bool check = b[SRV_CRC_VER_OFFSET] == 0;
    // Both values are copied out now because the next readOne() overwrites the CRC verb in the
    // same buffer.
    unsigned want = GetFour(b + SRV_CRC_VALUE_OFFSET);
    unsigned following = GetFour(b + SRV_CRC_FOLLOWING_OFFSET);
    st = readOne(src, out);
    // The announced verb is still owed, so a close at this point is not an end between verbs.
    if (st == SrvVerbStatus::ended) return SrvVerbStatus::readFailed;
    if (st != SrvVerbStatus::ok) return st;
    if (out->code == SRV_CRC_VERB_CODE) return SrvVerbStatus::crcFollowing;
    if (check) {
      if (out->code != following) return SrvVerbStatus::crcFollowing;
      unsigned crc = 0;
      // The CRC covers the whole verb, header included.
      kvr_crc_32(out->data, static_cast<int>(out->length), &crc);
      if (crc != want) return SrvVerbStatus::crcMismatch;
    }
  }
  // Done after the CRC, so a verb damaged in its content is reported as a CRC mismatch rather than
  // as a bad descriptor.
  if (!srvDescriptorsFit(out->data, out->length, out->code)) return SrvVerbStatus::badDescriptor;
  return SrvVerbStatus::ok;
}
