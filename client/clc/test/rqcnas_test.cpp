// The NAS commands as a user runs them: rvqc against the stand-in server,
// the administrator asked for on the console, and the test NAS plug-in,
// which answers from a script and dumps what it was handed.
#include "client/clc/rqcnas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "client/clc/test/consoleprompt.h"
#include "client/clc/test/rqclisting.h"
#include "common/com/session.h"
#include "common/testsupport/srvsession.h"
#include "common/ut/picommon.h"

namespace {

using clctest::has;

// The answers to the two sign-on questions, user id and password. The id is typed in lower case,
// while the administrator is registered, and named in the password prompt, as BOSS.
constexpr const char* kAdmin = "boss\nadminpw1\n";

// startNas builds the installation, nas runs one command in it, and dumped picks out the plug-in's
// calls by their first word. The last two read through runP, so startNas comes first. Several
// commands may share one installation and then see what earlier ones left on the server and in the
// dump.
class NasCommands : public ::testing::Test {
 protected:
  // The client's own node, distinct from NAS1, the node whose file systems the commands work on.
  static constexpr const char* kNode = "NASCLIENT";
  static constexpr const char* kPassword = "naspw1";
  static constexpr int kRefused = 255;  // -1's low byte

  // A new server with the capability bits, the administrator BOSS, the NAS
  // plug-in with its script, and the system options (NASNODENAME nas1).
  void startNas(const std::string& script, std::initializer_list<unsigned> bits = {6, 10, 22, 29},
                bool plugin = true, const std::string& options = "NASNODENAME nas1\n",
                const std::string& profile = "", const char* pluginPath = RVQ_FAKE_NAS_PLUGIN) {
    runP = std::make_unique<testsupport::EngineRun>(RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR);
    testsupport::EngineRun& run = *runP;
    // The profile follows the function map on a line of its own, so a case can add scripted server
    // answers without repeating the map.
    ASSERT_TRUE(run.start("funcmap " + testsupport::funcMapHex(bits) + "\n" + profile, kNode,
                          kPassword))
        << run.serverLog();
    std::filesystem::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                              run.dir.file("inst/vyr"));
    // The caller's options come last and replace the default whole: passing "" leaves the node
    // name unset, and a caller that adds an option has to repeat NASNODENAME.
    run.dir.write("inst/rvq.sys", clctest::slurpFile(run.dir.file("inst/rvq.sys")) +
                                      "TESTFLAGS LOCALVYR\nTESTFLAGS ENABLESCRIPTINPUT\n" +
                                      options);
    // This has to stay the same as the password in kAdmin, or the default sign-on fails in every
    // test.
    const std::string pw = run.dir.write("adminpw", "adminpw1\n");
    std::string out;
    ASSERT_EQ(testsupport::runProgram("/bin/sh",
                                      {"-c", std::string(RVQSERVER_PATH) + " --data " +
                                                 run.dir.file("srv") + " --add-admin BOSS < " + pw},
                                      run.env(), run.dir.path(), &out),
              0)
        << out;
    // The NAS node the administrator signs on for.
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run.dir.file("srv"), "NAS1", "nasnodepw"), 0);
    std::filesystem::create_directories(run.dir.file("inst/plugins"));
    if (plugin) {
      // The target name is fixed whichever library is copied, so the scripted plug-in and the
      // delivered one are interchangeable through pluginPath.
      const std::string to = run.dir.file("inst/plugins/libPlugNas.so");
      std::filesystem::copy_file(pluginPath, to);
      chmod(to.c_str(), 0755);
    }
    run.dir.write("nas.script", script);
  }
  // The command's own result, with the plug-in's script and dump.
  int nas(std::vector<std::string> args, std::string* out, const std::string& input = kAdmin) {
    testsupport::EngineRun& run = *runP;
    args.push_back("-testflags=DISABLECONSISTENTRC");
    out->clear();
    const std::string in = run.dir.write("answers", input);
    // The shell receives rvqc as $0 and the answers file as $1. The file name is saved in f before
    // shift drops it, so "$@" holds only the command's own arguments.
    std::vector<std::string> shArgs{"-c", "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"", RVQC_PATH,
                                    in};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    std::vector<std::string> env = run.env();
    env.push_back("FAKENAS_SCRIPT=" + run.dir.file("nas.script"));
    env.push_back("FAKENAS_DUMP=" + run.dir.file("nas.dump"));
    return testsupport::runProgram("/bin/sh", shArgs, env, run.dir.path(), out);
  }
  // The lines the plug-in dumped that begin with prefix.
  std::vector<std::string> dumped(const std::string& prefix) {
    testsupport::EngineRun& run = *runP;
    // A dump that was never written reads as an empty text and yields no lines, so a test can
    // count zero calls without checking for the file.
    std::istringstream in(clctest::slurpFile(run.dir.file("nas.dump")));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
      if (l.rfind(prefix, 0) == 0) lines.push_back(l);
    return lines;
  }
  // Later commands add to the same dump, so a test that looks at the lines of a second command
  // removes the first one's. Removing a dump that does not exist is no error.
  void clearDump() { std::filesystem::remove(runP->dir.file("nas.dump")); }

  std::unique_ptr<testsupport::EngineRun> runP;
};

