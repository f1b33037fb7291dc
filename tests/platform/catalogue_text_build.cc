// Compiled, not run, by the platform tests (tests/CMakeLists.txt): a
// catalogue text the catalogue's table can write compiles; one with a
// character the table lacks, or with bytes that are no UTF-8, stops the
// build rather than giving bytes no console shows.
#include "platform/message.h"

#if defined(QM_TEXT_KNOWN)
constexpr plat::CatalogueText TEXT = plat::sjis<u8"ファイル %s を変換できます。">;
#elif defined(QM_TEXT_NOT_IN_TABLE)
constexpr plat::CatalogueText TEXT = plat::sjis<u8"ファイル %s を猫できます。">;
#elif defined(QM_TEXT_NOT_UTF8)
constexpr plat::CatalogueText TEXT = plat::sjis<u8"ファイル \xFF">;
#endif

static_assert(!TEXT.sjis.empty());
