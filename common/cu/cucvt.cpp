#include "common/cu/cucvt.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/string/cvtcharset.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psfsstubs.h"
#include "common/unxsvc/psstubs.h"

static const char trSrcFile[] = __FILE__;

const unsigned char UnicodeVerbSet[CU_KIND_COUNT] = {
    0x11, 0x41, 0x41, 0x41, 0x11, 0x41, 0x41, 0x41,  // 0-7
    0x11, 0x11, 0x21, 0x41, 0x14, 0x44, 0x44, 0x44,  // 8-15
    0x14, 0x44, 0x44, 0x44, 0x12, 0x12, 0x22, 0x42,  // 16-23
};

namespace {

constexpr unsigned char kClassServer = 0x10;
constexpr unsigned char kClassAsciiA = 0x20;
constexpr unsigned char kClassAsciiB = 0x40;
constexpr unsigned char kClassEbcdic = 0x80;
constexpr unsigned char kUnicodeCapable = 0x04;
constexpr unsigned char kAdminIdType = 1;  // SESS_ID_TYPE of an administrator sign-on

// The any-match owner: a request made for another node matches every owner.
constexpr char kAnyOwner[] = "*";

// The Unicode field tag that follows a UCS-2 content on a Unicode session.
constexpr unsigned char kUnicodeTag[8] = {0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE};
constexpr unsigned kUnicodeTagLen = sizeof kUnicodeTag;
// Room for UCS-2 content in a field: the variable area less the tag.
constexpr unsigned kUcs2FieldMax = 0xFFFF - kUnicodeTagLen;
constexpr size_t kWideMbMax = 2048;      // multibyte bytes of a wide text at most

unsigned char classCS(unsigned char kind, unsigned char serverCS) {
  if (kind >= CU_KIND_COUNT) return CS_NONE;
  switch (UnicodeVerbSet[kind] & 0xF0) {
    case kClassServer:
      return serverCS;
    case kClassAsciiA:
    case kClassAsciiB:
      return CS_ASCII;
    case kClassEbcdic:
      return CS_EBCDIC;
    default:
      return CS_NONE;
  }
}

bool unicodeCapable(unsigned char kind) {
  return kind < CU_KIND_COUNT && (UnicodeVerbSet[kind] & 0x0F) == kUnicodeCapable;
}

unsigned char serverCharSet(Sess_o* sess) {
  return sess->sessGetUint8(sess, SESS_SERVER_CHARSET);
}

bool isMarker(unsigned char b) { return b == CU_ANY_MATCH_MARK || b == CU_ONE_MATCH_MARK; }

void translate(const unsigned char* table, unsigned char* buf, unsigned length) {
  for (unsigned i = 0; i < length; ++i)
    if (!isMarker(buf[i])) buf[i] = table[buf[i]];
}

template <typename C>
void encodeAll(C* text) {
  for (; *text; ++text) {
    if (*text == C('*'))
      *text = C(CU_ANY_MATCH_MARK);
    else if (*text == C('?'))
      *text = C(CU_ONE_MATCH_MARK);
  }
}

template <typename C>
void decodeAll(C* text) {
  for (; *text; ++text) {
    if (*text == C(CU_ANY_MATCH_MARK))
      *text = C('*');
    else if (*text == C(CU_ONE_MATCH_MARK))
      *text = C('?');
  }
}

template <typename C>
void encodeSelective(C* text, int length) {
  if (length <= 0) return;
  const int last = length - 1;
  if (text[last] == C('*') && (length == 1 || text[last - 1] == C('/'))) {
    text[last] = C(CU_ANY_MATCH_MARK);
  } else if (length > 2 && text[last] == C('/') && text[last - 1] == C('*') &&
             text[last - 2] == C('/')) {
    text[last - 1] = C(CU_ANY_MATCH_MARK);
  }
}

// Step 4 of every narrow insert: the text's bytes at dest, translated.
unsigned short placeNarrow(const char* src, unsigned char* dest, unsigned char cs) {
  size_t n = strlen(src);
  memcpy(dest, src, n);
  cvtCharSet(CS_ASCII, cs, dest, static_cast<unsigned>(n));
  return static_cast<unsigned short>(n);
}

// The wide text at dest, UCS-2 with the tag when the field may travel so,
// else multibyte and translated; an unconvertible text leaves the field empty.
unsigned short placeWide(unsigned char kind, const wchar_t* src, unsigned char* dest, int unicode,
                         unsigned char cs) {
  if (unicode == 1 && unicodeCapable(kind)) {
    int n = cvtFromWide(src, reinterpret_cast<char*>(dest), kUcs2FieldMax);
    if (n < 0 || static_cast<unsigned>(n) > kUcs2FieldMax) return 0;
    memcpy(dest + n, kUnicodeTag, kUnicodeTagLen);
    return static_cast<unsigned short>(n + kUnicodeTagLen);
  }
  size_t n = wcstombs(reinterpret_cast<char*>(dest), src, kWideMbMax);
  if (n == static_cast<size_t>(-1)) return 0;
  cvtCharSet(CS_ASCII, cs, dest, static_cast<unsigned>(n));
  return static_cast<unsigned short>(n);
}

// The owner rule: on a session acting for another node every owner becomes
// the any-match owner, so that its requests match every owner.
template <typename C>
void applyOwnerRule(unsigned char kind, C* src, Sess_o* sess) {
  if (kind != CU_KIND_OWNER || !sess->sessGetBool(sess, SESS_ASNODE_ACTIVE)) return;
  if (src[0] == C(kAnyOwner[0]) && src[1] == 0) return;
  src[0] = C(kAnyOwner[0]);
  src[1] = 0;
}

// A work copy of the received bytes, terminated; null when there is no memory.
unsigned char* workCopy(const unsigned char* src, unsigned short len) {
  auto* copy = static_cast<unsigned char*>(rvqMalloc(size_t{len} + 1, trSrcFile, __LINE__));
  if (!copy) return nullptr;
  memcpy(copy, src, len);
  copy[len] = 0;
  return copy;
}

// An object's name whose field holds a zero byte would be cut there and
// name another object than the one the server means.
bool cutName(unsigned char kind, const unsigned char* src, unsigned short len) {
  switch (kind) {
    case CU_KIND_FS:
    case CU_KIND_HL:
    case CU_KIND_LL:
    case CU_KIND_OBJSET_FS:
    case CU_KIND_NEW_HL:
    case CU_KIND_NEW_LL: break;
    default: return false;
  }
  if (len == 0 || memchr(src, 0, len) == nullptr) return false;
  TRACE(TR_VERBINFO, "cuExtractVerb: a name of kind %u holds a zero byte; refused\n",
        static_cast<unsigned>(kind));
  return true;
}

// Received bytes already in ASCII, widened into dest (len + 1 characters).
int widenInto(wchar_t* dest, const unsigned char* ascii, unsigned short len) {
  unsigned char* work = workCopy(ascii, len);
  if (!work) return RC_NO_MEMORY;
  size_t n = mbstowcs(dest, reinterpret_cast<char*>(work), size_t{len} + 1);
  if (n == static_cast<size_t>(-1)) dest[0] = 0;
  rvqFree(work, trSrcFile, __LINE__);
  return RC_OK;
}

// The Unicode branch of the wide extracts: the tag dropped, the rest from
// UCS-2. The conversion reports failure on this platform; dest then stays.
void extractUnicode(wchar_t* dest, const unsigned char* src, unsigned short len) {
  unsigned short n = len;
  if (len < kUnicodeTagLen)
    TRLOG(TR_UNICODE, "Error in extractverb Length is less than tag");
  else
    n = static_cast<unsigned short>(len - kUnicodeTagLen);
  unsigned char* work = workCopy(src, n);
  if (!work) return;
  wchar_t* out = static_cast<wchar_t*>(rvqMalloc((size_t{n} + 1) * sizeof(wchar_t), trSrcFile, __LINE__));
  if (out && cvtToWide(reinterpret_cast<char*>(work), out, unsigned{n} + 1) >= 0) wcscpy(dest, out);
  if (out) rvqFree(out, trSrcFile, __LINE__);
  rvqFree(work, trSrcFile, __LINE__);
}

}  // namespace

