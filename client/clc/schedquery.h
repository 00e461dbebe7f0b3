// The schedule display of QUERY SCHEDULE and its text builders. Called by the
// QUERY handler and the scheduler object; no lock. Every word comes from the
// message catalogue; out buffers hold at least 512 bytes.
#pragma once

#include "common/cu/cusched.h"
#include "common/ut/nfdate.h"

using csTimeUnits = unsigned;  // 0 to 8 named, others shown by number
using csDayOfWeek = unsigned;  // 0 to 6, 99 to 101

char* showInterval(int count, csTimeUnits units, int longFormat, char* out);
char* showDayOfWeek(csDayOfWeek day, char* out);
char* CsShowDate(nfDate date, char* out);
// Bit maps are read most significant bit first.
char* GetMonthsFromBitmap(unsigned char* map, char* out);
char* GetDaysOfWeekFromBitmap(unsigned char* map, char* out);
char* GetWeeksOfMonthFromBitmap(unsigned char* map, char* out);
char* GetDaysOfMonthFromBitmap(unsigned char* map, char* out);
void DisplaySched(ScheduleEntry* entry);
