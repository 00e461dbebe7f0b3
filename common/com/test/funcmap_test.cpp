/*
 * Checks how single bits of a capability map are read, how a server's and an agent's map combine
 * into one answer with a reason, and how bit numbers turn into names. The tests walk tables of
 * cases. The combined test builds its maps with mapOf, while the numbering test writes raw bytes,
 * so that it does not lean on the same shift formula. Output variables are filled with marker
 * values beforehand, so a result that was not written shows up as a mismatch.
 */
#include "common/com/funcmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace {

// Clears the map before setting bits, so an empty list gives an empty map and bits of an earlier
// call do not survive. Bit 34 lands in byte 4 with mask 0x80 >> 2 = 0x20. A bit number must stay
// below 8 * FUNCMAP_BYTES, since nothing here checks it.
void mapOf(std::initializer_list<unsigned> bits, unsigned char (&map)[FUNCMAP_BYTES]) {
  memset(map, 0, sizeof map);
  for (unsigned b : bits) map[b / 8] |= static_cast<unsigned char>(0x80u >> (b % 8));
}

// Bit b is byte b / 8, mask 0x80 >> (b % 8); nothing lies beyond the map.
TEST(FuncMapTest, BitNumberingIsTopBitFirst) {
  struct Case {
    unsigned byte;
    unsigned char value;
    unsigned bit;  // the one bit set
  };
  const Case kCases[] = {{0, 0x80, 0}, {0, 0x01, 7}, {1, 0x40, 9}, {15, 0x01, 127}};
  for (const Case& c : kCases) {
    unsigned char map[FUNCMAP_BYTES] = {};
    map[c.byte] = c.value;
    // Asking for each bit, not just the set one, also catches a neighbour wrongly reported as set.
    for (unsigned b = 0; b < FUNCMAP_BITS; ++b)
      EXPECT_EQ(fmTestBit(map, b), b == c.bit ? 1 : 0) << "byte " << c.byte << " bit " << b;
  }
  // With each bit set, a 0 for an index past the end must come from the range check and not from a
  // clear bit.
  unsigned char full[FUNCMAP_BYTES];
  memset(full, 0xFF, sizeof full);
  EXPECT_EQ(fmTestBit(full, FUNCMAP_BITS), 0);
  EXPECT_EQ(fmTestBit(full, ~0u), 0);
  EXPECT_EQ(fmTestBit(nullptr, 0), 0);
}

// Direct sessions ask the server alone; behind the LAN-free proxy the agent
// must agree, except for the bits only the server serves (11, 27, 31).
TEST(FuncMapTest, LanFreeSessionsNeedTheAgentToo) {
  struct Case {
    int lanFree;
    unsigned bit;
    bool server, agent;
    int want;
    fmReason_t reason;
  };
  const Case kCases[] = {
      {0, 34, true, false, 1, FM_REASON_SERVER_HAS},
      {0, 34, false, true, 0, FM_REASON_SERVER_LACKS},
      {1, 34, true, true, 1, FM_REASON_BOTH_HAVE},
      {1, 34, false, true, 0, FM_REASON_SERVER_LACKS},
      {1, 34, true, false, 0, FM_REASON_AGENT_LACKS},
      {1, 34, false, false, 0, FM_REASON_BOTH_LACK},
      {1, 11, true, false, 1, FM_REASON_SERVER_HAS},
      {1, 27, true, false, 1, FM_REASON_SERVER_HAS},
      {1, 31, true, false, 1, FM_REASON_SERVER_HAS},
      {1, 27, false, true, 0, FM_REASON_SERVER_LACKS},
      {1, 28, true, false, 0, FM_REASON_AGENT_LACKS},
  };
  for (const Case& c : kCases) {
    unsigned char server[FUNCMAP_BYTES], agent[FUNCMAP_BYTES];
    mapOf({}, server);
    mapOf({}, agent);
    if (c.server) mapOf({c.bit}, server);
    if (c.agent) mapOf({c.bit}, agent);
    // 99 matches no expected reason, so a call that forgets to store one fails the second check.
    fmReason_t reason = static_cast<fmReason_t>(99);
    EXPECT_EQ(fmTestServerBit(server, agent, c.lanFree, c.bit, &reason), c.want)
        << c.lanFree << " bit " << c.bit;
    EXPECT_EQ(reason, c.reason) << c.lanFree << " bit " << c.bit;
  }
}

TEST(FuncMapTest, BitNamesAndUnnamedBits) {
  struct Case {
    bool server;
    unsigned bit;
    const char* want;
  };
  const Case kCases[] = {
      {true, 0, "dynamic node types"},
      {true, 11, "NRV client filename conversion"},
      {true, 31, "Archive Retention Protection "},
      {true, 36, "<unknown>"},
      {true, 40, "server version 5.5.0 support B/A transparent encryption"},
      {true, 41, "<unknown>"},
      {true, 126, "proxy enable"},
      {true, 127, "rbs"},
      {true, 128, "<unknown>"},
      {false, 2, "<unknown>"},
      {false, 15,
       "lanfree support, journal based backup, filelist backup/restore, cad controlled "
       "scheduler"},
      {false, 31, "client supports long name"},
      {false, 32, "<unknown>"},
  };
  for (const Case& c : kCases) {
    char out[FUNCMAP_NAME_SIZE];
    memset(out, 'x', sizeof out);
    if (c.server)
      ServerBitMapToString(c.bit, out);
    else
      ClientBitMapToString(c.bit, out);
    EXPECT_STREQ(out, c.want) << (c.server ? "server " : "client ") << c.bit;
  }
}

// A short buffer gets the start of the name, terminated; no room, no write.
TEST(FuncMapTest, NameIsCutToTheCallersBuffer) {
  char out[8];
  memset(out, 'x', sizeof out);
  // Six bytes hold the five letters of "proxy" and the terminator; out[6] is the first byte past
  // the stated size.
  ServerBitMapToString(126, out, 6);
  EXPECT_STREQ(out, "proxy");
  EXPECT_EQ(out[6], 'x');
  ClientBitMapToString(126, out, 0);
  // This is still the 'p' left by the previous call: with size 0 not even a terminator may be
  // written.
  EXPECT_EQ(out[0], 'p');
}

}  // namespace
