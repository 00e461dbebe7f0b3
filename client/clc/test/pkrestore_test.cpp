// The restore pick hook: on a restore object made here, what the lines show
// and what the marks do to its entries; and as a user meets it, rvqc
// restoring or retrieving with PICK on a pseudo-terminal against the
// stand-in server, the test reading the screens and typing the answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/clc/pkrestore.h"
#include "client/clc/test/consoleprompt.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/dc/dclist.h"
#include "common/testsupport/enginerun.h"
#include "common/unx/clhooks.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNode = "PICKNODE";
constexpr const char* kPassword = "pickpw1";
constexpr const char* kPrompt = "Pick> ";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- The hook on a restore object of the test's own ----

struct Entry {
  const char* hl;
  const char* ll;
  uint64_t versId = 0, pairVersId = 0;
  int isDeltaPair = 0, isBase = 0;
  int chainedToPrevious = 0;  // a hard-link member behind the entry before it
};

// A restore object whose list holds entries (members chained behind their
// heads); a sub-file delta list that records synchEntry's calls when asked.
struct FakeRestore {
  explicit FakeRestore(const std::vector<Entry>& entries, bool deltaList = false) {
    store.resize(entries.size());
    places.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      RestEntry_t& e = store[i].entry;
      places[i].fs = const_cast<char*>("/fs");
      places[i].hl = const_cast<char*>(entries[i].hl);
      e.place = &places[i];
      e.ll = const_cast<char*>(entries[i].ll);
      e.versId = entries[i].versId;
      store[i].pairVersId = entries[i].pairVersId;
      e.isDeltaPair = entries[i].isDeltaPair;
      e.isBase = entries[i].isBase;
      e.isActive = 1;
      e.objType = RL_SRV_FILE;
      e.size = 100 * (i + 1);
      if (entries[i].chainedToPrevious && i > 0) {
        store[i - 1].entry.nextLink = &e;
        ++ro.linkCount;
      } else {
        table.push_back(&e);
      }
    }
    ro.listP = table.data();
    ro.listCount = static_cast<uint32_t>(table.size());
    ro.memPool = -1;
    if (deltaList) {
      dc.synchEntry = [](dcListObj_t*, unsigned long long id, int value) {
        synched().push_back({id, value});
        return 0;
      };
      ro.dcListP = &dc;
    }
  }
  static std::vector<std::pair<unsigned long long, int>>& synched() {
    static std::vector<std::pair<unsigned long long, int>> calls;
    return calls;
  }
  std::string done() const {
    std::string s;
    for (const RestPairEntry_t& p : store) s += p.entry.done ? '1' : '0';
    return s;
  }
  std::vector<RestPairEntry_t> store;  // every entry with room for a pair id
  std::vector<RestPlace_t> places;
  std::vector<RestEntry_t*> table;
  RestorePrivObject_t ro{};
  dcListObj_t dc{};
};

TEST(RestorePick, TitleAndColumnsFollowTheKind) {
  struct Case {
    int kind;
    const char* title;
    const char* columns;  // a part of the column header
  } const kCases[] = {
      {PK_KIND_RESTORE, "Restore pick list", "A/I"},
      {PK_KIND_RETRIEVE, "Retrieve pick list", "Size   File"},
      {PK_KIND_EVENT_HOLD, "Retention event HOLD pick list", "Size   File"},
      {PK_KIND_GROUP_DELETE, "Delete group pick list", "Type"},
      {PK_KIND_BACKUP_DELETE, "Delete backup pick list", "A/I"},
      {7, "", ""},
  };
  for (const Case& c : kCases) {
    const clctest::Prompted p = clctest::prompt("", [&] {
      FakeRestore f(std::vector<Entry>{{"/d/", "/a"}});
      pickTextEntry* lines = nullptr;
      pickHeader header{};
      const int n = pkInitEntries(&f.ro, c.kind, nullptr, &lines, &header);
      printf("%s\n%s\n", header.title, header.columns);
      DeletePickArray(lines, n);
      delete[] static_cast<RestEntry_t**>(f.ro.listP);
      return n;
    });
    EXPECT_EQ(p.result, 1) << c.kind;
    std::istringstream in(p.out);
    std::string title, columns;
    std::getline(in, title);
    std::getline(in, columns);
    EXPECT_EQ(title, c.title) << c.kind;
    EXPECT_TRUE(has(columns, c.columns)) << c.kind << ": " << columns;
    if (c.columns[0] == '\0') {
      EXPECT_EQ(columns, "") << c.kind;
    }
  }
}

