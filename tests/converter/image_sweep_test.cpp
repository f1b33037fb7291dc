// The image probe reads the image data file forward once: whatever the
// records' offsets within a chunk of records (repeated, descending, inside
// another image's header), no byte of it is read twice, and every record
// gets what a probe of a newly opened file at its offset reads. Bytes are
// counted at the file-services seam, where every read of the file passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "converter/gpi.h"
#include "index_fixture.h"
#include "platform/forwarding_file_services.h"
#include "platform/testing/alloc_faults.h"
#include "platform/testing/memory_file_services.h"

using namespace idxtest;
using namespace qmconv;

namespace {

// Passes every call on and keeps, for each handle opened on `watched`, the
// ranges of the file that reads returned; a byte returned twice is a failure.
class ReadCountingFileServices final : public plat::ForwardingFileServices {
public:
    ReadCountingFileServices(plat::FileServices& inner, std::string watched)
        : ForwardingFileServices(inner), watched_(std::move(watched)) {}

    std::uint64_t bytes_read = 0;
    long reads = 0;
    bool read_twice = false;

    int open_read(const std::string& path, plat::FileInfo& info) override {
        int h = ForwardingFileServices::open_read(path, info);
        if (h >= 0 && path == watched_) positions_[h] = 0;
        return h;
    }
    long read(int h, void* buf, std::size_t n) override {
        long got = ForwardingFileServices::read(h, buf, n);
        auto it = positions_.find(h);
        if (it == positions_.end() || got <= 0) return got;
        const std::uint64_t from = it->second;
        const std::uint64_t to = from + static_cast<std::uint64_t>(got);
        // Ranges are kept merged, by their start.
        auto next = ranges_.upper_bound(from);
        if (next != ranges_.end() && next->first < to) read_twice = true;
        if (next != ranges_.begin() && std::prev(next)->second > from) read_twice = true;
        ranges_[from] = to;
        it->second = to;
        bytes_read += static_cast<std::uint64_t>(got);
        ++reads;
        return got;
    }
    bool seek_set(int h, std::uint64_t offset) override {
        bool ok = ForwardingFileServices::seek_set(h, offset);
        if (ok && positions_.count(h)) positions_[h] = offset;
        return ok;
    }
    bool seek_cur(int h, std::int64_t offset) override {
        bool ok = ForwardingFileServices::seek_cur(h, offset);
        if (ok && positions_.count(h)) positions_[h] += static_cast<std::uint64_t>(offset);
        return ok;
    }
    bool close(int h) override {
        positions_.erase(h);
        return ForwardingFileServices::close(h);
    }

private:
    std::string watched_;
    std::map<int, std::uint64_t> positions_;
    std::map<std::uint64_t, std::uint64_t> ranges_;
};

// The probe as stated for one record, on the file's bytes: the first 0x1A
// at or after the offset, 4 bytes skipped, four little-endian words.
struct Reference {
    bool ok = false;
    Geometry g{};
};

Reference reference_probe(const Bytes& gpd, std::uint64_t offset) {
    if (offset >= gpd.size()) return {};
    const std::size_t mark = gpd.find('\x1A', static_cast<std::size_t>(offset));
    if (mark == Bytes::npos || mark + 12 >= gpd.size()) return {};
    auto word = [&](std::size_t at) { return static_cast<std::int16_t>(qmtest::get_u16(gpd, at)); };
    return {true, {word(mark + 5), word(mark + 7), word(mark + 9), word(mark + 11)}};
}

// Bytes with marks at every distance from each other: adjacent, inside the
// 12 bytes after another, far apart; and a tail without any.
Bytes tricky_gpd() {
    Bytes b;
    std::uint32_t x = 12345;
    for (int i = 0; i < 700; ++i) {
        x = x * 1103515245U + 12345U;
        const unsigned r = (x >> 16) & 0xFF;
        b.push_back(r < 40 ? '\x1A' : static_cast<char>(r));
    }
    b += Bytes(300, 'n');
    b += Bytes("\x1A\x1A\x1A", 3) + Bytes(9, '\x02');  // three marks, the last one's words complete
    b += Bytes(200, 'm');
    b += Bytes("\x1A", 1) + Bytes(6, '\x03');  // a mark whose words the end cuts
    return b;
}

struct OffsetPattern {
    const char* what;
    std::vector<std::uint32_t> offsets;
};

std::vector<OffsetPattern> offset_patterns(const Bytes& gpd) {
    const auto size = static_cast<std::uint32_t>(gpd.size());
    std::vector<OffsetPattern> p;
    OffsetPattern every{"every offset and a few past the end", {}};
    for (std::uint32_t i = 0; i < size + 3; ++i) every.offsets.push_back(i);
    p.push_back(every);
    OffsetPattern after_marks{"each of the 13 bytes from every mark", {}};
    for (std::uint32_t i = 0; i < size; ++i)
        if (gpd[i] == '\x1A')
            for (std::uint32_t k = 0; k < 13; ++k) after_marks.offsets.push_back(i + k);
    p.push_back(after_marks);
    p.push_back({"one at the start", {0}});
    p.push_back({"sparse", {3, 97, 98, 400, 401, 650, 999, 1001, 1010, 1190}});
    p.push_back({"only past the end", {size, size + 1, 0xFFFFFFFFU}});
    p.push_back({"the tail without marks", {1003, 1100, 1200}});
    OffsetPattern stride{"every 37th", {}};
    for (std::uint32_t i = 1; i < size; i += 37) stride.offsets.push_back(i);
    p.push_back(stride);
    return p;
}

}  // namespace

