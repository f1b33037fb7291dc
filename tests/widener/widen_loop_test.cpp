// The whole-buffer loop against the byte-by-byte model, over random texts
// and many buffer sizes on both sides, so that every kind of byte lands on
// a buffer edge: a lead byte, CRs between it and its trail, a Ctrl-Z. Each
// block loop the processor runs is checked in turn.
#include <gtest/gtest.h>

#include <random>

#include "kernel_param.h"
#include "platform/testing/memory_file_services.h"
#include "system_file_services.h"
#include "wide_fixture.h"
#include "widener/frontend.h"
#include "widener/kernels/kernel.h"
#include "widener/widen_text.h"

using namespace qmwide;
using namespace widetest;
using qmtest::ScratchDir;

namespace {

// Mostly bytes that widen, with line ends, lead bytes and runs of them,
// runs of CR; with `stop` set, one Ctrl-Z or byte without a full-width form
// somewhere.
Bytes random_text(std::mt19937& rng, std::size_t length, bool stop) {
    static const std::string common = "AZaz09 ~\\\"\xA1\xA5\xB6\xDE\xDF\x81\x83\x9F\xE0\xFC\x40\x5C\x7E";
    Bytes t;
    std::uniform_int_distribution<int> pick(0, 99);
    while (t.size() < length) {
        const int p = pick(rng);
        if (p < 50)
            t += common[static_cast<std::size_t>(pick(rng)) % common.size()];
        else if (p < 62)
            t += "\x83\x5C";
        else if (p < 68)
            t += "\r\n";
        else if (p < 72)
            t += "\n";
        else if (p < 76)
            t += std::string(static_cast<std::size_t>(1 + pick(rng) % 3), '\r');
        else if (p < 86)
            t += "\x88";  // a lead byte on its own: the next byte, whatever it is, trails
        else
            t += static_cast<char>(0xA6 + pick(rng) % 58);
    }
    if (stop) {
        static const char stops[] = {'\x1A', '\t', '\x7F', '\xA0', '\xFF'};
        t[rng() % t.size()] = stops[rng() % sizeof stops];
    }
    return t;
}

struct LoopResult {
    WidenEnd end;
    Bytes out;
};

// The files the loops read and write. Under Wine every file operation is
// a round trip to its server, too slow for thousands of runs: there they
// are files in memory, since the block loops are what these tests check.
#ifdef _WIN32
struct LoopFiles {
    plat::MemoryFileServices fs;
    void write_in(const Bytes& text) { fs.put("in", text); }
    Bytes read_out() const {
        Bytes out;
        fs.get("out", out);
        return out;
    }
};
#else
struct LoopFiles {
    ScratchDir dir;
    plat::NativeFileServices fs{dir.path()};
    void write_in(const Bytes& text) const { dir.write("in", text); }
    Bytes read_out() const { return dir.read("out"); }
};
#endif

LoopResult run_loop(LoopFiles& files, const Bytes& text, std::size_t in_size, std::size_t out_size) {
    files.write_in(text);
    plat::InStream in;
    plat::OutStream out;
    if (in.open(files.fs, "in", in_size) != plat::StreamOpen::ok ||
        out.create(files.fs, "out", out_size) != plat::StreamOpen::ok)
        return {WidenEnd::read_failed, {}};
    const WidenEnd end = widen_text(in, out);
    const bool flushed = out.flush();
    out.abandon();
    return {flushed ? end : WidenEnd::write_failed, files.read_out()};
}

}  // namespace

// Found by argument-dependent lookup, so in the kernel type's namespace.
namespace qmwide {
void PrintTo(WidenKernel kernel, std::ostream* os) { *os << widen_kernel_name(kernel); }
}  // namespace qmwide

