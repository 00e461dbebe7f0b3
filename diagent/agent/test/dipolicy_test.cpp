// The policy and object-information queries: the server session is a
// signed-on one whose policy object is swapped for a small fixture set, so
// that the class names, the default and the copy groups are the test's.
#include "diagent/agent/dipolicy.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/pol/policy.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

// Code of the verb that closes an exchange. The tests read its vote as one byte at offset 14 and
// its reason as two bytes at offset 15.
constexpr unsigned kEndTxn = 0x10c00;

// Classes B, A and C; C is the default; A has no archive copy group.
struct FixturePolicy {
  S_bcopygroup bcg{};
  S_acopygroup acg{};
  S_mclass a{}, b{}, c{};
  pmPolicyHdr hdr{};
  // Deliberately out of order, so that a sorted answer proves the handler sorts. The null ends the
  // list.
  const char* names[4] = {"B", "A", "C", nullptr};
  policyObject_t pol{};
  FixturePolicy() {
    bcg.name = const_cast<char*>("STANDARD");
    bcg.number = 5;
    bcg.frequency = 1;
    bcg.verDataExists = 2;
    bcg.destination = const_cast<char*>("BACKUPPOOL");
    acg.name = const_cast<char*>("STANDARD");
    acg.number = 6;
    acg.retainVers = 365;
    acg.destination = const_cast<char*>("ARCHIVEPOOL");
    a = {&bcg, nullptr, 11, const_cast<char*>("A"), nullptr};
    b = {&bcg, &acg, 12, const_cast<char*>("B"), const_cast<char*>("class b")};
    c = {&bcg, &acg, 13, const_cast<char*>("C"), nullptr};
    hdr.domainName = const_cast<char*>("DOM");
    hdr.psName = const_cast<char*>("ACTIVE");
    hdr.defaultMCName = const_cast<char*>("C");
    hdr.actDate = nfDate{{0x07, 0xE9}, 3, 4, 5, 6, 7};
    // A lambda without captures is needed to fit a plain function pointer, so the callbacks reach
    // the fixture through current().
    pol.psqGetPolHdr = [](policyObject_t*, psqCallType) { return &current()->hdr; };
    pol.psqGetMCList = [](policyObject_t*, psqCallType) {
      return const_cast<const char**>(current()->names);
    };
    // Finds a class by its exact name; an unknown name gives null.
    pol.psqGetMC = [](policyObject_t*, const char* name, psqCallType) -> S_mclass* {
      FixturePolicy* f = current();
      for (S_mclass* m : {&f->a, &f->b, &f->c})
        if (strcmp(m->name, name) == 0) return m;
      return nullptr;
    };
    // One pointer serves all callbacks, so only one FixturePolicy may be alive at a time.
    current() = this;
  }
  ~FixturePolicy() { current() = nullptr; }
  static FixturePolicy*& current() {
    static FixturePolicy* p = nullptr;
    return p;
  }
};

class PolicyQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    // Only the policy getter is replaced; the session otherwise stays the one the engine fixture
    // set up. FixturePolicy::current() is looked up at each call.
    fx->session()->sessGetPolicy = [](Sess_o*) { return &FixturePolicy::current()->pol; };
  }
  // Drops what an earlier call sent, places the request and calls the handler. Its return value is
  // not looked at: the tests judge by the verbs that went out, in the order sent.
  std::vector<Received> run(int (*handler)(Sess_o*, Sess_o*, void**), const Verb& v) {
    fake.sent.clear();
    fake.place(v);
    void* word = nullptr;
    handler(fx->session(), &fake.sess, &word);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  // Text fields are found by their offset in the fixed part, while the characters lie in the
  // variable part that starts at cuVarOff.
  static std::string text(const Received& r, unsigned code, const char* field) {
    return r.ucs(cuFieldOff(code, field), cuVarOff(code));
  }

  // Declared before fx and so destroyed after it: the policy the session's getter points to
  // outlives the session.
  FixturePolicy policy;
  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
};

