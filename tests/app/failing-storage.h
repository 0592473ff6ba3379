#pragma once

namespace testsupport {

// Makes the check after the storage made `count` more times from now report
// that GL ran out of memory; a negative count disarms it. The storage made
// is left as GL made it, as a real failure may leave it.
void failStorageAfter(long count);

// Whether the armed failure has happened since it was armed.
bool storageFailed();

} // namespace testsupport
