// The engines against the stand-in server, for end-to-end tests of backup and
// restore: a server on a free loopback port in a temporary data directory with
// one node, the client options and a signed-on session of that node, sample
// trees, and storeTree, which puts a tree on the server through the object
// sender alone so that a restore test does not depend on the backup engine.
// Header only; one fixture per test, on the test's thread.
#pragma once

#include <dirent.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/pipeline/txnconfirm.h"
#include "common/ba/pipeline/txnsend.h"
#include "common/ba/status/txnblock.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cufs.h"
#include "common/cu/cufsseams.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace testsupport {

// One backup version as the server's inventory holds it, with its stored
// bytes (the data stream as the client sent it, prefix included).
struct StoredObject {
  unsigned fsID = 0;
  std::string hl, ll;
  unsigned objType = 0;  // 1 file, 2 directory
  unsigned state = 0;    // 1 active, 2 inactive
  std::string description;  // an archive copy's
  std::string data;
};

// One object of a sample tree, its path relative to the tree's root.
struct TreeEntry {
  enum Kind { File, Dir, Symlink, HardLink } kind;
  std::string path;
  size_t size = 0;      // File: bytes of deterministic content
  std::string target;   // Symlink: the link text; HardLink: the tree path it links to
};

// The default sample: files of several sizes (one empty, one above a data
// verb), nested directories, a symbolic link and a hard link pair.
inline std::vector<TreeEntry> sampleTreeEntries() {
  return {
      {TreeEntry::Dir, "sub", 0, ""},
      {TreeEntry::Dir, "sub/deeper", 0, ""},
      {TreeEntry::File, "small", 10, ""},
      {TreeEntry::File, "empty", 0, ""},
      {TreeEntry::File, "sub/medium", 5000, ""},
      {TreeEntry::File, "sub/deeper/large", 100000, ""},
      {TreeEntry::Symlink, "link", 0, "small"},
      {TreeEntry::File, "pair1", 300, ""},
      {TreeEntry::HardLink, "sub/pair2", 0, "pair1"},
  };
}

// The content a File entry of this path and size gets: the same bytes on
// every run, differing between paths.
inline std::string sampleContent(const std::string& path, size_t size) {
  std::string s(size, '\0');
  unsigned h = 2166136261u;
  for (char c : path) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  for (size_t i = 0; i < size; ++i) {
    h = h * 1103515245u + 12345u;
    s[i] = static_cast<char>(h >> 16);
  }
  return s;
}

// Column col of the row st stands on, as bytes.
inline std::string sqliteBlob(sqlite3_stmt* st, int col) {
  const void* p = sqlite3_column_blob(st, col);
  return p ? std::string(static_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(st, col)))
           : std::string();
}

