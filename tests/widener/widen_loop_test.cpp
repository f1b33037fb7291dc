// The whole-buffer loop against the byte-by-byte model, over random texts
// and many buffer sizes on both sides, so that every kind of byte lands on
// a buffer edge: a lead byte, CRs between it and its trail, a Ctrl-Z. Each
// block loop the processor runs is checked in turn.
#include <gtest/gtest.h>

#include <random>

#include "wide_fixture.h"
#include "widener/widen_path.h"
#include "platform/memory_file_services.h"
#include "platform/native_file_services.h"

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
        if (p < 50) t += common[static_cast<std::size_t>(pick(rng)) % common.size()];
        else if (p < 62) t += "\x83\x5C";
        else if (p < 68) t += "\r\n";
        else if (p < 72) t += "\n";
        else if (p < 76) t += std::string(1 + pick(rng) % 3, '\r');
        else if (p < 86) t += "\x88";  // a lead byte on its own: the next byte, whatever it is, trails
        else t += static_cast<char>(0xA6 + pick(rng) % 58);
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

void PrintTo(WidenPath path, std::ostream* os) { *os << widen_path_name(path); }

namespace {

// Runs a test on one block loop and puts the default one back after it.
class WidenLoop : public ::testing::TestWithParam<WidenPath> {
protected:
    void SetUp() override {
        if (!set_widen_path(GetParam())) GTEST_SKIP() << "this processor lacks " << widen_path_name(GetParam());
    }
    void TearDown() override { set_widen_path(default_path_); }

private:
    WidenPath default_path_ = widen_path();
};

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
    int ends[5] = {};
    for (const Sizes& sweep : sweeps) {
        for (int round = 0; round < 150; ++round) {
            const Bytes text = random_text(rng, 1 + rng() % sweep.max_length, round % 3 == 0);
            const ModelResult want = model_widen(text);
            ++ends[static_cast<int>(want.end)];
            for (std::size_t in_size : sweep.in) {
                for (std::size_t out_size : sweep.out) {
                    const LoopResult got = run_loop(files, text, in_size, out_size);
                    ASSERT_EQ(got.end, want.end) << "in " << in_size << " out " << out_size << ": " << qmtest::hex(text, 400);
                    // After a failure the work file is thrown away: only a
                    // complete text has to match.
                    if (want.end == WidenEnd::text_end) {
                        ASSERT_TRUE(got.out == want.out) << "in " << in_size << " out " << out_size << ": " << qmtest::hex(text, 400);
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

TEST_P(WidenLoop, LargeTextThroughTheDefaultBuffers) {
    LoopFiles files;
    const Bytes text = mixed_text(20000);  // well over one buffer
    const LoopResult got = run_loop(files, text, WIDE_STREAM_BUFFER, 2 * WIDE_STREAM_BUFFER);
    EXPECT_EQ(got.end, WidenEnd::text_end);
    EXPECT_EQ(got.out, model_widen(text).out);
}

INSTANTIATE_TEST_SUITE_P(EachPath, WidenLoop, ::testing::ValuesIn(WIDEN_PATHS),
                         [](const ::testing::TestParamInfo<WidenPath>& info) { return widen_path_name(info.param); });

TEST(WidenPathChoice, TakesTheWidestPathAvailable) {
    EXPECT_TRUE(widen_path_available(WidenPath::portable));
    WidenPath best = WidenPath::portable;
    for (WidenPath path : WIDEN_PATHS) {
        if (widen_path_available(path)) best = path;
    }
    EXPECT_EQ(widen_path(), best);
}
