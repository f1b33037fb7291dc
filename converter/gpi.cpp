#include "gpi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "header_layout.h"
#include "little_endian.h"
#include "messages.h"
#include "names.h"
#include "version_header.h"

namespace qmconv {

namespace {

constexpr std::uint8_t IMAGE_HEADER_MARK = 0x1A;
// Bytes between the mark and the four coordinate words.
constexpr std::int64_t IMAGE_HEADER_SKIP = 4;

bool by_offset(const ImageProbe& a, const ImageProbe& b) { return a.offset < b.offset; }

// Copies the string at `at` up to and including its NUL; one without a NUL
// is copied to the end of the old record, and the longer, zero-filled new
// record keeps it terminated.
void copy_string(const std::uint8_t* old_record, std::uint8_t* new_record, std::size_t at) {
    const void* nul = std::memchr(old_record + at, 0, GPI_RECORD_V201_SIZE - at);
    std::size_t end = nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - old_record) + 1
                                     : GPI_RECORD_V201_SIZE;
    std::memcpy(new_record + at, old_record + at, end - at);
}

}  // namespace

int classify_image_geometry(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
    if (left == 0 && top == 0 && right == 639) {
        if (bottom <= 399) return 0;
        if (bottom <= 799) return 3;
        return IMAGE_MODE_REFUSED;
    }
    // Negative multiples of 8 count too: the remainder is then zero as well.
    if (left % 8 != 0 || (right + 1) % 8 != 0 || right > 639 || bottom > 799) return IMAGE_MODE_REFUSED;
    return bottom <= 399 ? 1 : 2;
}

namespace {

// The forward pass over the image data file, on the state the file keeps
// between chunks. `pos` is where the stream stands; every byte before it
// has been read once or passed over for good.
class ImageSweep {
public:
    ImageSweep(plat::InStream& in, ImageSweepState& state) : in_(in), s_(state) {}

    ProbeResult probe(std::uint64_t offset, ImageGeometry& geometry) {
        if (offset >= s_.no_mark_from) return ProbeResult::bad_content;
        // Below the last offset probed (a chunk of records after another):
        // the last mark need not be the first after this one.
        if (offset < s_.last_offset) {
            s_.have_mark = false;
            s_.after_len = 0;
        }
        s_.last_offset = offset;
        // At or before the last mark: the first mark after the offset is it.
        if (s_.have_mark && offset <= s_.mark) return answer(geometry);
        if (s_.have_mark && offset <= s_.mark + s_.after_len) {
            // Inside the bytes read after the last mark: look there first.
            const std::size_t from = static_cast<std::size_t>(offset - s_.mark - 1);
            const void* hit = std::memchr(s_.after + from, IMAGE_HEADER_MARK, s_.after_len - from);
            if (hit != nullptr) {
                const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - s_.after);
                s_.mark += at + 1;
                s_.after_len -= at + 1;
                std::memmove(s_.after, s_.after + at + 1, s_.after_len);
                read_after_mark();
                return answer(geometry);
            }
            // Not there: the scan goes on from where the stream stands.
        } else if (!s_.positioned || offset != s_.pos) {
            if (!in_.seek_set(offset)) {
                // Where the stream stands is no longer known.
                s_.no_mark_from = 0;
                return ProbeResult::bad_content;
            }
            s_.pos = offset;
            s_.positioned = true;
        }
        if (!scan_to_mark()) {
            // Nothing after `offset` holds a mark, so nothing after a later one does.
            s_.no_mark_from = offset;
            return ProbeResult::bad_content;
        }
        read_after_mark();
        return answer(geometry);
    }

private:
    // The skipped bytes after a mark are read rather than sought over, so
    // that a later offset among them finds them without reading them again.
    static constexpr std::size_t AFTER_MARK = IMAGE_HEADER_AFTER_MARK;
    static_assert(AFTER_MARK == IMAGE_HEADER_SKIP + 8);

    // Reads up to and including the next mark; false at the end of the file.
    // The holes of a sparse file read as zero bytes, which hold no mark:
    // they are passed over, so a scan costs what the file's data costs.
    bool scan_to_mark() {
        for (;;) {
            in_.skip_hole();
            s_.pos = in_.position();
            std::size_t avail = 0;
            const std::uint8_t* p = in_.peek(avail);
            if (avail == 0) return false;
            const void* hit = std::memchr(p, IMAGE_HEADER_MARK, avail);
            if (hit != nullptr) {
                const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
                in_.skip(at + 1);
                s_.mark = s_.pos + at;
                s_.pos += at + 1;
                s_.have_mark = true;
                s_.after_len = 0;
                return true;
            }
            in_.skip(avail);
            s_.pos += avail;
        }
    }

