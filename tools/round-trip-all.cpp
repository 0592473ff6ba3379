// Checks parseReal(formatReal(v)) == v for every one of the 2^32 float bit
// patterns, spread over all cores. Negative zero may come back as zero and NaN
// as any NaN; everything else must come back bit for bit.
#include "files/number-text.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Used for a chunk, a thread and the total alike. firstFailure starts above every 32-bit pattern,
// so std::min needs no special case for "none yet".
struct Counts {
    std::uint64_t failures = 0;
    std::uint64_t tooLong = 0;
    std::uint64_t firstFailure = UINT64_MAX;
};

// Text that does not parse counts as a failure. NaN is settled first, because its payload bits may
// differ after the trip.
bool readsBackAs(std::string_view text, float value)
{
    const std::optional<float> back = parseReal(text);
    if (!back) {
        return false;
    }
    if (std::isnan(value)) {
        return std::isnan(*back);
    }
    // -0.0 == 0 holds, so pattern 0x80000000 is expected back as 0x00000000.
    const float expected = value == 0 ? 0.0f : value;
    return std::bit_cast<std::uint32_t>(*back) == std::bit_cast<std::uint32_t>(expected);
}

// Covers first up to but not including last. The counter has 64 bits because last can be 2^32,
// where a 32-bit counter would wrap to 0 and never finish.
Counts checkRange(std::uint64_t first, std::uint64_t last)
{
    Counts counts;
    for (std::uint64_t bits = first; bits < last; ++bits) {
        const float value = std::bit_cast<float>(std::uint32_t(bits));
        // Generous room, so that a text longer than promised is counted, not an overrun.
        char text[4 * MAX_REAL_TEXT];
        const char* end = writeReal(text, value);
        // A text of exactly MAX_REAL_TEXT characters passes. A longer one is still read back
        // below, so one pattern can count in both totals.
        if (end - text > MAX_REAL_TEXT) {
            ++counts.tooLong;
        }
        if (!readsBackAs({text, std::size_t(end - text)}, value)) {
            ++counts.failures;
            counts.firstFailure = std::min(counts.firstFailure, bits);
        }
    }
    return counts;
}

} // namespace

int main()
{
    const auto start = std::chrono::steady_clock::now();
    // hardware_concurrency may return 0 when the number is unknown; one thread then does all the
    // work.
    const unsigned threadCount = std::max(1u, std::thread::hardware_concurrency());

    // Small chunks handed out on demand keep every core busy to the end.
    constexpr std::uint64_t TOTAL = std::uint64_t(1) << 32;
    // 2^32 / 2^20 makes 4096 chunks.
    constexpr std::uint64_t CHUNK = std::uint64_t(1) << 20;
    std::atomic<std::uint64_t> next{0};
    // Sized before the threads start and not resized, so each thread can write its own element
    // without a lock.
    std::vector<Counts> perThread(threadCount);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (;;) {
                // fetch_add returns the old value, so no two threads get the same chunk: the first
                // takes 0, the next 1048576. Each thread stops at its first value past the end.
                const std::uint64_t first = next.fetch_add(CHUNK);
                if (first >= TOTAL) {
                    break;
                }
                const Counts counts = checkRange(first, std::min(first + CHUNK, TOTAL));
                perThread[t].failures += counts.failures;
                perThread[t].tooLong += counts.tooLong;
                perThread[t].firstFailure = std::min(perThread[t].firstFailure, counts.firstFailure);
            }
        });
    }
    // The joins must come before the totals: only then are all the threads' writes finished and
    // visible here.
    for (auto& thread : threads) {
        thread.join();
    }

    Counts total;
    for (const Counts& counts : perThread) {
        total.failures += counts.failures;
        total.tooLong += counts.tooLong;
        total.firstFailure = std::min(total.firstFailure, counts.firstFailure);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("checked %llu bit patterns on %u threads in %.1f s\n", (unsigned long long)TOTAL, threadCount, seconds);
    std::printf("round-trip failures: %llu\n", (unsigned long long)total.failures);
    std::printf("texts longer than %d: %llu\n", MAX_REAL_TEXT, (unsigned long long)total.tooLong);
    if (total.failures > 0) {
        std::printf("first failing bits: 0x%08llx\n", (unsigned long long)total.firstFailure);
    }
    // The exit status is 0 only if every pattern came back and no text was too long.
    return total.failures == 0 && total.tooLong == 0 ? 0 : 1;
}
