// The verb catalogue built from verbs.def and the verb tracer over it.
#include "common/ut/verbcat.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <unordered_map>

#include "common/mem/rvqmem.h"
#include "common/string/cvtucs.h"
#include "common/unx/byteorder.h"
#include "common/unx/unicode.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "verbcat.cpp";

// ---- The catalogue ----

namespace {

#define VERB(list, name, code, varOffset) const verbField_t list##_flds[] = {
#define FIELD(offset, type, name) {VF_##type, #name, 0},
#define FIELD_BYTES(offset, name, n) {VF_BYTES, #name, n},
#define END_VERB()       \
  { VF_END, nullptr, 0 } \
  }                      \
  ;
#include "common/ut/verbs.def"
#undef VERB
#undef FIELD
#undef FIELD_BYTES
#undef END_VERB

#define VERB(list, name, code, varOffset) +1
#define FIELD(offset, type, name)
#define FIELD_BYTES(offset, name, n)
#define END_VERB()
constexpr int kDefinedVerbs = 0
#include "common/ut/verbs.def"
    ;
#undef VERB
#undef FIELD
#undef FIELD_BYTES
#undef END_VERB
static_assert(kDefinedVerbs == VERB_TABLE_COUNT, "verbs.def holds every verb once");

// Every row carries the code its constant in verbcodes.h names.
#define VERB(list, name, code, varOffset) \
  static_assert(VB_##name == (code), "verbcodes.h gives " #name " the code of its row");
#define FIELD(offset, type, name)
#define FIELD_BYTES(offset, name, n)
#define END_VERB()
#include "common/ut/verbs.def"
#undef VERB
#undef FIELD
#undef FIELD_BYTES
#undef END_VERB

}  // namespace

const verbEntry_t verbTable[VERB_TABLE_COUNT] = {
#define VERB(list, name, code, varOffset) {code, varOffset, #name, list##_flds},
#define FIELD(offset, type, name)
#define FIELD_BYTES(offset, name, n)
#define END_VERB()
#include "common/ut/verbs.def"
#undef VERB
#undef FIELD
#undef FIELD_BYTES
#undef END_VERB
};

namespace {

// Bytes a field takes in the fixed part, by type; VF_BYTES takes its row's length.
constexpr unsigned char kFixedSizes[VF_MAX + 1] = {0, 1, 2, 4, 8, 7, 4, 4, 4, 16, 0, 4};

// Each verb's fixed end, in table order: its header and the sizes of its
// fields, summed from the same rows as its field list.
constexpr unsigned kFixedEnds[VERB_TABLE_COUNT] = {
#define VERB(list, name, code, varOffset) ((code) <= 0xFF ? 4u : 12u)
#define FIELD(offset, type, name) +kFixedSizes[VF_##type]
#define FIELD_BYTES(offset, name, n) +(n)
#define END_VERB() ,
#include "common/ut/verbs.def"
#undef VERB
#undef FIELD
#undef FIELD_BYTES
#undef END_VERB
};

}  // namespace

const verbEntry_t* verbFindEntry(unsigned code) {
  // Every verb built, read or traced looks its row up: the rows by code are
  // indexed once (the first row of a code, as a scan finds it) and never
  // freed, so a lookup during exit still finds them.
  static const auto* const byCode = [] {
    auto* m = new std::unordered_map<unsigned, const verbEntry_t*>();
    m->reserve(VERB_TABLE_COUNT);
    for (const verbEntry_t& e : verbTable) m->emplace(e.code, &e);
    return m;
  }();
  const auto it = byCode->find(code);
  return it == byCode->end() ? nullptr : it->second;
}

unsigned verbFixedEnd(unsigned code) {
  const verbEntry_t* e = verbFindEntry(code);
  return e ? kFixedEnds[e - verbTable] : 0;
}

const char* trVerbType(unsigned code) {
  const verbEntry_t* e = verbFindEntry(code);
  return e ? e->name : "Unknown";
}

void trLogVerb(const char*, unsigned, int, unsigned char*) {}

// ---- The tracer ----

namespace {

constexpr size_t kLineLen = TR_LINE_MAX + 1;   // one output line, terminator included
constexpr size_t kWideLen = 4 * kLineLen;      // a UCS-2 field widened to 4 bytes a character
constexpr size_t kLocalLen = TR_LINE_MAX + 1;  // that field in the local code set
constexpr size_t kUcs2MaxBytes = TR_LINE_MAX;  // the most UCS-2 bytes of one field shown

constexpr unsigned char kExtendedMark = 8;  // code byte of the extended header
constexpr size_t kShortHdrLen = 4;
constexpr size_t kExtHdrLen = 12;
constexpr size_t kExtCodeAt = 4;
constexpr size_t kExtLenAt = 8;
constexpr unsigned char kHexDumpWidth = 16;

size_t fixedSize(unsigned type, unsigned length) {
  return type == VF_BYTES ? length : kFixedSizes[type];
}

// One output line being built in the tracer's line buffer; text beyond the
// buffer is cut, the terminator always fits.
struct LineBuf {
  char* buf;
  size_t used = 0;

