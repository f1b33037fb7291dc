#include "platform/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace plat {

StreamOpen InStream::open(FileServices& fs, const std::string& path, std::size_t buffer_size, FileInfo* info) {
    close();
    // A size of 0 becomes 1, so that refill() never asks for zero bytes and takes the answer 0 for
    // the end of the file.
    if (!buf_.obtain(buffer_size == 0 ? 1 : buffer_size)) return StreamOpen::no_memory;
    FileInfo own;
    if (info == nullptr) info = &own;
    int h = fs.open_read(path, *info);
    if (h >= 0 && !info->is_regular) {
        fs.close(h);
        h = -1;
    }
    if (h < 0) {
        buf_.release();
        return StreamOpen::open_failed;
    }
    return start(fs, h);
}

StreamOpen InStream::attach(FileServices& fs, int handle, std::size_t buffer_size) {
    close();
    if (!buf_.obtain(buffer_size == 0 ? 1 : buffer_size)) {
        // The handle belongs to the stream from the call on, even when the call fails: the caller
        // must not close it again.
        fs.close(handle);
        return StreamOpen::no_memory;
    }
    return start(fs, handle);
}

StreamOpen InStream::start(FileServices& fs, int handle) {
    fs_ = &fs;
    handle_ = handle;
    pos_ = len_ = 0;
    buf_start_ = 0;
    eof_ = error_ = false;
    digesting_ = false;
    return StreamOpen::ok;
}

void InStream::digest_from_start() {
    digest_.reset();
    digesting_ = true;
    digested_to_ = 0;
    note_read(buf_start_, buf_.data(), len_);
}

void InStream::note_read(std::uint64_t at, const std::uint8_t* p, std::size_t n) {
    if (!digesting_) return;
    const std::uint64_t end = at + n;
    // Bytes after a gap (a seek forward) wait for finish_digest().
    if (at > digested_to_ || end <= digested_to_) return;
    const std::size_t from = static_cast<std::size_t>(digested_to_ - at);
    digest_.update(p + from, n - from);
    digested_to_ = end;
}

bool InStream::finish_digest(ContentDigest& digest) {
    // The reading thread ends first: until then the digest is its own.
    if (handle_ < 0 || !digesting_ || !stop_read_ahead() || error_ || !seek_set(digested_to_)) return false;
    // What the buffer holds is in the digest already; the rest follows
    // (a hole passed over to the end included).
    pos_ = len_;
    eof_ = false;
    while (refill()) pos_ = len_;
    if (error_) return false;
    digest = digest_.value();
    return true;
}

bool InStream::read_ahead() {
    if (handle_ < 0 || reader_.running() || !fs_->concurrent_transfers()) return true;
    for (Buffer& b : ahead_) {
        if (!b.obtain(buf_.size())) {
            for (Buffer& obtained : ahead_) obtained.release();
            return false;
        }
    }
    // The thread reads on from where the stream's bytes end, and takes the
    // digest of what it reads, off the caller's thread.
    ahead_from_ = buf_start_ + len_;
    const auto read = [this](std::uint8_t* p, std::size_t n) {
        const long got = fs_->read(handle_, p, n);
        if (got > 0) {
            note_read(ahead_from_, p, static_cast<std::size_t>(got));
            ahead_from_ += static_cast<std::uint64_t>(got);
        }
        return got;
    };
    if (!reader_.start(read, ahead_.size(), TransferThread::Results::kept)) {
        for (Buffer& b : ahead_) b.release();
        return true;
    }
    next_ahead_ = 0;
    for (Buffer& b : ahead_) (void)reader_.hand(b.data(), b.size());
    return true;
}

bool InStream::stop_read_ahead() {
    if (!reader_.running()) return true;
    reader_.stop();
    for (Buffer& b : ahead_) b.release();
    // The thread read past what the stream holds.
    if (eof_ || error_ || fs_->seek_set(handle_, buf_start_ + len_)) return true;
    error_ = true;
    return false;
}

bool InStream::read_attributes(FileAttributes& attrs) { return handle_ >= 0 && fs_->read_attributes(handle_, attrs); }

