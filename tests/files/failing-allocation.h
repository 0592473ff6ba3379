#pragma once

namespace testsupport {

// Makes the allocation through operator new that comes after `count` more
// on this thread throw std::bad_alloc; a negative count disarms it.
void failAllocationAfter(long count);

// Whether the armed failure has happened since it was armed.
bool allocationFailed();

} // namespace testsupport
