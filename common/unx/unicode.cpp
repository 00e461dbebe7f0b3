// Local and Unicode text conversion.
#include "common/unx/unicode.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/time.h>
#include <syslog.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <new>

#include "common/unx/trseam.h"

static const char trSrcFile[] = "unicode.cpp";

char CodePage[64] = "";
char Locale[256] = "";
char Language[256] = "";
char rvqLocale[64] = "";
char thousand_sep = ',';
char decimal_sep = '.';
char subsecond_sep = '.';
int CodePageId = 367;

namespace {

// The four-byte form handed to iconv: wchar_t in host byte order, so no
// byte-order mark is produced and no swap is needed.
const char kWideName[] = "WCHAR_T";
const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

struct psNlsInfo {
  iconv_t cdLocalToUtf8;  // 1: local code set to UTF-8
  iconv_t cdUtf8ToLocal;  // 2: UTF-8 to local code set
  iconv_t cdUtf8ToUcs;    // 3: UTF-8 to four-byte wide text
  iconv_t cdUcsToUtf8;    // 4: four-byte wide text to UTF-8
};

psNlsInfo* nlsInfo = nullptr;
// iconv descriptors carry conversion state: one conversion at a time.
std::mutex convMutex;

template <size_t N>
void copyField(char (&field)[N], const char* value) {
  size_t n = strnlen(value, N - 1);
  memcpy(field, value, n);
  field[n] = '\0';
}

void closeConv(iconv_t& cd) {
  if (cd != kNone) iconv_close(cd);
  cd = kNone;
}

// The name iconv knows the local code set by.
const char* iconvName(const char* codePage) {
  if (strcmp(codePage, "8859-1") == 0) return "ISO-8859-1";
  return codePage;
}

// Runs one conversion of the whole input into out (at most outSize bytes);
// the converter starts from its initial state. The number of irreversible
// conversions in *irreversible. False on any failure.
bool convertAll(iconv_t cd, const char* in, size_t inLen, char* out, size_t outSize,
                size_t* produced, size_t* irreversible) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inP = const_cast<char*>(in);
  char* outP = out;
  size_t inLeft = inLen, outLeft = outSize;
  size_t r = iconv(cd, &inP, &inLeft, &outP, &outLeft);
  *produced = outSize - outLeft;
  if (r == static_cast<size_t>(-1)) return false;
  // Flush a shift state back to the initial one.
  if (iconv(cd, nullptr, nullptr, &outP, &outLeft) == static_cast<size_t>(-1)) return false;
  *produced = outSize - outLeft;
  if (irreversible) *irreversible = r;
  return inLeft == 0;
}

bool isOneOf(const char* s, const char* const* list) {
  for (; *list; list++)
    if (strcmp(s, *list) == 0) return true;
  return false;
}

// "UTF-8" in the spellings the C library and users give it.
bool isUtf8CodeSet(const char* codeSet) {
  return strcasecmp(codeSet, "UTF-8") == 0 || strcasecmp(codeSet, "UTF8") == 0;
}

// Maps one character at a time; a character whose mapped form would be longer
// than its own keeps its own form, so the text is never longer than before.
void mapCase(char* text, wint_t (*map)(wint_t)) {
  if (text == nullptr || *text == '\0') return;
  size_t len = strlen(text);
  std::unique_ptr<char[]> out(new (std::nothrow) char[len + 1]);
  if (!out) return;
  mbstate_t in{}, st{};
  size_t i = 0, o = 0;
  char buf[MB_LEN_MAX];
  while (i < len) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, text + i, len - i, &in);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
      // Not a character of the locale: kept as it is.
      out[o++] = text[i++];
      in = mbstate_t{};
      continue;
    }
    wchar_t m = static_cast<wchar_t>(map(static_cast<wint_t>(wc)));
    mbstate_t save = st;
    size_t k = wcrtomb(buf, m, &st);
    if (k == static_cast<size_t>(-1) || k > n) {
      st = save;
      memcpy(out.get() + o, text + i, n);
      o += n;
    } else {
      memcpy(out.get() + o, buf, k);
      o += k;
    }
    i += n;
  }
  out[o] = '\0';
  memcpy(text, out.get(), o + 1);
}

