// Message formatting: printf-form and ordered-form bodies, the growing
// buffers, the interface text and the event insert items.
#include "common/nls/nlsfmt.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/nls/nlscat.h"
#include "common/unx/byteorder.h"
#include "common/unx/pkmutex.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "nlsfmt.cpp";

namespace {

constexpr unsigned kItemMaxData = 0xFFFF - NLS_ITEM_HEADER;

// ---- narrow and wide conversions ----

// Local text to wide text; a byte that is not valid in the locale stands for itself.
void widen(const char* s, size_t n, std::wstring& out) {
  mbstate_t st{};
  size_t i = 0;
  while (i < n) {
    wchar_t wc;
    size_t r = mbrtowc(&wc, s + i, n - i, &st);
    if (r == 0) {  // an embedded zero ends the text
      break;
    } else if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
      out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(s[i])));
      st = mbstate_t{};
      ++i;
    } else {
      out.push_back(wc);
      i += r;
    }
  }
}

// Wide text to local text; a character without a multibyte form becomes "_".
void narrow(const wchar_t* s, size_t n, std::string& out) {
  mbstate_t st{};
  char mb[MB_LEN_MAX];
  for (size_t i = 0; i < n && s[i] != 0; ++i) {
    size_t r = wcrtomb(mb, s[i], &st);
    if (r == static_cast<size_t>(-1)) {
      out.push_back('_');
      st = mbstate_t{};
    } else {
      out.append(mb, r);
    }
  }
}

// ---- one insert ----

// snprintf into a string that grows to the text's size.
template <typename... A>
void formatInto(std::string& out, const char* spec, A... a) {
  char small[256];
  int n = snprintf(small, sizeof small, spec, a...);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
    return;
  }
  out.assign(static_cast<size_t>(n) + 1, '\0');
  snprintf(&out[0], static_cast<size_t>(n) + 1, spec, a...);
  out.resize(static_cast<size_t>(n));
}

template <typename V>
void formatStars(std::string& out, const char* spec, int stars, const int* sv, V v) {
  if (stars == 0)
    formatInto(out, spec, v);
  else if (stars == 1)
    formatInto(out, spec, sv[0], v);
  else
    formatInto(out, spec, sv[0], sv[1], v);
}

// The specification rebuilt for the value actually passed: length modifiers
// dropped (integers travel as 32-bit int, floating values as double), "l" kept
// only for a wide text.
std::string cleanSpec(const char* spec, const nlsSpecInfo& si, bool keepWide) {
  std::string s(spec, si.len - 1);
  while (!s.empty() && strchr("hlLqjzt", s.back())) s.pop_back();
  if (keepWide) s.push_back('l');
  s.push_back(si.conv);
  return s;
}

struct Value {
  int type;   // descriptor value type
  void* p;    // type 0
  int i;      // types 1, 2
  double d;   // type 3
  int sv[2];  // "*" values, 0 when not supplied
};

// One insert formatted for a narrow target.
void insertNarrow(std::string& out, const char* spec, const Value& v) {
  nlsSpecInfo si;
  if (!nlsParseSpec(spec, &si)) return;
  if (v.type == 0) {
    if (si.conv == 'p') {
      formatStars(out, cleanSpec(spec, si, false).c_str(), si.stars, v.sv, v.p);
    } else if (si.longMod) {
      // A wide text: characters without a multibyte form would stop the
      // conversion, so they become underscores in a copy first.
      const wchar_t* w = v.p ? static_cast<const wchar_t*>(v.p) : L"";
      std::wstring copy(w);
      scrubChars(copy.data());
      if (si.conv == 'c')
        formatStars(out, cleanSpec(spec, si, true).c_str(), si.stars, v.sv,
                    static_cast<wint_t>(copy[0]));
      else
        formatStars(out, cleanSpec(spec, si, true).c_str(), si.stars, v.sv, copy.c_str());
    } else {
      const char* s = v.p ? static_cast<const char*>(v.p) : "";
      if (si.conv == 'c')
        formatStars(out, cleanSpec(spec, si, false).c_str(), si.stars, v.sv,
                    static_cast<int>(static_cast<unsigned char>(s[0])));
      else
        formatStars(out, cleanSpec(spec, si, false).c_str(), si.stars, v.sv, s);
    }
  } else if (v.type == 3) {
    formatStars(out, cleanSpec(spec, si, false).c_str(), si.stars, v.sv, v.d);
  } else {
    formatStars(out, cleanSpec(spec, si, false).c_str(), si.stars, v.sv, v.i);
  }
}