// Every backup version (kind 0) or archive copy (kind 1) of node in the
// inventory of the server whose data directory is data, in insertion order;
// read from its database beside the running server.
inline std::vector<StoredObject> storedObjectsIn(const std::string& data, const char* node,
                                                 int kind = 0) {
  std::vector<StoredObject> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((data + "/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  sqlite3_busy_timeout(db, kWatchdogMs);
  sqlite3_stmt* st = nullptr;
  const char* kSql =
      "SELECT fsID, hl, ll, objType, state, pack, packOffset, packLength, description"
      " FROM versions WHERE kind = ?2 AND node = ?1 ORDER BY objId";
  if (sqlite3_prepare_v2(db, kSql, -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, node, -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 2, kind);
    while (sqlite3_step(st) == SQLITE_ROW) {
      StoredObject o;
      o.fsID = static_cast<unsigned>(sqlite3_column_int(st, 0));
      o.hl = sqliteBlob(st, 1);
      o.ll = sqliteBlob(st, 2);
      o.objType = static_cast<unsigned>(sqlite3_column_int(st, 3));
      o.state = static_cast<unsigned>(sqlite3_column_int(st, 4));
      o.description = sqliteBlob(st, 8);
      const std::string pack = sqliteBlob(st, 5);
      if (!pack.empty()) {
        const std::string all = readFile(data + "/data/" + pack);
        const size_t off = static_cast<size_t>(sqlite3_column_int64(st, 6));
        const size_t len = static_cast<size_t>(sqlite3_column_int64(st, 7));
        if (off <= all.size()) o.data = all.substr(off, len);
      }
      out.push_back(o);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The session globals and seams the process start-up installs, for a
// process that makes client sessions of its own (EngineFixture, a child
// that puts objects on a server).
inline void installEngineGlobals() {
  psSetThreadMode(1);
  signal(SIGPIPE, SIG_IGN);
  commMutexInit();
  commInitGlobalFuncTable();
  sessGlobalInit();
  installSessionSeams();
  cuInstallFsSeams();
}

class EngineFixture {
 public:
  static constexpr const char* kNode = "ENGINENODE";
  static constexpr const char* kPassword = "enginepw";

  // Starts program (rvqserver) with profile (the text of a server profile, ""
  // for the defaults) and, with transcript, its verb transcript in
  // dir().file("transcript"); ok() tells whether the server runs and the node
  // signed on. Installs the session globals and the seams the process
  // start-up installs; the destructor removes them.
  explicit EngineFixture(const std::string& program, const std::string& profile = "",
                         bool transcript = true) {
    installEngineGlobals();
    if (addServerNode(program, dir_.file("srv"), kNode, kPassword) != 0) return;
    server_ = startServerWithProfile(program, dir_, profile, transcript);
    if (server_->port() <= 0) return;
    opts_ = newOptions();
    sess_ = new_SessionObject(opts_.get(), 1);
    ok_ = sess_ != nullptr && CheckSession(sess_, SESS_LOAD_POLICY) == RC_OK;
  }
  ~EngineFixture() {
    if (sess_) delete_SessionObject(sess_);
    server_.reset();
    cuRemoveFsSeams();
    removeSessionSeams();
    sessGlobalDestroy();
    opts_.reset();
  }
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;

  bool ok() const { return ok_; }
  TempDir& dir() { return dir_; }
  ServerProcess& server() { return *server_; }
  // The options and signed-on session the fixture owns.
  clientOptions* options() { return opts_.get(); }
  Sess_o* session() { return sess_; }
  // Fresh options of the node, password set, for an engine that makes
  // sessions of its own.
  std::unique_ptr<clientOptions> newOptions() const {
    std::unique_ptr<clientOptions> o = tcpClientOptions(server_->port(), kNode);
    snprintf(o->opt.PASSWORD, sizeof o->opt.PASSWORD, "%s", kPassword);
    return o;
  }
  // The server's log so far, for a failure message.
  std::string serverLog() const { return server_ ? server_->log() : std::string(); }
  // Ends the fixture's session and the server, which completes the
  // transcript; the session and server are gone after this.
  std::string finishTranscript() {
    if (sess_) delete_SessionObject(sess_);
    sess_ = nullptr;
    if (server_) server_->terminate();
    return readFile(dir_.file("transcript"));
  }

  // Makes dir()/rel holding entries (in order: a parent before its
  // children); the tree's full path, "" when an entry could not be made.
  std::string makeTree(const std::string& rel,
                       const std::vector<TreeEntry>& entries = sampleTreeEntries()) {
    const std::string root = dir_.file(rel);
    if (mkdir(root.c_str(), 0755) != 0) return "";
    for (const TreeEntry& e : entries) {
      const std::string p = root + "/" + e.path;
      int rc = 0;
      switch (e.kind) {
        case TreeEntry::Dir: rc = mkdir(p.c_str(), 0755); break;
        case TreeEntry::File: dir_.write(rel + "/" + e.path, sampleContent(e.path, e.size)); break;
        case TreeEntry::Symlink: rc = symlink(e.target.c_str(), p.c_str()); break;
        case TreeEntry::HardLink: rc = link((root + "/" + e.target).c_str(), p.c_str()); break;
      }
      if (rc != 0) return "";
    }
    return root;
  }

  // Registers file space fsName on the server (again is harmless); its id, 0
  // when it could not be found afterwards.
  uint32_t addFileSpace(const std::string& fsName) {
    static const unsigned char kInfo[8] = {};
    cuFSAdd(sess_, fsName.c_str(), "EXT4", kInfo, sizeof kInfo, '/', 0, 1000, 400);
    if (cuFSQry(sess_, nullptr, fsName.c_str(), 0) != RC_OK) return 0;
    uint32_t found = 0;
    for (int i = 0; i < 1000; ++i) {
      char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
      unsigned char info[CU_FS_INFO_RESULT];
      uint16_t infoLen = 0;
      uint32_t id = 0;
      char delim = 0;
      if (cuGetFSQryResp(sess_, name, &id, type, info, &infoLen, &delim, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != RC_OK)
        break;
      if (fsName == name) found = id;
    }
    return found;
  }

  // Backs up root and everything below it into file space fsName (registered
  // here; root must lie below it, "/" takes any root) in one transaction,
  // each object as the walk would have scanned it, management class 1; a
  // directory goes before its contents. 0, or the first failing code (then
  // the transaction is aborted). count, when given, receives the objects sent.
  int storeTree(const std::string& root, const std::string& fsName = "/",
                size_t* count = nullptr) {
    const uint32_t fsID = addFileSpace(fsName);
    if (fsID == 0) return RC_NOT_FOUND;
    std::vector<std::string> paths;
    listTree(root, &paths);
    int rc = cuBeginTxn(sess_);
    size_t sent = 0;
    for (const std::string& p : paths) {
      if (rc != 0) break;
      rc = storeOne(p, fsName, fsID);
      if (rc == 0) ++sent;
    }
    unsigned char vote = rc == 0 ? CU_VOTE_COMMIT : CU_VOTE_ABORT, reason = 0;
    const int end = cuEndTxn(sess_, &vote, &reason);
    if (rc == 0) rc = end != 0 ? end : (vote == CU_VOTE_COMMIT ? 0 : reason);
    if (count) *count = rc == 0 ? sent : 0;
    return rc;
  }

  // Every backup version (kind 0) or archive copy (kind 1) of the node in the
  // server's inventory, in insertion order; read from its database beside the
  // running server.
  std::vector<StoredObject> storedObjects(int kind = 0) const {
    return storedObjectsIn(dir_.file("srv"), kNode, kind);
  }

  // One event a client logged to the server: its message number and text.
  struct ServerEvent {
    unsigned num = 0;
    std::string text;
  };
  // Every event the server recorded, in arrival order.
  std::vector<ServerEvent> serverEvents() const {
    std::vector<ServerEvent> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dir_.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return out;
    }
    sqlite3_busy_timeout(db, kWatchdogMs);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT eventNum, msgText FROM events ORDER BY id", -1, &st,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back({static_cast<unsigned>(sqlite3_column_int(st, 0)), sqliteBlob(st, 1)});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

 private:
  // root and everything below it, a directory before its contents, sorted
  // within a directory so that runs compare.
  static void listTree(const std::string& path, std::vector<std::string>* out) {
    out->push_back(path);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) listTree(path + "/" + n, out);
  }

  static int goOn(int, TxnBlock*, void*) { return RC_CONTINUE; }

  int storeOne(const std::string& path, const std::string& fsName, uint32_t fsID) {
    // fs + hl + ll is the path; "/" as file space names the whole path.
    std::string rest = fsName == "/" ? path : path.substr(fsName.size());
    const size_t slash = rest.rfind('/');
    std::string hl = rest.substr(0, slash);
    const std::string ll = rest.substr(slash);
    fileSpec_t* spec = fmNewFileSpec(fsName.c_str(), hl.c_str(), ll.c_str());
    if (!spec) return RC_NO_MEMORY;
    spec->fsID = fsID;
    spec->bIsFSCaseSensitive = 1;
    TxnBlock b{};
    b.fileSpec = spec;
    int rc = fioGetAttrib(spec, &b.attr, 0);
    if (rc == 0) {
      struct stat st;
      lstat(path.c_str(), &st);
      b.itemKind = S_ISDIR(st.st_mode) ? TXN_ITEM_DIR
                   : S_ISLNK(st.st_mode) ? TXN_ITEM_LINK
                                         : TXN_ITEM_FILE;
      b.attr.mcNum = 1;
      b.attr.cgNum = 1;
      b.mediaWait = 1;
      b.state = 1;
      rc = sdSendObj(sess_, &b, goOn, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                     nullptr);
    }
    fmDeleteFileSpec(spec);
    return rc;
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<clientOptions> opts_;
  Sess_o* sess_ = nullptr;
  bool ok_ = false;
};

}  // namespace testsupport
