#include "common/nls/nlscat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/nls/test/nlstestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/pkmutex.h"
#include "common/unx/unicode.h"
#include "common/ut/globalrc.h"

namespace {

using nlstest::printed;

std::string storedText(const nlsMsg* m) { return std::string(m->text, m->textLen); }

class NlsCatTest : public ::testing::Test {
 protected:
  void SetUp() override { rvqLocale[0] = '\0'; }
  void TearDown() override {
    nlstest::stopMessages();
    rvqLocale[0] = '\0';
  }
  // A catalogue of the given entries as the English one, opened.
  void openEnglish(const std::string& entries, int capacity = 10) {
    ASSERT_TRUE(nlstest::makeCatalogue(dir, "en_US", entries));
    ASSERT_EQ(nlstest::startMessages(dir.path(), capacity), 0);
  }
  nlsMsg* get(unsigned n) {
    pkAcquireMutexNested(nls_mutex);
    nlsMsg* m = nlsGlobalObject.GetMsg(n);
    pkReleaseMutexNested(nls_mutex);
    nlsFlushReports();
    return m;
  }
  testsupport::TempDir dir;
};

// A response mark inside the identifier is no response part: the entry is
// read as a whole instead of cutting a negative length.
TEST_F(NlsCatTest, ResponseMarkInsideTheIdentifierIsNotAResponse) {
  openEnglish(std::string("2 QBS\x12") + "1234Ex\n");
  nlsMsg* m = get(2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(storedText(m), "QBS1234Ex");
}

TEST_F(NlsCatTest, BuiltCatalogueGivesSeveritiesByLetter) {
  ASSERT_EQ(nlstest::startMessages(nlstest::builtInstallDir()), 0);
  struct Case {
    int msg;
    unsigned char sev;
  };
  const Case cases[] = {{1036, NLS_SEV_E},  {1106, NLS_SEV_W}, {2218, NLS_SEV_I},
                        {11143, NLS_SEV_Z}, {9999, NLS_SEV_E}, {13381, NLS_SEV_I}};
  for (const Case& c : cases) EXPECT_EQ(nlGetMsgSev(c.msg), c.sev) << c.msg;
  EXPECT_TRUE(printed().empty());
}

TEST_F(NlsCatTest, MissingEnglishCatalogueGives610AndQBS0101E) {
  EXPECT_EQ(nlstest::startMessages(dir.path()), 610);
  ASSERT_EQ(printed().size(), 1u);
  EXPECT_EQ(printed()[0].first, NLS_SEV_E);
  EXPECT_EQ(printed()[0].second,
            "QBS0101E Unable to open English message repository 'rvqclientV3.cat'.\n");
}

TEST_F(NlsCatTest, TooLongInstallationDirectoryGives610) {
  std::string longDir(1024, 'd');
  EXPECT_EQ(nlstest::startMessages(longDir), 610);
  EXPECT_TRUE(printed().empty());
}

TEST_F(NlsCatTest, MissingMessageIsReportedEveryTimeAndNotCached) {
  openEnglish("1 QBS0001E \\001One\n");
  for (int round = 0; round < 2; ++round) {
    printed().clear();
    EXPECT_EQ(get(4242), nullptr);
    ASSERT_EQ(printed().size(), 1u);
    EXPECT_EQ(printed()[0].first, NLS_SEV_E);
    EXPECT_TRUE(std::regex_match(printed()[0].second,
                                 std::regex("QBS9999E nlscat\\.cpp\\(\\d+\\): Message No 4242 "
                                            "could not be found\\.\n")))
        << printed()[0].second;
  }
  EXPECT_EQ(nlGetMsgSev(4242), NLS_SEV_UNKNOWN);
}

TEST_F(NlsCatTest, EntriesAreSplitIntoIdentifierSeverityResponseAndBody) {
  openEnglish(
      "1 QBS1234E \\001Cannot open %s\n"
      "2 QBS1234Z \\001Cannot open %s\n"
      "3 QBS11573E \\001Five digits\n"
      "4 QBS0004I \\001Proceed?\\022yn\n"
      "5 QBS0005I \\001A\\022 far from the end\n"
      "6 QBS0006W \\001Tab\\tand \\020 pseudo-null\n");
  struct Case {
    unsigned msg;
    unsigned char sev;
    std::string text;
    std::string response;
  };
  const Case cases[] = {
      {1, NLS_SEV_E, "QBS1234E \001Cannot open %s", ""},
      {2, NLS_SEV_Z, "\001Cannot open %s", ""},
      {3, NLS_SEV_E, "QBS1573E \001Five digits", ""},
      {4, NLS_SEV_I, "QBS0004I \001Proceed?", "yn"},
      {5, NLS_SEV_I, "QBS0005I \001A\022 far from the end", ""},
      {6, NLS_SEV_W, std::string("QBS0006W \001Tab\tand \0 pseudo-null", 31), ""},
  };
  for (const Case& c : cases) {
    nlsMsg* m = get(c.msg);
    ASSERT_NE(m, nullptr) << c.msg;
    EXPECT_EQ(m->msgNum, c.msg);
    EXPECT_EQ(m->severity, c.sev) << c.msg;
    EXPECT_EQ(storedText(m), c.text) << c.msg;
    EXPECT_STREQ(m->response, c.response.c_str()) << c.msg;
  }
  char resp[8] = "x";
  EXPECT_EQ(nlresponse(4, resp), 0);
  EXPECT_STREQ(resp, "yn");
  EXPECT_EQ(nlresponse(1, resp), 0);
  EXPECT_STREQ(resp, "");
  EXPECT_EQ(nlresponse(77, resp), -1);
  EXPECT_EQ(printed().size(), 1u);  // the report of 77
}

TEST_F(NlsCatTest, BadEntriesGiveNoMessageAndNeverCrash) {
  openEnglish(
      "1 QBS0001M \\001Fallback letter\n"
      "2 QBS0002X \\001Unknown letter\n"
      "3 QBS0003E "
      "\\020\\016\\020\\020\\020\\013\\020\\001\\002\\003\\004\\005\\006\\007\\010\\011\\012\n"
      "4 QBS0004E \\001Writes %n memory\n"
      "5 QBS0005E \\020\\016\\020\\020\\020\\002\\020\\001\\020\\020%s\n"
      "6 QBS0006E \\020\\016\\020\\020\\020\\001\\020\\020\\001%s\\020a\\020b\n"
      "7 QBS0007E "
      "\\020\\016\\020\\020\\020\\002\\020\\020\\020\\020%s\\020\\020\\020%s\\020a\\020b\\020c\n"
      "8 QBS\n");
  struct Case {
    unsigned msg;
    bool reported;  // "is corrupted" printed
  };
  // 1: letter M; 2: unknown letter; 3: eleven inserts; 4: %n; 5: cut short;
  // 6: an integer descriptor with %s; 7: order bytes not a permutation; 8: no letter.
  const Case cases[] = {{1, false}, {2, true}, {3, true}, {4, true},
                        {5, true},  {6, true}, {7, true}, {8, true}};
  for (const Case& c : cases) {
    printed().clear();
    EXPECT_EQ(get(c.msg), nullptr) << c.msg;
    EXPECT_EQ(nlGetMsgSev((int)c.msg), NLS_SEV_UNKNOWN) << c.msg;
    if (!c.reported) {
      EXPECT_TRUE(printed().empty()) << c.msg;
      continue;
    }
    ASSERT_EQ(printed().size(), 2u) << c.msg;
    std::string want = "Message No " + std::to_string(c.msg) + " is corrupted.\n";
    EXPECT_EQ(printed()[0].second.substr(0, 9), "QBS9999E ") << c.msg;
    EXPECT_NE(printed()[0].second.find(want), std::string::npos) << printed()[0].second;
    char* text = nullptr;
    EXPECT_EQ(nlMessage(text, (int)c.msg, "x", 1, "y"), nullptr) << c.msg;
  }
}

TEST_F(NlsCatTest, CacheKeepsTheMostRecentlyUsedAndEvictsTheLeast) {
  std::string entries;
  for (int n = 1; n <= 12; ++n) entries += std::to_string(n) + " QBS000" + "0I \\001m\n";
  // Identifiers need not match the numbers for the reader.
  openEnglish(entries, 10);
  auto inCache = [](unsigned n) {
    nlsMsg* h = nlsGlobalObject.localCache;
    if (!h) return false;
    nlsMsg* e = h;
    do {
      if (e->msgNum == n) return true;
      e = e->next;
    } while (e != h);
    return false;
  };
  auto cacheSize = []() {
    unsigned c = 0;
    nlsMsg* h = nlsGlobalObject.localCache;
    if (!h) return c;
    nlsMsg* e = h;
    do {
      ++c;
      e = e->next;
    } while (e != h);
    return c;
  };
  for (unsigned n = 1; n <= 11; ++n) ASSERT_NE(get(n), nullptr);
  EXPECT_EQ(cacheSize(), 10u);
  EXPECT_FALSE(inCache(1));
  EXPECT_EQ(nlsGlobalObject.localCache->msgNum, 11);
  // Reading 1 again evicts the least recently used (2).
  ASSERT_NE(get(1), nullptr);
  EXPECT_TRUE(inCache(1));
  EXPECT_FALSE(inCache(2));
  EXPECT_EQ(cacheSize(), 10u);
  // A hit moves the entry to the head: A, B, A leaves B at the tail.
  ASSERT_NE(get(5), nullptr);
  ASSERT_NE(get(6), nullptr);
  nlsMsg* a = get(5);
  EXPECT_EQ(nlsGlobalObject.localCache, a);
  EXPECT_EQ(nlsGlobalObject.localCache->next->msgNum, 6);
  ASSERT_NE(get(12), nullptr);
  EXPECT_FALSE(inCache(3));  // the tail was 3
  EXPECT_TRUE(printed().empty());
}

// An entry whose conversions differ from what our source gives its callers is
// corrupted, in the English and in a translated catalogue alike: formatting it
// would read arguments that were never passed. Message 1482 takes one int,
// 1190 two texts, 1036 a text, an int and two texts.
TEST_F(NlsCatTest, EntryWhoseConversionsDifferFromTheSourceIsCorrupted) {
  const std::string kEntries =
      "1482 QBS1482E \\001code %s\n"            // a text where an int comes
      "1036 QBS1036E \\001%s %d %s %s %s %s\n"  // more conversions than arguments
      "1190 QBS1190E \\001%ld and %s\n"         // a long where a text comes
      "1191 QBS1191E \\001Only %s here\n"       // as the source: formatted
      "1192 QBS1192E \\020\\016\\020\\020\\020\\001\\020\\020\\001%d\\020<\\020>\n"  // ordered %d
                                                                                     // for a text
      "1193 QBS1193E \\020\\016\\020\\020\\020\\001\\020\\020\\020%s\\020<\\020>\n"  // ordered, as
                                                                                     // the source
      "4242 QBS4242E \\001%d, not ours\n";  // no such message in our source
  const std::string kGood = "1191 QBS1191E \\001english %s\n";
  for (bool translated : {false, true}) {
    SCOPED_TRACE(translated ? "translated" : "English");
    ASSERT_TRUE(nlstest::makeCatalogue(dir, "en_US", translated ? kGood : kEntries));
    if (translated) ASSERT_TRUE(nlstest::makeCatalogue(dir, "de_DE", kEntries));
    ASSERT_EQ(nlstest::startMessages(dir.path()), 0);
    if (translated) {
      snprintf(rvqLocale, sizeof rvqLocale, "de_DE");
      ASSERT_EQ(nlsGlobalObject.initMsgSys("de", NLS_CATALOG_NAME, ctCLBackup, 10,
                                           dir.path().c_str(), nullptr),
                0);
    }
    for (unsigned n : {1482u, 1036u, 1190u, 1192u}) {
      printed().clear();
      char* text = nullptr;
      EXPECT_EQ(nlsprintf(text, (int)n, "a", 2, "b", "c"), 0) << n;
      EXPECT_EQ(text, nullptr) << n;
      ASSERT_EQ(printed().size(), 1u) << n;
      EXPECT_TRUE(std::regex_match(printed()[0].second,
                                   std::regex("QBS9999E nlscat\\.cpp\\(\\d+\\): Message No " +
                                              std::to_string(n) + " is corrupted\\.\n")))
          << printed()[0].second;
    }
    printed().clear();
    char* text = nullptr;
    nlsprintf(text, 1191, "x");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "QBS1191E Only x here");
    rvqFree(text, __FILE__, __LINE__);
    nlsprintf(text, 1193, "y");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "QBS1193E <y>");
    rvqFree(text, __FILE__, __LINE__);
    nlsprintf(text, 4242, 5);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "QBS4242E 5, not ours");
    rvqFree(text, __FILE__, __LINE__);
    EXPECT_TRUE(printed().empty());
    nlstest::stopMessages();
    rvqLocale[0] = '\0';
  }
}