  explicit LineBuf(char* b) : buf(b) { buf[0] = '\0'; }
  size_t room() const { return kLineLen - 1 - used; }
  void append(const char* text, size_t n) {
    if (n > room()) n = room();
    memcpy(buf + used, text, n);
    used += n;
    buf[used] = '\0';
  }
  // Text of a field, cut so that the line still ends with its newline.
  void appendEnded(const char* text, size_t n) {
    size_t fit = room() > 0 ? room() - 1 : 0;
    append(text, n < fit ? n : fit);
    append("\n", 1);
  }
  void appendf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    size_t cap = kLineLen - used;
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(buf + used, cap, fmt, args);
    va_end(args);
    if (n > 0) used += static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
  }
  void startField(const char* name) {
    used = 0;
    buf[0] = '\0';
    appendf("%-20s: ", name ? name : "");
  }
  void write() { trOutTrMessage(buf); }
};

// Work buffers of one trPrintVerb call, given back whatever happens.
struct WorkBuffers {
  char* line = static_cast<char*>(dsMalloc(kLineLen));
  wchar_t* wide = static_cast<wchar_t*>(dsMalloc(kWideLen));
  char* local = static_cast<char*>(dsMalloc(kLocalLen));
  ~WorkBuffers() {
    if (line) dsFree(line);
    if (wide) dsFree(wide);
    if (local) dsFree(local);
  }
  bool ok() const { return line && wide && local; }
};

// The verb as the tracer sees it: everything it reads lies in [0, length).
struct VerbView {
  const unsigned char* bytes;
  size_t length;
  size_t varOffset;

  // The bytes of a descriptor field when all of them lie inside the verb.
  bool whole(unsigned off, unsigned len, const unsigned char** out) const {
    size_t at = varOffset + off;
    if (at > length || len > length - at) return false;
    *out = bytes + at;
    return true;
  }
  // As many of a descriptor field's bytes as lie inside the verb.
  size_t upToEnd(unsigned off, unsigned len, const unsigned char** out) const {
    size_t at = varOffset + off;
    *out = bytes + (at < length ? at : length);
    if (at >= length) return 0;
    return len < length - at ? len : length - at;
  }
};

// Fields that carry a password or what holds one in clear: the trace gives
// their length only. The client encryption key travels in clear on a
// session that did not authenticate. GetClientInfoResp's record holds the session's option
// texts and process addresses beside the verifier.
struct MaskedField {
  unsigned code;
  const char* field;
};
constexpr MaskedField kMaskedFields[] = {
    {VB_VerUpd, "oldVerifier"},
    {VB_VerUpd, "newVerifier"},
    {VB_OpenReg, "verifier"},
    {VB_GetClientInfoResp, "verifier"},
    {VB_GetClientInfoResp, "lanFreeOptionsStruct"},
    {VB_BackInsNormEnhanced, "clientEncrKey"},
    {VB_ArchInsNorm, "clientEncrKey"},
    {VB_ObjectInsNorm, "clientEncrKey"},
};

bool isMasked(unsigned code, const char* field) {
  for (const MaskedField& m : kMaskedFields)
    if (m.code == code && field != nullptr && strcmp(m.field, field) == 0) return true;
  return false;
}

void traceBadDescriptor(LineBuf& line, unsigned off, unsigned len, size_t verbLen) {
  line.appendf("(bad field: offset %u, length %u, verb length %zu)\n", off, len, verbLen);
  line.write();
}

// A UCS-2 field in the local code set into local (kLocalLen bytes); empty when
// it has no local form.
void ucs2ToLocal(const unsigned char* src, unsigned len, wchar_t* wide, char* local) {
  size_t take = (len < kUcs2MaxBytes ? len : kUcs2MaxBytes) & ~static_cast<size_t>(1);
  unsigned char* w = reinterpret_cast<unsigned char*>(wide);
  memcpy(w, src, take);
  w[take] = 0;
  w[take + 1] = 0;
  Cvt2PsUcs(wide);
  if (psUcsToLocal(wide, 0, local, kLocalLen) == 0) return;
  // Too long for the local buffer in a multibyte code set: cut the text so
  // that even the widest local form of every character fits.
  size_t fit = (kLocalLen - 1) / (MB_CUR_MAX > 0 ? MB_CUR_MAX : 1);
  if (wcslen(wide) > fit) {
    wide[fit] = L'\0';
    if (psUcsToLocal(wide, 0, local, kLocalLen) == 0) return;
  }
  local[0] = '\0';
}

