/*
 * Converts texts between the local code set and the 16-bit units of the verbs, shortening what
 * does not fit. Reading goes from descriptor to wide characters to local bytes and ends at a whole
 * character. Writing appends to the variable area of a CuBuild and moves varLen forward, so
 * successive calls place their texts one behind the other.
 */
#include "diagent/dicu/dicufield.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/cu/cuverb.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"

namespace {

// A descriptor's offset lies before the content: the next free byte of the
// variable area, where an empty field points.
void putEmpty(CuBuild& b, unsigned descOff) {
  // A descriptor is two 16-bit words, the offset within the variable area and then the length in
  // bytes.
  SetTwo(b.verb + descOff, static_cast<unsigned short>(b.varLen));
  SetTwo(b.verb + descOff + 2, 0);
}

}  // namespace

int dicuGetTextCut(unsigned char* verb, unsigned varOff, unsigned descOff, char* out,
                   unsigned outSize) {
  if (outSize == 0) return RC_SESSION_FAILURE;
  // Set before any check, so that every failure from here on leaves an empty, terminated text.
  out[0] = '\0';
  unsigned char* p = nullptr;
  unsigned short n = 0;
  if (cuGetFieldAt(verb, varOff, descOff, &p, &n) != RC_OK || n % 2 != 0) return RC_SESSION_FAILURE;
  if (n == 0) return RC_OK;
  const unsigned chars = n / 2u;
  std::vector<wchar_t> wide(chars + 1, L'\0');
  for (unsigned i = 0; i < chars; ++i) wide[i] = static_cast<wchar_t>(GetTwo(p + 2 * i));
  // Every character takes at most MB_LEN_MAX local bytes.
  std::vector<char> local(static_cast<size_t>(chars) * MB_LEN_MAX + 1, '\0');
  if (psUcsToLocal(wide.data(), 0, local.data(), static_cast<unsigned>(local.size())) < 0)
    return RC_SESSION_FAILURE;
  // The length is taken up to the first zero byte, so a zero character inside the field ends the
  // text.
  const size_t len = strlen(local.data());
  if (len < outSize) {
    memcpy(out, local.data(), len + 1);
    return RC_OK;
  }
  // Whole characters only, so that the cut text is still valid.
  mbstate_t st{};
  size_t kept = 0;
  while (kept < len) {
    const size_t step = mbrlen(local.data() + kept, len - kept, &st);
    if (step == 0 || step == static_cast<size_t>(-1) || step == static_cast<size_t>(-2)) break;
    // One byte is reserved for the terminator. With outSize 5 and the UTF-8 text "abcé", kept is 3
    // and the last step 2; 3 + 2 exceeds 4, so "abc" remains.
    if (kept + step > outSize - 1) break;
    kept += step;
  }
  memcpy(out, local.data(), kept);
  out[kept] = '\0';
  return RC_OK;
}

int dicuPutUcs(CuBuild& b, unsigned descOff, const char* text, unsigned maxBytes,
               unsigned* placed) {
  if (placed != nullptr) *placed = 0;
  // Written first, so that each early return below leaves a valid empty field.
  putEmpty(b, descOff);
  if (text == nullptr || *text == '\0') return RC_OK;
  const size_t len = strlen(text);
  // ASCII is the same code point in every local code set this runs in: most
  // names go out without a conversion.
  size_t ascii = 0;
  while (ascii < len && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  std::vector<wchar_t> wide;
  size_t chars = len;
  if (ascii < len) {
    wide.assign(len + 1, L'\0');
    unsigned written = 0;
    if (psLocalToUcs(text, 0, wide.data(), static_cast<unsigned>(wide.size() * sizeof(wchar_t)),
                     &written) < 0)
      return RC_SESSION_FAILURE;
    chars = written / sizeof(wchar_t);
  }
  const unsigned used = b.varOff + b.varLen;
  const unsigned room = used < CU_VAR_AREA_MAX ? CU_VAR_AREA_MAX - used : 0;
  // Halving rounds down to whole units: with 7 bytes of room at most 3 characters are placed.
  const size_t limit = (maxBytes < room ? maxBytes : room) / 2;
  if (chars > limit) chars = limit;
  if (chars == 0) return RC_OK;
  unsigned char* p = cuVarEnd(b);
  for (size_t i = 0; i < chars; ++i) {
    const unsigned unit = wide.empty() ? static_cast<unsigned char>(text[i])
                                       : static_cast<unsigned>(wide[i]) & 0xFFFF;
    SetTwo(p + 2 * i, static_cast<unsigned short>(unit));
  }
  // The offset is varLen before it grows. With varLen 10, "abc" gets offset 10 and length 6, and
  // varLen becomes 16.
  SetTwo(b.verb + descOff, static_cast<unsigned short>(b.varLen));
  SetTwo(b.verb + descOff + 2, static_cast<unsigned short>(2 * chars));
  b.varLen += static_cast<unsigned>(2 * chars);
  if (placed != nullptr) *placed = static_cast<unsigned>(2 * chars);
  return RC_OK;
}
