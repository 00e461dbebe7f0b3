/*
 * Checks how SrvReply lays a verb out in a caller's buffer. begin picks the verb, the setters fill
 * its fields by name in any order, and finish closes it against the receiver's limit, after which
 * data and length give the bytes. The expected values pin offsets, big-endian numbers and the
 * calls that must be refused.
 */
#include "tools/rvqserver/srvreply.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

TEST(SrvReply, IdentifyRespLaidOutFromTheCatalogue) {
  // Filled with 0xee, so a zero in the result, such as the version byte, must have been written by
  // SrvReply.
  std::vector<unsigned char> buf(200, 0xee);
  SrvReply r(buf.data(), buf.size());
  ASSERT_EQ(r.begin(VB_IdentifyResp), RC_OK);
  const unsigned char map[16] = {0xDF, 0xF5, 0xFE, 0x8E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(r.setNumber("charSet", 21), RC_OK);
  EXPECT_EQ(r.addContent("serverType", "AB", 2), RC_OK);  // out of field order
  EXPECT_EQ(r.addContent("serverName", "XYZ", 3), RC_OK);
  EXPECT_EQ(r.setNumber("serverSubLev", 0x1234), RC_OK);
  EXPECT_EQ(r.setBytes("funcMap", map, 16), RC_OK);
  ASSERT_EQ(r.finish(32768), RC_OK);
  // 45 bytes of header and fixed fields plus 5 of content, "AB" and "XYZ".
  ASSERT_EQ(r.length(), 50u);
  const unsigned char* v = r.data();
  EXPECT_EQ(std::vector<unsigned char>(v, v + 4), (std::vector<unsigned char>{0, 50, 0x1e, 0xA5}));
  EXPECT_EQ(v[4], 0);   // version untouched: zero
  EXPECT_EQ(v[5], 21);  // charSet
  // serverName: offset 2 length 3; serverType: offset 0 length 2
  EXPECT_EQ(std::vector<unsigned char>(v + 13, v + 21),
            (std::vector<unsigned char>{0, 2, 0, 3, 0, 0, 0, 2}));
  EXPECT_EQ(v[27], 0x12);
  EXPECT_EQ(v[28], 0x34);
  EXPECT_EQ(std::vector<unsigned char>(v + 29, v + 45), std::vector<unsigned char>(map, map + 16));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v) + 45, 5), "ABXYZ");
}

TEST(SrvReply, RefusesWhatTheCatalogueOrTheLimitDoesNotAllow) {
  std::vector<unsigned char> buf(200);
  SrvReply r(buf.data(), buf.size());
  EXPECT_EQ(r.begin(0xfe), RC_INVALID_PARM);
  ASSERT_EQ(r.begin(VB_IdentifyResp), RC_OK);
  struct Case {
    const char* what;
    int rc;
  } cases[] = {
      {"unknown field", r.setNumber("noSuchField", 1)},
      {"u8 too wide", r.setNumber("charSet", 256)},
      {"u16 too wide", r.setNumber("serverVer", 0x10000)},
      {"number into a text", r.setNumber("serverName", 1)},
      {"bytes of the wrong length", r.setBytes("funcMap", buf.data(), 15)},
      {"content into a number", r.addContent("charSet", "x", 1)},
      {"content past the buffer", r.addContent("serverName", buf.data(), 200)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, RC_INVALID_PARM) << c.what;
  // The refused calls above leave no trace: 45 fixed bytes plus these 6 make 51. A refused finish
  // can be repeated with a higher limit.
  EXPECT_EQ(r.addContent("serverName", "ABCDEF", 6), RC_OK);
  EXPECT_EQ(r.finish(50), RC_SESSION_FAILURE);  // 51 bytes above the receiver's limit
  EXPECT_EQ(r.finish(51), RC_OK);
}

TEST(SrvReply, ExtendedHeader) {
  std::vector<unsigned char> buf(64, 0xee);
  SrvReply r(buf.data(), buf.size());
  ASSERT_EQ(r.begin(VB_diPing), RC_OK);
  ASSERT_EQ(r.finish(32768), RC_OK);
  // Byte 2 is 8, which marks the long header: the code follows in bytes 4 to 7 (0x00010a00) and
  // the length in bytes 8 to 11 (30).
  EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + 12),
            (std::vector<unsigned char>{0, 0, 8, 0xA5, 0, 1, 0x0a, 0, 0, 0, 0, 30}));
  for (int i = 12; i < 30; ++i) EXPECT_EQ(buf[i], 0) << i;  // reserved bytes zero
}

}  // namespace
