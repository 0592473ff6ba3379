/*
 * Checks that separately built TriangleVertices compare by their floats, and that a default one
 * equals an empty one.
 */
#include "app/draw-command.h"

#include <gtest/gtest.h>

namespace {

TEST(Follows, TriangleLayersAreEqualByTheirFloats)
{
    EXPECT_EQ(TriangleVertices(VertexArray(6, 1.0f)), TriangleVertices(VertexArray(6, 1.0f)));
    EXPECT_NE(TriangleVertices(VertexArray(6, 1.0f)), TriangleVertices(VertexArray(6, 2.0f)));
    EXPECT_EQ(TriangleVertices(), TriangleVertices(VertexArray{}));
}

} // namespace
