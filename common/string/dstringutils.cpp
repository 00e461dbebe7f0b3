// Text functions in both widths. Narrow text is decoded with the restartable
// C-library conversions (mbrtowc/wcrtomb), each call with its own state, so
// every function but StrTok is re-entrant; StrTok keeps one scan per thread.
#include "common/string/dstringutils.h"

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <new>

#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"

static const char trSrcFile[] = "dstringutils.cpp";

const wchar_t STR_CONV_ERROR_TEXT[] = L"Conversion error - invalid source!";

namespace {

constexpr size_t kWindowCap = STR_CONV_MAXCHARS + 1;  // characters + terminator
constexpr size_t kConvFail = static_cast<size_t>(-1);
constexpr size_t kConvShort = static_cast<size_t>(-2);

// Bytes mbrtowc may look at from p: never past the terminator.
size_t peekLen(const char* p) { return strnlen(p, MB_CUR_MAX); }

// Decodes the character at p. Returns its byte length (0 at the terminator)
// or kConvFail for an invalid or cut-off sequence (st is then reset).
size_t decodeChar(const char* p, wchar_t* wc, mbstate_t* st) {
  if (*p == '\0') {
    *wc = L'\0';
    return 0;
  }
  size_t r = mbrtowc(wc, p, peekLen(p), st);
  if (r == kConvFail || r == kConvShort || r == 0) {
    *st = mbstate_t{};
    return kConvFail;
  }
  return r;
}

// Decodes at most maxChars characters of s into out (terminated at the
// count). offs, when given, receives the byte offset of each character and,
// at [count], the bytes consumed. Returns false when an invalid sequence
// stopped the decoding; out then holds the valid characters before it.
bool decodeWindow(const char* s, wchar_t* out, size_t maxChars, size_t* count,
                  uint32_t* offs = nullptr) {
  mbstate_t st{};
  size_t n = 0;
  size_t at = 0;
  bool ok = true;
  while (n < maxChars && s[at] != '\0') {
    wchar_t wc;
    size_t r = decodeChar(s + at, &wc, &st);
    if (r == kConvFail) {
      ok = false;
      break;
    }
    if (offs) offs[n] = static_cast<uint32_t>(at);
    out[n++] = wc;
    at += r;
  }
  if (offs) offs[n] = static_cast<uint32_t>(at);
  out[n] = L'\0';
  *count = n;
  return ok;
}

// Byte offset of character index idx of a text whose first idx characters
// decoded validly.
size_t byteOffsetOf(const char* s, size_t idx) {
  mbstate_t st{};
  size_t at = 0;
  for (size_t i = 0; i < idx && s[at] != '\0'; ++i) {
    wchar_t wc;
    size_t r = decodeChar(s + at, &wc, &st);
    at += (r == kConvFail) ? 1 : r;
  }
  return at;
}

// The wide character of a single byte, or false when the byte is no
// character on its own in the locale.
bool byteToWide(char c, wchar_t* wc) {
  if (c == '\0') {
    *wc = L'\0';
    return true;
  }
  mbstate_t st{};
  size_t r = mbrtowc(wc, &c, 1, &st);
  return r == 1;
}

// Readers giving one wide character per call (0 at the end, and from then on).
// A narrow byte that starts no valid character is read as 0xDC00 + byte, a
// value no valid character decodes to, so that comparisons of invalid text
// stay exact and ordered instead of stopping or folding bytes together.
struct WideReader {
  const wchar_t* p;
  wchar_t next() {
    wchar_t c = *p;
    if (c != L'\0') ++p;
    return c;
  }
};

struct NarrowReader {
  const char* p;
  mbstate_t st{};
  wchar_t next() {
    wchar_t wc;
    size_t r = decodeChar(p, &wc, &st);
    if (r == kConvFail) {
      wc = static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(*p));
      r = 1;
    }
    p += r;
    return wc;
  }
};

// Signed difference of two wide values, clamped into int.
int wideDiff(long long a, long long b) {
  long long d = a - b;
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return static_cast<int>(d);
}

// Lockstep comparison of two readers over at most n characters (0: no
// limit). Exact: -1/0/1 as wcscmp. Folded: towupper equality; a text that
// ends first sorts first (-1/1), otherwise the difference of the upper forms.
template <class A, class B>
int compareReaders(A a, B b, size_t n, bool fold) {
  for (size_t i = 0; n == 0 || i < n; ++i) {
    wchar_t ca = a.next();
    wchar_t cb = b.next();
    if (ca == L'\0' && cb == L'\0') return 0;
    if (fold) {
      if (ca == L'\0') return -1;
      if (cb == L'\0') return 1;
      int32_t ua = static_cast<int32_t>(towupper(static_cast<wint_t>(ca)));
      int32_t ub = static_cast<int32_t>(towupper(static_cast<wint_t>(cb)));
      if (ua != ub) return wideDiff(ua, ub);
    } else if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
  }
  return 0;
}