bool InStream::refill() {
    if (handle_ < 0 || eof_ || error_) return false;
    buf_start_ += len_;
    pos_ = len_ = 0;
    long got = 0;
    if (reader_.running()) {
        // The oldest buffer handed over is the one read next; the one just
        // used up goes back to be read into.
        got = reader_.take();
        Buffer& read = ahead_[next_ahead_];
        std::swap(buf_, read);
        if (got > 0) (void)reader_.hand(read.data(), read.size());
        next_ahead_ = (next_ahead_ + 1) % ahead_.size();
    } else {
        got = fs_->read(handle_, buf_.data(), buf_.size());
    }
    if (got < 0) {
        error_ = true;
        return false;
    }
    if (got == 0) {
        eof_ = true;
        return false;
    }
    len_ = static_cast<std::size_t>(got);
    // Bytes the thread read are in the digest already.
    if (!reader_.running()) note_read(buf_start_, buf_.data(), len_);
    return true;
}

// Goes through peek(), so n may exceed the buffer: with 30 bytes left and n 100, it copies 30,
// refills and goes on with the other 70.
std::size_t InStream::read(std::uint8_t* dst, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        std::size_t avail = 0;
        const std::uint8_t* p = peek(avail);
        if (avail == 0) break;
        std::size_t take = avail < n - done ? avail : n - done;
        std::memcpy(dst + done, p, take);
        pos_ += take;
        done += take;
    }
    return done;
}

bool InStream::seek_set(std::uint64_t offset) {
    if (handle_ < 0 || !stop_read_ahead()) return false;
    // Inside the buffered window: move there without asking the file services.
    if (offset >= buf_start_ && offset <= buf_start_ + len_) {
        pos_ = static_cast<std::size_t>(offset - buf_start_);
        if (pos_ < len_) eof_ = false;
        return true;
    }
    if (!fs_->seek_set(handle_, offset)) return false;
    buf_start_ = offset;
    pos_ = len_ = 0;
    eof_ = false;
    return true;
}

void InStream::skip_hole() {
    if (handle_ < 0 || pos_ < len_ || eof_ || error_ || !stop_read_ahead()) return;
    const std::uint64_t here = buf_start_ + len_;
    std::uint64_t data_at = here;
    if (!fs_->next_data(handle_, here, data_at)) {
        // Only a hole up to the end, or no answer: nothing but zero bytes
        // lies ahead in the first case; in the second the stream goes on
        // reading where it stood.
        if (fs_->last_error() == ENXIO) {
            buf_start_ = here;
            pos_ = len_ = 0;
            eof_ = true;
        } else {
            fs_->seek_set(handle_, here);
        }
        return;
    }
    if (!fs_->seek_set(handle_, data_at)) {
        error_ = true;
        return;
    }
    buf_start_ = data_at;
    pos_ = len_ = 0;
}

// Counts from the next byte the stream gives, not from the handle's offset, which is ahead by the
// unread bytes. With buf_start_ 65536 and pos_ 10, an offset of -20 leads to 65526, before the
// window, so the handle has to seek.
bool InStream::seek_cur(std::int64_t offset) {
    if (handle_ < 0) return false;
    std::int64_t here = static_cast<std::int64_t>(buf_start_ + pos_);
    if (here + offset < 0) return false;
    return seek_set(static_cast<std::uint64_t>(here + offset));
}

void InStream::close() {
    reader_.stop();
    for (Buffer& b : ahead_) b.release();
    if (handle_ >= 0) fs_->close(handle_);  // nothing was written: the result does not matter
    handle_ = -1;
    buf_.release();
    pos_ = len_ = 0;
}

StreamOpen OutStream::create(FileServices& fs, const std::string& path, std::size_t buffer_size) {
    return create_file(fs, path, buffer_size, false);
}

StreamOpen OutStream::create_unnamed(FileServices& fs, const std::string& path, std::size_t buffer_size) {
    return create_file(fs, path, buffer_size, true);
}