unsigned char GetFieldCS(unsigned char kind, Sess_o* sess) {
  return classCS(kind, serverCharSet(sess));
}

unsigned char GetFieldCS(unsigned char kind, unsigned char serverCS) {
  return classCS(kind, serverCS);
}

// High-level and low-level names travel in ASCII whatever the server's set;
// an administrator's object-set description query is in the set of kind 9.
unsigned char ConversionCheck(unsigned char kind, Sess_o* sess, cliType_t) {
  unsigned char fieldCS = GetFieldCS(kind, sess);
  if (serverCharSet(sess) == CS_ASCII && fieldCS == CS_ASCII) return CS_ASCII;
  if (kind == CU_KIND_HL || kind == CU_KIND_LL) return CS_ASCII;
  if (kind == CU_KIND_OBJSET_DESC_QRY && sess->sessGetUint8(sess, SESS_ID_TYPE) == kAdminIdType)
    return GetFieldCS(CU_KIND_OTHER, sess);
  return fieldCS;
}

unsigned char ConversionCheck(unsigned char kind, int descFlag, unsigned char serverCS) {
  if (kind == CU_KIND_OBJSET_DESC_QRY && descFlag == 1) kind = CU_KIND_OTHER;
  return GetFieldCS(kind, serverCS);
}

