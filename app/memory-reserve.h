#pragma once

#include <cstddef>

// Room kept for the GL driver. A software driver cannot fail an allocation
// of its own safely: it crashes in the draw that needed it, or waits for it
// forever. So a picture is drawn only while the driver still has
// DRIVER_ROOM_BYTES of address space to spare beyond it (a piece of a frame
// drawn in pieces with room in proportion), and some address space is held
// back from the start, given back whenever memory runs out, for the plain
// frames drawn then, and held again once there is room for it as well.
// Untouched, neither costs memory, only address space.
inline constexpr std::size_t DRIVER_ROOM_BYTES = std::size_t{64} << 20;
inline constexpr std::size_t MEMORY_RESERVE_BYTES = std::size_t{64} << 20;

// Whether bytes more of address space can be mapped now; nothing is kept.
bool addressRoomFor(std::size_t bytes);

// Holds the reserve back if it is not held; without the room to do so,
// there is none.
void holdMemoryReserve();

// Gives the reserve back if it is held.
void releaseMemoryReserve();

// Whether the reserve is held now.
bool memoryReserveHeld();

// Whether the driver has DRIVER_ROOM_BYTES to spare now; the reserve, if
// given back, is held again first where there is room for both.
bool driverRoomLeft();

// The same, the reserve given back if that is what the room takes: for a
// plain frame, which has nothing to fall back on.
bool driverRoomWithReserve();

// What the GL driver's buffers for a window pixel take at most: four
// samples of colour and of depth and stencil, and a single sample of each.
inline constexpr double WINDOW_BUFFER_BYTES_PER_PIXEL = 2 * (4 * 4 + 4);

// Whether address space is short for a window's buffers of this many
// pixels: less than ADDRESS_SPACE_AMPLE is left beyond twice what they
// take. Without a limit on address space it never is.
inline constexpr std::size_t ADDRESS_SPACE_AMPLE = std::size_t{1} << 30;
bool addressSpaceShort(double windowPixels);

// The one way running out of memory is told: the reserve is given back, for
// the plain frames drawn then, and "tessella: out of memory: " and what
// ran out is said on stderr. Any thread.
void sayOutOfMemory(const char* what);
