// Toggle words, hashed names, list-file lines and fixed-width numbers; see
// ansutil.h.
#include "common/string/ansutil.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/string/pkfile.h"
#include "common/unx/unicode.h"  // decimal_sep, thousand_sep

const char yesToggles[] =
    " YES YE Y YUP TRUE T ON YOUBETCHA OUI SI JA 1 COOL AFFIRMATIVE 10-4 WAY EXCELLENT "
    "BODACIOUS SURE ";
const char noToggles[] = " NO N NOPE FALSE F OFF OF NOWAYMAN NON NEIN 0 UNCOOL NEGATIVE BOGUS ";

namespace {

// The hash tables: CRC-32 polynomial 0x04C11DB7, most significant bit first.
// crcLow[n] is the remainder of n in the top byte after eight steps,
// crcHigh[n] the same for n * 16.
constexpr uint32_t kCrcPoly = 0x04C11DB7u;

constexpr uint32_t eightSteps(uint32_t r) {
  for (int i = 0; i < 8; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kCrcPoly : r << 1;
  return r;
}

struct CrcTables {
  uint32_t low[16];
  uint32_t high[16];
  constexpr CrcTables() : low(), high() {
    for (uint32_t n = 0; n < 16; ++n) {
      low[n] = eightSteps(n << 24);
      high[n] = eightSteps((n * 16) << 24);
    }
  }
};
constexpr CrcTables kCrc;

constexpr size_t kHashedBytes = 64;  // only this much of the text takes part
constexpr int kHashedDigits = 8;

}  // namespace

int utilParseToggle(const char* word, int yes, int no) {
  if (!word || !*word) return TOGGLE_UNKNOWN;
  size_t len = strlen(word);
  if (len > TOGGLE_WORD_MAX) return TOGGLE_UNKNOWN;
  // " WORD " as it must stand in a list.
  char key[TOGGLE_WORD_MAX + 3];
  key[0] = ' ';
  for (size_t i = 0; i < len; ++i) {
    // A blank inside would let the key span two list words ("YE Y").
    if (IsSpace(word[i])) return TOGGLE_UNKNOWN;
    key[i + 1] = ToUpper(word[i]);
  }
  key[len + 1] = ' ';
  key[len + 2] = '\0';
  if (strstr(yesToggles, key)) return yes;
  if (strstr(noToggles, key)) return no;
  return TOGGLE_UNKNOWN;
}

void utGenerateCRC(unsigned long* crc, char byte) {
  if (!crc) return;
  uint32_t r = static_cast<uint32_t>(*crc);
  uint32_t x = ((r >> 24) ^ static_cast<unsigned char>(byte)) & 0xFFu;
  r <<= 8;
  r ^= kCrc.low[x & 0x0F];
  // For x of 0x80 and above the high nibble is looked up in the low table:
  // the stored password files are named after exactly this hash.
  r ^= x < 0x80 ? kCrc.high[x >> 4] : kCrc.low[x >> 4];
  *crc = r;
}

void utGenerateHashedName(char* text, char* out) {
  if (!out) return;
  unsigned char block[kHashedBytes] = {};
  if (text) memcpy(block, text, strnlen(text, kHashedBytes));
  unsigned long crc = 0xFFFFFFFFul;
  for (unsigned char b : block) utGenerateCRC(&crc, static_cast<char>(b));
  uint32_t result = ~static_cast<uint32_t>(crc);
  for (int i = 0; i < kHashedDigits; ++i) {
    out[i] = static_cast<char>('0' + result % 10);
    result /= 10;
  }
  out[kHashedDigits] = '\0';
}

char* utGetNextLine(char* buf, unsigned size, FILE* f, int* lineCounter, int, int) {
  if (!buf || !f || size < 2) return nullptr;  // size 1 would read nothing, for ever
  int room = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  for (;;) {
    if (!fgets(buf, room, f)) return nullptr;
    if (lineCounter) ++*lineCounter;
    size_t n = strlen(buf);
    if (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[n - 1] = '\0';
    const char* p = buf;
    while (*p && IsSpace(*p)) ++p;
    if (*p && *p != '*') return buf;
  }
}

FILE* utFileOpen(const char* path, const char* mode, int* lineCounter, int*) {
  FILE* f = pkFopen(path, mode);
  if (f && lineCounter) *lineCounter = 0;
  return f;
}

char* ul2a(char* buf, unsigned value) {
  if (!buf) return nullptr;
  snprintf(buf, 11, "%lu", static_cast<unsigned long>(value));  // 4294967295 and a terminator
  return buf;
}

char* i64toca(unsigned long long value, char* buf, int size, int decimals) {
  if (!buf || size < 2 || decimals < 0) return nullptr;
  int pos = size - 1;  // buf[pos, size) is written
  buf[pos] = '\0';
  auto put = [&](char c) {
    if (pos == 0) return false;
    buf[--pos] = c;
    return true;
  };
  bool fits = true;
  if (decimals > 0) {
    for (int i = 0; i < decimals && fits; ++i) {
      fits = put(static_cast<char>('0' + value % 10));
      value /= 10;
    }
    fits = fits && put(decimal_sep ? decimal_sep : '.');
  }
  int group = 0;
  while (fits) {
    // A locale without a thousands separator has none to write.
    if (group == 3) {
      if (thousand_sep) fits = put(thousand_sep);
      group = 0;
      if (!fits) break;
    }
    fits = put(static_cast<char>('0' + value % 10));
    value /= 10;
    ++group;
    if (value == 0) break;
  }
  if (!fits) {
    buf[0] = '\0';
    return nullptr;
  }
  memset(buf, ' ', static_cast<size_t>(pos));
  return buf + pos;
}

wchar_t* i64toca(unsigned long long value, wchar_t* buf, int size, int decimals) {
  if (!buf || size < 2) return nullptr;
  char* narrow = static_cast<char*>(dsMalloc(static_cast<size_t>(size)));
  if (!narrow) {
    static const wchar_t noMemory[] = L"OUT OF MEMORY";
    wcsncpy(buf, noMemory, static_cast<size_t>(size) - 1);
    buf[size - 1] = L'\0';
    return nullptr;
  }
  wchar_t* result = nullptr;
  if (char* start = i64toca(value, narrow, size, decimals)) {
    // Digits, blanks and one-byte separators: one wide character per byte,
    // so the number stands at the same index in both buffers.
    int i = 0;
    for (; narrow[i]; ++i) {
      wint_t w = btowc(static_cast<unsigned char>(narrow[i]));
      buf[i] = w == WEOF ? static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]))
                         : static_cast<wchar_t>(w);
    }
    buf[i] = L'\0';
    result = buf + (start - narrow);
  } else {
    buf[0] = L'\0';
  }
  dsFree(narrow);
  return result;
}
