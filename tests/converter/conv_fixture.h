// Fixtures for the converter's tests: expected messages stated as UTF-8
// and turned into Shift_JIS by iconv, version headers, and in-process runs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "converter/context.h"
#include "converter/frontend.h"
#include "platform/file_services.h"
#include "platform/testing/memory_file_services.h"
#include "support/scratch.h"
#include "system_file_services.h"

namespace convtest {

using qmtest::Bytes;

inline const char V201[] = "Orvalis Paperwork Desk QUILMERA Version 2.01      ";
inline const char V300[] = "Orvalis Paperwork Desk QUILMERA Version 3.00      ";
inline Bytes header_v201() { return Bytes(V201, 51); }
inline Bytes header_v300() { return Bytes(V300, 51); }

// A catalogue text printed as a line.
inline Bytes line(const std::string& utf8) { return qmtest::to_cp932(utf8) + "\n"; }

inline Bytes abort_msg() { return line("処理を中止します。"); }
inline Bytes bad_name(const std::string& n) { return qmtest::to_cp932("ファイル名が不正です。 -> ") + n + "\n"; }
inline Bytes open_failed(const std::string& n) {
    return qmtest::to_cp932("ファイル ") + n + qmtest::to_cp932(" はオープンできません。") + "\n" + abort_msg();
}
inline Bytes bad_content(const std::string& n) {
    return qmtest::to_cp932("ファイル ") + n + qmtest::to_cp932(" の内容が異常です。") + "\n" + abort_msg();
}
inline Bytes replace_failed(const std::string& n) {
    return qmtest::to_cp932("ファイル ") + n + qmtest::to_cp932(" は更新できません。") + "\n" + abort_msg();
}
inline Bytes write_failed() {
    return line("ディスクがいっぱいか、またはそれ以外の理由で書き込めません。") + abort_msg();
}
inline Bytes no_memory() { return line("ワーク・メモリが不足しています。") + abort_msg(); }
inline Bytes workfile_failed() { return line("更新用ワーク・ファイルがオープンできません。") + abort_msg(); }
inline Bytes already_v300() {
    return line("このファイルはVersion3.00用のファイルです。") + line("変換の必要はありません。") + abort_msg();
}
inline Bytes not_convertible(const std::string& n) {
    return line("このファイルは《ペンリム》のデータではないか、") + line("またはVersion2.01未満のファイル、") +
           qmtest::to_cp932("または内容が損傷しています。-> ") + n + "\n" + abort_msg();
}

// A dry run's one line where the real run converts, or finishes the set a
// stopped run left half replaced.
inline Bytes would_convert(const std::string& n) {
    return qmtest::to_cp932("ファイル ") + n + qmtest::to_cp932(" を変換できます。") + "\n";
}
inline Bytes would_finish_set(const std::string& n) {
    return qmtest::to_cp932("ファイル ") + n + qmtest::to_cp932(" の中断された変換を完了できます。") + "\n";
}

struct Outcome {
    int status;
    Bytes out;
};

// Runs qmconv's front end in-process on a scratch directory.
inline Outcome run_in(plat::FileServices& fs, const std::vector<std::string>& args, std::size_t buffer_size = 0) {
    plat::StringConsole con;
    qmconv::ConvContext ctx(fs, con);
    if (buffer_size != 0) ctx.buffer_size = buffer_size;
    int status = qmconv::run_qmconv(ctx, args);
    return {status, con.text};
}

inline Outcome run_in(const qmtest::ScratchDir& dir, const std::vector<std::string>& args) {
    plat::NativeFileServices fs(dir.path());
    return run_in(fs, args);
}

// `args` run in process with -n on one copy of `disk` and without on
// another: the dry run ends as the real run does, prints its messages or,
// where it succeeds, `would`, and leaves its copy as it found it, with no
// handle open and no lock held.
inline void expect_dry_run_like_real(const plat::MemoryFileServices& disk, const std::vector<std::string>& args,
                                     const Bytes& would) {
    const auto dry_disk = disk.copy();
    const auto real_disk = disk.copy();
    std::vector<std::string> dry_args{"-n"};
    dry_args.insert(dry_args.end(), args.begin(), args.end());
    const Outcome dry = run_in(*dry_disk, dry_args);
    const Outcome real = run_in(*real_disk, args);
    EXPECT_EQ(dry.status, real.status);
    EXPECT_EQ(dry.out, real.status == 0 ? would : real.out) << qmtest::from_cp932(dry.out);
    EXPECT_TRUE(dry_disk->files() == disk.files()) << "the dry run changed the files";
    for (const auto& [name, bytes] : disk.files()) EXPECT_EQ(dry_disk->mode_of(name), disk.mode_of(name)) << name;
    EXPECT_EQ(dry_disk->open_handles(), 0U);
    EXPECT_EQ(dry_disk->locks_taken(), dry_disk->locks_released());
}

}  // namespace convtest
