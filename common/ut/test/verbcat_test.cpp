#include "common/ut/verbcat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/nls/codepage.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/unicode.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"
#include "common/ut/verbcodes.h"

using testsupport::readFile;
using testsupport::TempDir;

namespace {

// ---- The data file read on its own, with the field offsets it states ----

struct DefField {
  unsigned offset;
  unsigned type;
  std::string name;
  unsigned length;
};
struct DefVerb {
  std::string list;
  std::string name;
  unsigned code;
  unsigned varOffset;
  std::vector<DefField> fields;
};

// The data file expanded into plain rows (static data, so the table costs the
// compiler nothing), then gathered into verbs.
struct DefRow {
  bool isVerb;
  const char* list;
  const char* name;
  unsigned a;  // verb: code; field: offset
  unsigned b;  // verb: variable-area offset; field: type
  unsigned n;  // field: byte length of an in-place byte field
};
const DefRow kDefRows[] = {
#define VERB(list, name, code, varOffset) {true, #list, #name, code, varOffset, 0},
#define FIELD(offset, type, name) {false, nullptr, #name, offset, VF_##type, 0},
#define FIELD_BYTES(offset, name, n) {false, nullptr, #name, offset, VF_BYTES, n},
#define END_VERB()
#include "common/ut/verbs.def"
#undef VERB
#undef FIELD
#undef FIELD_BYTES
#undef END_VERB
};

std::vector<DefVerb> readDef() {
  std::vector<DefVerb> verbs;
  for (const DefRow& r : kDefRows) {
    if (r.isVerb)
      verbs.push_back({r.list, r.name, r.a, r.b, {}});
    else
      verbs.back().fields.push_back({r.a, r.b, r.name, r.n});
  }
  return verbs;
}

size_t fixedBytes(unsigned type, unsigned length) {
  static const size_t kSizes[] = {0, 1, 2, 4, 8, 7, 4, 4, 4, 16, 0, 4};
  return type == VF_BYTES ? length : kSizes[type];
}

size_t headerLen(unsigned code) { return code <= 0xFF ? 4 : 12; }

// The first byte after the fixed fields.
size_t fixedEnd(const verbEntry_t& e) {
  size_t pos = headerLen(e.code);
  for (const verbField_t* f = e.fields; f->type != VF_END; ++f)
    pos += fixedBytes(f->type, f->length);
  return pos;
}

const verbEntry_t& entryNamed(const char* name) {
  for (const verbEntry_t& e : verbTable)
    if (strcmp(e.name, name) == 0) return e;
  ADD_FAILURE() << "no verb " << name;
  return verbTable[0];
}

// ---- The table as a whole ----

TEST(VerbCatalogue, CodesAndNamesAreUniqueAndWellFormed) {
  std::set<unsigned> codes;
  std::set<std::string> names;
  int shortCodes = 0, extendedCodes = 0;
  for (const verbEntry_t& e : verbTable) {
    ASSERT_NE(e.name, nullptr);
    ASSERT_NE(e.fields, nullptr) << e.name;
    EXPECT_TRUE(codes.insert(e.code).second) << "duplicate code " << std::hex << e.code;
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate name " << e.name;
    EXPECT_NE(e.code, 8u) << "8 marks the extended header";
    EXPECT_NE(e.code, 0u) << e.name;
    if (e.code <= 0xFF) {
      ++shortCodes;
    } else {
      ++extendedCodes;
      bool irregular = (e.code >= 0x10001 && e.code <= 0x10006) || e.code == 0x40060;
      EXPECT_TRUE(e.code % 0x100 == 0 || irregular) << e.name;
    }
  }
  EXPECT_EQ(codes.size(), 354u);
  EXPECT_EQ(shortCodes, 130);
  EXPECT_EQ(extendedCodes, 224);
}

TEST(VerbCatalogue, FieldListsEndWithTypeZeroAndUseKnownTypes) {
  std::set<unsigned> typesUsed;
  std::set<unsigned> inPlaceLengths;
  int withoutFields = 0;
  for (const verbEntry_t& e : verbTable) {
    const verbField_t* f = e.fields;
    std::set<std::string> fieldNames;
    int n = 0;
    for (; f->type != VF_END; ++f, ++n) {
      ASSERT_LT(n, 200) << e.name << ": list without its ending row";
      EXPECT_GE(f->type, 1u) << e.name;
      EXPECT_LE(f->type, VF_MAX) << e.name;
      ASSERT_NE(f->name, nullptr) << e.name;
      EXPECT_TRUE(fieldNames.insert(f->name).second) << e.name << "." << f->name;
      typesUsed.insert(f->type);
      if (f->type == VF_BYTES)
        inPlaceLengths.insert(f->length);
      else
        EXPECT_EQ(f->length, 0u) << e.name << "." << f->name;
    }
    EXPECT_EQ(f->name, nullptr) << e.name;
    EXPECT_EQ(f->length, 0u) << e.name;
    if (n == 0) ++withoutFields;
  }
  EXPECT_EQ(typesUsed, (std::set<unsigned>{1, 2, 3, 5, 6, 7, 8, 10, 11}));
  EXPECT_EQ(inPlaceLengths, (std::set<unsigned>{1, 4, 16}));
  EXPECT_EQ(withoutFields, 16);
}

// The offsets written in the data file follow from the types before them,
// and the table carries exactly what the file says, in its order.
TEST(VerbCatalogue, DataFileOffsetsAgreeWithTheTable) {
  std::vector<DefVerb> def = readDef();
  ASSERT_EQ(def.size(), static_cast<size_t>(VERB_TABLE_COUNT));
  for (size_t i = 0; i < def.size(); ++i) {
    const DefVerb& d = def[i];
    const verbEntry_t& e = verbTable[i];
    EXPECT_EQ(d.name, e.name);
    EXPECT_EQ(d.code, e.code) << d.name;
    EXPECT_EQ(d.varOffset, e.varOffset) << d.name;
    std::string wantList = d.name.compare(0, 2, "di") == 0 ? "DI" + d.name.substr(2) : d.name;
    EXPECT_EQ(d.list, wantList);
    size_t pos = headerLen(d.code);
    size_t k = 0;
    for (; e.fields[k].type != VF_END && k < d.fields.size(); ++k) {
      const DefField& df = d.fields[k];
      EXPECT_EQ(df.offset, pos) << d.name << "." << df.name;
      EXPECT_EQ(df.type, e.fields[k].type) << d.name << "." << df.name;
      EXPECT_EQ(df.name, e.fields[k].name) << d.name;
      EXPECT_EQ(df.length, e.fields[k].length) << d.name << "." << df.name;
      pos += fixedBytes(df.type, df.length);
    }
    EXPECT_EQ(k, d.fields.size()) << d.name;
    EXPECT_EQ(e.fields[k].type, static_cast<unsigned>(VF_END)) << d.name;
  }
}

// The variable area starts at or after the fixed fields, with the reserved
// bytes between them, except for four verbs whose offset lies inside.
TEST(VerbCatalogue, VariableAreaFollowsTheFixedFields) {
  std::map<long, int> reservedCounts;
  std::set<std::string> inside;
  std::map<std::string, long> reserved;
  for (const verbEntry_t& e : verbTable) {
    // The catalogue's own fixed end is summed from the same rows.
    EXPECT_EQ(verbFixedEnd(e.code), fixedEnd(e)) << e.name;
    long r = static_cast<long>(e.varOffset) - static_cast<long>(fixedEnd(e));
    if (r < 0)
      inside.insert(e.name);
    else
      ++reservedCounts[r];
    reserved[e.name] = r;
  }
  EXPECT_EQ(inside, (std::set<std::string>{"BackActiveQry", "diPolicyInfoQry", "diNodeAccessQry",
                                           "diSendOptionResp"}));
  EXPECT_EQ(reservedCounts[0], 86);
  EXPECT_EQ(reservedCounts[16], 144);
  EXPECT_EQ(reservedCounts[32], 15);
  EXPECT_EQ(reservedCounts[33], 10);
  struct Case {
    const char* name;
    long reserved;
  };
  const Case kLarge[] = {{"diFSDelete", 145},       {"diStatsNew", 272},
                         {"diGetLoginInfo", 417},   {"diGetLoginInfoResp", 1055},
                         {"diInclExcl", 16403},     {"diGetIEInfo", 16403},
                         {"diGetIEInfoResp", 32789}};
  for (const Case& c : kLarge) EXPECT_EQ(reserved[c.name], c.reserved) << c.name;
}

TEST(VerbCatalogue, KnownVerbsAndOrder) {
  EXPECT_STREQ(verbTable[0].name, "ArchDel");
  EXPECT_EQ(verbTable[0].code, 0x88u);
  EXPECT_STREQ(verbTable[VERB_TABLE_COUNT - 1].name, "NoQueryRestoreEnh");
  EXPECT_EQ(verbTable[VERB_TABLE_COUNT - 1].code, 0x65200u);

  struct Case {
    unsigned code;
    const char* name;
    unsigned varOffset;
  };
  const Case kCases[] = {
      {0x1d, "Identify", 4},
      {0x30000, "CRC", 21},
      {0x1a, "SignOn", 42},
      {0x7, "Data", 4},
      {0x60200, "ClientTraceQueryCmd", 51},
      {0x12500, "diBackup", 0},
      {0x40060, "SignOnByStgAgent", 49},
      {0x10006, "VsTxnMcSetting", 41},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(trVerbType(c.code), c.name) << std::hex << c.code;
    const verbEntry_t* e = verbFindEntry(c.code);
    ASSERT_NE(e, nullptr) << c.name;
    if (c.varOffset) {
      EXPECT_EQ(e->varOffset, c.varOffset) << c.name;
    }
  }
  for (unsigned unknown : {0u, 8u, 0x12345u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(trVerbType(unknown), "Unknown") << std::hex << unknown;
    EXPECT_EQ(verbFindEntry(unknown), nullptr);
    EXPECT_EQ(verbFixedEnd(unknown), 0u);
  }
  EXPECT_EQ(VB_SignOn, 0x1au);
  EXPECT_EQ(VB_diBackup, 0x12500u);
  EXPECT_EQ(VB_NoQueryRestoreEnh, 0x65200u);

  // A whole field list, as the layout gives it.
  const verbEntry_t& signOn = entryNamed("SignOn");
  const verbField_t kSignOn[] = {
      {VF_U8, "version", 0},
      {VF_TEXT, "platform", 0},
      {VF_U8, "sessType", 0},
      {VF_U8, "idType", 0},
      {VF_TEXT, "id", 0},
      {VF_TEXT, "owner", 0},
      {VF_U8, "matchMethod", 0},
      {VF_TEXT, "language", 0},
      {VF_BYTES, "anyMatchChar", 1},
      {VF_BYTES, "exactMatchChar", 1},
      {VF_BYTES, "funcMap", 16},
      {VF_END, nullptr, 0},
  };
  for (size_t i = 0; i < sizeof kSignOn / sizeof kSignOn[0]; ++i) {
    EXPECT_EQ(signOn.fields[i].type, kSignOn[i].type) << i;
    EXPECT_EQ(signOn.fields[i].length, kSignOn[i].length) << i;
    if (kSignOn[i].name) {
      EXPECT_STREQ(signOn.fields[i].name, kSignOn[i].name) << i;
    }
  }
}

// ---- The tracer ----

// A verb laid out as a builder does: fixed fields set in place, descriptor
// contents appended to the variable area. The buffer is exactly the verb.
class VerbMaker {
 public:
  VerbMaker(unsigned code, size_t varOffset)
      : code_(code), varOffset_(varOffset), bytes_(varOffset, 0) {}
  VerbMaker& u8(size_t at, unsigned char v) {
    bytes_[at] = v;
    return *this;
  }
  VerbMaker& u16(size_t at, unsigned short v) {
    SetTwo(&bytes_[at], v);
    return *this;
  }
  VerbMaker& u32(size_t at, unsigned v) {
    SetFour(&bytes_[at], v);
    return *this;
  }
  VerbMaker& raw(size_t at, const void* data, size_t n) {
    memcpy(&bytes_[at], data, n);
    return *this;
  }
  VerbMaker& desc(size_t at, const void* data, size_t n) {
    SetTwo(&bytes_[at], static_cast<unsigned short>(bytes_.size() - varOffset_));
    SetTwo(&bytes_[at + 2], static_cast<unsigned short>(n));
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  VerbMaker& desc(size_t at, const std::string& s) { return desc(at, s.data(), s.size()); }
  // A descriptor as a peer might send it, pointing anywhere.
  VerbMaker& rawDesc(size_t at, unsigned short off, unsigned short len) {
    SetTwo(&bytes_[at], off);
    SetTwo(&bytes_[at + 2], len);
    return *this;
  }
  std::vector<unsigned char> done(size_t declared = 0) {
    std::vector<unsigned char> v = bytes_;
    size_t len = declared ? declared : v.size();
    if (code_ <= 0xFF) {
      SetTwo(&v[0], static_cast<unsigned short>(len));
      v[2] = static_cast<unsigned char>(code_);
    } else {
      SetTwo(&v[0], 0);
      v[2] = 8;
      SetFour(&v[4], code_);
      SetFour(&v[8], static_cast<unsigned>(len));
    }
    v[3] = 0xA5;
    return v;
  }

 private:
  unsigned code_;
  size_t varOffset_;
  std::vector<unsigned char> bytes_;
};

// "%-20s: " of a field name.
std::string fld(const char* name) {
  std::string s(name);
  if (s.size() < 20) s.append(20 - s.size(), ' ');
  return s + ": ";
}

std::string contents(const char* hex, const char* name, size_t len) {
  return std::string("\nContents of verb (") + hex + ") " + name +
         ", length: " + std::to_string(len) + ":\n";
}

// Tracing to a file in a temporary directory, without time stamps; dates in
// fixed patterns and UCS-2 text converted to UTF-8.
class VerbTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    memcpy(savedDate_, date_fmt_str, sizeof savedDate_);
    memcpy(savedTime_, time_fmt_str, sizeof savedTime_);
    snprintf(date_fmt_str, sizeof date_fmt_str, "%s", "%m/%d/%Y");
    snprintf(time_fmt_str, sizeof time_fmt_str, "%s", "%H:%M:%S");
    savedLocale_ = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    dir_.setEnv("LANG", "C.UTF-8");
    psEnvInit(0);
    psNlsTerm();
    ASSERT_EQ(psNlsInit(), 0);
    new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);
    path_ = dir_.file("verb.trc");
    start("GENERAL -TIMESTAMP -PREFIX");
  }
  void TearDown() override {
    trClose(1);
    delete_TraceObject();
    psNlsTerm();
    setlocale(LC_ALL, savedLocale_.c_str());
    memcpy(date_fmt_str, savedDate_, sizeof savedDate_);
    memcpy(time_fmt_str, savedTime_, sizeof savedTime_);
  }
  void start(const char* classes) {
    std::vector<char> list(classes, classes + strlen(classes) + 1);
    ASSERT_EQ(trEnable(list.data(), 1), 0);
    std::vector<char> name(path_.begin(), path_.end());
    name.push_back('\0');
    ASSERT_EQ(trBegin(name.data(), 0), 0);
  }
  void enable(const char* classes) {
    std::vector<char> list(classes, classes + strlen(classes) + 1);
    ASSERT_EQ(trEnable(list.data(), 1), 0);
  }
  // What tracing v added to the file.
  std::string trace(const std::vector<unsigned char>& v) {
    size_t before = readFile(path_).size();
    trPrintVerb("caller.cpp", 77, const_cast<unsigned char*>(v.data()));
    return readFile(path_).substr(before);
  }

