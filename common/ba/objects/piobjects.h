// The plug-in objects the restore engine drives for image, NAS and
// mail-server requests (rpimage.h): the image object, the NAS object and the
// mail-server object: imgobj.h's, nasobj.h's and mvxobj.h's. No lock: an
// object belongs to the one consumer thread that made it.
#pragma once

#include <cstdint>

#include "common/ba/objects/imgobj.h"
#include "common/ba/objects/mvxobj.h"
#include "common/ba/objects/nasobj.h"
#include "common/ba/restore/restobj.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;
struct corrSTable_t;
struct LinkedList_t;

struct imageObject_t;
struct nasObject_t;

// Hands the restore engine the calls on these objects its image, NAS and
// mail-server restores make (rpSetPluginCalls); run once at start-up.
void piInstallRestoreCalls();