// One insert formatted for a wide target.
void insertWide(std::wstring& out, const char* spec, const Value& v) {
  nlsSpecInfo si;
  if (!nlsParseSpec(spec, &si)) return;
  if (v.type == 0 && si.longMod && (si.conv == 's' || si.conv == 'c')) {
    int k = 0;
    int width = si.widthStar ? v.sv[k++] : (si.width > 0 ? si.width : 0);
    int prec = si.precStar ? v.sv[k++] : si.precision;
    if (width < 0) width = 0;
    const wchar_t* w = v.p ? static_cast<const wchar_t*>(v.p) : L"";
    size_t len = si.conv == 'c' ? 1 : wcslen(w);
    std::vector<wchar_t> buf(static_cast<size_t>(width) + len + 1);
    ParseFmt(spec, buf.data(), static_cast<unsigned>(width),
             prec < 0 ? UINT_MAX : static_cast<unsigned>(prec), w);
    out.assign(buf.data());
    return;
  }
  std::string n;
  insertNarrow(n, spec, v);
  widen(n.data(), n.size(), out);
}

// ---- ordered bodies ----

struct Descriptor {
  int extra;
  int type;
  const char* spec;
};

struct OrderedBody {
  int n = 0;
  const unsigned char* order = nullptr;
  Descriptor desc[NLS_MAX_INSERTS];
  const char* seg[NLS_MAX_INSERTS + 1];
};

// Walks the layout; the entry was checked when it was read.
bool parseOrdered(const char* body, OrderedBody& ob) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(body);
  ob.n = static_cast<signed char>(b[5]);
  if (ob.n < 0 || ob.n > NLS_MAX_INSERTS) return false;
  ob.order = b + 6;
  const char* p = body + 6 + ob.n;
  for (int k = 0; k < ob.n; ++k) {
    ob.desc[k].extra = static_cast<unsigned char>(p[0]);
    ob.desc[k].type = static_cast<unsigned char>(p[1]);
    ob.desc[k].spec = p + 2;
    p = ob.desc[k].spec + strlen(ob.desc[k].spec) + 1;
  }
  for (int s = 0; s <= ob.n; ++s) {
    ob.seg[s] = p;
    p += strlen(p) + 1;
  }
  for (int i = 0; i < ob.n; ++i)
    if (ob.order[i] >= ob.n) return false;
  return true;
}

// Takes argument i's "*" values and value, in the caller's order.
Value takeValue(const Descriptor& d, va_list& args) {
  Value v{};
  v.type = d.type;
  for (int j = 0; j < d.extra && j < 2; ++j) v.sv[j] = va_arg(args, int);
  switch (d.type) {
    case 0: v.p = va_arg(args, void*); break;
    case 3: v.d = va_arg(args, double); break;
    default: v.i = va_arg(args, int); break;
  }
  return v;
}

// The inserts of an ordered body in text order.
template <typename S, typename F>
bool orderedInserts(const OrderedBody& ob, va_list args, std::vector<S>& inserts, F format) {
  inserts.assign(static_cast<size_t>(ob.n), S());
  va_list ap;
  va_copy(ap, args);
  for (int i = 0; i < ob.n; ++i) {
    int d = ob.order[i];
    Value v = takeValue(ob.desc[d], ap);
    format(inserts[static_cast<size_t>(d)], ob.desc[d].spec, v);
  }
  va_end(ap);
  return true;
}

