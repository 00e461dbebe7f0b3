/*
 * Checks the stanza file readers and writers by putting small texts into a temporary directory and
 * comparing results and whole file contents. The fixture keeps the name of the current file in
 * path_, and the helpers for reading and writing all act on that file. write() sets the name
 * together with the text; a test that needs a missing or new file assigns path_ itself before
 * calling a helper. Writes are checked by reading the file back in full, so the place of the new
 * line, comments and untouched stanzas count as much as the value.
 */
#include "common/ut/psstanza.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::readFile;

class Stanza : public ::testing::Test {
 protected:
  // Sets path_ as well as the file, so callers can ignore the result and go straight on to get or
  // put.
  std::string write(const std::string& text) { return path_ = dir.write("kvrstats.ini", text); }
  char* path() { return path_.data(); }
  // psGetStanzaStringValue as a string; "(null)" for a null result.
  std::string get(const char* stanza, const char* key, const char* dflt = "") {
    // The functions take plain char pointers, hence the casts. The result belongs to the caller:
    // it is copied into the string before dsFree takes it, and a null result goes to dsFree too.
    char* v = psGetStanzaStringValue(const_cast<char*>(stanza), const_cast<char*>(key),
                                     const_cast<char*>(dflt), path());
    std::string s = v ? v : "(null)";
    dsFree(v);
    return s;
  }
  int put(const char* stanza, const char* key, const char* value) {
    return psPutStanzaStringValue(const_cast<char*>(stanza), const_cast<char*>(key),
                                  const_cast<char*>(value), path());
  }
  int putLines(const char* stanza, std::vector<const char*> lines) {
    // No count is passed, so the list needs a closing null pointer. The vector is taken by value,
    // so the caller's list does not grow.
    lines.push_back(nullptr);
    return psPutStanzaStrings(path(), const_cast<char*>(stanza), const_cast<char**>(lines.data()));
  }
  // psGetStanzaStrings: its code, and the lines joined by '|'.
  std::pair<int, std::string> getLines(const char* stanza, unsigned short maximum) {
    // One slot more than the maximum, for the null that ends a full list. The slots start as 1 and
    // the count as 99, so a null slot or a count of 0 seen later must have been written by the
    // call.
    std::vector<char*> lines(maximum + 1u, reinterpret_cast<char*>(1));
    unsigned short count = 99;
    int rc = psGetStanzaStrings(path(), const_cast<char*>(stanza), lines.data(), &count, maximum);
    std::string joined;
    if (rc == 0) {
      EXPECT_EQ(lines[count], nullptr);
      // The lines are allocated one by one; each is freed once its text is copied.
      for (unsigned i = 0; i < count; ++i) {
        joined += (i ? "|" : "") + std::string(lines[i]);
        dsFree(lines[i]);
      }
    } else {
      EXPECT_EQ(count, 0);
    }
    return {rc, joined};
  }
  testsupport::TempDir dir;
  std::string path_;
};

TEST_F(Stanza, ValuesAreFoundByNameAndKeyWithoutRegardToCase) {
  // The file holds two keys that look alike. "count =7" has the key "count " with its blank, so a
  // search for "count" passes over it and takes "  COUNT=  5", whose blanks before the key do not
  // matter.
  write(
      "; statistics\n"
      "[Other]\n"
      "count=1\n"
      "  [Alpha]  \n"
      "\n"
      "  ; count=9\n"
      "noequals\n"
      "count =7\n"
      "  COUNT=  5 \t\n"
      "empty=\n"
      "[Beta]\n"
      "last=no newline");
  // The default stands in for a missing key or stanza, not for an empty value: "empty=" gives null
  // even with a default, and so does a missing key whose default is the empty string.
  struct Case {
    const char* stanza;
    const char* key;
    const char* dflt;
    const char* want;
  } cases[] = {
      {"alpha", "count", "", "  5"},  // leading blanks kept, trailing white space dropped
      {"ALPHA", "Count", "", "  5"},
      {"alpha", "count ", "", "7"},  // the key keeps the blanks before its '='
      {"alpha", "missing", "dflt", "dflt"},
      {"alpha", "missing", "", "(null)"},
      {"alpha", "empty", "dflt", "(null)"},
      {"alpha", "last", "dflt", "dflt"},  // stanzas end at the next header
      {"beta", "last", "", "no newline"},
      {"gamma", "count", "dflt", "dflt"},
      {"lph", "count", "dflt", "dflt"},  // the name is matched in its brackets
  };
  for (const Case& c : cases)
    EXPECT_EQ(get(c.stanza, c.key, c.dflt), c.want) << c.stanza << "/" << c.key;

  // A missing file is not treated as a missing key: the default is ignored and null comes back,
  // while the profile call returns 0 and leaves the caller's buffer as it was.
  path_ = dir.file("missing.ini");
  EXPECT_EQ(get("alpha", "count", "dflt"), "(null)");
  char out[STANZA_VALUE_BUF] = "kept";
  EXPECT_EQ(GetPrivateProfileString(const_cast<char*>("alpha"), const_cast<char*>("count"),
                                    const_cast<char*>("d"), out, path()),
            0);
  EXPECT_STREQ(out, "kept");
}

