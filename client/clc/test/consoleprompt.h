// Test helper for the console's prompts: a body run in a forked child on the
// built catalogue, standard input from a text, standard output and standard
// error caught, what the body returned and the run's return code read back.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "client/clc/test/consolechild.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/testflagrec.h"

namespace clctest {

struct Prompted {
  int result = -1;   // what the body returned
  int runRc = -1;    // the global return code after it
  std::string out;   // standard output
  std::string err;   // standard error
};

// scripted: answers and passwords both come from standard input
// (ENABLESCRIPTINPUT); otherwise standard input is a file and no terminal.
inline Prompted prompt(const std::string& input, const std::function<int()>& body,
                       bool scripted = true) {
  testsupport::TempDir dir;
  std::string in = dir.write("in", input), out = dir.file("out"), err = dir.file("err"),
              res = dir.file("result");
  int rc = testsupport::inChild([&] {
    if (!startChildMessages()) return 2;
    if (freopen(in.c_str(), "r", stdin) == nullptr || freopen(out.c_str(), "w", stdout) == nullptr ||
        freopen(err.c_str(), "w", stderr) == nullptr)
      return 3;
    TEST_ENABLE_SCRIPT_INPUT.set = scripted ? 1 : 0;
    int result = body();
    fflush(stdout);
    fflush(stderr);
    FILE* r = fopen(res.c_str(), "w");
    if (r == nullptr) return 4;
    fprintf(r, "%d %d", result, gRC->getMax());
    fclose(r);
    return 0;
  });
  Prompted p;
  if (rc != 0) return p;
  sscanf(testsupport::readFile(res).c_str(), "%d %d", &p.result, &p.runRc);
  p.out = testsupport::readFile(out);
  p.err = testsupport::readFile(err);
  return p;
}

// How often text occurs in s.
inline int count(const std::string& s, const std::string& text) {
  int n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
  return n;
}

}  // namespace clctest
