/*
 * Feeds option sets to the client as a server would send them and checks what ends up in its
 * options, include-exclude list, trace and log. Test items are encoded to bytes and queued in a
 * scripted session, whose function table replaces the real session calls. optSendQuery then starts
 * the query, fetches buffer after buffer and applies the items it finds to the fixture's options
 * object. Other tests skip the transport and apply one option directly. The scripted calls share
 * one static pointer, so one responder can be active at a time.
 */
#include "common/opt/optset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/opt/clientopt.h"
#include "common/pol/test/iefixture.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/rcodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One option-set item; total overrides the length field (a bad length).
Bytes item(unsigned short id, bool force, const std::string& value, long total = -1) {
  // The length counts the header as well as the value and is written high byte first, like the id.
  // With the five header bytes, the value yes gives 8, sent as 00 08. Zero is a usable override,
  // which is why the default is negative.
  size_t n = total >= 0 ? static_cast<size_t>(total) : value.size() + OSET_HDR;
  Bytes b = {static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n),
             static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id),
             static_cast<unsigned char>(force ? 1 : 0)};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// Joins items into a single response buffer; separate elements passed to query() arrive as
// separate responses.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// The scripted session: hands out the buffers, then the end of the
// transaction.
struct Responder {
  // The session calls are plain function pointers made from lambdas that capture nothing, so they
  // find the current responder through this static pointer.
  static Responder*& self() {
    static Responder* r = nullptr;
    return r;
  }
  clientOptions* options = nullptr;
  std::vector<Bytes> buffers;
  size_t next = 0;
  int endRc = RC_OK;
  std::string encryptPswd;

  Responder() {
    self() = this;
    static const optSetSessionCalls_t calls = {
        .sessGetOptions = [](Sess_o*) { return self()->options; },
        .sessGetUint8 = [](Sess_o*, unsigned char) -> unsigned char { return 0; },
        .sessGetString = [](Sess_o*, unsigned char) -> char* { return &self()->encryptPswd[0]; },
        .sessSetString = [](Sess_o*, unsigned char, const char* t) { self()->encryptPswd = t; },
        .cuOptQry = [](Sess_o*) -> int {
          // Each query starts again at the first buffer, so one responder can serve several
          // queries.
          self()->next = 0;
          return RC_OK;
        },
        .cuGetOptQryResp = [](Sess_o*, char** buf, unsigned short* len) -> int {
          Responder* r = self();
          // RC_CONTINUE announces a buffer and any other code ends the exchange, so endRc is
          // delivered once the queue is used up. The buffers stay owned by the responder.
          if (r->next >= r->buffers.size()) return r->endRc;
          Bytes& b = r->buffers[r->next++];
          *buf = reinterpret_cast<char*>(b.data());
          *len = static_cast<unsigned short>(b.size());
          return RC_CONTINUE;
        },
        .Cvt2ClientCS = [](int, unsigned char*, unsigned) {},
    };
    optSetSessionCalls(&calls);
  }
  ~Responder() {
    // The table is removed before the pointer is cleared, so no scripted call can run with a null
    // responder.
    optSetSessionCalls(nullptr);
    self() = nullptr;
  }
};

struct TraceConfigOn {
  // Member initializers run before the constructor body, so this holds the earlier flag, which the
  // destructor puts back even when an assertion leaves the test early.
  unsigned char saved = TR_CONFIG;
  TraceConfigOn() { TR_CONFIG = 1; }
  ~TraceConfigOn() { TR_CONFIG = saved; }
};

struct OptSetTest : ietest::IEFixture {
  Responder r;
  void SetUp() override {
    IEFixture::SetUp();
    r.options = o;
  }
  int query(std::vector<Bytes> buffers) {
    r.buffers = std::move(buffers);
    // The scripted calls ignore their session argument, so this pointer only fills the parameter.
    return optSendQuery(reinterpret_cast<Sess_o*>(&r));
  }
  int apply(unsigned short id, const std::string& value, int force) {
    std::string v = value;
    return o->optApplyServerOption(id, &v[0], force);
  }
};

TEST_F(OptSetTest, ForcedValuesReplaceAndUnforcedKeepFileValues) {
  ASSERT_EQ(stmt("COMPRESSION", "no"), 0);
  // The server's unforced value loses to the one from the file, and the distinct code tells the
  // caller that nothing was changed.
  EXPECT_EQ(apply(OPT_COMPRESSION, "yes", 0), RC_OPT_CLIENT_VALUE_KEPT);
  EXPECT_EQ(o->opt.COMPRESSION, 0);
  EXPECT_EQ(apply(OPT_COMPRESSION, "yes", 1), 0);
  EXPECT_EQ(o->opt.COMPRESSION, 1);
  int forced = 0;
  o->optIsOptServerForced(OPT_COMPRESSION, &forced);
  EXPECT_EQ(forced, 1);

  // Where the client set nothing, an unforced value is used.
  EXPECT_EQ(apply(OPT_CHANGINGRETRIES, "2", 0), 0);
  EXPECT_EQ(o->opt.CHANGINGRETRIES, 2);
}