TEST_F(Stanza, EnvironmentReferencesExpandInGetsOnly) {
  dir.setEnv("HOME", "/home/q");
  dir.setEnv("RVQ_STANZA_LONG", std::string(2000, 'L'));
  unsetenv("RVQ_STANZA_UNSET");
  // An unset variable expands to nothing, so "unset" becomes "y". A reference without its closing
  // brace runs to the end of the line and still expands, so "a${HOME" becomes "a/home/q".
  write(
      "[s]\n"
      "home=${HOME}/x\n"
      "unset=${RVQ_STANZA_UNSET}y\n"
      "two=${HOME}:${HOME}\n"
      "open=a${HOME\n"
      "long=${RVQ_STANZA_LONG}!\n");
  EXPECT_EQ(get("s", "home"), "/home/q/x");
  EXPECT_EQ(get("s", "unset"), "y");
  EXPECT_EQ(get("s", "two"), "/home/q:/home/q");
  EXPECT_EQ(get("s", "open"), "a/home/q");
  EXPECT_EQ(get("s", "long"), std::string(2000, 'L') + "!");  // grows past one line

  char out[STANZA_VALUE_BUF];
  char raw[STANZA_VALUE_BUF];
  // This reader returns the length and the unexpanded text: "${HOME}/x" is 9 characters.
  ASSERT_EQ(GetPrivateProfileString(const_cast<char*>("s"), const_cast<char*>("home"),
                                    const_cast<char*>(""), raw, path()),
            9);
  EXPECT_STREQ(raw, "${HOME}/x");
  // The call gets no buffer size, so the caller must offer room for STANZA_LINE_MAX characters and
  // the closing null.
  ExpandEnvironmentStrings(const_cast<char*>("${RVQ_STANZA_LONG}"), out);
  EXPECT_EQ(std::string(out), std::string(STANZA_LINE_MAX, 'L'));  // cut to its buffer
}

