// The include/exclude fixture with a policy object over its options and a
// scripted session that answers the policy query, for the tests of the policy
// object and of the units that bind entries through it.
#pragma once

#include <gtest/gtest.h>

#include "common/pol/policy.h"
#include "common/pol/test/iefixture.h"
#include "common/testsupport/policyfake.h"

namespace ietest {

struct PolicyFixture : IEFixture {
  testsupport::PolicyResponder r;
  policyObject_t* pol = nullptr;

  void SetUp() override {
    IEFixture::SetUp();
    r.options = o;
    pol = new_PolicyObject(o);
    ASSERT_NE(pol, nullptr);
  }
  void TearDown() override {
    delete_PolicyObject(pol);
    IEFixture::TearDown();
  }
};

}  // namespace ietest
