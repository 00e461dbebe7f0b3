#include "common/ba/objects/piobjects.h"

// The image, NAS and mail-server objects and their calls live in imgobj.cpp,
// nasobj.cpp and mvxobj.cpp; this unit keeps the header's own checks.
