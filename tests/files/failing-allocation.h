#pragma once

namespace testsupport {

// Makes the allocation through operator new that comes after `count` more
// on this thread throw std::bad_alloc; a negative count disarms it.
void failAllocationAfter(long count);

// The same, counting only allocations asked for by the program's own code:
// the renderer's, asked for inside the GL driver, which cannot take a
// throw, are neither counted nor failed.
void failOwnAllocationAfter(long count);

// Whether the armed failure has happened since it was armed.
bool allocationFailed();

} // namespace testsupport