// Parses the narrow form of a wide text with parse and sets the wide end
// pointer as many characters on as the narrow parse consumed.
template <typename T>
T parseWide(const wchar_t* text, wchar_t** end, int base, T (*parse)(const char*, char**, int)) {
  if (end) *end = const_cast<wchar_t*>(text);
  if (text == nullptr) return 0;
  size_t chars = wcslen(text);
  size_t limit = (chars + 1) * MB_LEN_MAX;
  std::unique_ptr<char[]> narrow(new (std::nothrow) char[limit + 1]);
  if (!narrow) return 0;
  size_t n = wcstombs(narrow.get(), text, limit);
  if (n == static_cast<size_t>(-1)) return 0;
  narrow[n] = '\0';
  char* nend = nullptr;
  T v = parse(narrow.get(), &nend, base);
  if (end) {
    size_t consumed = 0;
    const char* p = narrow.get();
    while (p < nend) {
      int k = mblen(p, static_cast<size_t>(nend - p));
      p += (k > 0) ? k : 1;
      consumed++;
    }
    *end = const_cast<wchar_t*>(text) + consumed;
  }
  return v;
}

unsigned long parseUl(const char* s, char** e, int b) { return strtoul(s, e, b); }
long long parseLL(const char* s, char** e, int b) { return strtoll(s, e, b); }
unsigned long long parseUll(const char* s, char** e, int b) { return strtoull(s, e, b); }

}  // namespace

void psGetLocaleSeparators(char* thousand, char* decimal) {
  const char* t = nl_langinfo(THOUSEP);
  const char* d = nl_langinfo(RADIXCHAR);
  // A separator of more than one byte (such as a narrow no-break space) has
  // no one-byte form: a thousands separator is shown as a blank.
  char tv = (t == nullptr || t[0] == '\0') ? ',' : (t[1] == '\0' ? t[0] : ' ');
  char dv = (d == nullptr || d[0] == '\0' || d[1] != '\0') ? '.' : d[0];
  if (thousand) *thousand = tv;
  if (decimal) *decimal = dv;
}

int psCodePageIdOf(const char* codeSet) {
  static const char* const k819[] = {"ISO8859-1", "8859-1", "ISO-8859-1", "ISO_8859-1", nullptr};
  static const char* const k850[] = {"CP850", "850", nullptr};
  if (codeSet == nullptr) return 367;
  if (isOneOf(codeSet, k819)) return 819;
  if (isOneOf(codeSet, k850)) return 850;
  return 367;
}

dsNLSCode_t psEnvInit(int mode) {
  if (mode == 1) setlocale(LC_ALL, "");
  psGetLocaleSeparators(&thousand_sep, &decimal_sep);
  subsecond_sep = decimal_sep;

  const char* name = getenv("LANG");
  if (name == nullptr || *name == '\0') name = setlocale(LC_MESSAGES, nullptr);
  if (name == nullptr || *name == '\0') name = "C";
  // The name may live in the C library's locale storage: copy it before the
  // locale changes again.
  char localeName[sizeof Locale];
  copyField(localeName, name);

  const char* cs = nl_langinfo(CODESET);
  copyField(CodePage, (cs && *cs) ? cs : "8859-1");

  copyField(Locale, localeName);
  if (strcmp(localeName, "zh_TW.BIG5") == 0)
    copyField(Language, "Zh_TW");
  else
    copyField(Language, localeName);
  if (char* dot = strchr(Language, '.')) *dot = '\0';

  if (strcmp(Language, "C") == 0 || strcmp(Language, "POSIX") == 0) {
    copyField(Language, "en_US");
    // A locale whose code set is UTF-8 (C.UTF-8) keeps it: names in other code
    // sets would reach the server as the wrong characters.
    if (mode == 1 && !isUtf8CodeSet(CodePage) && setlocale(LC_CTYPE, "en_US") != nullptr) {
      // The character type changed: the converters must use its code set.
      cs = nl_langinfo(CODESET);
      copyField(CodePage, (cs && *cs) ? cs : "8859-1");
    }
  } else if (strcmp(Language, "ja") == 0 || strcmp(Language, "japanese") == 0) {
    copyField(Language, "ja_JP");
  } else if (strcmp(Language, "zh") == 0 || strcmp(Language, "chinese") == 0) {
    copyField(Language, "zh_CN");
  } else if (strcmp(Language, "ko") == 0 || strcmp(Language, "korean") == 0) {
    copyField(Language, "ko_KR");
  } else if (strcmp(Language, "tchinese") == 0) {
    copyField(Language, "zh_TW");
  }

  static const char* const kMsgLangs[] = {"en_US", "ja_JP", "zh_CN", "zh_TW", "ko_KR",
                                          "Ja_JP", "Zh_TW", "Zh_CN", nullptr};
  if (isOneOf(Language, kMsgLangs)) copyField(rvqLocale, Language);

  static const char* const kDbcs[] = {"ja_JP", "zh_CN", "zh_TW", "ko_KR",
                                      "Ja_JP", "Zh_TW", nullptr};
  if (strcmp(Language, "Zh_CN") == 0) return dsNLS_ZHCN;
  if (isOneOf(Language, kDbcs)) return dsNLS_DBCS;
  return dsNLS_SBCS;
}

