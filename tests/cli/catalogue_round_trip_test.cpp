// Every catalogue text's Shift_JIS bytes, shown on a UTF-8 console, are the
// UTF-8 text the catalogue was written in: the conversion made while
// compiling and the console's conversion back agree, character for
// character, and a NUL follows the bytes (the out-of-memory report writes
// them as they are).
#include <gtest/gtest.h>

#include <string>

#include "converter/messages.h"
#include "converter/usage.h"
#include "platform/console.h"
#include "widener/messages.h"
#include "widener/usage.h"

namespace {

const plat::Message* const MESSAGES[] = {
    &qmconv::MSG_TOO_MANY_PARAMS,
    &qmconv::MSG_BAD_FILE_NAME,
    &qmconv::MSG_OPEN_FAILED,
    &qmconv::MSG_WORKFILE_OPEN_FAILED,
    &qmconv::MSG_NO_MEMORY,
    &qmconv::MSG_BAD_CONTENT,
    &qmconv::MSG_WRITE_FAILED,
    &qmconv::MSG_IMAGE_OPEN_FAILED,
    &qmconv::MSG_BAD_IMAGE_CONTENT,
    &qmconv::MSG_ALREADY_V300,
    &qmconv::MSG_NOT_CONVERTIBLE,
    &qmconv::MSG_ABORT,
    &qmconv::MSG_REPLACE_FAILED,
    &qmconv::MSG_EDIT_KEPT,
    &qmconv::MSG_WOULD_CONVERT,
    &qmconv::MSG_WOULD_FINISH_SET,
    &qmconv::MSG_LOCK_WAIT,
    &qmwide::WMSG_NO_FILE_NAME,
    &qmwide::WMSG_TOO_MANY_PARAMS,
    &qmwide::WMSG_SOURCE_OPEN_FAILED,
    &qmwide::WMSG_WORKFILE_CREATE_FAILED,
    &qmwide::WMSG_CANNOT_WRITE,
    &qmwide::WMSG_EOF_AFTER_LEAD_BYTE,
    &qmwide::WMSG_WIDEN_FAILED,
    &qmwide::WMSG_NOT_SHIFT_JIS,
    &qmwide::WMSG_REPLACE_FAILED,
    &qmwide::WMSG_READ_FAILED,
    &qmwide::WMSG_EDIT_KEPT,
    &qmwide::WMSG_WOULD_WIDEN,
    &qmwide::WMSG_STDOUT_WRITE_FAILED,
    &qmwide::WMSG_LOCK_WAIT,
};

std::string utf8_of(std::u8string_view text) { return std::string(text.begin(), text.end()); }

void expect_round_trip(const plat::CatalogueText& text) {
    const std::string source = utf8_of(text.utf8);
    ASSERT_FALSE(text.sjis.empty()) << source;
    EXPECT_EQ(plat::encode_catalogue_text(text.sjis, plat::ConsoleEncoding::utf8), source);
    EXPECT_EQ(text.sjis.data()[text.sjis.size()], '\0') << source;
}

}  // namespace

TEST(CatalogueRoundTrip, EveryMessageTextComesBackAsItsSource) {
    for (const plat::Message* msg : MESSAGES) {
        std::size_t count = 0;
        for (const plat::CatalogueText& text : msg->texts) {
            if (text.sjis.empty() && text.utf8.empty()) continue;
            expect_round_trip(text);
            ++count;
        }
        EXPECT_GE(count, 1u);
    }
}

TEST(CatalogueRoundTrip, EveryUsageTextComesBackAsItsSource) {
    for (const plat::ProgramCommandLine* program : {&qmconv::QMCONV_COMMAND_LINE, &qmwide::QMWIDE_COMMAND_LINE}) {
        for (const plat::CatalogueText& text : program->usage.before) expect_round_trip(text);
        for (const plat::Option& option : program->usage.options) {
            for (const plat::CatalogueText& text : option.lines) expect_round_trip(text);
        }
        for (const plat::CatalogueText& text : program->usage.after) expect_round_trip(text);
    }
    for (const plat::Option& option : plat::INFO_OPTIONS) {
        for (const plat::CatalogueText& text : option.lines) expect_round_trip(text);
    }
}

// Half-width katakana, the two-byte characters and ASCII each take their
// own path through the conversion.
TEST(CatalogueRoundTrip, EachKindOfCharacterHasItsBytes) {
    constexpr plat::CatalogueText text = plat::sjis<u8"A ､テ表">;
    EXPECT_EQ(std::string(text.sjis), "A \xA4\x83\x65\x95\x5C");
    expect_round_trip(text);
}
