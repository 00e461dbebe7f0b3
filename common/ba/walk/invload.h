// Loading the server's inventory of a file space into the backup object's
// directory tree or into the backup disk cache, listing the server's files
// of one directory, and the rebuild of a disk cache too small for its keys.
// Called by the incremental driver, the walk and the directory expiry on the
// producer thread while it holds the session; no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ba/walk/baobject.h"
#include "common/fio/fioattrib.h"

struct S_DirEntNode;

// Object types of a load.
constexpr int INV_LOAD_FILES = 1;
constexpr int INV_LOAD_DIRS = 2;

// Responses between two heartbeats of the status callback.
constexpr unsigned INV_HEARTBEAT_EVERY = 100;

// Rebuilds of the disk cache one load allows; a 702 after the last one
// abandons the file space like any other cache failure.
constexpr int INV_MAX_REBUILDS = 1;

// Loads the server entries of objType (INV_LOAD_*). 0; RC_NO_MEMORY; a query
// or session code; the status callback's answer when it was not
// RC_CONTINUE; RC_CONTINUE when a disk-cache failure was reported and the
// file space abandoned.
int FillDirTree(backupPrivObject_t* bo, int objType, backupSpec* spec);
// One attempt of the load; negative results mean the session broke.
int FillDirTree2(backupPrivObject_t* bo, int objType, backupSpec* spec);
// Replaces the cache by one of the largest key size and loads again (the
// directories, and the files too when withFiles is 1).
int BaRetryFillDirTree(backupPrivObject_t* bo, backupSpec* spec, int withFiles);
// The server's active files directly in dir, allocated from pool, in
// reverse response order. 0, RC_NO_MEMORY or a query or session code.
int GetServerDirList(backupPrivObject_t* bo, int pool, fileSpec_t* dir, S_DirEntNode** list);

// ---- The files of a directory asked for ahead ----
// The walk asks for a directory's files before it reads the directory, so
// that the server looks them up while the directory is read. INV_AHEAD_SEND
// sends the query of spec->fileSpec's files and INV_AHEAD_TAKE, after the
// read, takes every answer into memory; the walk holds the session from the
// one to the other. INV_AHEAD_LOAD, where FillDirTree(bo, INV_LOAD_FILES,
// spec) would run, puts them into the tree and gives what that call gives;
// it is that call when the query could not go out, the session broke while
// the answers came, or there were more than INV_AHEAD_MAX_ENTRIES of them.
constexpr int INV_AHEAD_SEND = 1;
constexpr int INV_AHEAD_TAKE = 2;
constexpr int INV_AHEAD_LOAD = 3;
constexpr size_t INV_AHEAD_MAX_ENTRIES = 4096;

class InvFilesAhead {
 public:
  InvFilesAhead() = default;
  ~InvFilesAhead();
  InvFilesAhead(const InvFilesAhead&) = delete;
  InvFilesAhead& operator=(const InvFilesAhead&) = delete;

  // 0 when the query went out or is left to the load; else the code the
  // load will give.
  int send(backupPrivObject_t* bo, backupSpec* spec);
  void take(backupPrivObject_t* bo);
  int load(backupPrivObject_t* bo, backupSpec* spec);

 private:
  struct Entry {
    std::string path, name;
    Attrib attr;
    uint64_t objId;
  };
  enum class State { Idle, Sent, Taken, Failed, Again };
  void reset();

  State state_ = State::Idle;
  int rc_ = 0;  // of State::Failed
  fileSpec_t* query_ = nullptr;
  std::vector<Entry> entries_;
};

// One step (INV_AHEAD_*) of ahead; the walk's table entry.
int InvFilesAheadStep(backupPrivObject_t* bo, backupSpec* spec, int step, InvFilesAhead* ahead);
