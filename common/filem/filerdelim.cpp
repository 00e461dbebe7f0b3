#include "common/filem/filerdelim.h"

#include <string>

#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

// The platform's hard-link test: no object of this platform is skipped as a
// further link of one already handled.
int isHardLink(fileSpec_t*, LinkedList_t*) { return 0; }

}  // namespace

int CheckRedundancy(fileSpec_t* spec, LinkedList_t* list) {
  if (!spec) return RC_INVALID_PARM;
  if (list) {
    std::string key = std::string(spec->hl ? spec->hl : "") + (spec->ll ? spec->ll : "");
    if (list->llFindItem(list, const_cast<char*>(key.c_str()), ListSearchForString))
      return RC_SKIP_REDUNDANT;
  }
  return isHardLink(spec, list);
}
