#include "tools/rvqserver/srvreply.h"

#include <cstdint>
#include <cstring>

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcat.h"
#include "tools/rvqserver/srvverb.h"

int SrvReply::begin(unsigned code) {
  entry_ = verbFindEntry(code);
  varLen_ = 0;
  total_ = 0;
  if (entry_ == nullptr || entry_->varOffset > capacity_) return RC_INVALID_PARM;
  memset(buf_, 0, entry_->varOffset);
  return RC_OK;
}

namespace {

// The fields found lately, by verb and by the caller's name pointer: a
// reply fills the same fields of the same verbs over and over. A hit is
// taken only when the row found then still bears the name asked for.
struct LocateMemo {
  const verbEntry_t* entry;
  const char* field;
  const verbField_t* row;
  int pos;
};
constexpr unsigned kLocateBits = 8;
// 2^64 over the golden ratio: a product with it moves every bit of a key
// into the top bits, which pick the slot.
constexpr uint64_t kSlotMix = 0x9E3779B97F4A7C15ull;
constexpr size_t kLocateMemo = size_t{1} << kLocateBits;
thread_local LocateMemo tlsLocate[kLocateMemo];

}  // namespace

int SrvReply::locate(const char* field, const verbField_t** row) const {
  if (entry_ == nullptr) return -1;
  // Names are string literals that lie a few bytes apart ("hl", "ll"): the
  // slot comes from every bit of both pointers, so that neighbours do not
  // share one and evict each other on every reply.
  const uint64_t key = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(field)) ^
                        (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(entry_)) << 17)) *
                       kSlotMix;
  const size_t slot = static_cast<size_t>(key >> (64 - kLocateBits));
  LocateMemo& memo = tlsLocate[slot];
  if (memo.entry == entry_ && memo.field == field && strcmp(memo.row->name, field) == 0) {
    *row = memo.row;
    return memo.pos;
  }
  unsigned pos = entry_->code > 0xff ? SRV_VERB_EXT_HDR : SRV_VERB_HDR;
  for (const verbField_t* f = entry_->fields; (f->type & 0xff) != VF_END; ++f) {
    unsigned size = srvFieldSize(*f);
    if (strcmp(f->name, field) == 0) {
      // A field the catalogue's offset cuts off cannot be filled.
      if (pos + size > entry_->varOffset) return -1;
      *row = f;
      memo = LocateMemo{entry_, field, f, static_cast<int>(pos)};
      return static_cast<int>(pos);
    }
    pos += size;
  }
  return -1;
}

int SrvReply::setNumber(const char* field, unsigned value) {
  const verbField_t* f = nullptr;
  int pos = locate(field, &f);
  if (pos < 0) return RC_INVALID_PARM;
  switch (f->type & 0xff) {
    case VF_U8:
      if (value > 0xff) return RC_INVALID_PARM;
      buf_[pos] = static_cast<unsigned char>(value);
      return RC_OK;
    case VF_U16:
      if (value > 0xffff) return RC_INVALID_PARM;
      SetTwo(buf_ + pos, static_cast<unsigned short>(value));
      return RC_OK;
    case VF_U32: SetFour(buf_ + pos, value); return RC_OK;
    default: return RC_INVALID_PARM;
  }
}

int SrvReply::setDate(const char* field, const nfDate& date) {
  const verbField_t* f = nullptr;
  int pos = locate(field, &f);
  if (pos < 0 || (f->type & 0xff) != VF_DATE) return RC_INVALID_PARM;
  memcpy(buf_ + pos, &date, sizeof date);
  return RC_OK;
}

int SrvReply::setBytes(const char* field, const unsigned char* data, unsigned n) {
  const verbField_t* f = nullptr;
  int pos = locate(field, &f);
  if (pos < 0 || (f->type & 0xff) != VF_BYTES || (f->length & 0xffff) != n) return RC_INVALID_PARM;
  memcpy(buf_ + pos, data, n);
  return RC_OK;
}

int SrvReply::addContent(const char* field, const void* data, unsigned n) {
  const verbField_t* f = nullptr;
  int pos = locate(field, &f);
  unsigned type = f ? f->type & 0xff : 0;
  if (pos < 0 || !(type == VF_TEXT || type == VF_BIN || type == VF_UCS2 || type == VF_HEX))
    return RC_INVALID_PARM;
  if (n == 0) return RC_OK;  // an empty field keeps offset 0 and length 0
  if (varLen_ + n > 0xffff || n > capacity_ - entry_->varOffset - varLen_) return RC_INVALID_PARM;
  memcpy(buf_ + entry_->varOffset + varLen_, data, n);
  SetTwo(buf_ + pos, static_cast<unsigned short>(varLen_));
  SetTwo(buf_ + pos + 2, static_cast<unsigned short>(n));
  varLen_ += n;
  return RC_OK;
}

int SrvReply::finish(unsigned limit) {
  if (entry_ == nullptr) return RC_INVALID_PARM;
  unsigned total = entry_->varOffset + varLen_;
  if (total > limit) return RC_SESSION_FAILURE;
  if (entry_->code <= 0xff) {
    if (total > 0xffff) return RC_SESSION_FAILURE;
    SetTwo(buf_, static_cast<unsigned short>(total));
    buf_[2] = static_cast<unsigned char>(entry_->code);
  } else {
    SetTwo(buf_, 0);
    buf_[2] = SRV_VERB_EXT_MARK;
    SetFour(buf_ + 4, entry_->code);
    SetFour(buf_ + 8, total);
  }
  buf_[3] = SRV_VERB_MAGIC;
  total_ = total;
  return RC_OK;
}