// Null rules shared by the case-insensitive comparisons and collation.
bool nullResult(const void* a, const void* b, int* rc) {
  if (a && b) return false;
  *rc = a ? 1 : (b ? -1 : 0);
  return true;
}

// Byte length of the narrow form of w, or kConvFail when a character has no
// narrow form.
size_t narrowLength(const wchar_t* w) {
  mbstate_t st{};
  char buf[MB_LEN_MAX];
  size_t total = 0;
  for (; *w != L'\0'; ++w) {
    size_t k = wcrtomb(buf, *w, &st);
    if (k == kConvFail) return kConvFail;
    total += k;
  }
  return total;
}

// Writes the narrow form of src at dst, whole characters only and at most
// limit bytes (no terminator). Stops before a character without narrow form
// (*bad set) or that does not fit. Returns the bytes written.
size_t encodeInto(char* dst, const wchar_t* src, size_t limit, bool* bad) {
  mbstate_t st{};
  char buf[MB_LEN_MAX];
  size_t at = 0;
  *bad = false;
  for (; *src != L'\0'; ++src) {
    mbstate_t keep = st;
    size_t k = wcrtomb(buf, *src, &st);
    if (k == kConvFail) {
      *bad = true;
      break;
    }
    if (k > limit - at) {
      st = keep;
      break;
    }
    memcpy(dst + at, buf, k);
    at += k;
  }
  return at;
}

// Writes the wide form of src at dst, at most limit characters (no
// terminator). *bad is set when an invalid sequence stopped it. Returns the
// characters written.
size_t decodeInto(wchar_t* dst, const char* src, size_t limit, bool* bad) {
  mbstate_t st{};
  size_t n = 0;
  *bad = false;
  while (n < limit && *src != '\0') {
    wchar_t wc;
    size_t r = decodeChar(src, &wc, &st);
    if (r == kConvFail) {
      *bad = true;
      break;
    }
    dst[n++] = wc;
    src += r;
  }
  return n;
}

void* allocText(size_t bytes, unsigned line) { return rvqMalloc(bytes, trSrcFile, line); }
void freeText(void* p, unsigned line) { rvqFree(p, trSrcFile, line); }

// Maps a narrow text in place, character by character (at most maxChars, 0:
// all). A mapped form replaces a character only when it does not run into
// bytes not yet read, so the text never grows past its terminator; invalid
// bytes stay as they are.
void mapNarrowInPlace(char* s, size_t maxChars, wint_t (*fn)(wint_t)) {
  if (!s || *s == '\0') return;
  size_t len = strlen(s);
  size_t in = 0;
  size_t out = 0;  // invariant: out <= in, s[0, out) is final
  size_t chars = 0;
  mbstate_t ist{};
  mbstate_t ost{};
  while (in < len && (maxChars == 0 || chars < maxChars)) {
    wchar_t wc;
    size_t r = decodeChar(s + in, &wc, &ist);
    ++chars;
    if (r == kConvFail) {
      s[out++] = s[in++];
      continue;
    }
    wchar_t m = static_cast<wchar_t>(fn(static_cast<wint_t>(wc)));
    char buf[MB_LEN_MAX];
    size_t k = (m == wc) ? kConvFail : wcrtomb(buf, m, &ost);
    if (k != kConvFail && out + k <= in + r) {
      memcpy(s + out, buf, k);
      out += k;
    } else {
      memmove(s + out, s + in, r);
      out += r;
    }
    in += r;
  }
  if (out != in) memmove(s + out, s + in, len - in + 1);
}

void mapWideInPlace(wchar_t* s, size_t maxChars, wint_t (*fn)(wint_t)) {
  if (!s) return;
  for (size_t i = 0; s[i] != L'\0' && (maxChars == 0 || i < maxChars); ++i)
    s[i] = static_cast<wchar_t>(fn(static_cast<wint_t>(s[i])));
}

// Wide number parsing through the narrow parser: only ASCII can belong to a
// number, so the ASCII prefix is parsed and the end pointer advanced by the
// characters the narrow parser consumed.
template <class T>
T parseWide(const wchar_t* s, wchar_t** end, int base, T (*fn)(const char*, char**, int)) {
  if (!s) {
    if (end) *end = nullptr;
    return 0;
  }
  size_t n = 0;
  while (s[n] > 0 && s[n] < 0x80) ++n;
  char stackBuf[STR_CONV_MAXCHARS + 1];
  std::unique_ptr<char[]> heap;
  char* buf = stackBuf;
  if (n >= sizeof stackBuf) {
    heap.reset(new (std::nothrow) char[n + 1]);
    if (heap)
      buf = heap.get();
    else
      n = sizeof stackBuf - 1;
  }
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(s[i]);
  buf[n] = '\0';
  char* e = buf;
  T v = fn(buf, &e, base);
  if (end) *end = const_cast<wchar_t*>(s) + (e - buf);
  return v;
}

