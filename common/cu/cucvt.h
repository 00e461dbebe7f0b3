// Text fields of verbs: the only way a text goes into a verb (cuInsertVerb)
// and comes out of one (cuExtractVerb), with the per-kind character-set table,
// the ASCII/EBCDIC translation, wildcard marker bytes, the upper-casing of
// names, the directory-delimiter moves, the path limits and the UCS-2
// converters of the inter-client verbs. Called by every verb builder and
// reader; works on caller buffers, no lock.
#pragma once

#include <cstddef>

#include "common/unx/clitype.h"

struct Sess_o;
struct fileSpec_t;

// Wildcard encoding of a text before it goes into a verb.
enum encode_t : int {
  ENCODE_ALL = 0,        // every '*' and '?' becomes a marker byte
  ENCODE_NONE = 1,       // the text is taken literally
  ENCODE_SELECTIVE = 2,  // only a trailing "everything below a directory" '*'
};

// Character sets, one byte each. ASCII is the local form of every text.
constexpr unsigned char CS_NONE = 0;  // no set: the text travels untranslated
constexpr unsigned char CS_ASCII = 21;
constexpr unsigned char CS_EBCDIC = 22;

// Wildcard marker bytes; translation never touches them.
constexpr unsigned char CU_ANY_MATCH_MARK = 0x18;  // '*'
constexpr unsigned char CU_ONE_MATCH_MARK = 0x19;  // '?'

// Field kinds (0-23) the builders and readers use.
constexpr unsigned char CU_KIND_FS = 0;         // file-space name
constexpr unsigned char CU_KIND_HL = 1;         // high-level name
constexpr unsigned char CU_KIND_LL = 2;         // low-level name
constexpr unsigned char CU_KIND_ARCHDESC = 3;   // archive description
constexpr unsigned char CU_KIND_SCHEDDESC = 4;  // schedule description
constexpr unsigned char CU_KIND_OBJSET_FS = 5;  // file-space name of object-set verbs
constexpr unsigned char CU_KIND_NEW_HL = 6;     // new high-level name of a rename
constexpr unsigned char CU_KIND_NEW_LL = 7;     // new low-level name of a rename
constexpr unsigned char CU_KIND_OWNER = 8;
constexpr unsigned char CU_KIND_OTHER = 9;  // node names, classes, user ids, option texts, ...
constexpr unsigned char CU_KIND_OBJSET_DESC_QRY = 10;
constexpr unsigned char CU_KIND_OBJSET = 11;  // object-set texts, virtual-server replies
constexpr unsigned char CU_KIND_COUNT = 24;

// Client type argument meaning "the session's own" (cuGetClientType).
constexpr cliType_t CU_SESSION_CLIENT_TYPE = static_cast<cliType_t>(-1);

// One byte per field kind: high nibble the character-set class (0x10 the
// server's set, 0x20 and 0x40 ASCII, 0x80 EBCDIC, other none), low nibble the
// Unicode capability (4: may travel as UCS-2 on a Unicode session).
extern const unsigned char UnicodeVerbSet[CU_KIND_COUNT];

// The set a field of the kind is in on the wire, from the class table.
unsigned char GetFieldCS(unsigned char kind, Sess_o* sess);
unsigned char GetFieldCS(unsigned char kind, unsigned char serverCS);
// The set a field of the kind is translated to: ASCII when both the server's
// and the field's sets are ASCII; else ASCII for high-level and low-level
// names; else, for kind 10, the set of kind 9 on an administrator's session
// (session-free form: when descFlag is 1); else the field's set.
unsigned char ConversionCheck(unsigned char kind, Sess_o* sess,
                              cliType_t clientType = CU_SESSION_CLIENT_TYPE);
unsigned char ConversionCheck(unsigned char kind, int descFlag, unsigned char serverCS);

// Translates buf[0, length) in place from one set to the other, leaving the
// marker bytes; an unknown pair leaves it and says so in the trace.
void cvtCharSet(unsigned char from, unsigned char to, unsigned char* buf, unsigned length);
// Towards the server's set and back, only when cs is EBCDIC.
void Cvt2ServerCS(unsigned char cs, unsigned char* buf, unsigned length);
void Cvt2ClientCS(unsigned char cs, unsigned char* buf, unsigned length);

// Wildcards: '*' <-> 0x18, '?' <-> 0x19, in place.
void cuEncodePattern(char* text);
void cuEncodePattern(wchar_t* text);
void cuDecode(char* text);
void cuDecode(wchar_t* text);
// Encodes only a trailing '*' standing for everything below a directory
// ("*", ".../*", ".../*/"); every other wildcard stays literal.
void cuSelectiveEncodePattern(char* text, int length);
void cuSelectiveEncodePattern(wchar_t* text, int length);