// What the user marks is what is processed: an unmarked line's entry is
// done before the restore starts. A sub-file delta has a line, its base
// none; the base follows its delta. A hard-link member chained behind its
// head has a line of its own. The restore object's own list is back
// afterwards, whatever the answer.
TEST(RestorePick, MarksDecideWhatIsProcessed) {
  const std::vector<Entry> kDeltaTree = {
      {"/d/", "/a"},
      {"/d/", "/b", 10, 20, 1, 0},  // a delta, its base's object 20
      {"/d/", "/b", 20, 10, 1, 1},  // the base
  };
  const std::vector<Entry> kLinked = {{"/d/", "/head"}, {"/d/", "/member", 0, 0, 0, 0, 1}};
  // A member whose name sorts before its head's: its line comes first.
  const std::vector<Entry> kLinkedBefore = {{"/d/", "/z"}, {"/d/", "/a", 0, 0, 0, 0, 1}};
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string answers;
    int result;
    int lines;
    std::string done;  // per entry in the order given
    std::vector<std::pair<unsigned long long, int>> synched;
  } const kCases[] = {
      {"the delta marked", kDeltaTree, "2\nO\n", 0, 2, "100", {{10, 0}}},
      {"the plain file marked", kDeltaTree, "1\nO\n", 0, 2, "011", {{10, 1}}},
      {"the member marked", kLinked, "2\nO\n", 0, 2, "10", {}},
      {"the member sorted first marked", kLinkedBefore, "1\nO\n", 0, 2, "10", {}},
      {"cancelled", kDeltaTree, "+\nC\n", 101, 2, "000", {}},
      {"end of input", kDeltaTree, "1\n", 101, 2, "000", {}},
  };
  for (const Case& c : kCases) {
    const clctest::Prompted p = clctest::prompt(c.answers, [&] {
      FakeRestore f(c.entries, true);
      FakeRestore::synched().clear();
      void* const own = f.ro.listP;
      const uint32_t ownCount = f.ro.listCount;
      const int rc = pkPickHandler(&f.ro, nullptr, PK_KIND_RESTORE);
      // The report for the parent: the entries' marks, the delta list's
      // calls, whether the own list is back.
      fprintf(stderr, "done %s\n", f.done().c_str());
      for (const auto& s : FakeRestore::synched())
        fprintf(stderr, "synch %llu %d\n", s.first, s.second);
      fprintf(stderr, "own %d\n", f.ro.listP == own && f.ro.listCount == ownCount ? 1 : 0);
      for (const RestPairEntry_t& p : f.store)
        if (p.entry.baseLinked) fprintf(stderr, "work mark left\n");
      return rc;
    });
    EXPECT_EQ(p.result, c.result) << c.what << "\n" << p.out;
    std::string want = "done " + c.done + "\n";
    for (const auto& s : c.synched)
      want += "synch " + std::to_string(s.first) + " " + std::to_string(s.second) + "\n";
    want += "own 1\n";
    EXPECT_EQ(p.err, want) << c.what;
    EXPECT_EQ(clctest::count(p.out, ". | "), c.lines * clctest::count(p.out, "Pick>")) << c.what;
  }
}

TEST(RestorePick, NothingToPickIsNoCancel) {
  const clctest::Prompted p = clctest::prompt("", [] {
    RestorePrivObject_t ro{};
    ro.memPool = -1;
    return pkPickHandler(&ro, nullptr, PK_KIND_RESTORE);
  });
  EXPECT_EQ(p.result, 0);
  EXPECT_FALSE(has(p.out, "Pick>"));
}