// Per-thread tokenizer state. copy[0, count) is the wide form of the
// narrow text being scanned, offs[i] the byte offset of copy[i] in text
// (offs[count]: end of the converted part); pos is the next wide index.
struct TokState {
  wchar_t copy[kWindowCap];
  uint32_t offs[kWindowCap];
  size_t count;
  size_t pos;
  char* text;
  bool active;
  wchar_t* wideSave;  // save position of the wide form
};
thread_local TokState tokState;

}  // namespace

// ---- Lengths -----------------------------------------------------------

size_t StrLen(const char* s) { return s ? strlen(s) : 0; }
size_t StrLen(const wchar_t* s) { return s ? wcslen(s) : 0; }
size_t StrLenInByte(const char* s) { return s ? strlen(s) : 0; }
size_t StrLenInByte(const wchar_t* s) { return s ? wcslen(s) * sizeof(wchar_t) : 0; }

size_t StrLenInChar(const char* s) {
  size_t n = 0;
  if (!s) return 0;
  mbstate_t st{};
  while (*s != '\0') {
    wchar_t wc;
    size_t r = decodeChar(s, &wc, &st);
    s += (r == kConvFail) ? 1 : r;
    ++n;
  }
  return n;
}

size_t StrLenInChar(const wchar_t* s) { return s ? wcslen(s) : 0; }

// ---- Copy and append ---------------------------------------------------

wchar_t* StrCpy(wchar_t* dst, const wchar_t* src) {
  if (!dst || !src) return nullptr;
  return wcscpy(dst, src);
}

wchar_t* StrCpy(wchar_t* dst, const char* src) {
  if (!dst || !src) return nullptr;
  bool bad;
  size_t n = decodeInto(dst, src, SIZE_MAX, &bad);
  if (bad) {
    // Never longer than the source in bytes, so it fits where the source would.
    n = strlen(src);
    if (n > wcslen(STR_CONV_ERROR_TEXT)) n = wcslen(STR_CONV_ERROR_TEXT);
    wmemcpy(dst, STR_CONV_ERROR_TEXT, n);
  }
  dst[n] = L'\0';
  return dst;
}

char* StrCpy(char* dst, const wchar_t* src) {
  if (!dst || !src) return nullptr;
  bool bad;
  dst[encodeInto(dst, src, SIZE_MAX, &bad)] = '\0';
  return dst;
}

char* StrCpy(char* dst, const char* src) {
  if (!dst || !src) return nullptr;
  return strcpy(dst, src);
}

wchar_t* StrnCpy(wchar_t* dst, const wchar_t* src, size_t n) {
  if (!dst || !src) return nullptr;
  return wcsncpy(dst, src, n);
}

wchar_t* StrnCpy(wchar_t* dst, const char* src, size_t n) {
  if (!dst || !src) return nullptr;
  bool bad;
  size_t k = decodeInto(dst, src, n, &bad);
  if (k < n) wmemset(dst + k, L'\0', n - k);  // pads as wcsncpy
  return dst;
}

char* StrnCpy(char* dst, const wchar_t* src, size_t n) {
  if (!dst || !src) return nullptr;
  bool bad;
  size_t k = encodeInto(dst, src, n, &bad);
  if (k < n) dst[k] = '\0';  // as wcstombs: terminated only when there is room
  return dst;
}

char* StrnCpy(char* dst, const char* src, size_t n) {
  if (!dst || !src) return nullptr;
  return strncpy(dst, src, n);
}

wchar_t* StrCat(wchar_t* dst, const wchar_t* src) {
  if (!dst || !src) return dst;
  return wcscat(dst, src);
}

wchar_t* StrCat(wchar_t* dst, const char* src) {
  if (!dst || !src) return dst;
  size_t len = wcslen(dst);
  bool bad;
  size_t k = decodeInto(dst + len, src, SIZE_MAX, &bad);
  dst[len + (bad ? 0 : k)] = L'\0';
  return dst;
}

char* StrCat(char* dst, const wchar_t* src) {
  if (!dst || !src) return dst;
  size_t len = strlen(dst);
  bool bad;
  size_t k = encodeInto(dst + len, src, SIZE_MAX, &bad);
  dst[len + (bad ? 0 : k)] = '\0';
  return dst;
}

