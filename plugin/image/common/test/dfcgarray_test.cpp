#include "plugin/image/common/dfcgarray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

void fillInt(void* item, void* data, int) { *static_cast<int*>(item) = *static_cast<int*>(data); }
dsCompare_t cmpInt(void* item, void* key) {
  int a = *static_cast<int*>(item), b = *static_cast<int*>(key);
  return a == b ? 0 : a > b ? 1 : 2;
}

TEST(DFcgArray, GrowsByFiveAndReusesTheLowestFreeSlot) {
  DFcgArray a;
  EXPECT_TRUE(a.IsEmpty());
  for (int i = 0; i < 10; ++i) {
    int v = 100 + i;
    EXPECT_EQ(a.InsertItem(&v, sizeof v, fillInt), i);
  }
  EXPECT_EQ(a.capacity(), 10);
  int v = 110;
  EXPECT_EQ(a.InsertItem(&v, sizeof v, fillInt), 10);
  EXPECT_EQ(a.capacity(), 15);
  EXPECT_EQ(a.DeleteItem(3), 0);
  EXPECT_EQ(a.GetItem(3), nullptr);
  v = 7;
  EXPECT_EQ(a.InsertItem(&v, sizeof v, fillInt), 3);
  EXPECT_EQ(*static_cast<int*>(a.GetItem(3)), 7);
  EXPECT_EQ(a.count(), 12);  // insertions, not used slots
  EXPECT_EQ(a.FindItem(&v, cmpInt), 3);
  int missing = 1;
  EXPECT_EQ(a.FindItem(&missing, cmpInt), -1);
}

TEST(DFcgArray, FreeAndOutsideSlotsAreRefused) {
  DFcgArray a;
  int v = 1;
  EXPECT_EQ(a.DeleteItem(0), 10);  // no slots yet
  EXPECT_EQ(a.UpdateItem(&v, 0, fillInt), 10);
  EXPECT_EQ(a.InsertItem(&v, sizeof v, fillInt), 0);
  EXPECT_EQ(a.DeleteItem(0), 0);
  EXPECT_EQ(a.DeleteItem(0), 10);
  EXPECT_EQ(a.UpdateItem(&v, 0, fillInt), 10);
  for (int i : {-1, 10, 1000}) EXPECT_EQ(a.GetItem(i), nullptr) << i;
  EXPECT_EQ(a.DeleteAllItems(), 0);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.capacity(), 10);
}

// Lookups run while insertions move the slot table.
TEST(DFcgArray, LookupsDuringGrowth) {
  DFcgArray a;
  int v = 42;
  ASSERT_EQ(a.InsertItem(&v, sizeof v, fillInt), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      void* p = a.GetItem(0);
      if (!p || *static_cast<int*>(p) != 42) ++bad;
    }
  });
  for (int i = 0; i < 500; ++i) a.InsertItem(&i, sizeof i, fillInt);
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(a.capacity(), 505);
}

}  // namespace
