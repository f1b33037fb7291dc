// Names read as in a UTF-8 locale, or as in any other, for one scope: what
// start_program decides from the user's locale, set by a test in-process.
#pragma once

#include "platform/file_names.h"

namespace qmtest {

class NameLocale {
public:
    explicit NameLocale(bool utf8) : was_(plat::utf8_locale()) { plat::set_utf8_locale(utf8); }
    ~NameLocale() { plat::set_utf8_locale(was_); }
    NameLocale(const NameLocale&) = delete;
    NameLocale& operator=(const NameLocale&) = delete;

private:
    bool was_;
};

}  // namespace qmtest