TEST(ImageSweep, AgreesWithAProbePerOffsetAndReadsNoByteTwice) {
    const Bytes gpd = tricky_gpd();
    for (const OffsetPattern& pattern : offset_patterns(gpd)) {
        for (std::size_t buffer_size : {1U, 2U, 5U, 13U, 64U, 4096U}) {
            const std::string what = std::string(pattern.what) + ", buffer " + std::to_string(buffer_size);
            plat::MemoryFileServices mem;
            mem.put("MEMO.GPD", gpd);
            ReadCountingFileServices fs(mem, "MEMO.GPD");
            plat::StringConsole con;
            ConvContext ctx(fs, con);
            ctx.buffer_size = buffer_size;
            // The probe takes its offsets ascending, each once, as the conversion hands them.
            std::vector<std::uint32_t> offsets = pattern.offsets;
            std::sort(offsets.begin(), offsets.end());
            offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
            std::vector<ImageProbe> probes;
            for (std::uint32_t o : offsets) probes.push_back({o, ProbeResult::ok, {}});
            {
                ImageDataFile file("MEMO.GPD");
                probe_image_geometries(ctx, file, probes.data(), probes.size());
            }
            EXPECT_EQ(con.text, "") << what;
            EXPECT_EQ(mem.open_handles(), 0U) << what;
            EXPECT_FALSE(fs.read_twice) << what;
            EXPECT_LE(fs.bytes_read, gpd.size()) << what;
            for (const ImageProbe& probe : probes) {
                const Reference ref = reference_probe(gpd, probe.offset);
                ASSERT_EQ(probe.result, ref.ok ? ProbeResult::ok : ProbeResult::bad_content)
                    << what << ", offset " << probe.offset;
                if (!ref.ok) continue;
                EXPECT_EQ(probe.geometry.left, ref.g.left) << what << ", offset " << probe.offset;
                EXPECT_EQ(probe.geometry.top, ref.g.top) << what << ", offset " << probe.offset;
                EXPECT_EQ(probe.geometry.right, ref.g.right) << what << ", offset " << probe.offset;
                EXPECT_EQ(probe.geometry.bottom, ref.g.bottom) << what << ", offset " << probe.offset;
            }
        }
    }
}

