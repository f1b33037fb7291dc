// Content digests: a 128-bit hash (XXH3-128) of a file's bytes, taken by
// the streams on the bytes they read and write anyway (byte_stream.h).
// Not a defence against forgery: it tells apart the versions of one file,
// on media whose inode numbers and times do not survive a remount.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

struct ContentDigest {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    bool operator==(const ContentDigest&) const = default;
    // 32 lower-case hex digits, high half first.
    std::string hex() const;
    // The reverse of hex(); false for anything but 32 hex digits.
    static bool from_hex(const std::string& text, ContentDigest& digest);
};

// The digest of a whole byte string.
ContentDigest digest_of(const void* bytes, std::size_t n);

// A digest taken piece by piece, in order.
class DigestState {
public:
    DigestState() { reset(); }
    void reset();
    void update(const void* bytes, std::size_t n);
    ContentDigest value() const;

private:
    // Room for the hash's state (its size is checked where it is used).
    alignas(64) unsigned char state_[640];
};

}  // namespace plat