namespace {

class WidenLoop : public OnEachKernel {};

// Texts whose blocks mostly hold no stop, so that the block paths write
// most of them: CR LF line ends, two-byte characters, lone lead bytes and
// runs of them taking whatever follows as their trail (an LF, a kana, a
// byte that widens elsewhere), bytes that widen; in about a third of them
// one stop: a dropped CR, a Ctrl-Z, a byte without a full-width form, a
// CR after a lead byte. With `sparse`, most of the bytes that would widen
// are two-byte characters instead, so that few bytes in a block give two.
Bytes block_text(std::mt19937& rng, std::size_t length, bool sparse) {
    static const std::string widening = "AZaz09 ~\\\"'`-\xA1\xA5\xB0\xB6\xDD\xDE\xDF";
    Bytes t;
    std::uniform_int_distribution<int> pick(0, 99);
    while (t.size() < length) {
        int p = pick(rng);
        if (sparse && (p < 35 || (p >= 55 && p < 63)) && pick(rng) < 85) p = 35;
        if (p < 35)
            t += widening[static_cast<std::size_t>(pick(rng)) % widening.size()];
        else if (p < 55)
            t += {static_cast<char>(0x81 + pick(rng) % 31), static_cast<char>(0x40 + pick(rng) % 0xBD)};
        else if (p < 63)
            t += static_cast<char>(0xA1 + pick(rng) % 63);
        else if (p < 75)
            t += "\r\n";
        else if (p < 79)
            t += "\n";
        else if (p < 87)
            t += static_cast<char>(0xE0 + pick(rng) % 29);  // a lone lead byte
        else if (p < 92)
            t += std::string(static_cast<std::size_t>(1 + pick(rng) % 5), '\x88');
        else
            t += sj("漢字かな");
    }
    t.resize(length);
    t += 'A';  // a trail to a lead byte at the end, or a byte that widens
    if (rng() % 3 == 0) {
        static const char* const stops[] = {"\r",   "\r\r\n", "\x1A", "\t",       "\x7F",
                                            "\x80", "\xA0",   "\xFD", "\x83\r\n", "\x83\x1A"};
        t.insert(rng() % (t.size() + 1), stops[rng() % (sizeof stops / sizeof stops[0])]);
    }
    return t;
}

constexpr char CANARY = '\x5A';

// The kernel over the text cut into pieces at random places, each piece
// given exactly the room it may use: 2 bytes per input byte. A write past
// that room shows on the canary bytes after it; `overran` is also set when
// a kernel reports a place outside its piece or leaves part of it.
LoopResult run_kernel(WidenKernelFn kernel, const Bytes& text, std::mt19937& rng, bool& overran) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::uint8_t* const end = in + text.size();
    std::vector<std::uint8_t> out(2 * text.size() + 256, static_cast<std::uint8_t>(CANARY));
    std::uint8_t* d = out.data();
    bool after_lead = false;
    overran = false;
    while (in != end) {
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(end - in), 1 + rng() % 700);
        std::fill(d, out.data() + out.size(),
                  static_cast<std::uint8_t>(CANARY));  // what earlier pieces left past their end
        const WidenStep step = kernel(in, in + take, d, after_lead);
        for (const std::uint8_t* p = d + 2 * take; p < out.data() + out.size(); ++p) overran |= *p != CANARY;
        if (step.in < in || step.in > in + take || step.out < d || step.out > d + 2 * take) overran = true;
        if (step.scan == WidenScan::more && step.in != in + take) overran = true;  // a piece is taken whole
        in = step.in;
        d = step.out;
        after_lead = step.after_lead;
        if (step.scan == WidenScan::no_full_width) return {WidenEnd::no_full_width, {}};
        if (step.scan == WidenScan::text_end) break;
    }
    const Bytes written(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(d - out.data()));
    return {after_lead ? WidenEnd::eof_after_lead : WidenEnd::text_end, written};
}

}  // namespace

TEST_P(WidenLoop, AgreesWithTheByteByByteModel) {
    LoopFiles files;
    std::mt19937 rng(20240611);
    // Short texts through tiny buffers; long ones through buffers that
    // hold whole 64-byte blocks and parts of them.
    struct Sizes {
        std::size_t max_length;
        std::vector<std::size_t> in, out;
    };
    const Sizes sweeps[] = {
        {300, {1, 2, 3, 5, 8, 33}, {2, 3, 4, 5, 9, 64}},
        {5000, {64, 100, 127, 512, 4096}, {128, 130, 200, 1024, 8192}},
    };
    int ends[6] = {};
    for (const Sizes& sweep : sweeps) {
        for (int round = 0; round < 150; ++round) {
            const Bytes text = random_text(rng, 1 + rng() % sweep.max_length, round % 3 == 0);
            const ModelResult want = model_widen(text);
            ++ends[static_cast<int>(want.end)];
            for (std::size_t in_size : sweep.in) {
                for (std::size_t out_size : sweep.out) {
                    const LoopResult got = run_loop(files, text, in_size, out_size);
                    ASSERT_EQ(got.end, want.end)
                        << "in " << in_size << " out " << out_size << ": " << qmtest::hex(text, 400);
                    // After a failure the work file is thrown away: only a
                    // complete text has to match.
                    if (want.end == WidenEnd::text_end) {
                        ASSERT_TRUE(got.out == want.out)
                            << "in " << in_size << " out " << out_size << ": " << qmtest::hex(text, 400);
                    }
                }
            }
        }
    }
    // The random texts reached every way a text can end.
    EXPECT_GT(ends[static_cast<int>(WidenEnd::text_end)], 50);
    EXPECT_GT(ends[static_cast<int>(WidenEnd::eof_after_lead)], 5);
    EXPECT_GT(ends[static_cast<int>(WidenEnd::no_full_width)], 5);
}

