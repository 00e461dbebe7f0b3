// The shared string class and its buffers.
#include "common/string/dstring.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

#include "common/string/dstringutils.h"

namespace {

// Misuse of the class stops the program, naming the violated condition.
#define DS_ASSERT(cond, text)                          \
  do {                                                 \
    if (!(cond)) {                                     \
      fprintf(stderr, "Assertion failed: %s\n", text); \
      abort();                                         \
    }                                                  \
  } while (0)

// Conversions between the forms tolerate text that is not valid in the
// locale: an invalid narrow byte becomes the wide character of its value, and
// a wide character without narrow form becomes '?'. Neither writes past its
// limit; neither writes a terminator.

// Decodes at most maxChars characters of src into dst; the count written.
size_t toWide(wchar_t* dst, size_t maxChars, const char* src) {
  // Passing the remaining byte count to mbrtowc keeps it inside src, since strlen has already
  // fixed where the text ends.
  mbstate_t st{};
  size_t n = 0, left = strlen(src);
  while (n < maxChars && left > 0) {
    wchar_t wc;
    size_t k = mbrtowc(&wc, src, left, &st);
    if (k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2) || k == 0) {
      wc = static_cast<wchar_t>(static_cast<unsigned char>(*src));
      k = 1;
      // After a failed conversion the state is unspecified, so it is cleared. One byte is
      // consumed, which keeps the loop moving and lets decoding resume at the next byte.
      st = mbstate_t{};
    }
    dst[n++] = wc;
    src += k;
    left -= k;
  }
  return n;
}

// Encodes whole characters of src into dst while they fit in maxBytes; the
// bytes written.
size_t toNarrow(char* dst, size_t maxBytes, const wchar_t* src, size_t maxChars = SIZE_MAX) {
  mbstate_t st{};
  size_t n = 0;
  char buf[MB_LEN_MAX];
  for (size_t i = 0; i < maxChars && src[i] != 0; i++) {
    // wcrtomb leaves the state unspecified when it fails, so the state from before the call is
    // kept and put back before '?' is written.
    mbstate_t save = st;
    size_t k = wcrtomb(buf, src[i], &st);
    if (k == static_cast<size_t>(-1)) {
      st = save;
      buf[0] = '?';
      k = 1;
    }
    // The test comes before the copy, so a character is stored whole or not at all. A two-byte
    // character with one byte of room left ends the conversion.
    if (n + k > maxBytes) break;
    memcpy(dst + n, buf, k);
    n += k;
  }
  return n;
}

// Bytes that toNarrow produces for the whole of src.
size_t narrowLen(const wchar_t* src, size_t maxChars = SIZE_MAX) {
  // This loop has to follow the same replacement rule as toNarrow, one byte for each character
  // without a narrow form. Otherwise the size computed from it would not match what is later
  // written.
  mbstate_t st{};
  size_t n = 0;
  char buf[MB_LEN_MAX];
  for (size_t i = 0; i < maxChars && src[i] != 0; i++) {
    mbstate_t save = st;
    size_t k = wcrtomb(buf, src[i], &st);
    if (k == static_cast<size_t>(-1)) {
      st = save;
      k = 1;
    }
    n += k;
  }
  return n;
}

int clampInt(size_t n) {
  // The margin of 32 below the int limit lets the assign helpers add one for the terminator
  // without overflowing.
  return n > static_cast<size_t>(INT32_MAX - 32) ? INT32_MAX - 32 : static_cast<int>(n);
}

// Decodes the character at p (for comparisons); an invalid byte is its value.
wchar_t charAtPos(const char* p, size_t* len) {
  mbstate_t st{};
  wchar_t wc;
  // At the terminator strlen gives 0 and mbrtowc reports an incomplete character, so the length
  // comes back as 0. regionMatches reads that as the end of the text.
  size_t k = mbrtowc(&wc, p, strlen(p), &st);
  if (k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2) || k == 0) {
    *len = (*p != 0) ? 1 : 0;
    return static_cast<wchar_t>(static_cast<unsigned char>(*p));
  }
  *len = k;
  return wc;
}

// One per thread: threads formatting at once must not share the text.
thread_local char formatBuffer[1024];

// These overloads give the two assign templates a typed array for either buffer class.
char* arrayOf(const DCharBuffer& b) { return b.chars(); }
wchar_t* arrayOf(const DWCharBuffer& b) { return b.wchars(); }

