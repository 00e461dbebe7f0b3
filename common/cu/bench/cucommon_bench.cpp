// SignOn and SignOnEnhanced2 built per second (one of each per iteration) on
// a session whose send slot takes the verb and drops it, for an ASCII and an
// EBCDIC server.
#include <benchmark/benchmark.h>

#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/thrd/psthread.h"

namespace {

void BM_SignOnPair(benchmark::State& state) {
  psSetThreadMode(1);
  sessGlobalInit();
  clientOptions* opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  Sess_o* sess = new_SessionObject(opts, 0);
  sess->sessSendVerb = [](Sess_o*, unsigned char* verb) {
    benchmark::DoNotOptimize(verb[0]);
    return 0;
  };
  sess->sessTestFuncMap = [](Sess_o*, unsigned bit) { return bit == 10 || bit == 26 ? 1 : 0; };
  sess->sessSetUint8(sess, SESS_SERVER_CHARSET, static_cast<unsigned char>(state.range(0)));
  sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("benchnode"));
  sess->sessSetString(sess, SESS_USER_ID, const_cast<char*>("benchuser"));
  sess->sessSetBool(sess, SESS_PROMPT_ALLOWED, 1);
  sess->sessSetUint8(sess, SESS_PSWD_ACCESS, 0);
  for (auto _ : state) {
    if (cuSignOn(sess) != 0 || cuSignOnEnhanced(sess) != 0) {
      state.SkipWithError("a sign-on verb failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  delete_SessionObject(sess);
  delete opts;
  sessGlobalDestroy();
}
BENCHMARK(BM_SignOnPair)->Arg(21)->Arg(22);

}  // namespace
