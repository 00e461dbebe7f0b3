/*
 * Opens the preview file, making its missing directories if the first try fails, writes the date
 * and heading lines, and closes the file again.
 */
#include "common/ba/preview.h"

#include <fcntl.h>

#include <cstring>

#include "common/nls/nlprint.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/ut/dlogfile.h"
#include "common/ut/nfdate.h"

namespace {

FILE* openPreview(const char* name) {
  return psOpenStream(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, "w");
}

}  // namespace

int previewFileOpen(char* name, FILE** out) {
  *out = nullptr;
  FILE* f = openPreview(name);
  if (f == nullptr) {
    char* slash = strrchr(name, '/');
    // A slash at index 0 means the parent is the root, so there is nothing to make. For
    // "/a/b/p.txt" the name is cut to "/a/b" for the build, then made whole for the second open
    // and the message.
    if (slash != nullptr && slash != name) {
      *slash = '\0';
      const int built = DLogFile::utBuildPath(name);
      *slash = '/';
      if (built == 0) f = openPreview(name);
    }
  }
  if (f == nullptr) {
    nlprintf(MSG_PREVIEW_OPEN_FAILED, name);
    return RC_SYSTEM_RESOURCE;
  }
  nfDate now{};
  dateLocal(&now);
  char dateText[DATE_TEXT_SIZE + 1] = {};
  char timeText[TIME_TEXT_SIZE + 1] = {};
  dateFmt(&now, dateText, timeText);
  nlfprintf(f, MSG_PREVIEW_DATE, dateText, timeText);
  nlfprintf(f, MSG_PREVIEW_HEADINGS);
  *out = f;
  return 0;
}

// Clearing the caller's pointer makes a second close do nothing.
void previewFileClose(FILE** f) {
  if (f != nullptr && *f != nullptr) {
    fclose(*f);
    *f = nullptr;
  }
}