// The listings number the file spaces in this order: /vol/a is 1 and /vol/b is 2, which the query
// and delete tests rely on.
constexpr const char* kFileSpaces = "filespace /vol/a|WAFL\nfilespace /vol/b|WAFL\n";

// The prompt counts fix the order of the checks. A missing plug-in or node name ends the command
// with no prompt, whereas a server lacking bit 22 is noticed only after one. Three wrong passwords
// end it although a fourth, right answer is waiting in the input.
TEST_F(NasCommands, SignOn) {
  struct Case {
    const char* what;
    std::initializer_list<unsigned> bits;
    bool plugin;
    const char* options;
    const char* input;
    int want;
    const char* wantOut;
    int wantPrompts;  // administrator password prompts
  } const kCases[] = {
      {"no plug-in", {6, 10, 22, 29}, false, "NASNODENAME nas1\n", kAdmin, kRefused, "QBS1445E", 0},
      {"no NAS node", {6, 10, 22, 29}, true, "", kAdmin, kRefused, "QBS1286E", 0},
      {"wrong password three times", {6, 10, 22, 29}, true, "NASNODENAME nas1\n",
       "boss\nwrong\nboss\nwrong\nboss\nwrong\nboss\nadminpw1\n", kRefused, "", 3},
      {"right the second time", {6, 10, 22, 29}, true, "NASNODENAME nas1\n",
       "boss\nwrong\nboss\nadminpw1\n", 0, "/vol/a", 2},
      // The NAS object cannot be made: its error, and the check after it is never reached.
      {"server without NAS support", {6, 10, 29}, true, "NASNODENAME nas1\n", kAdmin, kRefused,
       "QBS1358E", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    startNas(kFileSpaces, c.bits, c.plugin, c.options);
    std::string out;
    EXPECT_EQ(nas({"query", "filespace", "-class=nas"}, &out, c.input), c.want) << out;
    if (c.wantOut[0] != '\0') EXPECT_TRUE(has(out, c.wantOut)) << out;
    EXPECT_EQ(clctest::count(out, "administrator's password for BOSS"), c.wantPrompts) << out;
  }
}

// A session that works for another node is refused before anything is
// asked or signed on.
TEST(NasSignOn, AProxySessionIsRefused) {
  // No server is started: the refusal has to come from the session's flag alone, with the plug-in
  // in place so that its absence cannot be the reason.
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("inst/plugins"));
  const std::string to = dir.file("inst/plugins/libPlugNas.so");
  std::filesystem::copy_file(RVQ_FAKE_NAS_PLUGIN, to);
  chmod(to.c_str(), 0755);
  for (unsigned char flag : {SESS_ASNODE_SWITCH, SESS_ASNODE_ACTIVE}) {
    const clctest::Prompted p = clctest::prompt("", [&] {
      // The directory is set before the plug-in table is initialised, so that the table is built
      // for this installation.
      setenv("RVQ_DIR", dir.file("inst").c_str(), 1);
      piInitGlobalPluginTable();
      testsupport::sessionProcessSetUp();
      std::unique_ptr<clientOptions> opts = testsupport::tcpClientOptions(1, "PROXYUSER");
      // With the node name set, the command cannot stop at the missing-name error instead.
      snprintf(opts->opt.NASNODENAME, sizeof opts->opt.NASNODENAME, "nas1");
      optionsP = opts.get();
      Sess_o* sess = new_SessionObject(opts.get(), 1);
      // The value differs from the expected result, so a session that could not be made fails the
      // test instead of passing as a refusal.
      if (sess == nullptr) return -2;
      sessSetBool(sess, flag, 1);
      return RqcInitializeNas(sess);
    });
    EXPECT_EQ(p.result, RQC_NAS_PROXY_REFUSED) << p.out << p.err;
    EXPECT_TRUE(has(p.out + p.err, "QBS1538E")) << p.out << p.err;
    EXPECT_FALSE(has(p.out + p.err, "user id")) << p.out;
  }
}

