#include "common/ba/preview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::TempDir;
using testsupport::readFile;

TEST(PreviewFile, ALinkPlantedAtTheNameIsRefusedAndItsTargetKept) {
  TempDir dir;
  const std::string target = dir.write("victim", "keep me\n");
  const std::string name = dir.file("rvqprev.txt");
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  FILE* f = nullptr;
  EXPECT_EQ(previewFileOpen(buf.data(), &f), RC_SYSTEM_RESOURCE);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(readFile(target), "keep me\n");
  EXPECT_EQ(std::string(buf.data()), name);  // the caller's buffer is put back
}

TEST(PreviewFile, AnOrdinaryFileIsTruncatedAndMissingDirectoriesAreMade) {
  TempDir dir;
  for (const std::string rel : {"rvqprev.txt", "a/b/rvqprev.txt"}) {
    const std::string name = dir.file(rel);
    if (rel == "rvqprev.txt") dir.write(rel, std::string(4096, 'x'));
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    FILE* f = nullptr;
    ASSERT_EQ(previewFileOpen(buf.data(), &f), 0) << rel;
    ASSERT_NE(f, nullptr);
    previewFileClose(&f);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(readFile(name).find('x'), std::string::npos) << rel;
  }
}

}  // namespace
