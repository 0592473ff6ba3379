#include <benchmark/benchmark.h>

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
BENCHMARK(pickCompletesTriangle)->Arg(10)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