// A new value goes directly below the stanza header, spelled as the caller spelled the key, and
// the first line with that key goes. A second line with the same key stays: "x=0" survives the
// write of "x=9".
TEST_F(Stanza, ValueWritesPutTheValueFirstAndDropTheOldLine) {
  struct Case {
    const char* what;
    const char* before;  // null: no file
    const char* stanza;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"replace", "[Alpha]\ncount=5\n", "alpha", "COUNT", "6", "[Alpha]\nCOUNT=6\n"},
      {"new file", nullptr, "Alpha", "count", "6", "[Alpha]\ncount=6\n"},
      {"new stanza", "[a]\nx=1\n[b]\ny=2\n", "c", "z", "3", "[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n"},
      {"other stanzas untouched", "[a]\nx=1\n\n[b]\nx=2\n; end\n", "a", "x", "9",
       "[a]\nx=9\n\n[b]\nx=2\n; end\n"},
      {"comments and other keys kept", "[a]\n; why\ny=2\nx=1\n; more\nx=0\n", "a", "x", "9",
       "[a]\nx=9\n; why\ny=2\n; more\nx=0\n"},
      // A key that begins another key's name leaves that line alone.
      {"a longer key is another key", "[s]\nmaxPath=10\nmax=1\n", "s", "max", "2",
       "[s]\nmax=2\nmaxPath=10\n"},
  };
  for (const Case& c : cases) {
    // Each case has a file of its own, so a case without a starting text really meets no file.
    path_ = dir.file(std::string("v-") + c.what);
    if (c.before) dir.write(std::string("v-") + c.what, c.before);
    EXPECT_EQ(put(c.stanza, c.key, c.value), 1) << c.what;
    EXPECT_EQ(readFile(path_), c.after) << c.what;
  }

  // An empty key, an empty value and a null key are refused with 0, and the file must stay byte
  // for byte the same. Writes report 1 for success, unlike psGetStanzaStrings, where 0 is success.
  write("[s]\nx=1\n");
  EXPECT_EQ(put("s", "", "v"), 0);
  EXPECT_EQ(put("s", "x", ""), 0);
  EXPECT_EQ(psPutStanzaStringValue(const_cast<char*>("s"), nullptr, const_cast<char*>("v"), path()),
            0);
  EXPECT_EQ(readFile(path_), "[s]\nx=1\n");
  path_ = dir.file("no/such/dir.ini");
  EXPECT_EQ(put("s", "x", "1"), 0);
}

// A put that cannot write all of the new file says so and leaves the old one
// as it was.
TEST_F(Stanza, FailedWritesLeaveTheFileAsItWas) {
  const std::string before = "[a]\nx=1\n[b]\ny=2\n";  // 18 bytes
  const std::string big(64, 'v');
  struct Case {
    const char* what;
    const char* stanza;
    const char* key;
  } cases[] = {{"rewrite", "a", "x"}, {"new stanza", "c", "z"}};
  for (const Case& c : cases) {
    write(before);
    {
      // The limit has room for the old text but not for the 64 added characters, so the write
      // fails part of the way. The block ends the limit before the file is read and written again.
      logtest::FileSizeLimit limit(40);
      EXPECT_EQ(put(c.stanza, c.key, big.c_str()), 0) << c.what;
      EXPECT_EQ(putLines(c.stanza, {big.c_str()}), 0) << c.what;
    }
    EXPECT_EQ(readFile(path_), before) << c.what;
  }

  path_ = dir.file("new.ini");
  {
    // Four bytes do not even hold the header "[Alpha]", so the failed put must take its partly
    // written new file away again.
    logtest::FileSizeLimit limit(4);
    EXPECT_EQ(put("Alpha", "count", "6"), 0);
  }
  EXPECT_EQ(access(path(), F_OK), -1) << "no half-written file";

  // The new stanza does not join a last line that lacks its newline.
  write("[a]\nx=1");
  EXPECT_EQ(put("b", "y", "2"), 1);
  EXPECT_EQ(readFile(path_), "[a]\nx=1\n[b]\ny=2\n");
}

TEST_F(Stanza, StanzaWritesReplaceTheEntriesAndKeepComments) {
  // A stanza write replaces all entries and drops the blank line, while the comment stays and
  // moves below the new entries. References such as ${HOME} are stored unexpanded.
  write("[a]\nx=1\n; kept\n\ny=2\n[b]\nz=3\n");
  EXPECT_EQ(putLines("a", {"p=1", "q=${HOME}"}), 1);
  EXPECT_EQ(readFile(path_), "[a]\np=1\nq=${HOME}\n; kept\n[b]\nz=3\n");
  EXPECT_EQ(putLines("c", {"r=1"}), 1);
  EXPECT_EQ(readFile(path_), "[a]\np=1\nq=${HOME}\n; kept\n[b]\nz=3\n[c]\nr=1\n");
  path_ = dir.file("new.ini");
  EXPECT_EQ(putLines("n", {"a=1", "b=2"}), 1);
  EXPECT_EQ(readFile(path_), "[n]\na=1\nb=2\n");
}