  TempDir dir_;
  std::string path_;
  std::string savedLocale_;
  char savedDate_[NLS_FMT_STR_LEN];
  char savedTime_[NLS_FMT_STR_LEN];
};

TEST_F(VerbTrace, ShortHeaderVerbWithoutFields) {
  EXPECT_EQ(trace(VerbMaker(0x1d, 4).done()), contents("0x1d", "Identify", 4));
}

TEST_F(VerbTrace, PrefixCarriesTheCallersFileAndLine) {
  enable("PREFIX");
  EXPECT_EQ(trace(VerbMaker(0x1d, 4).done()),
            "caller.cpp          (  77): " + contents("0x1d", "Identify", 4));
}

TEST_F(VerbTrace, ExtendedHeaderAndNumbers) {
  // CRC: crcVer u8 at 12, crcValue u32 at 13, vbFollowing u32 at 17.
  EXPECT_EQ(trace(VerbMaker(0x30000, 21).u8(12, 1).u32(13, 0xFFFFFFFF).u32(17, 0x8D).done()),
            contents("0x30000", "CRC", 21) + fld("crcVer") + "0x1\n" + fld("crcValue") +
                "4294967295\n" + fld("vbFollowing") + "141\n");
  // A zero byte prints as "00" in the "%#02x" form (no "0x" for zero).
  EXPECT_EQ(trace(VerbMaker(0x30000, 21).done()), contents("0x30000", "CRC", 21) + fld("crcVer") +
                                                      "00\n" + fld("crcValue") + "0\n" +
                                                      fld("vbFollowing") + "0\n");
}

