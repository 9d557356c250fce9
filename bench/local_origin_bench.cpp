// How long the main window's local request handler takes per request, with
// the page decompressed from this build's store every time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/embedded_pages.h"
#include "core/local_origin.h"

namespace {

void serve(benchmark::State& state, std::string_view address) {
    const tandrel::ContentStore store = tandrel::embedded_pages();
    const std::string origin = "http://tandrel.localhost";
    std::size_t bytes = 0;
    for (auto _ : state) {
        tandrel::LocalResponse response = tandrel::serve_local_request(store, address, origin);
        bytes += response.body.size();
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (bytes == 0) state.SkipWithError("the store served no page");
}

// The main window's first page.
void BM_serve_root(benchmark::State& state) { serve(state, "tandrel://localhost/"); }
BENCHMARK(BM_serve_root);

// Three keys miss before the start page is found.
void BM_serve_fallback(benchmark::State& state) {
    serve(state, "tandrel://localhost/missing/page");
}
BENCHMARK(BM_serve_fallback);

}  // namespace

BENCHMARK_MAIN();