void cvtCharSet(unsigned char from, unsigned char to, unsigned char* buf, unsigned length) {
  if (from == to || length == 0) return;
  if (from == CS_ASCII && to == CS_EBCDIC)
    translate(asciitoebcdic, buf, length);
  else if (from == CS_EBCDIC && to == CS_ASCII)
    translate(ebcdictoascii, buf, length);
  else if (from == CS_ASCII)
    TRACE(TR_VERBINFO, "unknown target character set for CS_ASCII\n");
  else if (from == CS_EBCDIC)
    TRACE(TR_VERBINFO, "unknown target character set for EBCDIC\n");
  else
    TRACE(TR_VERBINFO, "Fatal Error.  Unknown source character set.\n");
}

void Cvt2ServerCS(unsigned char cs, unsigned char* buf, unsigned length) {
  if (cs == CS_EBCDIC) translate(asciitoebcdic, buf, length);
}

void Cvt2ClientCS(unsigned char cs, unsigned char* buf, unsigned length) {
  if (cs == CS_EBCDIC) translate(ebcdictoascii, buf, length);
}

void cuEncodePattern(char* text) { encodeAll(text); }
void cuEncodePattern(wchar_t* text) { encodeAll(text); }
void cuDecode(char* text) { decodeAll(text); }
void cuDecode(wchar_t* text) { decodeAll(text); }
void cuSelectiveEncodePattern(char* text, int length) { encodeSelective(text, length); }
void cuSelectiveEncodePattern(wchar_t* text, int length) { encodeSelective(text, length); }

int cuInsertVerb(unsigned char kind, encode_t mode, char* src, unsigned char* dest,
                 unsigned short* len, Sess_o* sess, int, cliType_t clientType, int) {
  *len = 0;
  if (!src || src[0] == 0) return RC_OK;
  applyOwnerRule(kind, src, sess);
  if (mode == ENCODE_ALL)
    cuEncodePattern(src);
  else if (mode == ENCODE_SELECTIVE)
    cuSelectiveEncodePattern(src, static_cast<int>(strlen(src)));
  *len = placeNarrow(src, dest, ConversionCheck(kind, sess, clientType));
  return RC_OK;
}

int cuInsertVerb(unsigned char kind, encode_t mode, char* src, unsigned char* dest,
                 unsigned short* len, int descFlag, unsigned char serverCS, int, int) {
  *len = 0;
  if (!src || src[0] == 0) return RC_OK;
  if (mode == ENCODE_ALL) cuEncodePattern(src);
  *len = placeNarrow(src, dest, ConversionCheck(kind, descFlag, serverCS));
  return RC_OK;
}

int cuInsertVerb(unsigned char kind, encode_t mode, wchar_t* src, unsigned char* dest,
                 unsigned short* len, Sess_o* sess, int unicode, cliType_t clientType, int hfs) {
  *len = 0;
  if (!src || src[0] == 0) return RC_OK;
  applyOwnerRule(kind, src, sess);
  if (hfs == 1) psCuUtConvertToHFS(src, kind);
  if (mode == ENCODE_ALL)
    cuEncodePattern(src);
  else if (mode == ENCODE_SELECTIVE)
    cuSelectiveEncodePattern(src, static_cast<int>(wcslen(src)));
  *len = placeWide(kind, src, dest, unicode, ConversionCheck(kind, sess, clientType));
  return RC_OK;
}

int cuInsertVerb(unsigned char kind, encode_t mode, wchar_t* src, unsigned char* dest,
                 unsigned short* len, int descFlag, unsigned char serverCS, int unicode, int) {
  *len = 0;
  if (!src || src[0] == 0) return RC_OK;
  if (mode == ENCODE_ALL) cuEncodePattern(src);
  *len = placeWide(kind, src, dest, unicode, ConversionCheck(kind, descFlag, serverCS));
  return RC_OK;
}

