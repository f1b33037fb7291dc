// Benchmark of qmconv end to end (Google Benchmark).
//
//   Convert/largest   qmconv converting the largest index set the format
//                     allows (`qmsample index MEMO 32767`: 32,767 records
//                     in each of IDX, USF and GPI, an image for each in the
//                     GPD) from a fresh synced copy, run in each iteration
//                     with two floors, the order of the three rotating from
//                     one iteration to the next. A floor is a durable
//                     replacement of qmconv's three output files: for each,
//                     a file of its bytes is copied through a 1 MiB buffer
//                     to a temporary file in the same directory, fsynced
//                     and renamed over a synced file of the input's size;
//                     then the directory is fsynced once, which makes the
//                     three renames durable together; all of it by the
//                     program durable_copy, so that both sides pay for a
//                     process start. The streaming floor
//                     starts the writeback of every 4 MiB as it writes, as
//                     qmconv does; the plain floor leaves it all to the
//                     fsyncs. The time shown is qmconv's; the counters give
//                     the medians qmconv_ms, floor_ms (the streaming floor)
//                     and plain_floor_ms, and the medians of the paired
//                     ratios, ratio (qmconv / streaming floor) and
//                     plain_ratio.
//   Convert/10, Convert/1000
//                     the same for sets of 10 and 1,000 records, where the
//                     syncs weigh most.
//
// The files go to a directory made in QMCONV_BENCH_DIR (default: the current
// directory, so that the disk is a real one).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"

namespace {

const char* const INPUTS[] = {"MEMO.IDX", "MEMO.USF", "MEMO.GPI", "MEMO.GPD"};
// The members qmconv replaces; the GPD is only read.
const char* const OUTPUTS[] = {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"};

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) bench::die("stat " + path);
    return static_cast<std::uint64_t>(st.st_size);
}

// The converted set must be new: each output starts with the 3.00 header.
void check_converted(const std::string& dir) {
    for (const char* f : OUTPUTS) {
        const std::string head = read_all(dir + "/" + f).substr(0, 51);
        if (head.find("Version 3.00") == std::string::npos) {
            errno = 0;
            bench::die(dir + "/" + f + " was not converted");
        }
    }
}

// The directories, made once: src holds the set as qmsample writes it, out
// the set as qmconv converts it (the floor copies its bytes), run and floor
// are where the two legs of each pair work.
struct Set {
    std::string dir, src, out, run, floor;

    explicit Set(long records) {
        const char* base = std::getenv("QMCONV_BENCH_DIR");
        std::string tmpl = std::string(base ? base : ".") + "/qmconv-bench-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) bench::die("mkdtemp " + tmpl);
        dir = tmpl;
        src = dir + "/src";
        out = dir + "/out";
        run = dir + "/run";
        floor = dir + "/floor";
        for (const std::string* d : {&src, &out, &run, &floor}) {
            if (::mkdir(d->c_str(), 0755) != 0) bench::die("mkdir " + *d);
        }
        if (bench::run_program({QMSAMPLE_PATH, "index", "MEMO", std::to_string(records)}, src) != 0) {
            errno = 0;
            bench::die("qmsample failed");
        }
        fresh_copy(src, out, INPUTS);
        if (bench::run_program({QMCONV_PATH, "memo.idx"}, out) != 0) {
            errno = 0;
            bench::die("qmconv failed");
        }
        check_converted(out);
    }
    ~Set() {
        for (const std::string* d : {&src, &out, &run, &floor}) {
            for (const char* f : INPUTS) std::remove((*d + "/" + f).c_str());
            for (const char* f : OUTPUTS) std::remove((*d + "/" + f + ".tmp").c_str());
            ::rmdir(d->c_str());
        }
        ::rmdir(dir.c_str());
    }

