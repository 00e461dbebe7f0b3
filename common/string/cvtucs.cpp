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
