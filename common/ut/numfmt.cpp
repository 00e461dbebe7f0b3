// Number formatting in the configured number format.
#include "common/ut/numfmt.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/nls/codepage.h"
#include "common/nls/nlsfmt.h"
#include "common/string/dstringutils.h"
#include "common/string/pkfile.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unx/unicode.h"

static const char trSrcFile[] = "numfmt.cpp";

namespace {

// The unit words of byte counts, by the power of 1024 they stand for.
const int kUnitMsg[] = {15016, 15017, 15018, 15019, 15178, 15179};

// Width of the work field of the 32-bit forms (a field of 34 characters).
constexpr unsigned char kWorkWidth = 35;
// Width numCalcXferRate formats its rate with.
constexpr unsigned char kRateWidth = 36;
// Room for a byte-count text before it is fitted to the caller's width: the
// largest width, a blank and a unit word cut to kMaxUnitBytes.
constexpr size_t kMaxUnitBytes = 128;
constexpr size_t kMegKBText = 256 + 1 + kMaxUnitBytes + 1;

// Widens a text made of digits, signs, blanks and the one-byte separators:
// every byte is one character of the locale.
void widenBytes(const char* src, wchar_t* dst, size_t n) {
  for (size_t i = 0; i < n; i++) {
    wint_t w = btowc(static_cast<unsigned char>(src[i]));
    dst[i] = (w == WEOF) ? static_cast<wchar_t>(static_cast<unsigned char>(src[i]))
                         : static_cast<wchar_t>(w);
  }
}

// The 32-bit forms: the digit text formatted in the work field, then placed
// right-aligned in width - 1 characters of out.
char* formatInField(const char* digits, char* out, unsigned char width, unsigned char decimals) {
  if (out == nullptr || width < 2) return nullptr;
  char work[kWorkWidth];
  char* first = numStrFormat(digits, work, kWorkWidth, decimals);
  size_t len = first ? strlen(first) : 0;
  // Placing only the field's tail would show a different number.
  if (first == nullptr || len > static_cast<size_t>(width) - 1) {
    out[0] = '\0';
    return nullptr;
  }
  if (width <= kWorkWidth) {
    memcpy(out, work + (kWorkWidth - width), width);  // the tail and the terminator
  } else {
    memset(out, ' ', width - kWorkWidth);
    memcpy(out + (width - kWorkWidth), work, kWorkWidth);
  }
  return out + (width - 1 - len);
}

wchar_t* widenField(const char* narrow, const char* first, wchar_t* out, unsigned char width) {
  if (first == nullptr) {
    if (out != nullptr) out[0] = L'\0';
    return nullptr;
  }
  widenBytes(narrow, out, width);  // width - 1 characters and the terminator
  return out + (first - narrow);
}

// The thousands-grouped digits of value; the text's length.
size_t groupDigits(unsigned long long value, char* out /* 32 bytes */) {
  char digits[24];
  I64toCh(value, digits, 10);
  size_t len = strlen(digits), j = 0;
  for (size_t i = 0; i < len; i++) {
    out[j++] = digits[i];
    size_t left = len - 1 - i;
    if (left > 0 && left % 3 == 0) out[j++] = thousand_sep;
  }
  out[j] = '\0';
  return j;
}

// The whole byte-count text, leading blanks included, before fitting.
void buildMegKB(unsigned long long bytes, unsigned char width, char* text) {
  int unit = 0;
  while (unit < 5 && bytes >> (10 * (unit + 1)) != 0) unit++;
  unsigned shift = 10u * static_cast<unsigned>(unit);
  unsigned value;
  if (unit == 0) {
    value = static_cast<unsigned>(bytes);
  } else {
    // Truncated to hundredths; the remainder times 100 stays below 2^57.
    unsigned long long mask = (1ULL << shift) - 1;
    value = static_cast<unsigned>((bytes >> shift) * 100 + (((bytes & mask) * 100) >> shift));
  }
  char num[40];
  const char* first = numFormatUint32ToString(value, num, 40, unit == 0 ? 0 : 2);
  if (first == nullptr) first = "";

  char* word = nullptr;
  nlsprintf(word, kUnitMsg[unit]);
  char shortWord[kMaxUnitBytes + 1];
  pkSprintf(sizeof shortWord, shortWord, "%s", word ? word : "");
  if (word != nullptr) {
    dsFree(word);
  } else {
    TRACE(TR_NLS, "numFormatUint64ToMegKB: no text for message %d\n", kUnitMsg[unit]);
  }

  int field = static_cast<int>(width) - static_cast<int>(strlen(shortWord)) - 2;
  if (field < 0) field = 0;
  pkSprintf(kMegKBText, text, "%*s %s", field, first, shortWord);
}

// Copies text into out of width elements: blanks of the alignment go first
// when it is too long, then its end. Returns the first non-blank character.
template <typename CharT>
CharT* fitInto(const CharT* text, CharT* out, unsigned char width) {
  if (out == nullptr || width == 0) return out;
  size_t len = 0;
  while (text[len] != 0) len++;
  size_t room = static_cast<size_t>(width) - 1;
  size_t skip = 0;
  while (len - skip > room && text[skip] == ' ') skip++;
  size_t n = len - skip > room ? room : len - skip;
  for (size_t i = 0; i < n; i++) out[i] = text[skip + i];
  out[n] = 0;
  CharT* p = out;
  while (*p == ' ') p++;
  return p;
}

// The rate text: kilobytes per second times 100, truncated, with two decimals.
void rateText(unsigned long long bytes, double microseconds, char* text /* kRateWidth */) {
  double seconds = microseconds / 1000000.0;
  unsigned long long rate = 0;
  if (seconds != 0) {
    double r = static_cast<double>(bytes) / 1024.0 / seconds * 100.0;
    // A value the integer cannot hold saturates; negative and NaN give 0.
    if (r >= 18446744073709551615.0)
      rate = ULLONG_MAX;
    else if (r > 0)
      rate = static_cast<unsigned long long>(r);
  }
  char digits[24];
  I64toCh(rate, digits, 10);
  char field[kRateWidth];
  const char* first = numStrFormat(digits, field, kRateWidth, 2);
  pkSprintf(kRateWidth, text, "%s", first ? first : "");
}

}  // namespace

