// Buffered byte streams over FileServices. get() and put() are inline on our
// own buffer; only whole-buffer transfers reach the file services.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "buffer.h"
#include "digest.h"
#include "file_services.h"
#include "transfer_thread.h"

namespace plat {

constexpr std::size_t DEFAULT_STREAM_BUFFER = 64 * 1024;
// A work file asks the disk to start writing every this many bytes, so
// that its final sync overlaps with the run instead of following it.
constexpr std::uint64_t WRITEBACK_STEP = 4 * 1024 * 1024;
// A stream read ahead from a second thread has this many buffers: one the
// caller takes its bytes from while the others are being filled.
constexpr std::size_t READ_AHEAD_BUFFERS = 3;
// A work file written from a second thread has this many buffers: one the
// caller fills while the others wait to be written or are being written.
constexpr std::size_t WRITE_BEHIND_BUFFERS = 4;

// How opening a stream ended. A name that is not a regular file (a link,
// FIFO, device, socket or directory) counts as open_failed; a work file the
// full disk (or quota) has no room for, as no_space.
// (clang-format takes the attribute for the start of a braced list)
// clang-format off
enum class [[nodiscard]] StreamOpen { ok, open_failed, no_memory, no_space };
// clang-format on

class InStream {
public:
    InStream() = default;
    ~InStream() { close(); }
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;

    // Opens a regular file; anything else is refused. The buffer is
    // obtained before the file is opened, so a failed allocation leaves
    // nothing open. `info`, when given, receives the opened file's attributes.
    StreamOpen open(FileServices& fs, const std::string& path, std::size_t buffer_size = DEFAULT_STREAM_BUFFER,
                    FileInfo* info = nullptr);
    // Reads an open handle of `fs` of any kind (standard input), which the
    // stream then owns and closes.
    StreamOpen attach(FileServices& fs, int handle, std::size_t buffer_size = DEFAULT_STREAM_BUFFER);
    bool is_open() const { return handle_ >= 0; }
    // Where the file services take reads from another thread, a second
    // thread reads the file ahead of the caller from now on, into
    // READ_AHEAD_BUFFERS buffers of the stream's size: for a caller that
    // reads the whole file in order. A seek ends it. False, and the file
    // left open, when the buffers cannot be had; without a thread the reads
    // stay on this one.
    bool read_ahead();
    // Owner, mode and extended attributes of the open file.
    bool read_attributes(FileAttributes& attrs);

    // One byte 0..255, or -1 at end of file or on a read error.
    int get() {
        if (pos_ < len_) return buf_[pos_++];
        return refill() ? buf_[pos_++] : -1;
    }
    // Reads up to n bytes; fewer only at end of file or on an error.
    std::size_t read(std::uint8_t* dst, std::size_t n);
    // The buffered bytes from the current position, refilling when none are
    // left; sets n to 0 at end of file or on an error. skip() consumes them.
    const std::uint8_t* peek(std::size_t& n) {
        if (pos_ == len_ && !refill()) {
            n = 0;
            return nullptr;
        }
        n = len_ - pos_;
        return buf_.data() + pos_;
    }
    void skip(std::size_t n) { pos_ += n; }

    bool seek_set(std::uint64_t offset);
    bool seek_cur(std::int64_t offset);
    // Where the buffered bytes are used up and the stream stands in a hole
    // of a sparse file, moves past it to the next byte the file keeps, or to
    // the end (the stream then reports its end) when only a hole follows.
    // For scans that pass over zero bytes: the bytes of a hole read as zero.
    void skip_hole();
    // The file offset of the next byte the stream gives.
    std::uint64_t position() const { return buf_start_ + pos_; }

    // A read error happened (as opposed to reaching the end of the file).
    bool failed() const { return error_; }
    void close();

