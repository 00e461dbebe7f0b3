// The administrative client's login hook. The administrator's prompts are
// not asked yet: every login type answers 0.
#include "common/unx/clhooks.h"
#include "common/ut/loginrec.h"

int gsLoginCallback(unsigned short loginType, loginStruct_t* login) {
  (void)loginType, (void)login;
  return 0;
}
