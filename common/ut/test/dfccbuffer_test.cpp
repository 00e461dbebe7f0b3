/*
 * Checks that bytes left to read run from cursor to length, and bytes left to write from cursor to
 * capacity.
 */
#include "common/ut/dfccbuffer.h"

#include <gtest/gtest.h>

namespace {

TEST(DFccBuffer, EmptyBufferHasNothingToReadOrWrite) {
  DFccBuffer b(0);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.BytesLeftToWrite(), 0u);
  EXPECT_EQ(b.BytesLeftToRead(), 0u);
}

TEST(DFccBuffer, CursorAndLengthGiveTheBytesLeft) {
  DFccBuffer b(64);
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(b.capacity, 64u);
  EXPECT_EQ(b.cursor, b.data);
  EXPECT_EQ(b.IsBufferReadOnly(), 0);
  b.length = 40;
  b.cursor = b.data + 10;
  // Reading stops at length, 40 - 10 = 30, while writing may overwrite up to capacity, 64 - 10 =
  // 54.
  EXPECT_EQ(b.BytesLeftToRead(), 30u);
  EXPECT_EQ(b.BytesLeftToWrite(), 54u);
  b.SetBufferReadOnly();
  EXPECT_EQ(b.IsBufferReadOnly(), 1);
  b.SetBufferWriteOnly();
  EXPECT_EQ(b.IsBufferReadOnly(), 0);
  b.ResetBuffer();
  EXPECT_EQ(b.cursor, b.data);
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(b.BytesLeftToRead(), 0u);
  EXPECT_EQ(b.BytesLeftToWrite(), 64u);
}

}  // namespace