// A text of the buffer's own width: the buffer takes the longer of length
// and the text (exactly length characters with exact set, the text cut to
// it), zero-terminated.
template <typename Buf, typename Ch>
void assignSameWidth(Buf& b, const Ch* text, int length, int exact) {
  static constexpr Ch kEmpty[1] = {};
  if (text == nullptr) text = kEmpty;
  size_t tlen = std::char_traits<Ch>::length(text);
  int L = length;
  // Without exact, length is a minimum: "abc" with length 10 gives L = 10, so at least 11
  // characters of room. With exact and length 2 the same text is cut to "ab". Length -1 means the
  // whole text in both cases.
  if (exact == 0 || length == -1) L = length > clampInt(tlen) ? length : clampInt(tlen);
  // The text may live in this very array: keep it until it is copied.
  std::basic_string<Ch> keep;
  const Ch* old = arrayOf(b);
  if (old && text >= old && text < old + b.getCapacity()) {
    keep.assign(text, tlen);
    text = keep.c_str();
  }
  // The old contents are dropped here, and the old array is freed if it was too small. That is why
  // a text lying inside it was saved first.
  b.grow(L + 1, 0);
  Ch* a = arrayOf(b);
  // n is the smaller of text length and L, so the terminator at n lies inside the L + 1 characters
  // just reserved. Between n and L the array holds leftovers.
  size_t n = tlen < static_cast<size_t>(L) ? tlen : static_cast<size_t>(L);
  std::char_traits<Ch>::copy(a, text, n);
  a[n] = 0;
  if (exact) a[L] = 0;
}

// A text of the other width, need characters of this width once converted:
// convert(to, limit, text) writes at most limit characters and returns how
// many it wrote.
template <typename Buf, typename Src, typename Convert>
void assignOtherWidth(Buf& b, const Src* text, int need, int length, int exact, Convert convert) {
  int L = length;
  if (exact == 0 || length == -1) L = length > need ? length : need;
  b.grow(L + 1, 0);
  auto* a = arrayOf(b);
  // Without exact, L is at least need, so the converted text fits and the limit can be the whole
  // array less its terminator. With exact, the limit L does the cutting.
  size_t limit = exact ? static_cast<size_t>(L) : static_cast<size_t>(b.getCapacity() - 1);
  size_t n = convert(a, limit, text);
  a[n] = 0;
}

}  // namespace

// ---- DBuffer ----

DBuffer::~DBuffer() = default;

// Ch must be the type the array was allocated with, because the delete[] below relies on it. For
// that reason each derived class calls this with its own width.
template <typename Ch>
void DBuffer::growAs(int minCapacity, int keepContents) {
  if (minCapacity <= capacity) return;
  int cap = calcNewCapacity(minCapacity);
  Ch* a = new Ch[static_cast<size_t>(cap)];
  // The whole old array is copied, not just the text up to its terminator. Characters beyond the
  // old capacity stay uninitialized.
  if (keepContents && data) memcpy(a, data, static_cast<size_t>(capacity) * sizeof(Ch));
  delete[] static_cast<Ch*>(data);
  data = a;
  capacity = cap;
}

int DBuffer::calcNewCapacity(int n) {
  // Capacities double from 16, so a request for 17 gives 32. Doubling stops at 2^30, before int
  // could overflow, and a larger request is granted exactly.
  int c = 16;
  while (c < n && c < (1 << 30)) c *= 2;
  return c < n ? n : c;
}

// The other buffer's capacity less one is passed as the minimum length, so the target gets at
// least as much room as the source, counted in characters. A source of capacity 16 holding "abc"
// asks for L = 15. A source with nothing allocated still leaves a terminated empty text here, so
// the array is non-null afterwards.
DBuffer& DBuffer::operator=(const DBuffer& other) {
  if (this == &other) return *this;
  if (other.data == nullptr || other.capacity == 0) {
    grow(1, 0);
    if (isChar())
      static_cast<char*>(data)[0] = '\0';
    else
      static_cast<wchar_t*>(data)[0] = 0;
    return *this;
  }
  if (other.isChar())
    assign(static_cast<const char*>(other.data), other.capacity - 1, 0);
  else
    assign(static_cast<const wchar_t*>(other.data), other.capacity - 1, 0);
  return *this;
}

// The array is freed in the derived destructors because the base holds it as void* and does not
// know the element type.
DCharBuffer::~DCharBuffer() { delete[] chars(); }

DBuffer& DCharBuffer::grow(int minCapacity, int keepContents) {
  growAs<char>(minCapacity, keepContents);
  return *this;
}

DBuffer& DCharBuffer::assign(const char* text, int length, int exact) {
  assignSameWidth(*this, text, length, exact);
  return *this;
}

