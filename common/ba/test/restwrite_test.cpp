/*
 * Drives the restore write path from server verbs to files on disk and checks what is left there
 * after success, refusal and failure. Source files become object streams through streamOf,
 * optionally pass through compress and encrypt, and are cut into Data verbs. The RestWrite fixture
 * then plays the server: begin prepares the data record, the first verb sets up the transformer,
 * later verbs carry plain continuation bytes, and the end verb is followed by closing the file.
 * Other tests call the prefix, key, attribute and temporary-file functions directly.
 */
#include "common/ba/restwrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ba/restobj.h"
#include "common/ba/restprompt.h"
#include "common/ba/restreplace.h"
#include "common/ba/resttransform.h"
#include "common/dc/cmlzw.h"
#include "common/enc/crypto.h"
#include "common/filem/fmname.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

// The user pointer of promptCb: it counts each kind of question and holds the scripted answer. By
// default an existing file is replaced and a full disk stays an error.
struct Prompts {
  int fileExists = 0;
  int diskFull = 0;
  int existsAnswer = RP_ANSWER_YES;
  int diskFullAnswer = RC_DISK_FULL;
};

int promptCb(int type, rCallBackData*, void* user, int, uint64_t, double, int) {
  auto* p = static_cast<Prompts*>(user);
  switch (type & 0xFFFF) {
    case RCB_FILE_EXISTS: ++p->fileExists; return p->existsAnswer;
    case RCB_DISK_FULL: ++p->diskFull; return p->diskFullAnswer;
    default: return RC_CONTINUE;
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names come in readdir order, so callers compare whole lists only where at most one entry is
// expected. A directory that cannot be opened yields an empty list too.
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
    // The finishing call ends the loop before the insert, so data is taken only from calls that
    // return 0.
    if (rc == RC_FINISHED) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  fioClose(h);
  fmDeleteFileSpec(s);
  // The source goes away again so that a later listing of the temporary directory shows only what
  // the restore made.
  unlink(src.c_str());
  return out;
}

// A short Data verb: 16-bit length, code 7, magic; then the bytes.
std::vector<uint8_t> dataVerb(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> v(RW_SHORT_HDR_LEN);
  // The length counts the header as well as the body and is stored high byte first. It has 16
  // bits, so a body has to stay below 65536 less the header.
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

// One restore object and one data record per test. A test calls begin for each object, then
// firstVerb, moreVerb for what is left, and endVerb; begin may be called again to restore another
// object with the same ro.
struct RestWrite : ::testing::Test {
  testsupport::TempDir dir;
  Prompts prompts;
  void* ro = nullptr;
  RestoreData_t rd{};

  void SetUp() override {
    ro = new_RestoreObj(nullptr, RP_BACKUP, promptCb, &prompts);
    ASSERT_NE(ro, nullptr);
    mkdir(dir.file("dest").c_str(), 0755);
  }
  void TearDown() override {
    // The record is destroyed while the restore object still exists. The write function is set
    // without naming an object, so it must be reset here or a failing writer would carry over into
    // the next test.
    rcDestroyRestData(&rd);
    rcSetWriteFn(nullptr);
    delete_RestoreObj(ro);
  }

  void begin(const char* hl, const char* ll, uint8_t replaceFile) {
    // Whatever an earlier object left is released before the record is cleared. Clearing also
    // drops the transparent key, so a test has to set its key after calling begin.
    rcDestroyRestData(&rd);
    rd = RestoreData_t{};
    rcSetupRestData(ro, nullptr, &rd);
    rcSetReplaceFile(ro, &rd, replaceFile);
    rcSetOverWrite(ro, &rd);
    rd.destSpec = fmNewFileSpec(dir.file("dest").c_str(), hl, ll);
    // The spec is remembered here and freed by the fixture's destructor, which runs after TearDown
    // has destroyed the record that points to it.
    ownedSpecs.push_back(rd.destSpec);
    memset(&rd.objAttrib, 0, sizeof rd.objAttrib);
    rd.objAttrib.type = ATTRIB_KIND_FILE;
    rd.objAttrib.dep.mode = S_IFREG | 0644;
  }

  // The first data verb: prefix and the stream's first part.
  int firstVerb(const std::vector<uint8_t>& stream, size_t take) {
    std::vector<uint8_t> body = plainPrefix();
    body.insert(body.end(), stream.begin(), stream.begin() + take);
    // The bytes live in a member because rd.verbP points into them and keeps doing so after this
    // method returns.
    verb = dataVerb(body);
    rd.verbCode = RW_VERB_DATA;
    rd.verbP = verb.data();
    rd.verbLen = static_cast<uint32_t>(verb.size());
    // The transformer reads the prefix and must run before the first write, which takes rd.cipher
    // from the record. The write is given the same verb, prefix included.
    int rc = rcInitDataTransformer(&rd, ro, nullptr);
    if (rc != 0) return rc;
    return rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
  }
  // Continuation verbs hold stream bytes alone: the prefix appears once per object, so the
  // transformer is not set up again.
  int moreVerb(const std::vector<uint8_t>& stream, size_t from) {
    verb = dataVerb(std::vector<uint8_t>(stream.begin() + from, stream.end()));
    rd.verbCode = RW_VERB_DATA;
    rd.verbP = verb.data();
    rd.verbLen = static_cast<uint32_t>(verb.size());
    return rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
  }
  // The end verb has no bytes. Closing comes only after it succeeds, and the tests look for the
  // new contents under the final name after this pair of steps.
  int endVerb() {
    rd.verbCode = RW_VERB_END_OBJ_DATA;
    rd.verbP = nullptr;
    rd.verbLen = 0;
    int rc = rcWriteFile(ro, nullptr, &rd, rd.cipher, nullptr);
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
  // The two entries are the untouched old file and the new one, still under another name.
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
  // Giving up in mid-object removes the half-written file. Even RR_REPLACE_ALL does not touch the
  // old file before the new one is complete.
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
  EXPECT_EQ(rcGetReplaceFile(ro, &rd), RR_REPLACE_YES);
  // A later object under the same setting is replaced without a prompt.
  uint8_t keep = rd.replaceFile;
  // begin clears the record, so the value left by the answer is saved in keep and handed back in.
  // This is how an answer for all files reaches the next object.
  begin("", "/b", keep);
  ASSERT_EQ(firstVerb(s, s.size()), 0);
  ASSERT_EQ(endVerb(), 0);
  EXPECT_EQ(prompts.fileExists, 2);
  EXPECT_EQ(slurp(dir.file("dest/a")), "new");
  EXPECT_EQ(slurp(dir.file("dest/b")), "new");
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
  // The link sits in the middle of the path, as the last part of hl. The restore stops with
  // RC_SYMLINK instead of creating passwd in the directory behind it, and RR_REPLACE_ALL makes no
  // difference.
  EXPECT_EQ(firstVerb(s, s.size()), RC_SYMLINK);
  EXPECT_TRUE(entries(dir.file("outside")).empty());
}

// Stands in for the real writer and fails at once with no bytes written, which gives a full disk
// without filling one.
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
  // The user is asked once, and the scripted answer RC_DISK_FULL becomes the result. With
  // bWriteData at 0 the object is no longer being written.
  EXPECT_EQ(prompts.diskFull, 1);
  EXPECT_EQ(rd.bWriteData, 0);
  EXPECT_EQ(slurp(dir.file("dest/f")), "old contents");
  EXPECT_EQ(entries(dir.file("dest")), std::vector<std::string>{"f"});
}

TEST_F(RestWrite, TransparentKeyFieldsBeyondTheirBoundsAreRefused) {
  struct Case {
    size_t fieldLen;
    size_t keyLen;
    // The field may have up to 80 bytes and the key in it up to 64. A 64-byte field filled by its
    // key has no terminator and is still taken; 81 bytes are refused although the key has only 10,
    // and 65 key bytes are refused although the field fits.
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
    // Destroying the record must also wipe the key, which is why the first byte is looked at
    // afterwards.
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
    // These unencrypted prefixes need neither a restore object nor a session, so both are null.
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
  // With 0x80 as the only byte the version is not known yet, so the call succeeds and leaves the
  // prefix pending in the record. The same record must therefore be used for the next verb.
  EXPECT_EQ(r.bFdbPending, 1);
  std::vector<uint8_t> v2 = dataVerb({3, 0, 0, 38, 0, 0, 0, 0, 0, 'x', 'y'});
  r.verbP = v2.data();
  r.verbLen = static_cast<uint32_t>(v2.size());
  ASSERT_EQ(rcInitDataTransformer(&r, nullptr, nullptr), 0);
  EXPECT_EQ(r.bFdbPending, 0);
  // The prefix has 10 bytes and the marker came in the first verb, so 9 are skipped in this one
  // and the data starts at x.
  EXPECT_EQ(r.dataHdrLen, 9);
  ASSERT_NE(r.fdb, nullptr);
  EXPECT_EQ(r.fdb->build, 38);
}

TEST(RestTransform, SubFilePathCarriesTheNameHash) {
  char out[64];
  EXPECT_EQ(rcBuildDcSubPath(nullptr, "a", ".x"), RC_NO_MEMORY);
  ASSERT_EQ(rcBuildDcSubPath(out, "a", ".x"), 0);
  // The single character a is 0x61, which gives the hash 00000061. The directory part takes 10
  // characters and the hash 8, making 18; the 8 characters after them are checked by length only,
  // and the suffix adds 2.
  EXPECT_EQ(std::string(out, 18), "/~kvrtemp/00000061");
  EXPECT_EQ(strlen(out), 18u + 8u + 2u);
}

TEST(RestAttrib, ASetIdFileOfAnotherOwnerLosesItsSetIdBitsForAnUnprivilegedRestorer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the restorer as uid 65534";
  testsupport::TempDir dir;
  // The child runs as uid 65534 and needs access to a directory made by root. The file is given to
  // that uid below, since only its owner or root may change its mode.
  chmod(dir.path().c_str(), 0777);
  std::string f = dir.write("prog", "#!/bin/sh\n");
  ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
  // Identity is changed in a child because a process that gives up root in all three ids cannot
  // take it back, and later tests would then run unprivileged.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Groups go first: once the user ids are dropped, the process may no longer change them. Exit
    // code 2 lets the parent tell a failed setup from a finished run.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(2);
    fileSpec_t* s = fmNewFileSpec(dir.path().c_str(), "", "/prog");
    Attrib a{};
    a.type = ATTRIB_KIND_FILE;
    a.dep.mode = S_IFREG | 04755;
    a.dep.uid = 0;  // another owner: root's set-user-id program
    a.dep.gid = 0;
    FIOChgAttrib(s, &a);
    // _exit leaves without running the exit handlers and stdio flushes inherited from the test
    // process.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // The restorer cannot give the file to uid 0, so keeping 04755 would make a program that runs as
  // uid 65534 instead. The mask 07777 includes the set-id bits, and 0755 shows that only they were
  // dropped.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 65534u);
}

}  // namespace

namespace {

// Packs a whole buffer with the LZW compressor. All input is offered on the first call, and output
// is collected each time the 512-byte buffer fills and once more at the finish. The guard bounds
// the loop if the compressor never reports an end.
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
    // A request for more input is answered with null and length 0, which marks the end of the
    // input and lets the compressor flush.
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
  // The check value covers the first 10 bytes before enciphering, so in must hold at least 10
  // bytes.
  int rc = 0;
  std::unique_ptr<Crypto> c(new_Crypto(CRYPT_TYPE_DES, &rc));
  EXPECT_NE(c, nullptr);
  *check = Crypto::encChecksum(in.data(), 10);
  EXPECT_EQ(c->encDataInit(CRYPT_ENCRYPT, const_cast<char*>(key)), 0);
  // The result can be longer than the input, so room for the extra is added first and out is cut
  // to the real length n afterwards.
  std::vector<uint8_t> out(in.size() + c->encGetMaxResLen());
  uint32_t n = 0;
  EXPECT_EQ(c->encData(1, const_cast<uint8_t*>(in.data()), static_cast<uint32_t>(in.size()),
                       out.data(), &n),
            0);
  out.resize(n);
  c->encDataTerm();
  return out;
}

// Builds the 10-byte version 3 prefix. The check value fills the last four bytes, high byte first:
// 0x01020304 becomes 1, 2, 3, 4.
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
    // Testing first lets an empty body still send its prefix. With chunk 1000, a body of 2500
    // bytes goes out as 1000, 1000 and 500. The prefix is not counted, so the first verb is 10
    // bytes longer.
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
  // The numbers repeat after 37 lines, which gives LZW something to compress, while the text is
  // long enough to need several verbs when sent uncompressed.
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
    // Compression comes before encryption, so in the combined case the check value is taken from
    // compressed bytes, and the restore has to decipher before it expands.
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
  // The first verb holds enough bytes to compare the deciphered start with the check value, so the
  // mismatch is found there and neither the old file nor the directory changes.
  EXPECT_EQ(feed(prefixFor(0, CRYPT_ENCR_DES, check), body, 1000), RC_ENC_KEY_INVALID);
  EXPECT_EQ(slurp(dir.file("dest/f")), "old");
  EXPECT_EQ(entries(dir.file("dest")), std::vector<std::string>{"f"});
}

TEST_F(RestTransformWrite, AFirstVerbTooShortForTheKeyCheckMakesAnUnwritableBlock4583) {
  std::vector<uint8_t> s = streamOf(dir, std::string(200, 'z'));
  uint32_t check = 0;
  std::vector<uint8_t> body = encrypt(s, "right", &check);
  // The key is right here, but with so few bytes it cannot be verified. When the write then fails
  // with RC_STREAM_INVALID, the result names the unchecked key as the possible cause instead of
  // passing that code on.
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
  // lstat looks at the entry itself, so a link to a directory with mode 0700 would not pass for
  // the directory.
  ASSERT_EQ(lstat(dir.file("~kvrtemp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The name already there (a planted file) is refused, never opened over.
  ASSERT_EQ(unlink(out), 0);
  ASSERT_EQ(symlink(dir.file("target").c_str(), out), 0);
  int again = -1;
  int rc = rcCreateDcSubFile(dir.path().c_str(), "a", ".b", out, sizeof out, &again);
  if (rc == 0) close(again);  // the clock moved on: another name, not the planted one
  // The link's target does not exist, so an open that followed the link would have created it. Its
  // absence is the proof, whichever result the call gave.
  EXPECT_NE(access(dir.file("target").c_str(), F_OK), 0);

  // A directory planted as a link, or opened to others, is refused.
  struct Case {
    const char* what;
    bool link;
    mode_t mode;
  } kCases[] = {{"link to a directory", true, 0700}, {"group-writable", false, 0770}};
  for (const Case& c : kCases) {
    testsupport::TempDir other;
    // The directory behind the link has mode 0700, so in the link case the refusal comes from the
    // link and not from the permissions.
    mkdir(other.file("elsewhere").c_str(), 0700);
    if (c.link) {
      ASSERT_EQ(symlink(other.file("elsewhere").c_str(), other.file("~kvrtemp").c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(other.file("~kvrtemp").c_str(), 0700), 0);
      // mkdir applies the umask, which could take away the group write bit under test; chmod sets
      // the mode exactly.
      ASSERT_EQ(chmod(other.file("~kvrtemp").c_str(), c.mode), 0);
    }
    EXPECT_EQ(rcCreateDcSubFile(other.path().c_str(), "a", "", out, sizeof out, &fd),
              RC_ACCESS_DENIED)
        << c.what;
    EXPECT_TRUE(entries(other.file("elsewhere")).empty()) << c.what;
  }
}
