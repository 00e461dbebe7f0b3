/*
 * Filters trace lines by the switches held in the global image object and passes those that are on
 * to the interface library. Until that object exists, the filtered calls drop their lines
 * silently.
 */
#include "plugin/image/common/imgtrace.h"

#include <cstdarg>
#include <cstdio>

#include "api/common/rvqapi.h"
#include "plugin/image/common/imgctrl.h"

void imgTrace(unsigned kvrHandle, const char* text, int which) {
  if (!text || !piImgglobalObjP || which < 0 || which > 3) return;
  piImgTraceFlags_t f = piImgglobalObjP->GetImgTrace();
  if (!f.flag[which]) return;
  kvrTraceExIn_t in{};
  in.stVersion = 1;
  in.handle = kvrHandle;
  in.text = const_cast<char*>(text);
  in.traceOn = f.flag[which];
  kvrTraceEx(&in);
}

void imgTracef(unsigned kvrHandle, int which, const char* fmt, ...) {
  if (!piImgglobalObjP || which < 0 || which > 3) return;
  // Tested before formatting, so a switch that is off costs no formatting. Lines over 2047
  // characters are cut.
  if (!piImgglobalObjP->GetImgTrace().flag[which]) return;
  char line[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  imgTrace(kvrHandle, line, which);
}

void imgTraceLine(unsigned kvrHandle, const char* text, int which) {
  // Application lines bypass the image switches and the global object, so they can be traced
  // before that object exists.
  if (which == PI_IMG_TR_APPL)
    kvrTrace(kvrHandle, const_cast<char*>(text));
  else
    imgTrace(kvrHandle, text, which);
}

void imgTraceOnFlags() {
  // Each line passes through its own switch, so only the switches that are on announce themselves.
  imgTrace(0, "imgTraceOnFlags(): TR_APPL is ON", PI_IMG_TR_APPL);
  imgTrace(0, "imgTraceOnFlags(): TR_IMAGE is ON", PI_IMG_TR_IMAGE);
  imgTrace(0, "imgTraceOnFlags(): TR_IMAGE_THREAD is ON", PI_IMG_TR_THREAD);
  imgTrace(0, "imgTraceOnFlags(): TR_IMAGE_DETAIL is ON", PI_IMG_TR_DETAIL);
}

int imgCheckNullPter(const char* where, unsigned line, void** p, const char* name) {
  if (p && *p) return 0;
  char text[512];
  snprintf(text, sizeof text, "%s(%d): %s is NULL", where, int(line), name);
  kvrTrace(0, text);
  return -1;
}
