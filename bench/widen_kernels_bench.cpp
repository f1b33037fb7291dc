// Benchmarks of qmwide's widening (Google Benchmark).
//
//   Kernel/<kernel>/<text>      a kernel widening the text held in memory,
//                               256 KiB at a time as widen_text hands it
//                               over, each piece's output after the one
//                               before in a buffer of the whole output's
//                               size, as a run moves its bytes on to the
//                               file; bytes_per_second counts input bytes.
//   Guarded/<kernel>/<text>     the same, with the UTF-8 guard looking at
//                               each piece the kernel took, as widen_text
//                               does: the difference is the guard's cost.
//   Guard/<text>                the guard alone over the whole text.
//   ScanFloor/<text>            the least a kernel must do before it writes
//                               (bench/scan_floor.h), over the whole text:
//                               AVX2 processors only.
//   Memcpy/<text>               a memcpy of the text's widened bytes, in
//                               the pieces the kernels write, one after
//                               another into a buffer of the whole output's
//                               size (not a small one that stays in the
//                               cache): what moving the output alone
//                               costs, the yardstick of the kernels.
//   EndToEnd/<kernel>/<text>    qmwide run on a fresh synced copy of the
//                               text ("shipped": qmwide's own choice; a
//                               kernel name: qmwide_pinned), run in each
//                               iteration with two floors, the order of the
//                               three rotating from one iteration to the
//                               next. A floor is a durable replacement of
//                               a file of the output's size: the output
//                               copied to a temporary file, fsynced,
//                               renamed over a synced file of the input's
//                               size, and the directory fsynced, by the
//                               program durable_copy, so that both sides
//                               pay for a process start. The streaming
//                               floor starts the writeback of every 4 MiB
//                               as it writes, as qmwide does; the plain
//                               floor leaves it all to the fsync.
//                               The time shown is qmwide's; the counters
//                               give the medians qmwide_ms, floor_ms (the
//                               streaming floor) and plain_floor_ms, and
//                               the medians of the paired ratios, ratio
//                               (qmwide / streaming floor) and plain_ratio.
//
// The context printed before the figures names the processor they were
// taken on (its model name, family and model, from /proc/cpuinfo).
//
// The texts: "sample" is what `qmsample text` writes; "kanji" is `qmsample
// kanji`, short CR LF lines with more kanji; for the in-memory runs also
// "ascii", CR LF lines of ASCII only, which the guard reads to its end, and
// (for the guard alone) "utf8", lines of UTF-8 Japanese, which it reads to
// its end and refuses. QMWIDE_BENCH_MIB sets their
// size (default 64); the files go to a directory made in QMWIDE_BENCH_DIR
// (default: the current directory, so that the disk is a real one).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_files.h"
#include "sample.h"
#include "scan_floor.h"
#include "widener/kernels/kernel.h"
#include "widener/utf8_guard.h"

// The text writers report a file they cannot write through this; qmsample
// defines it beside its main, which is not linked here.
void sample::report_write_failure(const std::string& name) {
    std::fprintf(stderr, "widen_kernels_bench: cannot write %s: %s\n", name.c_str(), std::strerror(errno));
}

