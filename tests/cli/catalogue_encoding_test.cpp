// Every message and usage text of both tools, printed for a UTF-8 console,
// reads as iconv's CP932-to-UTF-8 conversion of what a Shift_JIS console
// gets; file names inside messages keep their own bytes.
#include <gtest/gtest.h>

#include <functional>

#include "converter/messages.h"
#include "converter/usage.h"
#include "support/scratch.h"
#include "widener/messages.h"
#include "widener/usage.h"

using namespace qmconv;

namespace {

using Print = std::function<void(plat::Console&, const std::string& name)>;

// The name only labels a failure. The print function takes its console as an argument, so one
// entry can be printed in either encoding and with any file name.
struct Entry {
    const char* name;
    Print print;
};

// The lambda holds a reference to the message, not a copy, so the message must outlive the table;
// a temporary passed here would dangle.
Print conv(const Message& m) {
    return [&m](plat::Console& con, const std::string& name) { print_message(con, m, name); };
}
Print wide(const qmwide::Message& m) {
    return [&m](plat::Console& con, const std::string& name) { qmwide::print_message(con, m, name); };
}

// Both tests loop over this table, so a text missing from it goes unchecked here. The two usage
// entries ignore the name they are given.
const Entry ENTRIES[] = {
    {"MSG_TOO_MANY_PARAMS", conv(MSG_TOO_MANY_PARAMS)},
    {"MSG_BAD_FILE_NAME", conv(MSG_BAD_FILE_NAME)},
    {"MSG_OPEN_FAILED", conv(MSG_OPEN_FAILED)},
    {"MSG_WORKFILE_OPEN_FAILED", conv(MSG_WORKFILE_OPEN_FAILED)},
    {"MSG_NO_MEMORY", conv(MSG_NO_MEMORY)},
    {"MSG_BAD_CONTENT", conv(MSG_BAD_CONTENT)},
    {"MSG_WRITE_FAILED", conv(MSG_WRITE_FAILED)},
    {"MSG_IMAGE_OPEN_FAILED", conv(MSG_IMAGE_OPEN_FAILED)},
    {"MSG_BAD_IMAGE_CONTENT", conv(MSG_BAD_IMAGE_CONTENT)},
    {"MSG_ALREADY_V300", conv(MSG_ALREADY_V300)},
    {"MSG_NOT_CONVERTIBLE", conv(MSG_NOT_CONVERTIBLE)},
    {"MSG_ABORT", conv(MSG_ABORT)},
    {"MSG_REPLACE_FAILED", conv(MSG_REPLACE_FAILED)},
    {"MSG_EDIT_KEPT", conv(MSG_EDIT_KEPT)},
    {"MSG_WOULD_CONVERT", conv(MSG_WOULD_CONVERT)},
    {"MSG_WOULD_FINISH_SET", conv(MSG_WOULD_FINISH_SET)},
    {"MSG_LOCK_WAIT", conv(MSG_LOCK_WAIT)},
    {"qmconv usage", [](plat::Console& con, const std::string&) { plat::print_usage(con, QMCONV_COMMAND_LINE.usage); }},
    {"WMSG_NO_FILE_NAME", wide(qmwide::WMSG_NO_FILE_NAME)},
    {"WMSG_TOO_MANY_PARAMS", wide(qmwide::WMSG_TOO_MANY_PARAMS)},
    {"WMSG_SOURCE_OPEN_FAILED", wide(qmwide::WMSG_SOURCE_OPEN_FAILED)},
    {"WMSG_WORKFILE_CREATE_FAILED", wide(qmwide::WMSG_WORKFILE_CREATE_FAILED)},
    {"WMSG_CANNOT_WRITE", wide(qmwide::WMSG_CANNOT_WRITE)},
    {"WMSG_EOF_AFTER_LEAD_BYTE", wide(qmwide::WMSG_EOF_AFTER_LEAD_BYTE)},
    {"WMSG_WIDEN_FAILED", wide(qmwide::WMSG_WIDEN_FAILED)},
    {"WMSG_NOT_SHIFT_JIS", wide(qmwide::WMSG_NOT_SHIFT_JIS)},
    {"WMSG_REPLACE_FAILED", wide(qmwide::WMSG_REPLACE_FAILED)},
    {"WMSG_READ_FAILED", wide(qmwide::WMSG_READ_FAILED)},
    {"WMSG_EDIT_KEPT", wide(qmwide::WMSG_EDIT_KEPT)},
    {"WMSG_WOULD_WIDEN", wide(qmwide::WMSG_WOULD_WIDEN)},
    {"WMSG_STDOUT_WRITE_FAILED", wide(qmwide::WMSG_STDOUT_WRITE_FAILED)},
    {"WMSG_LOCK_WAIT", wide(qmwide::WMSG_LOCK_WAIT)},
    {"qmwide usage",
     [](plat::Console& con, const std::string&) { plat::print_usage(con, qmwide::QMWIDE_COMMAND_LINE.usage); }},
};

// Each call gets a fresh console, so the result holds this entry's output alone, in one encoding.
std::string printed(const Entry& e, plat::ConsoleEncoding encoding, const std::string& name) {
    plat::StringConsole con(encoding);
    e.print(con, name);
    return con.text;
}

#ifndef _WIN32  // used by the POSIX-only test below
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself holds the searched
    // text is not replaced again. An empty search text would match at each step and never end the
    // loop.
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}
#endif

}  // namespace