// One conversion of a printf body with the argument the caller passed for it,
// fetched by the conversion's own type and length modifier.
void formatConversion(std::string& out, const char* spec, const nlsSpecInfo& si, va_list& ap) {
  int sv[2] = {0, 0};
  for (int k = 0; k < si.stars && k < 2; ++k) sv[k] = va_arg(ap, int);
  switch (nlsPrintfArgKind(spec, si)) {
    case 'w': {
      // Characters without a multibyte form become underscores, as in the
      // ordered form: the C library would refuse the whole text.
      const wchar_t* w = va_arg(ap, const wchar_t*);
      std::wstring copy(w ? w : L"");
      scrubChars(copy.data());
      formatStars(out, spec, si.stars, sv, copy.c_str());
      return;
    }
    case 'W': {
      wchar_t w[2] = {static_cast<wchar_t>(va_arg(ap, wint_t)), 0};
      scrubChars(w);
      formatStars(out, spec, si.stars, sv, static_cast<wint_t>(w[0]));
      return;
    }
    case 's': formatStars(out, spec, si.stars, sv, va_arg(ap, const char*)); return;
    case 'p': formatStars(out, spec, si.stars, sv, va_arg(ap, void*)); return;
    case 'f': formatStars(out, spec, si.stars, sv, va_arg(ap, double)); return;
    case 'F': formatStars(out, spec, si.stars, sv, va_arg(ap, long double)); return;
    case 'l': formatStars(out, spec, si.stars, sv, va_arg(ap, long)); return;
    case 'q': formatStars(out, spec, si.stars, sv, va_arg(ap, long long)); return;
    case 'j': formatStars(out, spec, si.stars, sv, va_arg(ap, intmax_t)); return;
    case 'z': formatStars(out, spec, si.stars, sv, va_arg(ap, size_t)); return;
    case 't': formatStars(out, spec, si.stars, sv, va_arg(ap, ptrdiff_t)); return;
    default: formatStars(out, spec, si.stars, sv, va_arg(ap, int)); return;
  }
}

// A printf body formatted one conversion at a time; the body was checked
// when it was read.
void printfByConversion(std::string& out, const char* fmt, va_list args) {
  out.clear();
  va_list ap;
  va_copy(ap, args);
  for (const char* p = fmt; *p;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    if (p[1] == '%') {
      out.push_back('%');
      p += 2;
      continue;
    }
    nlsSpecInfo si;
    if (!nlsParseSpec(p, &si)) break;
    std::string spec(p, si.len);
    std::string text;
    formatConversion(text, spec.c_str(), si, ap);
    out.append(text);
    p += si.len;
  }
  va_end(ap);
}

// The whole text of a printf body, grown to its size.
void printfText(std::string& out, const char* fmt, va_list args) {
  char small[NLS_MSGAREA_SIZE];
  va_list ap;
  va_copy(ap, args);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  // Refused whole: a wide text insert holds a character the locale has no
  // form for.
  if (n < 0) {
    printfByConversion(out, fmt, args);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
    return;
  }
  out.assign(static_cast<size_t>(n) + 1, '\0');
  va_copy(ap, args);
  vsnprintf(&out[0], static_cast<size_t>(n) + 1, fmt, ap);
  va_end(ap);
  out.resize(static_cast<size_t>(n));
}

// The narrow text of a body (either form).
void bodyNarrow(std::string& out, const char* body, va_list args) {
  if (static_cast<unsigned char>(body[0]) != 0) {
    printfText(out, body[0] == 1 ? body + 1 : body, args);
    return;
  }
  OrderedBody ob;
  if (!parseOrdered(body, ob)) return;
  std::vector<std::string> ins;
  orderedInserts(ob, args, ins, insertNarrow);
  out.append(ob.seg[0]);
  for (int d = 0; d < ob.n; ++d) {
    out.append(ins[static_cast<size_t>(d)]);
    out.append(ob.seg[d + 1]);
  }
}

void bodyWide(std::wstring& out, const char* body, va_list args) {
  if (static_cast<unsigned char>(body[0]) != 0) {
    std::string n;
    printfText(n, body[0] == 1 ? body + 1 : body, args);
    widen(n.data(), n.size(), out);
    return;
  }
  OrderedBody ob;
  if (!parseOrdered(body, ob)) return;
  std::vector<std::wstring> ins;
  orderedInserts(ob, args, ins, insertWide);
  widen(ob.seg[0], strlen(ob.seg[0]), out);
  for (int d = 0; d < ob.n; ++d) {
    out.append(ins[static_cast<size_t>(d)]);
    widen(ob.seg[d + 1], strlen(ob.seg[d + 1]), out);
  }
}

// A body with every insert shown as the text shown, no argument read: the
// interface library's text shows "*", a caller without inserts "". A printf
// body's "%%" stays as it stands with keepPercentPairs (the interface text has
// it so), else it is the "%" it prints as.
void bodyShownAs(std::string& out, const char* body, const char* shown, bool keepPercentPairs) {
  if (static_cast<unsigned char>(body[0]) == 0) {
    OrderedBody ob;
    if (!parseOrdered(body, ob)) return;
    out.append(ob.seg[0]);
    for (int s = 1; s <= ob.n; ++s) {
      out.append(shown);
      out.append(ob.seg[s]);
    }
    return;
  }
  for (const char* p = body[0] == 1 ? body + 1 : body; *p;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    if (p[1] == '%') {
      out.append(keepPercentPairs ? "%%" : "%");
      p += 2;
      continue;
    }
    out.append(shown);
    nlsSpecInfo si;
    if (!nlsParseSpec(p, &si)) break;
    p += si.len;
  }
}

