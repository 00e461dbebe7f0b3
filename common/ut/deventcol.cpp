#include "common/ut/deventcol.h"

#include <new>

#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "deventcol.cpp";

namespace {

struct SessionCalls {
  evcSessLockFn lock;
  evcLogEventFn logEvent;
};

// Installed by the session layer at start-up, before other threads run; read
// without a lock. Both calls or none.
SessionCalls installed = {};

void freeEvent(DEvent* ev) {
  if (ev == nullptr) return;
  if (ev->insert1 != nullptr) rvqFree(ev->insert1, trSrcFile, __LINE__);
  if (ev->insert2 != nullptr) rvqFree(ev->insert2, trSrcFile, __LINE__);
  if (ev->insert3 != nullptr) rvqFree(ev->insert3, trSrcFile, __LINE__);
  rvqFree(ev, trSrcFile, __LINE__);
}

// A copy of text, or null for null; false when memory is short.
bool copyInsert(const char* text, char** out) {
  *out = nullptr;
  if (text == nullptr) return true;
  *out = StrDup(text);
  return *out != nullptr;
}

void report(const SessionCalls& calls, unsigned char flags, Sess_o* session, const DEvent* ev) {
  if (session != nullptr && calls.lock(session, EVC_SESS_GETLOCK) != 0) {
    // Without the lock the record would interleave with another thread's
    // verbs on the same session: the event is not sent.
    TRACE(TR_EVENT, "HandleEvents: session lock not taken, event %d not logged\n", ev->msgNum);
    return;
  }
  // All three inserts when a later one is present, else the first alone.
  int inserts = ev->insert2 != nullptr || ev->insert3 != nullptr ? 3 : 1;
  calls.logEvent(flags, session, ev->msgNum, inserts, ev->insert1, ev->insert2, ev->insert3);
  if (session != nullptr) calls.lock(session, EVC_SESS_FREELOCK);
}

}  // namespace

void evcSetSessionCalls(evcSessLockFn lock, evcLogEventFn logEvent) {
  if (lock == nullptr || logEvent == nullptr) {
    installed = SessionCalls{};
    return;
  }
  installed = SessionCalls{lock, logEvent};
}

DEventCollector::DEventCollector(Sess_o* session) : events(DataDestructor), session(session) {}

DEventCollector::~DEventCollector() = default;

int DEventCollector::AddEvent(int msgNum, char* insert1, char* insert2, char* insert3) {
  auto* ev = static_cast<DEvent*>(rvqMalloc(sizeof(DEvent), trSrcFile, __LINE__));
  if (ev == nullptr) return RC_NO_MEMORY;
  ev->msgNum = msgNum;
  ev->insert1 = ev->insert2 = ev->insert3 = nullptr;
  if (!copyInsert(insert1, &ev->insert1) || !copyInsert(insert2, &ev->insert2) ||
      !copyInsert(insert3, &ev->insert3) || events.InsertAtBottom(ev) == nullptr) {
    freeEvent(ev);
    return RC_NO_MEMORY;
  }
  return 0;
}

int DEventCollector::AddEvent(int msgNum, char* insert1) {
  return AddEvent(msgNum, insert1, nullptr, nullptr);
}

int DEventCollector::HandleEvents(unsigned char flags) {
  const SessionCalls* calls = installed.logEvent != nullptr ? &installed : nullptr;
  unsigned walked = 0;
  {
    auto* it = new (std::nothrow) DFcgLinkedListIterator(&events);
    if (it == nullptr) return RC_NO_MEMORY;
    for (it->First(); !it->IsDone(); it->Next(), ++walked) {
      auto* ev = static_cast<DEvent*>(it->GetCurrentDataItem());
      if (ev == nullptr || ev->msgNum == 0) continue;
      if (calls != nullptr)
        report(*calls, flags, session, ev);
      else
        TRACE(TR_EVENT, "HandleEvents: no event log, event %d discarded\n", ev->msgNum);
    }
    delete it;  // releases the list
  }
  // Only the events walked go: one appended meanwhile by another thread waits
  // for the next report. Appends go to the bottom, so the walked ones are on top.
  for (unsigned i = 0; i < walked; ++i) {
    DFcgAbstractListItem* top = events.GetItemAt(0);
    if (top == nullptr || !events.DeleteItem(top)) break;
  }
  return 0;
}

void DEventCollector::DataDestructor(void* event) { freeEvent(static_cast<DEvent*>(event)); }
