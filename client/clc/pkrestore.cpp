/*
 * Narrows a restore list to the entries the user picks on the console. pkInitEntries swaps the
 * object's list for a flattened one, in which linked names are entries of their own, and makes a
 * text line for each entry except delta bases. pkPickHandler shows the lines through ProcessPick,
 * has applyMarks turn confirmed marks into done flags, and puts the old list back. Both arrays
 * point to the same entries, so the flags outlive the flattened one.
 */
#include "client/clc/pkrestore.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restorder.h"
#include "common/dc/dclist.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"

namespace {

constexpr int kCancelled = 101;

// Title and column header of each kind (0: none).
struct Heading {
  int kind;
  int title;
  int columns;
  const char* event;  // the retention event the title names
};
constexpr Heading kHeadings[] = {
    {PK_KIND_RESTORE, 11295, 11299, nullptr},
    {PK_KIND_RETRIEVE, 11296, 11298, nullptr},
    {PK_KIND_ARCH_DELETE, 11297, 11298, nullptr},
    {PK_KIND_EXPIRE, 1888, 11299, nullptr},
    {PK_KIND_GROUP_DELETE, 1295, 1893, nullptr},
    {PK_KIND_EVENT_ACTIVATE, 11306, 11298, "ACTIVATE"},
    {PK_KIND_EVENT_HOLD, 11306, 11298, "HOLD"},
    {PK_KIND_EVENT_RELEASE, 11306, 11298, "RELEASE"},
    {PK_KIND_BACKUP_DELETE, 11101, 11299, nullptr},
};

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

// A catalogue text into a header field, cut at its room.
void headerText(char* field, int msg, const char* insert) {
  field[0] = '\0';
  if (msg == 0) return;
  char* text = nullptr;
  if (insert != nullptr)
    nlsprintf(text, msg, insert);
  else
    nlsprintf(text, msg);
  if (text == nullptr) return;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == '\n') --n;
  // The field is one byte longer than PK_HEADER_TEXT, which leaves room for the terminator.
  if (n > PK_HEADER_TEXT) n = PK_HEADER_TEXT;
  memcpy(field, text, n);
  field[n] = '\0';
  dsFree(text);
}

void fillHeader(int kind, pickHeader* header) {
  header->title[0] = header->columns[0] = '\0';
  for (const Heading& h : kHeadings) {
    if (h.kind != kind) continue;
    headerText(header->title, h.title, h.event);
    headerText(header->columns, h.columns, nullptr);
  }
}

bool isBase(const RestEntry_t* e) { return e->isBase != 0; }
// An entry with both flags set counts as a base and gets no line.
bool isDelta(const RestEntry_t* e) { return e->isDeltaPair != 0 && e->isBase == 0; }

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// One entry as a line of kind: a heap text, or null when memory ran out.
char* formatLine(int kind, const RestEntry_t* e) {
  const size_t room =
      strlen(orEmpty(e->place->fs)) + strlen(orEmpty(e->place->hl)) + strlen(orEmpty(e->ll)) + 128;
  // The text must come from malloc because DeletePickArray releases it with free. The extra 128
  // bytes are for the date, size and state columns.
  auto* out = static_cast<char*>(malloc(room));
  if (out == nullptr) return nullptr;
  Attrib attr;
  rlEntryAttrib(e, &attr);
  pkFormatEntry(kind, e->isActive, &attr, "", e->place->fs, e->place->hl, e->ll, out, e->objType);
  return out;
}

