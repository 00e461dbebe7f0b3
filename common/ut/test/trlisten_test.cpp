#include "common/ut/trlisten.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/opt/optcallbacks.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/threadutil.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/test/mgrtable.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psnpipe.h"
#include "common/ut/rcmap.h"
#include "common/ut/trace.h"
#include "common/ut/trcpipe.h"
#include "common/ut/trobject.h"
#include "common/ut/verbcodes.h"

namespace {

using Bytes = std::vector<unsigned char>;
using thrdtest::tableEntries;

// The listener names its items by these option ids; they are the table's.
static_assert(TRL_OPT_TRACEFILE == OPT_TRACEFILE && TRL_OPT_TRACEFLAGS == OPT_TRACEFLAGS &&
              TRL_OPT_TRACEMAX == OPT_TRACEMAX && TRL_OPT_TRACESEGSIZE == OPT_TRACESEGSIZE &&
              TRL_OPT_ALL == OPT_ALL && TRL_OPT_ON == OPT_ON && TRL_OPT_OFF == OPT_OFF &&
              TRL_OPT_BASIC == OPT_BASIC);

// An enable or query command with the items as the requester typed them.
Bytes command(unsigned code, const std::vector<std::string>& items) {
  Bytes list;
  for (const std::string& i : items) {
    list.insert(list.end(), i.begin(), i.end());
    list.push_back(0);
  }
  if (!items.empty()) list.push_back(0);
  unsigned fixed = code == VB_ClientTraceQueryCmd ? TRC_QUERY_FIXED : TRC_ENABLE_FIXED;
  Bytes v(fixed + list.size(), 0);
  trcSetHeader(v.data(), code, static_cast<unsigned>(v.size()));
  SetTwo(&v[TRC_CMD_OFF_LIST_LEN], static_cast<unsigned short>(list.size()));
  std::copy(list.begin(), list.end(), v.begin() + TRC_CMD_VAR);
  return v;
}

Bytes plainVerb(unsigned code) {
  Bytes v(TRC_DISABLE_LEN, 0);
  trcSetHeader(v.data(), code, TRC_DISABLE_LEN);
  return v;
}

std::string msgOf(const Bytes& resp) {
  if (resp.size() < TRC_RESP_VAR) return "";
  unsigned m = GetTwo(&resp[TRC_RESP_OFF_MSG_LEN]);
  return std::string(resp.begin() + TRC_RESP_VAR, resp.begin() + TRC_RESP_VAR + m);
}

std::string msgOfSignOn(const Bytes& resp) {
  unsigned m = GetTwo(&resp[TRC_SOR_OFF_MSG_LEN]);
  unsigned at = TRC_SOR_VAR + GetTwo(&resp[TRC_SOR_OFF_MSG]);
  return std::string(resp.begin() + at, resp.begin() + at + m);
}

// The trace utility's side of one exchange, for the tests: it creates its
// answer pipe, writes the first verb (a sign-on unless told otherwise), reads
// the answer and, after a sign-on, sends one command and reads its answer.
// Every wait has a bound.
class Requester {
 public:
  explicit Requester(const std::string& prefix) {
    std::string pid = std::to_string(psGetMainPID());
    in_ = prefix + "In_" + pid;
    out_ = prefix + "Out_" + pid;
  }
  const std::string& inName() const { return in_; }
  const std::string& outName() const { return out_; }

  struct Result {
    bool answered = false;
    Bytes signOnResp;
    Bytes cmdResp;
  };

  Result exchange(const Bytes* first, const Bytes* cmd) {
    Result r;
    Comm_p out;
    if (psNpCreatePrivate(out_.data(), &out.np) != 0) return r;
    Comm_p in;
    if (psNpOpenWithin(in_.data(), &in.np, 20000) != 0) {
      psNpClose(&out.np);
      return r;
    }
    int rc = first ? psNpWrite(&in, const_cast<unsigned char*>(first->data()),
                               static_cast<unsigned>(first->size()))
                   : sendSignOn(&in, TRC_LOG_ERRLOG);
    int fd = open(out_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (rc == 0 && fd >= 0 && readVerb(fd, &r.signOnResp)) {
      r.answered = true;
      if (cmd && r.signOnResp[TRC_SOR_OFF_RESP] == 0) {
        psNpWrite(&in, const_cast<unsigned char*>(cmd->data()), static_cast<unsigned>(cmd->size()));
        readVerb(fd, &r.cmdResp);
      }
    }
    if (fd >= 0) close(fd);
    psNpClose(&in.np);
    psNpClose(&out.np);
    return r;
  }

 private:
  // One verb from the answer pipe; waits at most 30 s for its first byte.
  static bool readVerb(int fd, Bytes* into) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1 || !(p.revents & POLLIN)) return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Comm_p c;
    c.np.handle = fd;
    into->assign(TRC_VERB_MAX, 0);
    if (getVerb(&c, into->data()) != 0) return false;
    into->resize(GetFour(&(*into)[TRC_OFF_TOTAL]));
    return true;
  }

