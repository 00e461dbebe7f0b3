// Shared set-up of the inter-client verb tests: the converters opened for a
// locale with a UCS-2 form of ASCII, and helpers that build received verbs.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "common/cu/iccuval.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/unicode.h"

class IccuVerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = setlocale(LC_ALL, "C.UTF-8") != nullptr ? "C.UTF-8" : "C";
    setlocale(LC_ALL, name);
    dir_.setEnv("LANG", name);
    psEnvInit(0);
    psNlsTerm();
    ASSERT_EQ(psNlsInit(), 0);
    buf_.assign(64 * 1024, 0);
  }
  void TearDown() override {
    psNlsTerm();
    setlocale(LC_ALL, saved_.c_str());
  }
  unsigned char* buf() { return buf_.data(); }
  unsigned length() { return GetFour(buf_.data() + ICCU_OFF_LENGTH); }
  // UCS-2 big-endian bytes of an ASCII text.
  static std::vector<unsigned char> ucs(const std::string& s) {
    std::vector<unsigned char> out;
    for (char c : s) {
      out.push_back(0);
      out.push_back(static_cast<unsigned char>(c));
    }
    return out;
  }
  // Starts a received verb of the given code and variable-area offset.
  void start(unsigned code, unsigned varOffset) { iccuInitVerb(buf(), code, varOffset, 1); }
  // Appends a UCS-2 text for the descriptor at descOffset.
  void addText(unsigned descOffset, unsigned varOffset, const std::string& s) {
    std::vector<unsigned char> u = ucs(s);
    unsigned total = length();
    memcpy(buf() + total, u.data(), u.size());
    SetTwo(buf() + descOffset, static_cast<unsigned short>(total - varOffset));
    SetTwo(buf() + descOffset + 2, static_cast<unsigned short>(u.size()));
    SetFour(buf() + ICCU_OFF_LENGTH, total + static_cast<unsigned>(u.size()));
  }

  std::string saved_ = setlocale(LC_ALL, nullptr);
  testsupport::TempDir dir_;
  std::vector<unsigned char> buf_;
};