char* numStrFormat(const char* digits, char* out, unsigned char width, unsigned char decimals) {
  if (out == nullptr) return nullptr;
  unsigned char fault = 0;
  size_t len = 0;
  if (digits == nullptr) {
    fault |= NUM_FMT_NO_DIGITS;
  } else {
    len = strnlen(digits, NUM_FMT_MAX_DIGITS + 1);
    if (len > NUM_FMT_MAX_DIGITS) fault |= NUM_FMT_TOO_LONG;
  }
  if (width < 2) fault |= NUM_FMT_BAD_WIDTH;
  if (fault != 0) {
    out[0] = static_cast<char>(fault);
    return nullptr;
  }

  // Sign, the zeros that give one digit before the decimal point, the digits.
  char work[1 + 256 + NUM_FMT_MAX_DIGITS + 1];
  size_t w = 0, from = 0;
  if (digits[0] == '-') {
    work[w++] = '-';
    from = 1;
  }
  size_t ndigits = len - from;
  if (decimals > 0 && ndigits <= decimals) {
    for (size_t i = ndigits; i < static_cast<size_t>(decimals) + 1; i++) work[w++] = '0';
  }
  memcpy(work + w, digits + from, ndigits);
  w += ndigits;

  memset(out, ' ', width - 1);
  out[width - 1] = '\0';
  if (w == 0) return out + (width - 1);

  // out[0, pos] is still free; the text goes in from its right end.
  int pos = width - 2;
  bool inFraction = decimals > 0;
  int fraction = 0, group = 0;
  for (size_t i = w; i-- > 0;) {
    if (pos < 0) break;
    out[pos] = work[i];
    if (i == 0) return out + pos;
    pos--;
    char sep = 0;
    if (inFraction) {
      if (++fraction == decimals) {
        sep = decimal_sep;
        inFraction = false;
        group = 0;
      }
    } else if (++group == 3) {
      group = 0;
      if (work[i - 1] != '-') sep = thousand_sep;
    }
    if (sep != 0) {
      if (pos < 0) break;
      out[pos--] = sep;
    }
  }
  out[0] = static_cast<char>(NUM_FMT_FIELD_FULL);
  return nullptr;
}

char* numFormatInt32ToString(int value, char* out, unsigned char width, unsigned char decimals) {
  char digits[16];
  pkSprintf(sizeof digits, digits, "%d", value);
  return formatInField(digits, out, width, decimals);
}

char* numFormatUint32ToString(unsigned value, char* out, unsigned char width,
                              unsigned char decimals) {
  char digits[16];
  pkSprintf(sizeof digits, digits, "%u", value);
  return formatInField(digits, out, width, decimals);
}

wchar_t* numFormatInt32ToString(int value, wchar_t* out, unsigned char width,
                                unsigned char decimals) {
  if (out == nullptr) return nullptr;
  char narrow[256];
  char* first = numFormatInt32ToString(value, narrow, width, decimals);
  return widenField(narrow, first, out, width);
}