// Every message of the built catalogue takes what our source says its callers pass.
TEST_F(NlsCatTest, BuiltCatalogueMatchesTheRecordedSignatures) {
  ASSERT_EQ(nlstest::startMessages(nlstest::builtInstallDir()), 0);
  EXPECT_STREQ(nlsBuiltSignature(1036), "siss");
  EXPECT_STREQ(nlsBuiltSignature(1482), "i");
  EXPECT_EQ(nlsBuiltSignature(4242), nullptr);
  for (int n : {1036, 1190, 1482}) EXPECT_NE(nlGetMsgSev(n), NLS_SEV_UNKNOWN) << n;
  EXPECT_TRUE(printed().empty());
}

// A literal's bytes, the zeros inside it included.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// The signature letters by conversion, for both body forms.
TEST(NlsBodySignature, LettersByConversion) {
  struct Case {
    std::string body;
    bool ok;
    const char* sig;
  };
  const Case kCases[] = {
      {"\001%d %i %u %x %c %hd %5.2o", true, "iiiiiii"},
      {"\001%ld %lu %lld %qd %jd %zu %td", true, "llqqjzt"},
      {"\001%f %e %g %Lf %s %ls %lc %p 100%%", true, "fffFswWp"},
      {"\001%*d %-*.*s", true, "iiiis"},
      {"no form byte %s", true, "s"},
      {"\001%n", false, ""},
      // ordered: N=3, order 2 0 1: arguments take text positions 2, 0, 1
      {bytes("\0\016\0\0\0\003\002\0\001"
             "\0\001%d\0"
             "\0\0%ls\0"
             "\001\003%*f\0"
             "a\0b\0c\0d"),
       true, "ifiw"},
      {bytes("\0\016\0\0\0\001\0\0\0%p\0<\0>"), true, "p"},
      {bytes("\0\016\0\0\0\001\001"), false, ""},
  };
  for (const Case& c : kCases) {
    std::string sig;
    EXPECT_EQ(nlsBodySignature(c.body.data(), (unsigned)c.body.size(), sig), c.ok) << c.body;
    if (c.ok) EXPECT_EQ(sig, c.sig) << c.body;
  }
}

