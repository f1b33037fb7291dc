// The floor the benchmark scripts measure the programs against, as a program
// of its own so that it is timed like them, process start included: a
// durable replacement of files. Each FROM is copied to a temporary file
// beside its TO, fsynced and renamed over TO; then each directory holding a
// TO is fsynced once, which makes its renames durable together.
//
//   durable_copy streaming|plain|journaled FROM TO [FROM TO...]
//
// streaming starts the writeback of every 4 MiB as it is written, as the
// programs do; plain leaves it all to the fsync at the end. journaled is
// streaming with what a durable replacement of several files together
// needs besides, as qmconv's index set does: the copies are all made and
// fsynced first, then a small journal file beside the first TO is written,
// fsynced and its directory fsynced; then the renames, the directory
// fsync, and the journal's removal. (One directory only.)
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
    std::fprintf(stderr, "usage: durable_copy streaming|plain|journaled FROM TO [FROM TO...]\n");
    return 2;
}

int journaled(int argc, char** argv) {
    const std::string dir = dir_of(argv[3]);
    std::string list;
    for (int i = 2; i < argc; i += 2) {
        bench::copy_synced(argv[i], std::string(argv[i + 1]) + ".tmp", bench::CopyMode::streaming);
        list += std::string(argv[i + 1]) + ".tmp\n";
    }
    const std::string journal = dir + "/journal.tmp";
    const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) bench::die("create " + journal);
    if (::write(fd, list.data(), list.size()) != static_cast<ssize_t>(list.size())) bench::die("write " + journal);
    if (::fsync(fd) != 0) bench::die("fsync " + journal);
    ::close(fd);
    bench::sync_dir(dir);
    for (int i = 2; i < argc; i += 2) {
        const std::string tmp = std::string(argv[i + 1]) + ".tmp";
        if (::rename(tmp.c_str(), argv[i + 1]) != 0) bench::die("rename " + tmp);
    }
    bench::sync_dir(dir);
    if (::unlink(journal.c_str()) != 0) bench::die("unlink " + journal);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) return usage();
    if (std::strcmp(argv[1], "journaled") == 0) return journaled(argc, argv);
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