// The user's marks onto the entries (in the flattened order the lines were
// made in): an unmarked line's entry is not processed; a delta takes its
// base, which has no line of its own, along.
void applyMarks(RestorePrivObject_t* ro, const pickTextEntry* lines) {
  auto** list = static_cast<RestEntry_t**>(ro->listP);
  const uint32_t count = ro->listCount;
  bool deltas = false;
  uint32_t line = 0;
  for (uint32_t i = 0; i < count; ++i) {
    RestEntry_t* e = list[i];
    if (isBase(e)) continue;
    const int skip = lines[line++].selected ? 0 : 1;
    e->done = skip;
    if (!isDelta(e) || ro->dcListP == nullptr) continue;
    deltas = true;
    ro->dcListP->synchEntry(ro->dcListP, e->versId, skip);
    // The search starts behind the delta, so it relies on the base being sorted after it.
    // baseLinked keeps a base already taken from being matched by a second delta.
    for (uint32_t m = i + 1; m < count; ++m) {
      RestEntry_t* b = list[m];
      if (isBase(b) && !b->baseLinked && b->versId == rlPairVersId(e)) {
        b->done = skip;
        b->baseLinked = 1;
        break;
      }
    }
  }
  if (deltas)
    for (uint32_t i = 0; i < count; ++i) list[i]->baseLinked = 0;
}

}  // namespace

// Gives the number of lines, 0 when there is nothing to show, or -1 when memory ran out. The
// flattened array may already be in ro->listP in all three cases, so the caller must save the old
// list first and put it back afterwards.
int pkInitEntries(void* rObj, int kind, char* unused, pickTextEntry** linesOut,
                  pickHeader* header) {
  (void)unused;
  *linesOut = nullptr;
  RestorePrivObject_t* ro = obj(rObj);
  rpSortUnique(ro);
  const uint32_t total = ro->listCount + ro->linkCount;
  if (total == 0 || ro->listP == nullptr) return 0;

  auto** own = static_cast<RestEntry_t**>(ro->listP);
  auto** flat = new (std::nothrow) RestEntry_t*[total];
  if (flat == nullptr) return -1;
  uint32_t n = 0;
  bool linked = false;
  // An entry with two later names fills three places. The test against total keeps the writes
  // inside the array.
  for (uint32_t i = 0; i < ro->listCount; ++i)
    for (RestEntry_t* e = own[i]; e != nullptr && n < total; e = e->nextLink) {
      linked = linked || e != own[i];
      flat[n++] = e;
    }
  ro->listP = flat;
  ro->listCount = n;
  // Without a hard link's later names the flattened list is the sorted one.
  if (linked) rpSortUnique(ro);
  fillHeader(kind, header);

  int lineCount = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (!isBase(flat[i])) ++lineCount;
  if (lineCount == 0) return 0;
  auto* lines =
      static_cast<pickTextEntry*>(calloc(static_cast<size_t>(lineCount), sizeof(pickTextEntry)));
  if (lines == nullptr) return -1;
  int made = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (isBase(flat[i])) continue;
    lines[made].text = formatLine(kind, flat[i]);
    if (lines[made].text == nullptr) {
      DeletePickArray(lines, lineCount);
      return -1;
    }
    ++made;
  }
  *linesOut = lines;
  return lineCount;
}

int pkPickHandler(void* data, char* title, int kind) {
  RestorePrivObject_t* ro = obj(data);
  if (ro == nullptr) return 0;
  void* const own = ro->listP;
  const uint32_t ownCount = ro->listCount;
  auto putBack = [&] {
    // If the list was not swapped there is nothing to delete; the entries themselves are not freed
    // here.
    if (ro->listP != own) delete[] static_cast<RestEntry_t**>(ro->listP);
    ro->listP = own;
    ro->listCount = ownCount;
  };
  pickTextEntry* lines = nullptr;
  pickHeader header{};
  const int count = pkInitEntries(ro, kind, title, &lines, &header);
  if (count <= 0) {
    putBack();
    // Nothing to choose from is not a cancellation, so it returns 0 like a confirmed pick.
    return count == 0 ? 0 : RC_NO_MEMORY;
  }
  const int result = ProcessPick(lines, count, &header, PK_SCROLL_PICK, 0);
  // This has to run before putBack, because the line numbers match the flattened list and not the
  // old one.
  if (result == 1) applyMarks(ro, lines);
  putBack();
  DeletePickArray(lines, count);
  // ProcessPick also gives 0 when the screen is too small or the input has ended, so both count as
  // cancelled.
  return result == 1 ? 0 : kCancelled;
}
