/*
 * Feeds hand-built byte streams to the server's verb reader and checks the status it gives, and
 * for accepted verbs the length, code or field contents. The cases cover length limits, the magic
 * byte, streams that stop early, the CRC verb that guards the verb behind it, and descriptors
 * pointing into a verb's variable area. The last test compares the field offset look-up with a
 * separate walk over the catalogue. All reader tests share one reader through readFrom, which sets
 * the length limit anew on each call.
 */
#include "tools/rvqserver/srvverb.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/unx/byteorder.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "shared/util/crc32.h"
#include "tools/rvqserver/test/srvtestio.h"

namespace {

// Builds the CRC verb that goes in front of another one. The checksum starts from 0 and runs over
// all bytes of the covered verb, header included; following is the code it announces. Passing a
// wrong code or another version gives the failing and the unchecked cases.
std::vector<unsigned char> crcVerbFor(const std::vector<unsigned char>& covered, unsigned following,
                                      unsigned char ver = 0) {
  std::vector<unsigned char> c = verbOf(SRV_CRC_VERB_CODE, SRV_CRC_VERB_LEN);
  unsigned crc = 0;
  kvr_crc_32(covered.data(), static_cast<int>(covered.size()), &crc);
  c[SRV_CRC_VER_OFFSET] = ver;
  SetFour(c.data() + SRV_CRC_VALUE_OFFSET, crc);
  SetFour(c.data() + SRV_CRC_FOLLOWING_OFFSET, following);
  return c;
}

// Takes its first argument by value, so the caller's vectors stay as they were and can be used in
// further cases.
std::vector<unsigned char> cat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

SrvVerbStatus readFrom(const std::vector<unsigned char>& bytes, bool large, SrvVerb* verb) {
  // The reader lives on after the call, so a verb read here can still be examined by the caller,
  // although the stream it came from is gone. It also keeps its state, which is why the limit is
  // set every time.
  static SrvVerbReader reader;  // one 1 MiB buffer for every case
  reader.setLarge(large);
  MemIo io;
  io.in = bytes;
  return reader.next(io, verb);
}

TEST(SrvVerbReader, LengthsMagicAndEnds) {
  std::vector<unsigned char> badMagic = verbOf(0x1d, 4);
  badMagic[3] = 0xA4;
  std::vector<unsigned char> two = {0, 2, 0x1d, 0xA5};
  // Announces 40 bytes and delivers 20, so the header is read in full and the body is not.
  std::vector<unsigned char> truncated = verbOf(0x18, 40);
  truncated.resize(20);
  // The limits are inclusive: 32768 bytes normally and 1048576 in large mode. In the short header
  // 32768 is 0x8000, so the length has to be read as unsigned. The extended verb of length 11
  // still brings its 12 header bytes, so it fails for the length and not for a short read. A
  // stream without a byte counts as ended, while one that stops inside a verb is a failed read.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    bool large;
    SrvVerbStatus want;
  } cases[] = {
      {"Identify", {0x00, 0x04, 0x1d, 0xA5}, false, SrvVerbStatus::ok},
      {"at the limit", verbOf(0x07, 32768 - 1 + 1), false, SrvVerbStatus::ok},
      {"extended at the limit", verbOf(0x100, 32768), false, SrvVerbStatus::ok},
      {"one above the limit", verbOf(0x100, 32769), false, SrvVerbStatus::badLength},
      {"large at the limit", verbOf(0x100, 1048576), true, SrvVerbStatus::ok},
      {"large above the limit", verbOf(0x100, 1048577), true, SrvVerbStatus::badLength},
      {"shorter than its header", two, false, SrvVerbStatus::badLength},
      {"extended shorter than its header", verbOf(0x100, 11), false, SrvVerbStatus::badLength},
      {"bad magic", badMagic, false, SrvVerbStatus::badMagic},
      {"nothing", {}, false, SrvVerbStatus::ended},
      {"cut inside the header", {0x00, 0x04}, false, SrvVerbStatus::readFailed},
      {"cut inside the body", truncated, false, SrvVerbStatus::readFailed},
  };
  for (const Case& c : cases) {
    SrvVerb v;
    EXPECT_EQ(readFrom(c.bytes, c.large, &v), c.want) << c.what;
    if (c.want == SrvVerbStatus::ok) {
      // The reported length covers the header as well as the body.
      EXPECT_EQ(v.length, c.bytes.size()) << c.what;
    }
  }
}

