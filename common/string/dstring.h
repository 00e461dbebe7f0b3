// DString, the system's string class: a value-like handle over a
// reference-counted buffer that keeps the text in narrow form (the locale's
// multibyte encoding) and builds the wide form on demand. Copies share one
// buffer until one of them is changed. Positions, counts and lengths are in
// characters. No mutex: a string and every copy sharing its buffer belong to
// one thread at a time; "lock" below is a buffer's write lock.
#pragma once

#include <cwchar>

// One growable array of one width. capacity counts characters of that width.
class DBuffer {
 public:
  DBuffer() = default;
  virtual ~DBuffer();
  virtual int isChar() const = 0;
  // Grows to calcNewCapacity(minCapacity) when minCapacity exceeds the
  // capacity, copying the old contents when keepContents is nonzero.
  virtual DBuffer& grow(int minCapacity, int keepContents) = 0;
  virtual DBuffer& assign(const char* text, int length, int exact) = 0;
  virtual DBuffer& assign(const wchar_t* text, int length, int exact) = 0;
  // Takes the other's text in its width, converting; never shrinks.
  DBuffer& operator=(const DBuffer& other);
  DBuffer(const DBuffer&) = delete;

  static int calcNewCapacity(int n);
  int getCapacity() const { return capacity; }

 protected:
  // grow for a buffer whose characters are Ch.
  template <typename Ch>
  void growAs(int minCapacity, int keepContents);

  int capacity = 0;      // characters of this buffer's width; 0 when nothing is allocated
  void* data = nullptr;  // array new[] of capacity characters, or null
};

class DCharBuffer : public DBuffer {
 public:
  ~DCharBuffer() override;
  int isChar() const override { return 1; }
  DBuffer& grow(int minCapacity, int keepContents) override;
  DBuffer& assign(const char* text, int length, int exact) override;
  DBuffer& assign(const wchar_t* text, int length, int exact) override;
  char* chars() const { return static_cast<char*>(data); }
  using DBuffer::operator=;
};

class DWCharBuffer : public DBuffer {
 public:
  ~DWCharBuffer() override;
  int isChar() const override { return 0; }
  DBuffer& grow(int minCapacity, int keepContents) override;
  DBuffer& assign(const char* text, int length, int exact) override;
  DBuffer& assign(const wchar_t* text, int length, int exact) override;
  wchar_t* wchars() const { return static_cast<wchar_t*>(data); }
  using DBuffer::operator=;
};

// Both forms of one text. Outside a lock the narrow form is current and holds
// the text; the wide form holds it too only while stale is 0.
class DSyncBuffer {
 public:
  explicit DSyncBuffer(int minCapacity);
  DSyncBuffer(const DSyncBuffer& other);
  DSyncBuffer& operator=(const DSyncBuffer&) = delete;
  virtual ~DSyncBuffer();

  void lock(int form);
  void unlock();
  void synchronize(int form) const;
  int isLocked() const { return lockCount > 0; }
  char* getData();  // narrow array, needs a lock of form 0
  const char* getConstData() const;
  const wchar_t* getConstWData() const;
  char* getCharArray();      // narrow array, needs a lock of form 0
  wchar_t* getWCharArray();  // wide array, needs a lock of form 1

 protected:
  friend class DString;  // grows the locked narrow form in place
  mutable int current;   // 0 narrow, 1 wide: the form that holds the text
  mutable DCharBuffer narrow;
  mutable DWCharBuffer wide;
  int lockCount;
  mutable int stale;  // 1 when the form that is not current may be out of date
};

// Adds the reference count and copy on write.
class DSharedBuffer : public DSyncBuffer {
 public:
  explicit DSharedBuffer(int minCapacity);
  DSharedBuffer(const DSharedBuffer& other);
  DSharedBuffer(const char* text, int byteLength, int charCount);
  DSharedBuffer(const wchar_t* text, int charCount, int unused);
  ~DSharedBuffer() override;

