// Backup sets as a user lists them against the stand-in server, whose
// profile names the sets it holds.
#include "client/clc/rqcbset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiostream.h"
#include "common/fio/netattrib.h"
#include "common/fio/hlopen.h"
#include "common/testsupport/bsetwriter.h"
#include "common/testsupport/enginerun.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> setLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.size() > 3 && l[0] == ' ' && l[1] >= '1' && l[1] <= '9' && l[2] == ' ') out.push_back(l);
  return out;
}

constexpr unsigned kFuncBackupSets = 10;

class BackupSets : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};

  void start(const std::string& profile) {
    ASSERT_TRUE(run.start(profile, "SETNODE", "setpw1", true)) << run.serverLog();
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run.dir.file("inst/vyr"));
    run.dir.write("inst/rvq.sys", testsupport::readFile(run.dir.file("inst/rvq.sys")) +
                                      "TESTFLAGS LOCALVYR\n");
  }
  int result(std::vector<std::string> args, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    out->clear();  // the runner appends
    return run.run(args, out);
  }
  std::string transcript() { return testsupport::readFile(run.dir.file("transcript")); }
  // The exit code of rvqc with input on its standard input (the commands of
  // a loop, the answers to its questions); *out what it printed.
  int withInput(const std::vector<std::string>& args, const std::string& input, std::string* out) {
    out->clear();
    const std::string in = run.dir.write("answers", input);
    std::vector<std::string> shArgs{"-c", "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"", RVQC_PATH,
                                    in};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    return testsupport::runProgram("/bin/sh", shArgs, run.env(), run.dir.path(), out);
  }
};

const std::string kSets = "funcmap " + testsupport::funcMapHex({kFuncBackupSets}) +
                          "\n"
                          "backupset WEEKLY.1234|weekly set|30|2026-01-05 10:00:00\n"
                          "backupset MONTHLY|month end|10000|2025-12-01 00:00:00\n"
                          "backupset YEARLY|year end|1500|2025-01-01 00:00:00\n";

