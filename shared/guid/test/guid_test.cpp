#include "shared/guid/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "common/mem/rvqmem.h"

namespace {

std::string toText(const rvqUuid_t& id) {
  char* t = nullptr;
  unsigned st = 1;
  guid_to_string(&id, &t, &st);
  EXPECT_EQ(st, guid_s_ok);
  std::string s = t ? t : "";
  dsFree(t);
  return s;
}

unsigned noAddress(uint8_t*) { return guid_s_no_address; }

}  // namespace

TEST(Guid, TextRoundTripAndForms) {
  rvqUuid_t id;
  unsigned st;
  guid_from_string("6ba7b810-9dad-11d1-80b4-00c04fd430c8", &id, &st);
  ASSERT_EQ(st, guid_s_ok);
  EXPECT_EQ(id.time_low, 0x6ba7b810U);
  EXPECT_EQ(id.time_mid, 0x9dad);
  EXPECT_EQ(id.time_hi_and_version, 0x11d1);
  EXPECT_EQ(id.clock_seq_hi_and_reserved, 0x80);
  EXPECT_EQ(id.node[5], 0xc8);
  EXPECT_EQ(toText(id), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");

  struct Case {
    const char* in;
    unsigned want;
  };
  const Case kCases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", guid_s_invalid_string},    // 35 characters
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c80", guid_s_invalid_string},  // 37 characters
      {"6ba7b810-9dad-11d1-zzb4-00c04fd430c8", guid_s_invalid_string},
      {"6ba7b810-9dad-11d1-e0b4-00c04fd430c8", guid_s_bad_version},  // reserved variant
      {"6ba7b8109dad.80.b4.00.c0.4f.d4.30.c8", guid_s_ok},           // old form
  };
  for (const Case& c : kCases) {
    guid_from_string(c.in, &id, &st);
    EXPECT_EQ(st, c.want) << c.in;
  }
  guid_from_string("6ba7b8109dad.80.b4.00.c0.4f.d4.30.c8", &id, &st);
  EXPECT_EQ(id.time_hi_and_version, 0);
  EXPECT_EQ(id.clock_seq_low, 0xb4);

  guid_from_string("", &id, &st);
  EXPECT_EQ(st, guid_s_ok);
  EXPECT_EQ(guid_is_nil(&id, &st), 1);
  guid_to_string(&id, nullptr, &st);
  EXPECT_EQ(st, guid_s_ok);
}

TEST(Guid, NameBasedMatchesVersion3) {
  rvqUuid_t dns, id;
  unsigned st;
  guid_from_string("6ba7b810-9dad-11d1-80b4-00c04fd430c8", &dns, &st);
  const char* name = "www.example.com";
  guid_create_from_name(&id, &dns, reinterpret_cast<const unsigned char*>(name),
                        unsigned(strlen(name)), &st);
  ASSERT_EQ(st, guid_s_ok);
  EXPECT_EQ(toText(id), "5df41881-3aed-3515-88a7-2f4a814cf09e");
}

TEST(Guid, CompareEqualHash) {
  rvqUuid_t a, b, nil;
  unsigned st;
  guid_from_string("00000001-0000-1000-8000-000000000000", &a, &st);
  guid_from_string("00000002-0000-1000-8000-000000000000", &b, &st);
  guid_create_nil(&nil, &st);
  EXPECT_EQ(guid_compare(&a, &b, &st), -1);
  EXPECT_EQ(guid_compare(&b, &a, &st), 1);
  EXPECT_EQ(guid_compare(&a, &a, &st), 0);
  EXPECT_EQ(guid_compare(&nil, nullptr, &st), 0);
  EXPECT_EQ(guid_compare(nullptr, &a, &st), -1);
  EXPECT_EQ(guid_equal(&a, &a, &st), 1);
  EXPECT_EQ(guid_equal(&a, &b, &st), 0);
  EXPECT_EQ(guid_hash(&nil, &st), 0);
  EXPECT_NE(guid_hash(&a, &st), guid_hash(&b, &st));
}

TEST(Guid, TimeBasedAreUniqueVersion1EvenWithinOneTick) {
  // Far more identifiers than one clock tick's adjustments: the generator must
  // wait for the clock rather than repeat a time.
  std::set<std::tuple<uint32_t, uint16_t, uint16_t, uint8_t, uint8_t>> seen;
  const int kCount = 40000;
  for (int i = 0; i < kCount; ++i) {
    rvqUuid_t id;
    unsigned st;
    guid_create(&id, &st);
    if (st == guid_s_no_address) GTEST_SKIP() << "no IPv4 interface that is up on this machine";
    ASSERT_EQ(st, guid_s_ok);
    EXPECT_EQ(id.time_hi_and_version & 0xF000, 0x1000);
    EXPECT_EQ(id.clock_seq_hi_and_reserved & 0xC0, 0x80);
    EXPECT_EQ(id.node[4], 0xAA);
    EXPECT_EQ(id.node[5], 0x77);
    seen.insert({id.time_low, id.time_mid, id.time_hi_and_version, id.clock_seq_hi_and_reserved,
                 id.clock_seq_low});
  }
  EXPECT_EQ(seen.size(), size_t(kCount));
}

TEST(Guid, NoUsableInterfaceGivesNoAddress) {
  guidSetAddressSource(noAddress);
  rvqUuid_t id;
  unsigned st;
  guid_create(&id, &st);
  EXPECT_EQ(st, guid_s_no_address);
  guidSetAddressSource(nullptr);
}
