// Stands in for the bridge's check after storage is made, so that a test can
// make any one storage fail as GL does when its memory runs out.
#include "failing-storage.h"

#include "bridge/gles3-export.h"

namespace {

long countdown = -1;
bool failed = false;

} // namespace

namespace testsupport {

void failStorageAfter(long count)
{
    countdown = count;
    failed = false;
}

bool storageFailed() { return failed; }

} // namespace testsupport

int bridge::storageError()
{
    const int error = getError();
    if (countdown == 0) {
        countdown = -1;
        failed = true;
        return OUT_OF_MEMORY;
    }
    if (countdown > 0) {
        --countdown;
    }
    return error;
}