DBuffer& DCharBuffer::assign(const wchar_t* text, int length, int exact) {
  if (text == nullptr) text = L"";
  // The encoded size is measured first, since one wide character may need several bytes.
  assignOtherWidth(*this, text, clampInt(narrowLen(text)), length, exact,
                   [](char* to, size_t limit, const wchar_t* t) { return toNarrow(to, limit, t); });
  return *this;
}

DWCharBuffer::~DWCharBuffer() { delete[] wchars(); }

DBuffer& DWCharBuffer::grow(int minCapacity, int keepContents) {
  growAs<wchar_t>(minCapacity, keepContents);
  return *this;
}

DBuffer& DWCharBuffer::assign(const char* text, int length, int exact) {
  if (text == nullptr) text = "";
  assignOtherWidth(*this, text, clampInt(StrLenInChar(text)), length, exact,
                   [](wchar_t* to, size_t limit, const char* t) { return toWide(to, limit, t); });
  return *this;
}

DBuffer& DWCharBuffer::assign(const wchar_t* text, int length, int exact) {
  assignSameWidth(*this, text, length, exact);
  return *this;
}

// ---- DSyncBuffer ----

DSyncBuffer::DSyncBuffer(int minCapacity) : current(0), lockCount(0), stale(1) {
  // The wide array is left unallocated. stale starts at 1, so the first request for the wide form
  // converts the narrow one.
  if (minCapacity > 0) {
    narrow.grow(minCapacity, 0);
    narrow.chars()[0] = '\0';
  }
}

// The copy starts unlocked with the narrow form current, whatever lock the source is under.
DSyncBuffer::DSyncBuffer(const DSyncBuffer& other) : current(0), lockCount(0), stale(1) {
  if (other.narrow.chars()) narrow.assign(other.narrow.chars(), other.narrow.getCapacity() - 1, 0);
  if (other.wide.wchars()) wide.assign(other.wide.wchars(), other.wide.getCapacity() - 1, 0);
  // A copy taken while the wide form is being written gets that text.
  if (other.current == 1 && other.wide.wchars()) narrow = wide;
}

DSyncBuffer::~DSyncBuffer() = default;

void DSyncBuffer::lock(int form) {
  // Locks nest, but a nested lock must ask for the form already locked. The outermost lock
  // converts before current changes, because synchronize uses current to tell which form holds the
  // text.
  if (lockCount++ == 0) {
    synchronize(form);
    current = form;
  } else {
    DS_ASSERT(current == form, "current == type");
  }
}

void DSyncBuffer::unlock() {
  DS_ASSERT(lockCount > 0, "isLocked ()");
  if (--lockCount == 0) {
    // Order matters: with lockCount already 0, stale must be 1 for synchronize to act, and current
    // must still name the form that was written. After a wide lock the narrow form is rebuilt
    // here. After a narrow lock synchronize returns at once and stale stays 1, so the wide form is
    // rebuilt when next requested.
    stale = 1;
    synchronize(0);
    current = 0;
  }
}

void DSyncBuffer::synchronize(int form) const {
  // While a lock is held, asking for the other form converts every time, because the holder can
  // write through a raw pointer without notice. Outside a lock one conversion serves until stale
  // is set again.
  if (form == current || !(lockCount > 0 || stale)) return;
  if (form == 0)
    narrow = wide;
  else
    wide = narrow;
  stale = 0;
}

char* DSyncBuffer::getData() { return getCharArray(); }

const char* DSyncBuffer::getConstData() const {
  // The pointer returned belongs to the buffer and may dangle once the text is assigned or the
  // array grows.
  synchronize(0);
  return narrow.chars() ? narrow.chars() : "";
}

const wchar_t* DSyncBuffer::getConstWData() const {
  synchronize(1);
  // Assigning from the narrow form allocates even when that form is empty, so the result is not
  // null.
  if (wide.wchars() == nullptr) wide = narrow;
  return wide.wchars();
}

char* DSyncBuffer::getCharArray() {
  DS_ASSERT(isLocked() && current == 0, "isLocked () && current == 0");
  // Callers write through this pointer, so an unallocated form first gets an array holding a
  // terminator.
  if (narrow.chars() == nullptr) {
    narrow.grow(1, 0);
    narrow.chars()[0] = '\0';
  }
  return narrow.chars();
}

wchar_t* DSyncBuffer::getWCharArray() {
  DS_ASSERT(isLocked() && current == 1, "isLocked () && current == 1");
  if (wide.wchars() == nullptr) {
    wide.grow(1, 0);
    wide.wchars()[0] = 0;
  }
  return wide.wchars();
}

// ---- DSharedBuffer ----

