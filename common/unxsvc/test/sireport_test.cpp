#include "common/unxsvc/sireport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "common/testsupport/memstream.h"
#include "common/testsupport/tempdir.h"

namespace {

using testsupport::written;

const std::string kRule = std::string(79, '=') + "\n";

TEST(SiReport, SeparatorLinePiecesPrefixAndSuffix) {
  struct Case {
    const char* piece;
    unsigned count;
    const char* prefix;
    const char* suffix;
    const char* want;
  };
  const Case cases[] = {
      {"-", 3, nullptr, nullptr, "---\n"},  {"ab", 2, "<", ">", "<abab>\n"},
      {nullptr, 5, "<", nullptr, "<\n"},    {"-", 0, nullptr, ">", ">\n"},
      {nullptr, 0, nullptr, nullptr, "\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        written([&](FILE* f) { siWriteSeparatorLine(c.piece, c.count, c.prefix, c.suffix, f); }),
        c.want)
        << c.want;
}

TEST(SiReport, HeaderIsFramedByTwoRules) {
  EXPECT_EQ(written([](FILE* f) { siWriteHeader("ENV", f); }), kRule + "ENV\n" + kRule);

  wchar_t* buf = nullptr;
  size_t len = 0;
  FILE* out = open_wmemstream(&buf, &len);
  siWriteHeader(L"ENV", out);
  fclose(out);
  std::wstring w(buf, len);
  free(buf);
  EXPECT_EQ(w, std::wstring(79, L'=') + L"\nENV\n" + std::wstring(79, L'=') + L"\n");
}

TEST(SiReport, FileIsCopiedWholeThenAnEmptyLine) {
  testsupport::TempDir dir;
  std::string content = "first\n" + std::string(40000, 'x') + "\nlast\n";
  std::string path = dir.write("rvq.opt", content);
  EXPECT_EQ(written([&](FILE* f) { siWriteFile(path.c_str(), "r", f); }), content + "\n");
  std::wstring wpath(path.begin(), path.end());
  EXPECT_EQ(written([&](FILE* f) { siWriteFile(wpath.c_str(), "r", f); }), content + "\n");
}

TEST(SiReport, MissingFileIsNamedAndTheReportGoesOn) {
  testsupport::TempDir dir;
  std::string path = dir.file("none.log");
  EXPECT_EQ(written([&](FILE* f) { siWriteFile(path.c_str(), "r", f); }),
            "Unable to open file '" + path + "' (it may not exist)\n");
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The report carries the options files and the environment: only its owner
// may read it, whatever the umask or an earlier report's mode.
TEST(SiReport, ReportIsCreatedForItsOwnerOnly) {
  testsupport::TempDir dir;
  mode_t saved = umask(0);
  std::string fresh = dir.file("rvqinfo.txt");
  FILE* f = siOpenReport(fresh.c_str());
  umask(saved);
  ASSERT_NE(f, nullptr);
  fputs("new\n", f);
  fclose(f);
  EXPECT_EQ(modeOf(fresh), 0600u);

  std::string old = dir.write("old.txt", "an earlier, longer report\n");
  ASSERT_EQ(chmod(old.c_str(), 0644), 0);
  f = siOpenReport(old.c_str());
  ASSERT_NE(f, nullptr);
  fputs("new\n", f);
  fclose(f);
  EXPECT_EQ(modeOf(old), 0600u);
  EXPECT_EQ(testsupport::readFile(old), "new\n");
}

TEST(SiReport, ReportRefusesALinkOrAFifoAtItsName) {
  testsupport::TempDir dir;
  std::string target = dir.write("target", "keep\n");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  std::string link = dir.file("link.txt");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  errno = 0;
  EXPECT_EQ(siOpenReport(link.c_str()), nullptr);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(testsupport::readFile(target), "keep\n");
  EXPECT_EQ(modeOf(target), 0644u);

  std::string fifo = dir.file("fifo.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(siOpenReport(fifo.c_str()), nullptr);  // returns, does not wait for a reader
  EXPECT_EQ(modeOf(fifo), 0644u);
}

}  // namespace
