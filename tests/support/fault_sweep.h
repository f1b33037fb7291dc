// Fault sweeps on a real directory: a run of a tool made clean once, to
// learn its file operations and its buffers, then again and again on fresh
// copies of its files with one operation (or one buffer) made to fail, each
// outcome handed to the test to judge.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/testing/alloc_faults.h"
#include "platform/testing/fault_file_services.h"
#include "platform/testing/thread_safe_file_services.h"
#include "scratch.h"
#include "system_file_services.h"

namespace qmtest {

// What a sweep runs. `Result` is what the test's run returns (its exit
// status and output, as the test's fixture keeps them).
template <class Result>
struct FaultSweep {
    // Writes the files a run starts from into a fresh directory.
    std::function<void(const ScratchDir&)> lay_out;
    // The run, on the file services it is given.
    std::function<Result(plat::FileServices&)> run;
    // The run's calls pass through thread-safe services, so that the tool
    // reads ahead and writes behind on threads of its own, as on a real
    // system; its operations then come in an order that varies.
    bool on_threads = false;
};

// The clean run a sweep starts from: its result, its directory after it,
// and the names of its operations in order.
template <class Result>
struct CleanRun {
    Result result;
    std::unique_ptr<ScratchDir> dir;
    std::vector<std::string> operations;
};

// One run with a failed operation, for the test to judge.
template <class Result>
struct FailedRun {
    long number;                            // the operation made to fail, counted from 1
    const plat::FaultFileServices& faults;  // its log and the name of the operation that failed
    const Result& result;
    const ScratchDir& dir;  // the files as the run left them
};

namespace sweep_detail {

template <class Result>
Result run_on(const FaultSweep<Result>& sweep, plat::FileServices& fs) {
    if (!sweep.on_threads) return sweep.run(fs);
    plat::ThreadSafeFileServices threads(fs);
    return sweep.run(threads);
}

}  // namespace sweep_detail

// The sweep's run made once without a fault. `layer`, when given, puts
// services of the test's own (a tracer) between the directory and the
// fault services that count the operations.
template <class Result>
CleanRun<Result> clean_run(
    const FaultSweep<Result>& sweep,
    const std::type_identity_t<std::function<std::unique_ptr<plat::FileServices>(plat::FileServices&)>>& layer =
        nullptr) {
    auto dir = std::make_unique<ScratchDir>();
    sweep.lay_out(*dir);
    plat::NativeFileServices native(dir->path());
    std::unique_ptr<plat::FileServices> between = layer ? layer(native) : nullptr;
    plat::FaultFileServices faults(between ? *between : native);
    Result result = sweep_detail::run_on(sweep, faults);
    std::vector<std::string> operations = faults.log();
    return {std::move(result), std::move(dir), std::move(operations)};
}

// Fails each of `numbers` in turn (operations counted from 1), with
// `error` as the system's reason when it is not 0, each on fresh files, and
// hands each outcome to `judge`.
template <class Result>
void fail_operations(const FaultSweep<Result>& sweep, const std::vector<long>& numbers, int error,
                     const std::type_identity_t<std::function<void(const FailedRun<Result>&)>>& judge) {
    for (const long k : numbers) {
        ScratchDir dir;
        sweep.lay_out(dir);
        plat::NativeFileServices native(dir.path());
        plat::FaultFileServices faults(native);
        faults.fail_at(k);
        if (error != 0) faults.fail_with(error);
        const Result result = sweep_detail::run_on(sweep, faults);
        judge({k, faults, result, dir});
    }
}

// Fails every operation from the first to the `count`th in turn.
template <class Result>
void fail_each_operation(const FaultSweep<Result>& sweep, long count,
                         const std::type_identity_t<std::function<void(const FailedRun<Result>&)>>& judge) {
    std::vector<long> numbers;
    for (long k = 1; k <= count; ++k) numbers.push_back(k);
    fail_operations(sweep, numbers, 0, judge);
}

// The numbers of the operations called `name` in `operations`, counted
// from 1.
inline std::vector<long> numbers_of(const std::vector<std::string>& operations, const std::string& name) {
    std::vector<long> numbers;
    for (std::size_t k = 0; k < operations.size(); ++k)
        if (operations[k] == name) numbers.push_back(static_cast<long>(k) + 1);
    return numbers;
}

// Counts the buffers a clean run obtains (on the directory's own
// services, with no fault services between), checks the clean run with
// `clean_ok`, then fails each buffer in turn on fresh files and hands each
// outcome to `judge` with the number of the buffer that failed. Returns the
// number of buffers.
template <class Result>
long fail_each_buffer(const FaultSweep<Result>& sweep,
                      const std::type_identity_t<std::function<void(const Result&)>>& clean_ok,
                      const std::type_identity_t<std::function<void(long, const Result&, const ScratchDir&)>>& judge) {
    plat::AllocFaults::fail_in = 0;
    plat::AllocFaults::requests = 0;
    {
        ScratchDir dir;
        sweep.lay_out(dir);
        plat::NativeFileServices native(dir.path());
        clean_ok(sweep_detail::run_on(sweep, native));
    }
    const long total = plat::AllocFaults::requests;
    for (long j = 1; j <= total; ++j) {
        ScratchDir dir;
        sweep.lay_out(dir);
        plat::NativeFileServices native(dir.path());
        plat::AllocFaults::fail_in = j;
        const Result result = sweep_detail::run_on(sweep, native);
        plat::AllocFaults::fail_in = 0;
        judge(j, result, dir);
    }
    return total;
}

}  // namespace qmtest