namespace {

// Valid images one after another, with offsets into them by position: the
// image's first byte, its mark, its last byte.
struct Images {
    Bytes gpd;
    std::vector<std::uint32_t> starts;
};

Images images() {
    const Geometry geometry[] = {
        {0, 0, 639, 399}, {8, 16, 327, 199}, {64, 0, 575, 799}, {0, 0, 639, 799}, {8, 0, 15, 0}};
    Images im;
    for (std::size_t i = 0; i < std::size(geometry); ++i) {
        im.starts.push_back(static_cast<std::uint32_t>(im.gpd.size()));
        im.gpd += image(geometry[i], 3 + 40 * i);
    }
    return im;
}

// The GPI and what converting it must give, by the probe per record.
struct Expected {
    Bytes gpi_v201;
    Bytes out;  // empty on success
    Bytes gpi_v300;
};

Expected expected_for(const Bytes& gpd, const std::vector<std::uint32_t>& offsets) {
    std::vector<GpiEntry> entries;
    Bytes out;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const Reference ref = reference_probe(gpd, offsets[i]);
        const int mode = ref.ok ? classify_image_geometry(ref.g.left, ref.g.top, ref.g.right, ref.g.bottom) : -1;
        if (mode < 0 && out.empty()) out = bad_image("MEMO.GPD");
        const auto n = static_cast<std::uint32_t>(i);
        entries.push_back({0x100U + n, offsets[i], 0x200U + n, 'P' + std::to_string(i), "n", ref.g,
                           static_cast<std::uint16_t>(mode < 0 ? 0 : mode)});
    }
    const int count = static_cast<int>(offsets.size());
    return {gpi_v201(count, entries), out, gpi_v300(count, entries)};
}

}  // namespace

TEST(ImageSweep, ConvertsRecordsInAnyOrderAsAProbePerRecordWould) {
    const Images im = images();
    const auto& s = im.starts;
    const auto end = static_cast<std::uint32_t>(im.gpd.size());
    const OffsetPattern patterns[] = {
        {"ascending", {s[0], s[1], s[2], s[3], s[4]}},
        {"descending", {s[4], s[3], s[2], s[1], s[0]}},
        {"repeated and interleaved", {s[2], s[0], s[2], s[2], s[4], s[0], s[1], s[4], s[3]}},
        {"all at offset 0", std::vector<std::uint32_t>(40, 0)},
        {"inside the lead bytes", {s[1] + 1, s[1] + 20, s[3] + 50, s[1] + 2, s[0] + 1}},
        {"at the mark", {s[2] + 83, s[2], s[0] + 3}},
        // The skipped bytes hold more marks: these records find other words.
        {"inside the skipped bytes", {s[0] + 4, s[0], s[0] + 7}},
        {"past the end after good ones", {s[0], s[1], end + 5, s[2]}},
        {"past the end first", {end, s[0]}},
    };
    for (const OffsetPattern& p : patterns) {
        for (std::size_t buffer_size : {3U, 64U, 65536U}) {
            const std::string what = std::string(p.what) + ", buffer " + std::to_string(buffer_size);
            const Expected e = expected_for(im.gpd, p.offsets);
            const int count = static_cast<int>(p.offsets.size());
            plat::MemoryFileServices mem;
            const std::map<std::string, Bytes> before = {{"MEMO.IDX", idx_v201(1, 1)},
                                                         {"MEMO.USF", usf_v201(1, 1)},
                                                         {"MEMO.GPI", e.gpi_v201},
                                                         {"MEMO.GPD", im.gpd}};
            for (const auto& [name, bytes] : before) mem.put(name, bytes);
            ReadCountingFileServices fs(mem, "MEMO.GPD");
            auto r = convtest::run_in(fs, {"memo.idx"}, buffer_size);
            EXPECT_EQ(r.out, e.out) << what << ": " << qmtest::from_cp932(r.out);
            EXPECT_EQ(r.status, e.out.empty() ? 0 : 1) << what;
            EXPECT_FALSE(fs.read_twice) << what;
            EXPECT_LE(fs.bytes_read, im.gpd.size()) << what;
            std::map<std::string, Bytes> after = before;
            if (e.out.empty()) {
                after = {{"MEMO.IDX", idx_v300(1, 1)},
                         {"MEMO.USF", usf_v300(1, 1)},
                         {"MEMO.GPI", e.gpi_v300},
                         {"MEMO.GPD", im.gpd}};
            }
            EXPECT_TRUE(mem.files() == after) << what << ", " << count << " records";
        }
    }
}

