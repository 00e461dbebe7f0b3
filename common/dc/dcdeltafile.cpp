// The delta file's writer and reader: the one place that knows its commands.
#include "common/dc/dcdeltafile.h"

#include <cerrno>
#include <cstring>

#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "dcdeltafile.cpp";

// Tries the forms from smallest to largest, so the first that fits is the shortest. Offset 0x12345
// with length 100 splits into low 4 and high 3 and becomes form 2: C4 01 23 45 03.
unsigned dcEncodeCopy(uint32_t offset, uint32_t length, unsigned char out[DC_COPY_MAX_SIZE]) {
  unsigned char low = static_cast<unsigned char>(length & DC_COPY_LEN_MASK);
  uint32_t high = length >> 5;
  if (offset < 0x10000 && length < 32) {
    out[0] = DC_COPY_FORM0 | low;
    out[1] = static_cast<unsigned char>(offset >> 8);
    out[2] = static_cast<unsigned char>(offset);
    return 3;
  }
  if (offset < 0x10000 && length < 8192) {
    out[0] = DC_COPY_FORM1 | low;
    out[1] = static_cast<unsigned char>(offset >> 8);
    out[2] = static_cast<unsigned char>(offset);
    out[3] = static_cast<unsigned char>(high);
    return 4;
  }
  if (offset < 0x1000000 && length < 8192) {
    out[0] = DC_COPY_FORM2 | low;
    out[1] = static_cast<unsigned char>(offset >> 16);
    out[2] = static_cast<unsigned char>(offset >> 8);
    out[3] = static_cast<unsigned char>(offset);
    out[4] = static_cast<unsigned char>(high);
    return 5;
  }
  // A length of 8192 or more lands here even at a small offset, since the shorter forms have one
  // byte for the high length bits. Offset 0, length 8192 has high 256 and gives E0 00 00 00 00 00
  // 01 00.
  out[0] = DC_COPY_FORM3 | low;
  out[1] = static_cast<unsigned char>(offset >> 24);
  out[2] = static_cast<unsigned char>(offset >> 16);
  out[3] = static_cast<unsigned char>(offset >> 8);
  out[4] = static_cast<unsigned char>(offset);
  out[5] = static_cast<unsigned char>(high >> 16);  // H2: length bits 21-28
  out[6] = static_cast<unsigned char>(high >> 8);   // H1: bits 13-20
  out[7] = static_cast<unsigned char>(high);        // H0: bits 5-12
  return 8;
}

// ---- DcDeltaWriter ----

int DcDeltaWriter::flush() {
  if (rc_ != 0) return rc_;
  if (used_ == 0) return 0;
  size_t done = 0;
  if (psWriteFull(fd_, buf_, used_, &done) != 0) {
    int err = errno;
    TRACE(TR_DELTA, "%s(): ERROR dsFileWrite() bytes '%zu' != '%zu', rc=%d\n",
          "DcDeltaWriter::flush", done, used_, err ? TransErrno(err, "write") : 0);
    // Part of the buffer may already be in the file, so the code is kept and a later flush cannot
    // write those bytes a second time.
    rc_ = RC_DC_DELTA_WRITE;
    return rc_;
  }
  written_ += used_;
  used_ = 0;
  return 0;
}

int DcDeltaWriter::put(const unsigned char* bytes, size_t n) {
  if (rc_ != 0) return rc_;
  // Flushing first empties the buffer, so n only has to fit an empty one; the largest piece put
  // here is 127 bytes.
  if (used_ + n > sizeof buf_ && flush() != 0) return rc_;
  memcpy(buf_ + used_, bytes, n);
  used_ += n;
  return 0;
}

int DcDeltaWriter::header() {
  static const unsigned char hdr[DC_DELTA_HDR_SIZE] = {DC_DELTA_MAGIC, DC_DELTA_VERSION};
  return put(hdr, sizeof hdr);
}

int DcDeltaWriter::add(const unsigned char* data, size_t length) {
  while (length > 0 && rc_ == 0) {
    // The count byte doubles as the command byte: at most 127 keeps the COPY bit clear, and the
    // loop condition keeps it from being 0, which would read as END. 300 bytes become ADDs of 127,
    // 127 and 46.
    unsigned char n = static_cast<unsigned char>(length > DC_ADD_MAX ? DC_ADD_MAX : length);
    if (put(&n, 1) == 0) put(data, n);
    data += n;
    length -= n;
  }
  return rc_;
}

