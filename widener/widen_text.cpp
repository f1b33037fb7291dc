#include "frontend.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "kernels/kernel.h"
#include "sjis.h"
#include "platform/shift_jis.h"

// ファイル名がありません
const WideMessage WMSG_NO_FILE_NAME{"\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1"};
// パラメータが多すぎます
const WideMessage WMSG_TOO_MANY_PARAMS{"\x83p\x83\x89\x83\x81\x81[\x83^\x82\xAA\x91\xBD\x82\xB7\x82\xAC\x82\xDC\x82\xB7"};
// ソース・ファイルがオープンできません
const WideMessage WMSG_SOURCE_OPEN_FAILED{"\x83\x5C\x81[\x83X\x81" "E\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x83I\x81[\x83v\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1"};
// ワーク・ファイルがつくれません
const WideMessage WMSG_WORKFILE_CREATE_FAILED{"\x83\x8F\x81[\x83N\x81" "E\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x82\xC2\x82\xAD\x82\xEA\x82\xDC\x82\xB9\x82\xF1"};
// ソース・ディレクトリに書き込めません
const WideMessage WMSG_CANNOT_WRITE{"\x83\x5C\x81[\x83X\x81" "E\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1"};
// 全角第１バイトのあとにファイル・エンドがありました
const WideMessage WMSG_EOF_AFTER_LEAD_BYTE{"\x91S\x8Ap\x91\xE6\x82P\x83o\x83" "C\x83g\x82\xCC\x82\xA0\x82\xC6\x82\xC9\x83t\x83@\x83" "C\x83\x8B\x81" "E\x83G\x83\x93\x83h\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB5\x82\xBD"};
// 半角->全角変換エラー
const WideMessage WMSG_WIDEN_FAILED{"\x94\xBC\x8Ap->\x91S\x8Ap\x95\xCF\x8A\xB7\x83G\x83\x89\x81["};
// ソース・ファイルを更新できません
const WideMessage WMSG_REPLACE_FAILED{"\x83\x5C\x81[\x83X\x81" "E\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8DX\x90V\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1"};
// ソース・ファイルが読めません
const WideMessage WMSG_READ_FAILED{"\x83\x5C\x81[\x83X\x81" "E\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x93\xC7\x82\xDF\x82\xDC\x82\xB9\x82\xF1"};

void print_wide_message(plat::Console& con, const WideMessage& msg) { con.write(con.text(msg.text) + '\n'); }

std::string build_work_name(const std::string& source) {
    const std::size_t drive = (source.size() >= 2 && source[1] == ':') ? 2 : 0;
    std::size_t dir_end = drive;  // one past the last separator
    // The type that sjis_byte_type_at gives at each index, in one pass.
    ByteType type = BYTE_INVALID;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto c = static_cast<unsigned char>(source[i]);
        type = sjis_byte_type(c, type);
        if (i < drive) continue;
        // Where names are WTF-8 (Windows) a '\\' always stands on its own.
        if (c == '/' || (c == '\\' && (!plat::NAMES_ARE_SHIFT_JIS || type == BYTE_SINGLE))) dir_end = i + 1;
    }
    return source.substr(0, dir_end) + WORK_FILE_NAME;
}

WidenEnd widen_text(plat::InStream& in, plat::OutStream& out) {
    const std::size_t chunk_max = std::max<std::size_t>(out.buffer_size() / 2, 1);
    const WidenKernelFn kernel = chosen_widen_kernel_fn();
    bool after_lead = false;
    for (;;) {
        std::size_t avail = 0;
        const std::uint8_t* const p = in.peek(avail);
        if (avail == 0) break;
        const std::size_t take = std::min(avail, chunk_max);
        std::uint8_t* const o = out.reserve(2 * take);
        if (o == nullptr) return WidenEnd::write_failed;
        const WidenStep step = kernel(p, p + take, o, after_lead);
        assert(step.in >= p && step.in <= p + take && step.out >= o && step.out <= o + 2 * take);
        out.advance(static_cast<std::size_t>(step.out - o));
        in.skip(static_cast<std::size_t>(step.in - p));
        after_lead = step.after_lead;
        if (step.scan == WidenScan::no_full_width) return WidenEnd::no_full_width;
        if (step.scan == WidenScan::text_end) return after_lead ? WidenEnd::eof_after_lead : WidenEnd::text_end;
    }
    if (in.failed()) return WidenEnd::read_failed;
    return after_lead ? WidenEnd::eof_after_lead : WidenEnd::text_end;
}
