#include "common/fio/lbattrib.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/ut/rcodes.h"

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
  const unsigned char want[24] = {0xC9, 1, 2, 3, 4, 5, 6, 7, 0,    0,    0,    0,
                                  0,    0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 2};
  EXPECT_EQ(memcmp(net, want, 24), 0);

  localBkupDepAttrib_t back{};
  ASSERT_EQ(lbNetToDepAttib(&back, net, 201), 0);
  EXPECT_EQ(memcmp(&back, &lb, sizeof lb), 0);
}

TEST(LbAttrib, WrongVersionOrNullIsRefused) {
  unsigned char net[LB_DEPATTR_LEN] = {0xC8};
  localBkupDepAttrib_t lb;
  memset(&lb, 0x5A, sizeof lb);
  EXPECT_EQ(lbNetToDepAttib(&lb, net, 200), RC_INVALID_PARM);
  EXPECT_EQ(lb.version, 0x5A);  // untouched
  EXPECT_EQ(lbNetToDepAttib(nullptr, net, 201), RC_INVALID_PARM);
  EXPECT_EQ(lbNetToDepAttib(&lb, nullptr, 201), RC_INVALID_PARM);
}

}  // namespace