DSharedBuffer::DSharedBuffer(int minCapacity) : DSyncBuffer(minCapacity), refcount(1) {
  // A positive capacity makes the base constructor allocate the narrow array. The new buffer
  // starts with one reference, which belongs to its creator.
  DS_ASSERT(minCapacity > 0, "minCapacity > 0");
}

DSharedBuffer::DSharedBuffer(const DSharedBuffer& other) : DSyncBuffer(other), refcount(1) {}

// The count is 1 before assign runs, so assign fills this very object and its returned pointer can
// be ignored. With -1 for both lengths the base allocates nothing and assign sizes the array from
// the text.
DSharedBuffer::DSharedBuffer(const char* text, int byteLength, int charCount)
    : DSyncBuffer((byteLength > charCount ? byteLength : charCount) + 1), refcount(1) {
  assign(text, byteLength, charCount);
}

DSharedBuffer::DSharedBuffer(const wchar_t* text, int charCount, int unused)
    : DSyncBuffer(1), refcount(1) {
  assign(text, charCount, unused);
}

// Destruction is meant to come through releaseReference, which brings the count to 0 first.
// Deleting a buffer that still has references aborts.
DSharedBuffer::~DSharedBuffer() { DS_ASSERT(refcount == 0, "refcount == 0"); }

// This is the copy-on-write step. If two strings share a buffer and one locks it, that string gets
// a private copy with count 1 and the other keeps the original, whose count drops to 1. The
// release cannot destroy the original, since its count was above 1.
DSharedBuffer* DSharedBuffer::lock(int form) {
  if (refcount == 1) {
    DSyncBuffer::lock(form);
    return this;
  }
  DSharedBuffer* copy = new DSharedBuffer(*this);
  releaseReference();
  copy->DSyncBuffer::lock(form);
  return copy;
}

void DSharedBuffer::unlock(int) {
  // Holding a lock implies sole ownership, because lock copies a shared buffer and getReference
  // refuses to share a locked one. The argument is ignored: the forms are brought up to date
  // whatever it says.
  DS_ASSERT(refcount == 1, "refcount == 1");
  DSyncBuffer::unlock();
}

DSharedBuffer* DSharedBuffer::getReference() {
  // A locked buffer may be changing under a raw pointer, so the new owner gets a snapshot with its
  // own count instead of a share.
  if (isLocked()) return new DSharedBuffer(*this);
  refcount++;
  return this;
}

void DSharedBuffer::releaseReference() {
  DS_ASSERT(refcount >= 1, "refcount >= 0");
  // The object may be gone after this, so callers must not use the pointer again.
  if (--refcount == 0) delete this;
}

// Both lengths are computed from the text on each call. A single two-byte character has a
// character length of 1 and a byte length of 2.
int DSharedBuffer::getCharLen() const { return clampInt(StrLenInChar(getConstData())); }

int DSharedBuffer::getByteLen() const { return clampInt(strlen(getConstData())); }

DSharedBuffer* DSharedBuffer::assign(const char* text, int byteLength, int charCount) {
  if (text == nullptr) text = "";
  // Other owners keep the old buffer alive after the release, so a text pointing into it can still
  // be read by the constructor.
  if (refcount != 1) {
    releaseReference();
    return new DSharedBuffer(text, byteLength, charCount);
  }
  // Both lengths are passed because the locked form decides which one applies: bytes for narrow,
  // characters for wide. Any length other than -1 is exact, so "abcdef" with byteLength 3 becomes
  // "abc".
  if (current == 0)
    narrow.assign(text, byteLength, byteLength != -1);
  else
    wide.assign(text, charCount, charCount != -1);
  stale = 1;
  return this;
}

DSharedBuffer* DSharedBuffer::assign(const wchar_t* text, int charCount, int unused) {
  if (text == nullptr) text = L"";
  if (refcount != 1) {
    releaseReference();
    return new DSharedBuffer(text, charCount, unused);
  }
  // charCount counts wide characters, so the cut is made before any conversion to bytes. wcsnlen
  // stops at the terminator, which makes a count beyond the text harmless.
  std::wstring part = (charCount < 0)
                          ? std::wstring(text)
                          : std::wstring(text, wcsnlen(text, static_cast<size_t>(charCount)));
  if (current == 0)
    narrow.assign(part.c_str(), -1, 0);
  else
    wide.assign(part.c_str(), -1, 0);
  stale = 1;
  return this;
}