TEST_F(Stanza, StanzaReads) {
  // Entries keep their leading blanks and lose trailing ones, so " a=1  " reads as " a=1".
  // Comments and blank lines do not count towards the maximum: s has three entries.
  write("[s]\n a=1  \n; c\n\nb=2\nc=3\n[t]\n[u]\n;only a comment\n");
  struct Case {
    const char* stanza;
    unsigned short maximum;
    int want;
    const char* lines;
  } cases[] = {
      {"s", 3, 0, " a=1|b=2|c=3"}, {"s", 2, RC_PATTERN_TOO_LONG, ""}, {"t", 5, RC_NOT_FOUND, ""},
      {"u", 5, RC_NOT_FOUND, ""},  {"x", 5, RC_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    auto [rc, lines] = getLines(c.stanza, c.maximum);
    EXPECT_EQ(rc, c.want) << c.stanza << " max " << c.maximum;
    EXPECT_EQ(lines, c.lines) << c.stanza << " max " << c.maximum;
  }

  std::vector<char*> slots(3, reinterpret_cast<char*>(1));
  // With room for two of the three entries the call returns 3 and hands out no lines: both slots
  // come back null, so there is nothing to free.
  EXPECT_EQ(GetPrivateProfileSection(const_cast<char*>("s"), slots.data(), path(), 2), 3);
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(slots[1], nullptr);

  path_ = dir.file("missing.ini");
  EXPECT_EQ(getLines("s", 5).first, RC_NOT_FOUND);
}

TEST_F(Stanza, LongLinesStopTheReaders) {
  // The first line is two characters over STANZA_LINE_MAX, the second exactly as long as allowed,
  // newline not counted.
  std::string longLine = "k=" + std::string(STANZA_LINE_MAX, 'v') + "\n";
  std::string fits = "f=" + std::string(STANZA_LINE_MAX - 2, 'v') + "\n";
  write("[a]\n" + fits + longLine + "[b]\nx=1\n");
  EXPECT_EQ(get("a", "f"), fits.substr(2, STANZA_LINE_MAX - 2));
  EXPECT_EQ(get("a", "k", "d"), "(null)");
  EXPECT_EQ(get("b", "x", "d"), "(null)");  // the search for b meets the long line
  // Reading the whole stanza fails although its first entry fits; no part of the list is handed
  // out.
  EXPECT_EQ(getLines("a", 5).first, RC_NOT_FOUND);

  FILE* f = fopen(path(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FindStanza(const_cast<char*>("A"), f), 1);
  EXPECT_EQ(FindStanza(const_cast<char*>("b"), f), 0);
  fclose(f);

  // A rewrite keeps the long line as it was.
  EXPECT_EQ(put("a", "f", "1"), 1);
  EXPECT_EQ(readFile(path_), "[a]\nf=1\n" + longLine + "[b]\nx=1\n");
}

TEST_F(Stanza, RoundTripWithEnvironmentReferences) {
  dir.setEnv("RVQ_STANZA_DIR", "/var/q");
  path_ = dir.file("kvrstats.ini");
  // Each put lands directly below the header, so "files", written second, stands above "lastDir"
  // in the file compared at the end.
  ASSERT_EQ(put("fileSystemStatistics./home", "lastDir", "${RVQ_STANZA_DIR}/last"), 1);
  ASSERT_EQ(put("fileSystemStatistics./home", "files", "12"), 1);
  ASSERT_EQ(putLines("fileSystemStatistics./usr", {"logDir=${RVQ_STANZA_DIR}/log", "files=3"}), 1);
  EXPECT_EQ(get("FILESYSTEMSTATISTICS./HOME", "lastdir"), "/var/q/last");
  EXPECT_EQ(get("fileSystemStatistics./home", "files"), "12");
  EXPECT_EQ(getLines("fileSystemStatistics./usr", 14),
            (std::pair<int, std::string>{0, "logDir=/var/q/log|files=3"}));
  EXPECT_EQ(readFile(path_),
            "[fileSystemStatistics./home]\nfiles=12\nlastDir=${RVQ_STANZA_DIR}/last\n"
            "[fileSystemStatistics./usr]\nlogDir=${RVQ_STANZA_DIR}/log\nfiles=3\n");
}

}  // namespace
