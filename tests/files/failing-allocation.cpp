// Replaces the global allocation functions of the test program, so that a
// test can make any one allocation fail. Deallocation is replaced too, since
// the sanitizers check that memory goes back the way it came.
#include "failing-allocation.h"

#include <array>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <new>
#include <string_view>

namespace {

thread_local long countdown = -1;
thread_local bool failed = false;
thread_local bool ownOnly = false;

// Whether the allocation is asked for by the program's own code: no
// frame of the few above is a library's other than the C and C++ ones,
// which the program calls and which call it back, and a sanitizer's, whose
// interceptors stand between the program and them.
bool ownAllocation()
{
    static void* const program = [] {
        Dl_info info{};
        dladdr(reinterpret_cast<void*>(&ownAllocation), &info);
        return info.dli_fbase;
    }();
    std::array<void*, 12> frames{};
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) == 0) {
            return false;
        }
        const std::string_view name = info.dli_fname != nullptr ? info.dli_fname : "";
        const bool ours = info.dli_fbase == program || name.find("libstdc++") != std::string_view::npos ||
                          name.find("libc.so") != std::string_view::npos ||
                          name.find("san.so") != std::string_view::npos; // libasan, libubsan, libtsan
        if (!ours) {
            return false;
        }
    }
    return true;
}

void* allocate(std::size_t size)
{
    if (countdown >= 0 && ownOnly && !ownAllocation()) {
        return std::malloc(size > 0 ? size : 1);
    }
    if (countdown == 0) {
        countdown = -1;
        failed = true;
        return nullptr;
    }
    if (countdown > 0) {
        --countdown;
    }
    return std::malloc(size > 0 ? size : 1);
}

void* allocateOrThrow(std::size_t size)
{
    void* memory = allocate(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

namespace testsupport {

void failAllocationAfter(long count)
{
    countdown = count;
    failed = false;
    ownOnly = false;
}

void failOwnAllocationAfter(long count)
{
    // The first backtrace loads what it needs, which allocates.
    std::array<void*, 1> frame{};
    backtrace(frame.data(), 1);
    failAllocationAfter(count);
    ownOnly = true;
}

bool allocationFailed() { return failed; }

} // namespace testsupport

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
