// How fast addresses are parsed and decided.
//
// BM_ParseCorpus parses every address of a corpus of real web addresses;
// BM_ParseCorpusStateMachine does the same without the parser's shortcuts
// (its fast path and whole-path append), and, when the build has ada's
// source (TANDREL_BENCH_ADA_SOURCE_DIR), BM_ParseCorpusAdaAggregator and
// BM_ParseCorpusAdaUrl parse the same addresses with ada's two URL types.
// Run with --benchmark_enable_random_interleaving=true and repetitions to
// compare them side by side.
//
// BM_DecideMix parses and decides a fixed mix of the addresses the window
// meets: pages of the hosted app, payment checkouts, foreign links, e-mail
// and telephone links. BM_DecideTypical parses and decides one typical page
// of the hosted app, BM_DecideTypicalStateMachine the same without the
// shortcuts. Each reports the time per address as the counter "per_url",
// besides the usual items per second.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/allow_list.h"
#include "core/brand.h"
#include "core/url/parser.h"
#include "core/url/url.h"

#if TANDREL_BENCH_ADA
#include <ada.h>
#endif

namespace {

// The corpus, one address per line: split on "\n", ASCII white space stripped
// at both ends, empty lines and a leading UTF-8 byte-order mark dropped.
std::vector<std::string> read_corpus(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (std::string_view(text).substr(0, BOM.size()) == BOM) text.erase(0, BOM.size());

    constexpr std::string_view WHITE_SPACE = " \t\n\f\r";
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + begin, end - begin);
        const std::size_t first = line.find_first_not_of(WHITE_SPACE);
        if (first != std::string_view::npos) {
            line = line.substr(first, line.find_last_not_of(WHITE_SPACE) - first + 1);
            lines.emplace_back(line);
        }
        begin = end + 1;
    }
    return lines;
}

void set_per_url(benchmark::State& state, std::size_t addresses_per_iteration) {
    const auto count = static_cast<double>(addresses_per_iteration);
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(addresses_per_iteration));
    state.counters["per_url"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> addresses = read_corpus(
        std::filesystem::path(TANDREL_REFERENCE_DATA_DIR) / "url-corpus" / "kasztp.txt");
    return addresses;
}

// Parses the corpus with `parse`, which returns whether the address parsed.
template <class Parse>
void parse_corpus(benchmark::State& state, Parse parse) {
    const std::vector<std::string>& addresses = corpus();
    if (addresses.empty()) {
        state.SkipWithError("no addresses in the corpus (tests/data/url-corpus/kasztp.txt)");
        return;
    }
    std::size_t parsed = 0;
    for (const std::string& address : addresses) parsed += parse(address) ? 1 : 0;
    state.counters["addresses"] = static_cast<double>(addresses.size());
    state.counters["failures"] = static_cast<double>(addresses.size() - parsed);

    for (auto _ : state) {
        for (const std::string& address : addresses) {
            bool ok = parse(address);
            benchmark::DoNotOptimize(ok);
        }
    }
    set_per_url(state, addresses.size());
}

