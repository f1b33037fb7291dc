#include "platform/failure.h"

#include "platform/start_up.h"

namespace plat {

void print_failure(const char* program, Console& con, Console& err, const Failure& failure) {
    print_message(con, *failure.message, failure.name);
    con.write(open_limit_line(program, con.name(failure.name), failure.cause));
    if (!failure.detail_text.empty())
        err.write(std::string(program) + ": " + err.name(failure.detail_name) + failure.detail_text + "\n");
}

}  // namespace plat