  // Every caller stores the result in place of its pointer.
  DSharedBuffer* lock(int form);
  void unlock(int changed);
  DSharedBuffer* getReference();
  void releaseReference();
  int getCharLen() const;
  int getByteLen() const;
  DSharedBuffer* assign(const char* text, int byteLength, int charCount);
  DSharedBuffer* assign(const wchar_t* text, int charCount, int unused);
  // Moves count bytes of the locked narrow form from byte index by offset;
  // count -1: from index to the end, terminator included.
  void move(int index, int offset, int count);
  int getRefCount() const { return refcount; }

 private:
  int refcount;
};

class DString {
 public:
  DString();
  explicit DString(int minCapacity);
  DString(const DString& other);
  DString(const char* text);
  DString(const wchar_t* text);
  DString(const char* text, int first, int count);
  DString(const wchar_t* text, int first, int count);
  explicit DString(DSharedBuffer* buffer);  // adopts the buffer and its reference
  virtual ~DString();

  int length() const;
  int isEmpty() const;
  const char* getAsString() const;
  void ensureCapacity(int n);
  void clear();
  char charAt(int i) const;  // 0 for an index outside the text
  int setCharAt(int i, char c);
  DString& concat(const DString& other);
  DString& concat(const char* text);
  DString& operator=(const DString& other);
  DString& operator=(const char* text);
  int copyTo(char* dest, int size) const;
  int copyTo(wchar_t* dest, int size) const;
  int compareTo(const DString& other) const;
  int compareNoCase(const DString& other) const;
  int regionMatches(int first, const DString& other, int otherFirst, int count) const;
  int regionMatches(int ignoreCase, int first, const DString& other, int otherFirst,
                    int count) const;
  DString substring(int first, int count) const;
  DString left(int n) const;
  DString right(int n) const;  // the whole string when n exceeds the length
  int indexOf(DString what, int from) const;
  int lastIndexOf(DString what, int before) const;
  int indexOfOneOf(DString set, int from) const;
  int startsWith(const DString& prefix, int from) const;
  int endsWith(const DString& suffix) const;  // 0 for a suffix longer than the text
  DString& replace(const DString& what, const DString& with);
  DString& remove(const DString& what);
  DString& trim();
  DString& trimLeft();
  DString& trimRight();
  DString& toUpper();
  DString& toLower();

  // Results longer than 1023 bytes are cut there.
  static DString format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static DString format(const DString* fmt, ...);
  static DString valueOf(char c);
  static DString valueOf(wchar_t c);
  static DString valueOf(int v);
  static DString valueOf(long v);
  static DString valueOf(unsigned v);
  static DString valueOf(unsigned long v);
  static DString valueOf(float v);
  static DString valueOf(double v);

  DSharedBuffer* getBuffer() const { return buffer; }

 private:
  friend class DChar;
  friend class DWChar;
  DSharedBuffer* buffer;  // never null; this string owns one reference
};

// Writable views: the string's buffer is locked for the view's form (a shared
// buffer is copied first) from construction to destruction.
class DChar {
 public:
  explicit DChar(DString& s);
  ~DChar();
  DChar(const DChar&) = delete;
  DChar& operator=(const DChar&) = delete;
  operator char*();

 private:
  DString& str;
};

class DWChar {
 public:
  explicit DWChar(DString& s);
  ~DWChar();
  DWChar(const DWChar&) = delete;
  DWChar& operator=(const DWChar&) = delete;
  operator wchar_t*();

 private:
  DString& str;
};

// Read-only views: each holds a copy of the string sharing its buffer.
class DCharConst {
 public:
  explicit DCharConst(const DString& s) : copy(s) {}
  operator const char*() const { return copy.getAsString(); }

 private:
  DString copy;
};

class DWCharConst {
 public:
  explicit DWCharConst(const DString& s) : copy(s) {}
  operator const wchar_t*() const { return copy.getBuffer()->getConstWData(); }

 private:
  DString copy;
};

namespace DStringPrivUtils {
// The position n characters on; the text for n = 0 or a null text; null when
// the text has fewer than n characters (n equal to the length gives the
// terminator) or n is negative.
const char* IncrementN(const char* text, int n);
}  // namespace DStringPrivUtils

// 0: the process-wide empty buffer (made on first use); 1: drops it, null.
DSharedBuffer* getNullBuffer(int release);