// ---- rvqc on a terminal ----

// What a run on the terminal gave: everything the terminal showed, the
// screens up to each prompt, and the command's own result.
struct TermRun {
  std::string shown;
  std::vector<std::string> screens;
  int result = -1;
};

// Runs rvqc with args on a fresh pseudo-terminal of 24 rows, wide enough for
// the temporary directory's names (160 columns). At
// every pick prompt answer(screen) gives the line typed; an empty one ends
// the typing (the input is then closed).
TermRun onTerminal(const testsupport::EngineRun& run, std::vector<std::string> args,
                   const std::function<std::string(const std::string&)>& answer) {
  TermRun r;
  args.push_back("-testflags=DISABLECONSISTENTRC");
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const std::string slaveName = ptsname(master);
  std::vector<std::string> env = run.env();
  env.push_back("TERM=xterm");
  const std::string dir = run.dir.path();
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setsid() < 0) _exit(125);
    const int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 160;
    ioctl(slave, TIOCSWINSZ, &ws);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(slave);
    close(master);
    if (chdir(dir.c_str()) != 0) _exit(125);
    std::vector<char*> argv{const_cast<char*>(RVQC_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(RVQC_PATH, argv.data(), envp.data());
    _exit(126);
  }
  size_t screenStart = 0;
  bool typing = true;
  char buf[4096];
  for (int idle = 0; idle < 600;) {  // a minute without output ends the run
    pollfd pf{master, POLLIN, 0};
    if (poll(&pf, 1, 100) <= 0) {
      ++idle;
      continue;
    }
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the program closed the terminal
    idle = 0;
    r.shown.append(buf, static_cast<size_t>(n));
    const size_t prompt = r.shown.find(kPrompt, screenStart);
    if (prompt == std::string::npos) continue;
    const std::string screen = r.shown.substr(screenStart, prompt - screenStart);
    r.screens.push_back(screen);
    screenStart = prompt + strlen(kPrompt);
    const std::string line = typing ? answer(screen) : "";
    if (line.empty()) {
      typing = false;
      const char eof = 4;  // the terminal's end of input
      if (write(master, &eof, 1) != 1) break;
      continue;
    }
    const std::string typed = line + "\n";
    if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  r.result = WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
  return r;
}

// The number of the screen's line that shows name, or 0.
int lineOf(const std::string& screen, const std::string& name) {
  std::istringstream in(screen);
  for (std::string l; std::getline(in, l);) {
    const size_t bar = l.find(". | ");
    if (bar == std::string::npos || l.find(name, bar) == std::string::npos) continue;
    return atoi(l.substr(1, bar - 1).c_str());
  }
  return 0;
}

class PickList : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};

  // The stand-in server's profile, and whether it keeps a transcript.
  virtual std::string profile() const { return ""; }
  virtual bool transcript() const { return false; }
  void SetUp() override {
    ASSERT_TRUE(run.start(profile(), kNode, kPassword, transcript())) << run.serverLog();
    // The crypto library of the build tree stands in for the installed one.
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run.dir.file("inst/vyr"));
    run.dir.write("inst/rvq.sys", slurp(run.dir.file("inst/rvq.sys")) + "TESTFLAGS LOCALVYR\n");
  }
  int result(std::vector<std::string> args, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    return run.run(args, out);
  }
  std::string tree(const std::string& name) { return run.dir.file("tree/" + name); }
};

// The answers that mark alpha.txt and gamma.txt, then confirm with O.
std::function<std::string(const std::string&)> markAlphaAndGamma() {
  return [typed = 0](const std::string& screen) mutable -> std::string {
    switch (typed++) {
      case 0: return std::to_string(lineOf(screen, "alpha.txt"));
      case 1: return std::to_string(lineOf(screen, "gamma.txt"));
      case 2: return "O";
      default: return "";
    }
  };
}