  std::string in_, out_;
};

// A fresh trace object, the message catalogue and the option table's seam;
// the listener's pipes live in a temporary directory.
class TraceListener : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);
    trlSetOptionSeam(
        TrlOptionSeam{.optionId = optGetOptionId, .uncommaFlags = replaceNonQuotedCommas});
    prefix_ = dir_.file("KvrTraceTarget");
    trlSetDefaultPrefix(prefix_.c_str());
    TrlTimings t;
    t.exchangePauseMs = 0;
    trlSetTimings(t);
  }
  void TearDown() override {
    trlSetDefaultPrefix(nullptr);
    trlSetTimings(TrlTimings{});
    trReset(1);
    delete_TraceObject();
    logtest::stopMessages();
  }
  // Runs body in a child process with a thread manager of its own and a
  // started listener, which is shut down afterwards; the child's failures
  // are printed there and fail the test here.
  template <class F>
  void withListener(F body) {
    withListener([] {}, body);
  }
  // before runs in the child ahead of the listener's start.
  template <class B, class F>
  void withListener(B before, F body) {
    int rc = testsupport::inChild([&] {
      psSetThreadMode(1);
      static thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
      if (pkTSDinit() != 0) return 90;
      before();
      if (::testing::Test::HasFailure()) return 93;
      Thread_o* mgr = new_ThreadMgrObject(cleanUps, nullptr);
      if (mgr == nullptr) return 91;
      if (startTraceListenThread(mgr) != 1) return 92;
      body();
      shutdownTraceListenThread(nullptr, TRC_LOG_ERRLOG);
      EXPECT_EQ(trlListenerRunning(), 0);
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(rc, 0);
  }
  Requester::Result ask(const Bytes& cmd) { return Requester(prefix_).exchange(nullptr, &cmd); }
  std::string status() { return msgOf(ask(command(VB_ClientTraceQueryCmd, {"-BASIC"})).cmdResp); }

  testsupport::TempDir dir_;
  std::string prefix_;
};

TEST_F(TraceListener, RequesterEnablesQueriesAndDisablesTracing) {
  withListener([&] {
    Requester req(prefix_);
    struct stat st;
    ASSERT_EQ(lstat(req.inName().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());

    const std::string file = dir_.file("t");
    // The requester shares this process: with these classes it traces its
    // pipe calls with the thread field while the listener switches tracing.
    Requester::Result r =
        ask(command(VB_ClientTraceEnableCmd,
                    {"-TRACEFILE=" + file, "-TRACEFLAGS=util,namedpipes,tid,-verbinfo"}));
    ASSERT_TRUE(r.answered);
    ASSERT_EQ(r.signOnResp.size(), 67u);
    EXPECT_EQ(GetFour(&r.signOnResp[TRC_OFF_CODE]), VB_ClientTraceSignOnResp);
    EXPECT_EQ(r.signOnResp[TRC_SOR_OFF_RESP], 0);
    ASSERT_EQ(r.cmdResp.size(), 1048576u);
    EXPECT_EQ(r.cmdResp[TRC_RESP_OFF_RESP], 0);
    EXPECT_EQ(msgOf(r.cmdResp), "");
    // The trace object is read through the listener's own answers: they
    // come after its changes.
    std::string now = status();
    EXPECT_NE(now.find("TRACEFILE:    " + file + "\n"), std::string::npos) << now;
    EXPECT_NE(now.find("TRACE STATUS: Enabled"), std::string::npos) << now;
    EXPECT_NE(TR_UTIL, 0);
    EXPECT_EQ(TR_VERBINFO, 0);
    struct stat tf;
    EXPECT_EQ(stat(file.c_str(), &tf), 0);

    // While tracing, a file or a size is refused with a warning; classes alone
    // are applied.
    struct Case {
      std::vector<std::string> items;
      int resp;
      bool warned;
    };
    const Case kCases[] = {
        {{"-TRACEFILE=" + dir_.file("other")}, 8, true},
        {{"-TRACEMAX=10", "-TRACEFLAGS=VERBINFO"}, 8, true},
        {{"-tracesegsize=5"}, 8, true},
        {{"-TRACEFLAGS=VERBINFO"}, 0, false},
    };
    for (const Case& c : kCases) {
      Requester::Result e = ask(command(VB_ClientTraceEnableCmd, c.items));
      ASSERT_EQ(e.cmdResp.size(), 1048576u) << c.items[0];
      EXPECT_EQ(e.cmdResp[TRC_RESP_OFF_RESP], c.resp) << c.items[0];
      EXPECT_EQ(msgOf(e.cmdResp).find("QBS2804W") == 0, c.warned) << msgOf(e.cmdResp);
    }
    EXPECT_NE(status().find("TRACEFILE:    " + file + "\n"), std::string::npos);
    EXPECT_NE(TR_VERBINFO, 0);
    EXPECT_NE(stat(dir_.file("other").c_str(), &tf), 0);

    Requester::Result q = ask(command(VB_ClientTraceQueryCmd, {"-ON"}));
    ASSERT_EQ(q.cmdResp.size(), 1048576u);
    EXPECT_EQ(q.cmdResp[TRC_RESP_OFF_RESP], 0);
    std::string text = msgOf(q.cmdResp);
    EXPECT_NE(text.find("TRACEFILE:    " + file), std::string::npos) << text;
    EXPECT_NE(text.find("VERBINFO"), std::string::npos) << text;

    Requester::Result d = ask(plainVerb(VB_ClientTraceDisableCmd));
    ASSERT_EQ(d.cmdResp.size(), 1048576u);
    EXPECT_EQ(d.cmdResp[TRC_RESP_OFF_RESP], 0);
    EXPECT_NE(status().find("TRACE STATUS: Disabled"), std::string::npos);
    EXPECT_EQ(TR_VERBINFO, 0);

    // An unknown command gets the command answer with resp 12 and no message.
    Requester::Result u = ask(plainVerb(VB_ClientTraceShutdown + 0x100));
    ASSERT_EQ(u.cmdResp.size(), 1048576u);
    EXPECT_EQ(u.cmdResp[TRC_RESP_OFF_RESP], 12);
    EXPECT_EQ(msgOf(u.cmdResp), "");
  });
}

// The enable rules, run on the verb alone (no pipes): what is refused and
// with which message, and what a valid size becomes.
TEST_F(TraceListener, EnableItemsAreCheckedBeforeAnyIsApplied) {
  trlSetOptionSeam(
      TrlOptionSeam{.optionId = optGetOptionId, .uncommaFlags = replaceNonQuotedCommas});
  struct Case {
    std::vector<std::string> items;
    int rc;
    int resp;
    const char* msg;  // the start of the response text
  };
  const Case kCases[] = {
      {{}, RC_OPT_INVALID, 12, "QBS1038E"},
      {{"-TRACESEGSIZE=1001"}, RC_OPT_INVALID, 12, "QBS1107E The option '-TRACESEGSIZE=1001'"},
      {{"-TRACESEGSIZE=1000"}, 0, 0, ""},
      {{"-TRACEMAX=0010"}, 0, 0, ""},
      {{"-TRACEMAX=09"}, RC_OPT_INVALID, 12, "QBS1107E"},
      {{"-TRACEMAX=4294967296"}, RC_OPT_INVALID, 12, "QBS1107E"},
      {{"-TRACEMAX=-1"}, RC_OPT_INVALID, 12, "QBS1107E"},
      {{"-TRACEMAX="}, RC_OPT_INVALID, 12, "QBS1107E"},
      {{"-NOSUCH=1"}, RC_OPT_INVALID, 12, "QBS1107E The option '-NOSUCH=1'"},
      {{"-TRACEFLAGS=NOSUCHCLASS"},
       RC_OPT_INVALID,
       12,
       "QBS1107E The option '-TRACEFLAGS=NOSUCHCLASS'"},
      {{"-TRACEFILE=" + dir_.file("no/such/dir/t")}, RC_TRACE_OPEN_FAILED, 12, "QBS1986E"},
  };
  for (const Case& c : kCases) {
    std::string what = c.items.empty() ? "(none)" : c.items[0];
    Bytes v = command(VB_ClientTraceEnableCmd, c.items);
    char* text = nullptr;
    char resp = 0;
    EXPECT_EQ(ProcessEnableCmd(v.data(), &text, &resp), c.rc) << what;
    EXPECT_EQ(resp, c.resp) << what;
    std::string t = text ? text : "";
    EXPECT_EQ(t.rfind(c.msg, 0), 0u) << what << ": " << t;
    if (text) dsFree(text);
    EXPECT_EQ(trTraceIsRunning(), 0) << what;
  }
  // -TRACEMAX=0010 is octal: 8 MB.
  Bytes v = command(VB_ClientTraceEnableCmd, {"-TRACEMAX=0010"});
  char* text = nullptr;
  char resp = 0;
  ASSERT_EQ(ProcessEnableCmd(v.data(), &text, &resp), 0);
  std::vector<char> status(TR_STATUS_BUF_LEN, 0);
  trStatus('h', status.data());
  EXPECT_NE(std::string(status.data()).find("TRACEMAX :    8\n"), std::string::npos)
      << status.data();

  // A list whose length runs past the verb is refused, not read.
  Bytes bad = command(VB_ClientTraceEnableCmd, {"-TRACEMAX=5"});
  SetTwo(&bad[TRC_CMD_OFF_LIST_LEN], 2000);
  resp = 0;
  EXPECT_EQ(ProcessEnableCmd(bad.data(), &text, &resp), RC_OPT_INVALID);
  EXPECT_EQ(resp, 12);
  if (text) dsFree(text);
}

TEST_F(TraceListener, QueryKindsAndBadItems) {
  struct Case {
    std::vector<std::string> items;
    int rc;
    bool settings, enabledList, disabledList;
  };
  const Case kCases[] = {
      {{"-BASIC"}, 0, true, false, false}, {{"-ON"}, 0, true, true, false},
      {{"-OFF"}, 0, true, false, true},    {{"-OFF", "-ALL"}, 0, true, false, false},
      {{}, 0, true, false, false},         {{"-SOME"}, RC_OPT_INVALID, false, false, false},
  };
  for (const Case& c : kCases) {
    std::string what = c.items.empty() ? "(none)" : c.items.back();
    Bytes v = command(VB_ClientTraceQueryCmd, c.items);
    char* text = nullptr;
    char resp = 0;
    EXPECT_EQ(ProcessQueryCmd(v.data(), &text, &resp), c.rc) << what;
    std::string t = text ? text : "";
    if (text) dsFree(text);
    EXPECT_EQ(resp, c.rc ? 12 : 0) << what;
    EXPECT_EQ(t.find("TRACESEGSIZE:") != std::string::npos, c.settings) << what << t;
    EXPECT_EQ(t.find("Enabled trace classes") != std::string::npos, c.enabledList) << what << t;
    EXPECT_EQ(t.find("Disabled trace classes") != std::string::npos, c.disabledList) << what;
    if (c.rc) EXPECT_EQ(t.rfind("QBS1107E The option '-SOME'", 0), 0u) << t;
  }
}

TEST_F(TraceListener, ResponseTextStopsShortOfItsLimit) {
  char* text = nullptr;
  std::string big(TRL_TEXT_MAX - 2, 'x');  // with "y" and the zero byte: the limit
  EXPECT_EQ(AppendText(&text, big.c_str()), 0);
  EXPECT_EQ(AppendText(&text, nullptr), 0);
  EXPECT_EQ(AppendText(&text, ""), 0);
  EXPECT_EQ(AppendText(&text, "y"), 0);
  EXPECT_EQ(AppendText(&text, "z"), RC_TEXT_OVERFLOW);
  EXPECT_EQ(strlen(text), big.size() + 1);
  dsFree(text);
  char resp = 8;
  SetRespCode(&resp, 0);
  EXPECT_EQ(resp, 8);
  SetRespCode(&resp, 12);
  EXPECT_EQ(resp, 12);
}

// A first verb that is no sign-on is answered with resp 12 and message 1234,
// and puts the listener into its long pause. The shut-down must still end it
// at once: it neither waits for the pause nor blocks on the removed pipe.
TEST_F(TraceListener, ShutdownEndsAListenerInItsFailurePause) {
  withListener([&] {
    Bytes enable = command(VB_ClientTraceEnableCmd, {"-TRACEFLAGS=UTIL"});
    Requester::Result r = Requester(prefix_).exchange(&enable, nullptr);
    ASSERT_TRUE(r.answered);
    ASSERT_EQ(r.signOnResp.size(), 67u + GetTwo(&r.signOnResp[TRC_SOR_OFF_MSG_LEN]));
    EXPECT_EQ(GetTwo(&r.signOnResp[TRC_SOR_OFF_MSG]), 11);
    EXPECT_EQ(r.signOnResp[TRC_SOR_OFF_RESP], 12);
    EXPECT_EQ(msgOfSignOn(r.signOnResp).rfind("QBS1234E", 0), 0u);
    EXPECT_EQ(TR_UTIL, 0) << "nothing applied";
    ASSERT_EQ(trlListenerRunning(), 1);

    shutdownTraceListenThread(nullptr, TRC_LOG_ERRLOG);
    EXPECT_EQ(trlListenerRunning(), 0);
    struct stat st;
    EXPECT_NE(lstat(Requester(prefix_).inName().c_str(), &st), 0) << "the FIFO goes with it";
  });
}

// The answer pipe is the requester's: a link put in its place is not
// followed, and the file it points at is left as it was.
TEST_F(TraceListener, AnswerPipeAtALinkIsNotWrittenThrough) {
  withListener([&] {
    Requester req(prefix_);
    std::string victim = dir_.write("victim", "keep");
    ASSERT_EQ(symlink(victim.c_str(), req.outName().c_str()), 0);
    Comm_p in;
    ASSERT_EQ(psNpOpenWithin(const_cast<char*>(req.inName().c_str()), &in.np, 20000), 0);
    ASSERT_EQ(sendSignOn(&in, TRC_LOG_ERRLOG), 0);
    psNpClose(&in.np);
    shutdownTraceListenThread(nullptr, TRC_LOG_ERRLOG);
    EXPECT_EQ(trlListenerRunning(), 0);
    EXPECT_EQ(testsupport::readFile(victim), "keep");
    unlink(req.outName().c_str());
  });
}

// A process may stop its listener and start another: the second one serves
// and ends as the first did, in the same thread manager.
TEST_F(TraceListener, SecondListenerInTheSameProcessServesAndEnds) {
  int rc = testsupport::inChild([&] {
    psSetThreadMode(1);
    static thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
    if (pkTSDinit() != 0) return 90;
    Thread_o* mgr = new_ThreadMgrObject(cleanUps, nullptr);
    if (mgr == nullptr) return 91;
    for (int round = 0; round < 3; ++round) {
      if (startTraceListenThread(mgr) != 1) return 92;
      Requester::Result q = ask(command(VB_ClientTraceQueryCmd, {"-BASIC"}));
      EXPECT_TRUE(q.answered) << round;
      EXPECT_NE(msgOf(q.cmdResp).find("TRACE STATUS:"), std::string::npos) << round;
      shutdownTraceListenThread(nullptr, TRC_LOG_ERRLOG);
      EXPECT_EQ(trlListenerRunning(), 0) << round;
      // The listener's thread has ended once its descriptor is back; the
      // next listener's start and end then walk a table without it.
      EXPECT_TRUE(testsupport::waitUntil([&] { return tableEntries(mgr) == 1; })) << round;
    }
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(TraceListener, ListenerReplacesAPlantedInboundName) {
  std::string victim = dir_.write("victim", "keep");
  std::string inName;
  withListener(
      [&] {
        inName = Requester(prefix_).inName();
        ASSERT_EQ(symlink(victim.c_str(), inName.c_str()), 0);
      },
      [&] {
        Requester req(prefix_);
        struct stat st;
        ASSERT_EQ(lstat(req.inName().c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(testsupport::readFile(victim), "keep");
      });
}

TEST_F(TraceListener, ReturnCodesMapToMessagesUntilTheStatusMapIsInstalled) {
  struct Case {
    int rc;
    unsigned short msg;
  };
  const Case kCases[] = {{102, 1030}, {113, 1234}, {151, 14014}, {400, 1038}, {426, 1986}};
  for (const Case& c : kCases) EXPECT_EQ(rcMapMsgNum(c.rc), c.msg) << c.rc;
  // Any other code is logged with message 11573 and reported as 11574.
  std::string trace = dir_.file("rcmap.trc");
  std::vector<char> name(trace.begin(), trace.end());
  name.push_back('\0');
  ASSERT_EQ(trBegin(name.data(), 0), 0);
  char util[] = "UTIL";
  ASSERT_EQ(trEnable(util, 1), 0);
  EXPECT_EQ(rcMapMsgNum(4711), 11574);
  trClose(1);
  std::string text = testsupport::readFile(trace);
  EXPECT_NE(text.find("The return code 4711 has no message of its own."), std::string::npos)
      << text;
  rcMapSetSeam([](int rc) { return static_cast<unsigned short>(rc + 1); });
  EXPECT_EQ(rcMapMsgNum(102), 103);
  rcMapSetSeam(nullptr);
  EXPECT_EQ(rcMapMsgNum(102), 1030);
}

}  // namespace