    // Completes the bytes after the mark; fewer at the end of the file.
    void read_after_mark() {
        const std::size_t got = in_.read(s_.after + s_.after_len, AFTER_MARK - s_.after_len);
        s_.after_len += got;
        s_.pos += got;
    }

    ProbeResult answer(ImageGeometry& geometry) const {
        if (s_.after_len < AFTER_MARK) return ProbeResult::bad_content;
        const std::uint8_t* words = s_.after + IMAGE_HEADER_SKIP;
        geometry.left = load_i16(words);
        geometry.top = load_i16(words + 2);
        geometry.right = load_i16(words + 4);
        geometry.bottom = load_i16(words + 6);
        return ProbeResult::ok;
    }

    plat::InStream& in_;
    ImageSweepState& s_;
};

// The probes of one conversion in one heap buffer, so that a failed
// allocation is reported like any other.
class ProbeTable {
public:
    bool obtain(std::size_t n) {
        if (!buf_.obtain(n * sizeof(ImageProbe))) return false;
        probes_ = ::new (buf_.data()) ImageProbe[n]{};
        return true;
    }
    ImageProbe* begin() { return probes_; }
    ImageProbe& operator[](std::size_t i) { return probes_[i]; }

private:
    static_assert(std::is_trivially_destructible_v<ImageProbe> &&
                  alignof(ImageProbe) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    plat::Buffer buf_;
    ImageProbe* probes_ = nullptr;
};

}  // namespace

void probe_image_geometries(ConvContext& ctx, ImageDataFile& gpd, ImageProbe* probes, std::size_t n) {
    auto all = [&](ProbeResult r) {
        for (std::size_t i = 0; i < n; ++i) probes[i].result = r;
    };
    if (n == 0) return;
    const bool fresh = !gpd.in.is_open();
    if (fresh) {
        std::string disk_name;
        if (!resolve_name(ctx, gpd.name, disk_name)) {
            gpd.open_error = ctx.fs.last_error();
            return all(ProbeResult::open_failed);
        }
        const plat::StreamOpen opened = open_data_file(ctx, gpd.in, disk_name, ctx.buffer_size);
        if (opened == plat::StreamOpen::no_memory) return all(ProbeResult::no_memory);
        if (opened != plat::StreamOpen::ok) {
            gpd.open_error = ctx.fs.last_error();
            return all(ProbeResult::open_failed);
        }
    }
    // Just opened, the stream stands at offset 0.
    if (fresh) {
        gpd.sweep = ImageSweepState{};
        gpd.sweep.positioned = true;
    }
    ImageSweep sweep(gpd.in, gpd.sweep);
    for (std::size_t i = 0; i < n; ++i) probes[i].result = sweep.probe(probes[i].offset, probes[i].geometry);
}

void rebuild_gpi_record(const std::uint8_t* old_record, std::uint8_t* new_record) {
    std::memset(new_record, 0, GPI_RECORD_V300_SIZE);
    for (const GpiField& carried : {GPI_LEAD, GPI_IMAGE_OFFSET, GPI_TAIL})
        std::memcpy(new_record + carried.offset, old_record + carried.offset, carried.size);
    copy_string(old_record, new_record, GPI_FIRST_STRING);
    copy_string(old_record, new_record, GPI_SECOND_STRING);
}

