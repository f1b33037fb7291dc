// A view of another's file services from one of its directories: for the
// folders in memory and the test doubles, whose directories cannot move
// under them.
#pragma once

#include <memory>
#include <string>

#include "platform/file_services.h"

namespace plat {

// Services that take every name relative to `dir` of another's by joining
// the two: for implementations whose directories cannot move under them.
std::unique_ptr<FileServices> directory_view(FileServices& parent, const std::string& dir);

}  // namespace plat