TEST_F(VerbTrace, UnknownCodeTracesOneLine) {
  EXPECT_EQ(trace(VerbMaker(0x12345, 12).done()), "Unknown verb: 0x12345\n");
  EXPECT_EQ(trace(VerbMaker(0x02, 4).done()), "Unknown verb: 0x2\n");
}

TEST_F(VerbTrace, NumbersTextAndBinary) {
  // EventLog: eventNum u16 4, severity u8 6, numInserts u16 7, charSet u8 9,
  // inserts bin 10, msgText text 14, sourceTrail text 18; variable area at 30.
  const unsigned char inserts[] = {0x01, 0x02, 0xAB};
  std::vector<unsigned char> v = VerbMaker(0xe0, 30)
                                     .u16(4, 1234)
                                     .u8(6, 0)
                                     .u16(7, 65535)
                                     .u8(9, 21)
                                     .desc(10, inserts, sizeof inserts)
                                     .desc(14, "hello")
                                     .done();
  EXPECT_EQ(trace(v), contents("0xe0", "EventLog", 38) + fld("eventNum") + "1234\n" +
                          fld("severity") + "00\n" + fld("numInserts") + "65535\n" +
                          fld("charSet") + "0x15\n" + fld("inserts") + "\n0102AB\n" +
                          fld("msgText") + "hello\n" + fld("sourceTrail") + "\n");
}