TEST_F(PolicyQueries, ClassesComeInCollationOrderWithTheDefaultMarked) {
  // The 12 taken off is the size of the verb's header, and the first field follows it at offset
  // 12.
  const std::vector<Received> got =
      run(diMCQry, Verb(VB_diMCQry, cuVarOff(VB_diMCQry) - 12).u16(12, 1));
  // Three classes and the closing verb.
  ASSERT_EQ(got.size(), 4u);
  auto f = [](const char* n) { return cuFieldOff(VB_diMCQryResp, n); };
  const char* order[] = {"A", "B", "C"};
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(order[i]);
    const Received& r = got[i];
    ASSERT_EQ(r.code, unsigned(VB_diMCQryResp));
    EXPECT_EQ(r.u16(12), 1u);
    EXPECT_EQ(text(r, VB_diMCQryResp, "mcName"), order[i]);
    // C, at index 2, is the fixture's default class; exactly this one may carry the mark.
    EXPECT_EQ(r.u8(f("defaultMC")), i == 2 ? 1u : 0u);
    EXPECT_EQ(r.u8(f("baCopyGroup")), 1u);
    EXPECT_EQ(text(r, VB_diMCQryResp, "badestName"), "BACKUPPOOL");
    // A has no archive copy group: nothing of one is shown.
    const bool ar = i != 0;
    EXPECT_EQ(r.u8(f("arCopyGroup")), ar ? 1u : 0u);
    EXPECT_EQ(r.u32(f("arcgNum")), ar ? 6u : 0u);
    EXPECT_EQ(r.u32(f("arRetention")), ar ? 365u : 0u);
    EXPECT_EQ(text(r, VB_diMCQryResp, "arcgName"), ar ? "STANDARD" : "");
    EXPECT_EQ(text(r, VB_diMCQryResp, "ardestName"), ar ? "ARCHIVEPOOL" : "");
  }
  // Index 1 is B after sorting, the one class with a description.
  EXPECT_EQ(text(got[1], VB_diMCQryResp, "mcDescr"), "class b");
  EXPECT_EQ(got[3].code, kEndTxn);
  EXPECT_EQ(got[3].u8(14), 1u);
  EXPECT_EQ(got[3].u16(15), 0u);
}

TEST_F(PolicyQueries, PolicyInfoNamesTheNodesSet) {
  const std::vector<Received> got =
      run(diPolicyInfoQuery, Verb(VB_diPolicyInfoQry, cuVarOff(VB_diPolicyInfoQry) - 12).u16(12, 1));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(text(got[0], VB_diPolicyInfoQryResp, "domainName"), "DOM");
  EXPECT_EQ(text(got[0], VB_diPolicyInfoQryResp, "activePolicy"), "ACTIVE");
  EXPECT_EQ(text(got[0], VB_diPolicyInfoQryResp, "defaultMgmtClass"), "C");
  // The date starts with a two-byte year, so offset 2 is the month, set to 3 in the fixture.
  EXPECT_EQ(got[0].u8(cuFieldOff(VB_diPolicyInfoQryResp, "activationDate") + 2), 3u);
  // A sent answer closes with vote 2 and reason 0.
  EXPECT_EQ(got[1].u8(14), 2u);
  EXPECT_EQ(got[1].u16(15), 0u);
}

// The network attributes of a file of the test's, its owner and group
// replaced.
std::string objInfoOf(const std::string& dir, unsigned uid, unsigned gid) {
  // dir must come without a trailing slash, because the file's name brings its own.
  fileSpec_t* spec = fmNewFileSpec("/", dir.c_str(), "/file");
  Attrib attr{};
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(fioGetAttrib(spec, &attr, 0), 0);
  fmDeleteFileSpec(spec);
  // Only the attributes in memory change, not the file on disk, so no right to change owners is
  // needed and the ids need not exist.
  attr.dep.uid = uid;
  attr.dep.gid = gid;
  unsigned char out[NAH_MAX_OBJINFO];
  NetAttribHdr hdr;
  AttribToNet(&hdr, &attr);
  memcpy(out, &hdr, NAH_LEN);
  const int dep = AttribDepToNetDep(out + NAH_LEN, &attr.dep);
  // The header comes first and the dependent part directly after it. If that conversion yields
  // nothing or fails, the header alone is returned.
  return std::string(reinterpret_cast<char*>(out), NAH_LEN + (dep > 0 ? dep : 0));
}