// For "abcdef" with index 3, offset -2 and count -1, the count becomes 6 - 3 + 1 = 4, and "def"
// with its terminator moves to byte 1, giving "adef". Bytes outside the target range are left as
// they were.
void DSharedBuffer::move(int index, int offset, int count) {
  DS_ASSERT(isLocked() && current == 0, "isLocked () && current == 0");
  int len = getByteLen();
  if (count == -1) count = len - index + 1;
  DS_ASSERT(count > 0 && index >= 0 && index + count - 1 <= len,
            "count > 0 && index >= 0 && index + count - 1 <= getByteLen ()");
  DS_ASSERT(index + offset >= 0, "index + offset >= 0");
  // Only a move to the right needs more room. Growing may replace the array, so callers must fetch
  // the array pointer again afterwards.
  if (offset > 0) narrow.grow(index + count + 1 + offset, 1);
  memmove(narrow.chars() + index + offset, narrow.chars() + index, static_cast<size_t>(count));
}

// ---- helpers ----

const char* DStringPrivUtils::IncrementN(const char* text, int n) {
  if (text == nullptr || n == 0) return text;
  if (n < 0) return nullptr;
  const char* p = text;
  for (int i = 0; i < n; i++) {
    if (*p == '\0') return nullptr;
    const char* q = CharAdv(p);
    // A null from CharAdv is taken as having passed the last character, so the position becomes
    // the terminator.
    p = q ? q : p + strlen(p);
  }
  return p;
}

// The pointer is handed out without adding a reference, so an owner that keeps it must take its
// own through getReference. Dropping releases just the reference held here, and a later call with
// 0 makes a new buffer.
DSharedBuffer* getNullBuffer(int release) {
  static DSharedBuffer* nullBuffer = nullptr;
  if (release == 1) {
    if (nullBuffer) nullBuffer->releaseReference();
    nullBuffer = nullptr;
    return nullptr;
  }
  if (nullBuffer == nullptr) nullBuffer = new DSharedBuffer(1);
  return nullBuffer;
}

using DStringPrivUtils::IncrementN;

// ---- DString ----

DString::DString() : buffer(new DSharedBuffer(1)) {}

// The buffer constructor aborts on a capacity below 1, so such values are raised to 1.
DString::DString(int minCapacity) : buffer(new DSharedBuffer(minCapacity > 0 ? minCapacity : 1)) {}

// The copy shares the buffer, unless a view has it locked; then getReference supplies a separate
// copy.
DString::DString(const DString& other) : buffer(other.buffer->getReference()) {}

DString::DString(const char* text) : buffer(new DSharedBuffer(text ? text : "", -1, -1)) {}

DString::DString(const wchar_t* text) : buffer(new DSharedBuffer(text ? text : L"", -1, -1)) {}

// first and count are in characters and are turned into a byte range. ("abcdef", 2, 3) puts start
// at "cdef" and end at "f", so 3 bytes are taken: "cde". A negative count takes the rest; a first
// that is negative or past the end gives an empty string.
DString::DString(const char* text, int first, int count) : buffer(nullptr) {
  const char* start = IncrementN(text ? text : "", first);
  if (start == nullptr || count == 0) {
    buffer = new DSharedBuffer(1);
    return;
  }
  const char* end = (count < 0) ? nullptr : IncrementN(start, count);
  int chars = count;
  if (end == nullptr) {  // fewer remain: the rest
    end = start + strlen(start);
    chars = -1;
  }
  // Sized by the bytes taken, never by a count larger than what remains.
  int bytes = clampInt(static_cast<size_t>(end - start));
  buffer = new DSharedBuffer(start, bytes, chars);
}

DString::DString(const wchar_t* text, int first, int count) : buffer(nullptr) {
  if (text == nullptr) text = L"";
  size_t len = wcslen(text);
  // Here first indexes wide characters directly. A first equal to the length passes and yields an
  // empty text, and a negative count takes the rest.
  if (first < 0 || static_cast<size_t>(first) > len || count == 0) {
    buffer = new DSharedBuffer(1);
    return;
  }
  buffer = new DSharedBuffer(text + first, count, -1);
}

DString::DString(DSharedBuffer* b) : buffer(b ? b : new DSharedBuffer(1)) {}

DString::~DString() { buffer->releaseReference(); }

int DString::length() const { return buffer->getCharLen(); }

int DString::isEmpty() const { return buffer->getByteLen() == 0; }

const char* DString::getAsString() const { return buffer->getConstData(); }

void DString::ensureCapacity(int n) {
  // n counts bytes including the terminator. A shared buffer is copied even if it is already large
  // enough, since the room has to belong to this string alone.
  buffer = buffer->lock(0);
  buffer->getCharArray();
  buffer->narrow.grow(n, 1);
  buffer->unlock(0);
}

