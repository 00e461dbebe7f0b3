// A temporary installation of the interface library for one test: the
// catalogue and the crypto library of the build tree linked in, a system
// options file, a client options file and a log directory, named by
// RVQI_DIR, RVQI_CONFIG and RVQI_LOG.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "api/common/apianchor.h"
#include "api/common/apisess.h"
#include "api/common/rvqapi.h"
#include "common/cu/cufs.h"
#include "common/filem/corrstable.h"
#include "common/testsupport/tempdir.h"

namespace apitest {

// A start block of version 4 for a node, as a caller of this version fills
// it; block() points the block at the texts (options only when given).
struct InitBlock {
  kvrApiVersionEx ver{};
  kvrInitExIn_t in{};
  kvrInitExOut_t out{};
  std::string node, password, applType = "APITEST", options;
  InitBlock(std::string nodeName, std::string nodePassword)
      : node(std::move(nodeName)), password(std::move(nodePassword)) {
    ver.stVersion = 2;
    ver.version = 5;
    ver.release = 5;
    ver.level = 4;
    in.stVersion = 4;
    in.apiVersion = &ver;
    out.stVersion = 2;
  }
  InitBlock(const InitBlock&) = delete;
  InitBlock& operator=(const InitBlock&) = delete;
  kvrInitExIn_t* block() {
    in.nodeName = node.data();
    in.nodePassword = password.data();
    in.applType = applType.data();
    if (!options.empty()) in.options = options.data();
    return &in;
  }
};

// The session data of a live handle, or nullptr.
inline DSDATA* anchorData(uint32_t h) {
  S_DSANCHOR* a = nullptr;
  return anFindAnchor(h, &a) == 0 && a != nullptr ? a->data : nullptr;
}

// Registers the file space fs on the server through the handle's session
// (a restarted server keeps it from before: abort reason 19) and loads the
// handle's file-space table again.
inline void registerFileSpace(DSDATA* d, const char* fs) {
  ASSERT_NE(d, nullptr);
  static const unsigned char kInfo[8] = {};
  const int frc = cuFSAdd(d->session, fs, "API", kInfo, sizeof kInfo, '/', 0, 1000, 400);
  ASSERT_TRUE(frc == 0 || frc == 19) << frc;
  delete_CorrSTable(d->fsTable);
  d->fsTable = nullptr;
  ASSERT_EQ(GetMyFSTable(d), 0);
}

class Installation {
 public:
  explicit Installation(const std::string& sysOptions = "SERVERNAME local\n"
                                                        "COMMMETHOD TCPIP\n"
                                                        "TCPSERVERADDRESS 127.0.0.1\n"
                                                        "TCPPORT 1500\n",
                        bool withCatalogue = true) {
    dir_.write("inst/rvq.sys", sysOptions);
    if (withCatalogue)
      (void)!symlink(RVQ_NLS_DIR "/en_US", dir_.file("inst/en_US").c_str());
    (void)!symlink(RVQ_BUILD_ROOT "/vyr", dir_.file("inst/vyr").c_str());
    dir_.write("rvq.opt", "* the caller's options\nTESTFLAGS LOCALVYR\n");
    dir_.write("log/.keep", "");
    dir_.setEnv("RVQI_DIR", dir_.file("inst"));
    dir_.setEnv("RVQI_CONFIG", dir_.file("rvq.opt"));
    dir_.setEnv("RVQI_LOG", dir_.file("log"));
  }
  const testsupport::TempDir& dir() const { return dir_; }
  std::string errorLog() const { return testsupport::readFile(dir_.file("log/rvqierror.log")); }

 private:
  testsupport::TempDir dir_;
};

// Gives every version the stand-in server keeps for node an attribute
// block that says its object information is length bytes long and carries
// them, as no caller of this library can send; the number of versions
// changed.
inline int inflateObjInfo(const std::string& inventory, const char* node, unsigned length) {
  sqlite3* db = nullptr;
  int changed = 0;
  if (sqlite3_open(inventory.c_str(), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT objId, objInfo FROM versions WHERE node = ?1", -1, &st,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, node, -1, SQLITE_STATIC);
      struct Row {
        sqlite3_int64 id;
        std::string block;
      };
      std::vector<Row> rows;
      while (sqlite3_step(st) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(st, 0),
                        std::string(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                                    static_cast<size_t>(sqlite3_column_bytes(st, 1)))});
      sqlite3_finalize(st);
      for (Row& r : rows) {
        // The header keeps its length at byte 2 and the information's at 3-4.
        if (r.block.size() < 5) continue;
        const size_t header = static_cast<unsigned char>(r.block[2]);
        r.block.resize(header, '\0');
        r.block[3] = static_cast<char>(length >> 8);
        r.block[4] = static_cast<char>(length & 0xFF);
        r.block.append(length, 'L');
        if (sqlite3_prepare_v2(db, "UPDATE versions SET objInfo = ?2 WHERE objId = ?1", -1, &st,
                               nullptr) != SQLITE_OK)
          break;
        sqlite3_bind_int64(st, 1, r.id);
        sqlite3_bind_blob(st, 2, r.block.data(), static_cast<int>(r.block.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_DONE) ++changed;
        sqlite3_finalize(st);
      }
    }
  }
  sqlite3_close(db);
  return changed;
}

}  // namespace apitest
