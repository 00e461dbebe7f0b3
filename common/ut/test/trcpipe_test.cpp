#include "common/ut/trcpipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// What send writes into a pipe, read whole by a thread of its own (a command
// answer is larger than a pipe holds).
Bytes written(const std::function<int(Comm_p*)>& send) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Bytes got;
  std::thread reader([&] {
    unsigned char chunk[65536];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
  });
  Comm_p w;
  w.np.handle = fds[1];
  EXPECT_EQ(send(&w), 0);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  return got;
}

TEST(TrcPipe, SignOnAnswerHasThePlatformTextAndTheMessageBehindIt) {
  struct Case {
    const char* msg;
    size_t total;
    unsigned msgOff;
  };
  const Case kCases[] = {{nullptr, 67, 0}, {"twenty characters!!!", 87, 11}};
  for (const Case& c : kCases) {
    char* text = c.msg ? const_cast<char*>(c.msg) : nullptr;
    Bytes v = written([&](Comm_p* p) { return SendSignOnResp(p, &text, TRC_RESP_ERROR); });
    ASSERT_EQ(v.size(), c.total);
    EXPECT_EQ(GetTwo(&v[0]), 12);
    EXPECT_EQ(v[2], 8);
    EXPECT_EQ(v[3], 0xA5);
    EXPECT_EQ(GetFour(&v[4]), VB_ClientTraceSignOnResp);
    EXPECT_EQ(GetFour(&v[8]), c.total);
    EXPECT_EQ(GetTwo(&v[12]), 1);
    EXPECT_EQ(v[14], 12);
    EXPECT_EQ(GetTwo(&v[15]), c.msgOff);
    EXPECT_EQ(GetTwo(&v[17]), c.msg ? strlen(c.msg) : 0);
    EXPECT_EQ(v[19], 21);
    EXPECT_EQ(GetTwo(&v[27]), 0);
    EXPECT_EQ(GetTwo(&v[29]), 11);
    EXPECT_EQ((Bytes{v.begin() + 31, v.begin() + 39}), (Bytes{0, 5, 0, 5, 0, 4, 0, 0}));
    EXPECT_EQ(std::string(v.begin() + 55, v.begin() + 66), "SUN SOLARIS");
    if (c.msg) EXPECT_EQ(std::string(v.begin() + 66, v.begin() + 86), c.msg);
    EXPECT_EQ(v.back(), 0);
  }
}

TEST(TrcPipe, CommandAnswerIsAlwaysOneMebibyte) {
  using Sender = int (*)(Comm_p*, char**, char);
  const Sender kSenders[] = {SendEnableCmdResp, SendDisableCmdResp, SendQueryCmdResp};
  for (Sender send : kSenders) {
    for (const char* msg : {static_cast<const char*>(nullptr), "", "QBS2804W text"}) {
      char* text = const_cast<char*>(msg);
      Bytes v = written([&](Comm_p* p) { return send(p, &text, TRC_RESP_WARNING); });
      ASSERT_EQ(v.size(), 1048576u);
      EXPECT_EQ(GetFour(&v[4]), VB_ClientTraceCmdResp);
      EXPECT_EQ(GetFour(&v[8]), 1048576u);
      EXPECT_EQ(v[14], 8);
      size_t m = msg ? strlen(msg) : 0;
      EXPECT_EQ(GetTwo(&v[28]), 0);
      EXPECT_EQ(GetTwo(&v[30]), m);
      EXPECT_EQ(std::string(v.begin() + 64, v.begin() + 64 + m), msg ? msg : "");
      // traceMax, traceSegSize, traceEnabled, traceFileName and the tail stay zero.
      EXPECT_EQ(Bytes(v.begin() + 15, v.begin() + 28), Bytes(13, 0));
      EXPECT_EQ(std::count(v.begin() + 64 + m, v.end(), 0), static_cast<long>(v.size() - 64 - m));
    }
  }
}

TEST(TrcPipe, SignOnAndShutdownHaveTheirFixedForms) {
  Bytes so = written([](Comm_p* p) { return sendSignOn(p, TRC_LOG_ERRLOG); });
  ASSERT_EQ(so.size(), 62u);
  EXPECT_EQ(GetFour(&so[4]), VB_ClientTraceSignOn);
  EXPECT_EQ(GetFour(&so[8]), 62u);
  EXPECT_EQ(so[14], 21);
  EXPECT_EQ(GetTwo(&so[22]), 0);
  EXPECT_EQ(GetTwo(&so[24]), 12);
  EXPECT_EQ((Bytes{so.begin() + 26, so.begin() + 34}), (Bytes{0, 5, 0, 5, 0, 4, 0, 0}));
  EXPECT_EQ(Bytes(so.begin() + 34, so.begin() + 50), Bytes(16, 0));
  EXPECT_STREQ(reinterpret_cast<const char*>(&so[50]), "SUN SOLARIS");

  Bytes sd = written([](Comm_p* p) { return sendShutdown(p, TRC_LOG_ERRLOG); });
  ASSERT_EQ(sd.size(), 46u);
  EXPECT_EQ(GetFour(&sd[4]), VB_ClientTraceShutdown);
  EXPECT_EQ(GetTwo(&sd[12]), 1);
  EXPECT_EQ(Bytes(sd.begin() + 14, sd.end()), Bytes(32, 0));
}

