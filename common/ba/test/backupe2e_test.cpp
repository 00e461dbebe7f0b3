// Incremental backups of real trees through the backup controller into the
// stand-in server, and the engines fixture they stand on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/testsupport/enginefixture.h"

namespace {

using testsupport::EngineFixture;
using testsupport::StoredObject;

// hl + ll of every active version, with its stored bytes.
std::map<std::string, StoredObject> activeByName(const EngineFixture& f) {
  std::map<std::string, StoredObject> m;
  for (const StoredObject& o : f.storedObjects())
    if (o.state == 1) m[o.hl + o.ll] = o;
  return m;
}

// A stored data stream ends with the file's bytes (after its prefix).
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(EngineFixtureTest, StoresEveryObjectOfTheSampleTreeOnceWithItsBytes) {
  EngineFixture f(RVQSERVER_PATH);
  ASSERT_TRUE(f.ok()) << f.serverLog();
  const std::string root = f.makeTree("tree");
  ASSERT_FALSE(root.empty());
  size_t sent = 0;
  ASSERT_EQ(f.storeTree(root, "/", &sent), 0) << f.serverLog();
  EXPECT_EQ(sent, 1 + testsupport::sampleTreeEntries().size());
  const std::map<std::string, StoredObject> m = activeByName(f);
  EXPECT_EQ(m.size(), sent);
  EXPECT_EQ(f.storedObjects().size(), sent);
  for (const testsupport::TreeEntry& e : testsupport::sampleTreeEntries()) {
    auto it = m.find(root + "/" + e.path);
    ASSERT_NE(it, m.end()) << e.path;
    EXPECT_EQ(it->second.objType, e.kind == testsupport::TreeEntry::Dir ? 2u : 1u) << e.path;
    if (e.kind == testsupport::TreeEntry::File && e.size > 0)
      EXPECT_TRUE(endsWith(it->second.data, testsupport::sampleContent(e.path, e.size)))
          << e.path;
  }
}

}  // namespace