TEST_F(NlsCatTest, LocalCatalogueIsChosenByLanguageWithEnglishFallback) {
  ASSERT_TRUE(nlstest::makeCatalogue(dir, "en_US", "1 QBS0001I \\001english\n"));
  ASSERT_TRUE(nlstest::makeCatalogue(dir, "de_DE", "1 QBS0001I \\001deutsch\n"));
  ASSERT_TRUE(nlstest::makeCatalogue(dir, "fr_FR", "1 QBS0001I \\001francais\n"));
  ASSERT_TRUE(nlstest::makeCatalogue(dir, "Zh_TW", "1 QBS0001I \\001zh\n"));
  struct Case {
    const char* locale;
    const char* text;  // message 1 from the local catalogue
    bool warned;       // QBS0102W printed
    const char* usedLocale;
  };
  const Case cases[] = {
      {"de_DE", "QBS0001I deutsch", false, "de_DE"},
      {"de_DE.ISO8859-1", "QBS0001I deutsch", false, "de_DE.ISO8859-1"},
      {"fr", "QBS0001I francais", false, "fr"},
      {"zh_TW.BIG5", "QBS0001I zh", false, "zh_TW.BIG5"},
      {"xx", "QBS0001I english", false, "xx"},
      {"it_IT", "QBS0001I english", true, "en_US"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(nlstest::startMessages(dir.path()), 0);
    snprintf(rvqLocale, sizeof rvqLocale, "%s", c.locale);
    nlsReturnInfo_t info{};
    EXPECT_EQ(nlsGlobalObject.initMsgSys("de", NLS_CATALOG_NAME, ctCLBackup, 10, dir.path().c_str(),
                                         &info),
              0)
        << c.locale;
    char* text = nullptr;
    nlMessage(text, 1);
    ASSERT_NE(text, nullptr) << c.locale;
    EXPECT_STREQ(text, c.text) << c.locale;
    rvqFree(text, __FILE__, __LINE__);
    EXPECT_EQ(printed().size(), c.warned ? 1u : 0u) << c.locale;
    if (c.warned) {
      EXPECT_EQ(printed()[0].first, NLS_SEV_W);
      EXPECT_EQ(printed()[0].second, "QBS0102W Unable to open the message repository " +
                                         dir.path() + "/" + Language +
                                         "/rvqclientV3.cat. The American English repository "
                                         "will be used instead.\n");
    }
    EXPECT_STREQ(info.language, c.usedLocale) << c.locale;
    EXPECT_STREQ(rvqLocale, c.usedLocale) << c.locale;
    // The English catalogue stays reachable for one lookup at a time.
    nlEngsprintf(text, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "QBS0001I english");
    rvqFree(text, __FILE__, __LINE__);
    EXPECT_EQ(nlsGlobalObject.engSelect, 0);
    nlstest::stopMessages();
  }
}

TEST_F(NlsCatTest, LocaleCIsTakenAsEnglishWithoutWarning) {
  ASSERT_TRUE(nlstest::makeCatalogue(dir, "en_US", "1 QBS0001I \\001english\n"));
  dir.setEnv("LC_ALL", "C");
  ASSERT_EQ(nlstest::startMessages(dir.path()), 0);
  rvqLocale[0] = '\0';
  EXPECT_EQ(nlsGlobalObject.initMsgSys("de", NLS_CATALOG_NAME, ctCLBackup, 10, dir.path().c_str(),
                                       nullptr),
            0);
  EXPECT_TRUE(printed().empty());
  EXPECT_STREQ(rvqLocale, "en_US");
  EXPECT_NE(nlsGlobalObject.localCat, nlsGlobalObject.engCat);
}

TEST(NlsPseudoNull, RestorationByFirstByteAndFlag) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string P(1, '\x10');
  const Case cases[] = {
      // printf form: every 0x10 becomes 0
      {"\x01" + P + "a" + P, std::string("\x01\0a\0", 4)},
      // ordered form, flag 0x0E: bytes 2 and 3 restored, byte 1 is the flag itself
      {P + "\x0e" + P + P + P + "x", std::string("\0\x0e\0\0\0x", 6)},
      // flag without bits 2 and 1: bytes 2 and 3 stay
      {P + "\x08" + P + P + P + "x", std::string("\0\x08\x10\x10\0x", 6)},
      // an identifier first: from the fifth byte on
      {"QBS1" + P + "E", std::string("QBS1\0E", 6)},
  };
  for (const Case& c : cases) {
    std::string buf = c.in;
    ReplacePseudoNull(&buf[0], (unsigned)buf.size());
    EXPECT_EQ(buf, c.want);
  }
}

