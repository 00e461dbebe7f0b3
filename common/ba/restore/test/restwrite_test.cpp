#include "common/ba/restore/restwrite.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ba/restore/nqrwriter.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restdirs.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/resttransform.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/dc/cmlzw.h"
#include "common/enc/crypto.h"
#include "common/filem/fmname.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/testsupport/acltext.h"
#include "common/testsupport/cbdriver.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/recordingoutput.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/psfile.h"
#include "common/unx/psmutex.h"
#include "common/unx/rcodes.h"

namespace {

struct Prompts {
  int fileExists = 0;
  int diskFull = 0;
  int existsAnswer = RP_ANSWER_YES;
  int diskFullAnswer = RC_DISK_FULL;
  int diskFullValue = 0;  // the code the disk-full prompt was given
  double dataUsec = 0;    // the data time the wake-up reports carried
};

int promptCb(int type, rCallBackData*, void* user, int value, uint64_t, double usec, int) {
  auto* p = static_cast<Prompts*>(user);
  switch (type & 0xFFFF) {
    case RCB_WAKEUP: p->dataUsec += usec; return RC_CONTINUE;
    case RCB_FILE_EXISTS: ++p->fileExists; return p->existsAnswer;
    case RCB_DISK_FULL:
      ++p->diskFull;
      p->diskFullValue = value;
      return p->diskFullAnswer;
    default: return RC_CONTINUE;
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
  closedir(d);
  return out;
}

// The object byte stream the backup side would send for a file with text.
std::vector<uint8_t> streamOf(const testsupport::TempDir& dir, const std::string& text) {
  std::string src = dir.write("src.bin", text);
  fileSpec_t* s = fmNewFileSpec(dir.path().c_str(), "", "/src.bin");
  Attrib a;
  EXPECT_EQ(fioGetAttrib(s, &a, 0), 0);
  void* h = nullptr;
  EXPECT_EQ(fioOpen(s, &a, HL_MODE_READ, nullptr, &h), 0);
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  for (;;) {
    uint32_t n = 0;
    int rc = fioRead(h, buf, sizeof buf, &n);
    if (rc == RC_FINISHED) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  fioClose(h);
  fmDeleteFileSpec(s);
  unlink(src.c_str());
  return out;
}

// A short Data verb: 16-bit length, code 7, magic; then the bytes.
std::vector<uint8_t> dataVerb(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> v(RW_SHORT_HDR_LEN);
  uint16_t len = static_cast<uint16_t>(bytes.size() + RW_SHORT_HDR_LEN);
  v[0] = static_cast<uint8_t>(len >> 8);
  v[1] = static_cast<uint8_t>(len);
  v[2] = RW_VERB_DATA;
  v[3] = 0xA5;
  v.insert(v.end(), bytes.begin(), bytes.end());
  return v;
}

// Plain prefix, version 3.
std::vector<uint8_t> plainPrefix() { return {0x80, 3, 0, 0, 38, 0, 0, 0, 0, 0}; }

struct RestWrite : ::testing::Test {
  testsupport::TempDir dir;
  Prompts prompts;
  DccRestoreGlobalData shared;  // the operation's replace setting
  void* ro = nullptr;
  RestoreData_t rd{};

  void SetUp() override {
    ro = new_RestoreObj(nullptr, RP_BACKUP, promptCb, &prompts);
    ASSERT_NE(ro, nullptr);
    rmSetRestGlobalData(ro, &shared);
    mkdir(dir.file("dest").c_str(), 0755);
  }
  void TearDown() override {
    rcDestroyRestData(&rd);
    rcSetWriteFn(nullptr);
    psSetUnnamedRefusal(0);
    delete_RestoreObj(ro);
  }

  // The next object, in a verb loop of its own unless sameLoop.
  void begin(const char* hl, const char* ll, uint8_t replaceFile, bool sameLoop = false) {
    if (!sameLoop) {
      rcDestroyRestData(&rd);
      rd = RestoreData_t{};
    }
    shared.setReplace(replaceFile);
    rcSetupRestData(ro, nullptr, &rd);
    rd.destSpec = fmNewFileSpec(dir.file("dest").c_str(), hl, ll);
    ownedSpecs.push_back(rd.destSpec);
    memset(&rd.objAttrib, 0, sizeof rd.objAttrib);
    rd.objAttrib.type = ATTRIB_KIND_FILE;
    rd.objAttrib.dep.mode = S_IFREG | 0644;
  }

  // The first data verb: prefix and the stream's first part.
  int firstVerb(const std::vector<uint8_t>& stream, size_t take) {
    std::vector<uint8_t> body = plainPrefix();
    body.insert(body.end(), stream.begin(), stream.begin() + take);
    verb = dataVerb(body);
    rd.verbCode = RW_VERB_DATA;
    rd.verbP = verb.data();
    rd.verbLen = static_cast<uint32_t>(verb.size());
    int rc = rcInitDataTransformer(&rd, ro, nullptr);
    if (rc != 0) return rc;
    return rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
  }
  int moreVerb(const std::vector<uint8_t>& stream, size_t from) {
    verb = dataVerb(std::vector<uint8_t>(stream.begin() + from, stream.end()));
    rd.verbCode = RW_VERB_DATA;
    rd.verbP = verb.data();
    rd.verbLen = static_cast<uint32_t>(verb.size());
    return rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
  }
  int endVerb() {
    rd.verbCode = RW_VERB_END_OBJ_DATA;
    rd.verbP = nullptr;
    rd.verbLen = 0;
    int rc = rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
    if (rc == 0) rc = rcFlushRestoreData(ro, nullptr, &rd);
    if (rc != 0) return rc;
    return rcCloseFileHandle(ro, &rd);
  }
  ~RestWrite() override {
    for (fileSpec_t* s : ownedSpecs) fmDeleteFileSpec(s);
  }

  std::vector<uint8_t> verb;
  std::vector<fileSpec_t*> ownedSpecs;
};

TEST_F(RestWrite, ReplaceKeepsTheOldFileUntilTheNewOneIsComplete) {
  dir.write("dest/f", "old contents");
  std::vector<uint8_t> s = streamOf(dir, "new contents, somewhat longer");
  begin("", "/f", RR_REPLACE_YES);
  ASSERT_EQ(firstVerb(s, s.size() / 2), 0);
  // Mid-object: the old file is byte-identical and the new one grows beside it.
  EXPECT_EQ(slurp(dir.file("dest/f")), "old contents");
  EXPECT_EQ(entries(dir.file("dest")).size(), 2u);
  ASSERT_EQ(moreVerb(s, s.size() / 2), 0);
  ASSERT_EQ(endVerb(), 0);
  EXPECT_EQ(slurp(dir.file("dest/f")), "new contents, somewhat longer");
  EXPECT_EQ(entries(dir.file("dest")), std::vector<std::string>{"f"});
  EXPECT_EQ(prompts.fileExists, 0);
}

TEST_F(RestWrite, AStreamCutMidObjectLeavesTheOldFileAndNoTemporary) {
  dir.write("dest/f", "old contents");
  std::vector<uint8_t> s = streamOf(dir, "new contents");
  begin("", "/f", RR_REPLACE_ALL);
  ASSERT_EQ(firstVerb(s, s.size() / 2), 0);
  rcAbandonRestoreFile(&rd);
  EXPECT_EQ(slurp(dir.file("dest/f")), "old contents");
  EXPECT_EQ(entries(dir.file("dest")), std::vector<std::string>{"f"});
}

TEST_F(RestWrite, FileExistsPromptDecidesAndAllReplacesLaterOnesWithoutAsking) {
  dir.write("dest/a", "old a");
  dir.write("dest/b", "old b");
  std::vector<uint8_t> s = streamOf(dir, "new");
  // NO to this one: asked, skipped, the old file stays.
  prompts.existsAnswer = RP_ANSWER_NO;
  begin("", "/a", RR_REPLACE_PROMPT);
  EXPECT_EQ(firstVerb(s, s.size()), RC_REST_OBJ_SKIPPED);
  EXPECT_EQ(prompts.fileExists, 1);
  EXPECT_EQ(slurp(dir.file("dest/a")), "old a");
  // 904 on the next: replaced, and the REPLACE value becomes YES.
  prompts.existsAnswer = RP_ANSWER_ALL;
  begin("", "/a", RR_REPLACE_PROMPT);
  ASSERT_EQ(firstVerb(s, s.size()), 0);
  ASSERT_EQ(endVerb(), 0);
  EXPECT_EQ(prompts.fileExists, 2);
  EXPECT_EQ(rcGetReplaceFile(ro, nullptr), RR_REPLACE_YES);
  // A later object under the same setting is replaced without a prompt.
  begin("", "/b", RR_REPLACE_YES);
  ASSERT_EQ(firstVerb(s, s.size()), 0);
  ASSERT_EQ(endVerb(), 0);
  EXPECT_EQ(prompts.fileExists, 2);
  EXPECT_EQ(slurp(dir.file("dest/a")), "new");
  EXPECT_EQ(slurp(dir.file("dest/b")), "new");
}

// Two consumers of one restore, each with its object set up and its status
// record filled before either writes, both meeting a file already there
// under REPLACE PROMPT: the answer for all objects given on the first
// reaches the second's object through the shared setting, which is then
// written over (all) or kept (none) without a second question. Through the
// status layer, whose question depends on the record's REPLACE value.
TEST(RestWriteConsumers, AnAnswerForAllOnOneConsumerGovernsTheOthersNextObject) {
  struct Case {
    int reply;
    const char* wantA;
    const char* wantB;
    int wantShared;
  };
  const Case kCases[] = {{TS_REPLY_ALL_YES, "new", "new", RR_REPLACE_YES},
                         {TS_REPLY_ALL_NO, "old a", "old b", RR_REPLACE_NO}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reply);
    testsupport::TempDir dir;
    dir.write("a", "old a");
    dir.write("b", "old b");
    const std::vector<uint8_t> stream = streamOf(dir, "new");
    DccTaskStatus ts{nullptr, 0};  // the consumers one after the other
    ASSERT_EQ(ts.ccInitTaskStatus(5, nullptr, nullptr), 0);
    testsupport::RecordingOutput out;
    const int reply = c.reply;
    out.setAnswer([reply](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
      auto* fe = dynamic_cast<DccTaskletMsgFileError*>(m);
      if (fe && fe->waitForReply) fe->reply = reply;
      return RC_CONTINUE;
    });
    ts.ccSetOutputObject(&out, 0, 0, 0);
    DccRestoreGlobalData shared;
    struct Consumer {
      void* ro;
      RestoreData_t rd;
      fileSpec_t* dest;
    } consumers[2]{};
    char fs[256];
    snprintf(fs, sizeof fs, "%s", dir.path().c_str());
    char hl[] = "", llA[] = "/a", llB[] = "/b";
    char* names[2] = {llA, llB};
    for (int i = 0; i < 2; ++i) {
      Consumer& k = consumers[i];
      k.ro = new_RestoreObj(nullptr, RP_BACKUP, DccTaskletStatus::ccRestStatusCallbackInterface,
                            nullptr);
      ASSERT_NE(k.ro, nullptr);
      rmSetRestGlobalData(k.ro, &shared);
      rcSetupRestData(k.ro, nullptr, &k.rd);
      k.dest = fmNewFileSpec(fs, hl, names[i]);
      k.rd.destSpec = k.dest;
      k.rd.objAttrib.type = ATTRIB_KIND_FILE;
      k.rd.objAttrib.dep.mode = S_IFREG | 0644;
      rCallBackData* cb = static_cast<RestorePrivObject_t*>(k.ro)->cbDataP;
      cb->fs = fs;
      cb->hl = hl;
      cb->ll = names[i];
    }
    testsupport::ScriptedCallbackDriver d(&ts);
    for (Consumer& k : consumers) {
      d.addWorker({[&k, &stream](DccTaskletStatus* t) {
        static_cast<RestorePrivObject_t*>(k.ro)->cbUserDataP = t;
        std::vector<uint8_t> body = plainPrefix();
        body.insert(body.end(), stream.begin(), stream.end());
        std::vector<uint8_t> verb = dataVerb(body);
        k.rd.verbCode = RW_VERB_DATA;
        k.rd.verbP = verb.data();
        k.rd.verbLen = static_cast<uint32_t>(verb.size());
        int rc = rcInitDataTransformer(&k.rd, k.ro, nullptr);
        if (rc == 0) rc = rcWriteFile(k.ro, nullptr, &k.rd, nullptr, nullptr);
        if (rc != 0) return rc;
        k.rd.verbCode = RW_VERB_END_OBJ_DATA;
        k.rd.verbP = nullptr;
        k.rd.verbLen = 0;
        rc = rcWriteFile(k.ro, nullptr, &k.rd, nullptr, nullptr);
        if (rc == 0) rc = rcFlushRestoreData(k.ro, nullptr, &k.rd);
        return rc == 0 ? rcCloseFileHandle(k.ro, &k.rd) : rc;
      }});
    }
    d.run();
    int asked = 0;
    for (const testsupport::RecordingOutput::Seen& m : out.seen()) asked += m.waitForReply;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(slurp(dir.file("a")), c.wantA);
    EXPECT_EQ(slurp(dir.file("b")), c.wantB);
    EXPECT_EQ(rcGetReplaceFile(consumers[1].ro, nullptr), c.wantShared);
    for (Consumer& k : consumers) {
      rcDestroyRestData(&k.rd);
      fmDeleteFileSpec(k.dest);
      delete_RestoreObj(k.ro);
    }
  }
}

// Whatever holds the destination's name counts as existing, a link never
// followed: the replace answer is asked for and NO leaves the object as it was.
TEST_F(RestWrite, AnyObjectHoldingTheNameIsAskedAboutAndKeptOnNo) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path, const std::string& outside);
  };
  const Case kCases[] = {
      {"file", [](const std::string& p, const std::string&) {
         std::ofstream(p) << "old";
       }},
      {"dangling link", [](const std::string& p, const std::string& o) {
         ASSERT_EQ(symlink((o + ".missing").c_str(), p.c_str()), 0);
       }},
      {"link to a file elsewhere", [](const std::string& p, const std::string& o) {
         ASSERT_EQ(symlink(o.c_str(), p.c_str()), 0);
       }},
      {"fifo", [](const std::string& p, const std::string&) {
         ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
       }},
  };
  const std::string outside = dir.write("outside", "outside contents");
  std::vector<uint8_t> s = streamOf(dir, "new");
  prompts.existsAnswer = RP_ANSWER_NO;
  int asked = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("dest/x");
    unlink(path.c_str());
    c.make(path, outside);
    struct stat before;
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    begin("", "/x", RR_REPLACE_PROMPT);
    EXPECT_EQ(firstVerb(s, s.size()), RC_REST_OBJ_SKIPPED);
    EXPECT_EQ(prompts.fileExists, ++asked);
    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(entries(dir.file("dest")), std::vector<std::string>{"x"});
  }
  EXPECT_EQ(slurp(outside), "outside contents");
  // Nothing there: no question, and the object is written.
  unlink(dir.file("dest/x").c_str());
  begin("", "/x", RR_REPLACE_PROMPT);
  ASSERT_EQ(firstVerb(s, s.size()), 0);
  ASSERT_EQ(endVerb(), 0);
  EXPECT_EQ(prompts.fileExists, asked);
  EXPECT_EQ(slurp(dir.file("dest/x")), "new");
}