// Inserting a text field into a verb. Each returns 0 and sets *len to the
// bytes placed at dest (no terminator; 0 for an empty field, and for a wide
// text that cannot be converted). src is changed in place by the owner rule
// and the encoding. dest must have room for the text's bytes (wide forms:
// 2,048 bytes, or 65,535 for a UCS-2 field).
int cuInsertVerb(unsigned char kind, encode_t mode, char* src, unsigned char* dest,
                 unsigned short* len, Sess_o* sess, int unicode = 0,
                 cliType_t clientType = CU_SESSION_CLIENT_TYPE, int hfs = 0);
int cuInsertVerb(unsigned char kind, encode_t mode, char* src, unsigned char* dest,
                 unsigned short* len, int descFlag, unsigned char serverCS, int unicode = 0,
                 int hfs = 0);
int cuInsertVerb(unsigned char kind, encode_t mode, wchar_t* src, unsigned char* dest,
                 unsigned short* len, Sess_o* sess, int unicode = 0,
                 cliType_t clientType = CU_SESSION_CLIENT_TYPE, int hfs = 0);
int cuInsertVerb(unsigned char kind, encode_t mode, wchar_t* src, unsigned char* dest,
                 unsigned short* len, int descFlag, unsigned char serverCS, int unicode = 0,
                 int hfs = 0);

// Extracting a text field of len bytes at src (inside a received verb) into
// dest, sized len + 1 (wide: len + 1 characters), terminated. 0; 102 when a
// work copy cannot be had (dest then unchanged); 136 for an object's name
// (kinds 0-2 and 5-7, not as UCS-2) that holds a zero byte, which would name
// another object (dest is filled all the same). The narrow session form
// translates src in place inside the verb; the session-free forms leave the
// verb as it is.
int cuExtractVerb(unsigned char kind, char* dest, unsigned char* src, unsigned short len,
                  Sess_o* sess, int unicode = 0, cliType_t clientType = CU_SESSION_CLIENT_TYPE);
int cuExtractVerb(unsigned char kind, char* dest, unsigned char* src, unsigned short len,
                  int descFlag, unsigned char serverCS, int unicode = 0);
int cuExtractVerb(unsigned char kind, wchar_t* dest, unsigned char* src, unsigned short len,
                  Sess_o* sess, int unicode = 0, cliType_t clientType = CU_SESSION_CLIENT_TYPE);
int cuExtractVerb(unsigned char kind, wchar_t* dest, unsigned char* src, unsigned short len,
                  int descFlag, unsigned char serverCS, int unicode = 0);

// The session's client type, from its client-type slot.
cliType_t cuGetClientType(Sess_o* sess);
// Object names never need a further conversion on this client: 0.
int cuNeedObjNameCharConvert(Sess_o* sess);

// Upper-cases a name for a case-insensitive file system: only when the
// program is not the interface library (client type 4), spec is given and
// its file system is case-insensitive (bIsFSCaseSensitive 0). Characters of
// more than one byte are left; each single-byte one goes through
// testAndUpperCase. Returns name.
char* cuUpper(char* name, cliType_t clientType, fileSpec_t* spec);
// A high-level name's case rule: cuUpper, except on the system-state file
// space (its name holds "\\SystemState\\NULL\\"), whose server-side part
// keeps lower case: the part before the first "|" is lower-cased and the rest
// goes through cuUpper; without "|", a name starting "\\\\" is lower-cased
// whole. In place, length kept; returns hl.
char* cuUpperHighName(char* hl, cliType_t clientType, fileSpec_t* spec);
// The same walk with no conditions (the virtual server's node names); null
// is left alone.
char* vscuUpper(char* name);
// The character at c upper-cased only where lower-casing gives it back;
// returns c.
char* testAndUpperCase(char* c);

// Locally a high-level name has no trailing delimiter and the low-level name
// a leading one (/usr/lib, /libc.so); on the wire the delimiter belongs to
// the high-level name (/usr/lib/, libc.so). clientType is the program's kind
// (the session's, cuGetClientType): the interface library keeps a delimiter
// on both sides. hl has room for one more character in both calls, and ll
// for one more in cuExtractSlashHack.
void cuInsertSlashHack(char* hl, char** llP, char delimiter, cliType_t clientType);
void cuExtractSlashHack(char* hl, char* ll, char delimiter, cliType_t clientType);

// The longest names the server takes, in bytes.
constexpr size_t CU_MAX_HL_LEN = 8192;
constexpr size_t CU_MAX_LL_LEN = 512;
// 0, or 119 for a high-level name over 8,192 bytes or a low-level name over
// 512 (the error log says which). With unicode 1 the names are measured as
// UCS-2 with the tag where the conversion is available; here it is not, and
// they pass.
int checkLengthPath(const char* hl, const char* ll, int unicode);

// The trace name of an object type into buf (at least 18 bytes); "UNKNOWN"
// for a type without one. Returns buf.
char* cuObjTypeName(char* buf, unsigned char objType);