TEST_F(OptSetTest, RefusedAndSkippedItems) {
  TraceConfigOn on;
  testsupport::TraceCapture cap;
  EXPECT_EQ(apply(OPT_TCPPORT, "1600", 1), RC_OPT_NOT_FROM_SERVER);
  EXPECT_TRUE(cap.traced("Not accepting <TCPPORT 1600> from server\n"));
  EXPECT_EQ(apply(998, "x", 1), RC_OPT_INVALID);  // no keyword row

  std::string text = "TCPPORT 1500";
  // A text that is no include-exclude statement, or a blank one, gives 0 instead of an option id.
  // An id other than INCLEXCL comes back unchanged with its text untouched.
  EXPECT_EQ(ConvertInclExcl(OPT_INCLEXCL, &text[0]), 0);
  EXPECT_TRUE(cap.traced("Illegal syntax found in INCLEXCL option: TCPPORT 1500\n"));
  std::string empty = "   ";
  EXPECT_EQ(ConvertInclExcl(OPT_INCLEXCL, &empty[0]), 0);
  std::string other = "anything";
  EXPECT_EQ(ConvertInclExcl(OPT_COMPRESSION, &other[0]), OPT_COMPRESSION);
  EXPECT_EQ(other, "anything");
}

TEST_F(OptSetTest, StatementsFromTheServer) {
  ASSERT_EQ(stmt("EXCLUDE", "/own/*"), 0);
  ASSERT_EQ(query({cat({item(OPT_INCLEXCL, false, "exclude.dir /tmp"),
                        item(OPT_EXCLUDE, false, "/srv/*")})}),
            0);
  EXPECT_EQ(ie()->CheckDirExclude("/tmp", 1), 0);
  EXPECT_EQ(check("/srv/x"), IE_MODE_EXCLUDE);  // unforced, yet applied
  EXPECT_EQ(check("/own/x"), IE_MODE_EXCLUDE);
  // The server's statement stands at the head, before the client's own one, and keeps its source.
  mxInclExcl* e = ie()->head(ieListMain);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pattern, "/srv/*");
  EXPECT_EQ(e->optSource, OPT_FROM_SERVER);
}

TEST_F(OptSetTest, ScheduleCommandsAndEncryptionGuards) {
  ASSERT_EQ(stmt("PRESCHEDULECMD", "/local/cmd"), 0);
  ASSERT_EQ(stmt("SRVPREPOSTSCHEDDISABLED", "yes"), 0);
  // The result is 0 although nothing is stored, so only the field shows that the local command was
  // kept. The encryption options below are refused with a code instead, even when forced.
  EXPECT_EQ(apply(OPT_PRESCHEDULECMD, "/server/cmd", 1), 0);
  EXPECT_STREQ(o->opt.PRESCHEDULECMD, "/local/cmd");

  ASSERT_EQ(stmt("ENCRYPTKEY", "prompt"), 0);
  ASSERT_EQ(stmt("SRVOPTSETENCRYPTIONDISABLED", "yes"), 0);
  EXPECT_EQ(apply(OPT_ENCRYPTKEY, "generate", 1), RC_OPT_NOT_FROM_SERVER);
  EXPECT_EQ(o->opt.ENCRYPTKEY, 0u);
  EXPECT_EQ(apply(OPT_INCLUDE_ENCRYPTION, "/secret/*", 1), RC_OPT_NOT_FROM_SERVER);
  EXPECT_NE(log->text().find("QBS2227W"), std::string::npos) << log->text();
}

// Password values never reach the trace or the log in clear.
TEST_F(OptSetTest, PasswordValuesAreMasked) {
  TraceConfigOn on;
  testsupport::TraceCapture cap;
  // The query still returns 0, because a refused item does not end the walk.
  EXPECT_EQ(query({cat(
                {item(OPT_PASSWORD, true, "s3cretPw"), item(OPT_ICATPASSWORD, true, "icatPw77")})}),
            0);
  EXPECT_TRUE(cap.traced("item(285) string(********) force(1)"));
  EXPECT_TRUE(cap.traced("Not accepting <PASSWORD ********> from server\n"));
  for (const std::string& l : cap.lines()) {
    EXPECT_EQ(l.find("s3cretPw"), std::string::npos) << l;
    EXPECT_EQ(l.find("icatPw77"), std::string::npos) << l;
  }
  EXPECT_EQ(log->text().find("s3cretPw"), std::string::npos);
}

// A length below the item header would loop for ever, one past the buffer
// would read beyond it: both end the walk with 136, after the items before
// them are applied.
TEST_F(OptSetTest, BadItemLengthsEndTheWalk) {
  struct Case {
    const char* what;
    Bytes bad;
  } cases[] = {
      {"zero length", item(OPT_CHANGINGRETRIES, true, "1", 0)},
      {"below the header", item(OPT_CHANGINGRETRIES, true, "1", 4)},
      {"past the buffer", item(OPT_CHANGINGRETRIES, true, "1", 60)},
      {"a partial header", Bytes{0x00, 0x09, 0x00}},
  };
  for (const Case& c : cases) {
    // Both fields are put back for each case, so a value applied in the case before cannot satisfy
    // the checks.
    o->opt.CHANGINGRETRIES = 4;
    o->opt.COMPRESSION = 0;
    EXPECT_EQ(query({cat({item(OPT_COMPRESSION, true, "yes"), c.bad}),
                     item(OPT_CHANGINGRETRIES, true, "3")}),
              RC_SESSION_FAILURE)
        << c.what;
    EXPECT_EQ(o->opt.COMPRESSION, 1) << c.what;
    EXPECT_EQ(o->opt.CHANGINGRETRIES, 3) << c.what;  // later responses are still read
  }
}

TEST_F(OptSetTest, ExchangeCodes) {
  r.endRc = 2;  // the server matched no option set
  EXPECT_EQ(query({}), 2);
  r.endRc = 0;
  // The longest permitted value must pass through the walk without an error.
  EXPECT_EQ(query({item(OPT_COMPRESSION, true, std::string(OSET_VALUE_MAX, 'y'))}), 0);
  optSetSessionCalls(nullptr);
  EXPECT_EQ(optSendQuery(nullptr), RC_INVALID_PARM);  // no session layer: no options object
}

}  // namespace
