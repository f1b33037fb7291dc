// The floor the benchmark scripts measure the programs against, as a program
// of its own so that it is timed like them, process start included: a
// durable replacement of files. Each FROM is copied to a temporary file
// beside its TO, fsynced and renamed over TO; then each directory holding a
// TO is fsynced once, which makes its renames durable together.
//
//   durable_copy streaming|plain FROM TO [FROM TO...]
//
// streaming starts the writeback of every 4 MiB as it is written, as the
// programs do; plain leaves it all to the fsync at the end.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_files.h"

namespace {

std::string dir_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int usage() {
    std::fprintf(stderr, "usage: durable_copy streaming|plain FROM TO [FROM TO...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) return usage();
    const bool streaming = std::strcmp(argv[1], "streaming") == 0;
    if (!streaming && std::strcmp(argv[1], "plain") != 0) return usage();
    const bench::CopyMode mode = streaming ? bench::CopyMode::streaming : bench::CopyMode::plain;
    std::vector<std::string> dirs;
    for (int i = 2; i < argc; i += 2) {
        bench::replace_synced(argv[i], argv[i + 1], mode);
        const std::string dir = dir_of(argv[i + 1]);
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    for (const std::string& dir : dirs) bench::sync_dir(dir);
    return 0;
}
