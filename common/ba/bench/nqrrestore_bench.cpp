// nqrNoQryRestore against rvqserver over TCP/IP: a stored directory of
// files restored into an empty directory per iteration. Backing the files up
// and emptying the directory are not timed; the figures include the server's
// reads of its pack files.
//   RVQ_BENCH_NQR_FILES  files in the stored directory (default 200)
//   RVQ_BENCH_NQR_BYTES  bytes per file (default 4096)
// RVQSERVER names the server program (default: rvqserver beside this program).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ba/nqrrequest.h"
#include "common/ba/rcbdata.h"
#include "common/ba/restcontroller.h"
#include "common/ba/restlist.h"
#include "common/ba/restobj.h"
#include "common/ba/restspec.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/sesscntl.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cufs.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"

namespace {

constexpr char kNode[] = "NQRBENCH";
constexpr char kPassword[] = "Secret1";
constexpr char kFs[] = "/nqrbench";

// An unset or empty variable, text without a leading number, and "0" all give the default, so
// callers can rely on a count of at least 1 from such input: "500" yields 500, "abc" yields dflt.
unsigned envCount(const char* name, unsigned dflt) {
  const char* v = getenv(name);
  const unsigned long n = v != nullptr && *v != '\0' ? strtoul(v, nullptr, 10) : dflt;
  return n > 0 ? static_cast<unsigned>(n) : dflt;
}

// The benchmark library can enter a benchmark function several times while it settles the
// iteration count, so the process-wide set-up sits behind a once flag. SIGPIPE is ignored because
// a write to a connection the server has closed would otherwise end the process instead of
// returning an error.
void processSetUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
    sessGlobalInit();
    commMutexInit();
    commInitGlobalFuncTable();
    testsupport::installSessionSeams();
  });
}

// Answers each callback of the restore with RC_CONTINUE, so no event stops it or waits for a user.
int goOn(int, rCallBackData*, void*, int, uint64_t, double, int) { return RC_CONTINUE; }

// Owns the server process, the client options, the session and the stored files. The constructor
// returns early at the first step that fails and leaves ok false, so a caller must test ok before
// using sess or fsID.
struct Bench {
  Bench() {
    const std::string program = testsupport::serverProgramBesideSelf();
    if (testsupport::addServerNode(program, dir.file("srv"), kNode, kPassword) != 0) return;
    proc = std::make_unique<testsupport::ServerProcess>(program, dir, std::vector<std::string>{});
    if (proc->port() <= 0) return;
    opts = testsupport::tcpClientOptions(proc->port(), kNode);
    snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", kPassword);
    sess = new_SessionObject(opts.get(), 1);
    // The short circuit matters: store() runs only on a session that exists and passed
    // CheckSession.
    ok = sess != nullptr && CheckSession(sess, SESS_CHECK_ONLY) == RC_OK && store();
  }
  ~Bench() {
    if (sess != nullptr) delete_SessionObject(sess);
  }

