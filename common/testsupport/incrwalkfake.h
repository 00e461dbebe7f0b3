// The incremental walk without a server: a scripted inventory that says, per
// object, what the server holds (class, copy group, backup date, attributes),
// a policy of three classes, and a recorder of the producer items and status
// reports the walk makes. One FakeWalk at a time: it installs itself as the
// walk's table of producer and session calls for its lifetime.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/walk/dirtree.h"
#include "common/ba/walk/incrwalk.h"
#include "common/ba/walk/invload.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/mem/mempool.h"
#include "common/pol/policy.h"
#include "common/unx/rcodes.h"

namespace testsupport {

class FakeWalk {
 public:
  // Class numbers of the policy: the default class, the DIRMC class, a class
  // without a backup copy group, and the grace-period class.
  static constexpr unsigned kDefaultMC = 1;
  static constexpr unsigned kDirMC = 2;
  static constexpr unsigned kNoCopyMC = 3;
  static constexpr unsigned kOtherMC = 4;
  static constexpr unsigned kGraceMC = 9;

  // One producer call.
  struct Item {
    std::string op;  // "back", "rebind", "arch", "objid"
    int kind;        // item kind (rebind 8)
    std::string name;  // path followed by name
    unsigned mcNum;    // the class the item carries or rebinds to
    bool operator==(const Item& o) const {
      return op == o.op && kind == o.kind && name == o.name && mcNum == o.mcNum;
    }
    friend void PrintTo(const Item& i, std::ostream* os) {
      *os << i.op << " " << i.kind << " " << i.name << " mc " << i.mcNum;
    }
  };
  struct Report {
    int code;
    std::string name;  // path followed by name of the item's file specification
    int rc;
  };
  // One object the server holds.
  struct ServerObj {
    std::string dir;   // directory path, e.g. "/d"
    std::string name;  // with its delimiter, e.g. "/f"
    bool isDir = false;
    unsigned mcNum = kDefaultMC;
    bool bound = true;       // the copy's class is known to the policy
    int daysOld = 10;        // backup date: this many days before the server date
    uint64_t size = 1;
    uint32_t mtime = 0;
    uint32_t mode = 0100644;
  };

  FakeWalk() {
    self() = this;
    defBcg.number = 11;
    defBcg.copyMode = 1;
    defMC.number = kDefaultMC;
    defMC.bcg = &defBcg;
    dirBcg.number = 12;
    dirBcg.copyMode = 1;
    dirMC.number = kDirMC;
    dirMC.bcg = &dirBcg;
    noCopyMC.number = kNoCopyMC;
    otherBcg.number = 14;
    otherBcg.copyMode = 1;
    otherMC.number = kOtherMC;
    otherMC.bcg = &otherBcg;
    hdr.defaultMCNum = kDefaultMC;
    hdr.graceMCNum = kGraceMC;
    dirmc.mcP = &dirMC;
    pol.psqGetMC = [](policyObject_t*, const char*, psqCallType) { return self()->defaultClass; };
    pol.psqGetPolHdr = [](policyObject_t*, psqCallType) { return &self()->hdr; };
    pol.psqGetOverRideMC = [](policyObject_t*, unsigned char) { return &self()->dirmc; };
    sess.sessLock = [](Sess_o*, sessLockType_t) { return 1; };  // busy: the keep-alive waits
    serverDate = dateAt(serverTime);
    ops = baWalkOps{
        .backObj = [](backupPrivObject_t*, int kind, fileSpec_t* fs,
                      Attrib* a) { return self()->record("back", kind, fs, a->mcNum); },
        .backRebind = [](backupPrivObject_t*, fileSpec_t* fs, Attrib*,
                         unsigned mc) { return self()->record("rebind", 8, fs, mc); },
        .archFile = [](backupPrivObject_t*, int kind, fileSpec_t* fs, Attrib* a,
                       char*) { return self()->record("arch", kind, fs, a->mcNum); },
        .insertObjId =
            [](backupPrivObject_t*, uint64_t id, uint64_t) {
              self()->items.push_back(Item{"objid", 0, std::to_string(id), 0});
              return 0;
            },
        .addFailCount = [](backupPrivObject_t*) { ++self()->failCount; },
        .policy = [](backupPrivObject_t*) { return &self()->pol; },
        .ownerName = [](backupPrivObject_t*) { return self()->owner.c_str(); },
        .userName =
            [](backupPrivObject_t*, unsigned uid, char* out) {
              auto it = self()->users.find(uid);
              if (it == self()->users.end()) return RC_NOT_FOUND;
              strcpy(out, it->second.c_str());
              return 0;
            },
        .serverDate = [](backupPrivObject_t*) { return self()->serverDate; },
        .serverOwnsDirs = [](backupPrivObject_t*) { return 0; },
        .auditLevel = [](backupPrivObject_t*) { return 0; },
        .sessLock = [](backupPrivObject_t*, int) { return 0; },
        .serverDirList = [](backupPrivObject_t*, int pool, fileSpec_t* dir,
                            S_DirEntNode** list) { return self()->dirList(pool, dir, list); },
        .fillDirTree = [](backupPrivObject_t* bo, int objType,
                          backupSpec* spec) { return self()->fillFiles(bo, objType, spec); },
        .logError = [](const char* text) { self()->errorLog.emplace_back(text); },
        .readDir =
            [](backupPrivObject_t*, backupSpec*, int poolDir, int poolObj, fileSpec_t* fs,
               S_DirEntNode** dirs, S_DirEntNode** files, int namePart, cliFuncState_t kind) {
              self()->readKinds.push_back(int(kind));
              return self()->readDir(poolDir, poolObj, fs, dirs, files, namePart);
            },
        .deleteFiles = [](backupPrivObject_t*, const backupSpec*) { return self()->deleteFiles; },
        .jnlNotify =
            [](backupPrivObject_t*, const char* object, long time, unsigned kind, int flag) {
              self()->notices.push_back(Notice{object, time, kind, flag});
              return self()->noticeRc;
            },
        .auditMsg =
            [](backupPrivObject_t*, int minLevel, int msgNo, fileSpec_t* fs) {
              if (self()->auditLevel < minLevel) return;
              self()->audit.push_back(std::to_string(msgNo) + " " + (fs->hl ? fs->hl : "") +
                                      (fs->ll ? fs->ll : ""));
            },
        // The files of a directory come from fillDirTree, after its read.
        .filesAhead = nullptr,
    };
    baSetWalkOps(&ops);
    bo.sess = &sess;
    bo.callback = [](int code, TxnBlock* item, void*) {
      std::string name;
      if (item != nullptr && item->fileSpec != nullptr)
        name = std::string(item->fileSpec->hl ? item->fileSpec->hl : "") +
               (item->fileSpec->ll ? item->fileSpec->ll : "");
      self()->reports.push_back(Report{code, name, item != nullptr ? item->itemRc : 0});
      return RC_CONTINUE;
    };
  }
  ~FakeWalk() {
    baSetWalkOps(nullptr);
    if (bo.dirTree != nullptr) dtDestroy(bo.dirTree);
    self() = nullptr;
  }
  FakeWalk(const FakeWalk&) = delete;
  FakeWalk& operator=(const FakeWalk&) = delete;

