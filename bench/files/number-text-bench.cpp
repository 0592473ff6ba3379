// parseReal and writeReal over the six million numbers of a million-triangle
// drawing of grid points, next to bare std::from_chars / std::to_chars on the
// same numbers.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "files/number-text.h"

namespace {

constexpr int NUMBERS = 6'000'000;

// Built on the first call and kept, so that each benchmark over them converts the same values; the
// fixed seed makes them the same in every run too.
const std::vector<float>& gridNumbers()
{
    static const std::vector<float> values = [] {
        std::mt19937 random(7);
        std::vector<float> v(NUMBERS);
        for (float& x : v) {
            // Sixteen evenly spaced values from -1 to 1: 0 gives -1, 15 gives 1, and 9 gives 18 /
            // 15 - 1, about 0.2, which has no exact binary form.
            x = float(random() % 16) * 2.0f / 15.0f - 1.0f;
        }
        return v;
    }();
    return values;
}

// Every finite float magnitude alike: many small ones, written with "E~".
const std::vector<float>& scatteredNumbers()
{
    static const std::vector<float> values = [] {
        std::mt19937 random(8);
        std::vector<float> v;
        // Random bit patterns make each exponent as likely as another; infinities and NaNs are
        // drawn again, so exactly a million values remain.
        while (v.size() < NUMBERS / 6) {
            const float x = std::bit_cast<float>(std::uint32_t(random()));
            if (std::isfinite(x)) {
                v.push_back(x);
            }
        }
        return v;
    }();
    return values;
}

// The numbers' texts, space separated, and the same with "-" and "e" for "~"
// and "E" as bare from_chars reads them.
std::pair<std::string, std::string> texts(const std::vector<float>& values)
{
    std::string ours, plain;
    for (float v : values) {
        ours += formatReal(v);
        // The last number gets a space as well: readAll finds the end of each number by it.
        ours += ' ';
    }
    plain = ours;
    // One character replaces one, so both texts have the same length and the same spaces.
    for (char& c : plain) {
        if (c == '~') {
            c = '-';
        }
        if (c == 'E') {
            c = 'e';
        }
    }
    return {ours, plain};
}

// The values come in as an argument, so they are built before the timed loop. Texts are written
// end to end without a separator, each starting where the last one stopped.
void writeAll(benchmark::State& state, const std::vector<float>& values, bool bare)
{
    std::vector<char> out(values.size() * (MAX_REAL_TEXT + 1));
    for (auto _ : state) {
        char* p = out.data();
        if (bare) {
            for (float v : values) {
                p = std::to_chars(p, p + 32, double(v), std::chars_format::scientific, 11).ptr;
            }
        } else {
            for (float v : values) {
                p = writeReal(p, v);
            }
        }
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * values.size());
}

// count must be the number of texts in text, as each pass of the inner loop needs a space to find.
// Both ways search for that space, so its cost is in both timings.
void readAll(benchmark::State& state, const std::string& text, std::size_t count, bool bare)
{
    std::vector<float> values(count);
    for (auto _ : state) {
        const char* p = text.data();
        const char* end = p + text.size();
        for (float& v : values) {
            const char* space = static_cast<const char*>(std::memchr(p, ' ', std::size_t(end - p)));
            if (bare) {
                std::from_chars(p, space, v);
            } else {
                v = *parseReal({p, std::size_t(space - p)});
            }
            p = space + 1;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void writeRealGrid(benchmark::State& s) { writeAll(s, gridNumbers(), false); }
void toCharsGrid(benchmark::State& s) { writeAll(s, gridNumbers(), true); }
void writeRealScattered(benchmark::State& s) { writeAll(s, scatteredNumbers(), false); }
void toCharsScattered(benchmark::State& s) { writeAll(s, scatteredNumbers(), true); }

void parseRealGrid(benchmark::State& s)
{
    // Static because the library may call a benchmark function several times while it settles the
    // number of iterations; the texts are made just once.
    static const auto t = texts(gridNumbers());
    readAll(s, t.first, NUMBERS, false);
}
void fromCharsGrid(benchmark::State& s)
{
    static const auto t = texts(gridNumbers());
    readAll(s, t.second, NUMBERS, true);
}
void parseRealScattered(benchmark::State& s)
{
    static const auto t = texts(scatteredNumbers());
    // The scattered set holds a sixth of NUMBERS, and the count has to match it.
    readAll(s, t.first, NUMBERS / 6, false);
}
void fromCharsScattered(benchmark::State& s)
{
    static const auto t = texts(scatteredNumbers());
    readAll(s, t.second, NUMBERS / 6, true);
}

BENCHMARK(toCharsGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(writeRealGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(fromCharsGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(parseRealGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(toCharsScattered)->Unit(benchmark::kMillisecond);
BENCHMARK(writeRealScattered)->Unit(benchmark::kMillisecond);
BENCHMARK(fromCharsScattered)->Unit(benchmark::kMillisecond);
BENCHMARK(parseRealScattered)->Unit(benchmark::kMillisecond);

} // namespace
