// Stores N files of one name through the upload sink in make-unique mode, as
// one request with N file parts of that name does, and prints the cost per
// file as a ratio of a plain loop that creates N numbered files with
// open(O_CREAT | O_EXCL), write(2) and close(2), measured in the same run,
// and as a ratio of its own cost at N = 10: a flat cost per file keeps that
// ratio near 1.00 however many files of the name came before.
//
// The files go to a folder under $TMPDIR (else /tmp), removed afterwards.
#include "core/PathModel.h"
#include "platform/os/DriveMap.h"
#include "server/Corvesta_uploadfile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path& Root() {
    static const fs::path root = [] {
        const char* tmp = std::getenv("TMPDIR");
        return fs::path(tmp && *tmp ? tmp : "/tmp") /
               ("corvesta-uniquebench-" + std::to_string(::getpid()));
    }();
    return root;
}

// An empty folder for one run.
fs::path FreshFolder(const std::string& name) {
    const fs::path folder = Root() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void SameNameThroughTheSink(benchmark::State& state) {
    const auto count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = FreshFolder("sink");
        std::string windows;
        XFileSpec spec;
        if (!os::WindowsPathFromNative(folder.string(), windows) || !spec.SetPath(windows)) {
            state.SkipWithError("the folder has no Windows form");
            break;
        }
        state.ResumeTiming();
        DiskUploadSink sink;
        for (int64_t i = 0; i < count; ++i) {
            std::string path;
            if (sink.Prepare(spec, "report.txt", kMakeUnique).empty() || !sink.Open() ||
                !sink.Write("x", 1) || sink.Finish(path) != SinkResult::Ok) {
                state.SkipWithError("the sink failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void PlainNumberedFiles(benchmark::State& state) {
    const auto count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = FreshFolder("plain").string() + "/report";
        state.ResumeTiming();
        for (int64_t i = 0; i < count; ++i) {
            const std::string path = folder + std::to_string(i) + ".txt";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, "x", 1) != 1 || ::close(fd) != 0) {
                state.SkipWithError("open, write or close failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

const std::vector<int64_t> kCounts = {10, 100, 1000, 10000};

void Counts(benchmark::internal::Benchmark* bench) {
    for (int64_t count : kCounts)
        bench->Arg(count);
    bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(PlainNumberedFiles)->Apply(Counts);
BENCHMARK(SameNameThroughTheSink)->Apply(Counts);

// Keeps the real time per file of every run for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0)
                perFile[run.benchmark_name()] = 1.0 / items->second.value;
        }
    }
    std::map<std::string, double> perFile; // seconds
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(Root(), ignored);

    const auto time = [&](const std::string& name, int64_t count) {
        const auto it = reporter.perFile.find(name + "/" + std::to_string(count) + "/real_time");
        return it == reporter.perFile.end() ? 0.0 : it->second;
    };
    const double first = time("SameNameThroughTheSink", kCounts.front());
    std::printf("\nfiles of one name through the sink, cost per file as a ratio of\n"
                "  the plain numbered-file loop   and   its own cost at %lld files:\n",
                static_cast<long long>(kCounts.front()));
    for (int64_t count : kCounts) {
        const double sink = time("SameNameThroughTheSink", count);
        const double plain = time("PlainNumberedFiles", count);
        if (sink <= 0 || plain <= 0 || first <= 0) continue;
        std::printf("  %6lld files: %10.2f %25.2f\n", static_cast<long long>(count), sink / plain,
                    sink / first);
    }
    return 0;
}
