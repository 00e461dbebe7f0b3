// What a piece of code writes to a stdio stream, for tests of writers that
// take a FILE*: the stream is an in-memory one, read back when f returns.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

template <class F>
std::string written(F f) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  f(out);
  fclose(out);
  std::string s(buf, len);
  free(buf);
  return s;
}

}  // namespace testsupport
