// Restartable restores as a user meets them: a no-query restore the stand-in
// server cuts (nqrcut) stays on its list, which QUERY RESTORE shows, RESTART
// RESTORE takes up again and CANCEL RESTORE discards.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "client/clc/test/consoleprompt.h"
#include "client/clc/test/rqclisting.h"
#include "common/testsupport/enginefixture.h"
#include "common/unx/psfile.h"

namespace {

namespace fs = std::filesystem;
using clctest::has;
using clctest::writeFile;

constexpr int kQuit = 101;
constexpr int kNone = 121;

class RestartRestore : public clctest::Listing {
 protected:
  // Backs up four files, removes them and restores them to where they came
  // from on a server that cuts the restore after its second object.
  // With dest, the restore goes there (a directory, without subdirectories);
  // faults are further lines of the server's profile, replace the
  // restore's REPLACE (the restart keeps it).
  void cutRestore(const std::string& dest = "", const std::string& faults = "",
                  const std::string& replace = "") {
    // The server takes the end signal that drops a finished restore from
    // its list (bits 16 and 21 besides the no-query restore's 6).
    start("funcmap " + testsupport::funcMapHex({6, 16, 21}) + "\nnqrcut 2\n" + faults);
    // The client does not reopen the session itself: the restore stays cut.
    addSystemOptions("COMMRESTARTDURATION 0\n");
    for (const char* n : {"a", "b", "c", "d"}) writeFile(file(n), std::string("data ") + n + "\n");
    std::string out;
    ASSERT_EQ(result({"selective", dir() + "/*"}, &out), 0) << out;
    for (const char* n : {"a", "b", "c", "d"}) fs::remove(file(n));
    // A loss the restore does not recover from still counts.
    std::vector<std::string> args = {"restore", dir() + "/*"};
    if (!replace.empty()) args.push_back("-replace=" + replace);
    if (!dest.empty()) {
      fs::create_directories(dest);
      args.push_back(dest + "/");
    }
    EXPECT_EQ(withInput(args, &out, ""), 12) << out;
    ASSERT_FALSE(fs::exists(file("d"))) << out;
  }
  // Backs up four files, removes them and restores them with REPLACE
  // replace on a server that cuts the restore after its cut-th object; the
  // client reopens the session and takes the restore up again itself. The
  // exit code as a user sees it; *out what the restore printed.
  int recoveredRestore(int cut, const std::string& replace, std::string* out) {
    start("funcmap " + testsupport::funcMapHex({6, 16, 21}) + "\nnqrcut " + std::to_string(cut) +
          "\n");
    for (const char* n : {"a", "b", "c", "d"}) writeFile(file(n), std::string("data ") + n + "\n");
    if (result({"selective", dir() + "/*"}, out) != 0) return -1;
    for (const char* n : {"a", "b", "c", "d"}) fs::remove(file(n));
    return withInput({"restore", dir() + "/*", "-replace=" + replace}, out, "");
  }
  std::string dir() { return tree("r"); }
  std::string file(const std::string& n) { return dir() + "/" + n; }
};

TEST_F(RestartRestore, TheCutRestoreIsListedChosenByNumberAndCancelled) {
  cutRestore();
  std::string out;
  ASSERT_EQ(result({"query", "restore"}, &out), 0) << out;
  const std::vector<std::string> kListed = {"Restartable restore 1", "Started:", "Owner:",
                                            "Source:      " + dir() + "/*",
                                            "Destination: where the objects came from"};
  for (const std::string& w : kListed)
    EXPECT_TRUE(has(out, w)) << w << "\n" << out;
  EXPECT_FALSE(has(out, "Restartable restore 2")) << out;

  // Only a listed number is taken; Q quits without restoring.
  EXPECT_EQ(result({"restart", "restore"}, &out, "0\n2\nq\n"), kQuit) << out;
  EXPECT_EQ(clctest::count(out, "The answer is not one of the numbers listed"), 2) << out;
  EXPECT_EQ(clctest::count(out, "Enter the number of the restore to restart (1 to 1)"), 3) << out;
  EXPECT_TRUE(has(out, "QBS1074E")) << out;
  EXPECT_FALSE(fs::exists(file("d"))) << out;

  EXPECT_EQ(result({"cancel", "restore"}, &out, "1\n"), 0) << out;
  EXPECT_TRUE(has(out, "Enter the number of the restore to cancel (1 to 1)")) << out;
  for (const std::vector<std::string>& cmd :
       {std::vector<std::string>{"query", "restore"}, {"cancel", "restore"},
        {"restart", "restore"}}) {
    EXPECT_EQ(result(cmd, &out, "1\n"), kNone) << cmd[0] << "\n" << out;
    EXPECT_TRUE(has(out, "There is no restartable restore for this node")) << out;
  }
}

// A cut the client recovers from by itself (it reopens the session and
// restarts the stream) is a completed restore: it succeeds and leaves nothing
// to restart.
TEST_F(RestartRestore, ACutTheClientRecoversFromCompletesTheRestore) {
  std::string out;
  // The loss is told (1809), and the restore it recovered from ends with
  // exit code 0 as a user sees it.
  EXPECT_EQ(recoveredRestore(2, "all", &out), 0) << out;
  EXPECT_TRUE(has(out, "Objects failed:                   0")) << out;
  EXPECT_TRUE(has(out, "QBS1809W")) << out;
  for (const char* n : {"a", "b", "c", "d"})
    EXPECT_EQ(clctest::slurpFile(file(n)), std::string("data ") + n + "\n") << n << "\n" << out;
  EXPECT_EQ(result({"query", "restore"}, &out), kNone) << out;
  EXPECT_FALSE(has(run.errorLog(), "Mutex")) << run.errorLog();
}

// A restore that finished leaves nothing to restart also on a server that
// takes no end signal (the no-query restore's bit 6 alone, as the main job
// starts the stand-in server).
TEST_F(RestartRestore, AFinishedRestoreIsNotListedWithoutTheEndSignal) {
  start(testsupport::noQueryProfile());
  for (const char* n : {"a", "b"}) writeFile(file(n), std::string("data ") + n + "\n");
  std::string out;
  ASSERT_EQ(result({"selective", dir() + "/*"}, &out), 0) << out;
  for (const char* n : {"a", "b"}) fs::remove(file(n));
  EXPECT_EQ(withInput({"restore", dir() + "/*"}, &out, ""), 0) << out;
  for (const char* n : {"a", "b"})
    EXPECT_EQ(clctest::slurpFile(file(n)), std::string("data ") + n + "\n") << n << "\n" << out;
  EXPECT_EQ(result({"query", "restore"}, &out), kNone) << out;
  EXPECT_TRUE(has(out, "There is no restartable restore for this node")) << out;
}

// The restore the client takes up again after a cut goes on after the last
// object it finished: it never meets a file it wrote itself, so REPLACE
// PROMPT without a terminal to ask on skips nothing.
TEST_F(RestartRestore, ARecoveredRestoreNeverAsksAboutAFileItWrote) {
  std::string out;
  EXPECT_EQ(recoveredRestore(3, "prompt", &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS1809W")) << out;
  EXPECT_FALSE(has(out, "QBS1946W")) << out;
  EXPECT_TRUE(has(out, "Objects failed:                   0")) << out;
  for (const char* n : {"a", "b", "c", "d"})
    EXPECT_EQ(clctest::slurpFile(file(n)), std::string("data ") + n + "\n") << n << "\n" << out;
  EXPECT_EQ(result({"query", "restore"}, &out), kNone) << out;
}

// An entry without a destination goes back to where its objects came from.
TEST_F(RestartRestore, RestartBringsBackWhatTheCutRestoreLeft) {
  cutRestore();
  std::string out;
  EXPECT_EQ(result({"restart", "restore", "-replace=all"}, &out, "1\n"), 0) << out;
  for (const char* n : {"a", "b", "c", "d"})
    EXPECT_EQ(clctest::slurpFile(file(n)), std::string("data ") + n + "\n") << n << "\n" << out;
  EXPECT_EQ(result({"query", "restore"}, &out), kNone) << out;
}

// A restart the server cuts in its turn, and that the client recovers from
// by itself, completes the restore: exit code 0 as a user sees it.
TEST_F(RestartRestore, ARestartThatRecoversFromItsOwnCutSucceeds) {
  // The first run's two objects took the first two data verbs: the third
  // is the restart's.
  cutRestore("", "dropdata 3\n", "all");
  std::string sys = clctest::slurpFile(run.dir.file("inst/rvq.sys"));
  const std::string noReopen = "COMMRESTARTDURATION 0\n";
  ASSERT_NE(sys.find(noReopen), std::string::npos) << sys;
  sys.erase(sys.find(noReopen), noReopen.size());
  run.dir.write("inst/rvq.sys", sys);
  std::string out;
  EXPECT_EQ(withInput({"restart", "restore", "-replace=all"}, &out, "1\n"), 0) << out;
  EXPECT_TRUE(has(out, "QBS1809W")) << out;
  for (const char* n : {"a", "b", "c", "d"})
    EXPECT_EQ(clctest::slurpFile(file(n)), std::string("data ") + n + "\n") << n << "\n" << out;
  EXPECT_EQ(result({"query", "restore"}, &out), kNone) << out;
}

// A restore into a directory ("DIR/*" DEST/, no subdirectories) is
// restarted into that directory, under the source directory's own name as
// the first run placed its objects.
TEST_F(RestartRestore, RestartOfARestoreIntoADirectoryGoesOnThere) {
  const std::string dest = tree("dest");
  cutRestore(dest);
  std::string out;
  EXPECT_EQ(result({"restart", "restore", "-replace=all"}, &out, "1\n"), 0) << out;
  EXPECT_FALSE(has(out, "QBS1030E")) << out;
  for (const char* n : {"a", "b", "c", "d"})
    EXPECT_EQ(clctest::slurpFile(dest + "/r/" + n), std::string("data ") + n + "\n") << n << "\n"
                                                                                     << out;
  EXPECT_FALSE(fs::exists(file("a"))) << out;
  EXPECT_EQ(result({"query", "restore"}, &out), kNone) << out;
}

// A restart goes on with what its first run began, on the client's clock
// whatever the server's says: on a server whose clock runs an hour ahead, a
// link put on the restore's path after the first run began (as the first
// run could have made it) is still not followed, and nothing goes where it
// leads.
TEST_F(RestartRestore, ALinkSinceTheFirstRunIsNotFollowedWhenTheServersClockRunsAhead) {
  cutRestore("", "clockahead 3600\n", "all");
  const std::string elsewhere = tree("elsewhere");
  ASSERT_EQ(rename(dir().c_str(), tree("r.first").c_str()), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), dir().c_str()), 0);
  std::string out;
  EXPECT_EQ(withInput({"restart", "restore"}, &out, "1\n"), 12) << out;
  for (const char* n : {"c", "d"}) {
    EXPECT_TRUE(has(out, "QBS1194E The symbolic link '" + dir() + "' pointing to '" + elsewhere +
                             "' on the path of '" + file(n) +
                             "' is not followed: it changed after this restore began"))
        << n << "\n" << out;
    EXPECT_FALSE(fs::exists(elsewhere + "/" + n)) << n << "\n" << out;
  }
}

// Waits, by the file systems' clock, until the change time of path lies
// more than seconds in the past; false when path cannot be looked at.
bool waitOlderThan(const std::string& path, time_t seconds) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  for (struct timespec now{}; psFileClockNow(&now), now.tv_sec <= st.st_ctim.tv_sec + seconds;) {
    const struct timespec tick = {0, 50 * 1000 * 1000};
    nanosleep(&tick, nullptr);
  }
  return true;
}