char* StrCat(char* dst, const char* src) {
  if (!dst || !src) return dst;
  return strcat(dst, src);
}

wchar_t* StrnCat(wchar_t* dst, const wchar_t* src, size_t n) {
  if (!dst || !src) return dst;
  return wcsncat(dst, src, n);
}

wchar_t* StrnCat(wchar_t* dst, const char* src, size_t n) {
  if (!dst || !src) return dst;
  size_t len = wcslen(dst);
  bool bad;
  size_t k = decodeInto(dst + len, src, n, &bad);
  dst[len + (bad ? 0 : k)] = L'\0';
  return dst;
}

char* StrnCat(char* dst, const wchar_t* src, size_t n) {
  if (!dst || !src) return dst;
  size_t len = strlen(dst);
  bool bad;
  size_t k = encodeInto(dst + len, src, n, &bad);
  dst[len + (bad ? 0 : k)] = '\0';
  return dst;
}

char* StrnCat(char* dst, const char* src, size_t n) {
  if (!dst || !src) return dst;
  return strncat(dst, src, n);
}

wchar_t* StrApp(wchar_t* first, const wchar_t* second) {
  if (!first || !second) return nullptr;
  size_t fl = wcslen(first);
  size_t sl = wcslen(second);
  wchar_t* r = static_cast<wchar_t*>(allocText((fl + sl + 1) * sizeof(wchar_t), __LINE__));
  if (!r) return nullptr;
  wmemcpy(r, first, fl);
  wmemcpy(r + fl, second, sl + 1);
  freeText(first, __LINE__);
  return r;
}

wchar_t* StrApp(wchar_t* first, const char* second) {
  if (!first || !second) return nullptr;
  size_t fl = wcslen(first);
  size_t sl = strlen(second);  // never fewer bytes than characters
  wchar_t* r = static_cast<wchar_t*>(allocText((fl + sl + 1) * sizeof(wchar_t), __LINE__));
  if (!r) return nullptr;
  bool bad;
  size_t k = decodeInto(r + fl, second, sl, &bad);
  if (bad || k == 0) {
    freeText(r, __LINE__);
    return nullptr;
  }
  wmemcpy(r, first, fl);
  r[fl + k] = L'\0';
  freeText(first, __LINE__);
  return r;
}

char* StrApp(char* first, const wchar_t* second) {
  if (!first || !second) return nullptr;
  size_t sl = narrowLength(second);
  if (sl == kConvFail) return nullptr;
  size_t fl = strlen(first);
  char* r = static_cast<char*>(allocText(fl + sl + 1, __LINE__));
  if (!r) return nullptr;
  memcpy(r, first, fl);
  bool bad;
  size_t k = encodeInto(r + fl, second, sl, &bad);
  r[fl + k] = '\0';
  freeText(first, __LINE__);
  return r;
}

char* StrApp(char* first, const char* second) {
  if (!first || !second) return nullptr;
  size_t fl = strlen(first);
  size_t sl = strlen(second);
  char* r = static_cast<char*>(allocText(fl + sl + 1, __LINE__));
  if (!r) return nullptr;
  memcpy(r, first, fl);
  memcpy(r + fl, second, sl + 1);
  freeText(first, __LINE__);
  return r;
}

char* StrDup(const char* src) {
  if (!src) return nullptr;
  size_t n = strlen(src) + 1;
  char* r = static_cast<char*>(allocText(n, __LINE__));
  if (r) memcpy(r, src, n);
  return r;
}

wchar_t* StrDup(const wchar_t* src) {
  if (!src) return nullptr;
  size_t n = wcslen(src) + 1;
  wchar_t* r = static_cast<wchar_t*>(allocText(n * sizeof(wchar_t), __LINE__));
  if (r) wmemcpy(r, src, n);
  return r;
}

char* StrDup(char*, const char* src) { return StrDup(src); }
wchar_t* StrDup(wchar_t*, const wchar_t* src) { return StrDup(src); }

wchar_t* StrDup(wchar_t*, const char* src) {
  if (!src) return nullptr;
  size_t n = strlen(src) + 1;  // characters never exceed bytes
  wchar_t* r = static_cast<wchar_t*>(allocText(n * sizeof(wchar_t), __LINE__));
  if (!r) return nullptr;
  bool bad;
  // An invalid sequence ends the copy: the valid text before it is kept.
  r[decodeInto(r, src, n - 1, &bad)] = L'\0';
  return r;
}

