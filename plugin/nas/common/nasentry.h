// The NAS plug-in's exported entry points (C linkage, exported by name).
#pragma once

#include <cstdint>

#include "common/ut/piblocks.h"
#include "common/ut/pinasblk.h"

struct CtrlObject;

#define NAS_EXPORT __attribute__((visibility("default")))

extern "C" {
NAS_EXPORT int piQueryApp(piQueryAppIn_t* in, piQueryAppOut_t* out);
NAS_EXPORT int16_t piNasInit(piNasInitIn_t* in, piNasInitOut_t* out);
NAS_EXPORT void piTerminate();
NAS_EXPORT int16_t piNasOpen(piNasOpenIn_t* in, piNasHandleBlk_t* out);
NAS_EXPORT int16_t piNasClose(piNasHandleBlk_t* in, piNasHandleBlk_t* out);
NAS_EXPORT int16_t piNasSignOnAsAdmin(piNasSignOnAsAdminIn_t* in, piNasSignOnAsAdminOut_t* out);
NAS_EXPORT int16_t piNasSignOnAuthEx(piNasAuthExIn_t* in, piNasAuthExOut_t* out);
NAS_EXPORT int16_t piNasSoAuthResult(piNasAuthExIn_t* in, piNasAuthResultOut_t* out);
NAS_EXPORT int16_t piNasBeginVerifierUpdate(piNasBeginVerUpdIn_t* in, piNasVersionBlk_t* out);
NAS_EXPORT int16_t piNasVerifierUpdate(piNasVerUpdIn_t* in, piNasVersionBlk_t* out);
NAS_EXPORT int16_t piNasBeginQuery(piNasBeginQueryIn_t* in, piNasVersionBlk_t* out);
NAS_EXPORT int16_t piNasGetQueryResp(piNasHandleBlk_t* in, piNasGetQueryRespOut* out);
NAS_EXPORT int16_t piNasEndQuery(piNasHandleBlk_t* in, piNasHandleBlk_t* out);
NAS_EXPORT int16_t piNasSend(piNasSendIn_t* in, piNasSendOut_t* out, piNasCallback_t cb);
NAS_EXPORT int16_t piNasGet(piNasGetIn_t* in, piNasGetOut_t* out, piNasCallback_t cb);
NAS_EXPORT int16_t piNasDelete(piNasDeleteIn_t* in, piNasVersionBlk_t* out);
NAS_EXPORT int16_t piNasLoadToc(piNasLoadTocIn_t* in, piNasLoadTocOut_t* out);
}

// Ends the session of one control object and frees its slot; the caller
// holds the global mutex. 0, or 4106 when the slot cannot be freed.
int cleanUp(uint32_t kvrHandle, uint32_t nasHandle);
// The entry-level checks of an entry that takes a handle: 0 with *c the
// handle's control object, 4106 (traced under the entry's name) or 4103.
int nasCheckHandle(const char* entry, uint32_t handle, CtrlObject* c);
