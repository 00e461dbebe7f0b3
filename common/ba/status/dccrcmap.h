// The return-code-to-message map: the catalogue message that tells a user
// about a return code of the shared numbering. Called by every front end, the
// status handlers and the units that show a failure; the table is constant,
// so no lock.
#pragma once

class DccRCMap {
 public:
  DccRCMap() = delete;

  // The message number for rc. An unknown code (0 among them) issues message
  // 11573 with the code to the error log and gives 11574.
  static unsigned short ccMap(int rc);
};
