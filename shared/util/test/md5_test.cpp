#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/util/md5.h"

namespace {

std::string md5Hex(const std::string& in, size_t piece = std::string::npos) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  if (piece == std::string::npos) piece = in.size() ? in.size() : 1;
  for (size_t off = 0; off < in.size(); off += piece)
    MD5Update(&ctx, p + off, unsigned(std::min(piece, in.size() - off)));
  unsigned char d[16];
  MD5Final(d, &ctx);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(md5Hex(c.in), c.want) << c.in;
    EXPECT_EQ(md5Hex(c.in, 7), c.want) << "in pieces: " << c.in;
  }
}

TEST(Md5, FinalWipesContext) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char d[16];
  MD5Final(d, &ctx);
  MD5_CTX zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
}