void DString::clear() {
  buffer->releaseReference();
  buffer = new DSharedBuffer(1);
}

// The result is a single byte, so for a multibyte character it is that character's first byte.
char DString::charAt(int i) const {
  const char* p = IncrementN(getAsString(), i);
  return p ? *p : '\0';
}

int DString::setCharAt(int i, char c) {
  if (i < 0 || i >= length()) return 0;
  buffer = buffer->lock(0);
  char* data = buffer->getCharArray();
  const char* p = IncrementN(data, i);
  int at = static_cast<int>(p - data);
  // In "aXb" with a two-byte X, replacing index 1 gives at = 1 and size = 2. The tail from byte 3
  // moves back by one, then byte 1 takes c.
  int size = CharSize(p);
  // A multibyte character is replaced whole by the one byte.
  if (size > 1) buffer->move(at + size, -(size - 1), -1);
  buffer->getCharArray()[at] = c;
  buffer->unlock(1);
  return 1;
}

DString& DString::concat(const DString& other) {
  if (other.isEmpty()) return *this;
  std::string tail = other.getAsString();  // other may be this very string
  return concat(tail.c_str());
}

DString& DString::concat(const char* text) {
  if (text == nullptr || *text == '\0') return *this;
  std::string tail = text;  // text may point into this string's buffer
  buffer = buffer->lock(0);
  int len = buffer->getByteLen();
  int add = clampInt(tail.size());
  buffer->getCharArray();
  // "ab" plus "cde" needs 2 + 3 + 1 = 6 bytes. The old text is kept, and the copy starts at its
  // terminator and brings the new one along.
  buffer->narrow.grow(len + add + 1, 1);
  memcpy(buffer->narrow.chars() + len, tail.c_str(), static_cast<size_t>(add) + 1);
  buffer->unlock(1);
  return *this;
}

DString& DString::operator=(const DString& other) {
  if (this == &other) return *this;
  std::string text = other.getAsString();
  // Unlike the copy constructor, assignment copies the text instead of sharing the buffer. Both
  // the byte and the character length go along because assign uses the one matching the form
  // currently held.
  buffer = buffer->assign(text.c_str(), clampInt(text.size()), other.length());
  return *this;
}

DString& DString::operator=(const char* text) {
  buffer = buffer->assign(text ? text : "", -1, -1);
  return *this;
}

// Returns 1 when the whole text and its terminator fit, 0 when it was cut or nothing could be
// written. "hello" with size 6 gives 1; with size 5 it gives "hell" and 0.
int DString::copyTo(char* dest, int size) const {
  if (dest == nullptr || size <= 0) return 0;
  const char* t = getAsString();
  int len = buffer->getByteLen();
  if (size > len) {
    memcpy(dest, t, static_cast<size_t>(len) + 1);
    return 1;
  }
  memcpy(dest, t, static_cast<size_t>(size) - 1);
  dest[size - 1] = '\0';
  return 0;
}

int DString::copyTo(wchar_t* dest, int size) const {
  if (dest == nullptr || size <= 0) return 0;
  size_t n = toWide(dest, static_cast<size_t>(size), getAsString());
  // Filling all size positions leaves no place for the terminator, so the last character is given
  // up and the result is 0.
  if (n < static_cast<size_t>(size)) {
    dest[n] = 0;
    return 1;
  }
  dest[size - 1] = 0;
  return 0;
}

int DString::compareTo(const DString& other) const {
  if (buffer == other.buffer) return 0;
  return StrCmp(getAsString(), other.getAsString());
}

int DString::compareNoCase(const DString& other) const {
  if (buffer == other.buffer) return 0;
  return StriCmp(getAsString(), other.getAsString());
}

int DString::regionMatches(int first, const DString& other, int otherFirst, int count) const {
  return regionMatches(0, first, other, otherFirst, count);
}

int DString::regionMatches(int ignoreCase, int first, const DString& other, int otherFirst,
                           int count) const {
  // A position past the end of either text gives 0, while a count of 0 at valid positions matches.
  const char* p = IncrementN(getAsString(), first);
  const char* q = IncrementN(other.getAsString(), otherFirst);
  if (p == nullptr || q == nullptr || count < 0) return 0;
  for (int k = 0; k < count; k++) {
    size_t lp, lq;
    wchar_t a = charAtPos(p, &lp);
    wchar_t b = charAtPos(q, &lq);
    if (lp == 0 || lq == 0) return 0;  // one text ended first
    if (ignoreCase) {
      a = static_cast<wchar_t>(towupper(static_cast<wint_t>(a)));
      b = static_cast<wchar_t>(towupper(static_cast<wint_t>(b)));
    }
    if (a != b) return 0;
    // Each side advances by its own byte length, since letters equal after case folding may be
    // encoded in different sizes.
    p += lp;
    q += lq;
  }
  return 1;
}

