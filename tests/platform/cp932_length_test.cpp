// The code page 932 forms the name-length rule counts, for every code point,
// against ICU's windows-31j converter: a character has a form when it is
// written without a substitute and reads back as itself.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <memory>
#include <sstream>

#include "platform/shift_jis.h"

namespace {

struct CloseConverter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// The bytes of u's round-trip form in the converter, 0 when it has none.
int icu_length(UConverter* cnv, UChar32 u) {
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, u);
    char bytes[8];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv);
    const int32_t len = ucnv_fromUChars(cnv, bytes, sizeof bytes, units, n, &e);
    if (U_FAILURE(e) || len == 0) return 0;
    UChar back[4];
    e = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    const int32_t back_n = ucnv_toUChars(cnv, back, 4, bytes, len, &e);
    if (U_FAILURE(e) || back_n != n || back[0] != units[0] || (n == 2 && back[1] != units[1])) return 0;
    return len;
}

}  // namespace

TEST(Cp932Length, AgreesWithIcuForEveryCodePoint) {
    UErrorCode e = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, CloseConverter> cnv(ucnv_open("windows-31j", &e));
    ASSERT_TRUE(U_SUCCESS(e)) << u_errorName(e);
    // No substitute and no fallback: an unmapped character is an error.
    ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFallback(cnv.get(), false);
    ASSERT_TRUE(U_SUCCESS(e)) << u_errorName(e);
    int differences = 0;
    std::ostringstream first;
    for (UChar32 u = 0; u <= 0x10FFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;  // surrogates
        const int want = icu_length(cnv.get(), u);
        const int got = plat::cp932_length(static_cast<char32_t>(u));
        if (got == want) continue;
        if (differences++ < 10) first << std::hex << " U+" << u << ": " << got << " for " << want;
    }
    EXPECT_EQ(differences, 0) << "first differences (ours for ICU's):" << first.str();
}
