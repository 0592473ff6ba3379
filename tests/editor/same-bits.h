#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

// Floats compared bit for bit: the layout figures must come out exactly, and
// EXPECT_FLOAT_EQ would hide a one-ulp difference from a fused multiply-add.
inline std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

#define EXPECT_SAME_BITS(actual, expected)                                                                             \
    EXPECT_EQ(bitsOf(actual), bitsOf(expected)) << (actual) << " vs " << (expected)

inline void expectSameFloats(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(bitsOf(actual[i]), bitsOf(expected[i]))
            << "at index " << i << ": " << actual[i] << " vs " << expected[i];
    }
}