StreamOpen OutStream::create_file(FileServices& fs, const std::string& path, std::size_t buffer_size, bool unnamed) {
    abandon();
    const std::size_t size = buffer_size == 0 ? 1 : buffer_size;
    // Every buffer before the file, so that a failed allocation leaves
    // nothing behind.
    bool obtained = buf_.obtain(size);
    if (fs.concurrent_transfers()) {
        for (Buffer& spare : spares_) obtained = obtained && spare.obtain(size);
    }
    if (!obtained) {
        release_buffers();
        return StreamOpen::no_memory;
    }
    int h = unnamed ? fs.create_unnamed_work(path) : fs.create_work(path);
    if (h < 0) {
        release_buffers();
        return is_disk_full(fs.last_error()) ? StreamOpen::no_space : StreamOpen::open_failed;
    }
    start(&fs, h);
    behind_wanted_ = static_cast<bool>(spares_[0]);
    return StreamOpen::ok;
}

void OutStream::start_write_behind() {
    behind_wanted_ = false;
    next_spare_ = 0;
    // Without a thread the writes stay on this one.
    const auto write = [this](const std::uint8_t* src, std::size_t n) {
        return write_through(src, n) ? static_cast<long>(n) : -1L;
    };
    if (!behind_.start(write, spares_.size(), TransferThread::Results::dropped)) release_buffers(false);
}

void OutStream::stop_write_behind() {
    hints_.stop();
    behind_.stop();
    behind_wanted_ = hints_wanted_ = false;
    release_buffers(false);
}

void OutStream::hint_behind() {
    if (!behind_wanted_ && !behind_.running()) return;
    if (behind_.running()) {
        if (!settle()) return;
        behind_.stop();
    }
    behind_wanted_ = false;
    release_buffers(false);
    hints_wanted_ = true;
}

void OutStream::start_hints() {
    hints_wanted_ = false;
    // Each hint is the range after the one before, so its length says it.
    hinted_ = writeback_from_;
    const auto hint = [this](std::uint8_t*, std::size_t n) {
        (void)fs_->start_writeback(handle_, hinted_, n);
        hinted_ += n;
        return static_cast<long>(n);
    };
    // Without the thread the hints stay on this one.
    (void)hints_.start(hint, TransferThread::MAX_QUEUED, TransferThread::Results::dropped);
}

void OutStream::release_buffers(bool current) {
    if (current) buf_.release();
    for (Buffer& spare : spares_) spare.release();
}

StreamOpen OutStream::attach(FileServices& fs, int handle, std::size_t buffer_size) {
    abandon();
    if (!buf_.obtain(buffer_size == 0 ? 1 : buffer_size)) {
        fs.close(handle);
        return StreamOpen::no_memory;
    }
    start(&fs, handle);
    return StreamOpen::ok;
}

StreamOpen OutStream::discard_all(std::size_t buffer_size) {
    abandon();
    if (!buf_.obtain(buffer_size == 0 ? 1 : buffer_size)) return StreamOpen::no_memory;
    // Handle 0 only makes the stream count as open; with fs_ null, no call reaches that handle.
    start(nullptr, 0);
    return StreamOpen::ok;
}

void OutStream::start(FileServices* fs, int handle) {
    fs_ = fs;
    handle_ = handle;
    pos_ = 0;
    cap_ = buf_.size();
    error_ = false;
    written_ = writeback_from_ = 0;
    digesting_ = false;
}

bool OutStream::fail() {
    error_ = true;
    cap_ = 0;
    return false;
}

bool OutStream::write_through(const std::uint8_t* src, std::size_t n) {
    // In the order written, on whichever thread writes.
    if (digesting_) digest_.update(src, n);
    if (fs_->write(handle_, src, n) != static_cast<long>(n)) return false;
    written_ += n;
    if (writeback_step_ != 0 && written_ - writeback_from_ >= writeback_step_) {
        // Only a hint: the sync at the end is what makes the file durable.
        // The range ends on a multiple of the step, so that no page is
        // under writeback while the next write still fills it: such a page
        // would be written twice, and the write may have to wait for it.
        const std::uint64_t to = written_ - written_ % writeback_step_;
        const std::uint64_t length = to - writeback_from_;
        if (hints_wanted_) start_hints();
        if (!hints_.running() || !hints_.hand(nullptr, static_cast<std::size_t>(length)))
            fs_->start_writeback(handle_, writeback_from_, length);
        writeback_from_ = to;
    }
    return true;
}

void OutStream::digest_from_start() {
    digest_.reset();
    digesting_ = true;
}

