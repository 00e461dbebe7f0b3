#include "common/ba/walk/bapipecalls.h"

#include <gtest/gtest.h>

#include "common/ba/pipeline/walkcalls.h"
#include "common/ba/walk/baobject.h"
#include "common/unx/rcodes.h"

namespace {

// The walk's tests run the walk over the real pipeline, as the start-up sets
// it up.
class PipelineCalls : public ::testing::Environment {
 public:
  void SetUp() override { txnInstallWalkCalls(); }
};
const auto* const kPipelineCalls = ::testing::AddGlobalTestEnvironment(new PipelineCalls);

int noStatus(int, TxnBlock*, void*) { return RC_CONTINUE; }

// Before the pipeline installed its calls there is no producer to make: a
// backup object with the real producer hooks is refused, not half made.
TEST(BaPipelineCalls, NoBackupObjectBeforeThePipelineIsThere) {
  const baPipelineCalls_t* installed = baGetPipelineCalls();
  ASSERT_NE(installed, nullptr);
  baSetPipelineCalls(nullptr);
  backupPrivObject_t* bo = baNewBackupObj(nullptr, noStatus, nullptr, nullptr, nullptr);
  baSetPipelineCalls(installed);
  EXPECT_EQ(bo, nullptr);
  baDeleteBackupObj(bo);

  bo = baNewBackupObj(nullptr, noStatus, nullptr, nullptr, nullptr);
  ASSERT_NE(bo, nullptr);
  EXPECT_NE(bo->producer, nullptr);
  baDeleteBackupObj(bo);
}

}  // namespace
