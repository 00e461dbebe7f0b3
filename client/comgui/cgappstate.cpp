/*
 * Keeps, for the whole process, which server session each request thread works with and which node
 * and owner are being worked on. Callers reach the state through gSoup, which makes it on first
 * demand and deletes it at the end. Sessions are borrowed pointers looked up by thread id, so a
 * session must be forgotten here before it is deleted. The delete and restart queries read the
 * calling thread's session and answer 0 when there is none.
 */
#include "client/comgui/cgappstate.h"

#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"

DcgGlobalSoup gSoup;

DcgAppState::~DcgAppState() {
  if (fromNode) dsFree(fromNode);
  if (fromOwner) dsFree(fromOwner);
}

void DcgAppState::cgSetCurrentSession(Sess_o* session) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (session)
    sessions_[std::this_thread::get_id()] = session;
  else
    sessions_.erase(std::this_thread::get_id());
}

Sess_o* DcgAppState::cgGetCurrentSession() {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = sessions_.find(std::this_thread::get_id());
  return it == sessions_.end() ? nullptr : it->second;
}

int DcgAppState::cgClearCurrentSession(Sess_o* session) {
  if (!session) return 0;
  std::lock_guard<std::mutex> hold(mutex_);
  int cleared = 0;
  // The whole map is searched, not just the calling thread's entry, since several threads may have
  // recorded the same session. erase returns the next entry, so the loop steps forward itself only
  // when it keeps one.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second == session) {
      it = sessions_.erase(it);
      cleared = 1;
    } else {
      ++it;
    }
  }
  return cleared;
}

void DcgAppState::cgSetFromNodeOwner(const char* node, const char* owner) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (fromNode) dsFree(fromNode);
  if (fromOwner) dsFree(fromOwner);
  fromNode = node ? StrDup(node) : nullptr;
  fromOwner = owner ? StrDup(owner) : nullptr;
}

void DcgAppState::cgGetFromNodeOwner(char* node, char* owner) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (node) strcpy(node, fromNode ? fromNode : "");
  if (owner) strcpy(owner, fromOwner ? fromOwner : "");
}

// Answers 1 only for a signed-on session whose own node and owner equal the recorded ones; a
// session for another node gets 0 whatever its rights.
int DcgAppState::cgGetDeleteState(deleteState_t kind) {
  Sess_o* s = cgGetCurrentSession();
  if (!s || !s->sessIsSignedOn || !s->sessIsSignedOn(s)) return 0;
  std::string node, owner;
  {
    // The lookup above takes the same non-recursive mutex, so it has to finish before this lock.
    // Copying the texts lets the session be asked without holding it.
    std::lock_guard<std::mutex> hold(mutex_);
    if (!fromNode || !fromOwner) return 0;
    node = fromNode;
    owner = fromOwner;
  }
  const char* sessNode = s->sessGetString ? s->sessGetString(s, SESS_NODE_NAME) : nullptr;
  const char* sessOwner = s->sessGetString ? s->sessGetString(s, SESS_OWNER) : nullptr;
  if (!sessNode || !sessOwner || node != sessNode || owner != sessOwner) return 0;
  int archive = s->sessGetUint8 && s->sessGetUint8(s, SESS_SRV_ARCHDEL) == 1;
  int backup = s->sessGetUint8 && s->sessGetUint8(s, SESS_SRV_BACKDEL) == 1;
  switch (kind) {
    case DELETE_ARCHIVE: return archive;
    case DELETE_BACKUP: return backup;
    case DELETE_EITHER: return archive || backup;
  }
  return 0;
}

int DcgAppState::cgGetRestartableState() {
  Sess_o* s = cgGetCurrentSession();
  // A session that cannot tell whether it is uninitialised is treated as one that is.
  if (!s || !s->sessIsUninit || s->sessIsUninit(s)) return 0;
  return s->sessTestFuncMap && s->sessTestFuncMap(s, 6) == 1 ? 1 : 0;
}

DcgGlobalSoup::~DcgGlobalSoup() {
  delete currentState;
  currentState = nullptr;
}

DcgAppState* DcgGlobalSoup::getOrMakeState() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!currentState) currentState = new DcgAppState();
  return currentState;
}

DcgAppState* DcgGlobalSoup::getState() {
  std::lock_guard<std::mutex> hold(mutex_);
  return currentState;
}

void cgForgetSession(Sess_o* session) {
  // The state is looked up without being made, so clean-up creates nothing.
  if (DcgAppState* state = gSoup.getState()) state->cgClearCurrentSession(session);
}