Bytes header(unsigned char form, unsigned char magic, unsigned code, unsigned total) {
  Bytes h(12);
  SetTwo(&h[0], 12);
  h[2] = form;
  h[3] = magic;
  SetFour(&h[4], code);
  SetFour(&h[8], total);
  return h;
}

// A verb's lengths come from the peer: the reader trusts them only inside
// its buffer.
TEST(TrcPipe, GetVerbReadsOneVerbAndRefusesBadLengths) {
  struct Case {
    const char* what;
    Bytes sent;
    int rc;
    size_t consumed;  // bytes the reader took from the pipe
  };
  Bytes whole = header(8, 0xA5, VB_ClientTraceDisableCmd, 46);
  whole.resize(46, 0);
  whole[45] = 0x7E;
  Bytes badMagic = header(8, 0x5A, VB_ClientTraceDisableCmd, 46);
  badMagic.resize(46, 0);
  Bytes badForm = header(4, 0xA5, VB_ClientTraceDisableCmd, 46);
  badForm.resize(46, 0);
  Bytes cut = header(8, 0xA5, VB_ClientTraceDisableCmd, 46);
  cut.resize(30, 0);
  const Case kCases[] = {
      {"whole verb", whole, 0, 46},
      {"bad magic: header only", badMagic, 0, 12},
      {"bad form: header only", badForm, 0, 12},
      {"total above 1 MiB", header(8, 0xA5, VB_ClientTraceEnableCmd, 1048577), RC_PIPE_FAILURE, 12},
      {"total below the header", header(8, 0xA5, VB_ClientTraceEnableCmd, 11), RC_PIPE_FAILURE, 12},
      {"writer gone mid-verb", cut, RC_PIPE_FAILURE, 30},
      {"nothing at all", Bytes{}, RC_PIPE_FAILURE, 0},
  };
  std::vector<unsigned char> buf(TRC_VERB_MAX);
  for (const Case& c : kCases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    close(fds[1]);
    Comm_p r;
    r.np.handle = fds[0];
    EXPECT_EQ(getVerb(&r, buf.data()), c.rc) << c.what;
    unsigned char rest[64];
    ssize_t left = read(fds[0], rest, sizeof rest);
    EXPECT_EQ(c.sent.size() - static_cast<size_t>(left < 0 ? 0 : left), c.consumed) << c.what;
    if (c.rc == 0 && c.consumed == 46) EXPECT_EQ(buf[45], 0x7E);
    close(fds[0]);
  }
}

TEST(TrcPipe, FlagItemsSplitAtTheFirstEqualsSign) {
  struct Case {
    const char* item;
    const char* name;
    const char* value;
  };
  const Case kCases[] = {
      {"TRACEFILE=/tmp/a=b", "TRACEFILE", "/tmp/a=b"},
      {"TRACEMAX=", "TRACEMAX", nullptr},
      {"TRACEFLAGS", "TRACEFLAGS", nullptr},
      {"=x=y", "=x", "y"},
      {"", "", nullptr},
  };
  for (const Case& c : kCases) {
    std::string item = c.item;
    char* name = reinterpret_cast<char*>(1);
    char* value = reinterpret_cast<char*>(1);
    ASSERT_EQ(getFlagAndValue(item.data(), &name, &value), 0) << c.item;
    EXPECT_STREQ(name, c.name) << c.item;
    if (c.value)
      EXPECT_STREQ(value, c.value) << c.item;
    else
      EXPECT_EQ(value, nullptr) << c.item;
    EXPECT_EQ(item, c.item);
    if (name) dsFree(name);
    if (value) dsFree(value);
  }
  char* name = reinterpret_cast<char*>(1);
  char* value = reinterpret_cast<char*>(1);
  EXPECT_EQ(getFlagAndValue(nullptr, &name, &value), RC_OPT_INVALID);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(value, nullptr);
}

TEST(TrcPipe, PipeNamesJoinPrefixDirectionAndProcessId) {
  struct Case {
    pipeDirection dir;
    const char* prefix;
    const char* want;
  };
  const Case kCases[] = {
      {pipeInbound, nullptr, "/tmp/KvrTraceTargetIn_4711"},
      {pipeOutbound, nullptr, "/tmp/KvrTraceTargetOut_4711"},
      {pipeInbound, TRC_API_PREFIX, "/tmp/KvrTraceTargetAPIIn_4711"},
      {pipeOutbound, "/d/p", "/d/pOut_4711"},
  };
  for (const Case& c : kCases) {
    char* name = nullptr;
    ASSERT_EQ(createPipeName(&name, c.dir, "4711", c.prefix), 0);
    EXPECT_STREQ(name, c.want);
    dsFree(name);
  }
  char* name = reinterpret_cast<char*>(1);
  EXPECT_EQ(createPipeName(&name, pipeInbound, nullptr, nullptr), -1);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(createPipeName(nullptr, pipeInbound, "1", nullptr), -1);
}

}  // namespace
