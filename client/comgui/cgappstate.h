// The agent's application state: the server session the preferences code of
// a request works with and the node and owner being worked on, kept in the
// process-wide gSoup. The session is recorded per request thread under the
// state's mutex, and a session that ends is forgotten (cgForgetSession from
// the agent's session clean-up), so no request finds another's session or one
// that has gone.
#pragma once

#include <map>
#include <mutex>
#include <thread>

#include "common/com/session.h"

enum deleteState_t : int {
  DELETE_ARCHIVE = 1,  // archive-delete right
  DELETE_BACKUP = 2,   // backup-delete right
  DELETE_EITHER = 3,
};

class DcgAppState {
 public:
  DcgAppState() = default;
  virtual ~DcgAppState();
  DcgAppState(const DcgAppState&) = delete;
  DcgAppState& operator=(const DcgAppState&) = delete;

  // The session of the calling thread's request (replaces its earlier one;
  // nothing is released); null forgets it.
  void cgSetCurrentSession(Sess_o* session);
  Sess_o* cgGetCurrentSession();
  // Forgets session wherever a request recorded it: 1 when it was recorded.
  int cgClearCurrentSession(Sess_o* session);
  void cgSetFromNodeOwner(const char* node, const char* owner);
  // Each buffer receives the text or an empty one; both must hold it.
  void cgGetFromNodeOwner(char* node, char* owner);
  int cgGetDeleteState(deleteState_t kind);  // 1 when the session may delete
  int cgGetRestartableState();               // 1 when the server has function 6

 private:
  std::mutex mutex_;
  std::map<std::thread::id, Sess_o*> sessions_;  // per request thread
  char* fromNode = nullptr;   // owned
  char* fromOwner = nullptr;  // owned
};

class DcgGlobalSoup {
 public:
  DcgGlobalSoup() = default;
  ~DcgGlobalSoup();
  DcgGlobalSoup(const DcgGlobalSoup&) = delete;
  DcgGlobalSoup& operator=(const DcgGlobalSoup&) = delete;

  // The state, made on first use by the preferences exchange.
  DcgAppState* getOrMakeState();
  DcgAppState* getState();

  void* unused1 = nullptr;
  DcgAppState* currentState = nullptr;  // owned
  void* unused2 = nullptr;
  void* unused3 = nullptr;
  void* unused4 = nullptr;

 private:
  std::mutex mutex_;  // making currentState
};

extern DcgGlobalSoup gSoup;

// For the agent's session clean-up: forgets a session being deleted so that
// no later request reaches it. Does nothing when no state was made.
void cgForgetSession(Sess_o* session);