// Fills a body for a caller without inserts: each one is shown empty. The
// narrow text serves both widths (the buffers widen what they are given).
void fillNoInserts(nlsBuffer* target, const char* body) {
  std::string t;
  bodyShownAs(t, body, "", false);
  if (!t.empty()) target->addToBuffer(t.data(), static_cast<unsigned>(t.size()));
}

// Holds nls_mutex for one lookup and prints the collected reports after it.
class NlsLock {
 public:
  NlsLock() : hold_(nls_mutex) {}
  ~NlsLock() {
    hold_.release();
    nlsFlushReports();
  }
  NlsLock(const NlsLock&) = delete;
  NlsLock& operator=(const NlsLock&) = delete;
  bool held() const { return hold_.held(); }

 private:
  pkMutexNestedGuard hold_;
};

nlsMsg* lookUp(int msgNum, bool english) {
  nlsObject_t* o = getNlsGlobalObjectHandle();
  if (english) o->engSelect = 1;
  return o->GetMsg(static_cast<unsigned>(msgNum));
}

// The identifier and the body of message msgNum in a new text; fill(buffer,
// body) appends the body with its inserts filled.
template <typename B, typename C, typename Fill>
C* formatMessage(int msgNum, C*& out, unsigned char* sev, bool english, Fill fill) {
  out = nullptr;
  if (sev) *sev = 0;
  NlsLock lock;
  if (!lock.held()) return nullptr;
  nlsMsg* m = lookUp(msgNum, english);
  if (m == nullptr) return nullptr;

  B buf(nlsBuffer::INIT_SIZE_KB);
  unsigned off = nlsBodyOffset(m);
  if (off > 0) buf.addToBuffer(m->text, off);
  if (off < m->textLen) fill(&buf, m->text + off);

  unsigned len = buf.getMsgLen();
  if (buf.getBuffer() != nullptr && len > 0) {
    size_t bytes = sizeof(C) == 1 ? static_cast<size_t>(len) + 10 : static_cast<size_t>(len) + 40;
    C* copy = static_cast<C*>(rvqMalloc(bytes, trSrcFile, __LINE__));
    if (copy != nullptr) {
      memset(copy, 0, bytes);
      memcpy(copy, buf.getBuffer(), len);  // len counts bytes for both widths
      out = copy;
    }
  }
  if (sev) *sev = m->severity;
  return out;
}

// vmessage with the caller's arguments as the inserts.
template <typename B, typename C>
C* vmessage(int msgNum, C*& out, va_list args, unsigned char* sev, bool english) {
  return formatMessage<B>(msgNum, out, sev, english,
                          [&](B* buf, const char* body) { nlOrderInsert(buf, body, args); });
}

int textLength(const char* t) { return t ? static_cast<int>(strlen(t)) : 0; }
int textLength(const wchar_t* t) { return t ? static_cast<int>(wcslen(t) * sizeof(wchar_t)) : 0; }
int textChars(const char* t) { return t ? static_cast<int>(strlen(t)) : 0; }
int textChars(const wchar_t* t) { return t ? static_cast<int>(wcslen(t)) : 0; }

}  // namespace

// ---- buffers ----

nlsBuffer::nlsBuffer() : buffer(nullptr), size(0), msgLen(0) {}

nlsBuffer::nlsBuffer(unsigned sizeKb) : buffer(nullptr), size(0), msgLen(0) {
  if (sizeKb < INIT_SIZE_KB) sizeKb = INIT_SIZE_KB;
  buffer = rvqCalloc(1, static_cast<size_t>(sizeKb) * 1024, trSrcFile, __LINE__);
  if (buffer != nullptr) size = sizeKb;
}

nlsBuffer::~nlsBuffer() {
  if (buffer != nullptr) rvqFree(buffer, trSrcFile, __LINE__);
}

int nlsBuffer::checkBuffer(unsigned n) {
  if (buffer != nullptr && static_cast<size_t>(size) * 1024 >= n) return 1;
  size_t bytes = (static_cast<size_t>(n) / 4096 + 1) * 4096;
  void* nb = buffer ? rvqRealloc(buffer, bytes, trSrcFile, __LINE__)
                    : rvqCalloc(1, bytes, trSrcFile, __LINE__);
  if (nb == nullptr) {
    if (buffer != nullptr) rvqFree(buffer, trSrcFile, __LINE__);
    buffer = nullptr;
    size = 0;
    msgLen = 0;
    return 0;
  }
  if (buffer == nullptr) msgLen = 0;
  buffer = nb;
  size = static_cast<unsigned>(bytes / 1024);
  return 1;
}

