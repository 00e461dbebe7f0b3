// diSendOption over stand-in sessions, with the working directory in a
// temporary tree: the data file lies beside it, named after it.
#include "diagent/agent/dioption.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/unicode.h"
#include "diagent/dicu/dicuopt.h"
#include "diagent/test/diclient.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing data file fails the
// comparison instead of throwing.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// send() puts the request here and the handler finds it through bufferOf. The copy has no bound of
// its own, so a request must stay within 1024 bytes.
unsigned char gBuf[1024];
std::vector<std::string> gSent;
std::vector<unsigned> gSentRc;  // the rc field as built (its low byte lies past the length)
char gAddr[] = "10.0.0.7";

unsigned char* bufferOf(Sess_o*) { return gBuf; }
int sendVerb(Sess_o*, unsigned char* verb) {
  // Bytes 8 to 11 hold the length, high byte first: 00 00 00 0F gives 15.
  const unsigned len = verb[8] << 24 | verb[9] << 16 | verb[10] << 8 | verb[11];
  gSent.emplace_back(reinterpret_cast<char*>(verb), len);
  // Read from the verb itself, since the copy just stored ends at byte 14 when the length is 15.
  gSentRc.push_back(verb[14] << 8 | verb[15]);
  return 0;
}
char* stringOf(Sess_o*, unsigned char id) { return id == SESS_SERVER_ADDRESS ? gAddr : nullptr; }

class SendOption : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
    work = dir.path() + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(chdir(work.c_str()), 0);
    // The backslash is an ordinary character in a Unix file name. The file is therefore called
    // "work\rvq.ini" and lies in the temporary directory itself, not inside work.
    dataFile = work + "\\rvq.ini";
    browser.sessGetBufferP = bufferOf;
    browser.sessSendVerb = sendVerb;
    server.sessGetString = stringOf;
    gSent.clear();
    gSentRc.clear();
  }
  // Runs before the members are destroyed, so the process has left the temporary tree by the time
  // dir goes.
  void TearDown() override { ASSERT_EQ(chdir(oldCwd), 0); }

  // The request in the browser's buffer, then the handler.
  int send(unsigned type, const std::string& key, const std::string& value) {
    const std::string v =
        ditest::Verb(0x1d000, 28).u16(12, 1).u16(14, type).ucs(16, key).ucs(20, value).bytes();
    memcpy(gBuf, v.data(), v.size());
    void* word = nullptr;
    return diSendOption(&server, &browser, &word);
  }
  // 0xFFFF stands for no answer at all, so a missing answer cannot pass for rc 0.
  unsigned answeredRc() const { return gSentRc.empty() ? 0xFFFF : gSentRc.back(); }

  testsupport::TempDir dir;
  char oldCwd[4096];
  std::string work, dataFile;
  Sess_o browser{}, server{};
};

TEST_F(SendOption, StoresTheSuppressFlagPerServerAddress) {
  struct Case {
    std::string value;
    int stored;
  };
  // Only the word TRUE, in any mix of case, stores 1; other texts and the empty one store 0.
  const Case cases[] = {{"TRUE", 1}, {"true", 1}, {"yes", 0}, {"", 0}, {"TrUe", 1}};
  for (const Case& c : cases) {
    gSent.clear();
    EXPECT_EQ(send(1, "ignored", c.value), 0);
    ASSERT_EQ(gSent.size(), 1u);
    // The length is given because the literal contains NULs. Bytes 4 to 7 are the answer's code
    // 0x1d100, and the final 00 is the high byte of the rc.
    std::string want("\x00\x00\x08\xA5\x00\x01\xD1\x00\x00\x00\x00\x0F\x00\x01\x00", 15);
    EXPECT_EQ(gSent[0], want) << c.value;  // 15 bytes: rc 0
    // Rewriting leaves one line for the server.
    EXPECT_EQ(slurp(dataFile), "10.0.0.7.supressPrompt=" + std::to_string(c.stored) + "\n");
    // Starting at -1 shows a read that stores nothing. The key "k" differs from the "ignored" that
    // was sent, so the key plays no part in finding the flag.
    int v = -1;
    EXPECT_EQ(dicuReadOption(&server, 1, "k", &v), 0);
    EXPECT_EQ(v, c.stored);
  }
}

TEST_F(SendOption, OtherTypesTouchNothing) {
  EXPECT_EQ(send(2, "k", "TRUE"), 0);
  EXPECT_EQ(answeredRc(), 0u);
  EXPECT_NE(access(dataFile.c_str(), F_OK), 0);
  int v = 7;
  EXPECT_EQ(dicuReadOption(&server, 2, "k", &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(dicuReadOption(&server, 1, "k", &v), 0);  // no file yet: 0
  EXPECT_EQ(v, 0);
  EXPECT_EQ(dicuWriteOption(&server, 1, nullptr, "TRUE"), 109);
  EXPECT_EQ(dicuReadOption(nullptr, 1, "k", &v), 109);
}

TEST_F(SendOption, OverlongTextsAreRefusedWithoutAnAnswer) {
  // 64 characters are still accepted for both texts. The value is not TRUE, so this leaves a 0 in
  // the file.
  EXPECT_EQ(send(1, std::string(64, 'k'), std::string(64, 'v')), 0);
  gSent.clear();
  EXPECT_EQ(send(1, std::string(65, 'k'), "TRUE"), 136);
  EXPECT_EQ(send(1, "k", std::string(65, 'v')), 136);
  EXPECT_TRUE(gSent.empty());
  // Still the 0 of the accepted request: had the TRUE with the 65-character key been stored, this
  // would be 1.
  EXPECT_EQ(slurp(dataFile), "10.0.0.7.supressPrompt=0\n");
}

TEST_F(SendOption, AFailedSaveIsAnswered165) {
  // The data file's directory takes no new file.
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  if (geteuid() == 0) {
    // root writes anyway: a directory in the data file's place cannot be replaced.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dataFile.c_str(), 0755), 0);
    // With an entry inside, the directory cannot be removed by a plain rmdir either.
    ASSERT_EQ(mkdir((dataFile + "/x").c_str(), 0755), 0);
  }
  // The handler itself returns 0: the failed save shows only in the answer's rc.
  EXPECT_EQ(send(1, "k", "TRUE"), 0);
  EXPECT_EQ(answeredRc(), 165u);
  // Write permission comes back so that the tree's entries can be deleted again.
  chmod(dir.path().c_str(), 0755);
}

}  // namespace