// A write that takes at least 2 ms of the steady clock.
int slowWrite(void* h, uint8_t* buf, uint32_t len, uint32_t* done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  while (std::chrono::steady_clock::now() < until) {
  }
  return fioWrite(h, buf, len, done);
}

// The time spent writing an object's data reaches the status callback with
// its bytes, so that the summary's data transfer time is not 0.
TEST_F(RestWrite, DataVerbsReportTheTimeTheirDataTook) {
  const std::vector<uint8_t> stream = streamOf(dir, std::string(3000, 'd'));
  rcSetWriteFn(slowWrite);
  begin("", "/f", RR_REPLACE_YES);
  ASSERT_EQ(firstVerb(stream, 1000), 0);
  ASSERT_EQ(moreVerb(stream, 1000), 0);
  ASSERT_EQ(endVerb(), 0);
  EXPECT_EQ(slurp(dir.file("dest/f")), std::string(3000, 'd'));
  EXPECT_GE(prompts.dataUsec, 2000.0);
}

TEST_F(RestWrite, ServerNamesThatLeaveTheDestinationWriteNothing) {
  struct Case {
    const char* hl;
    const char* ll;
  } kCases[] = {{"/../../etc", "/x"}, {"/d", "/a/b"}, {"/d/..", "/x"}, {"", "/.."}, {"", "/"}};
  std::vector<uint8_t> s = streamOf(dir, "payload");
  for (const Case& c : kCases) {
    begin(c.hl, c.ll, RR_REPLACE_ALL);
    EXPECT_EQ(firstVerb(s, s.size()), RC_SESSION_FAILURE) << c.hl << c.ll;
    EXPECT_TRUE(entries(dir.file("dest")).empty()) << c.hl << c.ll;
  }
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"dest"});
}

TEST_F(RestWrite, ALinkBelowTheDestinationIsNeverFollowed) {
  // As a restore that put back dir/x -> outside would leave it.
  mkdir(dir.file("outside").c_str(), 0755);
  mkdir(dir.file("dest/dir").c_str(), 0755);
  ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("dest/dir/x").c_str()), 0);
  std::vector<uint8_t> s = streamOf(dir, "payload");
  begin("/dir/x", "/passwd", RR_REPLACE_ALL);
  EXPECT_EQ(firstVerb(s, s.size()), RC_SYMLINK);
  EXPECT_TRUE(entries(dir.file("outside")).empty());
}

