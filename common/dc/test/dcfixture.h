// A delta object over a temporary cache directory: an options object with
// SUBFILEBACKUP on, the delta table made, and the session seam answering the
// options and the node name. Shared by the tests of this directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/dc/ccdb.h"
#include "common/dc/ccentry.h"
#include "common/dc/dcglobal.h"
#include "common/dc/dcobject.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace dctest {

inline clientOptions*& currentOptions() {
  static clientOptions* o = nullptr;
  return o;
}
inline std::string& currentNode() {
  static std::string n;
  return n;
}

struct DcFixture : ::testing::Test {
  testsupport::TempDir tmp;
  clientOptions opts{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  std::string cache;
  dcObject* obj = nullptr;

  unsigned savedSingle = 0;

  void SetUp() override {
    // The locks are real, as they are once the consumer threads run.
    savedSingle = bIsSingleThread.load();
    psSetThreadMode(1);
    cache = tmp.file("cache");
    opts.opt.SUBFILEBACKUP = 1;
    snprintf(opts.opt.SUBFILECACHEPATH, sizeof opts.opt.SUBFILECACHEPATH, "%s", cache.c_str());
    opts.opt.SUBFILECACHESIZE = 1048576;
    currentOptions() = &opts;
    currentNode().clear();
    static const dcSessionCalls calls = {
        .sessGetOptions = [](Sess_o*) { return currentOptions(); },
        .sessGetString = [](Sess_o*, uint8_t id) -> char* {
          return id == 5 && !currentNode().empty() ? currentNode().data() : nullptr;
        },
    };
    dcSetSessionCalls(&calls);
    ASSERT_EQ(dcInitGlobalDeltaCompObj(), 0);
  }
  void TearDown() override {
    while (dcTableP && dcTableP->userCount > 0) destroy_dcObject(dcTableP->shared);
    dcDestroyGlobalDeltaCompObj();
    dcSetSessionCalls(nullptr);
    currentOptions() = nullptr;
    bIsSingleThread.store(savedSingle);
  }

  dcObject* open(unsigned char flags = DC_FLAG_CONSUMER) {
    int rc = -1;
    dcObject* o = new_dcObject(nullptr, flags, &rc);
    EXPECT_EQ(rc, 0);
    return o;
  }

  // A filled entry for name at a free key; returns the key.
  int add(const char* name, unsigned long long size = 100, unsigned fsID = 1) {
    int key = -1;
    EXPECT_EQ(ccFindKey(obj, name, &key), RC_DC_KEY_FREE) << name;
    if (!ccGetHashEntry(obj, key)) {
      EXPECT_EQ(ccAllocateHashEntry(obj, key), 0);
    }
    EXPECT_EQ(ccNewEntry(obj, name, size, fsID, key), 0) << name;
    return key;
  }
  std::string localName(int key, unsigned char type) {
    char path[CC_PATH_SIZE];
    EXPECT_EQ(ccGetLocalName(obj, key, type, path), 0);
    return path;
  }
  void writeFile(const std::string& path, size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }
  bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  ccDbHeader* header() { return obj->priv->header; }
};

}  // namespace dctest
