#include "app/memory-reserve.h"

#include <atomic>
#include <cstdio>
#include <sys/mman.h>

namespace {

std::atomic<void*> reserve{nullptr};

// Address space only: no page of it can be touched, and none is committed.
void* mapUnusable(std::size_t bytes)
{
    void* mapped = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return mapped == MAP_FAILED ? nullptr : mapped;
}

} // namespace

bool addressRoomFor(std::size_t bytes)
{
    void* probe = mapUnusable(bytes);
    if (probe == nullptr) {
        return false;
    }
    munmap(probe, bytes);
    return true;
}

void holdMemoryReserve() { reserve.store(mapUnusable(MEMORY_RESERVE_BYTES)); }

void releaseMemoryReserve()
{
    if (void* held = reserve.exchange(nullptr)) {
        munmap(held, MEMORY_RESERVE_BYTES);
    }
}

bool memoryReserveHeld() { return reserve.load() != nullptr; }

void sayOutOfMemory(const char* what)
{
    releaseMemoryReserve();
    std::fprintf(stderr, "tessella: out of memory: %s\n", what);
}
