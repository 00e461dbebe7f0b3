// Test helper for the listings and the commands that ask: rvqc against the
// stand-in server in a temporary installation directory, its standard input
// a text of answers, what it printed and, with TESTFLAGS DISABLECONSISTENTRC,
// its command's own result (the exit code's low byte).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/enginerun.h"

namespace clctest {

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The lines of text that contain part.
inline std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (has(line, part)) out.push_back(line);
  return out;
}

// Whether a listing's heading and line stand in the columns its separator
// marks: every byte that is not blank lies under a run of dashes (the last
// column runs on to the end of the line), and every run has a title.
inline bool fitsColumns(const std::string& heading, const std::string& separator,
                        const std::string& line) {
  std::vector<std::pair<size_t, size_t>> runs;  // [first, last] of each run of dashes
  for (size_t at = separator.find('-'); at != std::string::npos;) {
    const size_t end = separator.find_first_not_of('-', at);
    runs.push_back({at, (end == std::string::npos ? separator.size() : end) - 1});
    at = end == std::string::npos ? end : separator.find('-', end);
  }
  if (runs.empty()) return false;
  auto under = [&](size_t i) {
    if (i >= runs.back().first) return true;
    for (const auto& r : runs)
      if (i >= r.first && i <= r.second) return true;
    return false;
  };
  for (const std::string* text : {&heading, &line})
    for (size_t i = 0; i < text->size(); ++i)
      if ((*text)[i] != ' ' && !under(i)) return false;
  for (const auto& r : runs)
    if (heading.size() <= r.first ||
        heading.find_first_not_of(' ', r.first) > std::min(r.second, heading.size() - 1))
      return false;
  return true;
}

class Listing : public ::testing::Test {
 protected:
  static constexpr const char* kNode = "LISTNODE";
  static constexpr const char* kPassword = "listpw1";
  static constexpr int kRefused = 255;  // -1's low byte

  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};

  void start(const std::string& profile = "") {
    ASSERT_TRUE(run.start(profile, kNode, kPassword)) << run.serverLog();
    std::filesystem::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                              run.dir.file("inst/vyr"));
    addSystemOptions("TESTFLAGS LOCALVYR\n");
  }
  void addSystemOptions(const std::string& lines) {
    run.dir.write("inst/rvq.sys", slurpFile(run.dir.file("inst/rvq.sys")) + lines);
  }
  // The command's own result; *out what it printed. input is its standard
  // input, the answers to its questions.
  int result(std::vector<std::string> args, std::string* out, const std::string& input = "") {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    return withInput(args, out, input);
  }
  // The exit code as a user sees it.
  int withInput(const std::vector<std::string>& args, std::string* out, const std::string& input) {
    out->clear();
    const std::string in = run.dir.write("answers", input);
    // The shell only puts the answers on standard input and becomes rvqc.
    std::vector<std::string> shArgs{"-c", "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"", RVQC_PATH,
                                    in};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    return testsupport::runProgram("/bin/sh", shArgs, run.env(), run.dir.path(), out);
  }
  std::string tree(const std::string& name) { return run.dir.file("tree/" + name); }
};

}  // namespace clctest
