// A list of file names, each ended by a NUL byte (the last may go without),
// as `find -print0` writes it: read one name at a time through a small
// buffer, so that a list of any length costs the same memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_stream.h"
#include "platform/file_services.h"

namespace plat {

// The longest name a list entry may hold; a longer one is skipped to its
// NUL (no system opens such a name), and memory stays bounded.
inline constexpr std::size_t MAX_LISTED_NAME = 64 * 1024;
// The buffer a list is read through.
inline constexpr std::size_t LIST_BUFFER = 16 * 1024;

enum class ListEntry {
    name,         // `name` holds the next name
    empty,        // two NULs in a row, or a NUL first: no name
    too_long,     // longer than MAX_LISTED_NAME: skipped
    end,          // the list is over
    read_failed,  // the list could not be read further
};

class NameList {
public:
    // Reads the open handle `handle` of `fs` (a file, a pipe, standard
    // input), which the list then owns and closes. False when its buffer
    // cannot be had.
    bool attach(FileServices& fs, int handle, std::size_t buffer_size = LIST_BUFFER) {
        return in_.attach(fs, handle, buffer_size) == StreamOpen::ok;
    }
    ListEntry next(std::string& name);
    // The number of the entry next() gave last, from 1.
    std::uint64_t entry() const { return entry_; }

private:
    InStream in_;
    std::uint64_t entry_ = 0;
};

// Where a run on a list of names reads it: "-" is standard input (the
// handle `input` of `input_files`, which then stays open), any other name a
// file opened as cat opens it (a link followed, a FIFO waited for) through
// `input_files`, or, without those, a regular file of `fs`. False, with the
// error number in `error`, when it cannot be opened.
bool open_name_list(NameList& list, FileServices& fs, FileServices* input_files, int input, const std::string& path,
                    int& error, std::size_t buffer_size = LIST_BUFFER);

// The line that says why entry `entry` of the list `shown_list` (as the
// console shows its name) converts nothing, as GNU's tools say it:
// "qmwide: -:3: invalid zero-length file name" and a line feed.
std::string list_entry_line(const char* program, const std::string& shown_list, std::uint64_t entry, ListEntry kind);

// The problem, for usage_error_lines(), of a list that cannot be opened or
// read further: "cannot read the name list 'LIST'", and the cause where
// `error` gives one.
std::string unreadable_list_problem(const std::string& shown_list, int error);

// A letter no command line can type, for an option given by its long name
// only (Option, command_line.h): --files0-from=LIST.
inline constexpr char FILES0_FROM_LETTER = '\x01';
inline constexpr const char* FILES0_FROM_NAME = "files0-from";

}  // namespace plat