    // Each named file of `from` copied anew (a new file) into `to`, synced,
    // and `to` synced.
    template <typename Names>
    static void fresh_copy(const std::string& from, const std::string& to, const Names& names) {
        for (const char* f : names) {
            const std::string dst = to + "/" + f;
            if (::unlink(dst.c_str()) != 0 && errno != ENOENT) bench::die("unlink " + dst);
            bench::copy_synced(from + "/" + f, dst);
        }
        bench::sync_dir(to);
    }
};

// Made once for each record count.
Set& the_set(long records) {
    static std::map<long, std::unique_ptr<Set>> sets;
    std::unique_ptr<Set>& s = sets[records];
    if (!s) s = std::make_unique<Set>(records);
    return *s;
}

double time_qmconv(const Set& s) {
    Set::fresh_copy(s.src, s.run, INPUTS);
    const auto t0 = std::chrono::steady_clock::now();
    const int status = bench::run_program({QMCONV_PATH, "memo.idx"}, s.run);
    const double ms = bench::ms_since(t0);
    if (status != 0) {
        errno = 0;
        bench::die("qmconv failed");
    }
    return ms;
}

double time_floor(const Set& s, bench::CopyMode mode) {
    // Synced files of the inputs' sizes, to be replaced.
    Set::fresh_copy(s.src, s.floor, OUTPUTS);
    std::vector<std::string> argv{DURABLE_COPY_PATH, mode == bench::CopyMode::streaming ? "streaming" : "plain"};
    for (const char* f : OUTPUTS) {
        argv.push_back(s.out + "/" + f);
        argv.push_back(s.floor + "/" + f);
    }
    // A program of its own, so that both sides pay for a process start.
    const auto t0 = std::chrono::steady_clock::now();
    if (bench::run_program(argv) != 0) bench::die("durable_copy failed");
    return bench::ms_since(t0);
}

void convert_bench(benchmark::State& state, long records) {
    Set& s = the_set(records);
    std::vector<double> conv_ms, floor_ms, plain_ms, ratios, plain_ratios;
    for (auto _ : state) {
        double c = 0, f = 0, p = 0;
        for (std::size_t leg = 0; leg < 3; ++leg) {
            // Rotate which of the three goes first.
            switch ((leg + conv_ms.size()) % 3) {
            case 0:
                c = time_qmconv(s);
                break;
            case 1:
                f = time_floor(s, bench::CopyMode::streaming);
                break;
            default:
                p = time_floor(s, bench::CopyMode::plain);
                break;
            }
        }
        state.SetIterationTime(c / 1000);
        conv_ms.push_back(c);
        floor_ms.push_back(f);
        plain_ms.push_back(p);
        ratios.push_back(c / f);
        plain_ratios.push_back(c / p);
    }
    // The last run's output must be what the first conversion made.
    for (const char* f : OUTPUTS) {
        if (read_all(s.run + "/" + f) != read_all(s.out + "/" + f)) {
            errno = 0;
            bench::die(std::string("qmconv's ") + f + " differs from run to run");
        }
    }
    std::uint64_t in_bytes = 0, out_bytes = 0;
    for (const char* f : INPUTS) in_bytes += file_size(s.src + "/" + f);
    for (const char* f : OUTPUTS) out_bytes += file_size(s.out + "/" + f);
    state.counters["qmconv_ms"] = bench::median(conv_ms);
    state.counters["floor_ms"] = bench::median(floor_ms);
    state.counters["plain_floor_ms"] = bench::median(plain_ms);
    state.counters["ratio"] = bench::median(ratios);
    state.counters["plain_ratio"] = bench::median(plain_ratios);
    state.counters["out_MB"] = static_cast<double>(out_bytes) / 1e6;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in_bytes));
}

BENCHMARK_CAPTURE(convert_bench, 10, 10L)
    ->Name("Convert/10")
    ->UseManualTime()
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_bench, 1000, 1000L)
    ->Name("Convert/1000")
    ->UseManualTime()
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_bench, largest, 32767L)
    ->Name("Convert/largest")
    ->UseManualTime()
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
