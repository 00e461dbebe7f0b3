/*
 * Sorts four file specs with qsort and nodeCompare and checks the result: /b comes first with one
 * delimiter, /a/b and /a/c follow in byte order, and /x/y/z with three delimiters comes last.
 */
#include "common/ba/restdest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/filem/fmname.h"

namespace {

TEST(NodeCompare, FewerDelimitersFirstThenBytewise) {
  std::vector<fileSpec_t*> nodes = {fmNewFileSpec("", "/x/y", "/z"), fmNewFileSpec("", "", "/b"),
                                    fmNewFileSpec("", "/a", "/c"), fmNewFileSpec("", "/a", "/b")};
  qsort(nodes.data(), nodes.size(), sizeof(fileSpec_t*), nodeCompare);
  std::vector<std::string> got;
  for (fileSpec_t* n : nodes) {
    got.push_back(std::string(n->hl) + n->ll);
    fmDeleteFileSpec(n);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"/b", "/a/b", "/a/c", "/x/y/z"}));
}

}  // namespace