TEST(SrvVerbReader, CrcVerbChecksTheVerbBehindIt) {
  std::vector<unsigned char> data = verbOf(0x100, 64);
  data[40] = 0x5a;
  std::vector<unsigned char> corrupt = data;
  // Changes the very last byte, so a checksum that stopped short of the verb's end would miss it.
  corrupt[63] ^= 1;
  // Length field and actual size are both brought to 20, so the stream itself is whole and only
  // the CRC verb's length is wrong.
  std::vector<unsigned char> shortCrc = crcVerbFor(data, 0x100);
  SetFour(shortCrc.data() + 8, 20);
  shortCrc.resize(20);
  // Once a CRC verb was read, a missing successor is a failed read and not a regular end. Another
  // version turns the check off altogether: that case passes with both a wrong announced code and
  // a corrupted body. A second CRC verb does not match the announced 0x100 and is refused like any
  // other wrong successor.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    SrvVerbStatus want;
  } cases[] = {
      {"matching", cat(crcVerbFor(data, 0x100), data), SrvVerbStatus::ok},
      {"announces another verb", cat(crcVerbFor(data, 0x07), data), SrvVerbStatus::crcFollowing},
      {"corrupted byte", cat(crcVerbFor(data, 0x100), corrupt), SrvVerbStatus::crcMismatch},
      {"other version: unchecked", cat(crcVerbFor(data, 0x07, 1), corrupt), SrvVerbStatus::ok},
      {"CRC verb of 20 bytes", cat(shortCrc, data), SrvVerbStatus::badLength},
      {"nothing behind it", crcVerbFor(data, 0x100), SrvVerbStatus::readFailed},
      {"CRC verb behind it", cat(crcVerbFor(data, 0x100), crcVerbFor(data, 0x100)),
       SrvVerbStatus::crcFollowing},
  };
  for (const Case& c : cases) {
    SrvVerb v;
    EXPECT_EQ(readFrom(c.bytes, false, &v), c.want) << c.what;
    // The caller gets the verb behind the CRC verb, never the CRC verb itself.
    if (c.want == SrvVerbStatus::ok) {
      EXPECT_EQ(v.code, 0x100u) << c.what;
      EXPECT_EQ(v.length, 64u) << c.what;
    }
  }
}

TEST(SrvVerbReader, DescriptorsMustLieInsideTheVerb) {
  // IdentifyResp: variable area at 45, serverName's descriptor at 13,
  // serverType's at 17.
  std::vector<unsigned char> good = verbOf(0x1e, 45 + 6);
  // The variable area is 6 bytes long. The first descriptor covers 0 to 4, the second starts at 4
  // with length 2 and so ends exactly at 6, which is allowed. Length 3 would end at 7, one byte
  // past the verb.
  SetTwo(good.data() + 13, 0);
  SetTwo(good.data() + 15, 4);
  SetTwo(good.data() + 17, 4);
  SetTwo(good.data() + 19, 2);
  std::vector<unsigned char> past = good;
  SetTwo(past.data() + 19, 3);
  std::vector<unsigned char> wrapped = good;
  // The sum is 131070, more than 16 bits hold, so it has to be compared in a wider type.
  SetTwo(wrapped.data() + 17, 0xffff);
  SetTwo(wrapped.data() + 19, 0xffff);
  // A fixed part of 44 bytes instead of 45 is reported as a bad descriptor, not as a bad length. A
  // code without a catalogue entry passes, as there are no descriptors known to check.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    SrvVerbStatus want;
  } cases[] = {
      {"inside", good, SrvVerbStatus::ok},
      {"one byte past the end", past, SrvVerbStatus::badDescriptor},
      {"offset and length at their maximum", wrapped, SrvVerbStatus::badDescriptor},
      {"fixed part cut short", verbOf(0x1e, 44), SrvVerbStatus::badDescriptor},
      {"a code the catalogue lacks", verbOf(0xfe, 4), SrvVerbStatus::ok},
  };
  for (const Case& c : cases) {
    SrvVerb v;
    EXPECT_EQ(readFrom(c.bytes, false, &v), c.want) << c.what;
  }
}