int psNlsInit() {
  std::lock_guard<std::mutex> lock(convMutex);
  if (nlsInfo != nullptr) return 0;
  psNlsInfo* info = new (std::nothrow) psNlsInfo{kNone, kNone, kNone, kNone};
  if (info == nullptr) return -1;
  CodePageId = psCodePageIdOf(CodePage);
  const char* local = iconvName(CodePage[0] ? CodePage : "8859-1");
  info->cdLocalToUtf8 = iconv_open("UTF-8", local);
  info->cdUtf8ToLocal = iconv_open(local, "UTF-8");
  if (info->cdLocalToUtf8 != kNone && info->cdUtf8ToLocal != kNone) {
    info->cdUtf8ToUcs = iconv_open(kWideName, "UTF-8");
    info->cdUcsToUtf8 = iconv_open("UTF-8", kWideName);
    if (info->cdUtf8ToUcs == kNone || info->cdUcsToUtf8 == kNone) {
      closeConv(info->cdLocalToUtf8);
      closeConv(info->cdUtf8ToLocal);
      closeConv(info->cdUtf8ToUcs);
      closeConv(info->cdUcsToUtf8);
    }
  } else {
    closeConv(info->cdLocalToUtf8);
    closeConv(info->cdUtf8ToLocal);
  }
  nlsInfo = info;
  return 0;
}

void psNlsTerm() {
  std::lock_guard<std::mutex> lock(convMutex);
  if (nlsInfo == nullptr) return;
  closeConv(nlsInfo->cdLocalToUtf8);
  closeConv(nlsInfo->cdUtf8ToLocal);
  closeConv(nlsInfo->cdUtf8ToUcs);
  closeConv(nlsInfo->cdUcsToUtf8);
  delete nlsInfo;
  nlsInfo = nullptr;
}

int psLocalToUcs(const char* src, unsigned, wchar_t* out, unsigned outSize, unsigned* written) {
  if (written) *written = 0;
  if (src == nullptr || *src == '\0') {
    if (out && outSize >= sizeof(wchar_t)) out[0] = 0;
    return 0;
  }
  std::lock_guard<std::mutex> lock(convMutex);
  if (nlsInfo == nullptr) return -1;
  if (nlsInfo->cdLocalToUtf8 == kNone || nlsInfo->cdUtf8ToUcs == kNone) {
    TRACE(TR_UNICODE, "-->>cdLocalToUcs converter does not exist!\n");
    return -1;
  }
  if (out == nullptr) return -1;
  memset(out, 0, outSize);

  // Every source byte gives at most one character, and every character at
  // most four UTF-8 bytes (a single-byte code set may map a byte to three).
  size_t bytes = strlen(src);
  if (bytes > (SIZE_MAX / 4) - 8) return -1;
  size_t utfSize = 4 * bytes;
  std::unique_ptr<char[]> utf8(new (std::nothrow) char[utfSize]());
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[bytes + 1]());
  if (!utf8 || !wide) return -1;
  size_t utfLen = 0;
  if (!convertAll(nlsInfo->cdLocalToUtf8, src, bytes, utf8.get(), utfSize, &utfLen, nullptr)) {
    TRACE(TR_UNICODE, "-->>iconv(cdLocalToUcs) conversion failed.  errno = [%d]:%s\n", errno,
          strerror(errno));
    return -1;
  }
  size_t wideLen = 0;
  if (!convertAll(nlsInfo->cdUtf8ToUcs, utf8.get(), utfLen, reinterpret_cast<char*>(wide.get()),
                  (bytes + 1) * sizeof(wchar_t), &wideLen, nullptr)) {
    TRACE(TR_UNICODE, "-->>iconv(cdUtf8ToUcs2) conversion failed.  errno = [%d]:%s\n", errno,
          strerror(errno));
    return -1;
  }
  const wchar_t* w = wide.get();
  if (wideLen >= sizeof(wchar_t) && w[0] == 0xFEFF) {
    w++;
    wideLen -= sizeof(wchar_t);
  }
  if (wideLen > outSize) {
    TRACE(TR_UNICODE, "-->>psLocalToUcs: output of %u bytes cannot hold %zu bytes\n", outSize,
          wideLen);
    memset(out, 0, outSize);
    return -1;
  }
  memcpy(out, w, wideLen);
  if (outSize >= wideLen + sizeof(wchar_t)) out[wideLen / sizeof(wchar_t)] = 0;
  if (written) *written = static_cast<unsigned>(wideLen);
  return 0;
}