namespace {

// The next old record: in the stream's buffer where it lies there whole (the
// pointer holds until the stream is next used), else read into `copy`;
// null when the file ends first.
const std::uint8_t* next_record(plat::InStream& in, plat::Buffer& copy) {
    std::size_t avail = 0;
    const std::uint8_t* const p = in.peek(avail);
    if (avail >= GPI_RECORD_V201_SIZE) {
        in.skip(GPI_RECORD_V201_SIZE);
        return p;
    }
    return read_exact(in, copy.data(), GPI_RECORD_V201_SIZE) ? copy.data() : nullptr;
}

// The buffers the stages share: an old record that lies across the end of
// the stream's buffer is read into the one, a new record larger than the
// work file's buffer built in the other.
struct RecordBuffers {
    plat::Buffer old_record;
    plat::Buffer new_record;
};

// Stage one: the image offsets of the next `n` records, from where the
// source stands, into `probes`; how many records could be read (fewer when
// the file ends first).
std::size_t collect_offsets(plat::InStream& src, RecordBuffers& buffers, ImageProbe* probes, std::size_t n) {
    std::size_t readable = 0;
    while (readable < n) {
        const std::uint8_t* const record = next_record(src, buffers.old_record);
        if (record == nullptr) break;
        probes[readable++].offset = load_u32(record + GPI_IMAGE_OFFSET.offset);
    }
    return readable;
}

// Stage one where the stream's buffer holds the `n` records whole, at
// `records`: their offsets, the records left in the stream for stage three.
void collect_buffered_offsets(const std::uint8_t* records, ImageProbe* probes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        probes[i].offset = load_u32(records + i * GPI_RECORD_V201_SIZE + GPI_IMAGE_OFFSET.offset);
}

// The lowest of the offsets collected.
std::uint32_t lowest_offset(const ImageProbe* probes, std::size_t n) {
    return std::min_element(probes, probes + n, by_offset)->offset;
}

// Stage two: the offsets sorted, each kept once, and the images probed in
// their order, so that the image data file is read forward however the
// records point into it; how many distinct offsets there are.
std::size_t probe_offsets(ConvContext& ctx, ImageDataFile& gpd, ImageProbe* probes, std::size_t readable) {
    std::sort(probes, probes + readable, by_offset);
    const std::size_t distinct = static_cast<std::size_t>(
        std::unique(probes, probes + readable,
                    [](const ImageProbe& a, const ImageProbe& b) { return a.offset == b.offset; }) -
        probes);
    probe_image_geometries(ctx, gpd, probes, distinct);
    return distinct;
}

// Stage three for one old record: converted and written, given what the
// probe of its offset found among `probes[0..distinct)`. The first failure
// is reported as a probe per record would report it.
Outcome write_record(Step& step, const ImageDataFile& gpd, RecordBuffers& buffers, const std::uint8_t* record,
                     const ImageProbe* probes, std::size_t distinct) {
    plat::OutStream& out = step.work.out();
    const bool in_place = out.buffer_size() >= GPI_RECORD_V300_SIZE;
    // The new record is built in the work file's buffer where it fits, and
    // counts once it is whole.
    std::uint8_t* const built = in_place ? out.reserve(GPI_RECORD_V300_SIZE) : buffers.new_record.data();
    if (built == nullptr) return Failure(MSG_WRITE_FAILED);
    rebuild_gpi_record(record, built);

    const ImageProbe key{load_u32(record + GPI_IMAGE_OFFSET.offset), ProbeResult::ok, {}};
    const ImageProbe* found = std::lower_bound(probes, probes + distinct, key, by_offset);
    // A record that stage one did not see: the file changed under the run.
    if (found == probes + distinct || found->offset != key.offset) return Failure(MSG_BAD_CONTENT, step.name);
    switch (found->result) {
    case ProbeResult::ok:
        break;
    case ProbeResult::open_failed:
        return Failure(MSG_IMAGE_OPEN_FAILED, gpd.name, gpd.open_error);
    case ProbeResult::bad_content:
        return Failure(MSG_BAD_IMAGE_CONTENT, gpd.name);
    case ProbeResult::no_memory:
        return Failure(MSG_NO_MEMORY);
    }
    const ImageGeometry& g = found->geometry;
    std::uint8_t* geometry = built + GPI_GEOMETRY.offset;
    store_u16(geometry, static_cast<std::uint16_t>(g.left));
    store_u16(geometry + 2, static_cast<std::uint16_t>(g.top));
    store_u16(geometry + 4, static_cast<std::uint16_t>(g.right));
    store_u16(geometry + 6, static_cast<std::uint16_t>(g.bottom));

    int mode = classify_image_geometry(g.left, g.top, g.right, g.bottom);
    if (mode == IMAGE_MODE_REFUSED) return Failure(MSG_BAD_IMAGE_CONTENT, gpd.name);
    store_u16(built + GPI_IMAGE_MODE.offset, static_cast<std::uint16_t>(mode));
    if (in_place) {
        out.advance(GPI_RECORD_V300_SIZE);
    } else if (!out.write(built, GPI_RECORD_V300_SIZE)) {
        return Failure(MSG_WRITE_FAILED);
    }
    return Outcome::success();
}

// Stage three: the next `n` records from where the source stands.
Outcome write_records(Step& step, const ImageDataFile& gpd, RecordBuffers& buffers, const ImageProbe* probes,
                      std::size_t distinct, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* const record = next_record(step.src, buffers.old_record);
        if (record == nullptr) return Failure(MSG_BAD_CONTENT, step.name);
        if (Outcome failed = write_record(step, gpd, buffers, record, probes, distinct)) return failed;
    }
    return Outcome::success();
}

}  // namespace