// The attributes go on the object's descriptor as its close completes it;
// a later call finds the object by its name inside the directory the write
// reached, wherever that directory went since. Between the close and that
// call a user renames the object's directory away and puts a link at its
// name to a directory holding a file of the same name: that file keeps its
// owner, mode and times, and the restored object has its own.
TEST_F(RestWrite, AttributesFollowNoLinkSwappedIntoThePath) {
  struct Case {
    const char* what;
    bool swap;
  };
  const Case kCases[] = {{"directory untouched", false}, {"directory swapped for a link", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string sub = std::string("dest/") + (c.swap ? "swapped" : "kept");
    mkdir(dir.file(sub).c_str(), 0755);
    const std::string outside = dir.file(std::string("outside-") + (c.swap ? "swapped" : "kept"));
    mkdir(outside.c_str(), 0755);
    const std::string victim = outside + "/f";
    ASSERT_EQ(close(open(victim.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    std::vector<uint8_t> s = streamOf(dir, "payload");
    begin((std::string("/") + sub.substr(5)).c_str(), "/f", RR_REPLACE_ALL);
    rd.objAttrib.dep.mode = S_IFREG | 0751;
    rd.objAttrib.dep.uid = geteuid();
    rd.objAttrib.dep.gid = getegid();
    rd.objAttrib.dep.mtime = 1000000000;
    ASSERT_EQ(firstVerb(s, s.size()), 0);
    ASSERT_EQ(endVerb(), 0);
    EXPECT_EQ(rcChgRestoredAttrib(&rd), 0);  // the close's outcome
    const std::string restored = c.swap ? dir.file("dest/away/f") : dir.file(sub + "/f");
    if (c.swap) {
      ASSERT_EQ(rename(dir.file(sub).c_str(), dir.file("dest/away").c_str()), 0);
      ASSERT_EQ(symlink(outside.c_str(), dir.file(sub).c_str()), 0);
    }
    EXPECT_EQ(rcChgRestoredAttrib(&rd), 0);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(st.st_mtime, 1000000000);
    ASSERT_EQ(stat(restored.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtime, 1000000000);
  }
}

// The ways a new file reaches its name: made without one and linked to it,
// or, where the file system makes no file without a name (the errno the
// seam has it answer), written beside it under a temporary name and renamed.
struct Road {
  const char* what;
  int refusal;
};
const Road kRoads[] = {{"made without a name", 0},
                       {"beside: the file system makes none", EOPNOTSUPP},
                       {"beside: the kernel takes it as a directory", EISDIR},
                       {"beside: the kernel refuses the flags", EINVAL}};

// What the directory holds while a new object is under way: nothing on the
// first road, the temporary alone on the others.
void expectUnderWay(const Road& road, const std::vector<std::string>& held) {
  if (road.refusal == 0) {
    EXPECT_TRUE(held.empty()) << held[0];
  } else {
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].rfind(".rvqrest.", 0), 0u) << held[0];
  }
}

// An object whose name is free appears at it only when complete, with its
// owner (another user's), set-id bits and times set on its descriptor; one
// that does not complete leaves nothing, and one whose name something else
// took meanwhile leaves that alone. The same on every road.
TEST_F(RestWrite, ANewObjectAppearsAtItsNameOnlyWhenComplete) {
  std::vector<uint8_t> s = streamOf(dir, "new contents, somewhat longer");
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.what);
    const std::string sub = "/" + std::to_string(&road - kRoads);
    const std::string at = dir.file("dest" + sub);
    ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
    psSetUnnamedRefusal(road.refusal);
    begin(sub.c_str(), "/f", RR_REPLACE_PROMPT);
    rd.objAttrib.dep.mode = S_IFREG | 04750;
    rd.objAttrib.dep.uid = geteuid() == 0 ? 65534 : geteuid();
    rd.objAttrib.dep.gid = getegid();
    rd.objAttrib.dep.mtime = 1000000000;
    ASSERT_EQ(firstVerb(s, s.size() / 2), 0);
    // Mid-object the name is free: a process killed now leaves no part of
    // the object under it.
    expectUnderWay(road, entries(at));
    ASSERT_EQ(moreVerb(s, s.size() / 2), 0);
    ASSERT_EQ(endVerb(), 0);
    EXPECT_EQ(rcChgRestoredAttrib(&rd), 0);
    EXPECT_EQ(prompts.fileExists, 0);
    EXPECT_EQ(slurp(at + "/f"), "new contents, somewhat longer");
    struct stat st;
    ASSERT_EQ(stat((at + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, rd.objAttrib.dep.uid);
    EXPECT_EQ(st.st_mode & 07777, 04750u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // The restorer's own file: the owner it was created with stands, and so
    // do its set-id bits.
    begin(sub.c_str(), "/own", RR_REPLACE_PROMPT);
    rd.objAttrib.dep.mode = S_IFREG | 06750;
    rd.objAttrib.dep.uid = geteuid();
    rd.objAttrib.dep.gid = getegid();
    ASSERT_EQ(firstVerb(s, s.size()), 0);
    ASSERT_EQ(endVerb(), 0);
    EXPECT_EQ(rcChgRestoredAttrib(&rd), 0);
    ASSERT_EQ(stat((at + "/own").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 06750u);
    // An object without data: made whole, empty, with its attributes.
    begin(sub.c_str(), "/empty", RR_REPLACE_PROMPT);
    rd.objAttrib.dep.mode = S_IFREG | 0604;
    rd.objAttrib.dep.mtime = 1100000000;
    EXPECT_EQ(rcCreateZeroLengthFile(ro, nullptr, &rd), RC_CONTINUE);
    ASSERT_EQ(stat((at + "/empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_mtime, 1100000000);

    // Cut mid-object: nothing is left, under the name or beside it.
    const std::vector<std::string> before = entries(at);
    begin(sub.c_str(), "/g", RR_REPLACE_PROMPT);
    ASSERT_EQ(firstVerb(s, s.size() / 2), 0);
    rcAbandonRestoreFile(&rd);
    EXPECT_EQ(entries(at), before);

    // Another file took the name while the data arrived: it stays, and the
    // new object goes.
    begin(sub.c_str(), "/h", RR_REPLACE_PROMPT);
    ASSERT_EQ(firstVerb(s, s.size() / 2), 0);
    dir.write("dest" + sub + "/h", "someone else's");
    ASSERT_EQ(moreVerb(s, s.size() / 2), 0);
    EXPECT_EQ(endVerb(), RC_FILE_EXISTS);
    EXPECT_EQ(slurp(at + "/h"), "someone else's");
    std::vector<std::string> after = before;
    after.push_back("h");
    std::vector<std::string> now = entries(at);
    std::sort(after.begin(), after.end());
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, after);
  }
}

pid_t endedPid() {
  const pid_t p = fork();
  if (p == 0) _exit(0);
  int status;
  waitpid(p, &status, 0);
  return p;
}

std::string tempName(unsigned pid, const char* own = "0a1b2c") {
  char name[64];
  snprintf(name, sizeof name, ".rvqrest.%08x%s", pid, own);
  return name;
}

// The first object opened in a directory clears it of the temporaries that
// writers no longer running left there, and of nothing else: not another
// running process's (nor this one's), not a name of another form, not a
// directory, and never through a link.
TEST_F(RestWrite, TheFirstObjectInADirectoryRemovesOnlyTemporariesOfEndedWriters) {
  const unsigned ended = static_cast<unsigned>(endedPid());
  mkdir(dir.file("outside").c_str(), 0755);
  dir.write("outside/target", "outside");
  struct Case {
    std::string name;
    enum { File, Fifo, Dir, Link } kind;
    bool removed;
  };
  const Case cases[] = {
      {tempName(ended), Case::File, true},
      {tempName(ended, "ffffff"), Case::Fifo, true},
      {tempName(ended, "000001"), Case::Link, true},  // the link goes, not its target
      {tempName(ended, "000002"), Case::Dir, false},
      {tempName(static_cast<unsigned>(getpid())), Case::File, false},
      {tempName(static_cast<unsigned>(getppid())), Case::File, false},
      {tempName(0), Case::File, false},
      {tempName(ended, "0A1B2C"), Case::File, false},   // not the form written
      {tempName(ended, "0a1b2"), Case::File, false},    // one digit short
      {tempName(ended, "0a1b2c3"), Case::File, false},  // one too many
      {".rvqlink." + tempName(ended).substr(9), Case::File, false},
      {"rvqrest." + tempName(ended).substr(9), Case::File, false},
      {"keep", Case::File, false},
  };
  const std::string later = tempName(ended, "123456");
  mkdir(dir.file("dest/sub").c_str(), 0755);
  dir.write("dest/sub/" + later, "half");
  for (const Case& c : cases) {
    const std::string path = dir.file("dest/" + c.name);
    switch (c.kind) {
      case Case::File: dir.write("dest/" + c.name, "half"); break;
      case Case::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
      case Case::Dir: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
      case Case::Link: ASSERT_EQ(symlink(dir.file("outside/target").c_str(), path.c_str()), 0); break;
    }
  }
  std::vector<uint8_t> s = streamOf(dir, "contents");
  begin("", "/f", RR_REPLACE_PROMPT);
  ASSERT_EQ(firstVerb(s, s.size()), 0);
  ASSERT_EQ(endVerb(), 0);
  for (const Case& c : cases) {
    struct stat st;
    EXPECT_EQ(lstat(dir.file("dest/" + c.name).c_str(), &st) != 0, c.removed) << c.name;
  }
  EXPECT_EQ(slurp(dir.file("outside/target")), "outside");
  EXPECT_EQ(slurp(dir.file("dest/f")), "contents");

  // Once per directory the verb loop moves into: later objects there do
  // not read it again; the next directory is read when its first object
  // opens, and so is the first one in the next verb loop. A directory made
  // after the loop began is not read (where its file system tells when).
  dir.write("dest/" + later, "half");
  mkdir(dir.file("dest/new").c_str(), 0755);
  dir.write("dest/new/" + later, "half");
  begin("", "/g", RR_REPLACE_PROMPT, true);
  ASSERT_EQ(firstVerb(s, s.size()), 0);
  ASSERT_EQ(endVerb(), 0);
  EXPECT_EQ(access(dir.file("dest/" + later).c_str(), F_OK), 0);
  begin("/sub", "/h", RR_REPLACE_PROMPT, true);
  ASSERT_EQ(firstVerb(s, s.size()), 0);
  EXPECT_EQ(access(dir.file("dest/sub/" + later).c_str(), F_OK), -1);
  ASSERT_EQ(endVerb(), 0);
  begin("/new", "/j", RR_REPLACE_PROMPT, true);
  ASSERT_EQ(firstVerb(s, s.size()), 0);
  ASSERT_EQ(endVerb(), 0);
  PsFd newDir(psOpen(dir.file("dest/new").c_str(), O_PATH | O_DIRECTORY));
  struct timespec born;
  if (psBirthTime(newDir.fd, &born) == 0)
    EXPECT_EQ(access(dir.file("dest/new/" + later).c_str(), F_OK), 0);
  begin("", "/i", RR_REPLACE_PROMPT);
  ASSERT_EQ(firstVerb(s, s.size()), 0);
  ASSERT_EQ(endVerb(), 0);
  EXPECT_EQ(access(dir.file("dest/" + later).c_str(), F_OK), -1);
}

int failFull(void*, uint8_t*, uint32_t, uint32_t* done) {
  *done = 0;
  return RC_DISK_FULL;
}

TEST_F(RestWrite, DiskFullKeepsTheOldFileAndLeavesNoTemporary) {
  dir.write("dest/f", "old contents");
  std::vector<uint8_t> s = streamOf(dir, "new contents");
  rcSetWriteFn(failFull);
  begin("", "/f", RR_REPLACE_ALL);
  EXPECT_EQ(firstVerb(s, s.size()), RC_DISK_FULL);
  EXPECT_EQ(prompts.diskFull, 1);
  EXPECT_EQ(rd.bWriteData, 0);
  EXPECT_EQ(slurp(dir.file("dest/f")), "old contents");
  EXPECT_EQ(entries(dir.file("dest")), std::vector<std::string>{"f"});
}

// Writes counted, failing with disk full from the n-th on (0: none fails).
int gWritesSeen = 0;
int gFailFrom = 0;
int countedWrite(void* h, uint8_t* buf, uint32_t len, uint32_t* done) {
  ++gWritesSeen;
  if (gFailFrom != 0 && gWritesSeen >= gFailFrom) {
    *done = 0;
    return RC_DISK_FULL;
  }
  return fioWrite(h, buf, len, done);
}

// A large object's data verbs are gathered into writes of up to 256 KiB
// and the last of them goes at the object's end; a small object's data is
// written verb by verb. A disk-full failure of a gathered write, in the
// middle or at the end, is asked once and leaves the old file as it was
// with no temporary beside it.
TEST_F(RestWrite, LargeObjectsAreWrittenInGatheredPiecesAndTheirFailuresKeepTheOldFile) {
  struct Case {
    size_t size;
    int failFrom;    // 0: no write fails
    int wantWrites;  // calls of the write function
    size_t step = 0;  // bytes per verb; 0: 32,000 for the big object, 2,000 for a small one
  };
  const size_t big = 600000;  // 19 verbs of 32,000 bytes: writes of 256,000, 256,000, 88,000
  // Verbs of 100,000 bytes are written as they come, the short last one at the end.
  const Case kCases[] = {{big, 0, 3}, {5000, 0, 3}, {big, 2, 2}, {big, 3, 3}, {big, 0, 7, 100000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.size) + " in verbs of " + std::to_string(c.step) + ", fail from " +
                 std::to_string(c.failFrom));
    dir.write("dest/f", "old contents");
    std::string text(c.size, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
    std::vector<uint8_t> s = streamOf(dir, text);
    gWritesSeen = 0;
    gFailFrom = c.failFrom;
    prompts = Prompts{};
    rcSetWriteFn(countedWrite);
    begin("", "/f", RR_REPLACE_ALL);
    rd.objAttrib.size = c.size;
    const size_t step = c.step != 0 ? c.step : c.size == big ? 32000 : 2000;
    int rc = firstVerb(s, step);
    for (size_t at = step; rc == 0 && at < s.size(); at += step) {
      std::vector<uint8_t> piece(s.begin() + at, s.begin() + std::min(s.size(), at + step));
      rc = moreVerb(piece, 0);
    }
    if (rc == 0) rc = endVerb();
    rcSetWriteFn(nullptr);
    EXPECT_EQ(gWritesSeen, c.wantWrites);
    if (c.failFrom == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(slurp(dir.file("dest/f")) == text);
    } else {
      EXPECT_EQ(rc, RC_DISK_FULL);
      EXPECT_EQ(prompts.diskFull, 1);
      EXPECT_EQ(slurp(dir.file("dest/f")), "old contents");
    }
    EXPECT_EQ(entries(dir.file("dest")), std::vector<std::string>{"f"});
  }
}

TEST_F(RestWrite, TransparentKeyFieldsBeyondTheirBoundsAreRefused) {
  struct Case {
    size_t fieldLen;
    size_t keyLen;
    int want;
  } kCases[] = {{64, 64, 0}, {80, 64, 0}, {81, 10, RC_ENC_KEY_INVALID}, {80, 65, RC_ENC_KEY_INVALID}};
  for (const Case& c : kCases) {
    RestoreData_t r{};
    std::vector<uint8_t> field(c.fieldLen, 0);
    memset(field.data(), 'k', std::min(c.keyLen, c.fieldLen));
    EXPECT_EQ(rcSetTransparentKey(&r, field.data(), static_cast<uint32_t>(field.size())), c.want)
        << c.fieldLen << "/" << c.keyLen;
    if (c.want == 0) {
      EXPECT_EQ(strlen(r.transparentKey), c.keyLen);
    } else {
      EXPECT_EQ(r.transparentKey[0], '\0');
    }
    rcDestroyRestData(&r);
    EXPECT_EQ(r.transparentKey[0], '\0');
  }
}

TEST(RestTransform, PrefixFormsAreSkippedByTheirLength) {
  struct Case {
    std::vector<uint8_t> data;
    int wantHdr;
    int wantCompressed;
  } kCases[] = {
      {{0x00, 'x'}, 1, 0},
      {{0x01, 'x'}, 1, 1},
      {{0x80, 3, 0, 0, 38, 0, 0, 0, 0, 0, 'x'}, 10, 0},
      {{0x80, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}, 13, 0},
  };
  for (const Case& c : kCases) {
    RestoreData_t r{};
    std::vector<uint8_t> v = dataVerb(c.data);
    r.verbCode = RW_VERB_DATA;
    r.verbP = v.data();
    r.verbLen = static_cast<uint32_t>(v.size());
    EXPECT_EQ(rcInitDataTransformer(&r, nullptr, nullptr), 0);
    EXPECT_EQ(r.dataHdrLen, c.wantHdr);
    EXPECT_EQ(r.bCompressed, c.wantCompressed);
  }
  // An unknown version is refused.
  RestoreData_t r{};
  std::vector<uint8_t> v = dataVerb({0x80, 7, 0, 0});
  r.verbCode = RW_VERB_DATA;
  r.verbP = v.data();
  r.verbLen = static_cast<uint32_t>(v.size());
  EXPECT_EQ(rcInitDataTransformer(&r, nullptr, nullptr), RC_STREAM_INVALID);
}

TEST(RestTransform, AMarkerAloneIsCompletedFromTheNextVerb) {
  RestoreData_t r{};
  std::vector<uint8_t> v1 = dataVerb({0x80});
  r.verbCode = RW_VERB_DATA;
  r.verbP = v1.data();
  r.verbLen = static_cast<uint32_t>(v1.size());
  ASSERT_EQ(rcInitDataTransformer(&r, nullptr, nullptr), 0);
  EXPECT_EQ(r.bFdbPending, 1);
  std::vector<uint8_t> v2 = dataVerb({3, 0, 0, 38, 0, 0, 0, 0, 0, 'x', 'y'});
  r.verbP = v2.data();
  r.verbLen = static_cast<uint32_t>(v2.size());
  ASSERT_EQ(rcInitDataTransformer(&r, nullptr, nullptr), 0);
  EXPECT_EQ(r.bFdbPending, 0);
  EXPECT_EQ(r.dataHdrLen, 9);
  ASSERT_NE(r.fdb, nullptr);
  EXPECT_EQ(r.fdb->build, 38);
}

TEST(RestTransform, SubFilePathCarriesTheNameHash) {
  char out[64];
  EXPECT_EQ(rcBuildDcSubPath(nullptr, "a", ".x"), RC_NO_MEMORY);
  ASSERT_EQ(rcBuildDcSubPath(out, "a", ".x"), 0);
  EXPECT_EQ(std::string(out, 18), "/~kvrtemp/00000061");
  EXPECT_EQ(strlen(out), 18u + 8u + 2u);
}

// Runs body in a child as uid and gid 65534 without supplementary groups;
// its answer, or 2 when the ids could not be dropped.
template <class F>
int asNobody(F body) {
  return testsupport::inChild([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      return 2;
    return body();
  });
}

TEST(RestAttrib, ASetIdFileOfAnotherOwnerLosesItsSetIdBitsForAnUnprivilegedRestorer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the restorer as uid 65534";
  testsupport::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  std::string f = dir.write("prog", "#!/bin/sh\n");
  ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
  ASSERT_EQ(asNobody([&] {
    fileSpec_t* s = fmNewFileSpec(dir.path().c_str(), "", "/prog");
    Attrib a{};
    a.type = ATTRIB_KIND_FILE;
    a.dep.mode = S_IFREG | 04755;
    a.dep.uid = 0;  // another owner: root's set-user-id program
    a.dep.gid = 0;
    FIOChgAttrib(s, &a);
    return 0;
  }), 0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 65534u);
}

// The attribute step's rule: an owner that cannot be applied is reported,
// and the permissions (set-id bits dropped, as the owner they name is not
// there) and times still go on.
TEST(RestAttrib, AnOwnerThatCannotBeAppliedLeavesPermissionsAndTimesApplied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the restorer as uid 65534";
  testsupport::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  std::string f = dir.write("prog", "#!/bin/sh\n");
  ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(f.c_str(), 0600), 0);
  ASSERT_EQ(asNobody([&] {
    fileSpec_t* s = fmNewFileSpec(dir.path().c_str(), "", "/prog");
    Attrib a{};
    a.type = ATTRIB_KIND_FILE;
    a.dep.mode = S_IFREG | 06751;
    a.dep.uid = 65534;  // the restorer's own file, in a group it is not a member of
    a.dep.gid = 0;
    a.dep.atime = 900000000;
    a.dep.mtime = 1000000000;
    return FIOChgAttrib(s, &a) == RC_ACCESS_DENIED ? 0 : 3;
  }), 0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_gid, 65534u);
}

// What the writes of an object see of its directory, each write paused to
// look: whether anything held the object's name, and the most entries the
// directory had. The write numbered killAt ends the process with SIGKILL
// before it writes.
struct LookingWrites {
  std::string dir;
  std::string name;
  int killAt = 0;
  int writes = 0;
  bool nameHeld = false;
  size_t mostEntries = 0;
};
LookingWrites gLook;

int lookingWrite(void* h, uint8_t* buf, uint32_t len, uint32_t* done) {
  ++gLook.writes;
  struct stat st;
  if (lstat((gLook.dir + "/" + gLook.name).c_str(), &st) == 0) gLook.nameHeld = true;
  gLook.mostEntries = std::max(gLook.mostEntries, entries(gLook.dir).size());
  if (gLook.writes == gLook.killAt) kill(getpid(), SIGKILL);
  return fioWrite(h, buf, len, done);
}

}  // namespace

// No write of a new object, the last one included (a large object's, which
// goes at its end), finds anything under its name; a process killed in one
// leaves nothing of the object on the first road and its temporary alone on
// the others, and the next restore of the object completes it and clears
// what the killed one left.
TEST_F(RestWrite, NoWriteOfANewObjectFindsItUnderItsNameAndAKilledOneLeavesNoPart) {
  struct Size {
    const char* what;
    size_t size;
    size_t step;  // bytes per verb
    int writes;   // calls of the write function
  };
  // The stream (the data and its headers) in 4 verbs written as they come;
  // in 11 verbs gathered into 256,000 bytes and the rest, written at the
  // object's end.
  const Size kSizes[] = {{"small", 3000, 1000, 4}, {"large", 320000, 32000, 2}};
  for (const Road& road : kRoads) {
    for (const Size& z : kSizes) {
      SCOPED_TRACE(std::string(road.what) + ", " + z.what);
      const std::string sub = "/" + std::to_string(&road - kRoads) + z.what;
      const std::string at = dir.file("dest" + sub);
      ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
      std::string text(z.size, '\0');
      for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
      const std::vector<uint8_t> s = streamOf(dir, text);
      auto restore = [&](int killAt) {
        gLook = LookingWrites{at, "f", killAt};
        rcSetWriteFn(lookingWrite);
        psSetUnnamedRefusal(road.refusal);
        begin(sub.c_str(), "/f", RR_REPLACE_PROMPT);
        rd.objAttrib.size = z.size;
        int rc = firstVerb(s, z.step);
        for (size_t from = z.step; rc == 0 && from < s.size(); from += z.step) {
          const std::vector<uint8_t> piece(s.begin() + from,
                                           s.begin() + std::min(s.size(), from + z.step));
          rc = moreVerb(piece, 0);
        }
        return rc == 0 ? endVerb() : rc;
      };
      // Killed in its last write: what is left beside the name is what the
      // object had under way.
      ASSERT_EQ(testsupport::inChild([&] { return restore(z.writes); }), 100 + SIGKILL);
      expectUnderWay(road, entries(at));
      // Restored to the end in a process that runs on.
      ASSERT_EQ(restore(0), 0);
      EXPECT_EQ(gLook.writes, z.writes);
      EXPECT_FALSE(gLook.nameHeld);
      EXPECT_EQ(gLook.mostEntries, road.refusal == 0 ? 0u : 1u);
      EXPECT_TRUE(slurp(at + "/f") == text);
      EXPECT_EQ(entries(at), std::vector<std::string>{"f"});
    }
  }
}

// A restorer that is not the superuser names a file without a name through
// /proc; where /proc is not there it writes the file beside its name and
// renames it instead. Each in a child with a mount namespace of its own (a
// tmpfs hides /proc), as uid 65534.
TEST_F(RestWrite, AnUnprivilegedRestorerWithoutProcWritesBesideTheName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the restorer as uid 65534";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::vector<uint8_t> s = streamOf(dir, "new contents");
  struct Case {
    const char* what;
    bool hideProc;
    size_t beside;  // entries beside the name while the data is written
  };
  const Case kCases[] = {{"with /proc", false, 0}, {"without /proc", true, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string at = dir.file(std::string("dest/") + (c.hideProc ? "hidden" : "proc"));
    ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
    ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
    const int rc = testsupport::inChild([&] {
      if (!testsupport::privateMountNamespace()) return 77;
      if (c.hideProc && mount("rvqtest", "/proc", "tmpfs", 0, "size=1m") != 0) return 77;
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        return 2;
      gLook = LookingWrites{at, "f"};
      rcSetWriteFn(lookingWrite);
      begin(at.substr(dir.file("dest").size()).c_str(), "/f", RR_REPLACE_PROMPT);
      rd.objAttrib.dep.uid = 65534;
      rd.objAttrib.dep.gid = 65534;
      if (firstVerb(s, s.size()) != 0 || endVerb() != 0) return 3;
      if (gLook.nameHeld) return 4;
      return gLook.mostEntries == c.beside ? 0 : 5;
    });
    if (rc == 77) GTEST_SKIP() << testsupport::kNoMountNamespace;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slurp(at + "/f"), "new contents");
    EXPECT_EQ(entries(at), std::vector<std::string>{"f"});
  }
}

namespace {

std::vector<uint8_t> compress(const std::vector<uint8_t>& in) {
  cmCompress_t* c = cmNewCompression();
  EXPECT_EQ(c->cmInitCompress(c, CM_LZW_MAX_CMP_BITS), 0);
  std::vector<uint8_t> out;
  unsigned char buf[512];
  const unsigned char* next = in.data();
  unsigned left = static_cast<unsigned>(in.size());
  for (int guard = 0; guard < 100000; ++guard) {
    unsigned n = 0;
    int state = 0;
    int rc = c->cmCompressData(c, next, left, buf, sizeof buf, &n, &state);
    if (state == CM_OUTPUT_FULL || rc == RC_FINISHED) out.insert(out.end(), buf, buf + n);
    if (rc == RC_FINISHED || state == CM_FINISHED) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    if (state == CM_NEED_INPUT) {
      next = nullptr;
      left = 0;
    }
  }
  cmDeleteCompression(c);
  return out;
}

// Enciphers in with key as the backup side does; *check: the key-check value.
std::vector<uint8_t> encrypt(const std::vector<uint8_t>& in, const char* key, uint32_t* check) {
  int rc = 0;
  std::unique_ptr<Crypto> c(new_Crypto(CRYPT_TYPE_DES, &rc));
  EXPECT_NE(c, nullptr);
  *check = Crypto::encChecksum(in.data(), 10);
  EXPECT_EQ(c->encDataInit(CRYPT_ENCRYPT, const_cast<char*>(key)), 0);
  std::vector<uint8_t> out(in.size() + c->encGetMaxResLen());
  uint32_t n = 0;
  EXPECT_EQ(c->encData(1, const_cast<uint8_t*>(in.data()), static_cast<uint32_t>(in.size()),
                       out.data(), &n),
            0);
  out.resize(n);
  c->encDataTerm();
  return out;
}

std::vector<uint8_t> prefixFor(uint8_t comp, uint8_t encr, uint32_t check) {
  return {0x80, 3, comp, encr, 38, 0, static_cast<uint8_t>(check >> 24),
          static_cast<uint8_t>(check >> 16), static_cast<uint8_t>(check >> 8),
          static_cast<uint8_t>(check)};
}

int answer150(void*, uint8_t*, uint32_t, uint32_t* done) {
  *done = 0;
  return RC_STREAM_INVALID;
}

}  // namespace

struct RestTransformWrite : RestWrite {
  // Feeds prefix + body in verbs of at most chunk bytes of body, then the end verb.
  int feed(const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& body, size_t chunk) {
    size_t at = 0;
    bool first = true;
    while (first || at < body.size()) {
      size_t n = std::min(chunk, body.size() - at);
      std::vector<uint8_t> part(body.begin() + at, body.begin() + at + n);
      if (first) part.insert(part.begin(), prefix.begin(), prefix.end());
      verb = dataVerb(part);
      rd.verbCode = RW_VERB_DATA;
      rd.verbP = verb.data();
      rd.verbLen = static_cast<uint32_t>(verb.size());
      if (first) {
        int rc = rcInitDataTransformer(&rd, ro, nullptr);
        if (rc != 0) return rc;
      }
      int rc = rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
      if (rc != 0) return rc;
      at += n;
      first = false;
    }
    return endVerb();
  }
};

TEST_F(RestTransformWrite, CompressedAndEncryptedStreamsAreWrittenAsTheFile) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + "\n";
  std::vector<uint8_t> s = streamOf(dir, text);
  const char* key = "transparent-key";
  struct Case {
    const char* what;
    bool lzw;
    bool des;
  } kCases[] = {{"lzw", true, false}, {"des", false, true}, {"lzw+des", true, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> body = c.lzw ? compress(s) : s;
    uint32_t check = 0;
    if (c.des) body = encrypt(body, key, &check);
    begin("", "/f", RR_REPLACE_ALL);
    if (c.des) {
      ASSERT_EQ(rcSetTransparentKey(&rd, reinterpret_cast<const uint8_t*>(key),
                                    static_cast<uint32_t>(strlen(key))),
                0);
    }
    ASSERT_EQ(feed(prefixFor(c.lzw ? 1 : 0, c.des ? CRYPT_ENCR_DES : 0, check), body, 1000), 0);
    EXPECT_EQ(slurp(dir.file("dest/f")), text);
  }
}

TEST_F(RestTransformWrite, AWrongTransparentKeyStopsBeforeAnyByteIsWritten) {
  dir.write("dest/f", "old");
  std::vector<uint8_t> s = streamOf(dir, std::string(200, 'z'));
  uint32_t check = 0;
  std::vector<uint8_t> body = encrypt(s, "right", &check);
  begin("", "/f", RR_REPLACE_ALL);
  ASSERT_EQ(rcSetTransparentKey(&rd, reinterpret_cast<const uint8_t*>("wrong"), 5), 0);
  EXPECT_EQ(feed(prefixFor(0, CRYPT_ENCR_DES, check), body, 1000), RC_ENC_KEY_INVALID);
  EXPECT_EQ(slurp(dir.file("dest/f")), "old");
  EXPECT_EQ(entries(dir.file("dest")), std::vector<std::string>{"f"});
}

TEST_F(RestTransformWrite, AFirstVerbTooShortForTheKeyCheckMakesAnUnwritableBlock4583) {
  std::vector<uint8_t> s = streamOf(dir, std::string(200, 'z'));
  uint32_t check = 0;
  std::vector<uint8_t> body = encrypt(s, "right", &check);
  rcSetWriteFn(answer150);
  begin("", "/f", RR_REPLACE_ALL);
  ASSERT_EQ(rcSetTransparentKey(&rd, reinterpret_cast<const uint8_t*>("right"), 5), 0);
  // 8 encrypted bytes in the first verb: fewer than the overhead plus 10.
  EXPECT_EQ(feed(prefixFor(0, CRYPT_ENCR_DES, check), body, 8), RC_ENC_KEY_UNCHECKED);
  EXPECT_EQ(rd.bKeyNotChecked, 1);
  EXPECT_TRUE(entries(dir.file("dest")).empty());
}

TEST(RestTransform, SubFileTemporariesAreMadeOnlyInAPrivateDirectoryOfOurs) {
  testsupport::TempDir dir;
  char out[512];
  int fd = -1;
  ASSERT_EQ(rcCreateDcSubFile(dir.path().c_str(), "a", ".b", out, sizeof out, &fd), 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  close(fd);
  ASSERT_EQ(lstat(dir.file("~kvrtemp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The name already there (a planted file) is refused, never opened over.
  ASSERT_EQ(unlink(out), 0);
  ASSERT_EQ(symlink(dir.file("target").c_str(), out), 0);
  int again = -1;
  int rc = rcCreateDcSubFile(dir.path().c_str(), "a", ".b", out, sizeof out, &again);
  if (rc == 0) close(again);  // the clock moved on: another name, not the planted one
  EXPECT_NE(access(dir.file("target").c_str(), F_OK), 0);

  // A directory planted as a link, or opened to others, is refused.
  struct Case {
    const char* what;
    bool link;
    mode_t mode;
  } kCases[] = {{"link to a directory", true, 0700}, {"group-writable", false, 0770}};
  for (const Case& c : kCases) {
    testsupport::TempDir other;
    mkdir(other.file("elsewhere").c_str(), 0700);
    if (c.link) {
      ASSERT_EQ(symlink(other.file("elsewhere").c_str(), other.file("~kvrtemp").c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(other.file("~kvrtemp").c_str(), 0700), 0);
      ASSERT_EQ(chmod(other.file("~kvrtemp").c_str(), c.mode), 0);
    }
    EXPECT_EQ(rcCreateDcSubFile(other.path().c_str(), "a", "", out, sizeof out, &fd),
              RC_ACCESS_DENIED)
        << c.what;
    EXPECT_TRUE(entries(other.file("elsewhere")).empty()) << c.what;
  }
}

#include <sys/time.h>

#include "common/dc/dclist.h"
#include "common/unx/pkmutex.h"
#include "common/unx/testflagrec.h"
#include "common/ut/dfcglist.h"

namespace {

time_t mtimeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

void setMtime(const std::string& path, time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  utimes(path.c_str(), tv);
}

// Two consumers of one no-query restore: each its own restore object and
// state, one shared parent list.
struct SharedParents : ::testing::Test {
  testsupport::TempDir dir;
  DFcgLinkedList list{rcFreeParentAttr};
  MutexDesc* lock = nullptr;
  void* ro[2] = {};
  RestoreData_t rd[2] = {};
  std::vector<fileSpec_t*> specs;
  static constexpr time_t kOld = 1000000000;

  void SetUp() override {
    lock = pkCreateMutex();
    ASSERT_NE(lock, nullptr);
    for (void*& r : ro) {
      r = new_RestoreObj(nullptr, RP_BACKUP, nullptr, nullptr);
      ASSERT_NE(r, nullptr);
      rmSetParentAttr(r, &list, lock);
    }
    for (const char* d : {"d1", "d2"}) {
      mkdir(dir.file(d).c_str(), 0755);
      setMtime(dir.file(d), kOld);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      rcDestroyRestData(&rd[i]);
      delete_RestoreObj(ro[i]);
    }
    for (fileSpec_t* s : specs) fmDeleteFileSpec(s);
    pkDestroyMutex(lock);
    TEST_DISABLE_DIRATTR_UPDATE.set = 0;
  }
  // Consumer i is about to write name into directory d.
  int into(int i, const char* d, const char* name) {
    rd[i].destSpec = fmNewFileSpec(dir.path().c_str(), (std::string("/") + d).c_str(), name);
    specs.push_back(rd[i].destSpec);
    return rcSetupParentFileSpecNoqry(&rd[i], ro[i], 0);
  }
  uint32_t countOf(unsigned at) {
    return static_cast<RestParentAttr_t*>(list.GetItemAt(at)->data)->count;
  }
};

TEST_F(SharedParents, OneEntryPerDirectoryAndItsTimesGoBackWhenTheLastConsumerLeaves) {
  ASSERT_EQ(into(0, "d1", "/a"), 0);
  ASSERT_EQ(into(1, "d1", "/b"), 0);
  ASSERT_EQ(list.GetNumItems(), 1u);
  EXPECT_EQ(countOf(0), 1u);
  // A consumer's next object in the directory it is in does not enter again.
  ASSERT_EQ(into(0, "d1", "/a2"), 0);
  EXPECT_EQ(countOf(0), 1u);
  dir.write("d1/a", "a");
  dir.write("d1/b", "b");
  ASSERT_NE(mtimeOf(dir.file("d1")), kOld);

  // The first to leave only lowers the count: the other is still writing.
  ASSERT_EQ(into(0, "d2", "/c"), 0);
  ASSERT_EQ(list.GetNumItems(), 2u);
  EXPECT_NE(mtimeOf(dir.file("d1")), kOld);
  // The last one puts the times back and the entry goes.
  ASSERT_EQ(rcSetupParentFileSpecNoqry(&rd[1], ro[1], 1), 0);
  EXPECT_EQ(mtimeOf(dir.file("d1")), kOld);
  ASSERT_EQ(list.GetNumItems(), 1u);
  dir.write("d2/c", "c");
  rcDestroyRestData(&rd[0]);
  EXPECT_EQ(mtimeOf(dir.file("d2")), kOld);
  EXPECT_EQ(list.GetNumItems(), 0u);
}

TEST_F(SharedParents, DisabledDirectoryUpdatesLeaveListAndTimesAlone) {
  TEST_DISABLE_DIRATTR_UPDATE.set = 1;
  ASSERT_EQ(into(0, "d1", "/a"), 0);
  EXPECT_EQ(list.GetNumItems(), 0u);
  dir.write("d1/a", "a");
  time_t written = mtimeOf(dir.file("d1"));
  ASSERT_EQ(rcSetupParentFileSpecNoqry(&rd[0], ro[0], 1), 0);
  EXPECT_EQ(mtimeOf(dir.file("d1")), written);

  // The classic road as well.
  RestoreData_t c{};
  c.destSpec = rd[0].destSpec;
  ASSERT_EQ(rcSetupParentFileSpec(&c), 0);
  EXPECT_EQ(c.parentSpec, nullptr);
  c.destSpec = nullptr;
  rcDestroyRestData(&c);
}

TEST(SharedParentList, AMissingListIsAnInternalError) {
  void* r = new_RestoreObj(nullptr, RP_BACKUP, nullptr, nullptr);
  RestoreData_t d{};
  EXPECT_EQ(rcSetupParentFileSpecNoqry(&d, nullptr, 0), RC_UNEXPECTED);
  EXPECT_EQ(rcSetupParentFileSpecNoqry(&d, r, 0), RC_UNEXPECTED);
  delete_RestoreObj(r);
}

TEST(ClassicParent, TheDirectoryLeftGetsItsTimesBack) {
  testsupport::TempDir dir;
  mkdir(dir.file("d1").c_str(), 0755);
  mkdir(dir.file("d2").c_str(), 0755);
  setMtime(dir.file("d1"), 1000000000);
  fileSpec_t* a = fmNewFileSpec(dir.path().c_str(), "/d1", "/a");
  fileSpec_t* b = fmNewFileSpec(dir.path().c_str(), "/d1", "/b");
  fileSpec_t* c = fmNewFileSpec(dir.path().c_str(), "/d2", "/c");
  RestoreData_t rd{};
  rd.destSpec = a;
  ASSERT_EQ(rcSetupParentFileSpec(&rd), 0);
  dir.write("d1/a", "a");
  rd.destSpec = b;  // the same directory: kept as it was first seen
  ASSERT_EQ(rcSetupParentFileSpec(&rd), 0);
  dir.write("d1/b", "b");
  EXPECT_NE(mtimeOf(dir.file("d1")), 1000000000);
  rd.destSpec = c;
  ASSERT_EQ(rcSetupParentFileSpec(&rd), 0);
  EXPECT_EQ(mtimeOf(dir.file("d1")), 1000000000);
  rd.destSpec = nullptr;
  rcDestroyRestData(&rd);
  for (fileSpec_t* s : {a, b, c}) fmDeleteFileSpec(s);
}

}  // namespace

TEST_F(RestWrite, AnObjectWithoutDataIsCreatedBesideAndRenamed) {
  dir.write("dest/f", "old contents");
  begin("", "/f", RR_REPLACE_YES);
  EXPECT_EQ(rcCreateZeroLengthFile(ro, nullptr, &rd), RC_CONTINUE);
  EXPECT_EQ(slurp(dir.file("dest/f")), "");
  EXPECT_EQ(entries(dir.file("dest")), std::vector<std::string>{"f"});
  // With NO the existing one is asked about and stays.
  dir.write("dest/g", "keep");
  prompts.existsAnswer = RP_ANSWER_NO;
  begin("", "/g", RR_REPLACE_PROMPT);
  EXPECT_EQ(rcCreateZeroLengthFile(ro, nullptr, &rd), RC_REST_OBJ_SKIPPED);
  EXPECT_EQ(prompts.fileExists, 1);
  EXPECT_EQ(slurp(dir.file("dest/g")), "keep");
  // A directory object is made with its path.
  begin("/sub", "/newdir", RR_REPLACE_PROMPT);
  rd.objAttrib.type = ATTRIB_KIND_DIR;
  rd.objAttrib.dep.mode = S_IFDIR | 0750;
  EXPECT_EQ(rcCreateZeroLengthFile(ro, nullptr, &rd), RC_CONTINUE);
  struct stat st;
  ASSERT_EQ(stat(dir.file("dest/sub/newdir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Server names are checked here too.
  begin("/../x", "/y", RR_REPLACE_ALL);
  EXPECT_EQ(rcCreateZeroLengthFile(ro, nullptr, &rd), RC_SESSION_FAILURE);
  EXPECT_EQ(access(dir.file("x").c_str(), F_OK), -1);
}

// The object byte stream the backup side sends for the directory rel of dir.
std::vector<uint8_t> dirStreamOf(const testsupport::TempDir& dir, const std::string& rel) {
  fileSpec_t* s = fmNewFileSpec(dir.path().c_str(), "", ("/" + rel).c_str());
  Attrib a;
  EXPECT_EQ(fioGetAttrib(s, &a, 0), 0);
  void* h = nullptr;
  EXPECT_EQ(fioOpen(s, &a, HL_MODE_READ, nullptr, &h), 0);
  std::vector<uint8_t> out(8192);
  uint32_t n = 0;
  EXPECT_EQ(fioRead(h, out.data(), static_cast<uint32_t>(out.size()), &n), 0);
  out.resize(n);
  fioClose(h);
  fmDeleteFileSpec(s);
  return out;
}

bool setList(const std::string& path, const char* text, acl_type_t type) {
  acl_t a = acl_from_text(text);
  const bool ok = a != nullptr && acl_set_file(path.c_str(), type, a) == 0;
  if (a) acl_free(a);
  return ok;
}

// A directory object, made afresh or found there open to all with lists of
// its own: while the objects below it would be written it is its owner's
// alone, with no lists (so none passes to what is written into it), and its
// stream is gathered, not applied; its attributes and lists stand once it is
// kept outside a list (at once).
TEST_F(RestWrite, ADirectoryIsHeldClosedAndItsListsWaitInItsStream) {
  ASSERT_EQ(mkdir(dir.file("src").c_str(), 0750), 0);
  if (!setList(dir.file("src"), "u::rwx,u:nobody:r-x,g::---,m::r-x,o::---", ACL_TYPE_ACCESS) ||
      !setList(dir.file("src"), "u::rwx,u:nobody:rwx,g::r-x,m::rwx,o::---", ACL_TYPE_DEFAULT))
    GTEST_SKIP() << "no ACLs on " << dir.path();
  const std::vector<uint8_t> s = dirStreamOf(dir, "src");
  ASSERT_FALSE(s.empty());
  // The recorded mode is the one that stands last: its owner bits win over
  // the list's owner entry.
  struct Case {
    const char* name;
    bool existing;
    mode_t recorded;
    mode_t held;
    const char* access;  // null: the source's
  };
  const Case cases[] = {
      {"/fresh", false, 0750, 0700, nullptr},
      {"/there", true, 0750, 0700, nullptr},
      {"/readonly", true, 0550, 0500, "user::r-x,user:nobody:r-x,group::---,mask::r-x,other::---"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = dir.file(std::string("dest") + c.name);
    if (c.existing) {
      ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
      ASSERT_EQ(chmod(d.c_str(), 0777), 0);
      ASSERT_TRUE(setList(d, "u::rwx,u:daemon:rwx,g::rwx,m::rwx,o::rwx", ACL_TYPE_ACCESS));
      ASSERT_TRUE(setList(d, "u::rwx,u:daemon:rwx,g::rwx,m::rwx,o::rwx", ACL_TYPE_DEFAULT));
    }
    begin("", c.name, RR_REPLACE_PROMPT);
    rd.objAttrib.type = ATTRIB_KIND_DIR;
    rd.objAttrib.dep.mode = S_IFDIR | c.recorded;
    rd.objAttrib.dep.uid = geteuid();
    rd.objAttrib.dep.gid = getegid();
    rd.objAttrib.dep.mtime = 1300000000;
    rd.objAttrib.dep.aclSize = static_cast<uint32_t>(s.size());
    // The stream in two verbs, as a server may cut it.
    ASSERT_EQ(firstVerb(s, 11), 0);
    ASSERT_EQ(moreVerb(s, 11), 0);
    ASSERT_EQ(endVerb(), 0);
    EXPECT_EQ(prompts.fileExists, 0);
    struct stat st {};
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.held);
    const std::string ownerOnly =
        c.held == 0700 ? "user::rwx,group::---,other::---" : "user::r-x,group::---,other::---";
    EXPECT_EQ(testsupport::aclText(d), ownerOnly);
    EXPECT_EQ(testsupport::aclText(d, ACL_TYPE_DEFAULT), "");
    EXPECT_EQ(rd.dirStreamLen, s.size());
    ASSERT_EQ(rcKeepRestoredDir(nullptr, &rd), 0);
    EXPECT_EQ(rd.dirStreamLen, 0u);
    EXPECT_EQ(testsupport::aclText(d), c.access ? c.access : testsupport::aclText(dir.file("src")));
    EXPECT_EQ(testsupport::aclText(d, ACL_TYPE_DEFAULT),
              testsupport::aclText(dir.file("src"), ACL_TYPE_DEFAULT));
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.recorded);
    EXPECT_EQ(st.st_mtime, 1300000000);
  }
  // A directory's stream holds its lists alone: one far longer fails the
  // object and is not kept.
  begin("", "/long", RR_REPLACE_PROMPT);
  rd.objAttrib.type = ATTRIB_KIND_DIR;
  rd.objAttrib.dep.mode = S_IFDIR | 0755;
  const std::vector<uint8_t> big(60000, 0);
  ASSERT_EQ(firstVerb(big, big.size()), 0);
  ASSERT_EQ(moreVerb(big, 0), 0);
  EXPECT_EQ(moreVerb(big, 0), RC_STREAM_INVALID);
  EXPECT_EQ(rd.dirStreamLen, 0u);
}

TEST_F(RestWrite, TheFollowingComponentOfASubFilePairTakesTheDecidingOnesAnswer) {
  dir.write("dest/f", "old");
  dcListItem_t pair{};
  struct Case {
    int answer;
    int wantFollower;
  } kCases[] = {{RP_ANSWER_NO, RC_REST_OBJ_SKIPPED}, {RP_ANSWER_YES, 0}};
  for (const Case& c : kCases) {
    prompts = Prompts{};
    prompts.existsAnswer = c.answer;
    pair = dcListItem_t{};
    begin("", "/f", RR_REPLACE_PROMPT);
    rd.bSubFile = 1;
    rd.bSubFileDecides = 1;
    rd.subFileEntry = &pair;
    rcHandleFileExistsCallBack(ro, nullptr, &rd);
    EXPECT_EQ(pair.answered, 1);
    begin("", "/f", RR_REPLACE_PROMPT);
    rd.bSubFile = 1;
    rd.subFileEntry = &pair;
    EXPECT_EQ(rcHandleFileExistsCallBack(ro, nullptr, &rd), c.wantFollower) << c.answer;
    EXPECT_EQ(prompts.fileExists, 1) << c.answer;
  }
}

TEST_F(RestWrite, ARetryAfterDiskFullEndsARequestThatNamesAnObjectSet) {
  prompts.diskFullAnswer = RP_ANSWER_RETRY;
  RestoreSpec_t spec{};
  begin("", "/f", RR_REPLACE_ALL);
  EXPECT_EQ(rcHandleDiskFullCallBack(ro, &spec, &rd, RC_DISK_FULL), RP_ANSWER_RETRY);
  char set[] = "weekly";
  spec.objectSetName = set;
  EXPECT_EQ(rcHandleDiskFullCallBack(ro, &spec, &rd, RC_DISK_FULL), RC_DISK_FULL);
  EXPECT_EQ(rd.bWriteData, 0);
  EXPECT_EQ(rcHandleDiskFullCallBack(ro, &spec, &rd, RC_QUOTA_EXCEEDED), RC_QUOTA_EXCEEDED);
}

#include <deque>

namespace {

// A key ring holding scripted keys, and a user who types scripted keys.
struct FakeRing {
  keyRingObject obj{};
  std::vector<std::string> keys;
  size_t next = 0;
  std::deque<std::string> added;
  char buffer[KEY_TEXT_SIZE] = {};
  int validMarks = 0;

  static FakeRing* of(keyRingObject* o) { return reinterpret_cast<FakeRing*>(o); }
  FakeRing() {
    obj.keyGetKeyFromRing = [](keyRingObject* o) -> char* {
      FakeRing* r = of(o);
      return r->next < r->keys.size() ? &r->keys[r->next++][0] : nullptr;
    };
    obj.keyResetKeyRing = [](keyRingObject* o) { of(o)->next = 0; };
    obj.keySetKeyValid = [](keyRingObject* o) { ++of(o)->validMarks; };
    obj.keyAddKeyToRing = [](keyRingObject* o) -> char* {
      FakeRing* r = of(o);
      r->added.emplace_back(r->buffer);
      memset(r->buffer, 0, sizeof r->buffer);
      return &r->added.back()[0];
    };
    obj.promptAllowed = 1;
    obj.keyBuffer = buffer;
  }
};
static_assert(offsetof(FakeRing, obj) == 0, "the ring object comes first");

struct KeyUser {
  std::vector<std::string> typed;  // what the user types, in turn
  int cancelAt = -1;               // the key prompt answered 101 at this turn
  int asked = 0;
  int wrongKey = 0;
};

int keyCb(int type, rCallBackData* rec, void* user, int, uint64_t, double, int) {
  auto* u = static_cast<KeyUser*>(user);
  if ((type & 0xFFFF) == RCB_ENC_WRONG_KEY) ++u->wrongKey;
  if ((type & 0xFFFF) != RCB_KEY) return RC_CONTINUE;
  int turn = u->asked++;
  if (turn == u->cancelAt || turn >= static_cast<int>(u->typed.size())) return RP_ANSWER_ABORT;
  snprintf(rec->encrKey, KEY_TEXT_SIZE, "%s", u->typed[turn].c_str());
  return RC_CONTINUE;
}

}  // namespace

TEST_F(RestTransformWrite, KeysAreTriedFromTheRingAndThenAskedFor) {
  std::string text(300, 'q');
  std::vector<uint8_t> s = streamOf(dir, text);
  uint32_t check = 0;
  std::vector<uint8_t> body = encrypt(s, "right", &check);
  struct Case {
    const char* what;
    std::vector<std::string> ring;
    std::vector<std::string> typed;
    int cancelAt;
    int want;
    int wantAsked;
    int wantWrong;
  } kCases[] = {
      {"third key of the ring", {"one", "two", "right"}, {}, -1, 0, 0, 0},
      {"empty ring, typed right", {}, {"right"}, -1, 0, 1, 0},
      {"empty ring, typed wrong then right", {}, {"nope", "right"}, -1, 0, 2, 1},
      {"ring wrong, prompt cancelled", {"one"}, {}, 0, RP_ANSWER_ABORT, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeRing ring;
    ring.keys = c.ring;
    KeyUser user{c.typed, c.cancelAt};
    rmSetCallback(ro, keyCb, &user);
    begin("", "/f", RR_REPLACE_ALL);
    std::vector<uint8_t> part = prefixFor(0, CRYPT_ENCR_DES, check);
    part.insert(part.end(), body.begin(), body.end());
    verb = dataVerb(part);
    rd.verbCode = RW_VERB_DATA;
    rd.verbP = verb.data();
    rd.verbLen = static_cast<uint32_t>(verb.size());
    int rc = rcInitDataTransformer(&rd, ro, &ring.obj);
    if (rc == 0) rc = rcWriteFile(ro, nullptr, &rd, rd.cipher, &ring.obj);
    EXPECT_EQ(rc, c.want);
    EXPECT_EQ(user.asked, c.wantAsked);
    EXPECT_EQ(user.wrongKey, c.wantWrong);
    if (c.want == 0) {
      EXPECT_EQ(ring.validMarks, 1);
      ASSERT_EQ(endVerb(), 0);
      EXPECT_EQ(slurp(dir.file("dest/f")), text);
    } else {
      EXPECT_EQ(access(dir.file("dest/f").c_str(), F_OK), -1);
    }
    unlink(dir.file("dest/f").c_str());
  }
}

#include <sched.h>
#include <sys/mount.h>

TEST_F(RestTransformWrite, ADiskFillingMidObjectKeepsTheOldFileWhateverTheAnswer) {
  // 20 MiB into a 16 MiB file system of its own, made in a private mount
  // namespace of a child so nothing outside it sees the mount.
  std::string text;
  text.reserve(20u << 20);
  while (text.size() < (20u << 20)) text += "filler line " + std::to_string(text.size()) + "\n";
  std::vector<uint8_t> s = streamOf(dir, text);
  text.clear();
  struct Case {
    const char* what;
    int answer;
    int want;
  } kCases[] = {{"disk full", RC_DISK_FULL, RC_DISK_FULL},
                {"skip", RP_ANSWER_SKIP, RC_REST_OBJ_SKIPPED},
                {"abort", RP_ANSWER_ABORT, RP_ANSWER_ABORT}};
  const std::string report = dir.file("report");
  const std::string dest = dir.file("dest");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("rvqtest", dest.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0)
      _exit(77);
    std::ofstream out(report);
    for (const Case& c : kCases) {
      dir.write("dest/f", "old contents");
      prompts = Prompts{};
      prompts.diskFullAnswer = c.answer;
      begin("", "/f", RR_REPLACE_ALL);
      int rc = feed(prefixFor(0, 0, 0), s, 60000);
      rcDestroyRestData(&rd);
      std::vector<std::string> left = entries(dest);
      out << c.what << " rc=" << rc << " asked=" << prompts.diskFull
          << " code=" << prompts.diskFullValue << " old=" << (slurp(dir.file("dest/f")) == "old contents")
          << " entries=" << left.size() << "\n";
    }
    out.close();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs CAP_SYS_ADMIN)";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string want;
  for (const Case& c : kCases)
    want += std::string(c.what) + " rc=" + std::to_string(c.want) + " asked=1 code=" +
            std::to_string(RC_DISK_FULL) + " old=1 entries=1\n";
  EXPECT_EQ(slurp(report), want);
}

namespace {

// The writer threads of a no-query restore write several files at once but
// name them one at a time, in their order: the first file's write is held
// until a file behind it has been written, and that file must stay without
// a name until the first is done, and after a failed first until the
// writer is told to go on (or never, when told to drop the rest).
struct HeldFirst {
  std::mutex mu;
  std::condition_variable cv;
  int othersWritten = 0;
  bool firstBegun = false;  // a writer is at the first file's write
  int firstRc = 0;     // the first file's write fails with it, when set
  std::string behind;  // a file behind the first one
  bool behindNamedEarly = false;
};
HeldFirst* gHeld = nullptr;

int holdFirstWrite(void* handle, uint8_t* buf, uint32_t len, uint32_t* done) {
  HeldFirst& h = *gHeld;
  if (memmem(buf, len, "first file", 10) == nullptr) {
    const int rc = fioWrite(handle, buf, len, done);
    {
      std::lock_guard<std::mutex> g(h.mu);
      ++h.othersWritten;
    }
    h.cv.notify_all();
    return rc;
  }
  {
    std::unique_lock<std::mutex> g(h.mu);
    h.firstBegun = true;
    h.cv.notify_all();
    h.cv.wait(g, [&h] { return h.othersWritten >= 1; });
  }
  // The file behind was written: it waits for its turn, without a name.
  struct stat st;
  h.behindNamedEarly = lstat(h.behind.c_str(), &st) == 0;
  if (h.firstRc != 0) {
    *done = 0;
    return h.firstRc;
  }
  return fioWrite(handle, buf, len, done);
}

struct WriterOrder {
  const char* what;
  int firstRc;
  bool dropRest;  // after the failure: discard, else resume
};

class NqrWriterOrder : public ::testing::TestWithParam<WriterOrder> {
 protected:
  void SetUp() override {
    // The locks are real only once the process runs threads.
    savedSingle = bIsSingleThread.load();
    bIsSingleThread.store(0);
    gHeld = &held;
    rcSetWriteFn(holdFirstWrite);
    dest = dir.file("dest");
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    held.behind = dest + "/b";
  }
  void TearDown() override {
    rcSetWriteFn(nullptr);
    gHeld = nullptr;
    bIsSingleThread.store(savedSingle);
  }
  void hand(NqrWriter& w, const std::shared_ptr<const NqwDir>& d, const char* name,
            const std::string& text) {
    auto job = std::make_unique<NqwJob>();
    job->dest = fmNewFileSpec(dest.c_str(), "", name);
    job->attr.type = ATTRIB_KIND_FILE;
    job->attr.dep.mode = S_IFREG | 0644;
    job->attr.dep.uid = geteuid();
    job->attr.dep.gid = getegid();
    job->attr.dep.mtime = 1000000000;
    job->dir = d;
    job->data = streamOf(dir, text);
    std::unique_ptr<NqwJob> owned(std::move(job));
    ASSERT_EQ(w.hand(owned), 0);
  }
  std::vector<std::string> taken(NqrWriter& w) {
    std::vector<std::string> out;
    while (std::unique_ptr<NqwJob> job = w.next())
      out.push_back(std::string(job->dest->ll) + " rc=" + std::to_string(job->rc));
    return out;
  }
  testsupport::TempDir dir;
  HeldFirst held;
  std::string dest;
  unsigned savedSingle = 0;
};

TEST_P(NqrWriterOrder, FilesAreNamedInTheirOrderAndNoneBehindAFailure) {
  const WriterOrder c = GetParam();
  held.firstRc = c.firstRc;
  const std::string a = "first file", b = "second file", third = "third file";
  std::vector<std::string> got;
  {
    // Another writer as soon as there is a file for it.
    NqrWriter w(0, 3, 1);
    auto d = std::make_shared<const NqwDir>(dest, open(dest.c_str(), O_PATH | O_DIRECTORY));
    hand(w, d, "/a", a);
    // The files behind it come once a writer is at it: the writer is busy
    // then, and the next files start another one.
    {
      std::unique_lock<std::mutex> g(held.mu);
      held.cv.wait(g, [this] { return held.firstBegun; });
    }
    hand(w, d, "/b", b);
    hand(w, d, "/c", third);
    w.waitDone(3);
    got = taken(w);
    if (c.firstRc != 0) {
      EXPECT_EQ(got, std::vector<std::string>{"/a rc=" + std::to_string(c.firstRc)});
      std::vector<std::string> left = entries(dest);
      EXPECT_TRUE(left.empty()) << left.size() << " named behind the failed file";
      if (c.dropRest) {
        w.discard();
        EXPECT_EQ(w.pending(), 0u);
      } else {
        w.resume();
        w.waitDone(2);
        got = taken(w);
      }
    }
  }
  EXPECT_FALSE(held.behindNamedEarly) << "a file was named before the one ahead of it";
  std::vector<std::string> names = entries(dest);
  std::sort(names.begin(), names.end());
  if (c.firstRc == 0) {
    EXPECT_EQ(got, (std::vector<std::string>{"/a rc=0", "/b rc=0", "/c rc=0"}));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(slurp(dest + "/a"), a);
  } else if (c.dropRest) {
    EXPECT_TRUE(names.empty()) << names.size() << " files made after the failure was dropped";
  } else {
    EXPECT_EQ(got, (std::vector<std::string>{"/b rc=0", "/c rc=0"}));
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));
  }
  if (c.firstRc == 0 || !c.dropRest) {
    EXPECT_EQ(slurp(dest + "/b"), b);
    EXPECT_EQ(slurp(dest + "/c"), third);
    struct stat st;
    ASSERT_EQ(stat((dest + "/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, NqrWriterOrder,
                         ::testing::Values(WriterOrder{"AllWritten", 0, false},
                                           WriterOrder{"FailedThenGoOn", RC_SYSTEM_RESOURCE, false},
                                           WriterOrder{"FailedThenDrop", RC_SYSTEM_RESOURCE, true}),
                         [](const ::testing::TestParamInfo<WriterOrder>& i) {
                           return std::string(i.param.what);
                         });

}  // namespace