TEST_F(VerbTrace, Dates) {
  const unsigned char server[7] = {0x07, 0xEA, 12, 21, 13, 5, 9};
  const unsigned char gmt[7] = {0x07, 0xEA, 1, 2, 0, 0, 59};
  EXPECT_EQ(trace(VerbMaker(0xb7, 18).raw(4, server, 7).raw(11, gmt, 7).done()),
            contents("0xb7", "TimeQryResp", 18) + fld("serverDate") + "12/21/2026 13:05:09\n" +
                fld("gmtDate") + "01/02/2026 00:00:59\n");
}

TEST_F(VerbTrace, InPlaceBytesAsHexDump) {
  // SignOn: anyMatchChar bytes[1] at 24, exactMatchChar bytes[1] at 25,
  // funcMap bytes[16] at 26; variable area at 42.
  unsigned char map[16];
  for (int i = 0; i < 16; ++i) map[i] = static_cast<unsigned char>(i * 0x11);
  std::vector<unsigned char> v =
      VerbMaker(0x1a, 42).u8(4, 3).desc(5, "LINUX").u8(24, '*').u8(25, '?').raw(26, map, 16).done();
  std::string want = contents("0x1a", "SignOn", 47) + fld("version") + "0x3\n" + fld("platform") +
                     "LINUX\n" + fld("sessType") + "00\n" + fld("idType") + "00\n" + fld("id") +
                     "\n" + fld("owner") + "\n" + fld("matchMethod") + "00\n" + fld("language") +
                     "\n" + fld("anyMatchChar") + "\n2A\n" + fld("exactMatchChar") + "\n3F\n" +
                     fld("funcMap") + "\n00112233 44556677 8899AABB CCDDEEFF\n";
  EXPECT_EQ(trace(v), want);
}

