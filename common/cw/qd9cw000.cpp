#include "common/cw/cwapp.h"

int qd9cw000_cwInitialize(optionEntryCW**, char*, char*) { return 0; }
int qd9cw000_cwRefreshValues(Sess_o*, optionEntryCW*, optionEntryCW*, char*) { return 0; }
int qd9cw000_cwValidateValue(Sess_o*, optionEntryCW*, optionValue*, optionEntryCW*, char*) {
  return 0;
}
int qd9cw000_cwPerformWizardAction(Sess_o*, optionEntryCW*, char*) { return 0; }
