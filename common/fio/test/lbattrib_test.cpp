/*
 * Checks the conversion of a localBkupDepAttrib_t to and from its 24-byte network form. One test
 * encodes known values and decodes them again, one feeds bad arguments to the decoder, and one
 * starts from raw bytes and goes the other way. Multi-byte fields travel most significant byte
 * first.
 */
#include "common/fio/lbattrib.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/unx/rcodes.h"

namespace {

TEST(LbAttrib, NetworkForm) {
  localBkupDepAttrib_t lb{};
  lb.version = 201;
  memcpy(lb.carried, "\x01\x02\x03\x04\x05\x06\x07", 7);
  lb.size = 1;
  lb.attribByte = 0x11;
  lb.location = 0x22;
  lb.stateFlags = 0x3344;
  lb.backupType = 2;
  unsigned char net[LB_DEPATTR_LEN];
  ASSERT_EQ(lbDepAttibToNet(net, &lb), 24);
  const unsigned char want[24] = {0xC9, 1, 2, 3, 4,    5,    6,    7,    0, 0, 0, 0,
                                  0,    0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 2};
  EXPECT_EQ(memcmp(net, want, 24), 0);

  localBkupDepAttrib_t back{};
  ASSERT_EQ(lbNetToDepAttib(&back, net, 201), 0);
  EXPECT_EQ(memcmp(&back, &lb, sizeof lb), 0);
}

TEST(LbAttrib, WrongVersionOrNullIsRefused) {
  // The buffer's version byte 0xC8 is 200, the same as the version passed below, so the refusal
  // comes from 200 being unsupported and not from a mismatch between the two.
  unsigned char net[LB_DEPATTR_LEN] = {0xC8};
  localBkupDepAttrib_t lb;
  memset(&lb, 0x5A, sizeof lb);
  EXPECT_EQ(lbNetToDepAttib(&lb, net, 200), RC_INVALID_PARM);
  EXPECT_EQ(lb.version, 0x5A);  // untouched
  EXPECT_EQ(lbNetToDepAttib(nullptr, net, 201), RC_INVALID_PARM);
  EXPECT_EQ(lbNetToDepAttib(&lb, nullptr, 201), RC_INVALID_PARM);
}

TEST(LbAttrib, EveryByteLandsInItsPlace) {
  // Distinct bytes everywhere, high bits set, so a swapped or sign-extended
  // field shows.
  unsigned char net[LB_DEPATTR_LEN];
  // Byte i holds 0xE0 + i, so an expected value names its offsets: size covers bytes 8 to 15 and
  // must read 0xE8 to 0xEF.
  for (int i = 0; i < LB_DEPATTR_LEN; ++i) net[i] = static_cast<unsigned char>(0xE0 + i);
  net[0] = LB_DEPATTR_VERSION;
  localBkupDepAttrib_t lb{};
  ASSERT_EQ(lbNetToDepAttib(&lb, net, LB_DEPATTR_VERSION), 0);
  EXPECT_EQ(lb.version, 201);
  EXPECT_EQ(memcmp(lb.carried, net + 1, 7), 0);
  EXPECT_EQ(lb.size, 0xE8E9EAEBECEDEEEFull);
  EXPECT_EQ(lb.attribByte, 0xF0);
  EXPECT_EQ(lb.location, 0xF1);
  EXPECT_EQ(lb.stateFlags, 0xF2F3);
  EXPECT_EQ(lb.backupType, 0xF4F5F6F7u);
  unsigned char back[LB_DEPATTR_LEN];
  memset(back, 0, sizeof back);
  ASSERT_EQ(lbDepAttibToNet(back, &lb), LB_DEPATTR_LEN);
  EXPECT_EQ(memcmp(back, net, LB_DEPATTR_LEN), 0);
}

}  // namespace