// ArchInsNorm travels in two forms: version 0 with the variable area at 70
// and no clientEncrKey, any other version with it at 83. Contents are found
// from the form's own start, and the short form's area may end before 83.
TEST(SrvVerbReader, ArchInsNormFormsHaveTheirOwnVariableArea) {
  struct Case {
    const char* what;
    unsigned char version;
    unsigned varOff;
  } cases[] = {{"short form", 0, 70}, {"long form", 2, 83}};
  for (const Case& c : cases) {
    // owner (descriptor at 38) holds "bob", the last bytes of the verb.
    std::vector<unsigned char> v = verbOf(0x92, c.varOff + 3);
    v[4] = c.version;
    SetTwo(v.data() + 38, 0);
    SetTwo(v.data() + 40, 3);
    memcpy(v.data() + c.varOff, "bob", 3);
    SrvVerb verb;
    ASSERT_EQ(readFrom(v, false, &verb), SrvVerbStatus::ok) << c.what;
    EXPECT_EQ(srvVarOffset(verb.data, verb.length, verb.code), c.varOff) << c.what;
    EXPECT_EQ(srvBytesOf(verb, "owner"), "bob") << c.what;
    // Empty for two reasons: the short form has no such field, and in the long form its descriptor
    // is all zeros.
    EXPECT_EQ(srvBytesOf(verb, "clientEncrKey"), "") << c.what;
  }
}

}  // namespace

namespace {

// A field's offset from the catalogue row itself, as the reader's rule
// gives it: -1 for a field the verb lacks or one past its fixed part.
int catalogueOffset(unsigned code, const char* name) {
  const verbEntry_t* e = verbFindEntry(code);
  if (e == nullptr) return -1;
  // Field offsets count from the start of the verb, so the walk begins behind the header that fits
  // the code.
  unsigned pos = code > 0xff ? SRV_VERB_EXT_HDR : SRV_VERB_HDR;
  for (const verbField_t* f = e->fields; (f->type & 0xff) != VF_END; ++f) {
    const unsigned size = srvFieldSize(*f);
    // A field that ends exactly where the variable area begins still belongs to the fixed part.
    if (strcmp(f->name, name) == 0) return pos + size <= e->varOffset ? static_cast<int>(pos) : -1;
    pos += size;
  }
  return -1;
}

}  // namespace

// The offsets found are kept by the caller's name pointer; a name in a
// buffer of the caller's own that later holds another name, or the same
// name asked of another verb, still gets its own offset.
TEST(SrvVerbFields, OffsetsFollowTheNameAndTheVerbNotTheBuffer) {
  // The list asks for the same name in different verbs, repeats earlier questions and includes a
  // name that does not exist, for which both sides must give -1.
  const struct {
    unsigned code;
    const char* name;
  } kAsks[] = {
      {VB_BackIns, "objType"},  {VB_BackIns, "hl"},       {VB_BackInsNorm, "objType"},
      {VB_BackIns, "noSuchOne"}, {VB_BackInsNorm, "fsName"}, {VB_BackIns, "objType"},
      {VB_EndTxn, "vote"},      {VB_BackIns, "hl"},
  };
  char buf[32];
  // The second pass asks again when the offsets from the first may already be remembered.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& a : kAsks) {
      // The buffer keeps its address while its text changes, so a look-up that trusted the pointer
      // alone would return the previous name's offset.
      strcpy(buf, a.name);
      EXPECT_EQ(srvFieldOffset(a.code, buf), catalogueOffset(a.code, a.name))
          << a.name << " of " << a.code << ", pass " << pass;
      EXPECT_EQ(srvFieldOffset(a.code, a.name), catalogueOffset(a.code, a.name)) << a.name;
    }
  }
  // Guards against an empty success: if both sides gave -1, or the two verbs had the same offset,
  // the loop above would prove nothing.
  EXPECT_GE(catalogueOffset(VB_BackIns, "objType"), 0);
  EXPECT_NE(catalogueOffset(VB_BackIns, "objType"), catalogueOffset(VB_BackInsNorm, "objType"));
}