  // The date of t in UTC.
  static nfDate dateAt(time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    nfDate n{};
    dateConvert(&tm, &n);
    return n;
  }
  static FakeWalk*& self() {
    static FakeWalk* p = nullptr;
    return p;
  }

  // The server attributes of obj as the inventory load would make them.
  Attrib serverAttrib(const ServerObj& o) const {
    Attrib a{};
    a.type = o.isDir ? (ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY | ATTRIB_TYPE_BIT6)
                     : (ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY | ATTRIB_TYPE_BIT6);
    a.os = 12;
    a.client = 1;
    a.size = o.size;
    a.mcNum = o.mcNum;
    a.boundClass = o.bound ? classOf(o.mcNum) : nullptr;
    a.insDate = dateAt(serverTime - static_cast<time_t>(o.daysOld) * 86400);
    a.dep.depType = ATTRIBDEP_VERSION_CURRENT;
    a.dep.mtime = o.mtime;
    a.dep.mode = o.isDir ? 040755 : o.mode;
    return a;
  }
  S_mclass* classOf(unsigned n) const {
    switch (n) {
      case kDefaultMC: return const_cast<S_mclass*>(&defMC);
      case kDirMC: return const_cast<S_mclass*>(&dirMC);
      case kNoCopyMC: return const_cast<S_mclass*>(&noCopyMC);
      case kOtherMC: return const_cast<S_mclass*>(&otherMC);
      default: return nullptr;
    }
  }

  // A new tree with the directories of the inventory, and with its files
  // too when withFiles (the whole inventory loaded up front).
  void loadTree(bool withFiles) {
    if (bo.dirTree != nullptr) dtDestroy(bo.dirTree);
    bo.dirTree = dtCreate(1, nullptr);
    for (const ServerObj& o : inventory) {
      Attrib a = serverAttrib(o);
      if (o.isDir) dtInsDir(bo.dirTree, (o.dir + o.name).c_str(), &a, nullptr, ++nextId);
    }
    if (withFiles)
      for (const ServerObj& o : inventory)
        if (!o.isDir) {
          Attrib a = serverAttrib(o);
          dtInsFile(bo.dirTree, o.dir.c_str(), o.name.c_str(), &a, ++nextId);
        }
  }

  std::vector<std::string> itemNames(const std::string& op = "back", int kind = -1) const {
    std::vector<std::string> out;
    for (const Item& i : items)
      if (i.op == op && (kind < 0 || i.kind == kind)) out.push_back(i.name);
    return out;
  }
  std::vector<Report> reportsOf(int code) const {
    std::vector<Report> out;
    for (const Report& r : reports)
      if (r.code == code) out.push_back(r);
    return out;
  }