TEST_F(BackupSets, QueryFromTheServer) {
  start(kSets);
  std::string out;
  EXPECT_EQ(result({"query", "backupset"}, &out), 0) << out;
  const std::vector<std::string> all = setLines(out);
  ASSERT_EQ(all.size(), 3u) << out;
  EXPECT_EQ(all[0].substr(0, 34), " 1 WEEKLY.1234                    ") << all[0];
  EXPECT_TRUE(has(all[0], " 30         weekly set")) << all[0];
  EXPECT_TRUE(has(all[1], " NOLIMIT    month end")) << all[1];
  EXPECT_TRUE(has(all[2], " 1,500      year end")) << all[2];

  struct Case {
    const char* name;
    int result;
    std::vector<std::string> sets;
    const char* want;
  } const kCases[] = {
      // A name that matches nothing is asked again with ".*" appended.
      {"weekly", 0, {"WEEKLY.1234"}, ""},
      {"month*", 0, {"MONTHLY"}, ""},
      {"nosuch", 255, {}, "QBS4213E No backup set on the server matches 'nosuch'."},
      // Five-digit message numbers show their last four digits.
      {"N234567890123456789012345678901234567890123456789012345X", 255, {}, "QBS1570E"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(result({"query", "backupset", c.name}, &out), c.result) << c.name << "\n" << out;
    std::vector<std::string> names;
    for (const std::string& l : setLines(out)) names.push_back(l.substr(3, l.find(' ', 3) - 3));
    EXPECT_EQ(names, c.sets) << c.name << "\n" << out;
    EXPECT_TRUE(has(out, c.want)) << c.want << "\n" << out;
  }
}

TEST_F(BackupSets, AServerWithoutBackupSetsIsNotAsked) {
  start("backupset WEEKLY|weekly set|30|2026-01-05 10:00:00\n");
  std::string out;
  EXPECT_EQ(result({"query", "backupset"}, &out), 1) << out;
  EXPECT_FALSE(has(transcript(), " in 0x1400 ")) << "no object-set query";
}

// The contents of a backup set come only from a local volume; the server
// is not even signed on to.
TEST_F(BackupSets, ContentsFromTheServerAreRefused) {
  start(kSets);
  std::string out;
  EXPECT_EQ(result({"query", "backupsetcontents", "WEEKLY.1234"}, &out), 255) << out;
  EXPECT_TRUE(has(out, "Query BackupsetContents not supported to server.\n")) << out;
  EXPECT_FALSE(has(out, "QBS1109I")) << out;

  EXPECT_EQ(result({"show", "backupsetverbs"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "Work in progress...\n\n")) << out;
}

// A local volume the backup-set writer made: one set of the node with one
// file space and two files below it.
class VolumeSets : public BackupSets {
 protected:
  void SetUp() override {
    start("");
    testsupport::BsetWriter w;
    w.header("SETNODE", "WEEKLY", "the weekly set", 2, 0, 2);
    w.fileSpace("SETNODE", "/home", "EXT4");
    const Stored a = stored("alpha\n"), b = stored("beta\n");
    w.object("SETNODE", "/home", "/u/", "a.txt", 0x100000002ull, a.data, 4096, a.attributes);
    w.object("SETNODE", "/home", "/u/v/", "b.txt", 7, b.data, 4096, b.attributes);
    w.tableOfContents("SETNODE", "/home");
    w.masterTableOfContents("SETNODE");
    const std::vector<std::string> v = w.writeVolumes(run.dir.path(), "set", 1 << 20);
    ASSERT_EQ(v.size(), 1u);
    volume = v[0];
  }
  // A file with text as the backup stores it: its network attributes and
  // its data (the plain-data mark, then the object byte stream).
  struct Stored {
    testsupport::BsBytes attributes, data;
  };
  Stored stored(const std::string& text) {
    const std::string path = run.dir.write("stored.txt", text);
    fileSpec_t* spec = fmNewFileSpec(run.dir.path().c_str(), "", "/stored.txt");
    Stored out;
    Attrib a{};
    EXPECT_EQ(fioGetAttrib(spec, &a, 0), 0);
    NetAttribHdr h;
    AttribToNet(&h, &a);
    out.attributes.assign(h.bytes, h.bytes + NAH_LEN);
    unsigned char dep[NAH_MAX_OBJINFO];
    const int n = AttribDepToNetDep(dep, &a.dep);
    out.attributes.insert(out.attributes.end(), dep, dep + n);
    out.data.push_back(0);
    void* handle = nullptr;
    EXPECT_EQ(fioOpen(spec, &a, HL_MODE_READ, nullptr, &handle), 0);
    unsigned char buf[4096];
    for (uint32_t got = 0; handle != nullptr && fioRead(handle, buf, sizeof buf, &got) == 0;)
      out.data.insert(out.data.end(), buf, buf + got);
    if (handle != nullptr) fioClose(handle);
    fmDeleteFileSpec(spec);
    fs::remove(path);
    return out;
  }
  std::string volume;
};

TEST_F(VolumeSets, QueryAVolume) {
  std::string out;
  EXPECT_EQ(result({"query", "backupset", volume, "-location=file"}, &out), 0) << out;
  const std::vector<std::string> sets = setLines(out);
  ASSERT_EQ(sets.size(), 1u) << out;
  EXPECT_EQ(sets[0].substr(0, 10), " 1 WEEKLY ") << sets[0];
  EXPECT_TRUE(has(sets[0], "the weekly set")) << sets[0];
}

// The contents of a local volume are listed through the virtual server that
// reads it: one line per object, file space, path and name run together.
TEST_F(VolumeSets, ContentsOfAVolume) {
  std::string out;
  EXPECT_EQ(result({"query", "backupsetcontents", "-backupsetnames=" + volume, "-location=file"},
                   &out),
            0)
      << out;
  EXPECT_TRUE(has(out, "  <Unknown>   A  /home/u/a.txt")) << out;
  EXPECT_TRUE(has(out, "  <Unknown>   A  /home/u/v/b.txt")) << out;
}

// A file that ends before its first record is whole asks for the next
// volume; the user who names none (here: the end of input) ends the query.
// The runner kills a run that would wait for ever.
TEST_F(VolumeSets, AnEmptyOrCutVolumeEndsWhenNoFurtherVolumeIsNamed) {
  const std::string whole = testsupport::readFile(volume);
  struct Case {
    const char* what;
    std::string bytes;
  } const kCases[] = {
      {"empty", ""},
      {"cut", whole.substr(0, 40)},
  };
  for (const Case& c : kCases) {
    const std::string file = run.dir.write(std::string(c.what) + ".vol", c.bytes);
    std::string out;
    const std::vector<std::string> shArgs{
        "-c", "exec timeout -s KILL 120 \"$0\" \"$@\" < /dev/null", RVQC_PATH, "query",
        "backupset", "-location=file", "-backupsetnames=" + file,
        "-testflags=DISABLECONSISTENTRC"};
    EXPECT_EQ(testsupport::runProgram("/bin/sh", shArgs, run.env(), run.dir.path(), &out), 255)
        << c.what << "\n" << out;
    EXPECT_TRUE(has(out, "Enter the name of the backup-set volume")) << c.what << "\n" << out;
    EXPECT_TRUE(has(out, "QBS1074E")) << c.what << "\n" << out;
  }
}

// The set or volume is named by the first operand without BACKUPSETNAMES;
// what cannot be restored is refused before the engine starts.
TEST_F(VolumeSets, RestoreRefusals) {
  const std::string dest = run.dir.file("out") + "/";
  fs::create_directories(dest);
  std::string out;
  struct Case {
    std::vector<std::string> args;
    int result;
    const char* want;
  } const kCases[] = {
      {{"restore", "backupset", "-location=file"}, 255, "QBS1589E"},
      {{"restore", "backupset", run.dir.file("nosuch.001"), "*", dest, "-location=file"}, 255, ""},
      {{"restore", "backupset", volume, "*", run.dir.file("out/one.txt"), "-location=file"}, 255,
       "QBS1082E"},
      {{"restore", "backupset", "WEEKLY*", "-location=server"}, 255, "QBS1570E"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(result(c.args, &out), c.result) << c.args[2] << "\n" << out;
    EXPECT_TRUE(has(out, c.want)) << c.want << "\n" << out;
  }
}

// "*" restores the whole set with everything below its roots although
// SUBDIR is off, and SUBDIR is as it was for the next command of the loop.
TEST_F(VolumeSets, RestoreTheWholeSet) {
  run.options("SUBDIR NO\n");
  const std::string dest = run.dir.file("out");
  fs::create_directories(dest);
  std::string out;
  const std::string loop = "query options subdir\nrestore backupset " + volume + " * " + dest +
                           "/ -location=file\nquery options subdir\nquit\n";
  withInput({"loop"}, loop, &out);
  EXPECT_TRUE(has(out, "Objects restored:                 2")) << out;
  EXPECT_TRUE(has(out, "Objects failed:                   0")) << out;
  EXPECT_EQ(testsupport::readFile(dest + "/u/a.txt"), "alpha\n") << out;
  EXPECT_EQ(testsupport::readFile(dest + "/u/v/b.txt"), "beta\n") << out;
  std::vector<std::string> subdir;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);)
    if (has(l, "SUBDIR:")) subdir.push_back(l);
  ASSERT_EQ(subdir.size(), 2u) << out;
  EXPECT_FALSE(has(subdir[0], "YES")) << subdir[0];
  EXPECT_EQ(subdir[1], subdir[0]);
}

// In recovery mode the operand KVRASR is the volume named at the console;
// an answer that names no file is asked again, the end of input gives up.
TEST_F(VolumeSets, RecoveryModeAsksForTheVolume) {
  const std::string dest = run.dir.file("out");
  fs::create_directories(dest);
  const std::vector<std::string> args{"restore", "backupset", "KVRASR", "*", dest + "/",
                                      "-location=file", "-asrmode=yes",
                                      "-testflags=DISABLECONSISTENTRC"};
  const std::string ask = "Enter the path of the system recovery volume:";
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  struct Case {
    std::string answers;
    int result;
    size_t asked, refused;
  } const kCases[] = {
      {volume + "\n", 0, 1, 0},
      {run.dir.file("nosuch.001") + "\n\n" + volume + "\n", 0, 3, 2},
      {run.dir.file("nosuch.001") + "\n", 255, 2, 2},
      {"", 255, 1, 1},
  };
  for (const Case& c : kCases) {
    fs::remove_all(dest + "/u");
    std::string out;
    EXPECT_EQ(withInput(args, c.answers, &out), c.result) << c.answers << "\n" << out;
    EXPECT_EQ(count(out, ask), c.asked) << c.answers << "\n" << out;
    EXPECT_EQ(count(out, "QBS9161E"), c.refused) << c.answers << "\n" << out;
    EXPECT_EQ(fs::exists(dest + "/u/v/b.txt"), c.result == 0) << c.answers << "\n" << out;
  }
  // Without recovery mode KVRASR is only a volume's name.
  std::string out;
  EXPECT_EQ(withInput({"restore", "backupset", "KVRASR", "*", dest + "/", "-location=file",
                       "-testflags=DISABLECONSISTENTRC"},
                      volume + "\n", &out),
            255)
      << out;
  EXPECT_FALSE(has(out, ask)) << out;
}

}  // namespace