wchar_t* numFormatUint32ToString(unsigned value, wchar_t* out, unsigned char width,
                                 unsigned char decimals) {
  if (out == nullptr) return nullptr;
  char narrow[256];
  char* first = numFormatUint32ToString(value, narrow, width, decimals);
  return widenField(narrow, first, out, width);
}

char* numFormatUint64ToString(unsigned long long value, char* out, unsigned char size) {
  char text[32];
  size_t len = groupDigits(value, text);
  if (out == nullptr || size < len + 1) return nullptr;
  memcpy(out, text, len + 1);
  return out;
}

wchar_t* numFormatUint64ToString(unsigned long long value, wchar_t* out, unsigned char size) {
  char text[32];
  size_t len = groupDigits(value, text);
  if (out == nullptr || size < len + 1) return nullptr;
  widenBytes(text, out, len + 1);
  return out;
}

char* numFormatUint64ToMegKB(unsigned long long bytes, char* out, unsigned char width) {
  char text[kMegKBText];
  buildMegKB(bytes, width, text);
  return fitInto(text, out, width);
}

wchar_t* numFormatUint64ToMegKB(unsigned long long bytes, wchar_t* out, unsigned char width) {
  char text[kMegKBText];
  buildMegKB(bytes, width, text);
  wchar_t wide[kMegKBText];
  StrnCpy(wide, text, kMegKBText - 1);
  wide[kMegKBText - 1] = L'\0';
  return fitInto(wide, out, width);
}

void numCalcXferRate(unsigned long long bytes, double microseconds, char* out, int length) {
  if (out == nullptr || length < 1) return;
  char text[kRateWidth];
  rateText(bytes, microseconds, text);
  pkSprintf(static_cast<unsigned>(length), out, "%s", text);
}

void numCalcXferRate(unsigned long long bytes, double microseconds, wchar_t* out, int length) {
  if (out == nullptr || length < 1) return;
  char text[kRateWidth];
  rateText(bytes, microseconds, text);
  size_t n = strlen(text);
  if (n > static_cast<size_t>(length) - 1) n = static_cast<size_t>(length) - 1;
  widenBytes(text, out, n);
  out[n] = L'\0';
}

double numCalcOnlyXferRate(unsigned long long bytes, double microseconds) {
  double seconds = microseconds / 1000000.0;
  if (seconds == 0) return 0;
  return static_cast<double>(bytes) / 1024.0 / seconds;
}

unsigned numCalcXferPercentage(double done, unsigned total) {
  if (total == 0 || std::isnan(done)) return 0;
  if (done < 0) done = 0;
  if (done > total) done = total;
  // 1.57 rather than pi/2: a finished transfer shows 99.
  return static_cast<unsigned>(sin(done / total * 1.57) * 100);
}

int numFormatStringToUint64(const char* text, unsigned long long* out) {
  if (text == nullptr || text[0] == '\0' || out == nullptr) return RC_INVALID_PARM;
  const char* s = text;
  while (isspace(static_cast<unsigned char>(*s))) s++;
  // The parser would negate a minus sign into a huge size.
  if (*s == '-') return RC_INVALID_PARM;

  errno = 0;
  char* end = nullptr;
  unsigned long long value = psStrToUll(text, &end, 0);
  int err = errno;
  if (end == text) return RC_INVALID_PARM;  // no number at all
  *out = value;
  if (err != 0) return RC_INVALID_PARM;

  struct Unit {
    char letter;
    unsigned shift;  // the multiplier is 2^shift; the number must be below 2^(64 - shift)
  };
  static const Unit kUnits[] = {{'B', 0},  {'K', 10}, {'M', 20}, {'G', 30},
                                {'T', 40}, {'P', 50}, {'E', 60}};
  char letter = static_cast<char>(toupper(static_cast<unsigned char>(*end)));
  unsigned shift = 0;
  if (letter != '\0') {
    const Unit* u = nullptr;
    for (const Unit& k : kUnits)
      if (k.letter == letter) u = &k;
    if (u == nullptr) {
      TRACE(TR_GENERAL, "numFormatStringToUint64: unknown unit in '%s'\n", text);
      return RC_INVALID_PARM;
    }
    shift = u->shift;
  }
  if (shift != 0 && value >= (1ULL << (64 - shift))) {
    *out = 0;
    return RC_INVALID_PARM;
  }
  *out = value << shift;
  return RC_OK;
}

int numFormatStringToUint64(const wchar_t* text, unsigned long long* out) {
  if (text == nullptr || text[0] == L'\0' || out == nullptr) return RC_INVALID_PARM;
  char* narrow = StrDup(static_cast<char*>(nullptr), text);
  if (narrow == nullptr) return RC_NO_MEMORY;
  int rc = numFormatStringToUint64(narrow, out);
  dsFree(narrow);
  return rc;
}