unsigned nlsCharBuffer::addToBuffer(char* text, unsigned count) {
  if (text == nullptr) return msgLen;
  if (count == 0) count = static_cast<unsigned>(strlen(text));
  if (!checkBuffer(msgLen + count + 1)) return 0;
  char* b = static_cast<char*>(buffer);
  memcpy(b + msgLen, text, count);
  b[msgLen + count] = '\0';
  msgLen = static_cast<unsigned>(strlen(b));
  return msgLen;
}

unsigned nlsCharBuffer::addToBuffer(wchar_t* text, unsigned count) {
  if (text == nullptr) return msgLen;
  if (count == 0) count = static_cast<unsigned>(wcslen(text));
  std::string n;
  narrow(text, count, n);
  if (!checkBuffer(msgLen + 4 + 4 * count + static_cast<unsigned>(n.size()))) return 0;
  char* b = static_cast<char*>(buffer);
  memcpy(b + msgLen, n.data(), n.size());
  b[msgLen + n.size()] = '\0';
  msgLen = static_cast<unsigned>(strlen(b));
  return msgLen;
}

unsigned nlsWcharBuffer::addToBuffer(char* text, unsigned count) {
  if (text == nullptr) return msgLen;
  if (count == 0) count = static_cast<unsigned>(strlen(text));
  std::wstring w;
  widen(text, count, w);
  return addToBuffer(w.empty() ? const_cast<wchar_t*>(L"") : w.data(),
                     w.empty() ? 0 : static_cast<unsigned>(w.size()));
}

unsigned nlsWcharBuffer::addToBuffer(wchar_t* text, unsigned count) {
  if (text == nullptr) return msgLen;
  if (count == 0) count = static_cast<unsigned>(wcslen(text));
  if (!checkBuffer(msgLen + 4 + 4 * count)) return 0;
  wchar_t* b = static_cast<wchar_t*>(buffer);
  size_t at = msgLen / sizeof(wchar_t);
  wmemcpy(b + at, text, count);
  b[at + count] = 0;
  msgLen = static_cast<unsigned>(wcslen(b) * sizeof(wchar_t));
  return msgLen;
}

// ---- filling bodies ----

int nlOrderInsert(nlsCharBuffer* target, const char* body, va_list args) {
  if (target == nullptr || body == nullptr) return 0;
  std::string t;
  bodyNarrow(t, body, args);
  if (!t.empty()) target->addToBuffer(t.data(), static_cast<unsigned>(t.size()));
  return static_cast<int>(target->getMsgLen());
}

int nlOrderInsert(nlsWcharBuffer* target, const char* body, va_list args) {
  if (target == nullptr || body == nullptr) return 0;
  std::wstring t;
  bodyWide(t, body, args);
  if (!t.empty()) target->addToBuffer(t.data(), static_cast<unsigned>(t.size()));
  return static_cast<int>(target->getMsgLen());
}

int nlOrderInsert(char* buf, unsigned bufSize, const char* body, va_list args) {
  if (buf == nullptr || bufSize == 0) return 0;
  buf[0] = '\0';
  if (body == nullptr) return 0;
  std::string t;
  bodyNarrow(t, body, args);
  snprintf(buf, bufSize, "%s", t.c_str());
  return static_cast<int>(strlen(buf));
}

int nlOrderInsert(wchar_t* buf, unsigned bufSize, const char* body, va_list args) {
  if (buf == nullptr || bufSize < sizeof(wchar_t)) return 0;
  buf[0] = 0;
  if (body == nullptr) return 0;
  std::wstring t;
  bodyWide(t, body, args);
  size_t room = bufSize / sizeof(wchar_t) - 1;
  size_t n = t.size() < room ? t.size() : room;
  wmemcpy(buf, t.data(), n);
  buf[n] = 0;
  return static_cast<int>(n * sizeof(wchar_t));
}

// ---- public formatters ----

char* nlVmessage(int msgNum, char*& out, va_list args, unsigned char* sev) {
  return vmessage<nlsCharBuffer>(msgNum, out, args, sev, false);
}