// The image lines of QUERY BACKUP, the file-space lines of QUERY FILESPACE.
TEST_F(NasCommands, QueryListsImagesAndFileSpaces) {
  // In an image line the second field is the state, 1 listed as A and 2 as I, and the third the
  // kind, 13 listed as FULL and 14 as DIFF. The first image therefore appears as an active full
  // one, the second as an inactive differential.
  startNas(std::string(kFileSpaces) +
           "image /vol/a|1|13|4096|11|STANDARD\nimage /vol/a|2|14|2048|12|STANDARD\n"
           "image /vol/b|1|14|1024|13|NASCLASS\n");
  std::string out;
  ASSERT_EQ(nas({"query", "backup", "-class=nas", "-inactive"}, &out), 0) << out;
  const std::vector<std::string> lines = clctest::linesWith(out, "  /vol/");
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0].substr(0, 3), " 1 ") << lines[0];
  EXPECT_TRUE(has(lines[0], "  FULL  ")) << lines[0];
  EXPECT_TRUE(has(lines[0], "  STANDARD    A  /vol/a")) << lines[0];
  EXPECT_TRUE(has(lines[1], "  DIFF  ")) << lines[1];
  EXPECT_TRUE(has(lines[1], "  STANDARD    I  /vol/a")) << lines[1];
  EXPECT_TRUE(has(lines[2], "  NASCLASS    A  /vol/b")) << lines[2];
  // Without operands the images of each file space are asked for in turn.
  const std::vector<std::string> queries = dumped("query type=1");
  // ASSERT, because the next line reads the first element.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_TRUE(has(queries[0], "fs=/vol/a hl=/NAS ll=/IMAGE state=255")) << queries[0];

  // Otherwise the first "query type=1" line found below would be the one of the previous command.
  clearDump();
  ASSERT_EQ(nas({"query", "backup", "-class=nas", "/vol/b"}, &out), 0) << out;
  EXPECT_EQ(clctest::linesWith(out, "  /vol/").size(), 1u) << out;
  // Without -inactive the state asked for is 1; with it, above, it was 255.
  EXPECT_TRUE(has(dumped("query type=1")[0], "fs=/vol/b hl=/NAS ll=/IMAGE state=1")) << out;

  ASSERT_EQ(nas({"query", "filespace", "-class=nas"}, &out), 0) << out;
  const std::vector<std::string> fsLines = clctest::linesWith(out, "WAFL");
  ASSERT_EQ(fsLines.size(), 2u) << out;
  EXPECT_EQ(fsLines[1].substr(0, 9), " 2       ") << fsLines[1];
  // The last 15 characters are the type, five blanks and the name (4 + 5 + 6), which checks the
  // padding of the type column as well.
  EXPECT_EQ(fsLines[1].substr(fsLines[1].size() - 15), "WAFL     /vol/b") << fsLines[1];
}