DString DString::substring(int first, int count) const {
  return DString(getAsString(), first, count);
}

DString DString::left(int n) const {
  if (n >= length()) return DString(*this);
  // A negative n is turned into 0 because the constructor would read a negative count as "the
  // rest".
  return DString(getAsString(), 0, n < 0 ? 0 : n);
}

DString DString::right(int n) const {
  int len = length();
  if (n >= len) return DString(*this);
  if (n <= 0) return DString();
  // For "abcdef" and n = 2 this takes 2 characters from index 4, "ef".
  return DString(getAsString(), len - n, n);
}

int DString::indexOf(DString what, int from) const {
  if (what.isEmpty() || from < 0 || from > length()) return -1;
  const char* w = what.getAsString();
  size_t wlen = strlen(w);
  const char* p = IncrementN(getAsString(), from);
  // The bytes are compared just at character starts, so a match cannot begin inside a multibyte
  // character, and i stays a character index.
  for (int i = from; p != nullptr && *p; i++, p = CharAdv(p))
    if (strncmp(p, w, wlen) == 0) return i;
  return -1;
}

int DString::lastIndexOf(DString what, int before) const {
  // before bounds the end of the match, not its start. Searching "abcabc" for "bc" with before 6
  // gives limit 4 and finds 4; with before 5 the limit is 3 and the result is 1.
  int limit = before - what.length();
  if (limit < 0) return -1;
  const char* w = what.getAsString();
  size_t wlen = strlen(w);
  int found = -1;
  const char* p = getAsString();
  for (int i = 0; i <= limit && p != nullptr && *p; i++, p = CharAdv(p))
    if (strncmp(p, w, wlen) == 0) found = i;
  return found;
}

int DString::indexOfOneOf(DString set, int from) const {
  const char* p = IncrementN(getAsString(), from < 0 ? 0 : from);
  // Unlike indexOf, this method reports "not found" as the length of the text, not as -1.
  if (p == nullptr) return length();
  int pos = from < 0 ? 0 : from;
  const char* s = set.getAsString();
  for (; *p; p = CharAdv(p), pos++) {
    int size = CharSize(p);
    if (size < 1) size = 1;
    for (const char* q = s; q != nullptr && *q; q = CharAdv(q)) {
      int qs = CharSize(q);
      if (qs < 1) qs = 1;
      // Size and bytes must both agree, so part of a multibyte character does not count as a
      // match.
      if (qs == size && memcmp(p, q, static_cast<size_t>(size)) == 0) return pos;
    }
  }
  return pos;
}

int DString::startsWith(const DString& prefix, int from) const {
  const char* p = IncrementN(getAsString(), from);
  if (p == nullptr) return 0;
  const char* w = prefix.getAsString();
  // An empty prefix matches at any valid position, the end of the text included.
  return strncmp(p, w, strlen(w)) == 0 ? 1 : 0;
}

int DString::endsWith(const DString& suffix) const {
  int len = length(), slen = suffix.length();
  if (slen > len) return 0;
  const char* p = IncrementN(getAsString(), len - slen);
  return (p != nullptr && strcmp(p, suffix.getAsString()) == 0) ? 1 : 0;
}

DString& DString::replace(const DString& what, const DString& with) {
  // Leaving early when there is nothing to replace avoids copying a shared buffer.
  if (what.isEmpty() || indexOf(what, 0) < 0) return *this;
  // Both texts are copied because either argument may be this string, whose bytes change below.
  std::string w = what.getAsString();
  std::string r = with.getAsString();
  int wlen = clampInt(w.size()), rlen = clampInt(r.size());
  buffer = buffer->lock(0);
  int pos = 0;  // byte offset where the search resumes; always a character start
  for (;;) {
    // The array pointer is fetched again in each round, since move may have replaced the array.
    char* data = buffer->getCharArray();
    const char* p = data + pos;
    while (p != nullptr && *p && strncmp(p, w.c_str(), static_cast<size_t>(wlen)) != 0)
      p = CharAdv(p);
    if (p == nullptr || *p == '\0') break;
    int at = static_cast<int>(p - data);
    // Replacing "--" by "+" in "a--b" gives at = 1: the tail from byte 3 moves by -1, then byte 1
    // becomes '+', giving "a+b".
    if (rlen != wlen) buffer->move(at + wlen, rlen - wlen, -1);
    memcpy(buffer->getCharArray() + at, r.data(), static_cast<size_t>(rlen));
    // The search resumes after the inserted text, so replacing "a" by "aa" ends instead of
    // matching its own output.
    pos = at + rlen;
  }
  buffer->unlock(1);
  return *this;
}

