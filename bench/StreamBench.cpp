// Writes 64 MiB through the buffered file stream and through a plain write(2)
// loop with the same chunking, and prints each stream time as a ratio of the
// plain loop's time measured in the same run.
//
// The target folder is $TMPDIR (else /tmp); the file is removed afterwards.
#include "core/Buffilestream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Both loops add whole chunks until they reach this total: 4096-byte chunks divide it into 16,384
// writes, while 204800-byte chunks do not, so each loop writes 328 chunks and ends 65,536 bytes
// past it, the same amount on both sides.
constexpr int64_t kTotal = 64LL << 20;

// An empty TMPDIR counts as unset, and the process id keeps two runs at once on separate files.
std::string TargetPath() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/corvesta-streambench-" +
           std::to_string(::getpid()) + ".bin";
}

// The path is built once, so both benchmarks and the unlink in main use the same file.
const std::string& Target() {
    static const std::string path = TargetPath();
    return path;
}

void ThroughStream(benchmark::State& state) {
    const auto chunk = static_cast<size_t>(state.range(0));
    const std::vector<char> data(chunk, 'x');
    for (auto _ : state) {
        try {
            // The stream is opened and closed inside the timed loop, as the plain loop's open and
            // close are.
            clsBufferedFileStream stream(Target());
            for (int64_t done = 0; done < kTotal; done += static_cast<int64_t>(chunk))
                stream.Write(data.data(), static_cast<int64_t>(chunk));
            stream.Close();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void PlainWrite(benchmark::State& state) {
    const auto chunk = static_cast<size_t>(state.range(0));
    const std::vector<char> data(chunk, 'x');
    for (auto _ : state) {
        // O_TRUNC makes every iteration start from an empty file.
        const int fd = ::open(Target().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        bool ok = true;
        // The first short or failed write ends the loop; a partial write is not retried.
        for (int64_t done = 0; ok && done < kTotal; done += static_cast<int64_t>(chunk))
            ok = ::write(fd, data.data(), chunk) == static_cast<ssize_t>(chunk);
        // close runs even after a failed write, and its own error also fails the run.
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

// 200 << 10 is 204800, the name main looks up.
BENCHMARK(PlainWrite)->Arg(4096)->Arg(200 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(ThroughStream)->Arg(4096)->Arg(200 << 10)->Unit(benchmark::kMillisecond);

// Keeps the real time of every plain run for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Only iteration runs are kept, under names like "ThroughStream/4096"; a later repetition of a
    // name replaces the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ::unlink(Target().c_str());

    std::printf("\nstream time / plain write(2) time, same chunking (1.00 = as fast):\n");
    for (const char* chunk : {"4096", "204800"}) {
        const auto stream = reporter.times.find(std::string("ThroughStream/") + chunk);
        const auto plain = reporter.times.find(std::string("PlainWrite/") + chunk);
        // A chunk size is skipped when either side errored or was filtered out.
        if (stream == reporter.times.end() || plain == reporter.times.end() || plain->second <= 0)
            continue;
        // For example, 30 ms through the stream against 25 ms plain prints 1.20.
        std::printf("  %7s-byte chunks: %.2f\n", chunk, stream->second / plain->second);
    }
    return 0;
}