Outcome convert_gpi(ConvContext& ctx, const std::string& gpi_name, CommitMember* done) {
    Step step(ctx, gpi_name, WORK_GPI);
    step.digests = done != nullptr;
    if (Outcome failed = step.begin()) return failed;
    ImageDataFile gpd(companion_name(gpi_name, "GPD"));

    // Every failure closes the image data file and discards the step's
    // files. It names the file it is about: the image index (step.name) or
    // the image data file (gpd.name).
    auto fail = [&](Outcome failed) -> Outcome {
        gpd.in.close();
        step.discard();
        return failed;
    };

    std::uint8_t count_bytes[GPI_HEAD_SIZE];
    std::int16_t count = 0;
    if (Outcome failed = step.copy_counted_head(count_bytes, sizeof count_bytes, count)) return failed;

    // Both buffers are obtained whatever the count.
    RecordBuffers buffers;
    if (!buffers.old_record.obtain(GPI_RECORD_V201_SIZE) || !buffers.new_record.obtain(GPI_RECORD_V300_SIZE))
        return fail(Failure(MSG_NO_MEMORY));

    // Chunk by chunk (CONV_GPI_CHUNK_RECORDS). A chunk whose records the
    // stream's buffer holds whole is read once: its offsets are taken there
    // and its records written from there. Any other is read twice, the
    // second time from its start, sought anew.
    //
    // After the first chunk, as long as the offsets go forward (each lot's
    // lowest at or after the last one probed), the records the buffer holds
    // whole, or the one record that lies across its end, make a lot of
    // their own, read once: the pass over the image data file goes on
    // forward all the same, reading no byte twice. The first lot that goes
    // back ends that for the run: chunks of the full size follow, so that a
    // set whose offsets jump about reads the image data file at most once
    // per chunk.
    const std::size_t records = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t chunk = std::min(records, std::max<std::size_t>(ctx.gpi_chunk_records, 1));
    ProbeTable probes;
    if (records > 0 && !probes.obtain(chunk)) return fail(Failure(MSG_NO_MEMORY));
    bool went_back = false;
    for (std::size_t first = 0; first < records;) {
        const std::size_t n = std::min(chunk, records - first);
        const bool lots = first > 0 && !went_back;
        std::size_t avail = 0;
        const std::uint8_t* buffered = step.src.peek(avail);
        const std::size_t whole = avail / GPI_RECORD_V201_SIZE;
        // What is converted as it comes is read ahead; the first reading of
        // a chunk read twice only waits for its bytes, and takes them on
        // this thread unless a thread reads ahead already.
        if (whole >= n || lots) {
            if (!step.read_rest_ahead()) return fail(Failure(MSG_NO_MEMORY));
            buffered = step.src.peek(avail);
        }
        if (whole >= n || (lots && whole > 0)) {
            // Read once: the records stay in the buffer from stage one to three.
            const std::size_t lot = std::min(n, whole);
            collect_buffered_offsets(buffered, probes.begin(), lot);
            if (lot == n || lowest_offset(probes.begin(), lot) >= gpd.sweep.last_offset) {
                const std::size_t distinct = probe_offsets(ctx, gpd, probes.begin(), lot);
                if (Outcome failed = write_records(step, gpd, buffers, probes.begin(), distinct, lot))
                    return fail(failed);
                first += lot;
                continue;
            }
            went_back = true;
        } else if (lots) {
            // The one record across the end of the buffer, taken whole.
            const std::uint8_t* const record = next_record(step.src, buffers.old_record);
            if (record == nullptr) return fail(Failure(MSG_BAD_CONTENT, step.name));
            probes[0].offset = load_u32(record + GPI_IMAGE_OFFSET.offset);
            if (probes[0].offset >= gpd.sweep.last_offset) {
                const std::size_t distinct = probe_offsets(ctx, gpd, probes.begin(), 1);
                if (Outcome failed = write_record(step, gpd, buffers, record, probes.begin(), distinct))
                    return fail(failed);
                ++first;
                continue;
            }
            went_back = true;
            if (!step.src.seek_set(step.src.position() - GPI_RECORD_V201_SIZE))
                return fail(Failure(MSG_BAD_CONTENT, step.name));
        }
        // A chunk read twice: its records again from its start for stage three.
        const std::uint64_t chunk_at = step.src.position();
        const std::size_t readable = collect_offsets(step.src, buffers, probes.begin(), n);
        const std::size_t distinct = probe_offsets(ctx, gpd, probes.begin(), readable);
        if (!step.src.seek_set(chunk_at)) return fail(Failure(MSG_BAD_CONTENT, step.name));
        if (!step.read_rest_ahead()) return fail(Failure(MSG_NO_MEMORY));
        if (Outcome failed = write_records(step, gpd, buffers, probes.begin(), distinct, n)) return fail(failed);
        first += n;
    }

    gpd.in.close();
    if (Outcome failed = step.end(done != nullptr)) return failed;
    if (done != nullptr) *done = step.commit_member();
    return Outcome::success();
}

}  // namespace qmconv
