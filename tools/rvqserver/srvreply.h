// Lays out the stand-in server's replies from the verb catalogue: the fixed
// fields by their catalogue names, descriptor contents appended to the
// variable area in the order they are added, the header last. Used by the
// connection loop on its own reply buffer; no lock.
#pragma once

#include "common/ut/nfdate.h"

class SrvReply {
 public:
  // buf must hold capacity bytes; the reply is built in place.
  SrvReply(unsigned char* buf, unsigned capacity) : buf_(buf), capacity_(capacity) {}

  // Starts the verb of code: zeroes its header, fixed part and reserved bytes.
  // RC_INVALID_PARM for a code the catalogue lacks.
  int begin(unsigned code);
  // A u8, u16 or u32 field; RC_INVALID_PARM for another type, an unknown
  // name, or a value too wide for the field.
  int setNumber(const char* field, unsigned value);
  int setDate(const char* field, const nfDate& date);
  // A bytes[N] field; n must be N.
  int setBytes(const char* field, const unsigned char* data, unsigned n);
  // A descriptor field's content, appended to the variable area.
  // RC_INVALID_PARM past the 16-bit descriptor range or the buffer.
  int addContent(const char* field, const void* data, unsigned n);
  // Writes the header. RC_SESSION_FAILURE when the verb would exceed limit,
  // the receiver's largest verb; then nothing may be sent.
  int finish(unsigned limit);

  const unsigned char* data() const { return buf_; }
  unsigned length() const { return total_; }

 private:
  // The field's offset from the first header byte and its row, or -1.
  int locate(const char* field, const struct verbField_t** row) const;

  unsigned char* buf_;
  unsigned capacity_;
  const struct verbEntry_t* entry_ = nullptr;
  unsigned varLen_ = 0;  // bytes of the variable area filled so far
  unsigned total_ = 0;
};