char* StrDup(char*, const wchar_t* src) {
  if (!src) return nullptr;
  // Sized exactly; a character without narrow form ends the copy.
  mbstate_t st{};
  char buf[MB_LEN_MAX];
  size_t n = 0;
  for (const wchar_t* p = src; *p != L'\0'; ++p) {
    size_t k = wcrtomb(buf, *p, &st);
    if (k == kConvFail) break;
    n += k;
  }
  char* r = static_cast<char*>(allocText(n + 1, __LINE__));
  if (!r) return nullptr;
  bool bad;
  r[encodeInto(r, src, n, &bad)] = '\0';
  return r;
}

// ---- Comparison --------------------------------------------------------

// The exact comparisons take a null text as sorting before every text, as
// the case-insensitive ones do, rather than faulting on it.
int StrCmp(const wchar_t* a, const wchar_t* b) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return wcscmp(a, b);
}
int StrCmp(const wchar_t* a, const char* b) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return compareReaders(WideReader{a}, NarrowReader{b}, 0, false);
}

int StrCmp(const char* a, const wchar_t* b) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  // Byte comparison against the narrow form of b, one character at a time.
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  mbstate_t st{};
  for (;; ++b) {
    if (*b == L'\0') return *pa != 0 ? 1 : 0;
    unsigned char buf[MB_LEN_MAX];
    size_t k = wcrtomb(reinterpret_cast<char*>(buf), *b, &st);
    if (k == kConvFail) {
      // No narrow form: this character is compared in the wide domain.
      st = mbstate_t{};
      NarrowReader ra{reinterpret_cast<const char*>(pa)};
      wchar_t ca = ra.next();
      if (ca != *b) return ca < *b ? -1 : 1;
      pa = reinterpret_cast<const unsigned char*>(ra.p);
      continue;
    }
    // A shorter a meets its terminator here (0 is below any byte of buf).
    for (size_t i = 0; i < k; ++i)
      if (pa[i] != buf[i]) return pa[i] < buf[i] ? -1 : 1;
    pa += k;
  }
}

int StrCmp(const char* a, const char* b) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return strcmp(a, b);
}
int StrnCmp(const wchar_t* a, const wchar_t* b, size_t n) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return wcsncmp(a, b, n);
}
int StrnCmp(const wchar_t* a, const char* b, size_t n) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  if (n == 0) return 0;
  return compareReaders(WideReader{a}, NarrowReader{b}, n, false);
}
int StrnCmp(const char* a, const char* b, size_t n) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return strncmp(a, b, n);
}

int StriCmp(const wchar_t* a, const wchar_t* b) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return compareReaders(WideReader{a}, WideReader{b}, 0, true);
}
int StriCmp(const wchar_t* a, const char* b) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return compareReaders(WideReader{a}, NarrowReader{b}, 0, true);
}
int StriCmp(const char* a, const wchar_t* b) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return compareReaders(NarrowReader{a}, WideReader{b}, 0, true);
}
int StriCmp(const char* a, const char* b) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return compareReaders(NarrowReader{a}, NarrowReader{b}, 0, true);
}
int StrniCmp(const wchar_t* a, const wchar_t* b, size_t n) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return compareReaders(WideReader{a}, WideReader{b}, n, true);
}
int StrniCmp(const wchar_t* a, const char* b, size_t n) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return compareReaders(WideReader{a}, NarrowReader{b}, n, true);
}
int StrniCmp(const char* a, const char* b, size_t n) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return compareReaders(NarrowReader{a}, NarrowReader{b}, n, true);
}

int StrColl(const char* a, const char* b) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return strcoll(a, b);
}
int StrColl(const wchar_t* a, const wchar_t* b) {
  int rc;
  if (nullResult(a, b, &rc)) return rc;
  return wcscoll(a, b);
}

// ---- Searches and spans ------------------------------------------------

char* StrStr(const char* s, const char* find) {
  if (!s || !find || *s == '\0' || *find == '\0') return nullptr;
  return const_cast<char*>(strstr(s, find));
}
wchar_t* StrStr(const wchar_t* s, const wchar_t* find) {
  if (!s || !find || *s == L'\0' || *find == L'\0') return nullptr;
  return const_cast<wchar_t*>(wcsstr(s, find));
}

namespace {

enum class Which { First, Last };

// Narrow character search through the wide window; *invalid reports text
// that is not valid multibyte text.
char* narrowFindChar(const char* s, int c, Which which, bool* invalid) {
  *invalid = false;
  if (!s) return nullptr;
  wchar_t win[kWindowCap];
  size_t n;
  if (!decodeWindow(s, win, STR_CONV_MAXCHARS, &n)) {
    *invalid = true;
    return nullptr;
  }
  if (n == 0) return nullptr;
  wchar_t wc;
  if (!byteToWide(static_cast<char>(c), &wc)) return nullptr;
  if (wc == L'\0') return const_cast<char*>(s) + strlen(s);
  const wchar_t* hit = (which == Which::First) ? wcschr(win, wc) : wcsrchr(win, wc);
  if (!hit) return nullptr;
  return const_cast<char*>(s) + byteOffsetOf(s, static_cast<size_t>(hit - win));
}

}  // namespace