DString& DString::remove(const DString& what) { return replace(what, DString()); }

DString& DString::trim() {
  trimLeft();
  return trimRight();
}

DString& DString::trimLeft() {
  const char* t = getAsString();
  const char* p = t;
  while (*p && IsSpace(*p)) p = CharAdv(p);
  int n = static_cast<int>(p - t);
  if (n == 0) return *this;
  // n is a byte offset, so it stays valid if lock switches to a private copy; t and p then still
  // point into the old buffer.
  buffer = buffer->lock(0);
  buffer->move(n, -n, -1);
  buffer->unlock(1);
  return *this;
}

DString& DString::trimRight() {
  const char* t = getAsString();
  int keep = 0;  // bytes up to the end of the last non-blank character
  // The scan runs forward because character boundaries in multibyte text are found from the start.
  // A text of blanks leaves keep at 0 and becomes empty.
  for (const char* p = t; p != nullptr && *p; p = CharAdv(p)) {
    if (!IsSpace(*p)) {
      int size = CharSize(p);
      keep = static_cast<int>(p - t) + (size > 0 ? size : 1);
    }
  }
  if (t[keep] == '\0') return *this;
  buffer = buffer->lock(0);
  buffer->getCharArray()[keep] = '\0';
  buffer->unlock(1);
  return *this;
}

DString& DString::toUpper() {
  buffer = buffer->lock(0);
  StrUpper(buffer->getCharArray());
  buffer->unlock(1);
  return *this;
}

DString& DString::toLower() {
  buffer = buffer->lock(0);
  StrLower(buffer->getCharArray());
  buffer->unlock(1);
  return *this;
}

DString DString::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(formatBuffer, sizeof formatBuffer, fmt ? fmt : "", args);
  va_end(args);
  if (n < 0) formatBuffer[0] = '\0';
  // The text is copied into the new string, so the next format call on this thread may overwrite
  // the shared array.
  return DString(formatBuffer);
}

DString DString::format(const DString* fmt, ...) {
  std::string f = fmt ? fmt->getAsString() : "";
  va_list args;
  va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = vsnprintf(formatBuffer, sizeof formatBuffer, f.c_str(), args);
#pragma GCC diagnostic pop
  va_end(args);
  if (n < 0) formatBuffer[0] = '\0';
  return DString(formatBuffer);
}

DString DString::valueOf(char c) {
  char t[2] = {c, '\0'};
  return DString(t);
}

DString DString::valueOf(wchar_t c) {
  DString s;
  // The character is stored in the wide form so that unlock does the encoding. One that the locale
  // cannot represent becomes '?'.
  s.buffer = s.buffer->lock(1);
  s.buffer->getWCharArray();
  s.buffer->wide.grow(2, 0);
  s.buffer->wide.wchars()[0] = c;
  s.buffer->wide.wchars()[1] = 0;
  s.buffer->unlock(1);  // the narrow form becomes its conversion
  return s;
}

DString DString::valueOf(int v) { return format("%d", v); }
DString DString::valueOf(long v) { return format("%ld", v); }
DString DString::valueOf(unsigned v) { return format("%u", v); }
DString DString::valueOf(unsigned long v) { return format("%lu", v); }
// %g keeps six significant digits, so 1234567.0 reads "1.23457e+06".
DString DString::valueOf(float v) { return format("%g", static_cast<double>(v)); }
DString DString::valueOf(double v) { return format("%g", v); }

// ---- views ----

DChar::DChar(DString& s) : str(s) { str.buffer = str.buffer->lock(0); }
// The release also marks the wide form stale, so edits made through the pointer reach later wide
// reads. The string must outlive the view.
DChar::~DChar() { str.buffer->unlock(1); }
// Writes must stay within the current capacity, which ensureCapacity can raise beforehand.
DChar::operator char*() { return str.buffer->getCharArray(); }

// Opening this view while a DChar view of the same string is alive, or the reverse, aborts in
// lock, because the forms differ.
DWChar::DWChar(DString& s) : str(s) { str.buffer = str.buffer->lock(1); }
// Unlocking converts the edited wide text back, so the narrow form is current again once the view
// is gone.
DWChar::~DWChar() { str.buffer->unlock(1); }
DWChar::operator wchar_t*() { return str.buffer->getWCharArray(); }