// The two lines marked are the only objects that come back, for a restore
// of backups and a retrieve of archive copies alike.
TEST_F(PickList, OnlyTheMarkedLinesComeBack) {
  struct Case {
    const char* store;
    const char* bring;
    const char* title;
  } const kCases[] = {{"selective", "restore", "Restore pick list"},
                      {"archive", "retrieve", "Retrieve pick list"}};
  for (const Case& c : kCases) {
    const std::string src = tree(c.store);
    for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"})
      writeFile(src + "/" + name, std::string(name) + " data\n");
    std::string out;
    ASSERT_EQ(result({c.store, src + "/*"}, &out), 0) << out;
    const std::string dest = run.dir.file(std::string("dest-") + c.bring);
    fs::create_directories(dest);
    const TermRun t = onTerminal(run, {c.bring, src + "/*", dest + "/", "-pick"}, markAlphaAndGamma());
    ASSERT_GE(t.screens.size(), 3u) << t.shown;
    EXPECT_TRUE(has(t.screens[0], c.title)) << t.screens[0];
    EXPECT_NE(lineOf(t.screens[0], "beta.txt"), 0) << t.screens[0];
    // The marks show on the screen before the confirmation.
    EXPECT_TRUE(
        has(t.screens[2], "x    " + std::to_string(lineOf(t.screens[2], "alpha.txt")) + ". |"))
        << t.screens[2];
    EXPECT_EQ(t.result, 0) << c.bring << "\n" << t.shown;
    // The source's directory comes along below the destination.
    const std::string got = dest + "/" + c.store;
    EXPECT_EQ(slurp(got + "/alpha.txt"), "alpha.txt data\n") << t.shown;
    EXPECT_EQ(slurp(got + "/gamma.txt"), "gamma.txt data\n") << t.shown;
    EXPECT_FALSE(fs::exists(got + "/beta.txt")) << c.bring << ": not marked\n" << t.shown;
  }
}

// A server whose object delete takes the versions of backups with it
// (capability 15).
class DeletePick : public PickList {
 protected:
  std::string profile() const override {
    return "funcmap " + testsupport::funcMapHex({15}) + "\n";
  }
};

// DELETE BACKUP and DELETE ARCHIVE with PICK delete the marked objects
// only: the query afterwards lists the unmarked one and no other.
TEST_F(DeletePick, DeletesTheMarkedOnly) {
  struct Case {
    const char* store;
    const char* kind;  // DELETE's and QUERY's sub-command
    const char* title;
  } const kCases[] = {{"selective", "backup", "Delete backup pick list"},
                      {"archive", "archive", "Delete archive pick list"}};
  for (const Case& c : kCases) {
    const std::string src = tree(std::string("del-") + c.kind);
    for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"})
      writeFile(src + "/" + name, std::string(name) + " data\n");
    std::string out;
    ASSERT_EQ(result({c.store, src + "/*"}, &out), 0) << out;
    const TermRun t = onTerminal(run, {"delete", c.kind, src + "/*", "-pick", "-noprompt"}, markAlphaAndGamma());
    ASSERT_GE(t.screens.size(), 3u) << t.shown;
    EXPECT_TRUE(has(t.screens[0], c.title)) << t.screens[0];
    EXPECT_NE(lineOf(t.screens[0], "beta.txt"), 0) << t.screens[0];
    EXPECT_EQ(t.result, 0) << c.kind << "\n" << t.shown;
    // The server takes every version of a deleted object with it.
    std::vector<std::string> query = {"query", c.kind, src + "/*"};
    if (std::string(c.kind) == "backup") query.push_back("-inactive");
    std::string listed;
    result(query, &listed);
    EXPECT_TRUE(has(listed, src + "/beta.txt")) << c.kind << "\n" << listed;
    for (const char* name : {"/alpha.txt", "/gamma.txt"})
      EXPECT_FALSE(has(listed, src + name)) << c.kind << name << "\n" << listed;
  }
}

