// What every conversion step works with: the file services and the size of
// its stream buffers; and the console, which only the front end prints to.
#pragma once

#include <cstddef>
#include <string>

#include "platform/byte_stream.h"
#include "platform/console.h"
#include "platform/file_services.h"
#include "platform/work_file.h"

namespace qmconv {

// Stream buffers of the converter: large enough that a whole index set
// moves in few transfers, small enough to keep a run in a few MiB.
inline constexpr std::size_t CONV_STREAM_BUFFER = 256 * 1024;
// Records of an image index converted in one chunk: their image offsets
// collected, their images probed, then the records read again and written.
// One chunk's offsets and geometries are all that is held (64 KiB), so the
// memory a conversion takes is the same whatever its record count.
inline constexpr std::size_t CONV_GPI_CHUNK_RECORDS = 4096;

struct ConvContext {
    ConvContext(plat::FileServices& files, plat::Console& console) : fs(files), con(console), err(console) {}
    ConvContext(plat::FileServices& files, plat::Console& console, plat::Console& errors)
        : fs(files), con(console), err(errors) {}

    plat::FileServices& fs;
    plat::Console& con;
    // Usage errors and the lines that say more of a failure than its
    // catalogue message (ASCII and names): standard error.
    plat::Console& err;
    std::size_t buffer_size = CONV_STREAM_BUFFER;
    std::size_t gpi_chunk_records = CONV_GPI_CHUNK_RECORDS;  // at least 1
    // -n: every step but the replacement; the work files are removed and
    // an interrupted set's recovery only looked at.
    bool dry_run = false;
    // -b: each source replaced is kept as its name and backup_suffix.
    bool backup = false;
    // -S: what a backup's name adds (one suffix for all members of a set).
    // The recovery of a stopped set looks for its backups under it too.
    std::string backup_suffix = plat::DEFAULT_BACKUP_SUFFIX;
    // The file name as typed, before it was upper-cased: the spelling
    // looked for first (names.h, typed_spelling()); empty for none.
    std::string typed_name;
    // -p: each result gets its source's access and modification times.
    bool preserve_times = false;
    // Where --files0-from reads its list: standard input and files opened as
    // cat opens them (standard_streams.h); null for a caller that is not
    // the program, whose list is a file of `fs`.
    plat::FileServices* input_files = nullptr;
    // Where the line that says the run waits for the directory's lock goes
    // as soon as it is due: `err`, unless set by a caller that holds the
    // run's lines back until it ends (a list's run), to its own console.
    plat::Console* wait_notes = nullptr;
    plat::Console& wait_console() const { return wait_notes != nullptr ? *wait_notes : err; }
};

// The work files lie in the current directory.
inline constexpr const char* WORK_DIR = ".";

}  // namespace qmconv
