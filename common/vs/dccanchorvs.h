// DccAnchorVS: the virtual server's own anchor (GvsAnchorP), made and
// destroyed with the server's singleton; pointer slot 0 holds its policy
// object. No lock: stored before the server's threads run.
#pragma once

#include "common/unx/anchor.h"

class DccAnchorVS : public DccAnchor {
 public:
  DccAnchorVS() = default;
};

// Pointer slot of the virtual server's policy object.
constexpr unsigned VS_ANCHOR_POLICY = 0;

// Null while no virtual server exists.
extern DccAnchorVS* GvsAnchorP;