// A server that takes retention events (30) and keeps a transcript.
class EventPick : public PickList {
 protected:
  std::string profile() const override {
    return "funcmap " + testsupport::funcMapHex({30}) + "\n";
  }
  bool transcript() const override { return true; }
  // The bytes of the retention-event verbs the server got since at.
  long signalled(size_t at) const {
    std::istringstream in(slurp(run.dir.file("transcript")).substr(at));
    long bytes = 0;
    for (std::string l; std::getline(in, l);) {
      const size_t v = l.find(" in 0x50000 ");
      if (v != std::string::npos) bytes += atol(l.c_str() + v + 12);
    }
    return bytes;
  }
};

// SET EVENT with PICK signals the marked archive copies only, of all the
// copies the same command signals without it.
TEST_F(EventPick, SignalsTheMarkedOnly) {
  const std::string src = tree("held");
  for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"})
    writeFile(src + "/" + name, std::string(name) + " data\n");
  std::string out;
  ASSERT_EQ(result({"archive", src + "/*"}, &out), 0) << out;
  size_t at = slurp(run.dir.file("transcript")).size();
  out.clear();
  ASSERT_EQ(result({"set", "event", src + "/*", "-type=hold", "-noprompt"}, &out), 0) << out;
  const long all = signalled(at);
  at = slurp(run.dir.file("transcript")).size();
  int typed = 0;
  const TermRun t =
      onTerminal(run, {"set", "event", src + "/*", "-type=hold", "-pick", "-noprompt"},
                 [&](const std::string& screen) -> std::string {
                   switch (typed++) {
                     case 0: return std::to_string(lineOf(screen, "beta.txt"));
                     case 1: return "O";
                     default: return "";
                   }
                 });
  ASSERT_GE(t.screens.size(), 2u) << t.shown;
  EXPECT_EQ(t.result, 0) << t.shown;
  // Each copy signalled adds its 8-byte id to the verb: the two unmarked
  // ones are missing.
  const long picked = signalled(at);
  EXPECT_GT(picked, 0) << t.shown;
  EXPECT_EQ(all - picked, 2 * 8) << t.shown;
}

// A server that keeps groups (29) and lists and restores them (6, 15, 18,
// 23).
class GroupRestorePick : public PickList {
 protected:
  std::string profile() const override {
    return "funcmap " + testsupport::funcMapHex({6, 15, 18, 23, 29}) + "\n";
  }
};

// RESTORE GROUP with PICK shows the leaders the operand matches and
// restores the members of the one picked only.
TEST_F(GroupRestorePick, RestoresThePickedGroupOnly) {
  std::string out;
  for (const char* g : {"G1", "G2"}) {
    const std::string file = tree(std::string("grp/") + g + ".txt");
    writeFile(file, std::string(g) + " data\n");
    writeFile(run.dir.file(std::string(g) + ".lst"), file + "\n");
    ASSERT_EQ(result({"backup", "group", "-filelist=" + run.dir.file(std::string(g) + ".lst"),
                      std::string("-groupname=") + g, "-virtualfsname=/vfs1", "-mode=full"},
                     &out),
              0)
        << out;
  }
  const std::string dest = run.dir.file("gdest");
  fs::create_directories(dest);

  int typed = 0;
  const TermRun t = onTerminal(run, {"restore", "group", "/vfs1/*", dest + "/", "-pick"},
                               [&](const std::string& screen) -> std::string {
                                 switch (typed++) {
                                   case 0: return std::to_string(lineOf(screen, "G2"));
                                   case 1: return "O";
                                   default: return "";
                                 }
                               });
  ASSERT_GE(t.screens.size(), 2u) << t.shown;
  EXPECT_TRUE(has(t.screens[0], "Group Pick List")) << t.screens[0];
  EXPECT_NE(lineOf(t.screens[0], "G1"), 0) << t.screens[0];
  EXPECT_EQ(t.result, 0) << t.shown;
  EXPECT_EQ(slurp(dest + "/G2.txt"), "G2 data\n") << t.shown;
  EXPECT_FALSE(fs::exists(dest + "/G1.txt")) << t.shown;
}