TEST_F(VerbTrace, Ucs2TextInTheLocalCodeSet) {
  // diRequestConnectionResp: verbVersion u16 12, connectionData ucs2 14,
  // resultCode u16 18; variable area at 36.
  const unsigned char text[] = {0x00, 'G', 0x00, 'r', 0x00, 0xFC, 0x00, 0xDF, 0x00, 'e'};
  std::vector<unsigned char> v =
      VerbMaker(0x10300, 36).u16(12, 1).desc(14, text, sizeof text).u16(18, 7).done();
  EXPECT_EQ(trace(v), contents("0x10300", "diRequestConnectionResp", 46) + fld("verbVersion") +
                          "1\n" + fld("connectionData") +
                          "Gr\xC3\xBC\xC3\x9F"
                          "e\n" +
                          fld("resultCode") + "7\n");
}

TEST_F(VerbTrace, Ucs2OddLengthAndTextWithoutLocalForm) {
  struct Case {
    std::vector<unsigned char> bytes;
    const char* shown;
  };
  const Case kCases[] = {
      {{0x00, 'A', 0x00}, "A"},                   // the odd byte is not a character
      {{0xD8, 0x00, 0x00, 'B'}, ""},              // a lone surrogate has no local form
      {{0x00, 'C', 0x00, 0x00, 0x00, 'D'}, "C"},  // a zero unit ends the text
  };
  for (const Case& c : kCases) {
    std::vector<unsigned char> v =
        VerbMaker(0x10300, 36).desc(14, c.bytes.data(), c.bytes.size()).done();
    std::string out = trace(v);
    EXPECT_NE(out.find(fld("connectionData") + c.shown + "\n" + fld("resultCode")),
              std::string::npos)
        << out;
  }
}

