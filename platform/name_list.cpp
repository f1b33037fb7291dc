/*
 * Cuts a byte stream into NUL-ended names, opens that stream and words the messages about it.
 * open_name_list() has to succeed before next() is called. A call that yields an entry, usable or
 * not, consumes it and raises the count, so entry() fits the message for it; end and read_failed
 * leave the count alone.
 */
#include "platform/name_list.h"

#include <cerrno>
#include <cstring>

namespace plat {

ListEntry NameList::next(std::string& name) {
    name.clear();
    bool long_name = false;
    bool any = false;
    for (;;) {
        std::size_t n = 0;
        const std::uint8_t* p = in_.peek(n);
        if (n == 0) {
            // Tested before the end of the list, so that a name cut short by a read error is not
            // returned as a whole one.
            if (in_.failed()) return ListEntry::read_failed;
            if (!any) return ListEntry::end;
            // A last name without its NUL.
            ++entry_;
            return long_name ? ListEntry::too_long : ListEntry::name;
        }
        any = true;
        std::size_t len = 0;
        while (len < n && p[len] != 0) ++len;
        if (!long_name) {
            // Checked before appending: with 65000 bytes held, a piece of 536 still fits and one
            // of 537 does not.
            if (name.size() + len > MAX_LISTED_NAME) {
                long_name = true;
                name.clear();
                name.shrink_to_fit();
            } else {
                name.append(reinterpret_cast<const char*>(p), len);
            }
        }
        if (len < n) {
            in_.skip(len + 1);
            ++entry_;
            if (long_name) return ListEntry::too_long;
            return name.empty() ? ListEntry::empty : ListEntry::name;
        }
        // No NUL in this piece, so the name goes on: "abcdef" may come as "abcd", then "ef" with
        // its NUL.
        in_.skip(len);
    }
}

bool open_name_list(NameList& list, FileServices& fs, FileServices* input_files, int input, const std::string& path,
                    int& error, std::size_t buffer_size) {
    error = 0;
    FileServices& from = input_files != nullptr ? *input_files : fs;
    int handle = -1;
    if (path == "-") {
        if (input_files == nullptr) {
            error = ENOENT;
            return false;
        }
        handle = input;
    } else {
        FileInfo info;
        handle = from.open_read(path, info);
        if (handle < 0) {
            error = from.last_error();
            return false;
        }
        if (info.is_directory) {
            from.close(handle);
            error = EISDIR;
            return false;
        }
    }
    if (!list.attach(from, handle, buffer_size)) {
        error = ENOMEM;
        return false;
    }
    return true;
}

std::string list_entry_line(const char* program, const std::string& shown_list, std::uint64_t entry, ListEntry kind) {
    // Every kind but too_long gets the zero-length wording.
    const char* problem = kind == ListEntry::too_long ? "file name too long" : "invalid zero-length file name";
    return std::string(program) + ": " + shown_list + ":" + std::to_string(entry) + ": " + problem + "\n";
}

std::string unreadable_list_problem(const std::string& shown_list, int error) {
    std::string problem = "cannot read the name list '" + shown_list + "'";
    if (error != 0) problem += std::string(": ") + std::strerror(error);
    return problem;
}

}  // namespace plat
