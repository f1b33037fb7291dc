// The loops that widen whole blocks of a text. widen_text takes the fastest
// one this processor runs; tests pick each in turn to check them all.
#pragma once

enum class WidenPath {
    portable,  // 64-byte blocks from bit masks, a table entry per byte
    avx2,      // 64-byte blocks, looked up 32 and packed 8 at a time
    avx512,    // 64-byte blocks looked up and packed in whole registers
};

inline constexpr WidenPath WIDEN_PATHS[] = {WidenPath::portable, WidenPath::avx2, WidenPath::avx512};

const char* widen_path_name(WidenPath path);

// Whether this processor (and this build) runs the path.
bool widen_path_available(WidenPath path);

// The path widen_text takes from now on; false, and no change, when it is
// not available.
bool set_widen_path(WidenPath path);

WidenPath widen_path();