  // Local binding the fake reader gives every entry: class and include state.
  unsigned localMC = kDefaultMC;
  std::set<std::string> excluded;  // entry names ("/x") bound as excluded
  std::set<std::string> noAttribs;  // entry names read without attributes
  std::map<std::string, int> failRead;  // directory path -> the code its read gives

  std::vector<ServerObj> inventory;
  std::vector<Item> items;
  std::vector<Report> reports;
  std::vector<std::string> errorLog;
  std::map<unsigned, std::string> users;
  std::string owner;  // the session's owner; empty runs as the superuser
  // Archive and delete; the journal notices; audit lines "msgNo path+name"
  // written at auditLevel (0 off, 1 basic, 4 full).
  struct Notice {
    std::string object;
    long time;
    unsigned kind;
    int flag;
  };
  int deleteFiles = 0;
  std::vector<Notice> notices;
  int noticeRc = 0;
  int auditLevel = 0;
  std::vector<std::string> audit;
  int failCount = 0;
  int dirListQueries = 0;
  int fillQueries = 0;
  int readDirCalls = 0;  // directory reads the walk asked for
  std::vector<int> readKinds;  // the operation each read bound its entries for
  std::vector<std::string> filledDirs;  // the directories whose files were loaded
  time_t serverTime = 1796083200;  // the server's clock: 2026-12-01 00:00 UTC
  nfDate serverDate{};

  S_bcopygroup defBcg{}, dirBcg{}, otherBcg{};
  S_mclass defMC{}, dirMC{}, noCopyMC{}, otherMC{};
  S_mclass* defaultClass = &defMC;
  pmPolicyHdr hdr{};
  overRideMC dirmc{};
  policyObject_t pol{};
  Sess_o sess{};
  backupPrivObject_t bo{};
  baWalkOps ops{};

 private:
  int record(const char* op, int kind, fileSpec_t* fs, unsigned mc) {
    items.push_back(Item{op, kind, std::string(fs->hl ? fs->hl : "") + (fs->ll ? fs->ll : ""), mc});
    return 0;
  }

  // The server's files directly in the directory dir names by path.
  int dirList(int pool, fileSpec_t* dir, S_DirEntNode** list) {
    ++dirListQueries;
    std::string path = std::string(dir->hl ? dir->hl : "") + (dir->ll ? dir->ll : "");
    S_DirEntNode* head = nullptr;
    for (auto it = inventory.rbegin(); it != inventory.rend(); ++it) {
      if (it->isDir || it->dir != path) continue;
      auto* n = static_cast<S_DirEntNode*>(mpAlloc(pool, sizeof(S_DirEntNode)));
      if (n == nullptr) return RC_NO_MEMORY;
      memset(n, 0, sizeof *n);
      n->attrib = serverAttrib(*it);
      snprintf(n->name, sizeof n->name, "%s", it->name.c_str());
      n->next = head;
      head = n;
    }
    *list = head;
    return 0;
  }

  // The per-directory load: the files of the specification's directory.
  int fillFiles(backupPrivObject_t* b, int objType, backupSpec* spec) {
    ++fillQueries;
    std::string path = spec->fileSpec->hl ? spec->fileSpec->hl : "";
    filledDirs.push_back(path);
    if (objType != INV_LOAD_FILES || b->dirTree == nullptr) return 0;
    for (const ServerObj& o : inventory)
      if (!o.isDir && o.dir == path) {
        Attrib a = serverAttrib(o);
        dtInsFile(b->dirTree, o.dir.c_str(), o.name.c_str(), &a, ++nextId);
      }
    return 0;
  }

  int readDir(int poolDir, int poolObj, fileSpec_t* fs, S_DirEntNode** dirs, S_DirEntNode** files,
              int namePart) {
    ++readDirCalls;
    auto f = failRead.find(fs->hl != nullptr ? fs->hl : "");
    if (f != failRead.end()) return f->second;
    int rc = fioGetDirEntries2(nullptr, poolDir, poolObj, fs, dirs, files, 0, namePart, nullptr,
                               1, 1, 0, 0, nullptr, static_cast<cliType_t>(0), nullptr);
    for (S_DirEntNode** l : {dirs, files})
      if (l != nullptr)
        for (S_DirEntNode* e = *l; e != nullptr; e = e->next) bind(e);
    return rc;
  }
  void bind(S_DirEntNode* e) {
    if (noAttribs.count(e->name) != 0) {
      e->unreadable = 1;
      memset(&e->attrib, 0, sizeof e->attrib);
    }
    if (e->unreadable) return;
    bool excl = excluded.count(e->name) != 0;
    e->attrib.stateFlags &= ~ATTRIB_STATE_BIND_MASK;
    e->attrib.stateFlags |= (excl ? 0u : 1u) << 24;
    bool dir = (e->attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
    unsigned mc = dir && dirmc.mcP != nullptr ? dirmc.mcP->number : localMC;
    e->attrib.mcNum = mc;
    e->attrib.boundClass = excl ? nullptr : classOf(mc);
  }

  uint64_t nextId = 1000;
};

}  // namespace testsupport
