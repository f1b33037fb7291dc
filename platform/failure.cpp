#include "platform/failure.h"

#include <new>

#include "platform/start_up.h"

namespace plat {

void print_failure(const char* program, Console& con, Console& err, const Failure& failure) {
    print_message(con, *failure.message, failure.name);
    // The lines after the message are no part of the run's result: without
    // the memory to make them they are left out, rather than turned into a
    // second message by the front end's out-of-memory report.
    try {
        con.write(open_limit_line(program, con.name(failure.name), failure.cause));
        if (!failure.detail_text.empty())
            err.write(std::string(program) + ": " + err.name(failure.detail_name) + failure.detail_text + "\n");
    } catch (const std::bad_alloc&) {}
}

}  // namespace plat
