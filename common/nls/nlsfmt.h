// Message formatting: fills a catalogue message's inserts from the caller's
// arguments into a new narrow or wide text, shows them empty for a caller that
// has none and as "*" for the interface library, and turns the inserts into
// the typed items of a server event. Every entry point holds nls_mutex
// (nested) while it uses the cached entry; texts grow as needed, nothing a
// user must see is cut.
//
// Event insert item (on the wire, big-endian, items back to back):
//   [0..1] item length = data length + 4   [2..3] item type   [4..] data
//   type 1 one character; 2 two-byte unsigned; 3 four-byte unsigned; 5 text
//   (no terminating zero).
#pragma once

#include <cstdarg>
#include <cwchar>

// The event record header that the verb layer fills and the log routing reads.
struct eventLog_t {
  unsigned short msgNum;        // catalogue message number
  unsigned short msgLen;        // length of the formatted text
  unsigned char eventSeverity;  // set by nlEventMessage
  unsigned char insertCount;    // set by nlEventMessage
  unsigned char flags;          // routing flags of the log routing
};

constexpr short NLS_ITEM_CHAR = 1;
constexpr short NLS_ITEM_UINT16 = 2;
constexpr short NLS_ITEM_UINT32 = 3;
constexpr short NLS_ITEM_TEXT = 5;
constexpr unsigned NLS_ITEM_HEADER = 4;

// A growing buffer a message is assembled in; its text is zero-terminated and
// buffer is null once an allocation failed.
class nlsBuffer {
 public:
  static constexpr unsigned INIT_SIZE_KB = 4;
  static constexpr unsigned INC_SIZE_KB = 4;

  nlsBuffer();
  explicit nlsBuffer(unsigned sizeKb);
  virtual ~nlsBuffer();
  nlsBuffer(const nlsBuffer&) = delete;
  nlsBuffer& operator=(const nlsBuffer&) = delete;

  virtual int isChar() const = 0;
  // Appends count characters (0: the whole text); returns the new length.
  virtual unsigned addToBuffer(char* text, unsigned count) = 0;

  void* getBuffer() { return buffer; }
  unsigned getMsgLen() const { return msgLen; }
  // Makes room for n bytes; 0 when the buffer is gone.
  int checkBuffer(unsigned n);

 protected:
  void* buffer;     // the text, zero-terminated; null after a failed allocation
  unsigned size;    // allocated kilobytes
  unsigned msgLen;  // characters (narrow) or bytes (wide) of the text
};

class nlsCharBuffer : public nlsBuffer {
 public:
  nlsCharBuffer() = default;
  explicit nlsCharBuffer(unsigned sizeKb) : nlsBuffer(sizeKb) {}
  int isChar() const override { return 1; }
  unsigned addToBuffer(char* text, unsigned count) override;
  unsigned addToBuffer(wchar_t* text, unsigned count);
};

class nlsWcharBuffer : public nlsBuffer {
 public:
  nlsWcharBuffer() = default;
  explicit nlsWcharBuffer(unsigned sizeKb) : nlsBuffer(sizeKb) {}
  int isChar() const override { return 0; }
  unsigned addToBuffer(char* text, unsigned count) override;
  unsigned addToBuffer(wchar_t* text, unsigned count);
};

// The text pointer is set to a new allocation (free with rvqFree) or null when
// the message is missing, the message system is not set up or memory ran out.
char* nlMessage(char*& out, int msgNum, ...);
wchar_t* nlMessage(wchar_t*& out, int msgNum, ...);
// Length of the text (characters narrow, bytes wide), 0 when none.
int nlsprintf(char*& out, int msgNum, ...);
int nlsprintf(wchar_t*& out, int msgNum, ...);
int nlvsprintf(char*& out, int msgNum, va_list args);
int nlvsprintf(wchar_t*& out, int msgNum, va_list args);
// The same for a caller that has no inserts to give, such as one that prints
// the message a return code maps to, whatever that message takes: every insert
// is shown empty and no argument is read.
int nlsprintfNoInserts(char*& out, int msgNum);
int nlsprintfNoInserts(wchar_t*& out, int msgNum);
// The same from the English catalogue; characters of the text.
int nlEngsprintf(char*& out, int msgNum, ...);
int nlEngsprintf(wchar_t*& out, int msgNum, ...);
int nlEngvsprintf(char*& out, int msgNum, va_list args);
int nlEngvsprintf(wchar_t*& out, int msgNum, va_list args);

// The common formatter (a member of nlsObject_t in its interface): reports the
// message's severity through sev (0 when there is no message).
char* nlVmessage(int msgNum, char*& out, va_list args, unsigned char* sev);
wchar_t* nlVmessage(int msgNum, wchar_t*& out, va_list args, unsigned char* sev);
// The common formatter for a caller without inserts (as nlsprintfNoInserts).
char* nlVmessageNoInserts(int msgNum, char*& out, unsigned char* sev);
wchar_t* nlVmessageNoInserts(int msgNum, wchar_t*& out, unsigned char* sev);

// Fills a body's inserts into the target; returns the target's length. The
// plain-buffer forms write at most bufSize bytes (always terminated).
int nlOrderInsert(nlsCharBuffer* target, const char* body, va_list args);
int nlOrderInsert(nlsWcharBuffer* target, const char* body, va_list args);
int nlOrderInsert(char* buf, unsigned bufSize, const char* body, va_list args);
int nlOrderInsert(wchar_t* buf, unsigned bufSize, const char* body, va_list args);

// The identifier and the text with every insert shown as "*", into out of
// outSize bytes (the message area's size by default).
void nlapimsg(int msgNum, char* out, unsigned char english, unsigned outSize = 4860);
// The body part of nlapimsg: appends to out within outSize; returns the length.
int nlAPIOrderInsert(char* out, const char* body, unsigned outSize = 4860);

// Appends the message's inserts at cursor as event insert items, in argument
// order, and sets the record's event severity and insert count. 1 done; 0 no
// message ("?????" at the cursor) or no message system ("??????"), or the
// items would pass avail bytes (nothing written then).
int nlEventMessage(eventLog_t* ev, char*& cursor, va_list args, unsigned avail = 0xFFFF);
// Appends one item and advances the cursor. Type 1 data is a char (wide 0) or
// wchar_t (wide 1); types 2 and 3 an unsigned int; type 5 a text.
void nlInsertItem(char*& cursor, short type, int wide, void* data);
// Length of the item nlInsertItem would write.
unsigned nlItemSize(short type, int wide, const void* data);

// A wide-text insert: width blanks, then the value (cut to the precision)
// right-aligned unless the specification has "-"; %lc takes one character.
void ParseFmt(const char* spec, wchar_t* out, unsigned width, unsigned precision,
              const wchar_t* value);
// Replaces every character without a multibyte form in the locale by "_".
void scrubChars(wchar_t* text);
