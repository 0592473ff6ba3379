#include <benchmark/benchmark.h>

#include "app/layer-follows.h"
#include "editor/picking.h"
#include "editor/state.h"

namespace {

// As the editor task holds it: with the triangle layer it sent last.
EditorState stateWithTriangles(int count)
{
    EditorState state = initialEditorState();
    for (int i = 0; i < count; ++i) {
        const int k = i % GRID_POINTS;
        state.triangles = state.triangles.pushFront(
            Triangle{gridPointToSquare(k, 0), gridPointToSquare(0, k), gridPointToSquare(k, k)});
    }
    return update(state, Resize{state.width, state.height}).state;
}

// Hovering must cost the same whatever the size of the drawing: the state is
// copied by sharing its lists.
void mouseMove(benchmark::State& bench)
{
    const EditorState state = stateWithTriangles(static_cast<int>(bench.range(0)));
    float x = 110.0f;
    for (auto _ : bench) {
        Transition next = update(state, MouseMove{x, 60.0f});
        benchmark::DoNotOptimize(next);
        x = x == 110.0f ? 112.0f : 110.0f;
    }
}
BENCHMARK(mouseMove)->Arg(0)->Arg(100'000);

// Completing a triangle copies the triangle layer with its corners added.
void pickCompletesTriangle(benchmark::State& bench)
{
    EditorState state = stateWithTriangles(static_cast<int>(bench.range(0)));
    state.pending = Two{Point{-1.0f, 1.0f}, Point{1.0f, 1.0f}};
    for (auto _ : bench) {
        Transition next = update(state, Pick{});
        benchmark::DoNotOptimize(next);
    }
    bench.SetComplexityN(bench.range(0));
}
BENCHMARK(pickCompletesTriangle)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Complexity(benchmark::oN);

// A completed triangle on its way to the layer's buffer, without the GL
// calls: the editor's step, then the render loop telling, against the layer
// it holds, that the new one only adds floats.
void triangleCompletedToLayer(benchmark::State& bench)
{
    EditorState state = stateWithTriangles(static_cast<int>(bench.range(0)));
    state.pending = Two{Point{-1.0f, 1.0f}, Point{1.0f, 1.0f}};
    const TriangleVertices held = state.triangleLayer.built->vertices;
    for (auto _ : bench) {
        Transition next = update(state, Pick{});
        const auto& command = std::get<ReplaceTrianglesClearMarkers>(std::get<DrawCommand>(*next.output));
        if (follows(held, command.triangles) != Follows::Extends) {
            bench.SkipWithError("the new layer does not extend the one held");
            break;
        }
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(triangleCompletedToLayer)->Arg(0)->Arg(50)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
