// The stand-in server's verb reader: pulls one verb at a time from a byte
// source into the connection's one buffer, checks its header, length, the
// CRC verb that may precede it, and its descriptors against the catalogue.
// Called by the connection loop; one reader per connection, no lock.
//
// Header as it arrives (big-endian):
//   short:    [0..1] total length  [2] code (not 8)  [3] 0xA5
//   extended: [0..1] 0  [2] 8  [3] 0xA5  [4..7] code  [8..11] total length
// CRC verb, extended, 21 bytes:
//   [12] crcVer  [13..16] CRC-32 of the covered verb  [17..20] its code
#pragma once

#include <cstddef>
#include <memory>
#include <string>

constexpr unsigned SRV_VERB_HDR = 4;
constexpr unsigned SRV_VERB_EXT_HDR = 12;
constexpr unsigned char SRV_VERB_MAGIC = 0xA5;
constexpr unsigned char SRV_VERB_EXT_MARK = 8;
constexpr unsigned SRV_VERB_LIMIT = 32768;          // a verb of exactly this is accepted
constexpr unsigned SRV_VERB_LARGE_LIMIT = 1048576;  // with large buffers agreed
constexpr unsigned SRV_CRC_VERB_CODE = 0x30000;
constexpr unsigned SRV_CRC_VERB_LEN = 21;
constexpr unsigned SRV_CRC_VER_OFFSET = 12;
constexpr unsigned SRV_CRC_VALUE_OFFSET = 13;
constexpr unsigned SRV_CRC_FOLLOWING_OFFSET = 17;

// Where the reader takes its bytes. readFull fills exactly len bytes: 0; 1
// when the peer ended before the first byte; -1 on a failure or a short end.
class SrvByteSource {
 public:
  virtual ~SrvByteSource() = default;
  virtual int readFull(unsigned char* buf, size_t len) = 0;
};

enum class SrvVerbStatus {
  ok,
  ended,          // the peer closed between verbs
  readFailed,     // the connection failed or ended inside a verb
  badMagic,       // byte 3 is not 0xA5
  badLength,      // shorter than its header, above the limit, or a CRC verb not 21 long
  badDescriptor,  // the fixed part or a descriptor reaches past the verb's end
  crcFollowing,   // the verb after a CRC verb is not the one it announced
  crcMismatch,    // the covered verb's CRC differs
};

struct verbField_t;
// Bytes a catalogue field takes in a verb's fixed part.
unsigned srvFieldSize(const verbField_t& field);

// Fields of a received verb by their catalogue names. The offset of a fixed
// field from the first header byte, -1 when the verb has no such field before
// its variable area; the readers answer 0 or an empty text then.
int srvFieldOffset(unsigned code, const char* name);
struct SrvVerb;
unsigned srvU8Of(const SrvVerb& v, const char* name);
unsigned srvU16Of(const SrvVerb& v, const char* name);
unsigned srvU32Of(const SrvVerb& v, const char* name);
// Where a received verb's variable area starts: the catalogue's offset, except
// for the short ArchInsNorm (version 0; any other version is the long form),
// whose area starts at SRV_ARCH_INS_NORM_SHORT_VAR and which has no
// clientEncrKey.
constexpr unsigned SRV_ARCH_INS_NORM_VERSION_OFF = 4;
constexpr unsigned char SRV_ARCH_INS_NORM_SHORT = 0;
constexpr unsigned SRV_ARCH_INS_NORM_SHORT_VAR = 70;
unsigned srvVarOffset(const unsigned char* verb, unsigned length, unsigned code);
// A descriptor field's content; srvDescriptorsFit has checked that it lies
// inside the verb.
std::string srvBytesOf(const SrvVerb& v, const char* name);

// The reason's text for the log line.
const char* srvVerbStatusText(SrvVerbStatus status);

// A received verb; data stays valid until the next call of next().
struct SrvVerb {
  const unsigned char* data = nullptr;
  unsigned code = 0;
  unsigned length = 0;
  unsigned received = 0;  // data[0, received) arrived; all of it unless the verb is bad
};

// Checks a verb's fixed part and descriptors against its catalogue row: the
// fixed part must fit in length and every descriptor's content must lie in
// the variable area. A code the catalogue lacks passes (the caller's state
// refuses it). The four verbs whose catalogue offset lies inside their fixed
// fields travel shorter and are checked only for their header.
bool srvDescriptorsFit(const unsigned char* verb, unsigned length, unsigned code);

class SrvVerbReader {
 public:
  // One buffer of SRV_VERB_LARGE_LIMIT bytes for the reader's life.
  SrvVerbReader();
  SrvVerbReader(const SrvVerbReader&) = delete;
  SrvVerbReader& operator=(const SrvVerbReader&) = delete;

  // The length limit of a received verb: SRV_VERB_LIMIT or SRV_VERB_LARGE_LIMIT.
  void setLarge(bool large) { limit_ = large ? SRV_VERB_LARGE_LIMIT : SRV_VERB_LIMIT; }
  unsigned limit() const { return limit_; }

  // Reads the next verb (the verb behind a CRC verb, checked, in its place).
  // On a fault the header fields read so far stay in *out for the log line.
  SrvVerbStatus next(SrvByteSource& src, SrvVerb* out);

 private:
  SrvVerbStatus readOne(SrvByteSource& src, SrvVerb* out);

  std::unique_ptr<unsigned char[]> buf_;  // buf_[0, out->length) holds the last verb
  unsigned limit_ = SRV_VERB_LIMIT;
};