wchar_t* nlVmessage(int msgNum, wchar_t*& out, va_list args, unsigned char* sev) {
  return vmessage<nlsWcharBuffer>(msgNum, out, args, sev, false);
}

char* nlVmessageNoInserts(int msgNum, char*& out, unsigned char* sev) {
  return formatMessage<nlsCharBuffer>(msgNum, out, sev, false, fillNoInserts);
}

wchar_t* nlVmessageNoInserts(int msgNum, wchar_t*& out, unsigned char* sev) {
  return formatMessage<nlsWcharBuffer>(msgNum, out, sev, false, fillNoInserts);
}

char* nlMessage(char*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  nlVmessage(msgNum, out, ap, nullptr);
  va_end(ap);
  return out;
}

wchar_t* nlMessage(wchar_t*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  nlVmessage(msgNum, out, ap, nullptr);
  va_end(ap);
  return out;
}

int nlvsprintf(char*& out, int msgNum, va_list args) {
  return textLength(nlVmessage(msgNum, out, args, nullptr));
}

int nlvsprintf(wchar_t*& out, int msgNum, va_list args) {
  return textLength(nlVmessage(msgNum, out, args, nullptr));
}

int nlsprintf(char*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int n = nlvsprintf(out, msgNum, ap);
  va_end(ap);
  return n;
}

int nlsprintf(wchar_t*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int n = nlvsprintf(out, msgNum, ap);
  va_end(ap);
  return n;
}

int nlsprintfNoInserts(char*& out, int msgNum) {
  return textLength(nlVmessageNoInserts(msgNum, out, nullptr));
}

int nlsprintfNoInserts(wchar_t*& out, int msgNum) {
  return textLength(nlVmessageNoInserts(msgNum, out, nullptr));
}

int nlEngvsprintf(char*& out, int msgNum, va_list args) {
  return textChars(vmessage<nlsCharBuffer>(msgNum, out, args, nullptr, true));
}

int nlEngvsprintf(wchar_t*& out, int msgNum, va_list args) {
  return textChars(vmessage<nlsWcharBuffer>(msgNum, out, args, nullptr, true));
}

int nlEngsprintf(char*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int n = nlEngvsprintf(out, msgNum, ap);
  va_end(ap);
  return n;
}

int nlEngsprintf(wchar_t*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int n = nlEngvsprintf(out, msgNum, ap);
  va_end(ap);
  return n;
}

// ---- interface text ----

int nlAPIOrderInsert(char* out, const char* body, unsigned outSize) {
  if (out == nullptr || outSize == 0) return 0;
  std::string t;
  if (body != nullptr) bodyShownAs(t, body, "*", true);
  snprintf(out, outSize, "%s", t.c_str());
  return static_cast<int>(strlen(out));
}

void nlapimsg(int msgNum, char* out, unsigned char english, unsigned outSize) {
  if (out == nullptr || outSize == 0) return;
  NlsLock lock;
  if (!lock.held()) return;
  nlsMsg* m = lookUp(msgNum, english == 1);
  if (m == nullptr) return;
  nlsObject_t* o = getNlsGlobalObjectHandle();
  unsigned off = nlsBodyOffset(m);
  const unsigned idRoom = static_cast<unsigned>(sizeof o->msgArea) - 1;
  unsigned idLen = off < idRoom ? off : idRoom;
  memcpy(o->msgArea, m->text, idLen);
  o->msgArea[idLen] = '\0';
  if (off < m->textLen)
    nlAPIOrderInsert(o->msgArea + idLen, m->text + off,
                     static_cast<unsigned>(sizeof o->msgArea) - idLen);
  snprintf(out, outSize, "%s", o->msgArea);
}

// ---- event inserts ----

unsigned nlItemSize(short type, int wide, const void* data) {
  switch (type) {
    case NLS_ITEM_CHAR: return NLS_ITEM_HEADER + 1;
    case NLS_ITEM_UINT16: return NLS_ITEM_HEADER + 2;
    case NLS_ITEM_UINT32: return NLS_ITEM_HEADER + 4;
    case NLS_ITEM_TEXT: {
      std::string n;
      if (wide && data)
        narrow(static_cast<const wchar_t*>(data), wcslen(static_cast<const wchar_t*>(data)), n);
      size_t len = wide ? n.size() : (data ? strlen(static_cast<const char*>(data)) : 0);
      if (len > kItemMaxData) len = kItemMaxData;
      return NLS_ITEM_HEADER + static_cast<unsigned>(len);
    }
    default: return NLS_ITEM_HEADER;
  }
}

