// UCS-2 wire text to wide characters in place.
#include "common/string/cvtucs.h"

#include <cstring>

#include "common/unx/byteorder.h"

void Cvt2PsUcs(wchar_t* buf) {
  if (buf == nullptr) return;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(buf);
  int count = 0;
  while (count < CVT_UCS_MAX_CHARS && GetTwo(bytes + 2 * count) != 0) ++count;
  // Backwards, so that each wide character is written only over units that
  // have been read already: character i lands at byte 4i, unit i sits at 2i.
  for (int i = count - 1; i >= 0; --i) {
    wchar_t ch = static_cast<wchar_t>(GetTwo(bytes + 2 * i));
    memcpy(bytes + 4 * static_cast<size_t>(i), &ch, sizeof ch);
  }
  buf[count] = L'\0';
}

namespace {

// Units at work for the first count characters of text and a zero unit,
// then copied over the text's first bytes.
void narrowInto(wchar_t* text, unsigned char* work, size_t count) {
  for (size_t i = 0; i < count; ++i)
    SetTwo(work + 2 * i, static_cast<unsigned short>(static_cast<unsigned>(text[i]) & 0xFFFF));
  SetTwo(work + 2 * count, 0);
  memcpy(text, work, 2 * count + 2);
}

}  // namespace

void Cvt2NfUcs(wchar_t* text) {
  if (text == nullptr) return;
  unsigned char work[2 * (CVT_UCS_MAX_CHARS + 1)];
  size_t count = 0;
  while (count < CVT_UCS_MAX_CHARS && text[count] != L'\0') ++count;
  narrowInto(text, work, count);
}

void Cvt2NfUcs(wchar_t* text, unsigned char* work) {
  if (text == nullptr || work == nullptr) return;
  narrowInto(text, work, wcslen(text));
}

void Cvt2LocalUcs(wchar_t* text) {
  if (text == nullptr) return;
  for (; *text != L'\0'; ++text) {
    unsigned v = static_cast<unsigned>(*text);
    v = (v & 0xFFFF0000u) | ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
    *text = static_cast<wchar_t>(v);
  }
}