// How many bytes of a local text, at most fit, end on a character boundary,
// so that a cut multibyte text stays readable.
size_t wholeChars(const char* text, size_t n, size_t fit) {
  mbstate_t state{};
  size_t used = 0;
  while (used < n) {
    size_t k = mbrlen(text + used, n - used, &state);
    if (k == 0 || k > n - used) k = 1;  // an invalid byte counts as one character
    if (used + k > fit) break;
    used += k;
  }
  return used;
}

// The name line, a newline, the dump, another newline.
void traceDump(LineBuf& line, const unsigned char* bytes, size_t n, bool formatted) {
  line.write();
  trOutTrMessage("\n");
  if (formatted)
    trPrintFormattedDump(const_cast<unsigned char*>(bytes), static_cast<unsigned>(n),
                         kHexDumpWidth);
  else
    trPrintStr(const_cast<unsigned char*>(bytes), static_cast<int>(n), CF_HEXDUMP);
  trOutTrMessage("\n");
}

}  // namespace

void trPrintVerb(const char* file, unsigned line, unsigned char* verb) {
  if (verb == nullptr || !trCanOutPut()) return;
  WorkBuffers work;
  if (!work.ok()) return;

  if (TR_PREFIX) {
    char prefix[64 + PATH_MAX];
    snprintf(prefix, sizeof prefix, "%-20s(%4u): ", file ? file : "", line);
    trOutTSTrMessage(prefix);
  }

  unsigned code;
  size_t length;
  size_t pos;
  if (verb[2] == kExtendedMark) {
    code = GetFour(verb + kExtCodeAt);
    length = GetFour(verb + kExtLenAt);
    pos = kExtHdrLen;
  } else {
    code = verb[2];
    length = GetTwo(verb);
    pos = kShortHdrLen;
  }

  LineBuf out(work.line);
  const verbEntry_t* entry = verbFindEntry(code);
  if (entry == nullptr) {
    out.appendf("Unknown verb: %#x\n", code);
    out.write();
    return;
  }
  out.appendf("\nContents of verb (%#x) %s, length: %d:\n", code, entry->name,
              static_cast<int>(length));
  out.write();

  VerbView view{verb, length, entry->varOffset};
  for (const verbField_t* f = entry->fields; (f->type & 0xFF) != VF_END; ++f) {
    unsigned type = f->type & 0xFF;
    out.startField(f->name);
    if (type > VF_MAX) {
      out.appendf("(unknown field type %u)\n", type);
      out.write();
      break;
    }
    size_t size = fixedSize(type, f->length & 0xFFFF);
    // A verb shorter than its fixed part (a short form, or a damaged one)
    // ends the walk: every later field lies further out.
    if (pos > length || size > length - pos) {
      out.appendf("(past the end of the verb, length %zu)\n", length);
      out.write();
      break;
    }
    const unsigned char* p = verb + pos;
    // Descriptor fields: offset into the variable area, then length.
    bool descriptor = type == VF_TEXT || type == VF_BIN || type == VF_UCS2 || type == VF_HEX;
    unsigned off = descriptor ? GetTwo(p) : 0;
    unsigned len = descriptor ? GetTwo(p + 2) : 0;
    const unsigned char* content = nullptr;
    if (descriptor && isMasked(code, f->name)) {
      out.appendf("(masked, %u bytes)\n", len);
      out.write();
      pos += size;
      continue;
    }
    switch (type) {
      case VF_U8:
        out.appendf("%#02x\n", p[0]);
        out.write();
        break;
      case VF_U16:
        out.appendf("%d\n", GetTwo(p));
        out.write();
        break;
      case VF_U32:
        out.appendf("%u\n", GetFour(p));
        out.write();
        break;
      case VF_DATE: {
        nfDate date;
        memcpy(&date, p, sizeof date);
        char text[DATETIME_TEXT_SIZE];
        dateNfDateToString(&date, text);
        out.appendf("%s\n", text);
        out.write();
        break;
      }
      case VF_TEXT:
        if (!view.whole(off, len, &content)) {
          traceBadDescriptor(out, off, len, length);
          break;
        }
        out.appendEnded(reinterpret_cast<const char*>(content), len);
        out.write();
        break;
      case VF_UCS2:
        if (!view.whole(off, len, &content)) {
          traceBadDescriptor(out, off, len, length);
          break;
        }
        ucs2ToLocal(content, len, work.wide, work.local);
        out.appendEnded(work.local, wholeChars(work.local, strlen(work.local),
                                               out.room() > 0 ? out.room() - 1 : 0));
        out.write();
        break;
      case VF_BIN:
      case VF_HEX: {
        size_t n = view.upToEnd(off, len, &content);
        traceDump(out, content, n, type == VF_HEX);
        break;
      }
      case VF_BYTES8:
      case VF_BYTES16:
      case VF_BYTES: traceDump(out, p, size, false); break;
    }
    pos += size;
  }
}
