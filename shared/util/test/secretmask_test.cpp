#include <gtest/gtest.h>

#include <string>

#include "shared/util/secretmask.h"

TEST(SecretMask, SecretOptionValuesAndSecretOperandsAreHidden) {
  struct Case {
    const char* in;
    SecretOperands secret;
    const char* out;
  } const kCases[] = {
      {"q fi -password=secret", {}, "q fi -password=****"},
      {"q fi -PASS=\"a b\" x", {}, "q fi -PASS=**** x"},
      {"q vm -vmcpw=pw -vmcuser=u", {}, "q vm -vmcpw=**** -vmcuser=u"},
      {"-ICATP='x y z'\t-NODENAME=n", {}, "-ICATP=****\t-NODENAME=n"},
      {"-PASSWORD=open\"quote", {}, "-PASSWORD=****"},
      // two letters, a longer word and a value-less option are no secrets
      {"q fi -pa=x", {}, "q fi -pa=x"},
      {"q fi -passwordaccess=generate", {}, "q fi -passwordaccess=generate"},
      {"q fi -password", {}, "q fi -password"},
      {"s password=x", {}, "s password=x"},
      // operands counted past the options, quoted ones as one word
      {"set password old1 new22", {3, 2}, "set password **** ****"},
      {"set -tracefl=all password \"o l d\" -pass=x new22 more",
       {3, 2},
       "set -tracefl=all password **** -pass=**** **** more"},
      {"register node N1 pw1 contact=me", {4, 1}, "register node N1 **** contact=me"},
      {"register node N1", {4, 1}, "register node N1"},
      {"", {1, 1}, ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(maskSecrets(c.in, c.secret), c.out) << c.in;
  EXPECT_EQ(maskSecrets(nullptr), "");
}

TEST(SecretMask, SecretNamesFollowTheAbbreviationRule) {
  struct Case {
    const char* name;
    bool secret;
  } const kCases[] = {
      {"PAS", true}, {"password", true},   {"vmcpw", true},   {"ICATPASSWORD", true},
      {"PA", false}, {"PASSWORDS", false}, {"VMCPWX", false}, {"NODENAME", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(secretOptionName(c.name, std::string(c.name).size()), c.secret) << c.name;
}
