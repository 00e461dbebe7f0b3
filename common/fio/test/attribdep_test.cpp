/*
 * Checks how platform attributes travel: transCliAttribDep packs a record into a block, and
 * transSrvAttribDep unpacks it with the help of a header and the block's length. Several tests
 * pack one fully set record, alter the version byte or the length, and compare what comes back
 * with the record or with zero. The others cover the old block form, the local-backup record kept
 * in the same storage, and the owner, group and time given for an object.
 */
#include "common/fio/attribdep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "common/fio/lbattrib.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"

namespace {

// A network attribute header as far as the block reader looks at it.
struct Hdr {
  unsigned char bytes[16] = {};
  Hdr(unsigned char major, unsigned char client) {
    bytes[0] = major;
    bytes[7] = client;
  }
  NetAttribHdr* get() { return reinterpret_cast<NetAttribHdr*>(bytes); }
};

// Neighbouring fields get unlike values, and fields such as inode and extSize unlike bytes, so a
// wrong offset or byte order shows up in a comparison.
AttribDep fullRecord() {
  AttribDep d{};
  d.depType = 8;
  d.inode = 0x01020304;
  d.mode = 0100644;
  d.uid = 1001;
  d.gid = 2002;
  d.mtime = 1700000000;
  d.ctime = 1700000100;
  d.aclSize = 44;
  d.reserved = 0xDEADBEEF;  // never carried
  d.atime = 1700000200;
  d.allocKB = 0x0000000500000007ull;  // only the low half travels
  d.extSize = 0x1122334455667788ull;
  d.extValue = 0x99AABBCC;
  for (unsigned i = 0; i < sizeof d.carried; ++i) d.carried[i] = static_cast<uint8_t>(0xA0 + i);
  d.aclChecksum = 0xCAFEF00D;
  d.rdevMajor = 8;
  d.rdevMinor = 17;
  d.xattrByte = 3;
  d.tagCcsid = 819;
  d.tagFlags = 0x8000;
  d.xattrSize = 0x0000000100000002ull;
  d.xattrChecksum = 0x0BADC0DE;
  return d;
}

TEST(AttribDep, BlockLayoutAndRoundTrip) {
  AttribDep d = fullRecord();
  unsigned char block[ATTRIBDEP_LEN + 4];
  // The four extra bytes and the 0xEE fill reveal a write past byte 113, and also a byte checked
  // below that the packing left unset.
  memset(block, 0xEE, sizeof block);
  ASSERT_EQ(transCliAttribDep(block, &d), 114);
  EXPECT_EQ(block[114], 0xEE);  // nothing written past the block

  EXPECT_EQ(block[0], 8);
  const unsigned char inode[] = {1, 2, 3, 4};
  EXPECT_EQ(memcmp(block + 1, inode, 4), 0);
  EXPECT_EQ(GetFour(block + 9), 1001u);
  EXPECT_EQ(GetFour(block + 29), 1700000200u);
  EXPECT_EQ(GetFour(block + 33), 7u);
  EXPECT_EQ(block[37], 0xA0);
  EXPECT_EQ(block[61], 0xA0 + 24);
  EXPECT_EQ(GetFour(block + 65), 0xCAFEF00Du);
  EXPECT_EQ(GetFour(block + 69), 8u);
  EXPECT_EQ(GetFour(block + 73), 17u);
  EXPECT_EQ(block[77], 3);
  EXPECT_EQ(GetTwo(block + 78), 819);
  EXPECT_EQ(GetTwo(block + 80), 0x8000);
  EXPECT_EQ(GetEight(block + 82), 0ull);
  EXPECT_EQ(GetEight(block + 90), 0x0000000100000002ull);
  EXPECT_EQ(GetFour(block + 98), 0x0BADC0DEu);
  EXPECT_EQ(GetEight(block + 102), 0x1122334455667788ull);
  EXPECT_EQ(GetFour(block + 110), 0x99AABBCCu);

  Hdr h(7, 1);
  Attrib a{};
  memset(&a.dep, 0x55, sizeof a.dep);  // must be cleared first
  EXPECT_EQ(transSrvAttribDep(h.get(), &a, block, ATTRIBDEP_LEN), 0);
  AttribDep want = d;
  want.reserved = 0;
  want.allocKB = 7;
  EXPECT_EQ(a.dep.depType, want.depType);
  EXPECT_EQ(a.dep.inode, want.inode);
  EXPECT_EQ(a.dep.mode, want.mode);
  EXPECT_EQ(a.dep.uid, want.uid);
  EXPECT_EQ(a.dep.gid, want.gid);
  EXPECT_EQ(a.dep.mtime, want.mtime);
  EXPECT_EQ(a.dep.ctime, want.ctime);
  EXPECT_EQ(a.dep.aclSize, want.aclSize);
  EXPECT_EQ(a.dep.reserved, 0u);
  EXPECT_EQ(a.dep.atime, want.atime);
  EXPECT_EQ(a.dep.allocKB, 7ull);
  EXPECT_EQ(a.dep.extSize, want.extSize);
  EXPECT_EQ(a.dep.extValue, want.extValue);
  EXPECT_EQ(memcmp(a.dep.carried, want.carried, sizeof want.carried), 0);
  EXPECT_EQ(a.dep.aclChecksum, want.aclChecksum);
  EXPECT_EQ(a.dep.rdevMajor, want.rdevMajor);
  EXPECT_EQ(a.dep.rdevMinor, want.rdevMinor);
  EXPECT_EQ(a.dep.xattrByte, want.xattrByte);
  EXPECT_EQ(a.dep.tagCcsid, want.tagCcsid);
  EXPECT_EQ(a.dep.tagFlags, want.tagFlags);
  EXPECT_EQ(a.dep.xattrSize, want.xattrSize);
  EXPECT_EQ(a.dep.xattrChecksum, want.xattrChecksum);
  EXPECT_EQ(a.stateFlags & ATTRIB_STATE_DOWNLEVEL, 0u);
}

TEST(AttribDep, OlderBlockVersionsReadOnlyTheirFields) {
  struct Case {
    unsigned char version;
    // By these rows rdev is read from version 2 on, tag at 5, xattr at 7 but not at 5, and ext at
    // 8.
    bool rdev, tag, xattr, ext;
  } kCases[] = {
      {1, false, false, false, false}, {2, true, false, false, false},
      {4, true, false, false, false},  {5, true, true, false, false},
      {7, true, true, true, false},    {8, true, true, true, true},
      {9, true, true, true, true},  // unknown newer version: read as 8
  };
  AttribDep d = fullRecord();
  for (const Case& c : kCases) {
    unsigned char block[ATTRIBDEP_LEN];
    transCliAttribDep(block, &d);
    // The block was packed in full, so the later fields are present and non-zero; just this byte
    // tells the reader to leave them out.
    block[0] = c.version;
    for (unsigned char major : {5, 6, 7}) {
      Hdr h(major, 1);
      Attrib a{};
      transSrvAttribDep(h.get(), &a, block, ATTRIBDEP_LEN);
      int v = c.version;
      EXPECT_EQ(a.dep.depType, c.version > 8 ? 8 : c.version) << v;
      EXPECT_EQ(a.dep.inode, d.inode) << v;
      // Expected even from version 1, although it lies at offset 77, behind the rdev pair that
      // version 1 lacks.
      EXPECT_EQ(a.dep.xattrByte, d.xattrByte) << v;
      EXPECT_EQ(a.dep.rdevMajor, c.rdev ? d.rdevMajor : 0u) << v;
      EXPECT_EQ(a.dep.rdevMinor, c.rdev ? d.rdevMinor : 0u) << v;
      EXPECT_EQ(a.dep.tagCcsid, c.tag ? d.tagCcsid : 0) << v;
      EXPECT_EQ(a.dep.tagFlags, c.tag ? d.tagFlags : 0) << v;
      EXPECT_EQ(a.dep.xattrSize, c.xattr ? d.xattrSize : 0ull) << v;
      EXPECT_EQ(a.dep.xattrChecksum, c.xattr ? d.xattrChecksum : 0u) << v;
      EXPECT_EQ(a.dep.extSize, c.ext ? d.extSize : 0ull) << v;
      EXPECT_EQ(a.dep.extValue, c.ext ? d.extValue : 0u) << v;
    }
  }
}

TEST(AttribDep, OldFormBlock) {
  unsigned char block[ATTRIBDEP_OLD_LEN];
  const unsigned words[] = {11, 040755, 1001, 2002, 1600000000, 1600000001, 12};
  for (int i = 0; i < 7; ++i) SetFour(block + 4 * i, words[i]);
  struct Case {
    // Header pairs that must go with the old form; the tests of the newer block use client 1 with
    // majors 5 to 7.
    unsigned char major, client;
    // The size in KB, rounded up: 1025 gives 2 and 1024 gives 1. The largest size catches a reader
    // that adds 1023 before the shift, which would wrap round and give 0.
    unsigned long long size, allocKB;
  } kCases[] = {
      {4, 1, 1025, 2},
      {7, 2, 1024, 1},
      {3, 0, 0, 0},
      {8, 1, ~0ull, (~0ull >> 10) + 1},
  };
  for (const Case& c : kCases) {
    Hdr h(c.major, c.client);
    Attrib a{};
    // The old block carries no allocation, so the reader derives it from the size, which must be
    // set before the call.
    a.size = c.size;
    EXPECT_EQ(transSrvAttribDep(h.get(), &a, block, ATTRIBDEP_OLD_LEN), 0);
    // The old block has no version byte, yet the record comes out as 8; the state flag is what
    // still marks it as old.
    EXPECT_EQ(a.dep.depType, 8);
    EXPECT_NE(a.stateFlags & ATTRIB_STATE_DOWNLEVEL, 0u);
    EXPECT_EQ(a.dep.allocKB, c.allocKB) << c.size;
    EXPECT_EQ(a.dep.inode, 11u);
    EXPECT_EQ(a.dep.mode, 040755u);
    EXPECT_EQ(a.dep.uid, 1001u);
    EXPECT_EQ(a.dep.gid, 2002u);
    EXPECT_EQ(a.dep.mtime, 1600000000u);
    EXPECT_EQ(a.dep.ctime, 1600000001u);
    EXPECT_EQ(a.dep.aclSize, 12u);
    EXPECT_EQ(a.dep.atime, 0u);
  }
}

TEST(AttribDep, ShortBlockIsNotReadPastItsLength) {
  AttribDep d = fullRecord();
  unsigned char block[ATTRIBDEP_LEN];
  // Packed in full, so the bytes behind the cut hold real values. The checksum lies at 65 to 68,
  // so a length of 69 just includes it, and the rdev pair that starts at 69 must stay 0.
  transCliAttribDep(block, &d);
  Hdr h(7, 1);
  Attrib a{};
  transSrvAttribDep(h.get(), &a, block, 69);  // up to the ACL checksum
  EXPECT_EQ(a.dep.aclChecksum, d.aclChecksum);
  EXPECT_EQ(a.dep.rdevMajor, 0u);
  EXPECT_EQ(a.dep.xattrByte, 0);
  EXPECT_EQ(a.dep.extSize, 0ull);
}

TEST(AttribDep, LocalBackupForm) {
  localBkupDepAttrib_t lb{};
  lb.version = 201;
  memcpy(lb.carried, "\x07\xEA\x0C\x15\x0C\x00\x01", 7);
  lb.size = 1;
  lb.attribByte = 4;
  lb.location = 5;
  lb.stateFlags = 0x0102;
  lb.backupType = 2;
  Attrib src{};
  // The local-backup record is laid over the start of dep. transCliAttribDep gets nothing but that
  // storage, so the record itself must tell it to write the 24-byte form.
  memcpy(&src.dep, &lb, sizeof lb);
  unsigned char block[ATTRIBDEP_LEN] = {};
  ASSERT_EQ(transCliAttribDep(block, &src.dep), 24);
  // Version 201 (0xC9) in byte 0, carried in 1 to 7, size in 8 to 15, then attribByte, location,
  // two bytes of stateFlags and four of backupType.
  const unsigned char want[24] = {0xC9, 0x07, 0xEA, 0x0C, 0x15, 0x0C, 0x00, 0x01, 0, 0, 0, 0,
                                  0,    0,    0,    1,    4,    5,    0x01, 0x02, 0, 0, 0, 2};
  EXPECT_EQ(memcmp(block, want, 24), 0);

  Hdr h(6, 1);
  Attrib a{};
  EXPECT_EQ(transSrvAttribDep(h.get(), &a, block, 24), 0);
  localBkupDepAttrib_t back;
  memcpy(&back, &a.dep, sizeof back);
  EXPECT_EQ(back.version, 201);
  EXPECT_EQ(back.size, 1ull);
  EXPECT_EQ(back.stateFlags, 0x0102);
  EXPECT_EQ(back.backupType, 2u);
  EXPECT_EQ(memcmp(back.carried, lb.carried, 7), 0);
}

TEST(AttribDep, CrossClientAttributesAreRefused) {
  AttribDep d = fullRecord();
  unsigned char block[8] = {};
  EXPECT_EQ(psCrossClientCnvtAttribs(&d, block, 8, 0, 2, 1), RC_CROSS_PLATFORM_ATTRIBS);
  // The refusal must also clear the caller's record.
  AttribDep zero{};
  EXPECT_EQ(memcmp(&d, &zero, sizeof d), 0);
}

TEST(ObjAttributes, OwnerGroupAndLocalChangeTime) {
  struct Case {
    const char* tz;
    uint8_t day, hour;  // of 2006-12-31 23:04:05 UTC in that zone
  } kCases[] = {{"UTC", 31, 23}, {"JST-9", 1, 8}};
  for (const Case& c : kCases) {
    {
      testsupport::TempDir dir;
      dir.setEnv("TZ", c.tz);
      tzset();
      AttribDep d{};
      d.uid = 0;
      // An id expected to have no name comes out in digits. It lies above the signed 32-bit range,
      // so a signed conversion would print -294967298.
      d.gid = 3999999998u;
      d.ctime = 1167606245;
      PSObjInfo info;
      memset(&info, 'x', sizeof info);
      psGetObjAttributes(&d, &info);
      EXPECT_STREQ(info.owner, "root");
      EXPECT_STREQ(info.group, "3999999998");
      // Year with the high byte first, month, day, hour, minute, second. The POSIX zone JST-9 is
      // nine hours ahead of UTC, so 23:04:05 on 31 December 2006 (0x07D6) becomes 08:04:05 on 1
      // January 2007 (0x07D7).
      const uint8_t want[7] = {0x07,
                               static_cast<uint8_t>(c.day == 1 ? 0xD7 : 0xD6),
                               static_cast<uint8_t>(c.day == 1 ? 1 : 12),
                               c.day,
                               c.hour,
                               4,
                               5};
      EXPECT_EQ(memcmp(&info.ctime, want, 7), 0) << c.tz;
    }
    tzset();
  }
  PSObjInfo info{};
  AttribDep d{};
  psGetObjAttributes(nullptr, &info);
  psGetObjAttributes(&d, nullptr);
  EXPECT_STREQ(info.owner, "");
}

}  // namespace