TEST_F(PolicyQueries, ObjectInfoShowsOwnerAndGroupAsThisMachineNamesThem) {
  fx->dir().write("file", "x");
  // This path ends in a slash, which is cut off again before objInfoOf gets it.
  const std::string dir = fx->dir().file("");
  struct Case {
    unsigned uid, gid;
    std::string user, group;
  };
  // Each case pairs a known id with an unknown one: 0 must be called root, and 4711 must have no
  // name on the machine, so it appears as its digits. Swapping the two shows that user and group
  // are looked up separately.
  const Case cases[] = {{0, 4711, "root", "4711"}, {4711, 0, "4711", "root"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    Verb v(VB_diObjInfoQry, cuVarOff(VB_diObjInfoQry) - 12);
    v.u16(12, 1).bin(cuFieldOff(VB_diObjInfoQry, "objInfo"),
                     objInfoOf(dir.substr(0, dir.size() - 1), c.uid, c.gid));
    const std::vector<Received> got = run(diObjInfoQry, v);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].u16(12), 0u);
    EXPECT_EQ(text(got[0], VB_diObjInfoQryResp, "userName"), c.user);
    EXPECT_EQ(text(got[0], VB_diObjInfoQryResp, "groupName"), c.group);
    EXPECT_EQ(got[1].u8(14), 1u);
  }
  // An objInfo over its buffer is refused whole, not cut into another object.
  Verb big(VB_diObjInfoQry, cuVarOff(VB_diObjInfoQry) - 12);
  big.u16(12, 1).bin(cuFieldOff(VB_diObjInfoQry, "objInfo"), std::string(1537, 'x'));
  const std::vector<Received> got = run(diObjInfoQry, big);
  // Only the closing verb goes out, with no object answer before it. Vote 2 also ends a successful
  // policy query, so the reason 136 is what tells the refusal.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].u8(14), 2u);
  EXPECT_EQ(got[0].u16(15), 136u);
}

// An owner name longer than the answer's field: its first 53 characters,
// "/" and the id, whole in the answer.
TEST_F(PolicyQueries, ALongOwnerNameIsShortenedWithItsId) {
  fx->dir().write("file", "x");
  const std::string dir = fx->dir().file("");
  // Such a name needs a password file of the test's own, mounted over the
  // system's in a child's private mount namespace.
  const std::string u70(70, 'u');
  // root keeps its entry because this file replaces the whole password file for the child. The
  // second entry gives id 1234 a name of 70 characters.
  const std::string pw = fx->dir().write(
      "passwd", "root:x:0:0:root:/root:/bin/sh\n" + u70 + ":x:1234:100::/:/bin/sh\n");
  // Built before the child starts, as it needs only the number 1234 and not the name.
  Verb longName(VB_diObjInfoQry, cuVarOff(VB_diObjInfoQry) - 12);
  longName.u16(12, 1).bin(cuFieldOff(VB_diObjInfoQry, "objInfo"),
                          objInfoOf(dir.substr(0, dir.size() - 1), 1234, 0));
  const std::string shown = fx->dir().file("shown");
  // The child reports through its exit code and a file, as its memory is not the parent's. 77
  // means the mount could not be set up, 1 a wrong number of verbs, and 0 that the name was
  // written.
  const int child = testsupport::inChild([&] {
    if (!testsupport::privateMountNamespace()) return 77;
    if (mount(pw.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) return 77;
    const std::vector<Received> got = run(diObjInfoQry, longName);
    if (got.size() != 2) return 1;
    fx->dir().write("shown", text(got[0], VB_diObjInfoQryResp, "userName"));
    return 0;
  });
  // Skipping must come before the check for 0, otherwise a machine without such namespaces would
  // count as a failure.
  if (child == 77) GTEST_SKIP() << testsupport::kNoMountNamespace;
  ASSERT_EQ(child, 0);
  // 53 characters plus the five of "/1234" make 58: the name is cut to leave room, and the id
  // stays complete.
  EXPECT_EQ(testsupport::readFile(shown), u70.substr(0, 53) + "/1234");
}

}  // namespace