char* StrChr(const char* s, int c) {
  bool invalid;
  return narrowFindChar(s, c, Which::First, &invalid);
}
wchar_t* StrChr(const wchar_t* s, wchar_t c) {
  if (!s) return nullptr;
  return const_cast<wchar_t*>(wcschr(s, c));
}

char* StriChr(const char* s, int c) {
  char set[3] = {ToLower(static_cast<char>(c)), ToUpper(static_cast<char>(c)), '\0'};
  return StrpBrk(s, set);
}
wchar_t* StriChr(const wchar_t* s, wchar_t c) {
  wchar_t set[3] = {ToLower(c), ToUpper(c), L'\0'};
  return StrpBrk(s, set);
}

char* StrrChr(const char* s, int c) {
  bool invalid;
  return narrowFindChar(s, c, Which::Last, &invalid);
}
wchar_t* StrrChr(const wchar_t* s, wchar_t c) {
  if (!s) return nullptr;
  return const_cast<wchar_t*>(wcsrchr(s, c));
}
char* StrrChr(const char* s, int c, int* rc) {
  bool invalid;
  char* r = narrowFindChar(s, c, Which::Last, &invalid);
  if (rc) *rc = invalid ? RC_INVALID_MBCS : 0;
  return r;
}
wchar_t* StrrChr(const wchar_t* s, wchar_t c, int* rc) {
  if (rc) *rc = 0;
  return StrrChr(s, c);
}

namespace {

// Narrow spans over the wide windows of text and set; the valid characters
// before an invalid sequence take part. Returns the byte length of the run.
size_t narrowSpan(const char* s, const char* set, bool inSet) {
  if (!s || !set || *s == '\0' || *set == '\0') return 0;
  wchar_t ws[kWindowCap];
  wchar_t wset[kWindowCap];
  size_t ns;
  size_t nset;
  decodeWindow(s, ws, STR_CONV_MAXCHARS, &ns);
  decodeWindow(set, wset, STR_CONV_MAXCHARS, &nset);
  size_t n = inSet ? wcsspn(ws, wset) : wcscspn(ws, wset);
  return n == 0 ? 0 : byteOffsetOf(s, n);
}

}  // namespace

size_t StrSpn(const char* s, const char* set) { return narrowSpan(s, set, true); }
size_t StrSpn(const wchar_t* s, const wchar_t* set) {
  if (!s || !set || *s == L'\0' || *set == L'\0') return 0;
  return wcsspn(s, set);
}
size_t StrcSpn(const char* s, const char* set) { return narrowSpan(s, set, false); }
size_t StrcSpn(const wchar_t* s, const wchar_t* set) {
  if (!s || !set || *s == L'\0' || *set == L'\0') return 0;
  return wcscspn(s, set);
}

char* StrpBrk(const char* s, const char* set) {
  if (!s || !set || *s == '\0' || *set == '\0') return nullptr;
  wchar_t ws[kWindowCap];
  wchar_t wset[kWindowCap];
  size_t ns;
  size_t nset;
  if (!decodeWindow(s, ws, STR_CONV_MAXCHARS, &ns) || ns == 0) return nullptr;
  if (!decodeWindow(set, wset, STR_CONV_MAXCHARS, &nset) || nset == 0) return nullptr;
  const wchar_t* hit = wcspbrk(ws, wset);
  if (!hit) return nullptr;
  return const_cast<char*>(s) + byteOffsetOf(s, static_cast<size_t>(hit - ws));
}
wchar_t* StrpBrk(const wchar_t* s, const wchar_t* set) {
  if (!s || !set || *s == L'\0' || *set == L'\0') return nullptr;
  return const_cast<wchar_t*>(wcspbrk(s, set));
}

// ---- Tokenizer ---------------------------------------------------------

