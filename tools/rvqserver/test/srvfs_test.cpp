// The stand-in server's file-space answers, through the client's own
// builders and readers over a real connection.
#include <gtest/gtest.h>

#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/test/srvinvclient.h"

namespace srvtest {
namespace {

using SrvFsTest = InvClientTest;

TEST_F(SrvFsTest, AddedFileSpacesAreListedByPatternWithTheirFields) {
  const uint32_t home = addFs("/home");
  const uint32_t work = addFs("/homework");
  const uint32_t var = addFs("/var");
  ASSERT_NE(home, 0u);
  EXPECT_NE(work, 0u);
  EXPECT_NE(var, 0u);
  EXPECT_NE(home, work);
  EXPECT_NE(work, var);

  // The client sends "/home*" as "/home" and 0x18 and the node upper-cased.
  int end = 0;
  std::vector<FsSeen> seen = listFs("node1", "/home*", &end);
  EXPECT_EQ(end, RC_FINISHED);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "/home");
  EXPECT_EQ(seen[0].fsID, home);
  EXPECT_EQ(seen[0].type, "EXT4");
  EXPECT_EQ(seen[0].info, std::string("\1\2\3\4\5\6\7\10", 8));
  EXPECT_EQ(seen[0].delimiter, '/');
  EXPECT_EQ(seen[1].name, "/homework");

  // Nothing matched: the server's vote 2, reason 2.
  seen = listFs(nullptr, "/nothing*", &end);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(end, RC_SRV_NO_MATCH);
}

// The server grants no access rules: another node's file spaces stay out of
// a query that names that node.
TEST_F(SrvFsTest, AQueryNamingAnotherNodeFindsNothingOfIt) {
  endSession();
  server.reset();
  {
    std::unique_ptr<SrvStore> store;
    std::unique_ptr<SrvInventory> inv;
    std::string why;
    ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
    ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), 0) << why;
    SrvFileSpace other;
    other.node = "NODE2";
    other.name = "/home";
    other.fsType = "EXT4";
    unsigned id = 0;
    ASSERT_EQ(inv->addFileSpace(other, &id), 0);
  }
  ASSERT_NO_FATAL_FAILURE(start(invProfile()));
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();

  int end = 0;
  EXPECT_TRUE(listFs("node2", "/home*", &end).empty());
  EXPECT_EQ(end, RC_SRV_NO_MATCH);
}

TEST_F(SrvFsTest, AddingANameTheNodeHasIsRefusedWith19) {
  ASSERT_NE(addFs("/home"), 0u);
  EXPECT_EQ(cuFSAdd(sess, "/home", "EXT4", nullptr, 0, '/', 0, 0, 0), RC_FS_EXISTS);
  int end = 0;
  EXPECT_EQ(listFs(nullptr, "/home", &end).size(), 1u);
}

TEST_F(SrvFsTest, UpdateChangesWhatItsActionVectorNames) {
  const uint32_t id = addFs("/data");
  ASSERT_NE(id, 0u);
  ASSERT_NE(addFs("/other"), 0u);
  const uint64_t occupancy = 77;
  // Occupancy is not in the vector: only the type and the name change.
  ASSERT_EQ(cuFSUpd(sess, id, FSUPD_NAME | FSUPD_TYPE, "/data2", "XFS", nullptr, 0, nullptr,
                    &occupancy, nullptr, 0),
            0);
  int end = 0;
  std::vector<FsSeen> seen = listFs(nullptr, "/data*", &end);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "/data2");
  EXPECT_EQ(seen[0].fsID, id);
  EXPECT_EQ(seen[0].type, "XFS");
  EXPECT_EQ(seen[0].info, std::string("\1\2\3\4\5\6\7\10", 8));

  // A rename onto another file space's name would give one name two ids.
  EXPECT_EQ(
      cuFSUpd(sess, id, FSUPD_NAME, "/other", nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0),
      RC_FS_EXISTS);
  EXPECT_EQ(listFs(nullptr, "/data2", &end).size(), 1u);
}

}  // namespace
}  // namespace srvtest