void nlInsertItem(char*& cursor, short type, int wide, void* data) {
  unsigned char* c = reinterpret_cast<unsigned char*>(cursor);
  unsigned dataLen = 0;
  switch (type) {
    case NLS_ITEM_CHAR: {
      char ch = 0;
      if (wide) {
        char mb[MB_LEN_MAX];
        mbstate_t st{};
        size_t r = wcrtomb(mb, data ? *static_cast<const wchar_t*>(data) : 0, &st);
        ch = r == static_cast<size_t>(-1) ? '_' : mb[0];
      } else {
        ch = data ? *static_cast<const char*>(data) : 0;
      }
      c[4] = static_cast<unsigned char>(ch);
      dataLen = 1;
      break;
    }
    case NLS_ITEM_UINT16:
      SetTwo(c + 4, static_cast<unsigned short>(data ? *static_cast<const unsigned*>(data) : 0));
      dataLen = 2;
      break;
    case NLS_ITEM_UINT32:
      // The whole 32-bit value: the item has room for it.
      SetFour(c + 4, data ? *static_cast<const unsigned*>(data) : 0);
      dataLen = 4;
      break;
    case NLS_ITEM_TEXT: {
      std::string n;
      if (wide && data)
        narrow(static_cast<const wchar_t*>(data), wcslen(static_cast<const wchar_t*>(data)), n);
      else if (data)
        n = static_cast<const char*>(data);
      if (n.size() > kItemMaxData) n.resize(kItemMaxData);
      memcpy(c + 4, n.data(), n.size());
      dataLen = static_cast<unsigned>(n.size());
      break;
    }
    default: TRACE(TR_EVENT, "nlInsertItem: unsupported type %d\n", type); break;
  }
  SetTwo(c, static_cast<unsigned short>(dataLen + NLS_ITEM_HEADER));
  SetTwo(c + 2, static_cast<unsigned short>(type));
  cursor += dataLen + NLS_ITEM_HEADER;
}

namespace {

unsigned char eventSeverity(unsigned sev) {
  switch (sev) {
    case NLS_SEV_T: return 7;
    case NLS_SEV_I: return 2;
    case NLS_SEV_W: return 3;
    case NLS_SEV_E: return 4;
    case NLS_SEV_S: return 5;
    default: return 0;
  }
}

// The text of an absent string insert; the item writer only reads it.
void* emptyInsert(bool wide) {
  if (wide) return const_cast<wchar_t*>(L"");
  return const_cast<char*>("");
}

// Items are gathered here first, so nothing is written when they do not fit.
struct ItemList {
  std::vector<char> bytes;
  void add(short type, int wide, void* data) {
    size_t at = bytes.size();
    bytes.resize(at + nlItemSize(type, wide, data));
    char* cur = bytes.data() + at;
    nlInsertItem(cur, type, wide, data);
  }
  void addUnsigned(unsigned v) {
    // A value that does not fit two bytes goes in a four-byte item; the type
    // field tells the receiver which it is.
    add(v > 0xFFFF ? NLS_ITEM_UINT32 : NLS_ITEM_UINT16, 0, &v);
  }
  void addText(const char* s) { add(NLS_ITEM_TEXT, 0, const_cast<char*>(s ? s : "")); }
};

void writeMark(char* cursor, const char* mark, unsigned avail) {
  if (cursor != nullptr && avail > strlen(mark)) memcpy(cursor, mark, strlen(mark) + 1);
}

}  // namespace