// The last line is the plug-in's answer to a send. Its tokA and 42 recur in the remoteop line of
// the monitored case, where the server reports on that same operation.
constexpr const char* kFileSystems =
    "fs /vol/a|WAFL|4096|100\nfs /vol/b|WAFL|4096|100\nfs /vol/c|WAFL|4096|100\n"
    "send tokA|42|5000|1\n";

// Which file systems BACKUP NAS sends, and in which mode.
TEST_F(NasCommands, BackupNasSendsTheFileSystemsNamed) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* script;
    const char* profile;
    int want;
    std::vector<std::string> wantSends;  // "fs op"
  } const kCases[] = {
      {"full", {"/vol/a", "-mode=full", "-monitor=no"}, "", "", 0, {"/vol/a 13"}},
      {"differential", {"/vol/a", "-monitor=no"}, "", "", 0, {"/vol/a 14"}},
      {"the domain from its end, another node's value skipped",
       {"-monitor=no"},
       "option DOMAIN.NAS|NAS1/vol/a\noption DOMAIN.NAS|OTHER/vol/c\noption DOMAIN.NAS|/vol/b\n",
       "", 0, {"/vol/b 14", "/vol/a 14"}},
      {"all file systems", {"-monitor=no"}, "option DOMAIN.NAS|/all-NAS\n", "", 0,
       {"/vol/c 14", "/vol/b 14", "/vol/a 14"}},
      {"no domain: all file systems", {"-monitor=no"}, "", "", 0,
       {"/vol/c 14", "/vol/b 14", "/vol/a 14"}},
      {"an unknown file system", {"/vol/zz", "-monitor=no"}, "", "", 4, {}},
      {"monitored to its end",
       {"/vol/b"},
       "",
       "remoteop tokA|42|1|0|NAS1\nremoteprogress tokA|100,1,0,0;250,2,0,0\n",
       0,
       {"/vol/b 14"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    startNas(std::string(kFileSystems) + c.script, {6, 10, 22, 29}, true, "NASNODENAME nas1\n",
             c.profile);
    std::string out;
    std::vector<std::string> args = {"backup", "nas"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(nas(args, &out), c.want) << out;
    std::vector<std::string> sends;
    for (const std::string& l : dumped("send ")) {
      const size_t fs = l.find("fs="), op = l.find(" op=");
      // Each value runs from behind its "=" to the next blank, giving for example "/vol/a 13". If
      // op= is the last word, find returns npos, the length stays huge and substr stops at the end
      // of the line.
      sends.push_back(l.substr(fs + 3, l.find(' ', fs) - fs - 3) + " " +
                      l.substr(op + 4, l.find(' ', op + 1) - op - 4));
    }
    // The consumers send in parallel: the order of the queue is the
    // iterator's (NasDomain tests), the sends are compared as a set.
    std::vector<std::string> want = c.wantSends;
    std::sort(sends.begin(), sends.end());
    std::sort(want.begin(), want.end());
    // Sorting keeps duplicates, so a file system sent twice still fails the comparison.
    EXPECT_EQ(sends, want) << out;
  }
}

// What RESTORE NAS asks the plug-in to get: source, destination and image.
TEST_F(NasCommands, RestoreNas) {
  // Three images of /vol/a: the active full one, object 11, and two inactive differentials, 12 and
  // 13. A restore without -pick is expected to get object 11.
  constexpr const char* kImages =
      "image /vol/a|1|13|4096|11|STANDARD\nimage /vol/a|2|14|2048|12|STANDARD\n"
      "image /vol/a|2|14|1024|13|STANDARD\nget tokB|43|4096|1\nfs /vol/a|WAFL|9999|0\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // The image is 4096 bytes, so 4096 is the smallest capacity that fits and 4095 must end with 4
    // and no get.
    const char* destCapacity;  // of /vol/b
    // These follow the sign-on answers. In the pick rows the numbers choose entries, "o" accepts
    // and "c" cancels, and the confirmation comes afterwards. Picking 2 and 1 restores through the
    // active image 11; 2 and 3, both inactive, are refused with no confirmation asked.
    const char* answers;
    int want;
    const char* wantGet;  // null: nothing restored
    const char* wantOut;
    // Scripted server answers for the monitored rows. The second number of the last progress entry
    // decides the result: 2 ends the command with 0, 7 with 4.
    const char* profile = "";
  } const kCases[] = {
      {"to the same file system", {"/vol/a"}, "4096", "y\n", 0,
       "get src=/vol/a dest=/vol/a objid=11 size=4096", ""},
      {"to the second", {"/vol/a", "/vol/b"}, "4096", "y\n", 0,
       "get src=/vol/a dest=/vol/b objid=11 size=4096", "restored to the file system /vol/b,"},
      {"a destination one byte short", {"/vol/a", "/vol/b"}, "4095", "y\n", 4, nullptr, ""},
      {"no at the confirmation", {"/vol/a"}, "4096", "n\n", 0, nullptr, "QBS1074E"},
      {"an active and an inactive picked", {"/vol/a", "-pick", "-inactive"}, "4096",
       "2,1\no\ny\n", 0, "get src=/vol/a dest=/vol/a objid=11", ""},
      {"two inactive picked", {"/vol/a", "-pick", "-inactive"}, "4096", "2,3\no\n", kRefused,
       nullptr, "QBS1059E"},
      {"the pick cancelled", {"/vol/a", "-pick", "-inactive"}, "4096", "1\nc\n", 0, nullptr, ""},
      {"followed to its end", {"/vol/a", "-monitor=yes"}, "4096", "y\n", 0,
       "get src=/vol/a dest=/vol/a objid=11", "",
       "remoteop tokB|43|1|0|NAS1\nremoteprogress tokB|100,1,0,0;4096,2,0,0\n"},
      {"failed at the server", {"/vol/a", "-monitor=yes"}, "4096", "y\n", 4,
       "get src=/vol/a dest=/vol/a objid=11", "",
       "remoteop tokB|43|1|0|NAS1\nremoteprogress tokB|100,7,0,0\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    startNas(std::string(kImages) + "fs /vol/b|WAFL|" + c.destCapacity + "|0\n",
             {6, 10, 22, 29}, true, "NASNODENAME nas1\n", c.profile);
    std::string out;
    // The default stands before the row's own arguments, so a row with -monitor=yes overrides it.
    std::vector<std::string> args = {"restore", "nas", "-monitor=no"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(nas(args, &out, std::string(kAdmin) + c.answers), c.want) << out << runP->errorLog();
    const std::vector<std::string> gets = dumped("get ");
    // The count is asserted because the first line is read next; it also proves that a declined or
    // cancelled restore never reached the plug-in.
    ASSERT_EQ(gets.size(), c.wantGet != nullptr ? 1u : 0u) << out;
    if (c.wantGet != nullptr) EXPECT_TRUE(has(gets[0], c.wantGet)) << gets[0];
    if (c.wantOut[0] != '\0') EXPECT_TRUE(has(out, c.wantOut)) << out;
  }
}

// The same commands with the delivered plug-in: the server's scripted
// operations answer it, the file systems are the NAS node's as the server
// lists them.
TEST_F(NasCommands, BackupAndRestoreThroughTheDeliveredPlugin) {
  // The plug-in script is empty, since everything comes from the server's profile. The commands
  // below build on each other: the two backups supply what the queries list and the restore needs,
  // so their order matters.
  startNas("", {6, 10, 22, 29}, true, "NASNODENAME nas1\n",
           "remotefs NAS1|/vol/a|WAFL|9000|4000\nremotefs NAS1|/vol/b|WAFL|9000|100\n"
           "remoteop tokA|42|1|0|NAS1\n",
           RVQ_NAS_PLUGIN);
  std::string out;
  EXPECT_EQ(nas({"backup", "nas", "/vol/a", "-mode=full", "-monitor=no"}, &out), 0)
      << out << runP->errorLog();
  // The number comes from the remoteop line above and shows that the server's operation reached
  // the user.
  EXPECT_TRUE(has(out, "42")) << out;
  // Once more: the file space is known now and is updated.
  EXPECT_EQ(nas({"backup", "nas", "/vol/a", "-monitor=no"}, &out), 0) << out << runP->errorLog();
  EXPECT_EQ(nas({"query", "filespace", "-class=nas"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "/vol/a")) << out;
  EXPECT_EQ(nas({"query", "backup", "-class=nas", "/vol/a"}, &out), 0) << out;
  // One image from each backup: the first asked for a full one, the second named no mode and
  // became differential.
  EXPECT_TRUE(has(out, "FULL")) << out;
  EXPECT_TRUE(has(out, "DIFF")) << out;
  // The added "y" answers the confirmation that follows the sign-on.
  EXPECT_EQ(nas({"restore", "nas", "-monitor=no", "/vol/a", "/vol/b"}, &out,
                std::string(kAdmin) + "y\n"),
            0)
      << out << runP->errorLog();
  EXPECT_TRUE(has(out, "restored to the file system /vol/b,")) << out;
}

// A definition the server refuses stops the backup before anything is
// stored; the command fails.
TEST_F(NasCommands, RefusedDefinitionThroughTheDeliveredPlugin) {
  startNas("", {6, 10, 22, 29}, true, "NASNODENAME nas1\n",
           "remotefs NAS1|/vol/a|WAFL|9000|4000\nremoteop tokA|42|1|0|NAS1\n"
           "remoteinitresult 238\n",
           RVQ_NAS_PLUGIN);
  std::string out;
  // Only failure is required here, not a particular code.
  EXPECT_NE(nas({"backup", "nas", "/vol/a", "-mode=full", "-monitor=no"}, &out), 0) << out;
  // The query itself must succeed, so the missing FULL below means an empty listing and not a
  // failed command.
  EXPECT_EQ(nas({"query", "backup", "-class=nas", "/vol/a"}, &out), 0) << out;
  EXPECT_FALSE(has(out, "FULL")) << out;
}

// The file space to delete is asked for until a listed number or quit.
TEST_F(NasCommands, DeleteFileSpaceAsksForAListedNumber) {
  struct Case {
    const char* answers;
    int want;
    int wantBad;  // message 1118
    const char* wantDelete;
  } const kCases[] = {
      {"0\n3\n2\ny\n", 0, 2, "delete fs=/vol/b type=0 repo=11"},
      {"1\nn\n", 0, 0, nullptr},
      {"q\n", 1, 0, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answers);
    // The node's password is in the password file: the user may delete.
    startNas(kFileSpaces, {6, 10, 22, 29}, true, "NASNODENAME nas1\nPASSWORDACCESS GENERATE\n");
    std::string out;
    EXPECT_EQ(nas({"delete", "filespace", "-class=nas"}, &out, std::string(kAdmin) + c.answers),
              c.want)
        << out;
    EXPECT_EQ(clctest::count(out, "QBS1118E"), c.wantBad) << out;
    const std::vector<std::string> deletes = dumped("delete ");
    EXPECT_EQ(deletes.size(), c.wantDelete != nullptr ? 1u : 0u) << out;
    // The size check above does not stop the test, so the list is tested again before its first
    // line is read.
    if (c.wantDelete != nullptr && !deletes.empty()) {
      // The whole line is compared, so the type and repository handed to the plug-in are checked
      // along with the name.
      EXPECT_EQ(deletes[0], c.wantDelete);
      EXPECT_TRUE(has(out, "QBS1121I")) << out;
    }
  }
}

}  // namespace