TEST_F(NlsCatTest, WithoutMessageSystemSeverityIsErrorAndNothingIsRead) {
  ASSERT_EQ(nlstest::startMessages(nlstest::builtInstallDir()), 0);
  nlsGlobalObject.termMsgSys();
  EXPECT_EQ(nls_mutex, nullptr);
  EXPECT_EQ(nlGetMsgSev(1036), NLS_SEV_E);
  char resp[8];
  EXPECT_EQ(nlresponse(1036, resp), -1);
  char* text = nullptr;
  EXPECT_EQ(nlMessage(text, 1036, "f", 1, "o"), nullptr);
  // A closed catalogue handle yields no message.
  nlInitMutex();
  pkAcquireMutexNested(nls_mutex);
  EXPECT_EQ(nlsGlobalObject.ReadMsg(1036, 0), nullptr);
  pkReleaseMutexNested(nls_mutex);
  nlsFlushReports();
  EXPECT_TRUE(printed().empty());  // that one goes to the error log only
  nlDestroyMutex();
}

// The catalogue source's entries: number -> body (the text after the
// identifier).
std::map<long, std::string> catalogueEntries() {
  std::map<long, std::string> entries;
  std::ifstream src(std::string(RVQ_SOURCE_DIR) + "/common/nls/en_US/rvqclientV3.src");
  std::string line;
  const std::regex entry("^(\\d+) QBS\\d+[A-Z] (.*)$");
  std::smatch m;
  while (std::getline(src, line))
    if (std::regex_match(line, m, entry)) entries[std::stol(m[1])] = m[2];
  return entries;
}