int cuExtractVerb(unsigned char kind, char* dest, unsigned char* src, unsigned short len,
                  Sess_o* sess, int, cliType_t clientType) {
  cvtCharSet(ConversionCheck(kind, sess, clientType), CS_ASCII, src, len);
  if (len) memcpy(dest, src, len);
  dest[len] = 0;
  return cutName(kind, src, len) ? RC_SESSION_FAILURE : RC_OK;
}

int cuExtractVerb(unsigned char kind, char* dest, unsigned char* src, unsigned short len,
                  int descFlag, unsigned char serverCS, int) {
  unsigned char* work = workCopy(src, len);
  if (!work) return RC_NO_MEMORY;
  cvtCharSet(ConversionCheck(kind, descFlag, serverCS), CS_ASCII, work, len);
  memcpy(dest, work, size_t{len} + 1);
  rvqFree(work, trSrcFile, __LINE__);
  return cutName(kind, src, len) ? RC_SESSION_FAILURE : RC_OK;
}

int cuExtractVerb(unsigned char kind, wchar_t* dest, unsigned char* src, unsigned short len,
                  Sess_o* sess, int unicode, cliType_t clientType) {
  if (len == 0) {
    dest[0] = 0;
    return RC_OK;
  }
  if (unicode == 1 && unicodeCapable(kind)) {
    extractUnicode(dest, src, len);
    return RC_OK;
  }
  cvtCharSet(ConversionCheck(kind, sess, clientType), CS_ASCII, src, len);
  const int rc = widenInto(dest, src, len);
  return rc == RC_OK && cutName(kind, src, len) ? RC_SESSION_FAILURE : rc;
}

int cuExtractVerb(unsigned char kind, wchar_t* dest, unsigned char* src, unsigned short len,
                  int descFlag, unsigned char serverCS, int unicode) {
  if (len == 0) {
    dest[0] = 0;
    return RC_OK;
  }
  if (unicode == 1 && unicodeCapable(kind)) {
    extractUnicode(dest, src, len);
    return RC_OK;
  }
  unsigned char* work = workCopy(src, len);
  if (!work) return RC_NO_MEMORY;
  cvtCharSet(ConversionCheck(kind, descFlag, serverCS), CS_ASCII, work, len);
  int rc = widenInto(dest, work, len);
  rvqFree(work, trSrcFile, __LINE__);
  return rc == RC_OK && cutName(kind, src, len) ? RC_SESSION_FAILURE : rc;
}

cliType_t cuGetClientType(Sess_o* sess) { return sess->sessGetClientType(sess); }

int cuNeedObjNameCharConvert(Sess_o*) { return 0; }

namespace {

// Walks a multibyte name, upper-casing each single-byte character.
void upperWalk(char* name) {
  for (char* p = name; *p;) {
    int size = CharSize(p);
    if (size > 1) {
      p += size;
      continue;
    }
    testAndUpperCase(p);
    ++p;
  }
}

struct ObjTypeName {
  unsigned char type;
  const char* name;
};
constexpr ObjTypeName kObjTypeNames[] = {
    {1, "FILE"},
    {2, "DIRECTORY"},
    {4, "VIRT VOLUME"},
    {5, "NQR FILES+DIRS"},
    {6, "IMAGE"},
    {7, "BACKUPSET"},
    {8, "FILESPACE"},
    {9, "DELTA"},
    {10, "BASE"},
    {11, "GROUP LEADER"},
    {12, "GROUP MEMBER"},
    {13, "IMAGE BASE"},
    {14, "IMAGE DELTA"},
    {15, "IMAGE VOL EXTENTS"},
    {16, "IMAGE VOL DATA"},
    {17, "IMAGE OBF EXTENTS"},
    {18, "IMAGE OBF DATA"},
    {20, "GROUP BASE"},
    {21, "GROUP DIFF"},
    {22, "GROUP LIST"},
    {23, "LOCAL DATA CONT"},
    {252, "IMAGE MULTIPART"},
    {254, "WILDCARD"},
    {255, "QRY FILES+DIRS"},
};

}  // namespace

char* testAndUpperCase(char* c) {
  if (!IsLower(*c) && ToUpper(*c) == *c) return c;
  char upper = ToUpper(*c);
  if (ToLower(upper) == *c) *c = upper;
  return c;
}