int DcDeltaWriter::copy(uint64_t offset, uint64_t length) {
  if (rc_ != 0) return rc_;
  if (length == 0) return 0;
  // The last byte's offset need not fit in 32 bits, the start of the
  // split's last COPY must.
  uint64_t lastStart = offset + (length - 1) / DC_COPY_MAX_LEN * DC_COPY_MAX_LEN;
  // The whole range is checked before the first COPY is buffered, so a refused one leaves no
  // partial output. Dividing length - 1 keeps an exact multiple of the maximum from counting one
  // COPY too many. A last start below offset means the 64-bit sum wrapped.
  if (offset > DC_COPY_MAX_OFFSET || lastStart > DC_COPY_MAX_OFFSET || lastStart < offset) {
    TRACE(TR_DELTA, "%s(): ERROR offest hi = %d\n", "DcDeltaWriter::copy",
          static_cast<int>((lastStart < offset ? ~0ull : lastStart) >> 32));
    return RC_DC_DELTA_WRITE;
  }
  while (length > 0 && rc_ == 0) {
    uint32_t n = length > DC_COPY_MAX_LEN ? DC_COPY_MAX_LEN : static_cast<uint32_t>(length);
    unsigned char cmd[DC_COPY_MAX_SIZE];
    // The encoder runs while the arguments are evaluated, so cmd is filled before put copies it. A
    // failed put sets rc_, which ends the loop.
    put(cmd, dcEncodeCopy(static_cast<uint32_t>(offset), n, cmd));
    offset += n;
    length -= n;
  }
  return rc_;
}

int DcDeltaWriter::end() {
  unsigned char e = DC_CMD_END;
  if (put(&e, 1) != 0) return rc_;
  return flush();
}

// ---- DcDeltaReader ----

int DcDeltaReader::need(size_t n) {
  if (end_ - pos_ >= n) return 0;
  // Moving the unread tail to the front makes room for n bytes, which is at most 127 here. It also
  // overwrites what an earlier ADD's data pointer refers to.
  memmove(buf_, buf_ + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  while (end_ < n) {
    ssize_t got = psRead(fd_, buf_ + end_, sizeof buf_ - end_);
    if (got < 0) return TransErrno(errno, "read");
    // The buffer still has room whenever the loop reads, so 0 bytes can only mean the end of the
    // file.
    if (got == 0) return RC_DC_DELTA_SHORT;
    end_ += static_cast<size_t>(got);
  }
  return 0;
}

int DcDeltaReader::header() {
  int rc = need(DC_DELTA_HDR_SIZE);
  // Running out of bytes this early means the file is no delta at all, while in next() the same
  // code reports a truncated one.
  if (rc == RC_DC_DELTA_SHORT) return RC_DC_NOT_DELTA;
  if (rc != 0) return rc;
  if (buf_[pos_] != DC_DELTA_MAGIC) return RC_DC_NOT_DELTA;
  pos_ += DC_DELTA_HDR_SIZE;
  return 0;
}

int DcDeltaReader::next(DcDeltaCmd* cmd) {
  int rc = need(1);
  if (rc != 0) return rc;
  unsigned char first = buf_[pos_++];
  cmd->offset = 0;
  cmd->data = nullptr;
  if (first == DC_CMD_END) {
    cmd->kind = DcDeltaCmd::END;
    cmd->length = 0;
    return 0;
  }
  if (!(first & DC_COPY_BIT)) {
    // The first byte is itself the literal count, 1 to 127. The data pointer is taken only after
    // need(), which may move the buffer.
    if ((rc = need(first)) != 0) return rc;
    cmd->kind = DcDeltaCmd::ADD;
    cmd->length = first;
    cmd->data = buf_ + pos_;
    pos_ += first;
    return 0;
  }
  static const unsigned kFollowing[4] = {2, 3, 4, 7};
  static const unsigned kOffsetBytes[4] = {2, 2, 3, 4};
  // Bits 5 and 6 pick the table column: 0xC4 gives form 2, with four following bytes, three of
  // them offset. C4 01 23 45 03 then decodes to offset 0x12345, high 3 and length 3 * 32 + 4 =
  // 100.
  unsigned form = (first & DC_COPY_FORM_MASK) >> 5;
  if ((rc = need(kFollowing[form])) != 0) return rc;
  const unsigned char* p = buf_ + pos_;
  uint32_t offset = 0;
  for (unsigned i = 0; i < kOffsetBytes[form]; i++) offset = offset << 8 | p[i];
  uint32_t high = 0;
  for (unsigned i = kOffsetBytes[form]; i < kFollowing[form]; i++) high = high << 8 | p[i];
  pos_ += kFollowing[form];
  cmd->kind = DcDeltaCmd::COPY;
  cmd->offset = offset;
  cmd->length = high << 5 | (first & DC_COPY_LEN_MASK);
  return cmd->length == 0 ? RC_DC_BAD_COPY : 0;
}
