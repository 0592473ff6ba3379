/*
 * Measures the address space left by mapping unusable pages and unmapping them at once, and holds
 * one such mapping back as a reserve. The reserve's address sits in an atomic pointer changed only
 * by exchanges, so whichever thread takes it out unmaps it. An answer holds for the moment only,
 * since other threads map memory too.
 */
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

void holdMemoryReserve()
{
    if (reserve.load() != nullptr) {
        return;
    }
    void* held = mapUnusable(MEMORY_RESERVE_BYTES);
    void* none = nullptr;
    // Another thread may have stored a reserve since the check above; the one that comes second
    // unmaps its own.
    if (held != nullptr && !reserve.compare_exchange_strong(none, held)) {
        munmap(held, MEMORY_RESERVE_BYTES);
    }
}

void releaseMemoryReserve()
{
    if (void* held = reserve.exchange(nullptr)) {
        munmap(held, MEMORY_RESERVE_BYTES);
    }
}

bool memoryReserveHeld() { return reserve.load() != nullptr; }

bool driverRoomLeft()
{
    // Asks for 64 + 64 MiB, so that holding the reserve again leaves the driver's room intact.
    if (!memoryReserveHeld() && addressRoomFor(DRIVER_ROOM_BYTES + MEMORY_RESERVE_BYTES)) {
        holdMemoryReserve();
    }
    return addressRoomFor(DRIVER_ROOM_BYTES);
}

bool driverRoomWithReserve()
{
    if (driverRoomLeft()) {
        return true;
    }
    releaseMemoryReserve();
    return addressRoomFor(DRIVER_ROOM_BYTES);
}

bool addressSpaceShort(double windowPixels)
{
    return !addressRoomFor(ADDRESS_SPACE_AMPLE +
                           static_cast<std::size_t>(2 * WINDOW_BUFFER_BYTES_PER_PIXEL * windowPixels));
}

void sayOutOfMemory(const char* what)
{
    releaseMemoryReserve();
    std::fprintf(stderr, "tessella: out of memory: %s\n", what);
}
