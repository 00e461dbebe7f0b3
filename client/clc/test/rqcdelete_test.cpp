// DELETE ARCHIVE, DELETE BACKUP, EXPIRE and SET EVENT as a user runs them
// against the stand-in server: what each refuses, and what it changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/clc/test/rqclisting.h"

namespace {

using clctest::has;
using clctest::writeFile;

constexpr int kFuncMapRefused = 929 & 0xff;

class Deletion : public clctest::Listing {
 protected:
  // Backs up and archives the files a and b of dir.
  void store(const std::string& dir) {
    for (const char* n : {"a", "b"}) writeFile(dir + "/" + n, std::string("data ") + n + "\n");
    std::string out;
    ASSERT_EQ(result({"selective", dir + "/*"}, &out), 0) << out;
    ASSERT_EQ(result({"archive", dir + "/*"}, &out), 0) << out;
  }
  // What QUERY BACKUP or QUERY ARCHIVE lists of dir.
  std::string listed(const char* what, const std::string& dir, bool inactive = false) {
    std::vector<std::string> args{"query", what, dir + "/*"};
    if (inactive) args.push_back("-inactive");
    std::string out;
    result(args, &out);
    return out.find("----") != std::string::npos ? out.substr(out.find("----")) : "";
  }
};

TEST_F(Deletion, WhatEachCommandRefuses) {
  start();
  const std::string dir = tree("refused");
  store(dir);
  struct Case {
    std::vector<std::string> args;
    int result;
    const char* want;
  } const kCases[] = {
      // ALL takes every object of a directory, never one file's versions.
      {{"delete", "backup", dir + "/a", "-deltype=all", "-noprompt"}, kRefused, "QBS1598E"},
      {{"delete", "backup"}, kRefused, "QBS1079E"},
      {{"delete", "archive", "-noprompt"}, kRefused, "QBS1079E"},
      {{"delete", "archive", "-filelist=" + run.dir.file("none.txt")}, 104, "QBS1081E"},
      {{"delete", "backup", "{/nofs}/x", "-noprompt"}, kRefused, "QBS1084W"},
      // The server without retention events.
      {{"set", "event", dir + "/a", "-type=hold"}, kFuncMapRefused, "QBS1448E"},
      {{"expire"}, kRefused, "QBS1079E"},
  };
  for (const Case& c : kCases) {
    std::string out;
    EXPECT_EQ(result(c.args, &out), c.result) << c.args[1] << "\n" << out;
    EXPECT_TRUE(has(out, c.want)) << c.want << "\n" << out;
  }
  // Nothing was deleted.
  EXPECT_TRUE(has(listed("backup", dir), dir + "/a"));
}

TEST_F(Deletion, DeletesWhatItNames) {
  // The versions of backups go with the object delete (capability 15).
  start("funcmap " + testsupport::funcMapHex({15}) + "\n");
  const std::string dir = tree("gone");
  store(dir);
  std::string out;
  EXPECT_EQ(result({"delete", "backup", dir + "/*", "-deltype=all", "-noprompt"}, &out), 0) << out;
  EXPECT_FALSE(has(listed("backup", dir, true), dir + "/a")) << listed("backup", dir, true);
  EXPECT_EQ(result({"delete", "archive", dir + "/a", "-noprompt"}, &out), 0) << out;
  const std::string archived = listed("archive", dir);
  EXPECT_FALSE(has(archived, dir + "/a ")) << archived;
  EXPECT_TRUE(has(archived, dir + "/b ")) << archived;
}

TEST_F(Deletion, ANodeNotPermittedToDeleteIsRefusedBeforeAnythingIsQueued) {
  start("archdel 2\nbackdel 2\n");
  const std::string dir = tree("kept");
  store(dir);
  std::string out;
  EXPECT_EQ(result({"delete", "archive", dir + "/a", "-noprompt"}, &out), kRefused) << out;
  EXPECT_TRUE(has(out, "QBS1127E")) << out;
  EXPECT_EQ(result({"delete", "backup", dir + "/a", "-noprompt"}, &out), kRefused) << out;
  EXPECT_TRUE(has(out, "QBS1519E")) << out;
  EXPECT_TRUE(has(listed("archive", dir), dir + "/a "));
  EXPECT_TRUE(has(listed("backup", dir), dir + "/a"));
}

// Answered no, EXPIRE stops and leaves every version active; answered yes
// (or NOPROMPT) the version becomes inactive and the summary says so.
TEST_F(Deletion, ExpireAsksFirst) {
  start();
  const std::string dir = tree("exp");
  store(dir);
  std::string out;
  EXPECT_EQ(result({"expire", dir + "/a"}, &out, "n\n"), 0) << out;
  EXPECT_TRUE(has(out, "QBS1074E")) << out;
  EXPECT_FALSE(has(out, "QBS1884I")) << out;
  EXPECT_TRUE(has(listed("backup", dir), dir + "/a"));

  EXPECT_EQ(result({"expire", dir + "/a"}, &out, "y\n"), 0) << out;
  EXPECT_TRUE(has(out, "QBS1884I Expiring '" + dir + "/a' finished.")) << out;
  EXPECT_FALSE(has(listed("backup", dir), dir + "/a")) << listed("backup", dir);
  EXPECT_TRUE(has(listed("backup", dir, true), dir + "/a")) << listed("backup", dir, true);
}

}  // namespace