// The everyday restart beside it: root's link that was on the destination's
// path well before the first run began is still followed when the server's
// clock runs ahead, and the restart brings back what the cut left there.
TEST_F(RestartRestore, ARestartThroughAnOldLinkGoesOnWhenTheServersClockRunsAhead) {
  const std::string real = tree("real"), dest = tree("dest");
  ASSERT_EQ(mkdir(tree("").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(symlink(real.c_str(), dest.c_str()), 0);
  // The start a restart takes may lie up to three seconds early.
  ASSERT_TRUE(waitOlderThan(dest, 4));
  cutRestore(dest, "clockahead 3600\n", "all");
  std::string out;
  EXPECT_EQ(withInput({"restart", "restore"}, &out, "1\n"), 0) << out;
  for (const char* n : {"a", "b", "c", "d"})
    EXPECT_EQ(clctest::slurpFile(real + "/r/" + n), std::string("data ") + n + "\n")
        << n << "\n" << out;
}

// Replaces the destination in the options block the server keeps for the
// node's restartable restores: the stored block as another client, or a
// damaged inventory, could leave it. false when it cannot.
bool storeRestartDestination(const std::string& inventory, const std::string& dest) {
  sqlite3* db = nullptr;
  if (sqlite3_open(inventory.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 10000);
  std::vector<std::pair<long long, std::string>> rows;  // fsID, block
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fsID, options FROM restarts", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      rows.push_back({sqlite3_column_int64(st, 0), testsupport::sqliteBlob(st, 1)});
  sqlite3_finalize(st);
  bool done = !rows.empty();
  for (auto& [fsID, block] : rows) {
    // Three bytes, then the source and the destination, each a u16 length
    // and its bytes with their zero.
    auto nameEnd = [&](size_t at) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(block.data()) + at;
      return at + 2 + (p[0] << 8 | p[1]);
    };
    const size_t destAt = nameEnd(3), after = nameEnd(destAt);
    if (block.size() < after) return false;
    const size_t n = dest.size() + 1;
    block = block.substr(0, destAt) + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF) +
            dest + '\0' + block.substr(after);
    if (sqlite3_prepare_v2(db, "UPDATE restarts SET options = ?1 WHERE fsID = ?2", -1, &st,
                           nullptr) != SQLITE_OK)
      done = false;
    sqlite3_bind_blob(st, 1, block.data(), static_cast<int>(block.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, fsID);
    if (sqlite3_step(st) != SQLITE_DONE) done = false;
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return done;
}

// A stored destination that does not parse is reported for what it is, by
// name, and nothing is restored: a pattern where a directory belongs, or a
// path longer than a destination may be.
TEST_F(RestartRestore, AStoredDestinationThatDoesNotParseIsNamed) {
  const std::string dest = tree("dest");
  struct Case {
    const char* what;
    std::string stored;
  } const kCases[] = {
      {"a pattern", dest + "/d*st/"},
      {"too long", dest + "/" + std::string(1100, 'p') + "/"},
  };
  // A restart refused before it begins leaves the restore on the list.
  cutRestore(dest);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(storeRestartDestination(run.dir.file("srv/inventory.db"), c.stored));
    std::string out;
    EXPECT_EQ(withInput({"restart", "restore", "-replace=all"}, &out, "1\n"), 12) << out;
    EXPECT_FALSE(has(out, "QBS1030E")) << out;
    EXPECT_TRUE(has(out, "QBS1082E Invalid destination file specification: '" + c.stored + "'"))
        << out;
    for (const char* n : {"c", "d"})
      EXPECT_FALSE(fs::exists(dest + "/r/" + n)) << n << "\n" << out;
  }
}

// Root's cut restore is root's to list and take up again: an ordinary user
// of the node sees none (taken up, it would ask for root's objects), while
// root's own listing still holds it.
TEST_F(RestartRestore, AnotherOwnersRestoreIsNeitherListedNorRestartedForAUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
  cutRestore();
  ASSERT_EQ(chmod(run.dir.file("rvq.opt").c_str(), 0644), 0);
  ASSERT_EQ(chmod(run.dir.file("log/rvqerror.log").c_str(), 0666), 0);
  std::string out;
  for (const char* verb : {"query", "restart"}) {
    out.clear();
    EXPECT_EQ(run.runAs(65534, {verb, "restore", "-testflags=DISABLECONSISTENTRC"}, &out), kNone)
        << verb << "\n" << out;
    EXPECT_TRUE(has(out, "There is no restartable restore for this node")) << out;
  }
  EXPECT_FALSE(fs::exists(file("d"))) << out;
  EXPECT_EQ(result({"query", "restore"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "Restartable restore 1")) << out;
}

}  // namespace