char* StrTok(char* s, const char* delims) {
  TokState& t = tokState;
  if (s) t.active = false;  // a new text ends the previous scan, even if it fails
  if (!delims) return nullptr;
  wchar_t wd[kWindowCap];
  size_t nd;
  if (!decodeWindow(delims, wd, STR_CONV_MAXCHARS, &nd)) return nullptr;
  if (s) {
    if (*s == '\0') return nullptr;
    if (!decodeWindow(s, t.copy, STR_CONV_MAXCHARS, &t.count, t.offs) || t.count == 0)
      return nullptr;
    t.text = s;
    t.pos = 0;
    t.active = true;
  } else if (!t.active) {
    return nullptr;
  }
  t.pos += wcsspn(t.copy + t.pos, wd);
  if (t.pos >= t.count) {
    t.active = false;
    return nullptr;
  }
  size_t start = t.pos;
  size_t end = start + wcscspn(t.copy + start, wd);
  // Ends the token in the caller's text: at its delimiter's first byte, or at
  // the end of the converted part (the terminator unless the text was longer
  // than the conversion window).
  t.text[t.offs[end]] = '\0';
  t.pos = (end < t.count) ? end + 1 : end;
  return t.text + t.offs[start];
}

wchar_t* StrTok(wchar_t* s, const wchar_t* delims) {
  TokState& t = tokState;
  if (!delims || *delims == L'\0') return nullptr;
  if (s) {
    t.wideSave = nullptr;
    if (*s == L'\0') return nullptr;
    return wcstok(s, delims, &t.wideSave);
  }
  if (!t.wideSave) return nullptr;
  return wcstok(nullptr, delims, &t.wideSave);
}

// ---- Case mapping ------------------------------------------------------

void StrUpper(char* s) { mapNarrowInPlace(s, 0, towupper); }
void StrUpper(wchar_t* s) { mapWideInPlace(s, 0, towupper); }
void StrLower(char* s) { mapNarrowInPlace(s, 0, towlower); }
void StrLower(wchar_t* s) { mapWideInPlace(s, 0, towlower); }

void StrUpper7Bit(char* s) {
  for (; s && *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s & ~0x20);
}
void StrUpper7Bit(wchar_t* s) {
  for (; s && *s; ++s)
    if (*s >= L'a' && *s <= L'z') *s = static_cast<wchar_t>(*s & ~0x20);
}
void StrLower7Bit(char* s) {
  for (; s && *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s | 0x20);
}
void StrLower7Bit(wchar_t* s) {
  for (; s && *s; ++s)
    if (*s >= L'A' && *s <= L'Z') *s = static_cast<wchar_t>(*s | 0x20);
}

void StrnUpper(char* s, size_t n) {
  if (n == 0) return;
  mapNarrowInPlace(s, n, towupper);
}
void StrnUpper(wchar_t* s, size_t n) {
  if (n == 0) return;
  mapWideInPlace(s, n, towupper);
}

// ---- Number parsing ----------------------------------------------------

namespace {
template <class T, class C>
T nullSafe(const C* s, C** end) {
  if (end) *end = const_cast<C*>(s);
  return 0;
}
}  // namespace

long StrToL(const char* s, char** end, int base) {
  return s ? strtol(s, end, base) : nullSafe<long>(s, end);
}
long StrToL(const wchar_t* s, wchar_t** end, int base) {
  return s ? wcstol(s, end, base) : nullSafe<long>(s, end);
}
unsigned long StrToUl(const char* s, char** end, int base) {
  return s ? strtoul(s, end, base) : nullSafe<unsigned long>(s, end);
}
unsigned long StrToUl(const wchar_t* s, wchar_t** end, int base) {
  return parseWide<unsigned long>(s, end, base, strtoul);
}
long long StrToLL(const char* s, char** end, int base) {
  return s ? strtoll(s, end, base) : nullSafe<long long>(s, end);
}
long long StrToLL(const wchar_t* s, wchar_t** end, int base) {
  return parseWide<long long>(s, end, base, strtoll);
}
unsigned long long StrToUll(const char* s, char** end, int base) {
  return s ? strtoull(s, end, base) : nullSafe<unsigned long long>(s, end);
}
unsigned long long StrToUll(const wchar_t* s, wchar_t** end, int base) {
  return parseWide<unsigned long long>(s, end, base, strtoull);
}
double StrToD(const char* s, char** end) { return s ? strtod(s, end) : nullSafe<double>(s, end); }
double StrToD(const wchar_t* s, wchar_t** end) {
  return s ? wcstod(s, end) : nullSafe<double>(s, end);
}

// ---- Characters --------------------------------------------------------

#define RVQ_CLASSIFY(Name, narrowFn, wideFn)                           \
  int Name(char c) { return narrowFn(static_cast<unsigned char>(c)); } \
  int Name(wchar_t c) { return wideFn(static_cast<wint_t>(c)); }
