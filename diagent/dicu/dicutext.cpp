#include "diagent/dicu/dicutext.h"

#include <vector>

#include "common/cu/cuverb.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"

int dicuGetText(unsigned char* verb, unsigned varOff, unsigned descOff, char* out,
                unsigned outSize) {
  if (outSize == 0) return RC_SESSION_FAILURE;
  out[0] = '\0';
  unsigned char* p = nullptr;
  unsigned short n = 0;
  if (cuGetFieldAt(verb, varOff, descOff, &p, &n) != RC_OK || n % 2 != 0)
    return RC_SESSION_FAILURE;
  if (n == 0) return RC_OK;
  std::vector<wchar_t> wide(n / 2 + 1, L'\0');
  for (unsigned i = 0; i < n / 2u; ++i) wide[i] = static_cast<wchar_t>(GetTwo(p + 2 * i));
  if (psUcsToLocal(wide.data(), 0, out, outSize) < 0) {
    out[0] = '\0';
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}
