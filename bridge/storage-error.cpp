/*
 * Forwards to getError, so callers get whatever that function returns.
 */
#include "bridge/gles3-export.h"

namespace bridge {

int storageError() { return getError(); }

} // namespace bridge