int psUcsToLocal(const wchar_t* src, unsigned, char* out, unsigned outSize) {
  std::lock_guard<std::mutex> lock(convMutex);
  if (nlsInfo == nullptr || nlsInfo->cdUcsToUtf8 == kNone || nlsInfo->cdUtf8ToLocal == kNone) {
    TRACE(TR_UNICODE, "-->>cdUcs2ToUtf8 converter does not exist!\n");
    return -1;
  }
  if (out == nullptr || outSize == 0) return -1;
  if (src == nullptr || *src == 0) {
    out[0] = '\0';
    return 0;
  }
  size_t chars = wcslen(src);
  if (chars > SIZE_MAX / sizeof(wchar_t) - 1) return -1;
  size_t bytes = chars * sizeof(wchar_t);
  std::unique_ptr<char[]> utf8(new (std::nothrow) char[bytes]());
  if (!utf8) return -1;
  size_t utfLen = 0, irreversible = 0;
  if (!convertAll(nlsInfo->cdUcsToUtf8, reinterpret_cast<const char*>(src), bytes, utf8.get(),
                  bytes, &utfLen, &irreversible) ||
      irreversible != 0) {
    TRACE(TR_UNICODE, "-->>iconv(cdUcs2ToUtf8) conversion failed.  errno = [%d]:%s\n", errno,
          strerror(errno));
    out[0] = '\0';
    return -1;
  }
  size_t localLen = 0;
  // One byte stays free for the terminator.
  if (!convertAll(nlsInfo->cdUtf8ToLocal, utf8.get(), utfLen, out, outSize - 1, &localLen,
                  &irreversible) ||
      irreversible != 0) {
    TRACE(TR_UNICODE, "-->>iconv(cdUtf8ToLocal) conversion failed.  errno = [%d]:%s\n", errno,
          strerror(errno));
    out[0] = '\0';
    return -1;
  }
  out[localLen] = '\0';
  return 0;
}

int psLocalToUcs(const wchar_t*, unsigned, wchar_t*, unsigned, unsigned*) {
  TRACE(TR_UNICODE,
        "#######################################################\n"
        "-->>psLocalToUcs(wchar_t,wchar_t): FUNCTION NOT IMPLEMENTED FOR SUN\n"
        "#######################################################\n");
  return 0;
}

int psUcsToLocal(const wchar_t* src, unsigned count, wchar_t* out, unsigned outSize) {
  TRACE(TR_UNICODE,
        "\n\npsUcsToLocal(wchar_t,wchar_t)\n"
        "################################################################\n");
  if (out == nullptr || outSize < sizeof(wchar_t)) return 0;
  size_t room = outSize / sizeof(wchar_t) - 1;
  size_t n = 0;
  if (src != nullptr)
    for (; n < count && n < room && src[n] != 0; n++) out[n] = src[n];
  out[n] = 0;
  return 0;
}

int psDoesWcsMapToMbs(const wchar_t*) { return 1; }

void psGetTimeOfDay(long* seconds, long* microseconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  if (seconds) *seconds = tv.tv_sec;
  if (microseconds) *microseconds = tv.tv_usec;
}

void psStrUpper(char* text) { mapCase(text, towupper); }
void psStrLower(char* text) { mapCase(text, towlower); }

unsigned long psStrToUl(const char* text, char** end, int base) { return strtoul(text, end, base); }
long long psStrToLL(const char* text, char** end, int base) { return strtoll(text, end, base); }
unsigned long long psStrToUll(const char* text, char** end, int base) {
  return strtoull(text, end, base);
}
unsigned long psStrToUl(const wchar_t* text, wchar_t** end, int base) {
  return parseWide<unsigned long>(text, end, base, parseUl);
}
long long psStrToLL(const wchar_t* text, wchar_t** end, int base) {
  return parseWide<long long>(text, end, base, parseLL);
}
unsigned long long psStrToUll(const wchar_t* text, wchar_t** end, int base) {
  return parseWide<unsigned long long>(text, end, base, parseUll);
}

int psLogMsg(short kind, const char* text, int send) {
  if (send != 0 && kind == 7 && text != nullptr) syslog(LOG_ERR, "%s", text);
  return 0;
}

void getDefaultLangAbbrev(char* out) {
  if (out) strcpy(out, "enu");
}
void getDefaultLangRepos(char* out) {
  if (out) strcpy(out, "rvqclientV3.cat");
}
int queryRegistryForLanguages() { return 0; }
