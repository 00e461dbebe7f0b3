// The way into and out of every exported call of the interface library: the
// entry trace, the calling thread's instrumentation category for the call's
// work and, however the call ends, the exit trace with its code and the
// category back to the time spent in the application.
#pragma once

#include "api/common/rvqapi.h"
#include "common/thrd/instr.h"
#include "common/unx/trseam.h"

namespace apicall {

// Calls whose body writes an entry trace of its own say so.
enum class Entry { traced, own };

inline void enter(const char* name, Entry entry, categories work) {
  static const char trSrcFile[] = "apicall.h";
  if (entry == Entry::traced) TRACE(TR_API, "%s ENTRY:\n", name);
  instrObj.chgCategory(work);
}

inline void leave(const char* name, int rc) {
  static const char trSrcFile[] = "apicall.h";
  TRACE(TR_API, "%s EXIT: rc = >%d<.\n", name, rc);
  instrObj.chgCategory(instrWaitingOnApp);
}

}  // namespace apicall

// Runs body, an exported call's work returning its code, between the entry
// and the exit.
template <typename Body>
kvrRC apiCall(const char* name, Body&& body, apicall::Entry entry = apicall::Entry::traced,
              categories work = instrAPIMisc) {
  apicall::enter(name, entry, work);
  const int rc = body();
  apicall::leave(name, rc);
  return static_cast<kvrRC>(rc);
}
