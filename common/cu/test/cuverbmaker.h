// Lays out a verb as a server would send it, by the catalogue's field names:
// fixed fields set by name, descriptor contents appended to the variable area
// in the order given, the header (short or extended by code) last. For the
// verb layer's reader tests.
#pragma once

#include <string>
#include <vector>

#include "common/cu/cuverb.h"
#include "common/unx/byteorder.h"

namespace cutest {

class VerbMaker {
 public:
  using Bytes = std::vector<unsigned char>;
  // varOff: where the contents go, the catalogue's offset unless given.
  explicit VerbMaker(unsigned code, unsigned varOff = 0)
      : code_(code), varOff_(varOff != 0 ? varOff : cuVarOff(code)), v_(varOff_) {}
  VerbMaker& u8(const char* f, unsigned x) {
    v_[cuFieldOff(code_, f)] = static_cast<unsigned char>(x);
    return *this;
  }
  VerbMaker& u16(const char* f, unsigned x) {
    SetTwo(&v_[cuFieldOff(code_, f)], static_cast<unsigned short>(x));
    return *this;
  }
  VerbMaker& u32(const char* f, unsigned x) {
    SetFour(&v_[cuFieldOff(code_, f)], x);
    return *this;
  }
  VerbMaker& bytes(const char* f, const std::string& b) {
    std::copy(b.begin(), b.end(), v_.begin() + cuFieldOff(code_, f));
    return *this;
  }
  // A descriptor's content; text of bytes as they travel.
  VerbMaker& text(const char* f, const std::string& s) {
    const unsigned d = cuFieldOff(code_, f);
    SetTwo(&v_[d], static_cast<unsigned short>(v_.size() - varOff_));
    SetTwo(&v_[d + 2], static_cast<unsigned short>(s.size()));
    v_.insert(v_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes done() const {
    Bytes v = v_;
    if (cuHdrLen(code_) == CU_EXTENDED_HDR_LEN) {
      v[0] = v[1] = 0;
      v[2] = CU_EXTENDED_CODE_BYTE;
      SetFour(&v[4], code_);
      SetFour(&v[8], static_cast<unsigned>(v.size()));
    } else {
      SetTwo(&v[0], static_cast<unsigned short>(v.size()));
      v[2] = static_cast<unsigned char>(code_);
    }
    v[3] = CU_VERB_MAGIC;
    return v;
  }

 private:
  unsigned code_;
  unsigned varOff_;
  Bytes v_;
};

}  // namespace cutest
