// A chain of compiled include/exclude statements as the policy object takes
// it, for the benchmarks that bind entries through a loaded policy set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/pol/inclexcl.h"
#include "common/pol/mxpattern.h"

namespace fiobench {

// head points at the statement added last; the entries live as long as the chain.
struct IEChain {
  std::vector<std::unique_ptr<mxInclExcl>> entries;
  mxInclExcl* head = nullptr;

  // Compiles one statement for all functions and puts it first; false when
  // its pattern does not compile.
  bool add(unsigned short mode, const std::string& pattern, const specialchars& set) {
    auto e = std::make_unique<mxInclExcl>();
    e->mode = mode;
    e->function = FUNC_IE_ALL;
    e->pattern = pattern;
    e->compiled.resize(IE_COMPILED_MAX / 4);
    int len = 0;
    if (mxCompile(e->pattern.c_str(), e->compiled.data(), IE_COMPILED_MAX, &len, set, 0) != 0)
      return false;
    e->next = head;
    head = e.get();
    entries.push_back(std::move(e));
    return true;
  }
};

}  // namespace fiobench