namespace {

using bench::copy_synced;
using bench::CopyMode;
using bench::die;
using bench::median;
using bench::ms_since;
using bench::sync_dir;
using qmwide::widen_kernel_available;
using qmwide::widen_kernel_fn;
using qmwide::widen_kernel_name;
using qmwide::WIDEN_KERNELS;
using qmwide::WidenKernel;
using qmwide::WidenKernelFn;
using qmwide::WidenScan;
using qmwide::WidenStep;

enum class Text { sample, kanji, ascii, utf8 };
const char* text_name(Text t) {
    static const char* const NAMES[] = {"sample", "kanji", "ascii", "utf8"};
    return NAMES[static_cast<std::size_t>(t)];
}

// A line repeated to `size` bytes or a line more.
std::string repeated(const std::string& line, std::uint64_t size) {
    std::string t;
    t.reserve(size + line.size());
    while (t.size() < size) t += line;
    return t;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The texts, made once: files in the bench directory and their bytes.
struct Texts {
    std::string dir;
    std::string path[2];
    std::string bytes[4];    // sample and kanji are files too, ascii and utf8 only in memory
    std::string widened[2];  // the path of each text widened by qmwide

    Texts() {
        const char* base = std::getenv("QMWIDE_BENCH_DIR");
        std::string tmpl = std::string(base ? base : ".") + "/qmwide-bench-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp " + tmpl);
        dir = tmpl;
        const char* mib = std::getenv("QMWIDE_BENCH_MIB");
        const std::uint64_t size = std::strtoull(mib ? mib : "64", nullptr, 10) << 20;
        for (Text t : {Text::sample, Text::kanji}) {
            const auto i = static_cast<std::size_t>(t);
            path[i] = dir + "/" + text_name(t) + ".txt";
            const bool ok =
                t == Text::sample ? sample::write_text(path[i], size) : sample::write_kanji_text(path[i], size);
            if (!ok) die("write " + path[i]);
            bytes[i] = read_all(path[i]);
            widened[i] = dir + "/" + text_name(t) + ".wide";
        }
        bytes[static_cast<std::size_t>(Text::ascii)] =
            repeated("The quick brown fox jumps over the lazy dog, 0123456789 (A-Z) x=y+1;\r\n", size);
        bytes[static_cast<std::size_t>(Text::utf8)] = repeated(
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE6\x9B\xB8 ASCII "
            "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85\r\n",  // 日本語の文書 ASCII ｶﾀｶﾅ
            size);
    }
    ~Texts() {
        for (unsigned i = 0; i < 2; ++i) {
            std::remove(path[i].c_str());
            std::remove(widened[i].c_str());
        }
        for (const char* f : {"run.txt", "target.txt", "target.txt.tmp", "tmpfile.$$$"})
            std::remove((dir + "/" + f).c_str());
        ::rmdir(dir.c_str());
    }
};

Texts& texts() {
    static Texts t;
    return t;
}

// Runs qmwide (or qmwide_pinned with QMWIDE_KERNEL) on `name` in `dir`.
int run_qmwide(const std::optional<WidenKernel>& kernel, const std::string& dir, const std::string& name) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "QMWIDE_KERNEL=", 14) != 0) env.emplace_back(*e);
    }
    if (kernel) env.push_back(std::string("QMWIDE_KERNEL=") + widen_kernel_name(*kernel));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    return bench::run_program({kernel ? QMWIDE_PINNED_PATH : QMWIDE_PATH, dir + "/" + name}, {}, envp.data());
}

constexpr std::size_t CHUNK = 256 * 1024;

// The text widened by the scalar kernel, held in memory.
std::string widened_bytes(std::size_t text) {
    const std::string& t = texts().bytes[text];
    const auto* p = reinterpret_cast<const std::uint8_t*>(t.data());
    const std::uint8_t* const end = p + t.size();
    std::string wide;
    std::vector<std::uint8_t> out(2 * CHUNK);
    bool after_lead = false;
    while (p < end) {
        const std::size_t take = std::min(CHUNK, static_cast<std::size_t>(end - p));
        const WidenStep step = widen_kernel_fn(WidenKernel::scalar)(p, p + take, out.data(), after_lead);
        wide.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(step.out - out.data()));
        if (step.scan != WidenScan::more) break;
        p = step.in;
        after_lead = step.after_lead;
    }
    return wide;
}

// An output buffer of `size` bytes, its pages mapped before the clock
// starts (every byte written once), so that no benchmark times the faults.
std::vector<std::uint8_t> output_buffer(std::size_t size) { return std::vector<std::uint8_t>(size, 0x55); }

void kernel_bench(benchmark::State& state, WidenKernel kernel, Text text, bool guarded) {
    const WidenKernelFn fn = widen_kernel_fn(kernel);
    if (fn == nullptr) {
        state.SkipWithError("not on this processor");
        return;
    }
    const std::string& t = texts().bytes[static_cast<std::size_t>(text)];
    const auto* begin = reinterpret_cast<const std::uint8_t*>(t.data());
    const std::uint8_t* const end = begin + t.size();
    // Room for the whole output and the most a last piece may give.
    std::vector<std::uint8_t> out = output_buffer(widened_bytes(static_cast<std::size_t>(text)).size() + 2 * CHUNK);
    std::size_t written = 0;
    for (auto _ : state) {
        std::uint8_t* o = out.data();
        bool after_lead = false;
        qmwide::Utf8Guard guard;
        for (const std::uint8_t* p = begin; p < end;) {
            const std::size_t take = std::min(CHUNK, static_cast<std::size_t>(end - p));
            const WidenStep step = fn(p, p + take, o, after_lead);
            if (guarded) guard.look(p, step.in);
            o = step.out;
            if (step.scan != WidenScan::more) break;
            p = step.in;
            after_lead = step.after_lead;
        }
        written = static_cast<std::size_t>(o - out.data());
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(guard);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.size()));
    state.counters["out_MB"] = static_cast<double>(written) / 1e6;
}

