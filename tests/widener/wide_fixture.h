// Fixtures of the widener tests: Shift_JIS texts stated in UTF-8 and whole
// directory trees (the per-byte model of the rewrite is in support/).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/scratch.h"
#include "support/widen_model.h"

namespace widetest {

using qmtest::Bytes;
using Tree = std::map<std::string, Bytes>;

// A text stated in UTF-8, in Shift_JIS bytes.
inline Bytes sj(const std::string& utf8) { return qmtest::to_cp932(utf8); }

// What a message prints: its text and an LF.
inline Bytes printed(const std::string& utf8) { return sj(utf8) + "\n"; }

// A text of about `lines` CR LF lines of kanji, kana, half-width kana and
// ASCII, different on every line.
inline Bytes mixed_text(int lines) {
    Bytes text;
    for (int i = 0; i < lines; ++i) {
        text += sj("第" + std::to_string(i) + "行 ﾃｷｽﾄ ｶﾞｲﾄﾞ「かな」 (ASCII~\\) ") +
                std::string(static_cast<std::size_t>(i % 7), 'x') + "\r\n";
    }
    return text;
}

// Every regular file under root, by path relative to it.
inline Tree tree_of(const std::string& root) {
    Tree t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::u8string rel8 = std::filesystem::relative(e.path(), root).generic_u8string();
        const std::string rel(rel8.begin(), rel8.end());
        t[rel] = Bytes();
        auto& bytes = t[rel];
        std::ifstream in(e.path(), std::ios::binary);
        if (!in) continue;
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    return t;
}

// Names and sizes, for failure messages that stay short.
inline std::string summary(const Tree& t) {
    std::string s;
    for (const auto& [name, bytes] : t) s += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    return s.empty() ? "no files" : s;
}

// Writes every file of the tree below root, making the directories.
inline void write_tree(const qmtest::ScratchDir& dir, const Tree& files) {
    for (const auto& [name, bytes] : files) {
        auto parent = qmtest::path_of(dir / name).parent_path();
        std::filesystem::create_directories(parent);
        dir.write(name, bytes);
    }
}

}  // namespace widetest
