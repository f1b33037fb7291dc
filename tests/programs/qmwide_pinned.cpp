// qmwide for the tests and benchmarks: the shipped program's code with its
// widening kernel pinned by the environment variable QMWIDE_KERNEL
// (a row's name in widener/kernels/kernel.h). Unset or empty, it
// takes the kernel the processor's features pick, as qmwide does. Never
// installed.
#include <cstdio>
#include <cstdlib>

#include "platform/entry_point.h"
#include "widener/frontend.h"
#include "widener/kernels/kernel.h"

namespace {

int pinned_main(int argc, char** argv) {
    const char* name = std::getenv("QMWIDE_KERNEL");
    if (name != nullptr && *name != '\0') {
        qmwide::WidenKernel kernel{};
        if (!qmwide::widen_kernel_by_name(name, kernel) || !qmwide::set_widen_kernel(kernel)) {
            std::fprintf(stderr, "qmwide_pinned: no kernel \"%s\" on this processor\n", name);
            return 125;
        }
    }
    return qmwide::qmwide_main(argc, argv);
}

}  // namespace

QM_ENTRY_POINT(pinned_main)