// The case that made a run last hours: every record at offset 0 of a large
// image data file whose one image lies at its end. The file is read once.
TEST(ImageSweep, ManyRecordsAtOneOffsetReadTheFileOnce) {
    constexpr int RECORDS = 3000;
    const Bytes gpd = Bytes(1 << 20, '\0') + image({0, 0, 639, 399});
    std::vector<GpiEntry> entries(RECORDS, GpiEntry{1, 0, 2, "A.PIC", "", {0, 0, 639, 399}, 0});
    plat::MemoryFileServices mem;
    mem.put("MEMO.IDX", idx_v201(0, 0));
    mem.put("MEMO.USF", usf_v201(0, 0));
    mem.put("MEMO.GPI", gpi_v201(RECORDS, entries));
    mem.put("MEMO.GPD", gpd);
    ReadCountingFileServices fs(mem, "MEMO.GPD");
    auto r = convtest::run_in(fs, {"memo.idx"});
    EXPECT_EQ(r.out, "") << qmtest::from_cp932(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs.read_twice);
    EXPECT_LE(fs.bytes_read, gpd.size());
    EXPECT_TRUE(mem.files().at("MEMO.GPI") == gpi_v300(RECORDS, entries));
}

namespace {

// qmconv on memo.idx with image index chunks of `chunk` records.
convtest::Outcome run_chunked(plat::FileServices& fs, std::size_t chunk, std::size_t buffer_size) {
    plat::StringConsole con;
    ConvContext ctx(fs, con);
    if (buffer_size != 0) ctx.buffer_size = buffer_size;
    ctx.gpi_chunk_records = chunk;
    const int status = run_qmconv(ctx, {"memo.idx"});
    return {status, con.text};
}

}  // namespace

// A set of several chunks converts as a probe per record would, wherever a
// chunk's offsets lie against the last one's. Where each chunk's lie at or
// after the last one's, the image data file is still read forward once;
// else each chunk reads at most the whole file.
TEST(ImageSweep, ChunksOfRecordsConvertAsAProbePerRecordWould) {
    const Images im = images();
    const auto& s = im.starts;
    const auto end = static_cast<std::uint32_t>(im.gpd.size());
    struct Config {
        std::size_t chunk, records, buffer_size;
    };
    const Config configs[] = {{3, 11, 3}, {3, 11, 64}, {3, 11, 4096},
                              {3, 11, 0}, {1, 7, 0},   {CONV_GPI_CHUNK_RECORDS, 2 * CONV_GPI_CHUNK_RECORDS + 3, 0}};
    for (const Config& cf : configs) {
        const std::size_t chunk = cf.chunk;
        const std::size_t n = cf.records;
        auto by = [&](auto offset) {
            std::vector<std::uint32_t> o(n);
            for (std::size_t i = 0; i < n; ++i) o[i] = offset(i);
            return o;
        };
        struct Pattern {
            const char* what;
            std::vector<std::uint32_t> offsets;
            bool forward;  // every chunk's offsets at or after the last chunk's
        };
        const Pattern patterns[] = {
            {"ascending across the chunks", by([&](std::size_t i) { return s[i * 5 / n]; }), true},
            {"all at one offset", by([&](std::size_t) { return s[2] + 1; }), true},
            // The second chunk's offset lies inside the bytes read after the
            // first chunk's mark; the third goes back to the first's.
            {"into the bytes after the last mark, then back",
             by([&](std::size_t i) { return i / chunk == 1 ? s[0] + 7 : s[0]; }), false},
            {"descending across the chunks", by([&](std::size_t i) { return s[4 - i * 5 / n]; }), false},
            {"each chunk over the whole file, downwards",
             by([&](std::size_t i) { return s[4 - (i % chunk) * 5 / chunk]; }), false},
            {"the last record past the end", by([&](std::size_t i) { return i + 1 == n ? end + 5 : s[i * 5 / n]; }),
             true},
        };
        const std::size_t chunks = (n + chunk - 1) / chunk;
        for (const Pattern& p : patterns) {
            const std::string what = std::string(p.what) + ", chunks of " + std::to_string(chunk) + ", " +
                                     std::to_string(n) + " records, buffer " + std::to_string(cf.buffer_size);
            const Expected e = expected_for(im.gpd, p.offsets);
            plat::MemoryFileServices mem;
            const std::map<std::string, Bytes> before = {{"MEMO.IDX", idx_v201(1, 1)},
                                                         {"MEMO.USF", usf_v201(1, 1)},
                                                         {"MEMO.GPI", e.gpi_v201},
                                                         {"MEMO.GPD", im.gpd}};
            for (const auto& [name, bytes] : before) mem.put(name, bytes);
            ReadCountingFileServices fs(mem, "MEMO.GPD");
            auto r = run_chunked(fs, chunk, cf.buffer_size);
            EXPECT_EQ(r.out, e.out) << what << ": " << qmtest::from_cp932(r.out);
            EXPECT_EQ(r.status, e.out.empty() ? 0 : 1) << what;
            if (p.forward) {
                EXPECT_FALSE(fs.read_twice) << what;
                EXPECT_LE(fs.bytes_read, im.gpd.size()) << what;
            } else {
                EXPECT_LE(fs.bytes_read, chunks * im.gpd.size()) << what;
            }
            if (e.out.empty()) {
                EXPECT_TRUE(mem.files().at("MEMO.GPI") == e.gpi_v300) << what;
            } else {
                EXPECT_TRUE(mem.files() == before) << what;
            }
        }
    }
}