void guard_bench(benchmark::State& state, Text text) {
    const std::string& t = texts().bytes[static_cast<std::size_t>(text)];
    const auto* begin = reinterpret_cast<const std::uint8_t*>(t.data());
    const std::uint8_t* const end = begin + t.size();
    bool refused = false;
    for (auto _ : state) {
        qmwide::Utf8Guard guard;
        for (const std::uint8_t* p = begin; p < end && guard.looking(); p += CHUNK)
            guard.look(p, p + std::min(CHUNK, static_cast<std::size_t>(end - p)));
        refused = guard.refuses();
        benchmark::DoNotOptimize(refused);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.size()));
    state.counters["refused"] = refused ? 1 : 0;
}

void scan_floor_bench(benchmark::State& state, Text text) {
    if (!bench::scan_floor_available()) {
        state.SkipWithError("not on this processor");
        return;
    }
    const auto i = static_cast<std::size_t>(text);
    const std::string& t = texts().bytes[i];
    std::uint64_t widen = 0;
    for (auto _ : state) {
        widen = bench::scan_floor(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
        benchmark::DoNotOptimize(widen);
    }
    // The texts' lines end in CR LF, which gives itself, so each byte that
    // widens lengthens the text by one: a scan that finds other bytes is no
    // floor of the kernels.
    if (widen != widened_bytes(i).size() - t.size()) {
        state.SkipWithError("the scan floor does not find the bytes that widen");
        return;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.size()));
    state.counters["widen_M"] = static_cast<double>(widen) / 1e6;
}

// The widened text copied piece by piece as a kernel writes it: each
// 256 KiB of input gives its share of the output, after the share before,
// into a buffer of the whole output's size.
void memcpy_bench(benchmark::State& state, Text text) {
    const auto i = static_cast<std::size_t>(text);
    const std::string wide = widened_bytes(i);
    const std::size_t in_size = texts().bytes[i].size();
    const std::size_t piece = std::max<std::size_t>(wide.size() / ((in_size + CHUNK - 1) / CHUNK), 1);
    std::vector<std::uint8_t> out = output_buffer(wide.size());
    for (auto _ : state) {
        for (std::size_t at = 0; at < wide.size(); at += piece)
            std::memcpy(out.data() + at, wide.data() + at, std::min(piece, wide.size() - at));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in_size));
    state.counters["out_MB"] = static_cast<double>(wide.size()) / 1e6;
}