RVQ_CLASSIFY(IsSpace, isspace, iswspace)
RVQ_CLASSIFY(IsAlpha, isalpha, iswalpha)
RVQ_CLASSIFY(IsDigit, isdigit, iswdigit)
RVQ_CLASSIFY(IsLower, islower, iswlower)
RVQ_CLASSIFY(IsUpper, isupper, iswupper)
RVQ_CLASSIFY(IsPrint, isprint, iswprint)
RVQ_CLASSIFY(IsAlnum, isalnum, iswalnum)
RVQ_CLASSIFY(IsCntrl, iscntrl, iswcntrl)
RVQ_CLASSIFY(IsGraph, isgraph, iswgraph)
#undef RVQ_CLASSIFY

char ToLower(char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); }
wchar_t ToLower(wchar_t c) { return static_cast<wchar_t>(towlower(static_cast<wint_t>(c))); }
char ToUpper(char c) { return static_cast<char>(toupper(static_cast<unsigned char>(c))); }
wchar_t ToUpper(wchar_t c) { return static_cast<wchar_t>(towupper(static_cast<wint_t>(c))); }

namespace {

// 1 when no character of s changes by fn; a narrow text is taken character
// by character, an invalid byte by its single-byte mapping.
int unchangedBy(const char* s, wint_t (*wfn)(wint_t), int (*bfn)(int)) {
  if (!s) return 1;
  mbstate_t st{};
  while (*s != '\0') {
    wchar_t wc;
    size_t r = decodeChar(s, &wc, &st);
    if (r == kConvFail) {
      unsigned char b = static_cast<unsigned char>(*s);
      if (bfn(b) != b) return 0;
      ++s;
      continue;
    }
    if (wfn(static_cast<wint_t>(wc)) != static_cast<wint_t>(wc)) return 0;
    s += r;
  }
  return 1;
}

int unchangedBy(const wchar_t* s, wint_t (*wfn)(wint_t)) {
  for (; s && *s; ++s)
    if (wfn(static_cast<wint_t>(*s)) != static_cast<wint_t>(*s)) return 0;
  return 1;
}

}  // namespace

int IsStrLower(const char* s) { return unchangedBy(s, towlower, tolower); }
int IsStrLower(const wchar_t* s) { return unchangedBy(s, towlower); }
int IsStrUpper(const char* s) { return unchangedBy(s, towupper, toupper); }
int IsStrUpper(const wchar_t* s) { return unchangedBy(s, towupper); }

int IsSBCSStr(const char* s) {
  if (!s) return 0;
  mbstate_t st{};
  while (*s != '\0') {
    wchar_t wc;
    if (decodeChar(s, &wc, &st) != 1) return 0;
    ++s;
  }
  return 1;
}
int IsSBCSStr(const wchar_t*) { return 0; }

char* CharAdv(const char* p) {
  if (!p || *p == '\0') return nullptr;
  mbstate_t st{};
  wchar_t wc;
  size_t r = decodeChar(p, &wc, &st);
  return const_cast<char*>(p) + ((r == kConvFail) ? 1 : r);
}
wchar_t* CharAdv(const wchar_t* p) {
  if (!p || *p == L'\0') return nullptr;
  return const_cast<wchar_t*>(p) + 1;
}

int CharSize(const char* p) {
  if (!p || *p == '\0') return 0;
  mbstate_t st{};
  wchar_t wc;
  size_t r = decodeChar(p, &wc, &st);
  return (r == kConvFail) ? -1 : static_cast<int>(r);
}
int CharSize(const wchar_t*) { return 1; }

int CharConv(char* p, wchar_t c) {
  if (!p) return -1;
  mbstate_t st{};
  size_t k = wcrtomb(p, c, &st);
  return (k == kConvFail) ? -1 : static_cast<int>(k);
}
int CharConv(wchar_t* p, char c) {
  if (!p) return -1;
  wchar_t wc;
  if (!byteToWide(c, &wc)) return -1;
  *p = wc;
  return c == '\0' ? 0 : 1;
}
int CharConv(char* p, char c) {
  if (!p) return -1;
  *p = c;
  return 1;
}

void ReplaceChar(char* s, char from, char to) {
  if (!s) return;
  wchar_t wfrom;
  if (from == '\0' || !byteToWide(from, &wfrom)) return;
  // Text that is not valid multibyte text is left as it is.
  mbstate_t st{};
  wchar_t wc;
  for (const char* p = s; *p != '\0';) {
    size_t r = decodeChar(p, &wc, &st);
    if (r == kConvFail) return;
    p += r;
  }
  st = mbstate_t{};
  for (char* p = s; *p != '\0';) {
    size_t r = decodeChar(p, &wc, &st);
    if (wc == wfrom && r == 1) *p = to;
    p += r;
  }
}

void ReplaceChar(wchar_t* s, wchar_t from, wchar_t to) {
  if (!s || from == L'\0') return;
  for (; *s != L'\0'; ++s)
    if (*s == from) *s = to;
}