char* cuUpper(char* name, cliType_t clientType, fileSpec_t* spec) {
  if (!name || clientType == ctCLAPI || !spec || spec->bIsFSCaseSensitive != 0) return name;
  upperWalk(name);
  return name;
}

char* cuUpperHighName(char* hl, cliType_t clientType, fileSpec_t* spec) {
  if (!hl) return hl;
  const char* fs = spec && spec->fs ? spec->fs : "";
  if (!strstr(fs, "\\SystemState\\NULL\\")) return cuUpper(hl, clientType, spec);
  char* bar = strchr(hl, '|');
  if (bar) {
    for (char* p = hl; p < bar; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    cuUpper(bar + 1, clientType, spec);
  } else if (hl[0] == '\\' && hl[1] == '\\') {
    for (char* p = hl; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  } else {
    cuUpper(hl, clientType, spec);
  }
  return hl;
}

char* vscuUpper(char* name) {
  if (name) upperWalk(name);
  return name;
}

void cuInsertSlashHack(char* hl, char** llP, char delimiter, cliType_t clientType) {
  if (!llP || !*llP) {
    TRACE(TR_UNICODE, "ERROR: *llStrP == NULL in InsertSlashHack!\n");
    return;
  }
  if (**llP == 0) {
    TRACE(TR_UNICODE, "ERROR: **llStrP == NULL in InsertSlashHack!\n");
    return;
  }
  if (**llP == delimiter)
    ++*llP;
  else
    TRACE(TR_UNICODE, "WARNING: InsertSlashHack missing dirDelimter, continuing...");
  size_t n = strlen(hl);
  if (n == 0 || hl[n - 1] != delimiter || clientType == ctCLAPI) {
    hl[n] = delimiter;
    hl[n + 1] = 0;
  }
}

void cuExtractSlashHack(char* hl, char* ll, char delimiter, cliType_t clientType) {
  size_t n = strlen(hl);
  if (n == 0) {
    TRACE(TR_UNICODE, "ERROR: hl is empty in ExtractSlashHack!\n");
    return;
  }
  if (hl[n - 1] == delimiter) hl[n - 1] = 0;
  if (ll[0] != delimiter || clientType == ctCLAPI) {
    memmove(ll + 1, ll, strlen(ll) + 1);
    ll[0] = delimiter;
  }
}

// Without the UCS-2 conversion a Unicode name cannot be measured in its
// wire form and passes.
int checkLengthPath(const char* hl, const char* ll, int unicode) {
  size_t hlLen = strlen(hl), llLen = strlen(ll);
  if (unicode) {
    std::vector<wchar_t> whl(hlLen + 1), wll(llLen + 1);
    std::vector<char> out(2 * (hlLen + llLen + 2) + kUnicodeTagLen);
    if (mbstowcs(whl.data(), hl, hlLen + 1) == static_cast<size_t>(-1) ||
        mbstowcs(wll.data(), ll, llLen + 1) == static_cast<size_t>(-1))
      return RC_OK;
    const unsigned room = static_cast<unsigned>(out.size());
    int uHl = cvtFromWide(whl.data(), out.data(), room);
    int uLl = cvtFromWide(wll.data(), out.data(), room);
    if (uHl < 0 || uLl < 0) return RC_OK;
    if (uLl - 1 + 8 > static_cast<int>(CU_MAX_LL_LEN) ||
        uHl + 1 + 8 > static_cast<int>(CU_MAX_HL_LEN)) {
      TRLOG(TR_FILEOPS, "checkLengthPath(): The filename '%s%s'  is too long (hl=%d ll=%d).\n", hl,
            ll, uHl + 9, uLl + 7);
      return RC_FILE_NAME_TOO_LONG;
    }
    return RC_OK;
  }
  if (hlLen > CU_MAX_HL_LEN || llLen > CU_MAX_LL_LEN) {
    TRLOG(TR_FILEOPS, "checkLengthPath(): The filename '%s%s'  is too long (hl=%d ll=%d).\n", hl, ll,
          static_cast<int>(hlLen), static_cast<int>(llLen));
    return RC_FILE_NAME_TOO_LONG;
  }
  return RC_OK;
}

char* cuObjTypeName(char* buf, unsigned char objType) {
  const char* name = "UNKNOWN";
  for (const ObjTypeName& t : kObjTypeNames)
    if (t.type == objType) name = t.name;
  strcpy(buf, name);
  return buf;
}
