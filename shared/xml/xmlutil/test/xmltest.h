// Helpers of the XML library's tests: handles from a text, a handle's written
// text, and the locale every test of the program runs in unless it sets its
// own (ISO-8859-1, the code page the writer's output declares).
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <string>

#include "shared/xml/xmlutil/xmlparse.h"
#include "shared/xml/xmlutil/xmlutility.h"

namespace xmltest {

constexpr char kLatin1Locale[] = "de_DE.ISO-8859-1";
constexpr char kUtf8Locale[] = "de_DE.UTF-8";
constexpr char kHeader[] = "<?xml version='1.0' encoding='ISO-8859-1' ?>\n";

class PinnedLocale : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NE(setlocale(LC_ALL, kLatin1Locale), nullptr) << kLatin1Locale << " is not installed";
  }
};

inline ::testing::Environment* const kPinnedLocale =
    ::testing::AddGlobalTestEnvironment(new PinnedLocale);

// A read-mode handle on the parsed text; the parse must succeed.
inline cXML_Utility Parsed(const std::string& text) {
  cXML_Utility h(kXmlReadMode);
  EXPECT_TRUE(h.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  return h;
}

// A create-mode handle on a new document with the root.
inline cXML_Utility Created(const std::string& root) {
  cXML_Utility h(kXmlCreateMode);
  EXPECT_TRUE(h.CreateDocument(root));
  return h;
}

inline std::string Written(const cXML_Utility& h) {
  std::ostringstream out;
  h.SaveToStream(out);
  return out.str();
}

// The message of the cTextException that f throws ("" when it throws none).
template <class F>
std::string ThrownBy(F f) {
  try {
    f();
  } catch (const cTextException& e) {
    return e.what();
  }
  return "";
}

}  // namespace xmltest