// The text of every source file of the programs and libraries (not tests or
// benchmarks), by path.
std::map<std::string, std::string> programSources() {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  const std::string root = RVQ_SOURCE_DIR;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    if (it->is_directory() &&
        (name == ".git" || name.rfind("build", 0) == 0 || name == "test" || name == "bench")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    out[p.string()] = ss.str();
  }
  return out;
}

// Every message number that the code passes to a message function, as a
// literal or as a named constant of a literal, has an entry in the catalogue
// source; so has every message of the return-code map.
TEST(NlsCatalogueSource, EveryPrintedMessageNumberHasAnEntry) {
  const std::map<long, std::string> entries = catalogueEntries();
  ASSERT_GT(entries.size(), 50u);
  const std::map<std::string, std::string> sources = programSources();

  // Named integer constants anywhere in the sources: name -> values (a name
  // may stand for another value in another unit; each must be a message).
  std::map<std::string, std::set<long>> constants;
  const std::regex constant("constexpr\\s+[\\w:\\s]*?\\b([A-Za-z_]\\w*)\\s*=\\s*(\\d+)u?\\s*;");
  for (const auto& [path, text] : sources) {
    std::istringstream lines(text);
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
      if (line.find("constexpr") != std::string::npos && std::regex_search(line, m, constant))
        constants[m[1]].insert(std::stol(m[2]));
  }

  // Function name -> index of the message-number argument.
  const std::pair<const char*, int> funcs[] = {
      {"nlprintf", 0},       {"nlfprintf", 1},     {"nlvfprintf", 1},   {"nlMessage", 1},
      {"nlsprintf", 1},      {"nlvsprintf", 1},    {"nlEngsprintf", 1}, {"nlEngvsprintf", 1},
      {"nlLogsprintf", 1},   {"nlLogvsprintf", 1}, {"nlLogMessage", 1}, {"trNlsPrintf", 2},
      {"trNlsLogPrintf", 3}, {"psLogNlsMsg", 0},   {"nlapimsg", 0},     {"nlGetMsgSev", 0},
      {"nlresponse", 0}};
  std::string names;
  for (auto& f : funcs) names += std::string(names.empty() ? "" : "|") + f.first;
  std::regex call("\\b(" + names + ")\\s*\\(");

  std::vector<std::string> missing;
  for (const auto& [path, text] : sources) {
    for (std::sregex_iterator m(text.begin(), text.end(), call), e; m != e; ++m) {
      int want = 0;
      for (auto& fn : funcs)
        if ((*m)[1] == fn.first) want = fn.second;
      // Split the argument list at top-level commas.
      size_t pos = (size_t)(m->position(0) + m->length(0));
      int depth = 0, index = 0;
      std::string arg;
      bool done = false;
      for (; pos < text.size() && !done; ++pos) {
        char c = text[pos];
        if (c == '"') {  // skip a string literal
          for (++pos; pos < text.size() && text[pos] != '"'; ++pos)
            if (text[pos] == '\\') ++pos;
          arg += "\"\"";
          continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && depth-- == 0) done = true;
        if ((c == ',' && depth == 0) || done) {
          if (index == want) break;
          ++index;
          arg.clear();
          continue;
        }
        arg += c;
      }
      if (index != want) continue;
      std::string a = std::regex_replace(arg, std::regex("^\\s+|\\s+$"), "");
      std::set<long> numbers;
      if (std::regex_match(a, std::regex("\\d+"))) numbers.insert(std::stol(a));
      else if (auto c = constants.find(a); c != constants.end()) numbers = c->second;
      for (long n : numbers)
        if (entries.count(n) == 0)
          missing.push_back(path + ": " + (*m)[1].str() + " " + a + " (" + std::to_string(n) + ")");
    }
  }
  // The return-code map's table: {lo, hi, first, last} rows.
  const std::string map = sources.at(std::string(RVQ_SOURCE_DIR) + "/common/ba/status/dccrcmap.cpp");
  const std::regex row("\\{(-?\\d+), (-?\\d+), (\\d+), (\\d+)\\}");
  for (std::sregex_iterator m(map.begin(), map.end(), row), e; m != e; ++m) {
    const long first = std::stol((*m)[3]), last = std::stol((*m)[4]);
    for (long n = std::min(first, last); n <= std::max(first, last); ++n)
      if (entries.count(n) == 0) missing.push_back("return-code map: " + std::to_string(n));
  }
  EXPECT_TRUE(missing.empty()) << [&] {
    std::string s;
    for (auto& x : missing) s += x + "\n";
    return s;
  }();
}