  // Registers the file space and backs the files up under /d, each with
  // one Data verb (no compression).
  bool store() {
    static const unsigned char kInfo[8] = {};
    cuFSAdd(sess, kFs, "EXT4", kInfo, sizeof kInfo, '/', 0, 1000, 400);
    if (cuFSQry(sess, nullptr, kFs, 0) != RC_OK) return false;
    // Takes up to 100 replies and does not stop at the match, so that the remaining replies are
    // read off the session before the transaction begins.
    for (int i = 0; i < 100; ++i) {
      char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
      unsigned char info[CU_FS_INFO_RESULT];
      uint16_t infoLen = 0;
      uint32_t id = 0;
      char delim = 0;
      if (cuGetFSQryResp(sess, name, &id, type, info, &infoLen, &delim, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr) != RC_OK)
        break;
      if (std::string(name) == kFs) fsID = id;
    }
    // 0 is the initial value and stands for "kFs was not among the replies"; the files cannot be
    // stored without the id.
    if (fsID == 0) return false;
    const unsigned n = envCount("RVQ_BENCH_NQR_FILES", 200);
    const unsigned bytes = envCount("RVQ_BENCH_NQR_BYTES", 4096);
    Attrib a{};
    a.os = ATTRIB_OS_UNIX;
    a.client = ATTRIB_CLIENT_FILE;
    a.size = bytes;
    a.type = ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY;
    a.dep.depType = 8;
    a.dep.mode = S_IFREG | 0644;
    a.dep.uid = getuid();
    a.dep.gid = getgid();
    a.dep.mtime = a.dep.ctime = a.dep.atime = 1000000000;
    NetAttribHdr hdr;
    AttribToNet(&hdr, &a);
    unsigned char info[NAH_MAX_OBJINFO];
    // The object info is the fixed header of NAH_LEN bytes followed directly by the packed
    // platform part; infoLen is the sum of both lengths.
    memcpy(info, hdr.bytes, NAH_LEN);
    const uint16_t infoLen = static_cast<uint16_t>(NAH_LEN + AttribDepToNetDep(info + NAH_LEN, &a.dep));
    if (cuBeginTxn(sess) != RC_OK) return false;
    // All files, /d/f0 to /d/f199 by default, go into the one transaction opened above. Each
    // insert must be followed by the data of the same file before the next insert.
    for (unsigned i = 0; i < n; ++i) {
      const std::string ll = "/f" + std::to_string(i);
      fileSpec_t* s = fmNewFileSpec(kFs, "/d", ll.c_str());
      s->fsID = fsID;
      s->bIsFSCaseSensitive = 1;
      int rc = cuBackInsEnh(sess, s, 1, 5, 6, "root", info, infoLen, bytes, 1, nullptr, nullptr, 0,
                            nullptr, 0);
      // Freed before rc is looked at, so a failed insert does not leak the spec.
      fmDeleteFileSpec(s);
      if (rc == RC_OK) rc = sendData(bytes);
      if (rc != RC_OK) return false;
    }
    unsigned char vote = 1, reason = 0;
    // RC_OK says only that the exchange worked; the files count as stored only if the vote came
    // back as 1 too.
    return cuEndTxn(sess, &vote, &reason) == RC_OK && vote == 1;
  }
  // Builds one verb in the session's buffer: two length bytes, the verb type, 0xA5, the
  // compression byte, then the file's contents. The length counts the whole verb, so 4096 bytes of
  // data give 4 + 1 + 4096 = 4101.
  int sendData(unsigned bytes) {
    unsigned char* v = sess->sessGetBufferP(sess);
    if (v == nullptr) return RC_NO_MEMORY;
    const unsigned total = 4 + 1 + bytes;
    SetTwo(v, static_cast<unsigned short>(total));
    v[2] = 7;  // Data
    v[3] = 0xA5;
    v[4] = 0;  // compression byte: none
    memset(v + 5, 'x', bytes);
    return sess->sessSendVerb(sess, v);
  }

  // Declaration order is also teardown order in reverse: after the destructor has deleted the
  // session, opts goes first, then the server process, and last the directory the server was
  // working in.
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> proc;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  uint32_t fsID = 0;
  bool ok = false;
};

void BM_NoQueryRestore(benchmark::State& state) {
  processSetUp();
  // Static, so that one server and one set of stored files serve each entry of this function; a
  // failed set-up is not tried again.
  static Bench b;
  if (!b.ok) {
    state.SkipWithError("no server or the files could not be stored");
    return;
  }
  // Keeps counting across entries, so directory names (out1, out2, ...) do not repeat and no
  // restore meets files of an earlier one.
  static unsigned runs = 0;
  DccRestoreGlobalData gd;
  gd.setReplace(2);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh empty directory each time: the temporary directory goes at exit.
    const std::string out = b.dir.file("out" + std::to_string(++runs));
    mkdir(out.c_str(), 0700);
    void* ro = new_RestoreObj(b.sess, RP_BACKUP, goOn, nullptr);
    rmSetRestGlobalData(ro, &gd);
    RestoreSpec_t* rs = new_RestoreSpec(-1);
    rs->func = FUNC_RESTORE;
    rs->noQryRestore = 1;
    rs->procSubDirs = 1;
    rs->preservePath = RL_PRESERVE_COMPLETE;
    rs->srcFileSpec = fmNewFileSpec(kFs, "/d", "");
    rs->srcFileSpec->fsID = b.fsID;
    rs->srcFileSpec->bIsFSCaseSensitive = 1;
    rs->destFileSpec = fmNewFileSpec(out.c_str(), "", "");
    state.ResumeTiming();
    const int rc = nqrNoQryRestore(ro, rs);
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("restore failed");
    fmDeleteFileSpec(rs->srcFileSpec);
    fmDeleteFileSpec(rs->destFileSpec);
    // Both specs are already freed, so the pointers are cleared before delete_RestoreSpec gets the
    // structure.
    rs->srcFileSpec = rs->destFileSpec = nullptr;
    delete_RestoreSpec(rs);
    delete_RestoreObj(ro);
    // Resumed even after a failure, so that each pause has its resume before the loop is left.
    state.ResumeTiming();
    if (rc != 0) break;
  }
  // Must use the same variable and default as store(), or the rate is wrong: 10 iterations of 200
  // files count as 2000 items.
  state.SetItemsProcessed(state.iterations() * envCount("RVQ_BENCH_NQR_FILES", 200));
}
BENCHMARK(BM_NoQueryRestore)->Unit(benchmark::kMillisecond);

}  // namespace