TEST(CatalogueEncoding, Utf8IsTheCp932ConversionOfEveryText) {
    for (const Entry& e : ENTRIES) {
        // The name is plain ASCII, the same bytes in CP932 and UTF-8, so the whole output can be
        // converted with the name in it.
        const std::string sjis = printed(e, plat::ConsoleEncoding::shift_jis, "MEMO.CFG");
        // Without this, a text that printed nothing in both encodings would compare equal and
        // pass.
        ASSERT_FALSE(sjis.empty()) << e.name;
        EXPECT_EQ(printed(e, plat::ConsoleEncoding::utf8, "MEMO.CFG"), qmtest::from_cp932(sjis)) << e.name;
    }
}

// A name is written as the bytes it has on the disk, whether they are
// Shift_JIS (ソ), UTF-8 (ソ) or neither.
#ifndef _WIN32  // names are bytes on POSIX, Unicode on Windows
TEST(CatalogueEncoding, FileNamesKeepTheirBytes) {
    // ASCII, so it survives the conversion; it must not occur in a text itself, or that would be
    // replaced too.
    const std::string marker = "@NAME@";
    // The second byte of the first name is an ASCII backslash. In each literal the dot ends the
    // hex escape, which would otherwise take in the C.
    const std::string names[] = {"\x83\x5C.CFG", "\xE3\x82\xBD.CFG", "\xFF\xFE.CFG"};
    for (const Entry& e : ENTRIES) {
        // The conversion comes before the real name goes in: done after, it would turn 83 5C into
        // E3 82 BD.
        std::string want = qmtest::from_cp932(printed(e, plat::ConsoleEncoding::shift_jis, marker));
        for (const std::string& name : names) {
            // A copy for each name, since the replacement uses up the marker.
            std::string with_name = want;
            replace_all(with_name, marker, name);
            EXPECT_EQ(printed(e, plat::ConsoleEncoding::utf8, name), with_name) << e.name;
            // For a Shift_JIS console the expected text needs no conversion, only the name's bytes
            // in the marker's place.
            std::string sjis = printed(e, plat::ConsoleEncoding::shift_jis, marker);
            replace_all(sjis, marker, name);
            EXPECT_EQ(printed(e, plat::ConsoleEncoding::shift_jis, name), sjis) << e.name;
        }
    }
}
#endif
