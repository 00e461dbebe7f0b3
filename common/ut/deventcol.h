// DEventCollector: numbered events with text inserts, collected while the
// backup walk reads directories and then reported one by one to the server's
// event log. Adding and reporting take the event list's lock; each report
// also holds the session's lock, through the session calls installed below.
#pragma once

#include "common/ut/dfcglist.h"

struct Sess_o;

// The session layer's calls a report needs, installed by that layer: the
// session lock (with the lock kinds below) and the event log of catalogue
// message msgNum with its first `inserts` inserts (1 or 3; the others are
// null): the layer passes exactly that many on to its variadic event call.
constexpr int EVC_SESS_GETLOCK = 1;
constexpr int EVC_SESS_FREELOCK = 3;
using evcSessLockFn = int (*)(Sess_o* session, int lockType);
using evcLogEventFn = int (*)(unsigned char flags, Sess_o* session, int msgNum, int inserts,
                              const char* insert1, const char* insert2, const char* insert3);
// Called before other threads run. Both or none: a null in either removes
// the calls. Without them no event can be reported, and HandleEvents
// discards the events (traced under EVENT) rather than let them pile up.
void evcSetSessionCalls(evcSessLockFn lock, evcLogEventFn logEvent);

// One collected event; the inserts are owned copies or null.
struct DEvent {
  int msgNum;
  char* insert1;
  char* insert2;
  char* insert3;
};

class DEventCollector {
 public:
  // session is borrowed and may be null (events are then logged without one).
  explicit DEventCollector(Sess_o* session);
  DEventCollector(const DEventCollector&) = delete;
  DEventCollector& operator=(const DEventCollector&) = delete;
  virtual ~DEventCollector();

  // Appends an event with copies of the inserts (each may be null); 102 when
  // memory is short or the list refuses it (nothing is appended), else 0.
  virtual int AddEvent(int msgNum, char* insert1, char* insert2, char* insert3);
  virtual int AddEvent(int msgNum, char* insert1);
  // Logs every event but those numbered 0 with flags, each under the session's
  // lock, and deletes the events reported: 102 when the walk cannot start,
  // else 0 (the log calls' results are not looked at).
  virtual int HandleEvents(unsigned char flags);

  // Item destructor of the list: frees the inserts and the event.
  static void DataDestructor(void* event);

 private:
  DFcgLinkedList events;  // of DEvent*, owned
  Sess_o* session;        // borrowed; may be null
};
