#include "common/dc/dcemit.h"

#include <memory>
#include <new>

#include "common/dc/dcdeltafile.h"
#include "common/dc/dchpcp.h"
#include "common/unx/rcodes.h"

namespace {

// A writer over the descriptor for one command: its buffer is written out
// before the call returns, so commands of several calls keep their order.
template <typename Write>
int withWriter(int deltaFile, Write write) {
  if (deltaFile < 0) return RC_INVALID_PARM;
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
  if (obj->priv->windowLen > 0) settings.windowLength = static_cast<unsigned>(obj->priv->windowLen);
  if (obj->priv->diffHashSize > 0)
    settings.hashTableSize = static_cast<unsigned>(obj->priv->diffHashSize);
  return dcHPCPDiff(&settings, basePath, newPath, deltaPath);
}
