// The message number the agent logs and shows for one of its return codes:
// its own table first, then the common map (which also raises the process
// return code by that message's severity). The table is constant; no lock.
#pragma once

unsigned short diMap(int rc);