void end_to_end_bench(benchmark::State& state, std::optional<WidenKernel> kernel, Text text) {
    if (kernel && !widen_kernel_available(*kernel)) {
        state.SkipWithError("not on this processor");
        return;
    }
    Texts& tx = texts();
    const auto i = static_cast<std::size_t>(text);
    const std::string run = tx.dir + "/run.txt", target = tx.dir + "/target.txt";
    // The widened text, for the floors' copies.
    copy_synced(tx.path[i], tx.widened[i]);
    if (run_qmwide(kernel, tx.dir, text_name(text) + std::string(".wide")) != 0) die("qmwide failed");
    auto time_qmwide = [&] {
        copy_synced(tx.path[i], run);
        sync_dir(tx.dir);
        const auto t0 = std::chrono::steady_clock::now();
        const int status = run_qmwide(kernel, tx.dir, "run.txt");
        const double ms = ms_since(t0);
        if (status != 0) die("qmwide failed");
        return ms;
    };
    auto time_floor = [&](CopyMode mode) {
        copy_synced(tx.path[i], target);
        sync_dir(tx.dir);
        const auto t0 = std::chrono::steady_clock::now();
        // A program of its own, so that both sides pay for a process start.
        const char* const how = mode == CopyMode::streaming ? "streaming" : "plain";
        if (bench::run_program({DURABLE_COPY_PATH, how, tx.widened[i], target}) != 0) die("durable_copy failed");
        return ms_since(t0);
    };
    std::vector<double> wide_ms, floor_ms, plain_ms, ratios, plain_ratios;
    for (auto _ : state) {
        double w = 0, f = 0, p = 0;
        for (std::size_t leg = 0; leg < 3; ++leg) {
            // Rotate which of the three goes first.
            switch ((leg + wide_ms.size()) % 3) {
            case 0:
                w = time_qmwide();
                break;
            case 1:
                f = time_floor(CopyMode::streaming);
                break;
            default:
                p = time_floor(CopyMode::plain);
                break;
            }
        }
        state.SetIterationTime(w / 1000);
        wide_ms.push_back(w);
        floor_ms.push_back(f);
        plain_ms.push_back(p);
        ratios.push_back(w / f);
        plain_ratios.push_back(w / p);
    }
    state.counters["qmwide_ms"] = median(wide_ms);
    state.counters["floor_ms"] = median(floor_ms);
    state.counters["plain_floor_ms"] = median(plain_ms);
    state.counters["ratio"] = median(ratios);
    state.counters["plain_ratio"] = median(plain_ratios);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tx.bytes[i].size()));
}

// The processor the figures come from: its model name, family and model.
std::string processor() {
    std::ifstream in("/proc/cpuinfo");
    std::string line, name, family, model;
    auto value = [&](const char* key, std::string& into) {
        if (into.empty() && line.rfind(key, 0) == 0) {
            const std::size_t colon = line.find(':');
            const std::size_t from = colon == std::string::npos ? colon : line.find_first_not_of(" \t", colon + 1);
            if (from != std::string::npos) into = line.substr(from);
        }
    };
    while (std::getline(in, line) && (name.empty() || family.empty() || model.empty())) {
        value("model name", name);
        value("cpu family", family);
        if (line.rfind("model\t", 0) == 0 || line.rfind("model ", 0) == 0) value("model", model);
    }
    if (name.empty()) return "unknown (no /proc/cpuinfo model name)";
    return name + (family.empty() ? "" : ", family " + family) + (model.empty() ? "" : " model " + model);
}

int register_all() {
    benchmark::AddCustomContext("processor", processor());
    // On a shared machine the fastest repetition is the least disturbed.
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    for (Text text : {Text::sample, Text::kanji, Text::ascii}) {
        for (WidenKernel k : WIDEN_KERNELS) {
            for (bool guarded : {false, true}) {
                const std::string name =
                    std::string(guarded ? "Guarded/" : "Kernel/") + widen_kernel_name(k) + "/" + text_name(text);
                benchmark::RegisterBenchmark(name.c_str(), kernel_bench, k, text, guarded)
                    ->Unit(benchmark::kMillisecond)
                    ->ComputeStatistics("min", fastest);
            }
        }
    }
    for (Text text : {Text::sample, Text::kanji, Text::ascii}) {
        const std::string name = std::string("Memcpy/") + text_name(text);
        benchmark::RegisterBenchmark(name.c_str(), memcpy_bench, text)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", fastest);
    }
    for (Text text : {Text::sample, Text::kanji, Text::ascii}) {
        const std::string name = std::string("ScanFloor/") + text_name(text);
        benchmark::RegisterBenchmark(name.c_str(), scan_floor_bench, text)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", fastest);
    }
    for (Text text : {Text::sample, Text::kanji, Text::ascii, Text::utf8}) {
        const std::string name = std::string("Guard/") + text_name(text);
        benchmark::RegisterBenchmark(name.c_str(), guard_bench, text)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", fastest);
    }
    for (Text text : {Text::sample, Text::kanji}) {
        std::vector<std::optional<WidenKernel>> runs{std::nullopt};
        for (WidenKernel k : WIDEN_KERNELS) runs.emplace_back(k);
        for (const auto& k : runs) {
            const std::string name =
                std::string("EndToEnd/") + (k ? widen_kernel_name(*k) : "shipped") + "/" + text_name(text);
            benchmark::RegisterBenchmark(name.c_str(), end_to_end_bench, k, text)
                ->UseManualTime()
                ->Iterations(15)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
