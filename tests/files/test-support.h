#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "editor/types.h"
#include "files/pieces.h"

#include "drawings.h"

namespace testsupport {

// A fresh folder for one test, removed with everything in it afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = testing::TempDir() + "tessella-files-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        root = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path(const std::string& name) const { return (root / name).string(); }
    const std::filesystem::path& folder() const { return root; }

private:
    std::filesystem::path root;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    EXPECT_TRUE(out) << "cannot write " << path;
}

inline std::string fixture(const std::string& name) { return slurp(std::string(TESSELLA_FIXTURES) + "/" + name); }

// The bit patterns of all coordinates in list order, every NaN as one
// pattern, so that drawings holding NaN can be compared.
inline std::vector<std::uint32_t> bitsOf(const TriangleList& triangles)
{
    std::vector<std::uint32_t> bits;
    auto add = [&](float v) { bits.push_back(std::isnan(v) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(v)); };
    for (const Triangle& t : triangles) {
        for (const Point& p : {t.first, t.second, t.third}) {
            add(p.x);
            add(p.y);
        }
    }
    return bits;
}

// Names in a folder, sorted.
inline std::vector<std::string> listing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a streamed text writer hands over, joined, after checking that every
// piece but the last has exactly the size asked for.
template <typename Writer>
std::string joinedPieces(Writer write, const TriangleList& triangles, std::size_t size)
{
    std::vector<std::size_t> sizes;
    std::string text;
    EXPECT_TRUE(write(
        triangles,
        [&](std::string_view piece) {
            sizes.push_back(piece.size());
            text.append(piece);
            return true;
        },
        size));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_TRUE(i + 1 == sizes.size() ? sizes[i] > 0 && sizes[i] <= size : sizes[i] == size)
            << "piece " << i << " of " << sizes.size() << " has " << sizes[i] << " bytes, asked for " << size;
    }
    return text;
}

// A drawing of count triangles with coordinates of random bits: every kind
// of float, non-finite values and negative zero included.
inline TriangleList randomDrawing(std::uint32_t seed, int count)
{
    std::mt19937 random(seed);
    auto any = [&] { return std::bit_cast<float>(static_cast<std::uint32_t>(random())); };
    std::vector<Triangle> triangles;
    for (int i = 0; i < count; ++i) {
        triangles.push_back({{any(), any()}, {any(), any()}, {any(), any()}});
    }
    return TriangleList(triangles.begin(), triangles.end());
}

// Cut into pieces of any size, down to a single byte and across line and
// token boundaries, a streamed text is the whole text byte for byte: on the
// fixtures of the given extension and on random drawings.
template <typename Writer, typename Whole>
void expectPiecesMakeTheWholeText(Writer write, Whole whole, const std::string& extension)
{
    const std::vector<std::pair<std::string, TriangleList>> fixtures = {
        {"empty", drawings::EMPTY},
        {"one-triangle", drawings::ONE_TRIANGLE},
        {"awkward", drawings::AWKWARD},
    };
    for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{160}, std::size_t{4096}, TEXT_PIECE}) {
        for (const auto& [name, drawing] : fixtures) {
            EXPECT_EQ(joinedPieces(write, drawing, size), fixture(name + extension))
                << name << " in pieces of " << size;
        }
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            const TriangleList drawing = randomDrawing(seed, 500);
            EXPECT_EQ(joinedPieces(write, drawing, size), whole(drawing)) << "seed " << seed << ", pieces of " << size;
        }
    }
}

// A streamed writer hands over no piece after the first one refused.
template <typename Writer>
void expectWritingStopsAtTheFirstRefusedPiece(Writer write)
{
    const TriangleList drawing = randomDrawing(4, 200);
    for (std::size_t refused : {1u, 2u, 5u}) {
        std::size_t calls = 0;
        EXPECT_FALSE(write(
            drawing, [&](std::string_view) { return ++calls < refused; }, 64))
            << refused;
        EXPECT_EQ(calls, refused);
    }
}

} // namespace testsupport