void BM_ParseCorpus(benchmark::State& state) {
    parse_corpus(state, [](const std::string& address) {
        auto url = tandrel::parse_url(address);
        benchmark::DoNotOptimize(url);
        return url.has_value();
    });
#if !TANDREL_BENCH_ADA
    state.SetLabel("no ada rows: configure with -DTANDREL_BENCH_ADA_SOURCE_DIR=<ada's source>");
#endif
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

void BM_ParseCorpusStateMachine(benchmark::State& state) {
    parse_corpus(state, [](const std::string& address) {
        auto url =
            tandrel::url_parser::parse(address, nullptr, tandrel::url_parser::Shortcuts::off);
        benchmark::DoNotOptimize(url);
        return url.has_value();
    });
}
BENCHMARK(BM_ParseCorpusStateMachine)->Unit(benchmark::kMillisecond);

#if TANDREL_BENCH_ADA
void BM_ParseCorpusAdaAggregator(benchmark::State& state) {
    parse_corpus(state, [](const std::string& address) {
        auto url = ada::parse<ada::url_aggregator>(address);
        benchmark::DoNotOptimize(url);
        return url.has_value();
    });
}
BENCHMARK(BM_ParseCorpusAdaAggregator)->Unit(benchmark::kMillisecond);

void BM_ParseCorpusAdaUrl(benchmark::State& state) {
    parse_corpus(state, [](const std::string& address) {
        auto url = ada::parse<ada::url>(address);
        benchmark::DoNotOptimize(url);
        return url.has_value();
    });
}
BENCHMARK(BM_ParseCorpusAdaUrl)->Unit(benchmark::kMillisecond);
#endif

// Addresses of the hosted app are written under the build's start address, so
// that they are its pages whatever the brand.
std::vector<std::string> navigation_mix() {
    const std::string app(tandrel::APP_START);
    std::string http_app = app;
    if (http_app.rfind("https:", 0) == 0) http_app.erase(4, 1);
    return {
        app,
        app + "/",
        app + "/dashboard",
        app + "/orders?page=2&sort=-created_at",
        app + "/orders/ord_7Hq2Lx9#items",
        app + "/settings/profile?tab=security#two-factor",
        app + "/search?q=rice%2050kg&category=grains",
        app + "/invoices/INV-2026-00412/download?format=pdf",
        "https://checkout.paystack.com/abc123",
        "https://checkout.stripe.com/c/pay/"
        "cs_test_a1B2c3D4e5F6g7H8i9J0kLmNoPqRsTuVwXyZ#fidkdWxOYHwnPyd1blpxYHZxWjA0",
        "https://www.paypal.com/checkoutnow?token=5O190127TN364715T",
        "https://checkout.flutterwave.com/v3/hosted/pay/f8a2c41b9e",
        "https://news.example.org/2026/12/article?utm_source=x",
        "https://www.example.com/",
        "https://docs.example.net/guide/getting-started#install",
        "mailto:help@tandrel.com",
        "mailto:help@tandrel.com?subject=Order%20ord_7Hq2Lx9",
        "tel:+2348012345678",
        http_app + "/x",
        "tandrel://localhost/index.html",
    };
}

void BM_DecideMix(benchmark::State& state) {
    const auto start = tandrel::parse_url(tandrel::APP_START);
    if (!start) {
        state.SkipWithError("APP_START does not parse");
        return;
    }
    const tandrel::AllowList allow_list(*start, tandrel::EXTRA_ALLOWED_HOSTS);
    const std::vector<std::string> mix = navigation_mix();
    std::size_t allowed = 0;
    for (const std::string& address : mix) {
        const auto url = tandrel::parse_url(address);
        if (url && allow_list.allows(*url)) ++allowed;
    }
    state.counters["addresses"] = static_cast<double>(mix.size());
    state.counters["allowed"] = static_cast<double>(allowed);

    for (auto _ : state) {
        for (const std::string& address : mix) {
            const auto url = tandrel::parse_url(address);
            bool decision = url && allow_list.allows(*url);
            benchmark::DoNotOptimize(decision);
        }
    }
    set_per_url(state, mix.size());
}
BENCHMARK(BM_DecideMix);

// One typical page of the hosted app, parsed with `shortcuts` and decided.
void decide_typical(benchmark::State& state, tandrel::url_parser::Shortcuts shortcuts) {
    const auto start = tandrel::parse_url(tandrel::APP_START);
    if (!start) {
        state.SkipWithError("APP_START does not parse");
        return;
    }
    const tandrel::AllowList allow_list(*start, tandrel::EXTRA_ALLOWED_HOSTS);
    const std::string address = std::string(tandrel::APP_START) + "/orders?page=2#recent";
    for (auto _ : state) {
        const auto url = tandrel::url_parser::parse(address, nullptr, shortcuts);
        bool decision = url && allow_list.allows(*url);
        benchmark::DoNotOptimize(decision);
    }
    set_per_url(state, 1);
}

void BM_DecideTypical(benchmark::State& state) {
    decide_typical(state, tandrel::url_parser::Shortcuts::on);
}
BENCHMARK(BM_DecideTypical);

void BM_DecideTypicalStateMachine(benchmark::State& state) {
    decide_typical(state, tandrel::url_parser::Shortcuts::off);
}
BENCHMARK(BM_DecideTypicalStateMachine);

}  // namespace

BENCHMARK_MAIN();
