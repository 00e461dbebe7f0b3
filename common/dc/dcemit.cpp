/*
 * Writes single delta commands to a descriptor, each through a short-lived writer that is flushed
 * before the call returns, so the order of calls is the order in the file. The header is not
 * written by these calls. The fixup queue delays one COPY so that the next may absorb it. A caller
 * must therefore flush the queue before it emits an ADD or END directly, or the held COPY lands
 * behind them. The byte differencer stands apart: it takes paths and produces a whole delta file.
 */
#include "common/dc/dcemit.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/dc/dcdeltafile.h"
#include "common/dc/dchpcp.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"

namespace {

// A writer over the descriptor for one command: its buffer is written out
// before the call returns, so commands of several calls keep their order.
template <typename Write>
int withWriter(int deltaFile, Write write) {
  if (deltaFile < 0) return RC_INVALID_PARM;
  // The writer contains its 64 KiB buffer, so it is allocated on the heap rather than placed on
  // the stack.
  std::unique_ptr<DcDeltaWriter> w(new (std::nothrow) DcDeltaWriter(deltaFile));
  if (!w) return RC_NO_MEMORY;
  int rc = write(*w);
  return rc != 0 ? rc : w->flush();
}

}  // namespace

int dcEmitAdd(dcObject* obj, unsigned offset, unsigned length, const unsigned char* data,
              int deltaFile) {
  if (!obj || (!data && length)) return RC_INVALID_PARM;
  return withWriter(deltaFile, [&](DcDeltaWriter& w) { return w.add(data + offset, length); });
}

int dcEmitCopy(dcObject* obj, unsigned long long baseOffset, unsigned length, int deltaFile) {
  if (!obj) return RC_INVALID_PARM;
  return withWriter(deltaFile, [&](DcDeltaWriter& w) { return w.copy(baseOffset, length); });
}

int dcEmitEnd(dcObject* obj, int deltaFile) {
  if (!obj) return RC_INVALID_PARM;
  return withWriter(deltaFile, [](DcDeltaWriter& w) { return w.end(); });
}

int dcObjHPCPDiff(dcObject* obj, const char* basePath, const char* newPath, const char* deltaPath) {
  if (!obj || !obj->priv) return RC_INVALID_PARM;
  dcDiffSettings settings;
  // A value of 0 or less leaves the setting as dcDiffSettings constructs it.
  if (obj->priv->windowLen > 0) settings.windowLength = static_cast<unsigned>(obj->priv->windowLen);
  if (obj->priv->diffHashSize > 0)
    settings.hashTableSize = static_cast<unsigned>(obj->priv->diffHashSize);
  return dcHPCPDiff(&settings, basePath, newPath, deltaPath);
}

int dcInitFixup(dcObject* obj, fixupQueue** queue) {
  if (!obj || !queue) return RC_INVALID_PARM;
  *queue = static_cast<fixupQueue*>(dsCalloc(1, sizeof(fixupQueue)));
  // Zeroed memory would read as a held ADD, since DC_FIXUP_ADD is 0, so the kind has to be set
  // explicitly.
  if (!*queue) return RC_NO_MEMORY;
  (*queue)->kind = DC_FIXUP_NONE;
  return 0;
}

// A command still held is dropped, not written; dcFlushFixup has to come first.
int dcTerminateFixup(dcObject* obj, fixupQueue* queue) {
  if (!obj) return RC_INVALID_PARM;
  if (queue) dsFree(queue);
  return 0;
}

int dcFlushFixupEntry(dcObject* obj, fixupQueue* queue, const unsigned char* newData,
                      int deltaFile) {
  if (!obj || !queue) return RC_INVALID_PARM;
  int rc = 0;
  if (queue->kind == DC_FIXUP_COPY)
    rc = dcEmitCopy(obj, queue->offset, queue->length, deltaFile);
  else if (queue->kind == DC_FIXUP_ADD)
    rc = dcEmitAdd(obj, queue->offset, queue->length, newData, deltaFile);
  // The queue is emptied even when the write failed, so the command is not tried again.
  queue->kind = DC_FIXUP_NONE;
  return rc;
}

int dcFlushFixup(dcObject* obj, fixupQueue* queue, const unsigned char* newData, int deltaFile) {
  if (!obj || !queue) return RC_INVALID_PARM;
  return queue->kind == DC_FIXUP_NONE ? 0 : dcFlushFixupEntry(obj, queue, newData, deltaFile);
}

int dcCacheCommand(dcObject* obj, unsigned char kind, unsigned baseOffset, unsigned length,
                   unsigned newPosition, const unsigned char* newData,
                   const unsigned char* baseData, int deltaFile, fixupQueue* queue) {
  if (!obj || !queue || !baseData || kind != DC_FIXUP_COPY) return RC_INVALID_PARM;
  if (queue->kind == DC_FIXUP_COPY) {
    const unsigned held = queue->length;
    // Commands reach the queue only between flushes, so the held COPY ends
    // where the new one starts in the new file: its bytes may come from just
    // before the new base range instead.
    if (held <= baseOffset &&
        memcmp(baseData + baseOffset - held, baseData + queue->offset, held) == 0) {
      // The length test above keeps the subtraction from wrapping. With base offset 100, length 50
      // held for position 0, a new COPY of 30 bytes from 400 at position 50 joins if base[350,
      // 400) equals base[100, 150): the queue then holds offset 350, length 80, position 0.
      queue->offset = baseOffset - held;
      queue->length = length + held;
      queue->position = newPosition - held;
      return 0;
    }
  }
  if (queue->kind != DC_FIXUP_NONE) {
    if (int rc = dcFlushFixupEntry(obj, queue, newData, deltaFile)) return rc;
  }
  queue->kind = DC_FIXUP_COPY;
  queue->offset = baseOffset;
  queue->length = length;
  queue->position = newPosition;
  return 0;
}
