/*
 * Prints a failure's report, then the abort message, and returns the failing status; the open
 * variant only chooses the report and takes the same path.
 */
#include "report.h"

namespace qmconv {

ConvStatus report_failure(ConvContext& ctx, const Message& msg, const std::string& name) {
    print_message(ctx.con, msg, name);
    print_message(ctx.con, MSG_ABORT);
    return CONV_FAILED;
}

ConvStatus report_open_failure(ConvContext& ctx, plat::StreamOpen result, const Message& open_failed,
                               const std::string& name) {
    if (result == plat::StreamOpen::no_memory) return report_failure(ctx, MSG_NO_MEMORY);
    return report_failure(ctx, open_failed, name);
}

}  // namespace qmconv