TEST_F(VerbTrace, FormattedHexDump) {
  // RemoteOpInitResp: verbVersion u16 12, resultCode u16 14, handleList hex 16;
  // variable area at 49.
  const unsigned char handles[] = {'A', 'B', 0x00, 0xFF};
  std::vector<unsigned char> v =
      VerbMaker(0x20500, 49).u16(12, 1).u16(14, 0).desc(16, handles, sizeof handles).done();
  char a0[32], a4[32];
  snprintf(a0, sizeof a0, "%p", static_cast<void*>(v.data() + 49));
  snprintf(a4, sizeof a4, "%p", static_cast<void*>(v.data() + 53));
  std::string dump = std::string("\nDumping Memory Range ") + a0 + " - " + a4 + " (4 Bytes)\n\n" +
                     "\n\n" + a0 + ": 41 42 00 FF " + std::string(36, ' ') + "    AB..\n\n";
  EXPECT_EQ(trace(v), contents("0x20500", "RemoteOpInitResp", 53) + fld("verbVersion") + "1\n" +
                          fld("resultCode") + "0\n" + fld("handleList") + "\n" + dump + "\n");
}

// Offsets and lengths come from the peer: nothing outside the verb is read
// (the buffers are exactly the verb, so the address checker sees any read
// past it), and a field that does not fit is shown as such.
TEST_F(VerbTrace, BadOffsetsAndLengthsStayInsideTheVerb) {
  // A text whose offset runs past the end.
  std::vector<unsigned char> v = VerbMaker(0xe0, 30).rawDesc(14, 2, 40000).desc(18, "ok").done();
  std::string out = trace(v);
  EXPECT_NE(out.find(fld("msgText") + "(bad field: offset 2, length 40000, verb length 32)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(fld("sourceTrail") + "ok\n"), std::string::npos) << out;

  // The largest offset and length a descriptor can hold.
  v = VerbMaker(0xe0, 30).rawDesc(14, 0xFFFF, 0xFFFF).done();
  EXPECT_NE(
      trace(v).find(fld("msgText") + "(bad field: offset 65535, length 65535, verb length 30)\n"),
      std::string::npos);

  // A UCS-2 text past the end.
  v = VerbMaker(0x10300, 36).rawDesc(14, 0, 2).done();
  EXPECT_NE(
      trace(v).find(fld("connectionData") + "(bad field: offset 0, length 2, verb length 36)\n"),
      std::string::npos);

  // A dump field reaching past the end is shown up to the end.
  const unsigned char three[] = {0xDE, 0xAD, 0xBE};
  v = VerbMaker(0xe0, 30).desc(10, three, 3).rawDesc(10, 1, 500).done();
  EXPECT_NE(trace(v).find(fld("inserts") + "\nADBE\n"), std::string::npos);
  v = VerbMaker(0xe0, 30).rawDesc(10, 900, 4).done();
  EXPECT_NE(trace(v).find(fld("inserts") + "\n\n" + fld("msgText")), std::string::npos);
}

TEST_F(VerbTrace, VerbShorterThanItsFixedFields) {
  // BackActiveQry travels as 9 bytes: fsID and objType, no afterDate.
  std::vector<unsigned char> v(9, 0);
  SetTwo(&v[0], 9);
  v[2] = 0x60;
  v[3] = 0xA5;
  SetFour(&v[4], 3);
  v[8] = 1;
  EXPECT_EQ(trace(v), contents("0x60", "BackActiveQry", 9) + fld("fsID") + "3\n" + fld("objType") +
                          "0x1\n" + fld("afterDate") + "(past the end of the verb, length 9)\n");

  // A header that claims less than the header itself.
  std::vector<unsigned char> tiny = {0x00, 0x02, 0x0a, 0xA5};
  EXPECT_EQ(trace(tiny), contents("0xa", "ConfirmResp", 2) + fld("resp") +
                             "(past the end of the verb, length 2)\n");
}

TEST_F(VerbTrace, LongTextsAreCutToOneLine) {
  // A text field longer than a line: the line keeps its newline and stays
  // within TR_LINE_MAX characters.
  std::string big(6000, 'x');
  std::vector<unsigned char> v = VerbMaker(0xe0, 30).desc(14, big).done();
  std::string out = trace(v);
  size_t at = out.find(fld("msgText"));
  ASSERT_NE(at, std::string::npos);
  size_t end = out.find('\n', at);
  EXPECT_EQ(end - at + 1, static_cast<size_t>(TR_LINE_MAX));
  EXPECT_EQ(out.substr(end + 1, 22), fld("sourceTrail"));

  // A UCS-2 field shows at most 4860 bytes of it: 2430 characters.
  std::vector<unsigned char> ucs;
  for (int i = 0; i < 3000; ++i) {
    ucs.push_back(0x00);
    ucs.push_back('y');
  }
  v = VerbMaker(0x10300, 36).desc(14, ucs.data(), ucs.size()).done();
  out = trace(v);
  EXPECT_NE(out.find(fld("connectionData") + std::string(2430, 'y') + "\n"), std::string::npos);

  // Two-byte local characters are cut on a character boundary.
  ucs.clear();
  for (int i = 0; i < 2430; ++i) {
    ucs.push_back(0x00);
    ucs.push_back(0xE9);
  }
  v = VerbMaker(0x10300, 36).desc(14, ucs.data(), ucs.size()).done();
  out = trace(v);
  at = out.find(fld("connectionData"));
  ASSERT_NE(at, std::string::npos);
  end = out.find('\n', at);
  std::string text = out.substr(at + 22, end - at - 22);
  EXPECT_EQ(text.size(), 4836u);  // 2418 characters of two bytes: the most that fit
  EXPECT_EQ(text.substr(0, 4), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(text.substr(text.size() - 2), "\xC3\xA9");
}

TEST_F(VerbTrace, NothingWithoutATraceAndLogVerbDoesNothing) {
  trStopTracing();
  size_t before = readFile(path_).size();
  std::vector<unsigned char> v = VerbMaker(0x1d, 4).done();
  trPrintVerb("caller.cpp", 1, v.data());
  trLogVerb("caller.cpp", 1, 0, v.data());
  trPrintVerb("caller.cpp", 1, nullptr);
  EXPECT_EQ(readFile(path_).size(), before);
}

TEST_F(VerbTrace, SecretFieldsAreMaskedWithTheirLengthOnly) {
  // Verifiers and the LAN-free record travel in clear inside the verb; the
  // trace shows that they are there and how long, never a byte of them.
  const std::string secret = "QX7SECRETPW";
  std::vector<unsigned char> record(40, 'Z');
  struct Case {
    const char* name;
    std::vector<unsigned char> verb;
  };
  const Case kCases[] = {
      {"VerUpd", VerbMaker(0xda, 12).desc(4, secret).desc(8, "QX7NEWPW").done()},
      {"OpenReg", VerbMaker(0xdd, 12).desc(4, secret).desc(8, "admin@site").done()},
      {"GetClientInfoResp", VerbMaker(0x10003, 37)
                                .u8(12, 2)
                                .desc(13, secret)
                                .desc(17, record.data(), record.size())
                                .done()},
      // The transparent key of an object set's streamed header.
      {"ObjectInsNorm", VerbMaker(0x1000, 149).desc(129, secret).done()},
  };
  for (const Case& c : kCases) {
    std::string out = trace(c.verb);
    EXPECT_NE(out.find(c.name), std::string::npos) << out;
    EXPECT_EQ(out.find("QX7"), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(out.find("ZZ"), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(out.find("5A5A"), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("(masked, 11 bytes)"), std::string::npos) << c.name << ": " << out;
  }
  // Fields beside the secrets still print.
  EXPECT_NE(trace(kCases[1].verb).find(fld("contact") + "admin@site\n"), std::string::npos);
  EXPECT_NE(trace(kCases[0].verb).find(fld("newVerifier") + "(masked, 8 bytes)\n"),
            std::string::npos);
  EXPECT_NE(trace(kCases[2].verb).find(fld("lanFreeOptionsStruct") + "(masked, 40 bytes)\n"),
            std::string::npos);
}

}  // namespace
