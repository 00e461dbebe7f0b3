/*
 * Formats catalogue messages and sends their text where the settings direct it. OutMsg and
 * OutMsgNoInserts get an allocated text, hand it to OutText and free it, so OutText must not keep
 * the pointer.
 */
#include "client/adm/admout.h"

#include <cstdarg>
#include <cstdio>

#include "client/adm/admglobals.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"

static const char trSrcFile[] = "admout.cpp";

void OutMsg(int msgNum, int redirectable, ...) {
  va_list args;
  va_start(args, redirectable);
  char* text = nullptr;
  nlvsprintf(text, msgNum, args);
  va_end(args);
  if (text == nullptr) return;
  OutText(text, redirectable, 0);
  rvqFree(text, trSrcFile, __LINE__);
}

void OutMsgNoInserts(int msgNum, int redirectable) {
  char* text = nullptr;
  nlsprintfNoInserts(text, msgNum);
  if (text == nullptr) return;
  OutText(text, redirectable, 0);
  rvqFree(text, trSrcFile, __LINE__);
}

void OutText(const char* text, int redirectable, int convert) {
  (void)convert;
  if (redirectable && redirectlevel >= 0 && !batchRedirectOutput && redirectfileout != nullptr) {
    fputs(text, redirectfileout);
    // Returning here keeps redirected text out of both standard output and outlist.
    return;
  }
  if (!quietmode && !(mode == ADM_MODE_SINGLE && fileout)) {
    fputs(text, stdout);
    fflush(stdout);
  }
  // Outside the test above, so QUIET silences the screen but not the output file.
  if (outlist != nullptr) fputs(text, outlist);
}
