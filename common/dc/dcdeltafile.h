// The delta file: the commands that rebuild a new version of a file from a
// base version both sides hold. The differencers write it through
// DcDeltaWriter, the reconstruction reads it through DcDeltaReader. Each
// writer and reader belongs to one thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

// The delta file:
//
// | Offset | Size | Content                         |
// |--------|------|---------------------------------|
// | 0      | 1    | 0xC5 (DC_DELTA_MAGIC)           |
// | 1      | 1    | 0x01 (DC_DELTA_VERSION)         |
// | 2      | ...  | commands, the last one END      |
//
// Commands; multi-byte numbers big-endian, L = the low five bits of the first
// byte:
//
// | First byte        | Command     | Following bytes           | Length                         |
// |-------------------|-------------|---------------------------|--------------------------------|
// | 0x00              | END         | none                      |                                |
// | 0x01-0x7F         | ADD         | n literal bytes           | n = the first byte             |
// | 100LLLLL (0x80..) | COPY form 0 | offset 2                  | L (1-31)                       |
// | 101LLLLL (0xA0..) | COPY form 1 | offset 2, H               | H*32 + L (below 8192)          |
// | 110LLLLL (0xC0..) | COPY form 2 | offset 3, H               | H*32 + L (below 8192)          |
// | 111LLLLL (0xE0..) | COPY form 3 | offset 4, H2 H1 H0        | H2*2^21 + H1*2^13 + H0*32 + L  |
//
// A COPY appends length bytes of the base from byte offset. The writer takes
// the smallest form that holds offset and length: form 0 or 1 for offsets
// below 65536, form 2 below 16777216 (lengths below 8192 only), form 3 for
// the rest. There is no checksum and no length field.
constexpr unsigned char DC_DELTA_MAGIC = 0xC5;
constexpr unsigned char DC_DELTA_VERSION = 0x01;
constexpr unsigned DC_DELTA_HDR_SIZE = 2;
constexpr unsigned char DC_CMD_END = 0x00;
constexpr unsigned DC_ADD_MAX = 127;         // bytes of one ADD
constexpr unsigned char DC_COPY_BIT = 0x80;  // set in every COPY's first byte
constexpr unsigned char DC_COPY_FORM_MASK = 0x60;
constexpr unsigned char DC_COPY_LEN_MASK = 0x1F;
constexpr unsigned char DC_COPY_FORM0 = 0x80;
constexpr unsigned char DC_COPY_FORM1 = 0xA0;
constexpr unsigned char DC_COPY_FORM2 = 0xC0;
constexpr unsigned char DC_COPY_FORM3 = 0xE0;
constexpr uint32_t DC_COPY_MAX_LEN = (1u << 29) - 1;  // form 3 holds 29 length bits
constexpr uint64_t DC_COPY_MAX_OFFSET = 0xFFFFFFFFull;
constexpr unsigned DC_COPY_MAX_SIZE = 8;  // bytes of the largest COPY command

// Writes a delta file to a descriptor through a buffer; every write of the
// buffer writes all its bytes. The first failure sticks: later calls return
// it and write nothing. The owner closes the descriptor.
class DcDeltaWriter {
 public:
  explicit DcDeltaWriter(int fd) : fd_(fd) {}
  DcDeltaWriter(const DcDeltaWriter&) = delete;
  DcDeltaWriter& operator=(const DcDeltaWriter&) = delete;

  // The two header bytes.
  int header();
  // data[0, length) as ADDs of at most 127 bytes; nothing for length 0.
  int add(const unsigned char* data, size_t length);
  // COPYs of base[offset, offset + length): a length over 29 bits is split
  // into several COPYs, none for length 0. An offset that needs more than 32
  // bits (also one the split reaches) gives 4519 and writes nothing.
  int copy(uint64_t offset, uint64_t length);
  // END, then everything still buffered.
  int end();
  // Writes out the buffer: 0 or 4519.
  int flush();
  // Bytes handed to the descriptor plus those still buffered.
  uint64_t size() const { return written_ + used_; }

 private:
  int put(const unsigned char* bytes, size_t n);

  int fd_;
  int rc_ = 0;
  uint64_t written_ = 0;
  size_t used_ = 0;  // buf_[0, used_) not yet written
  unsigned char buf_[65536];
};

// Encodes one COPY of at most DC_COPY_MAX_LEN bytes (1 or more) at an offset
// of at most 32 bits into out: the bytes used (3, 4, 5 or 8).
unsigned dcEncodeCopy(uint32_t offset, uint32_t length, unsigned char out[DC_COPY_MAX_SIZE]);

// One decoded command.
struct DcDeltaCmd {
  enum Kind { END, ADD, COPY } kind;
  uint64_t offset;            // COPY: base offset
  uint32_t length;            // ADD: literal bytes; COPY: base bytes (0 is refused)
  const unsigned char* data;  // ADD: the literal bytes, valid until the next call
};

// Reads a delta file from a descriptor through a buffer. Every length comes
// from outside and is checked before use. The owner closes the descriptor.
class DcDeltaReader {
 public:
  explicit DcDeltaReader(int fd) : fd_(fd) {}
  DcDeltaReader(const DcDeltaReader&) = delete;
  DcDeltaReader& operator=(const DcDeltaReader&) = delete;

  // The header: 0, or 4508 when fewer than two bytes or the first is not
  // the magic (the version byte is not examined), or a read failure's code.
  int header();
  // The next command: 0; 4517 when the file ends inside a command or
  // without END; 4531 for a COPY of length 0; a read failure's code.
  int next(DcDeltaCmd* cmd);

 private:
  // Makes at least n bytes available at buf_[pos_]: 0, 4517 or the read's code.
  int need(size_t n);

  int fd_;
  size_t pos_ = 0;  // buf_[pos_, end_) read and not yet decoded
  size_t end_ = 0;
  unsigned char buf_[65536];
};
