#include <gtest/gtest.h>

#include <map>

#include "common/com/session.h"
#include "diagent/agent/diauth.h"

namespace {

std::map<unsigned char, unsigned char> gAttrs;
unsigned char getU8(Sess_o*, unsigned char id) { return gAttrs.count(id) ? gAttrs[id] : 0xEE; }
void setU8(Sess_o*, unsigned char id, unsigned char v) { gAttrs[id] = v; }

// What the relay's two results make of the browser session: every cell of
// the node (N) and user-id (U) results. 0xEE: the password state left as
// it was.
TEST(RelayResults, EveryCellOfTheNodeAndUserResults) {
  constexpr unsigned char kLeft = 0xEE;
  struct Case {
    int n, u;
    int r;
    unsigned char identity, state;
  } cases[] = {
      {0, 0, 0, 3, kLeft},     {52, 0, 0, 2, kLeft},    {61, 0, 137, 0, 0},
      {137, 0, 0, 2, kLeft},   {0, 52, 52, 3, 4},       {52, 52, 52, 3, 4},
      {61, 52, 137, 0, 0},     {137, 52, 52, 2, 3},     {0, 61, 0, 1, kLeft},
      {52, 61, 52, 1, 2},      {61, 61, 137, 0, 0},     {137, 61, 61, 2, 6},
      {0, 137, 0, 1, kLeft},   {52, 137, 52, 1, 2},     {61, 137, 137, 0, 0},
      {137, 137, 137, 0, 0},   {0, 75, 0, 1, kLeft},    {137, 74, 137, 0, 0},
  };
  Sess_o browser{};
  browser.sessGetUint8 = getU8;
  browser.sessSetUint8 = setU8;
  for (const Case& c : cases) {
    gAttrs.clear();
    EXPECT_EQ(diCombineAuthResults(&browser, c.n, c.u), c.r) << c.n << "/" << c.u;
    EXPECT_EQ(getU8(&browser, SESS_AUTH_STATE), c.identity) << c.n << "/" << c.u;
    EXPECT_EQ(getU8(&browser, SESS_AUTH_METHOD), c.state) << c.n << "/" << c.u;
  }
}

}  // namespace
