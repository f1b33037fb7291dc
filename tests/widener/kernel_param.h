// Running the widener's tests on each kernel the processor has: in-process
// tests pin the kernel widen_text takes; tests of the built program run
// qmwide as shipped (its own choice) and the test build of it with each
// kernel pinned by QMWIDE_KERNEL. A kernel this processor lacks is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "widener/kernels/kernel.h"

namespace widetest {

class OnEachKernel : public ::testing::TestWithParam<qmwide::WidenKernel> {
protected:
    void SetUp() override {
        if (!qmwide::set_widen_kernel(GetParam()))
            GTEST_SKIP() << "this processor lacks " << qmwide::widen_kernel_name(GetParam());
    }
    void TearDown() override { qmwide::set_widen_kernel(default_kernel_); }

private:
    qmwide::WidenKernel default_kernel_ = qmwide::widen_kernel();
};

inline std::string kernel_param_name(const ::testing::TestParamInfo<qmwide::WidenKernel>& info) {
    return qmwide::widen_kernel_name(info.param);
}

struct ProgramKernel {
    bool pinned;  // false: qmwide as shipped
    qmwide::WidenKernel kernel;
};

inline std::vector<ProgramKernel> program_kernels() {
    std::vector<ProgramKernel> all{{false, qmwide::WidenKernel::scalar}};
    for (qmwide::WidenKernel k : qmwide::WIDEN_KERNELS) all.push_back({true, k});
    return all;
}

inline std::string program_kernel_name(const ::testing::TestParamInfo<ProgramKernel>& info) {
    return info.param.pinned ? qmwide::widen_kernel_name(info.param.kernel) : "shipped";
}

inline void PrintTo(const ProgramKernel& p, std::ostream* os) {
    *os << (p.pinned ? qmwide::widen_kernel_name(p.kernel) : "shipped");
}

// The programs a test starts inherit QMWIDE_KERNEL from it.
inline void set_kernel_variable(const char* value) {
#ifdef _WIN32
    ::_putenv_s("QMWIDE_KERNEL", value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        ::unsetenv("QMWIDE_KERNEL");
    } else {
        ::setenv("QMWIDE_KERNEL", value, 1);
    }
#endif
}

class ProgramOnEachKernel : public ::testing::TestWithParam<ProgramKernel> {
protected:
    void SetUp() override {
        const ProgramKernel& p = GetParam();
        set_kernel_variable(nullptr);
        if (!p.pinned) return;
        if (!qmwide::widen_kernel_available(p.kernel))
            GTEST_SKIP() << "this processor lacks " << qmwide::widen_kernel_name(p.kernel);
        set_kernel_variable(qmwide::widen_kernel_name(p.kernel));
    }
    void TearDown() override { set_kernel_variable(nullptr); }

    static std::string program() { return GetParam().pinned ? QMWIDE_PINNED_PATH : QMWIDE_PATH; }
};

}  // namespace widetest
