// A policy set of one class for the tests of the normalised inserts: class 5
// "MC5" with backup copy group "BCG5" in domain "DOM". The policy object's
// slots find the one live set through a static pointer, so one set exists at
// a time.
#pragma once

#include "common/pol/policy.h"

namespace testsupport {

struct FakePolicy {
  S_bcopygroup bcg{};
  S_mclass mc{};
  PolicySet hdr{};
  policyObject_t pol{};
  FakePolicy() {
    bcg.name = const_cast<char*>("BCG5");
    mc.name = const_cast<char*>("MC5");
    mc.number = 5;
    mc.bcg = &bcg;
    hdr.domainName = const_cast<char*>("DOM");
    self() = this;
    pol.psqGetPolHdr = [](policyObject_t*, psqCallType) { return &self()->hdr; };
    pol.psqGetMC_N = [](policyObject_t*, unsigned, psqCallType) { return &self()->mc; };
  }
  ~FakePolicy() { self() = nullptr; }
  FakePolicy(const FakePolicy&) = delete;
  FakePolicy& operator=(const FakePolicy&) = delete;
  static FakePolicy*& self() {
    static FakePolicy* p = nullptr;
    return p;
  }
};

}  // namespace testsupport