// The pick lists group leaders only, each version with the date the server
// took it, newest first: two backups of G1 a second apart give two lines of
// G1 (the active one first) and nothing else, and the line picked brings its
// own members back.
TEST_F(GroupRestorePick, ListsEachLeaderVersionWithItsOwnDate) {
  std::string out;
  const std::string file = tree("grp/G1.txt");
  writeFile(run.dir.file("G1.lst"), file + "\n");
  const std::vector<std::string> backup = {"backup", "group", "-filelist=" + run.dir.file("G1.lst"),
                                           "-groupname=G1", "-virtualfsname=/vfs1", "-mode=full"};
  writeFile(file, "first\n");
  ASSERT_EQ(result(backup, &out), 0) << out;
  // The clock's next second, so that the two versions' dates differ.
  for (const time_t first = time(nullptr); time(nullptr) == first;) usleep(20000);
  writeFile(file, "second\n");
  ASSERT_EQ(result(backup, &out), 0) << out;

  const std::string dest = run.dir.file("gdest");
  fs::create_directories(dest);
  int typed = 0;
  const TermRun t =
      onTerminal(run, {"restore", "group", "/vfs1/*", dest + "/", "-pick", "-inactive"},
                 [&](const std::string&) -> std::string {
                   switch (typed++) {
                     case 0: return "1";
                     case 1: return "O";
                     default: return "";
                   }
                 });
  ASSERT_GE(t.screens.size(), 1u) << t.shown;
  std::vector<std::string> lines;
  std::istringstream in(t.screens[0]);
  for (std::string l; std::getline(in, l);)
    if (l.find(". | ") != std::string::npos) lines.push_back(l.substr(l.find(". | ") + 4));
  ASSERT_EQ(lines.size(), 2u) << t.screens[0];
  for (const std::string& l : lines) EXPECT_TRUE(has(l, "/vfs1/G1")) << l;
  // date, time, size and its unit, state
  auto field = [](const std::string& l, int n) {
    std::istringstream f(l);
    std::string w;
    for (int i = 0; i <= n; ++i) f >> w;
    return w;
  };
  EXPECT_NE(field(lines[0], 0) + " " + field(lines[0], 1),
            field(lines[1], 0) + " " + field(lines[1], 1))
      << t.screens[0];
  EXPECT_EQ(field(lines[0], 4), "A") << lines[0];
  EXPECT_EQ(field(lines[1], 4), "I") << lines[1];
  EXPECT_EQ(t.result, 0) << t.shown;
  EXPECT_EQ(slurp(dest + "/G1.txt"), "second\n") << t.shown;
}

// A cancel, and the end of the input at the prompt, bring nothing back. A
// name with control bytes, which any local user may choose, reaches the
// terminal written out.
TEST_F(PickList, ACancelledPickRestoresNothing) {
  writeFile(tree("c/one.txt"), "one\n");
  writeFile(tree("c/two.txt"), "two\n");
  writeFile(tree("c/bell\a\033[2J.txt"), "bell\n");
  std::string out;
  ASSERT_EQ(result({"selective", tree("c/*")}, &out), 0) << out;
  struct Case {
    const char* what;
    std::vector<std::string> answers;
  } const kCases[] = {{"cancel", {"+", "C"}}, {"end of input", {"+"}}};
  int n = 0;
  for (const Case& c : kCases) {
    const std::string dest = run.dir.file("cancel" + std::to_string(n++));
    fs::create_directories(dest);
    size_t typed = 0;
    const TermRun t =
        onTerminal(run, {"restore", tree("c/*"), dest + "/", "-pick"}, [&](const std::string&) {
          return typed < c.answers.size() ? c.answers[typed++] : std::string();
        });
    ASSERT_FALSE(t.screens.empty()) << c.what << "\n" << t.shown;
    EXPECT_TRUE(has(t.screens[0], "bell\\007\\033[2J.txt")) << t.screens[0];
    EXPECT_FALSE(has(t.screens[0], "bell\a")) << t.screens[0];
    EXPECT_LT(t.result, 200) << c.what << ": no crash\n" << t.shown;
    EXPECT_TRUE(fs::is_empty(dest)) << c.what << "\n" << t.shown;
  }
}

}  // namespace
