#include "api/common/apisetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "api/common/apianchor.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apifixture.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/mem/mempool.h"
#include "common/opt/clientopt.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/ut/trlisten.h"
#include "common/vs/vsserver.h"

namespace {

TEST(ApiSetUp, ExplicitSetUpTwiceAcceptingAPriorOneAndCleanUp) {
  apitest::Installation inst;
  EXPECT_EQ(kvrCleanUp(0), 0);  // nothing set up: nothing to do
  EXPECT_EQ(optionsP, nullptr);
  ASSERT_EQ(kvrSetUp(1, nullptr), 0);
  EXPECT_NE(optionsP, nullptr);
  EXPECT_EQ(bIsSingleThread.load(), 0u);
  EXPECT_EQ(kvrSetUp(1, nullptr), RC_API_BAD_CALL_SEQUENCE);
  kvrEnvSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = 4;
  env.acceptPriorSetUp = 1;
  EXPECT_EQ(kvrSetUp(1, &env), 0);
  env.stVersion = 3;  // the field is read from version 4 on
  EXPECT_EQ(kvrSetUp(1, &env), RC_API_BAD_CALL_SEQUENCE);

  // A live handle keeps the library.
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anCreateAnchor(&a), 0);
  EXPECT_EQ(kvrCleanUp(1), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_NE(optionsP, nullptr);
  ASSERT_EQ(anDeleteAnchor(a->handle), 0);
  EXPECT_EQ(kvrCleanUp(1), 0);
  EXPECT_EQ(optionsP, nullptr);
  EXPECT_EQ(bIsSingleThread.load(), 1u);  // back to single-thread mode
  EXPECT_EQ(kvrCleanUp(1), 0);
}

TEST(ApiSetUp, BlockDirectoriesWinOverTheEnvironment) {
  apitest::Installation inst;
  const std::string other =
      inst.dir().write("other.opt", "* named by the block\nTESTFLAGS LOCALVYR\n");
  kvrEnvSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = 4;
  ASSERT_EQ(kvrSetUp(0, &env), 0);
  EXPECT_EQ(std::string(optionsP->ctl.optFileName), inst.dir().file("rvq.opt"));
  EXPECT_EQ(std::string(optionsP->ctl.dsDir), inst.dir().file("inst"));
  ASSERT_EQ(kvrCleanUp(0), 0);
  snprintf(env.rvqiConfig, sizeof env.rvqiConfig, "%s", other.c_str());
  ASSERT_EQ(rvqSetUp(0, &env), 0);
  EXPECT_EQ(std::string(optionsP->ctl.optFileName), other);
  EXPECT_EQ(kvrCleanUp(0), 0);
}

TEST(ApiSetUp, AFailedSetUpLeavesNothingSetUp) {
  apitest::Installation inst("SERVERNAME local\nNOSUCHOPTION yes\n");
  EXPECT_EQ(kvrSetUp(0, nullptr), RC_OPT_INVALID);
  EXPECT_EQ(optionsP, nullptr);
  EXPECT_EQ(kvrCleanUp(0), 0);
}

// The trace-control listener runs only in multithread mode with
// RVQTRACELISTEN on, on the library's pipes, and goes with the final clean-up.
TEST(ApiSetUp, TheTraceListenerRunsOnlyInMultithreadMode) {
  struct Case {
    uint32_t mtFlag;
    const char* listen;
    bool runs;
  };
  const Case kCases[] = {{1, "YES", true}, {0, "YES", false}, {1, "NO", false}};
  for (const Case& c : kCases) {
    apitest::Installation inst(std::string("SERVERNAME local\nRVQTRACELISTEN ") + c.listen +
                               "\n");
    const std::string prefix = inst.dir().file("KvrTraceTargetAPI");
    apiSetTracePipePrefix(prefix.c_str());
    ASSERT_EQ(kvrSetUp(c.mtFlag, nullptr), 0);
    const std::string inbound = prefix + "In_" + std::to_string(getpid());
    struct stat st;
    EXPECT_EQ(trlListenerRunning(), c.runs ? 1 : 0) << c.mtFlag << c.listen;
    EXPECT_EQ(stat(inbound.c_str(), &st) == 0 && S_ISFIFO(st.st_mode), c.runs)
        << c.mtFlag << c.listen;
    ASSERT_EQ(kvrCleanUp(c.mtFlag), 0);
    EXPECT_EQ(trlListenerRunning(), 0);
    EXPECT_NE(stat(inbound.c_str(), &st), 0) << "the pipe outlived the clean-up";
    EXPECT_EQ(bIsSingleThread.load(), 1u);
  }
  apiSetTracePipePrefix(nullptr);
}

// An in-process virtual server that a session started ends with the library.
TEST(ApiSetUp, TheFinalCleanUpStopsTheVirtualServer) {
  apitest::Installation inst;
  ASSERT_EQ(kvrSetUp(1, nullptr), 0);
  // Loading the in-process method starts the server, as a session over it does.
  const int pool = rvqpCreate(4, "apisetup_test", __LINE__);
  ASSERT_GE(pool, 0);
  Comm_p* c = commNewCommMethod(pool);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(commLoad(c, COMM_INPROCESS), 0);
  ASSERT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 1);
  rvqpDestroy(pool, "apisetup_test", __LINE__);
  ASSERT_EQ(kvrCleanUp(1), 0);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
}

}  // namespace
