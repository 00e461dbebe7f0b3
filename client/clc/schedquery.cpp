// QUERY SCHEDULE: the node's schedules as the server holds them, one block
// of catalogue messages each, and the builders of the interval, day, date
// and bit-map texts the blocks show.
#include "client/clc/schedquery.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/clc/schedobj.h"
#include "common/com/session.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "schedquery.cpp";

namespace {

constexpr int kMsgWrongAction = 7422;
constexpr int kMsgNoSchedules = 11273;
constexpr int kMsgOtherUnit = 11039;
constexpr int kMsgNoDate = 11040;
constexpr int kMsgDayAny = 11059;
constexpr int kMsgDayOther = 11062;
constexpr int kMsgMonthOther = 11601;
constexpr int kMsgWeekOther = 11602;

// The catalogue text of msgNum, empty when it has none.
std::string text(int msgNum) {
  char* t = nullptr;
  nlsprintf(t, msgNum);
  if (t == nullptr) return "";
  std::string s(t);
  rvqFree(t, trSrcFile, __LINE__);
  return s;
}

char* put(char* out, const std::string& s) {
  // Builders write into the caller's buffer; every text they build is short.
  memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

bool bitSet(const unsigned char* map, unsigned bit) {
  return (map[bit / 8] & (0x80 >> (bit % 8))) != 0;
}

// Joins the texts of the set bits below bits with ", ".
template <typename Word>
char* joinBits(const unsigned char* map, unsigned bits, Word word, char* out) {
  std::string s;
  for (unsigned b = 0; b < bits; ++b) {
    if (!bitSet(map, b)) continue;
    if (!s.empty()) s += ", ";
    s += word(b);
  }
  return put(out, s);
}

struct UnitWords {
  int singular, plural;
};
constexpr UnitWords kUnits[] = {{11063, 11065}, {11066, 11068}, {11069, 11071},
                                {11072, 11048}, {11049, 11051}, {11052, 11031},
                                {11032, 11034}, {11037, 11037}, {11035, 11035}};

constexpr int kDayMsgs[] = {11058, 11023, 11053, 11054, 11055, 11056, 11057};

void printStartIn(unsigned minutes) {
  if (minutes < 60) {
    if (minutes == 1)
      nlprintf(11260);
    else
      nlprintf(11261, minutes);
    return;
  }
  const unsigned hours = minutes / 60, rest = minutes % 60;
  if (hours == 1)
    nlprintf(11277);
  else
    nlprintf(11278, hours);
  if (rest == 0)
    nlprintf(11281);
  else if (rest == 1)
    nlprintf(11279);
  else
    nlprintf(11280, rest);
}

}  // namespace

char* showInterval(int count, csTimeUnits units, int, char* out) {
  const unsigned u = units;
  if (u == 7 || u == 8) return put(out, text(kUnits[u].singular));
  if (u > 8) {
    snprintf(out, 64, "%s%d)", text(kMsgOtherUnit).c_str(), static_cast<int>(u));
    return out;
  }
  const std::string word = text(count == 1 ? kUnits[u].singular : kUnits[u].plural);
  snprintf(out, 64, count == 1 && u >= 3 ? "%d %s  " : "%d %s ", count, word.c_str());
  return out;
}

char* showDayOfWeek(csDayOfWeek day, char* out) {
  int msg = kMsgDayOther;
  if (day <= 6)
    msg = kDayMsgs[day];
  else if (day >= 99 && day <= 101)
    msg = kMsgDayAny + static_cast<int>(day - 99);
  return put(out, text(msg));
}

char* CsShowDate(nfDate date, char* out) {
  const unsigned year = static_cast<unsigned>(date.year[0]) << 8 | date.year[1];
  if (year == 0 || year == 0xFFFF) return put(out, text(kMsgNoDate));
  snprintf(out, 32, "%02d/%02d/%4d %02d:%02d", date.mon, date.day, year, date.hour, date.min);
  return out;
}

char* GetMonthsFromBitmap(unsigned char* map, char* out) {
  return joinBits(map, 13, [](unsigned b) {
    if (b == 0) return text(kMsgDayAny);
    if (b <= 8) return text(11222 + static_cast<int>(b) - 1);
    if (b <= 12) return text(11351 + static_cast<int>(b) - 9);
    return text(kMsgMonthOther);
  }, out);
}

char* GetDaysOfWeekFromBitmap(unsigned char* map, char* out) {
  return joinBits(map, 10, [](unsigned b) {
    if (b <= 2) return text(kMsgDayAny + static_cast<int>(b));
    return text(kDayMsgs[b - 3]);
  }, out);
}

char* GetWeeksOfMonthFromBitmap(unsigned char* map, char* out) {
  return joinBits(map, 6, [](unsigned b) {
    if (b == 0) return text(kMsgDayAny);
    if (b <= 5) return text(11590 + static_cast<int>(b) - 1);
    return text(kMsgWeekOther);
  }, out);
}

char* GetDaysOfMonthFromBitmap(unsigned char* map, char* out) {
  return joinBits(map, 63, [](unsigned b) {
    if (b == 0) return text(kMsgDayAny);
    return std::to_string(b < 32 ? static_cast<int>(b) - 32 : static_cast<int>(b) - 31);
  }, out);
}

void DisplaySched(ScheduleEntry* e) {
  const bool enhanced = e->schedStyle != 0;
  char buf[512];
  nlprintf(11254, e->schedName);
  nlprintf(11255, e->description);
  nlprintf(11598, text(enhanced ? 11600 : 11599).c_str());
  nlprintf(11256, e->actionName);
  nlprintf(11257, e->options);
  nlprintf(11258, e->objects);
  nlprintf(11259, static_cast<unsigned>(e->priority));
  printStartIn(e->startAttempt);
  nlprintf(11262, showInterval(static_cast<int>(e->duration), e->durUnits, 1, buf));
  if (!enhanced) {
    nlprintf(11263, showInterval(static_cast<int>(e->period), e->perUnits, 1, buf));
    nlprintf(11264, showDayOfWeek(e->dayOfWeek, buf));
    nlprintf(11597, "");
    nlprintf(11596, "");
    nlprintf(11595, "");
  } else {
    nlprintf(11263, "");
    nlprintf(11264, GetDaysOfWeekFromBitmap(e->dayOfWeekMap, buf));
    nlprintf(11597, GetMonthsFromBitmap(e->monthMap, buf));
    nlprintf(11596, GetDaysOfMonthFromBitmap(e->dayOfMonthMap, buf));
    nlprintf(11595, GetWeeksOfMonthFromBitmap(e->weekOfMonthMap, buf));
  }
  nlprintf(11265, CsShowDate(e->expireDate, buf));
}

int QuerySchedules(Sess_o* session) {
  int rc = CheckSession(session, SESS_CHECK_ONLY);
  if (rc == 0) rc = cuBeginTxn(session);
  if (rc == 0) rc = cuRequestScheds(session);
  if (rc != 0) return rc == RC_FINISHED ? 0 : -1;
  ScheduleEntry entry;
  bool shown = false;
  for (;;) {
    memset(&entry, 0, sizeof entry);
    rc = cuReceiveScheds(session, &entry);
    if (rc != 0) break;
    DisplaySched(&entry);
    shown = true;
  }
  if (rc == RC_FINISHED) {
    if (!shown) nlprintf(kMsgNoSchedules);
    return 0;
  }
  if (rc == RC_SCHED_BAD_ACTION) {
    nlprintf(kMsgWrongAction, entry.action, entry.schedName);
    // The rest of the list is still on its way: read to its end, so that the
    // session's next exchange does not take it for its own answer.
    const int drained = cuFlushServerStream(session);
    if (drained != 0)
      TRACE(TR_SCHED, "QuerySchedules: the list could not be read to its end (%d)\n", drained);
  }
  return -1;
}
