// The timer file the scheduler trades with the acceptor daemon.
//
// Daemon form, read here: one line of blank-separated tokens, no line end:
//   ["EXECUTE"] "PROMPTED" <port> <address>
// Scheduler form, written here: seven lines, each ended by a line feed:
//   1  "VALID"
//   2  "PROMPTED " or the sleep in minutes, then " EXECUTE" when the daemon is
//      to start the scheduler with EXECUTE next
//   3  schedule name   4  action name   5  objects   6  options
//   7  start time, one blank, start date (the client's formats)
//
// The file lies in a directory others may write and the scheduler runs as
// root: it is opened without following a link, and one that is not a regular
// file of the scheduler's own user is refused.
#include <errno.h>
#include <fcntl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/clc/schedobj.h"
#include "common/opt/clientopt.h"
#include "common/unx/psfile.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/errlog.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "schedtimer.cpp";

namespace {

constexpr unsigned kFirstTokenRead = 9;
constexpr unsigned kLineRead = 3584;

// Opens the timer file under the rules above: the stream, or null with errno
// set (EPERM for a file of another kind or owner).
FILE* openTimerFile(const char* name, bool write) {
  return write ? psOpenOwnStream(name, O_WRONLY | O_CREAT | O_TRUNC, "w", 0600)
               : psOpenOwnStream(name, O_RDONLY, "r");
}

// The next blank-delimited token of *cursor into out (size bytes, cut).
void nextToken(const char** cursor, char* out, size_t size) {
  const char* p = *cursor;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  size_t n = 0;
  while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) {
    if (n + 1 < size) out[n++] = *p;
    ++p;
  }
  out[n] = '\0';
  *cursor = p;
}

}  // namespace

int UseExternalTimer(SchedObj_t* obj, char* timerFile) {
  privSched_tag* priv = obj->privData;
  if (psStoreSchedIDforCad() != 0) return -1;
  priv->useExternalTimer = 1;
  free(priv->timerFileName);
  priv->timerFileName = strdup(timerFile);
  priv->executeNow = 0;
  if (priv->timerFileName == nullptr) return -1;
  FILE* f = openTimerFile(timerFile, false);
  if (f == nullptr) {
    const int err = errno;
    TRLOG(TR_CADSCHED, "UseExternalTimer:  Unable to open timer file '%s', errno=%d, error:%s\n",
          timerFile, err, strerror(err));
    return -1;
  }
  openSchedLog(optionsP, 0);
  LogSchedMsg(const_cast<char*>("The Scheduler is under the control of the KVR Scheduler Daemon\n"));
  char first[kFirstTokenRead + 1];
  if (fgets(first, sizeof first, f) == nullptr) {
    const int err = errno;
    TRLOG(TR_CADSCHED, "UseExternalTimer:  Unable to read timer file '%s',errno=%d, error:%s\n",
          timerFile, err, strerror(err));
    fclose(f);
    return -1;
  }
  fclose(f);
  // A longer first token keeps more than EXECUTE's seven characters of the
  // nine read, so it never compares equal.
  const char* cur = first;
  char token[kFirstTokenRead + 1];
  nextToken(&cur, token, sizeof token);
  for (char* p = token; *p != '\0'; ++p)
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  if (strcmp(token, "EXECUTE") == 0) priv->executeNow = 1;
  return 0;
}

int ReadSocketDetails(const char* timerFile, char* hlAddress, char* llAddress) {
  FILE* f = openTimerFile(timerFile, false);
  if (f == nullptr) {
    const int err = errno;
    TRLOG(TR_CADSCHED, "ReadSocketDetails:  Unable to open timer file '%s', errno=%d, error:%s\n",
          timerFile, err, strerror(err));
    return -1;
  }
  char line[kLineRead];
  if (fgets(line, sizeof line, f) == nullptr) {
    const int err = errno;
    TRLOG(TR_CADSCHED, "ReadSocketDetails:  Unable to read timer file '%s', errno=%d, error:%s\n",
          timerFile, err, strerror(err));
    fclose(f);
    return -1;
  }
  fclose(f);
  const char* cur = line;
  char token[kLineRead];
  nextToken(&cur, token, sizeof token);
  if (strcmp(token, "EXECUTE") == 0) nextToken(&cur, token, sizeof token);
  if (strcmp(token, "PROMPTED") != 0) return -1;
  nextToken(&cur, llAddress, SCHED_LL_ADDRESS_SIZE);
  nextToken(&cur, hlAddress, SCHED_HL_ADDRESS_SIZE);
  return 0;
}

void HandleWriteSleep(privSched_tag* priv, schedState_t* next) {
  *next = schedStop;
  const char* name = priv->timerFileName != nullptr ? priv->timerFileName : "";
  FILE* f = openTimerFile(name, true);
  if (f == nullptr) {
    const int err = errno;
    TRLOG(TR_CADSCHED, "HandleWriteSleep:  Unable to create timer file '%s', errno=%d, error:%s\n",
          name, err, strerror(err));
    return;
  }
  const ScheduledCmd& c = priv->cmd;
  char date[DATE_TEXT_SIZE] = "", time[TIME_TEXT_SIZE] = "";
  dateFmt(&c.startDateToken, date, time);
  bool failed = fprintf(f, "%s\n", "VALID") <= 0;
  if (priv->agreedMode == SCHED_MODE_PROMPTED)
    failed |= fprintf(f, "%s ", "PROMPTED") <= 0;
  else
    failed |= fprintf(f, "%lu", static_cast<unsigned long>(priv->sleepMinutes)) < 0;
  failed |= (priv->executeNow ? fprintf(f, " %s\n", "EXECUTE") : fprintf(f, "\n")) <= 0;
  int sum = 0;
  for (int n : {fprintf(f, "%s\n", c.schedName), fprintf(f, "%s\n", c.actionName),
                fprintf(f, "%s\n", c.objects), fprintf(f, "%s\n", c.options),
                fprintf(f, "%s %s\n", time, date)})
    sum = n < 0 || sum < 0 ? -1 : sum + n;
  if (fflush(f) != 0) failed = true;
  if (failed || sum < 0) {
    const int err = errno;
    TRLOG(TR_CADSCHED, "HandleWriteSleep: Error writing timer file '%s', errno=%d, error:%s\n",
          name, err, strerror(err));
  }
  fclose(f);
}