int nlEventMessage(eventLog_t* ev, char*& cursor, va_list args, unsigned avail) {
  if (ev == nullptr || cursor == nullptr) return 0;
  NlsLock lock;
  if (!lock.held()) {
    writeMark(cursor, "??????", avail);
    return 0;
  }
  nlsMsg* m = lookUp(ev->msgNum, false);
  if (m == nullptr) {
    writeMark(cursor, "?????", avail);
    return 0;
  }
  unsigned char count = 0;
  ItemList items;
  unsigned off = nlsBodyOffset(m);
  const char* body = m->text + off;
  va_list ap;
  va_copy(ap, args);
  if (off < m->textLen && static_cast<unsigned char>(body[0]) == 0) {
    OrderedBody ob;
    if (parseOrdered(body, ob)) {
      count = static_cast<unsigned char>(ob.n);
      for (int i = 0; i < ob.n; ++i) {
        const Descriptor& d = ob.desc[ob.order[i]];
        Value v = takeValue(d, ap);
        nlsSpecInfo si;
        nlsParseSpec(d.spec, &si);
        if (d.type == 0) {
          if (si.conv == 'p') {
            char t[32];
            snprintf(t, sizeof t, "%p", v.p);
            items.addText(t);
          } else {
            items.add(NLS_ITEM_TEXT, si.longMod ? 1 : 0, v.p ? v.p : emptyInsert(si.longMod));
          }
        } else if (d.type == 1 || d.type == 2) {
          unsigned u = static_cast<unsigned>(v.i);
          items.add(NLS_ITEM_UINT32, 0, &u);
        }
        // An 8-byte floating value travels as no item.
      }
    }
  } else if (off < m->textLen) {
    TRACE(TR_ENTER && TR_DEBUG ? 1 : 0, "fastpath\n");
    for (const char* p = body[0] == 1 ? body + 1 : body; *p; ++p) {
      if (*p != '%') continue;
      if (p[1] == '%') {
        ++p;
        continue;
      }
      nlsSpecInfo si;
      if (!nlsParseSpec(p, &si)) break;
      p += si.len - 1;
      for (int s = 0; s < si.stars; ++s) (void)va_arg(ap, int);
      switch (si.conv) {
        case 'd':
        case 'i':
        case 'o':
        case 'x':
        case 'X': {
          int v = si.longMod ? static_cast<int>(va_arg(ap, long)) : va_arg(ap, int);
          TRACE(TR_EVENT, "   found int '%d'\n", v);
          unsigned u = static_cast<unsigned>(v);
          items.add(NLS_ITEM_UINT32, 0, &u);
          break;
        }
        case 'u': {
          unsigned v =
              si.longMod ? static_cast<unsigned>(va_arg(ap, unsigned long)) : va_arg(ap, unsigned);
          TRACE(TR_EVENT, "   found unsigned '%u'\n", v);
          items.addUnsigned(v);
          break;
        }
        case 'p': {
          void* v = va_arg(ap, void*);
          TRACE(TR_EVENT, "   found pointer '%p'\n", v);
          char t[32];
          snprintf(t, sizeof t, "%p", v);
          items.addText(t);
          break;
        }
        case 's': {
          void* v = va_arg(ap, void*);
          items.add(NLS_ITEM_TEXT, si.longMod ? 1 : 0, v ? v : emptyInsert(si.longMod));
          break;
        }
        case 'c': {
          if (si.longMod) {
            wchar_t w = static_cast<wchar_t>(va_arg(ap, wint_t));
            items.add(NLS_ITEM_CHAR, 1, &w);
          } else {
            char ch = static_cast<char>(va_arg(ap, int));
            items.add(NLS_ITEM_CHAR, 0, &ch);
          }
          break;
        }
        default: {  // floating conversions: their text
          double v = va_arg(ap, double);
          char t[64];
          snprintf(t, sizeof t, "%g", v);
          items.addText(t);
          break;
        }
      }
      ++count;
    }
  }
  va_end(ap);
  if (items.bytes.size() > avail) return 0;
  ev->eventSeverity = eventSeverity(m->severity);
  ev->insertCount = count;
  if (!items.bytes.empty()) memcpy(cursor, items.bytes.data(), items.bytes.size());
  cursor += items.bytes.size();
  return 1;
}

// ---- wide inserts ----

void ParseFmt(const char* spec, wchar_t* out, unsigned width, unsigned precision,
              const wchar_t* value) {
  if (out == nullptr) return;
  if (value == nullptr) value = L"";
  for (unsigned i = 0; i < width; ++i) out[i] = L' ';
  out[width] = 0;
  size_t slen = spec ? strlen(spec) : 0;
  size_t len = (slen > 0 && spec[slen - 1] == 'c') ? 1 : wcslen(value);
  if (precision != UINT_MAX && precision < len) len = precision;
  bool left = spec && spec[0] == '%' && spec[1] == '-';
  if (!left && width >= len) {
    wmemcpy(out + (width - len), value, len);
  } else {
    wmemcpy(out, value, len);
    if (width < len) out[len] = 0;
  }
}

void scrubChars(wchar_t* text) {
  if (text == nullptr) return;
  char mb[MB_LEN_MAX];
  for (wchar_t* p = text; *p; ++p) {
    mbstate_t st{};
    if (wcrtomb(mb, *p, &st) == static_cast<size_t>(-1)) *p = L'_';
  }
}
