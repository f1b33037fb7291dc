#include "platform/console.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/shift_jis.h"

namespace plat {

namespace {

struct Cp932Pair {
    std::uint16_t sjis;
    std::uint16_t unicode;
};

// Every two-byte character the message catalogues and usage texts hold,
// with its code page 932 meaning, sorted by code. A character missing here
// comes out as U+FFFD; the console tests compare every catalogue text with
// iconv's conversion, so a text using a new character fails there.
constexpr Cp932Pair CP932_TO_UNICODE[] = {
    {0x8141, 0x3001},  // 、
    {0x8142, 0x3002},  // 。
    {0x8145, 0x30FB},  // ・
    {0x815B, 0x30FC},  // ー
    {0x8173, 0x300A},  // 《
    {0x8174, 0x300B},  // 》
    {0x8250, 0xFF11},  // １
    {0x82A0, 0x3042},  // あ
    {0x82A2, 0x3044},  // い
    {0x82A4, 0x3046},  // う
    {0x82A6, 0x3048},  // え
    {0x82A9, 0x304B},  // か
    {0x82AA, 0x304C},  // が
    {0x82AB, 0x304D},  // き
    {0x82AC, 0x304E},  // ぎ
    {0x82AD, 0x304F},  // く
    {0x82AF, 0x3051},  // け
    {0x82B1, 0x3053},  // こ
    {0x82B3, 0x3055},  // さ
    {0x82B5, 0x3057},  // し
    {0x82B7, 0x3059},  // す
    {0x82B8, 0x305A},  // ず
    {0x82B9, 0x305B},  // せ
    {0x82BB, 0x305D},  // そ
    {0x82BD, 0x305F},  // た
    {0x82BE, 0x3060},  // だ
    {0x82C1, 0x3063},  // っ
    {0x82C2, 0x3064},  // つ
    {0x82C4, 0x3066},  // て
    {0x82C5, 0x3067},  // で
    {0x82C6, 0x3068},  // と
    {0x82C7, 0x3069},  // ど
    {0x82C8, 0x306A},  // な
    {0x82C9, 0x306B},  // に
    {0x82CC, 0x306E},  // の
    {0x82CD, 0x306F},  // は
    {0x82CF, 0x3071},  // ぱ
    {0x82D7, 0x3079},  // べ
    {0x82DC, 0x307E},  // ま
    {0x82DF, 0x3081},  // め
    {0x82E0, 0x3082},  // も
    {0x82E2, 0x3084},  // や
    {0x82E6, 0x3088},  // よ
    {0x82E8, 0x308A},  // り
    {0x82E9, 0x308B},  // る
    {0x82EA, 0x308C},  // れ
    {0x82ED, 0x308F},  // わ
    {0x82F0, 0x3092},  // を
    {0x82F1, 0x3093},  // ん
    {0x8340, 0x30A1},  // ァ
    {0x8341, 0x30A2},  // ア
    {0x8342, 0x30A3},  // ィ
    {0x8343, 0x30A4},  // イ
    {0x8347, 0x30A8},  // エ
    {0x8349, 0x30AA},  // オ
    {0x834A, 0x30AB},  // カ
    {0x834C, 0x30AD},  // キ
    {0x834E, 0x30AF},  // ク
    {0x834F, 0x30B0},  // グ
    {0x8356, 0x30B7},  // シ
    {0x8357, 0x30B8},  // ジ
    {0x8358, 0x30B9},  // ス
    {0x835A, 0x30BB},  // セ
    {0x835C, 0x30BD},  // ソ
    {0x835E, 0x30BF},  // タ
    {0x8362, 0x30C3},  // ッ
    {0x8363, 0x30C4},  // ツ
    {0x8365, 0x30C6},  // テ
    {0x8366, 0x30C7},  // デ
    {0x8367, 0x30C8},  // ト
    {0x8368, 0x30C9},  // ド
    {0x8369, 0x30CA},  // ナ
    {0x836F, 0x30D0},  // バ
    {0x8370, 0x30D1},  // パ
    {0x8374, 0x30D5},  // フ
    {0x8375, 0x30D6},  // ブ
    {0x8376, 0x30D7},  // プ
    {0x8379, 0x30DA},  // ペ
    {0x8380, 0x30E0},  // ム
    {0x8381, 0x30E1},  // メ
    {0x8382, 0x30E2},  // モ
    {0x8387, 0x30E7},  // ョ
    {0x8389, 0x30E9},  // ラ
    {0x838A, 0x30EA},  // リ
    {0x838B, 0x30EB},  // ル
    {0x838C, 0x30EC},  // レ
    {0x838D, 0x30ED},  // ロ
    {0x838F, 0x30EF},  // ワ
    {0x8393, 0x30F3},  // ン
    {0x88C8, 0x4EE5},  // 以
    {0x88D9, 0x7570},  // 異
    {0x88F8, 0x5F15},  // 引
    {0x89BA, 0x4E0B},  // 下
    {0x89C1, 0x52A0},  // 加
    {0x89CA, 0x679C},  // 果
    {0x89E6, 0x753B},  // 画
    {0x8A4F, 0x5916},  // 外
    {0x8A67, 0x62E1},  // 拡
    {0x8A70, 0x89D2},  // 角
    {0x8AAE, 0x5B8C},  // 完
    {0x8AB7, 0x63DB},  // 換
    {0x8AC2, 0x74B0},  // 環
    {0x8AFC, 0x68C4},  // 棄
    {0x8B8C, 0x65E7},  // 旧
    {0x8BAB, 0x5883},  // 境
    {0x8C8B, 0x7D50},  // 結
    {0x8CB3, 0x5143},  // 元
    {0x8CE3, 0x5F8C},  // 後
    {0x8D58, 0x66F4},  // 更
    {0x8D73, 0x884C},  // 行
    {0x8D7E, 0x964D},  // 降
    {0x8D9E, 0x8FBC},  // 込
    {0x8DEC, 0x4F5C},  // 作
    {0x8E63, 0x6B8B},  // 残
    {0x8E67, 0x4F7F},  // 使
    {0x8E6E, 0x59CB},  // 始
    {0x8E71, 0x5B50},  // 子
    {0x8E7E, 0x6B62},  // 止
    {0x8E9A, 0x5B57},  // 字
    {0x8E9E, 0x6642},  // 時
    {0x8E9F, 0x6B21},  // 次
    {0x8EA6, 0x793A},  // 示
    {0x8EC0, 0x5B9F},  // 実
    {0x8EED, 0x7A2E},  // 種
    {0x8F49, 0x7D42},  // 終
    {0x8F6F, 0x51FA},  // 出
    {0x8F80, 0x6E96},  // 準
    {0x8F88, 0x51E6},  // 処
    {0x8F91, 0x66F8},  // 書
    {0x8F9D, 0x50B7},  // 傷
    {0x8FED, 0x5E38},  // 常
    {0x9056, 0x65B0},  // 新
    {0x9094, 0x6570},  // 数
    {0x90AC, 0x6210},  // 成
    {0x90B3, 0x6B63},  // 正
    {0x90E0, 0x8AAC},  // 説
    {0x914F, 0x524D},  // 前
    {0x9153, 0x5168},  // 全
    {0x919C, 0x50CF},  // 像
    {0x91AB, 0x8DB3},  // 足
    {0x91B6, 0x5B58},  // 存
    {0x91B9, 0x640D},  // 損
    {0x91BD, 0x591A},  // 多
    {0x91D2, 0x5F85},  // 待
    {0x91E3, 0x4EE3},  // 代
    {0x91E6, 0x7B2C},  // 第
    {0x925A, 0x77ED},  // 短
    {0x9266, 0x65AD},  // 断
    {0x9286, 0x4E2D},  // 中
    {0x92A3, 0x5F35},  // 張
    {0x92B2, 0x8ABF},  // 調
    {0x92B7, 0x9577},  // 長
    {0x92E8, 0x5B9A},  // 定
    {0x93AF, 0x540C},  // 同
    {0x93C7, 0x8AAD},  // 読
    {0x93E0, 0x5185},  // 内
    {0x93FA, 0x65E5},  // 日
    {0x93FC, 0x5165},  // 入
    {0x946A, 0x7834},  // 破
    {0x94BB, 0x5224},  // 判
    {0x94BC, 0x534A},  // 半
    {0x954B, 0x5FC5},  // 必
    {0x9557, 0x6A19},  // 標
    {0x955C, 0x8868},  // 表
    {0x9573, 0x4E0D},  // 不
    {0x9574, 0x4ED8},  // 付
    {0x95B6, 0x6587},  // 文
    {0x95CF, 0x5909},  // 変
    {0x95DB, 0x4FDD},  // 保
    {0x969E, 0x6E80},  // 満
    {0x96A2, 0x672A},  // 未
    {0x96BC, 0x540D},  // 名
    {0x96BE, 0x660E},  // 明
    {0x96DF, 0x623B},  // 戻
    {0x9752, 0x7531},  // 由
    {0x9765, 0x5BB9},  // 容
    {0x9770, 0x7528},  // 用
    {0x9776, 0x8981},  // 要
    {0x979D, 0x7406},  // 理
    {0x97B9, 0x4E86},  // 了
    {0x97CD, 0x529B},  // 力
    {0x97DE, 0x985E},  // 類
    {0x9E78, 0x681E},  // 栞
};

constexpr bool sorted_by_code() {
    for (std::size_t i = 1; i < std::size(CP932_TO_UNICODE); ++i) {
        if (CP932_TO_UNICODE[i - 1].sjis >= CP932_TO_UNICODE[i].sjis) return false;
    }
    return true;
}
static_assert(sorted_by_code(), "the table is searched by halving");

constexpr char32_t REPLACEMENT = 0xFFFD;

char32_t two_byte_char(unsigned char lead, unsigned char trail) {
    const auto code = static_cast<std::uint16_t>(lead << 8 | trail);
    const auto* end = std::end(CP932_TO_UNICODE);
    const auto* at = std::lower_bound(std::begin(CP932_TO_UNICODE), end, code,
                                      [](const Cp932Pair& p, std::uint16_t c) { return p.sjis < c; });
    return at != end && at->sjis == code ? at->unicode : REPLACEMENT;
}

void append_utf8(std::string& out, char32_t u) {
    auto put = [&out](unsigned v) { out.push_back(static_cast<char>(v)); };
    if (u < 0x80) {
        put(static_cast<unsigned>(u));
    } else if (u < 0x800) {
        put(0xC0 | static_cast<unsigned>(u >> 6));
        put(0x80 | static_cast<unsigned>(u & 0x3F));
    } else {
        put(0xE0 | static_cast<unsigned>(u >> 12));
        put(0x80 | static_cast<unsigned>((u >> 6) & 0x3F));
        put(0x80 | static_cast<unsigned>(u & 0x3F));
    }
}

}  // namespace

ConsoleEncoding encoding_for_codeset(std::string_view codeset) {
    std::string folded;
    for (char c : codeset) {
        if (c == '-' || c == '_') continue;
        folded.push_back(static_cast<char>(ascii_lower(static_cast<std::uint8_t>(c))));
    }
    return folded == "utf8" ? ConsoleEncoding::utf8 : ConsoleEncoding::shift_jis;
}

ConsoleEncoding encoding_for_locale_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return ConsoleEncoding::shift_jis;
    return encoding_for_codeset(name.substr(dot + 1, name.find('@', dot) - (dot + 1)));
}

std::string encode_catalogue_text(std::string_view sjis, ConsoleEncoding encoding) {
    if (encoding == ConsoleEncoding::shift_jis) return std::string(sjis);
    std::string out;
    out.reserve(sjis.size() * 3 / 2);
    for (std::size_t i = 0; i < sjis.size(); ++i) {
        const auto c = static_cast<unsigned char>(sjis[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c >= 0xA1 && c <= 0xDF) {
            append_utf8(out, 0xFF61 + (c - 0xA1u));
        } else if (is_sjis_lead_byte(c) && i + 1 < sjis.size()) {
            append_utf8(out, two_byte_char(c, static_cast<unsigned char>(sjis[++i])));
        } else {
            append_utf8(out, REPLACEMENT);
        }
    }
    return out;
}

StandardConsole& stdout_console() {
    static StandardConsole console(StandardStream::output);
    return console;
}

Console& stderr_console() {
    static StandardConsole console(StandardStream::error);
    return console;
}

}  // namespace plat
