/*
 * Spot-checks single entries of the EBCDIC to ASCII table, including codes that map to themselves.
 */
#include "common/string/cvtcharset.h"

#include <gtest/gtest.h>

namespace {

TEST(EbcdicToAscii, Entries) {
  struct Case {
    unsigned char ebcdic, ascii;
  } kCases[] = {
      {0x40, ' '},  {0xC1, 'A'},  {0xE9, 'Z'},  {0x81, 'a'},
      {0xF0, '0'},  {0xF9, '9'},  {0x4B, '.'},  {0x61, '/'},
      {0x5C, '*'},  {0x6F, '?'},  {0x18, 0x18}, {0x19, 0x19},  // wildcard markers stay
      {0xB0, 0xB5}, {0xBA, 0x8D}, {0xBB, 0xD9},                // the system's own positions
      {0x00, 0x00}, {0xFF, 0xFF},
  };
  // The cast makes a failure print the code as a number, not as a raw character.
  for (const Case& c : kCases) EXPECT_EQ(ebcdictoascii[c.ebcdic], c.ascii) << int(c.ebcdic);
}

}  // namespace