bool OutStream::transfer(const std::uint8_t* src, std::size_t n, bool last) {
    if (fs_ == nullptr) return true;
    if (!last && behind_wanted_) start_write_behind();
    // The thread only reads the bytes it is handed.
    const bool handed = behind_.running() ? behind_.hand(const_cast<std::uint8_t*>(src), n) : write_through(src, n);
    return handed || fail();
}

bool OutStream::settle() { return !behind_.running() || behind_.wait() || fail(); }

bool OutStream::flush() { return hand_over(true) && settle(); }

bool OutStream::hand_over(bool last) {
    if (error_ || handle_ < 0) return false;
    if (pos_ == 0) return true;
    if (!transfer(buf_.data(), pos_, last)) return false;
    // The thread writes the filled buffer; the next one fills meanwhile.
    if (behind_.running()) {
        std::swap(buf_, spares_[next_spare_]);
        next_spare_ = (next_spare_ + 1) % spares_.size();
    }
    pos_ = 0;
    return true;
}

bool OutStream::put_slow(std::uint8_t c) {
    if (!hand_over()) return false;
    buf_[pos_++] = c;
    return true;
}

std::uint8_t* OutStream::reserve_slow(std::size_t n) {
    if (n > buf_.size() || !hand_over()) return nullptr;
    return buf_.data();
}

bool OutStream::write(const std::uint8_t* src, std::size_t n) {
    if (error_ || handle_ < 0) return false;
    if (cap_ - pos_ >= n) {
        std::memcpy(buf_.data() + pos_, src, n);
        pos_ += n;
        return true;
    }
    if (behind_.running()) {
        // Through the buffers, so that the thread writes one while the
        // next fills, however large the caller's pieces.
        while (n > 0) {
            if (pos_ == cap_ && !hand_over()) return false;
            const std::size_t take = std::min(n, cap_ - pos_);
            std::memcpy(buf_.data() + pos_, src, take);
            pos_ += take;
            src += take;
            n -= take;
        }
        return true;
    }
    if (!hand_over()) return false;
    if (n >= cap_) {
        // Larger than the buffer: hand it over whole, and wait until it is
        // written, since it stays the caller's.
        return transfer(src, n, false) && settle();
    }
    std::memcpy(buf_.data(), src, n);
    pos_ = n;
    return true;
}

OutStream::Finish OutStream::finish(const FileAttributes* attrs, FileInfo& identity, int* unsynced) {
    if (handle_ < 0 || fs_ == nullptr) return Finish::write_failed;
    Finish end = Finish::ok;
    const bool written = flush();
    // Every hint made: the sync then finds the least left to start.
    if (hints_.running()) (void)hints_.wait();
    stop_write_behind();
    if (!written) {
        end = Finish::write_failed;
    } else if ((attrs != nullptr && !fs_->write_attributes(handle_, *attrs)) ||
               (keep_times_ && !fs_->set_times(handle_, times_))) {
        end = Finish::attributes_refused;
    } else if ((unsynced == nullptr && !fs_->sync(handle_)) || !fs_->stat_open(handle_, identity)) {
        end = Finish::write_failed;
    }
    if (end == Finish::ok && unsynced != nullptr) {
        *unsynced = std::exchange(handle_, -1);
        buf_.release();
        pos_ = cap_ = 0;
        return end;
    }
    const bool closed = fs_->close(handle_);
    handle_ = -1;
    buf_.release();
    pos_ = cap_ = 0;
    if (end == Finish::ok && !closed) end = Finish::write_failed;
    if (end != Finish::ok) error_ = true;
    return end;
}

bool OutStream::close() {
    const bool flushed = flush();
    stop_write_behind();
    const bool closed = handle_ < 0 || fs_ == nullptr || fs_->close(handle_);
    handle_ = -1;
    buf_.release();
    pos_ = cap_ = 0;
    if (!flushed || !closed) error_ = true;
    return flushed && closed;
}

void OutStream::abandon() {
    stop_write_behind();
    if (handle_ >= 0 && fs_ != nullptr) fs_->close(handle_);
    handle_ = -1;
    buf_.release();
    pos_ = cap_ = 0;
}

}  // namespace plat