    // From now on (a stream just opened, at offset 0) each byte the stream
    // reads from the file goes into a digest, once, in the order of the
    // file, however the reader seeks. finish_digest() reads what the reader
    // left out (bytes passed over, the tail it does not need) and gives the
    // digest of the whole file as read; false on a read error. The stream
    // then stands at the end of the file.
    void digest_from_start();
    bool finish_digest(ContentDigest& digest);

private:
    bool refill();
    // Adds to the digest what the n bytes at p, read at file offset `at`,
    // hold beyond the bytes taken so far: on the caller's thread, or on the
    // reading thread while it runs (and then only there).
    void note_read(std::uint64_t at, const std::uint8_t* p, std::size_t n);
    // Reads from `handle` from its start, with the buffer obtained.
    StreamOpen start(FileServices& fs, int handle);
    // Ends the reading ahead, and puts the file's position back at the end
    // of the bytes the stream holds; false when it cannot.
    bool stop_read_ahead();

    FileServices* fs_ = nullptr;
    int handle_ = -1;
    Buffer buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t buf_start_ = 0;  // file offset of buf_[0]
    bool eof_ = false;
    bool error_ = false;
    bool digesting_ = false;
    std::uint64_t digested_to_ = 0;  // the digest holds the file's bytes before this offset
    DigestState digest_;
    std::uint64_t ahead_from_ = 0;  // the reading thread's file offset
    // Being filled by the thread while the caller takes from buf_, in turn.
    std::array<Buffer, READ_AHEAD_BUFFERS - 1> ahead_;
    std::size_t next_ahead_ = 0;
    TransferThread reader_;  // declared last: ends first, before the buffers go
};

class OutStream {
public:
    OutStream() = default;
    ~OutStream() { abandon(); }
    OutStream(const OutStream&) = delete;
    OutStream& operator=(const OutStream&) = delete;

    // Creates a work file, owner-only. Where the file services take writes
    // from another thread, a second thread writes each filled buffer while
    // the next ones fill (the stream then holds WRITE_BEHIND_BUFFERS of
    // `buffer_size`); a failed write then shows at a later flush, or at
    // finish().
    StreamOpen create(FileServices& fs, const std::string& path, std::size_t buffer_size = DEFAULT_STREAM_BUFFER);
    // The same, to a file without a name in the directory of `path`
    // (FileServices::create_unnamed_work): open_failed with EOPNOTSUPP in
    // last_error() where there are none.
    StreamOpen create_unnamed(FileServices& fs, const std::string& path,
                              std::size_t buffer_size = DEFAULT_STREAM_BUFFER);
    // Writes an open handle of `fs` of any kind (standard output), which
    // the stream then owns and closes.
    StreamOpen attach(FileServices& fs, int handle, std::size_t buffer_size = DEFAULT_STREAM_BUFFER);
    // Where a second thread writes behind: from now on this thread writes,
    // and the second one only starts the writeback of each step, a system
    // call that touches none of the bytes. For a caller that makes the
    // bytes it writes: they are still in this processor's cache, where the
    // thread writing behind, on another core, fetches every one of them
    // from here, which costs more processor time than the writes it takes
    // off this thread. What is buffered or handed over stays, in order.
    void hint_behind();
    // Takes every byte and keeps none: for a run that only looks whether
    // it would succeed.
    StreamOpen discard_all(std::size_t buffer_size = DEFAULT_STREAM_BUFFER);
    bool is_open() const { return handle_ >= 0; }

    // False once any write has failed; the error sticks.
    bool put(std::uint8_t c) {
        if (pos_ < cap_) {
            buf_[pos_++] = c;
            return true;
        }
        return put_slow(c);
    }
    bool write(const std::uint8_t* src, std::size_t n);
    // Room for n contiguous bytes (n at most the buffer size), or nullptr
    // after a failed write; advance() then says how many were filled.
    std::uint8_t* reserve(std::size_t n) {
        if (cap_ - pos_ >= n) return buf_.data() + pos_;
        return reserve_slow(n);
    }
    void advance(std::size_t n) { pos_ += n; }
    std::size_t buffer_size() const { return buf_.size(); }
    // The bytes the buffer takes before it is handed over.
    std::size_t room() const { return cap_ - pos_; }

