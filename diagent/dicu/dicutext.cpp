#include "diagent/dicu/dicutext.h"

#include <cstring>
#include <vector>

#include "common/cu/cuverb.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "dicutext.cpp";

int dicuGetText(unsigned char* verb, unsigned varOff, unsigned descOff, char* out, unsigned outSize,
                unsigned maxChars) {
  if (outSize == 0) return RC_SESSION_FAILURE;
  out[0] = '\0';
  unsigned char* p = nullptr;
  unsigned short n = 0;
  if (cuGetFieldAt(verb, varOff, descOff, &p, &n) != RC_OK || n % 2 != 0) return RC_SESSION_FAILURE;
  if (maxChars != 0 && n / 2u > maxChars) return RC_SESSION_FAILURE;
  if (n == 0) return RC_OK;
  std::vector<wchar_t> wide(n / 2 + 1, L'\0');
  for (unsigned i = 0; i < n / 2u; ++i) wide[i] = static_cast<wchar_t>(GetTwo(p + 2 * i));
  if (psUcsToLocal(wide.data(), 0, out, outSize) < 0) {
    out[0] = '\0';
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

int dicuGetBin(unsigned char* verb, unsigned varOff, unsigned descOff, unsigned char* out,
               unsigned max, unsigned* n) {
  *n = 0;
  unsigned char* p = nullptr;
  unsigned short len = 0;
  if (cuGetFieldAt(verb, varOff, descOff, &p, &len) != RC_OK || len > max)
    return RC_SESSION_FAILURE;
  if (len > 0) memcpy(out, p, len);
  *n = len;
  return RC_OK;
}

int dicuGetTexts(unsigned char* verb, unsigned varOff, const dicuTextField* fields, size_t n,
                 const char* who) {
  for (size_t i = 0; i < n; ++i) {
    const int rc = dicuGetText(verb, varOff, fields[i].desc, fields[i].out, fields[i].size);
    if (rc != RC_OK) {
      TRACE(TR_VERBINFO, "%s(): the text at %u is damaged or over %u bytes\n", who, fields[i].desc,
            fields[i].size - 1);
      return rc;
    }
  }
  return RC_OK;
}

int dicuPutText(CuBuild& b, unsigned descOff, const char* text) {
  cuSetDesc(b, descOff, 0);
  if (text == nullptr || *text == '\0') return RC_OK;
  const size_t len = strlen(text);
  std::vector<wchar_t> wide(len + 1, L'\0');
  unsigned written = 0;
  if (psLocalToUcs(text, 0, wide.data(), static_cast<unsigned>(wide.size() * sizeof(wchar_t)),
                   &written) < 0)
    return RC_SESSION_FAILURE;
  const unsigned chars = written / sizeof(wchar_t);
  if (b.varOff + b.varLen + 2 * chars > CU_VAR_AREA_MAX) return RC_SESSION_FAILURE;
  unsigned char* p = cuVarEnd(b);
  for (unsigned i = 0; i < chars; ++i) SetTwo(p + 2 * i, static_cast<unsigned short>(wide[i]));
  cuSetDesc(b, descOff, 2 * chars);
  return RC_OK;
}