// An image index whose records point into the image data file in order is
// read once past its first chunk: the records the stream's buffer holds, and
// the one across its end, are converted from there, and only the first
// chunk is read twice. Its records are what a probe per record gives.
TEST(ImageSweep, AnImageIndexInOrderIsReadOncePastItsFirstChunk) {
    const Images im = images();
    constexpr std::size_t CHUNK = 3;
    constexpr std::size_t RECORDS = 40;
    std::vector<std::uint32_t> offsets(RECORDS);
    for (std::size_t i = 0; i < RECORDS; ++i) offsets[i] = im.starts[i * im.starts.size() / RECORDS];
    const Expected e = expected_for(im.gpd, offsets);
    for (std::size_t buffer_size : {64U, 4096U, 65536U}) {
        plat::MemoryFileServices mem;
        mem.put("MEMO.IDX", idx_v201(1, 1));
        mem.put("MEMO.USF", usf_v201(1, 1));
        mem.put("MEMO.GPI", e.gpi_v201);
        mem.put("MEMO.GPD", im.gpd);
        ReadCountingFileServices fs(mem, "MEMO.GPI");
        auto r = run_chunked(fs, CHUNK, buffer_size);
        EXPECT_EQ(r.out, "") << "buffer " << buffer_size << ": " << qmtest::from_cp932(r.out);
        EXPECT_TRUE(mem.files().at("MEMO.GPI") == e.gpi_v300) << "buffer " << buffer_size;
        // The first chunk again, and what the buffer held past it.
        EXPECT_LE(fs.bytes_read, e.gpi_v201.size() + CHUNK * 1632 + buffer_size) << "buffer " << buffer_size;
    }
}

// What a conversion holds at once does not grow with the record count: past
// one chunk's records, its largest buffer stays the same. Small stream
// buffers, so that the records' table is the largest there is.
TEST(ImageSweep, TheLargestBufferStaysTheSamePastOneChunk) {
    const Images im = images();
    std::size_t largest[2] = {};
    const std::size_t counts[2] = {CONV_GPI_CHUNK_RECORDS, 2 * CONV_GPI_CHUNK_RECORDS + 3};
    for (int k = 0; k < 2; ++k) {
        std::vector<std::uint32_t> offsets(counts[k]);
        for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = im.starts[i % im.starts.size()];
        const Expected e = expected_for(im.gpd, offsets);
        plat::MemoryFileServices mem;
        mem.put("MEMO.IDX", idx_v201(1, 1));
        mem.put("MEMO.USF", usf_v201(1, 1));
        mem.put("MEMO.GPI", e.gpi_v201);
        mem.put("MEMO.GPD", im.gpd);
        plat::AllocFaults::largest = 0;
        auto r = convtest::run_in(mem, {"memo.idx"}, 4096);
        largest[k] = plat::AllocFaults::largest;
        EXPECT_EQ(r.out, "") << counts[k] << " records: " << qmtest::from_cp932(r.out);
        EXPECT_TRUE(mem.files().at("MEMO.GPI") == e.gpi_v300) << counts[k] << " records";
    }
    EXPECT_EQ(largest[1], largest[0]);
}