    // Writes what is buffered and waits until every byte handed over is
    // written; false once any write has failed.
    bool flush();
    // How often flush() starts the writeback; 0 never (for tests).
    void set_writeback_step(std::uint64_t step) { writeback_step_ = step; }
    // How finish() ended.
    // (clang-format takes the attribute for the start of a braced list)
    // clang-format off
    enum class [[nodiscard]] Finish { ok, write_failed, attributes_refused };
    // clang-format on
    // Ends a work file so that it can replace its source: writes what is
    // buffered, gives it `attrs` (when given), syncs it to the disk, notes
    // its identity in `identity` and closes it. The stream is closed either
    // way. With `unsynced`, a file that ends well is neither synced nor
    // closed: its handle goes there, for the caller to sync and close.
    Finish finish(const FileAttributes* attrs, FileInfo& identity, int* unsynced = nullptr);
    // finish() gives the file `times` after its last write, with its
    // attributes: a file that cannot take them is attributes_refused.
    void keep_times(const FileTimes& times) {
        times_ = times;
        keep_times_ = true;
    }
    // Writes what is buffered and closes, for a stream that is no work
    // file; false when any write or the close failed.
    bool close();
    // Closes without caring for the result (clean-up after a failure).
    void abandon();
    bool failed() const { return error_; }
    // From now on (a stream just made) every byte written to the file goes
    // into a digest, in order, on the thread that writes it; digest() gives
    // it once the stream is finished or closed, until it is opened again. A
    // stream that discards (discard_all()) takes none.
    void digest_from_start();
    ContentDigest digest() const { return digest_.value(); }

private:
    StreamOpen create_file(FileServices& fs, const std::string& path, std::size_t buffer_size, bool unnamed);
    void start(FileServices* fs, int handle);
    // Where the file services take writes from another thread, the thread
    // that writes one buffer while the other fills: started with the first
    // buffer handed over that is not the last, so that a file written in
    // one piece starts none.
    void start_write_behind();
    // After hint_behind(), the thread that starts the writeback: started
    // with the first hint, so that a file too small for one starts none.
    void start_hints();
    bool put_slow(std::uint8_t c);
    std::uint8_t* reserve_slow(std::size_t n);
    // Hands the buffered bytes over to be written and makes the buffer
    // ready for more; false once any write has failed.
    // `last`: no more bytes follow before the caller waits for them.
    bool hand_over(bool last = false);
    // Hands n bytes over to be written: at once, or to the thread, which
    // then owns them until the next hand-over or settle().
    bool transfer(const std::uint8_t* src, std::size_t n, bool last);
    // Waits until everything handed over is written.
    bool settle();
    // Ends the thread, when there is one.
    void stop_write_behind();
    // The buffers but the one being filled, and that one too if `current`.
    void release_buffers(bool current = true);
    // The one place a work file is written, on whichever thread writes.
    bool write_through(const std::uint8_t* src, std::size_t n);
    bool fail();

    FileServices* fs_ = nullptr;  // null for a stream that discards
    int handle_ = -1;
    Buffer buf_;
    std::size_t pos_ = 0;
    std::size_t cap_ = 0;  // 0 after an error, so put() always takes the slow path
    bool error_ = false;
    bool keep_times_ = false;
    FileTimes times_;
    std::uint64_t written_ = 0;         // bytes handed to the file services
    std::uint64_t writeback_from_ = 0;  // where the next writeback hint starts
    std::uint64_t writeback_step_ = WRITEBACK_STEP;
    bool digesting_ = false;
    DigestState digest_;
    // Written by the thread while buf_ fills, taken in turn.
    std::array<Buffer, WRITE_BEHIND_BUFFERS - 1> spares_;
    std::size_t next_spare_ = 0;
    bool behind_wanted_ = false;  // the spares are held for the writing thread, not yet started
    bool hints_wanted_ = false;   // hint_behind() was called; its thread not yet started
    std::uint64_t hinted_ = 0;    // where the next hint starts: the hints' thread's own
    // The threads, declared last: they end first, before the buffers go.
    TransferThread behind_;
    TransferThread hints_;  // starts the writeback, after hint_behind()
};

}  // namespace plat
