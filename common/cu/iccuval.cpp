#include "common/cu/iccuval.h"

#include <cstring>
#include <vector>

#include "common/string/cvtucs.h"
#include "common/unx/byteorder.h"
#include "common/unx/unicode.h"

void iccuInitVerb(unsigned char* buf, unsigned code, unsigned varOffset,
                  unsigned short verbVersion) {
  memset(buf, 0, varOffset);
  buf[2] = static_cast<unsigned char>(ICCU_HDR_EXTENDED);
  buf[3] = static_cast<unsigned char>(ICCU_HDR_MAGIC);
  SetFour(buf + ICCU_OFF_CODE, code);
  SetFour(buf + ICCU_OFF_LENGTH, varOffset);
  SetTwo(buf + ICCU_OFF_VERB_VERSION, verbVersion);
}

unsigned iccuVerbCode(const unsigned char* buf) {
  if (buf[2] == ICCU_HDR_EXTENDED) return GetFour(buf + ICCU_OFF_CODE);
  return buf[2];
}

namespace {

// Appends len bytes at the verb's end and points the descriptor at them.
void appendField(unsigned char* buf, unsigned descOffset, unsigned varOffset,
                 const unsigned char* data, unsigned len) {
  unsigned total = GetFour(buf + ICCU_OFF_LENGTH);
  if (len > 0) memcpy(buf + total, data, len);
  SetTwo(buf + descOffset, static_cast<unsigned short>(total - varOffset));
  SetTwo(buf + descOffset + 2, static_cast<unsigned short>(len));
  SetFour(buf + ICCU_OFF_LENGTH, total + len);
}

// The bytes of a descriptor, cut to the verb's total length; null when the
// field is empty or lies wholly outside the verb.
const unsigned char* fieldBytes(const unsigned char* buf, unsigned descOffset, unsigned varOffset,
                                unsigned* len) {
  unsigned total = GetFour(buf + ICCU_OFF_LENGTH);
  unsigned start = varOffset + GetTwo(buf + descOffset);
  unsigned n = GetTwo(buf + descOffset + 2);
  *len = 0;
  if (n == 0 || start >= total) return nullptr;
  if (n > total - start) n = total - start;
  *len = n;
  return buf + start;
}

}  // namespace

void iccuPutText(unsigned char* buf, unsigned descOffset, unsigned varOffset, const char* text,
                 bool always) {
  if (text == nullptr || *text == '\0') {
    if (always) appendField(buf, descOffset, varOffset, nullptr, 0);
    return;
  }
  size_t chars = strlen(text) + 1;
  std::vector<wchar_t> wide(chars);
  unsigned written = 0;
  if (psLocalToUcs(text, 0, wide.data(), static_cast<unsigned>(chars * sizeof(wchar_t)),
                   &written) != 0) {
    // A text with no UCS-2 form travels empty rather than garbled.
    if (always) appendField(buf, descOffset, varOffset, nullptr, 0);
    return;
  }
  size_t count = wcslen(wide.data());
  std::vector<unsigned char> work(2 * count + 2);
  Cvt2NfUcs(wide.data(), work.data());
  appendField(buf, descOffset, varOffset, work.data(), static_cast<unsigned>(2 * count));
}

void iccuPutBin(unsigned char* buf, unsigned descOffset, unsigned varOffset,
                const unsigned char* data, unsigned len) {
  if (data == nullptr || len == 0) return;
  appendField(buf, descOffset, varOffset, data, len);
}

void iccuGetText(const unsigned char* buf, unsigned descOffset, unsigned varOffset, char* out,
                 unsigned outSize) {
  if (out == nullptr || outSize == 0) return;
  out[0] = '\0';
  unsigned len = 0;
  const unsigned char* src = fieldBytes(buf, descOffset, varOffset, &len);
  if (src == nullptr) return;
  if (len > ICCU_TEXT_LIMIT) len = ICCU_TEXT_LIMIT;
  unsigned count = len / 2;
  // Room for four bytes a character and the terminator, as Cvt2PsUcs wants.
  std::vector<wchar_t> wide(count + 1, L'\0');
  memcpy(wide.data(), src, 2 * count);
  Cvt2PsUcs(wide.data());
  // Cut on a character boundary: drop characters from the end until the
  // local form fits the member. Each character takes at least one byte, so
  // starting at outSize - 1 characters bounds the loop.
  size_t chars = wcslen(wide.data());
  if (chars > outSize - 1) chars = outSize - 1;
  
  for (;; --chars) {
    wide[chars] = L'\0';
    if (psUcsToLocal(wide.data(), 0, out, outSize) == 0) return;
    if (chars == 0) break;
  }
  out[0] = '\0';
}

unsigned iccuGetBin(const unsigned char* buf, unsigned descOffset, unsigned varOffset,
                    unsigned char* out, unsigned outSize) {
  unsigned len = 0;
  const unsigned char* src = fieldBytes(buf, descOffset, varOffset, &len);
  if (src == nullptr || out == nullptr) return 0;
  if (len > outSize) len = outSize;
  memcpy(out, src, len);
  return len;
}