// Every entry says what happened in a text of its own: no stand-in text that
// only repeats a return code, and no sentence under two numbers, but for the
// messages that name one event under both of their numbers.
TEST(NlsCatalogueSource, EveryEntryHasATextOfItsOwn) {
  const std::map<long, std::string> entries = catalogueEntries();
  // Numbers that share one sentence on purpose: one return code's event as
  // the command-line client's, the agent's and the interface library's maps
  // each name it, or one event as it is logged and as it is shown.
  const std::set<std::set<long>> shared = {
      {201, 1062},          {282, 1503},        {302, 5028},          {322, 5064, 14034},
      {1000, 5111},         {1017, 5101},       {1076, 5056},         {1086, 5055, 14005},
      {1087, 5057, 14007},  {1089, 5077},       {1131, 5126},         {1201, 14029},
      {1227, 5062, 14009},  {1230, 14010},      {1232, 5059, 14012},  {1242, 5159, 14017},
      {1255, 5108, 14025},  {1271, 14039},      {1352, 5045, 11344},  {1360, 2101},
      {1811, 11552},        {5073, 14000},      {5097, 14047},        {5107, 14024},
      {14987, 15599},       {268, 1237},        {278, 5112},
  };
  const std::regex standIn("could not be completed \\(return codes? ");
  std::map<std::string, std::set<long>> bySentence;
  std::vector<std::string> faults;
  for (const auto& [n, body] : entries) {
    if (std::regex_search(body, standIn)) faults.push_back(std::to_string(n) + ": " + body);
    // A sentence: words, and no inserts (formats and labels may repeat).
    if (body.find('%') == std::string::npos && body.find(' ') != std::string::npos &&
        body.size() > 3 && body.compare(body.size() - 3, 3, ".\\n") == 0)
      bySentence[body].insert(n);
  }
  for (const auto& [sentence, numbers] : bySentence)
    if (numbers.size() > 1 && shared.count(numbers) == 0) {
      std::string list;
      for (long n : numbers) list += std::to_string(n) + " ";
      faults.push_back(list + "share: " + sentence);
    }
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string s;
    for (auto& x : faults) s += x + "\n";
    return s;
  }();
}

}  // namespace