TEST_P(WidenLoop, BlocksAgreeWithTheByteByByteModelAndStayInTheirRoom) {
    const WidenKernelFn kernel = widen_kernel_fn(GetParam());
    ASSERT_NE(kernel, nullptr);
    std::mt19937 rng(20261220);
    // The mix of block_text, then sparse texts, whose blocks give two for
    // few bytes.
    int complete[2] = {};
    for (int round = 0; round < 2250; ++round) {
        const bool sparse = round >= 1500;
        const Bytes text = block_text(rng, 1 + rng() % 3000, sparse);
        const ModelResult want = model_widen_bytes(text);
        bool overran = false;
        const LoopResult got = run_kernel(kernel, text, rng, overran);
        ASSERT_FALSE(overran) << qmtest::hex(text, 400);
        ASSERT_EQ(got.end, want.end) << qmtest::hex(text, 400);
        if (want.end != WidenEnd::text_end) continue;
        ++complete[sparse];
        ASSERT_TRUE(got.out == want.out) << qmtest::hex(text, 400);
    }
    EXPECT_GT(complete[0], 700);
    EXPECT_GT(complete[1], 180);
}

TEST_P(WidenLoop, LargeTextThroughTheDefaultBuffers) {
    LoopFiles files;
    const Bytes text = mixed_text(20000);  // well over one buffer
    const LoopResult got = run_loop(files, text, WIDE_STREAM_BUFFER, 2 * WIDE_STREAM_BUFFER);
    EXPECT_EQ(got.end, WidenEnd::text_end);
    EXPECT_EQ(got.out, model_widen(text).out);
}

INSTANTIATE_TEST_SUITE_P(EachKernel, WidenLoop, ::testing::ValuesIn(WIDEN_KERNELS), kernel_param_name);

TEST(WidenKernelChoice, TakesTheWidestKernelAvailable) {
    EXPECT_TRUE(widen_kernel_available(WidenKernel::scalar));
    WidenKernel widest = WidenKernel::scalar;
    for (WidenKernel k : {WidenKernel::neon, WidenKernel::sse4, WidenKernel::avx2, WidenKernel::avx512}) {
        if (widen_kernel_available(k)) widest = k;
    }
    // Of the two AVX2 kernels, either may suit the processor.
    WidenKernel best = best_widen_kernel();
    if (best == WidenKernel::avx2_sparse) best = WidenKernel::avx2;
    EXPECT_EQ(best, widest);
    EXPECT_EQ(widen_kernel(), best_widen_kernel());
}

// A row has its entry exactly where the target is its arch. (Checked here:
// a function's address is no constant where the build may interpose it.)
TEST(WidenKernelChoice, EachRowHasItsEntryOnItsTargetsOnly) {
    std::string_view target = "other";
#if defined(QM_KERNELS_X86)
    target = "x86_64";
#elif defined(QM_KERNELS_ARM64)
    target = "aarch64";
#endif
    for (const WidenKernelRow& row : WIDEN_KERNEL_ROWS) {
        const std::string_view arch = row.arch;
        EXPECT_EQ(row.fn != nullptr, arch == "any" || arch == target) << row.name;
    }
}

TEST(WidenKernelChoice, NamesRoundTrip) {
    for (WidenKernel k : WIDEN_KERNELS) {
        WidenKernel back = WidenKernel::scalar;
        EXPECT_TRUE(widen_kernel_by_name(widen_kernel_name(k), back));
        EXPECT_EQ(back, k);
    }
    WidenKernel k = WidenKernel::avx2;
    EXPECT_FALSE(widen_kernel_by_name("portable", k));
    EXPECT_EQ(k, WidenKernel::avx2);
}
