// Reads parameter texts of 2,000, 20,000 and 200,000 `nNNN=vNNN;` pairs, as a
// function's parameters are read (duplicate names refused), and the same
// pairs inside one array (where a repeated name replaces the earlier one).
// Prints the CPU time per pair of each size, its ratio to the 2,000-pair
// time, and its ratio to a plain reader measured in the same run: one pass
// that splits the text at ';' and '=' and keeps the pairs in a hash table by
// upper-cased name. Once a set outgrows the processor's caches every pair
// costs more, the plain reader's too; the reader is linear in its input when
// its ratio to the plain reader stays flat across the sizes (a reader that
// compares each name with every earlier one grows tenfold from one size to
// the next).
#include "core/Plugin_common.h"
#include "core/Plugin_vars.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int64_t kSizes[] = {2000, 20000, 200000};

std::string Pairs(int64_t count) {
    std::string text;
    for (int64_t i = 0; i < count; ++i)
        text += "n" + std::to_string(i) + "=v" + std::to_string(i) + ";";
    return text;
}

const std::string& Text(int64_t count) {
    static std::map<int64_t, std::string> texts;
    auto found = texts.find(count);
    if (found == texts.end()) found = texts.emplace(count, Pairs(count)).first;
    return found->second;
}

void ReadParameters(benchmark::State& state) {
    const StringList lines{Text(state.range(0))};
    for (auto _ : state) {
        clsMultiVar set;
        const std::string error = ParseVariables(set, lines, true);
        if (!error.empty() || set.Vars.size() != static_cast<size_t>(state.range(0))) {
            state.SkipWithError("the reader refused the text");
            break;
        }
        benchmark::DoNotOptimize(set.Vars.back().value.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ReadArray(benchmark::State& state) {
    const StringList lines{"a={" + Text(state.range(0)) + "}"};
    for (auto _ : state) {
        clsMultiVar set;
        const std::string error = ParseVariables(set, lines, true);
        if (!error.empty() || set.Vars.size() != 1 || !set.Vars.front().array) {
            state.SkipWithError("the reader refused the text");
            break;
        }
        benchmark::DoNotOptimize(set.Vars.front().array->Vars.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void PlainReader(benchmark::State& state) {
    const std::string& text = Text(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> pairs;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(';', start);
            if (end == std::string::npos) end = text.size();
            const std::string_view pair = std::string_view(text).substr(start, end - start);
            const size_t equals = pair.find('=');
            if (equals != std::string_view::npos)
                pairs.emplace(AnsiUpperCase(pair.substr(0, equals)),
                              std::string(pair.substr(equals + 1)));
            start = end + 1;
        }
        benchmark::DoNotOptimize(pairs.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(PlainReader)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(ReadParameters)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(ReadArray)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->MinTime(2);

// Keeps the CPU time of every run for the table printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedCPUTime() * 1e6; // ms to ns
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    // Freed memory stays with the process for the next run, so a large set
    // costs no more page faults per pair than a small one: what is measured is
    // the reader, not the kernel handing out fresh pages.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto perPair = [&](const std::string& name, int64_t pairs) {
        const auto found = reporter.times.find(name + "/" + std::to_string(pairs));
        return found == reporter.times.end() ? 0.0 : found->second / static_cast<double>(pairs);
    };
    std::printf("\n%-15s %8s %12s %14s %14s\n", "reader", "pairs", "ns per pair", "vs 2,000 pairs",
                "vs plain");
    for (const char* reader : {"ReadParameters", "ReadArray", "PlainReader"}) {
        const double first = perPair(reader, kSizes[0]);
        for (const int64_t pairs : kSizes) {
            const double each = perPair(reader, pairs);
            const double plain = perPair("PlainReader", pairs);
            if (each <= 0 || first <= 0 || plain <= 0) continue;
            std::printf("%-15s %8lld %12.1f %14.2f %14.2f\n", reader, static_cast<long long>(pairs),
                        each, each / first, each / plain);
        }
    }
    return 0;
}
