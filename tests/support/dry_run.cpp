/*
 * Checks a program's dry run by doing the work twice, in two scratch directories filled alike, and
 * comparing the two results. The state of the dry run's directory is taken as text before and
 * after its run, and the two texts must be equal. The real run's directory is not examined; only
 * its exit status and output serve as the measure.
 */
#include "dry_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include "platform/win32/win32_file_services.h"
#endif

namespace qmtest {

namespace {

namespace fs = std::filesystem;

char type_of(fs::file_type t) {
    switch (t) {
    case fs::file_type::regular:
        return 'f';
    case fs::file_type::directory:
        return 'd';
    case fs::file_type::symlink:
        return 'l';
    case fs::file_type::fifo:
        return 'p';
    default:
        return '?';
    }
}

}  // namespace

std::string tree_state(const std::string& root) {
    std::string state;
    const fs::path base = path_of(root);
    for (const auto& e : fs::recursive_directory_iterator(base)) {
        // The entry's own status, not its target's: a symbolic link is recorded as a link, and no
        // bytes are read through it.
        const fs::file_status st = e.symlink_status();
#ifdef _WIN32
        if (e.path().filename() == plat::LOCK_FILE_NAME) continue;
#endif
        const std::u8string rel = fs::relative(e.path(), base).generic_u8string();
        state += std::string(rel.begin(), rel.end()) + ' ' + type_of(st.type()) + ' ' +
                 std::to_string(static_cast<unsigned>(st.permissions()));
        if (st.type() == fs::file_type::regular) {
            // The time is kept beside the bytes, so a file rewritten with the same contents still
            // shows as a change.
            state += ' ' + std::to_string(fs::last_write_time(e.path()).time_since_epoch().count()) + ' ';
            std::ifstream in(e.path(), std::ios::binary);
            state.append(std::istreambuf_iterator<char>(in), {});
        }
        state += '\n';
    }
    return state;
}

void expect_dry_run_like_real(const std::string& program, const std::vector<std::string>& args,
                              const std::function<void(const ScratchDir&)>& fill, const Bytes& would) {
    ScratchDir dry_dir;
    ScratchDir real_dir;
    fill(dry_dir);
    fill(real_dir);
    // Taken after the fill and before the program starts, so that only the run itself can make a
    // difference.
    const std::string before = tree_state(dry_dir.path());
    std::vector<std::string> dry_args{"-n"};
    dry_args.insert(dry_args.end(), args.begin(), args.end());
    const RunResult dry = run_program(program, dry_args, dry_dir.path());
    const RunResult real = run_program(program, args, real_dir.path());
    EXPECT_EQ(dry.status, real.status);
    // A failed real run sets the expected output itself; `would` counts only for status 0.
    EXPECT_EQ(dry.out, real.status == 0 ? would : real.out) << from_cp932(dry.out);
    EXPECT_EQ(dry.err, real.err);
    EXPECT_EQ(tree_state(dry_dir.path()), before) << "the dry run changed its directory";
}

}  // namespace qmtest
