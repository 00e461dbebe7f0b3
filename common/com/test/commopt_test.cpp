/*
 * Checks how setCommInfo turns client options and explicit arguments into the settings of each
 * communication method, and how single settings are changed by id afterwards. Every method lays
 * its own structure over the same info block of the endpoint, so the tests read the results by
 * casting that block, and settings made for one method overwrite those of another. The fixture
 * fills in the few TCP options whose values the tests compare.
 */
#include "common/com/commopt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/mem/mempool.h"
#include "common/opt/clientopt.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

class CommOptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    pool = rvqpCreate(4, "commopt_test", __LINE__);
    ASSERT_GE(pool, 0);
    comm = commNewCommMethod(pool);
    ASSERT_NE(comm, nullptr);
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    opts->opt.TCPPORT = 1600;
    strcpy(opts->opt.TCPSERVERADDRESS, "server.example");
    opts->opt.TCPWINDOWSIZE = 63;
  }
  void TearDown() override {
    delete opts;
    rvqpDestroy(pool, "commopt_test", __LINE__);
  }
  // The view is meaningful only while the block holds TCP settings, that is, until another
  // method's settings are written.
  tcpCommInfo_t* tcp() { return reinterpret_cast<tcpCommInfo_t*>(commGetCommInfo(comm)); }
  int pool = -1;
  Comm_p* comm = nullptr;
  clientOptions* opts = nullptr;
};

TEST_F(CommOptTest, TcpSettingsComeFromTheOptionsUnlessPortOrAddressIsGiven) {
  unsigned char* lent = nullptr;
  // A null address and port 0 mean that neither is given, so both come from the options.
  ASSERT_EQ(setCommInfo(comm, opts, COMM_TCPIP, 1, nullptr, 0, 3, 1, &lent, nullptr, nullptr), 0);
  EXPECT_EQ(tcp()->serverPort, 1600);
  EXPECT_STREQ(tcp()->serverAddress, "server.example");
  EXPECT_EQ(tcp()->windowSize, 63);
  EXPECT_EQ(comm->poolCount, 3);
  EXPECT_EQ(comm->shmClientOwned, 1);
  EXPECT_EQ(comm->lentHolder, &lent);
  EXPECT_EQ(comm->sslRequest, 1);

  const std::string longAddress(100, 'a');
  ASSERT_EQ(setCommInfo(comm, opts, COMM_TCPIP6, 0, longAddress.c_str(), 1500, 0, 0, nullptr,
                        nullptr, nullptr),
            0);
  EXPECT_EQ(tcp()->serverPort, 1500);
  // The 100 characters are cut to 64 and still terminated; without the terminator this string
  // would run on into the next field.
  EXPECT_EQ(std::string(tcp()->serverAddress), std::string(64, 'a'));  // cut to its field
}

TEST_F(CommOptTest, OtherMethodsAndAnUnknownOne) {
  int inProcess = 0;
  ASSERT_EQ(setCommInfo(comm, opts, COMM_SHM, 0, nullptr, 0, 0, 0, nullptr, &inProcess, nullptr),
            0);
  auto* shm = reinterpret_cast<shmCommInfo_t*>(commGetCommInfo(comm));
  EXPECT_EQ(shm->port, opts->opt.SHMPORT);
  EXPECT_STREQ(shm->queueName, opts->opt.SHMQUEUENAME);
  // The block keeps the address of the caller's flag, not its value, so the flag has to live as
  // long as the endpoint uses it.
  EXPECT_EQ(shm->inProcessFlag, &inProcess);

  // Taken once and used across the calls below, since setCommInfo rewrites the block in place.
  auto* kvr = reinterpret_cast<kvrCommInfo_t*>(commGetCommInfo(comm));
  ASSERT_EQ(setCommInfo(comm, opts, COMM_INPROCESS, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr),
            0);
  // The name used when the last argument is null; a given name replaces it, as the next call
  // shows.
  EXPECT_STREQ(kvr->listenName, "VS_LANFreeMode");
  ASSERT_EQ(setCommInfo(comm, opts, COMM_INPROCESS, 0, nullptr, 0, 0, 0, nullptr, nullptr,
                        "VS_ObjectSetMode"),
            0);
  EXPECT_STREQ(kvr->listenName, "VS_ObjectSetMode");

  ASSERT_EQ(setCommInfo(comm, opts, COMM_NAMEDPIPE, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr),
            0);
  EXPECT_STREQ(reinterpret_cast<npCommInfo_t*>(commGetCommInfo(comm))->pipeName,
               opts->opt.NAMEDPIPENAME);
  for (int m : {0, 4, 7})
    EXPECT_EQ(setCommInfo(comm, opts, m, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr),
              RC_UNKNOWN_COMM_METHOD)
        << m;
}

TEST_F(CommOptTest, TcpOptionIdsRoundTripAndAnUnknownIdChangesNothing) {
  for (int id = TCP_OPT_SERVER_PORT; id <= TCP_OPT_BUFF_SIZE; ++id) {
    // Each id gets its own value, so a getter that read another id's field would not return the
    // expected number.
    int v = 1000 + id;
    ASSERT_EQ(TcpSetCommObjOption(comm, id, &v), 1) << id;
    int back = 0;
    ASSERT_EQ(TcpGetCommObjOption(comm, id, &back), 1) << id;
    EXPECT_EQ(back, 1000 + id) << id;
  }
  // Read after the loop, so a later id that wrote into the same field would be noticed.
  EXPECT_EQ(tcp()->noDelay, 1000 + TCP_OPT_NODELAY);
  char icss[] = "ICSSNAMETOOLONG";
  ASSERT_EQ(TcpSetCommObjOption(comm, TCP_OPT_ICSS_NAME, icss), 1);
  // The 15 characters are cut to 7 plus the terminator.
  EXPECT_STREQ(tcp()->icssName, "ICSSNAM");
  char addr[] = "10.1.2.3";
  ASSERT_EQ(TcpSetCommObjOption(comm, TCP_OPT_CLIENT_ADDRESS, addr), 1);
  EXPECT_STREQ(tcp()->clientAddress, "10.1.2.3");

  // A copy of the whole block catches a stray write anywhere in it, not just in the fields with
  // names.
  unsigned char before[COMM_INFO_SIZE];
  memcpy(before, comm->info, sizeof before);
  int v = 77;
  EXPECT_EQ(TcpSetCommObjOption(comm, 9, &v), 0);
  EXPECT_EQ(TcpGetCommObjOption(comm, 9, &v), 0);
  EXPECT_EQ(memcmp(before, comm->info, sizeof before), 0);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(NpSetCommObjOption(comm, 1, &v), 0);
  EXPECT_EQ(ShmSetCommObjOption(comm, 2, &v), 0);
  EXPECT_EQ(KvrSetCommObjOption(comm, 1, &v), 0);
  // This writes the port over the TCP settings still in the block, which is why the comparison
  // with the copy comes earlier.
  EXPECT_EQ(ShmSetCommObjOption(comm, SHM_OPT_PORT, &v), 1);
  int port = 0;
  EXPECT_EQ(ShmGetCommObjOption(comm, SHM_OPT_PORT, &port), 1);
  EXPECT_EQ(port, 77);
}

}  // namespace
