// Writes sample data files for trying and testing the tools. Every byte is
// made here from a fixed recipe.
//
//   qmsample cfg NAME            a version 2.01 environment file
//   qmsample index BASE RECORDS  a version 2.01 index set with its image data
//   qmsample text NAME BYTES     a Shift_JIS text of that size
//   qmsample kanji NAME BYTES    one in short lines, mostly kanji
//
// Every refusal is said on standard error: 2 for a bad command line, 1 for
// a file that could not be written.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

#include "sample.h"

bool sample::write_file(const std::string& name, const Bytes& b) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    if (out.flush()) return true;
    report_write_failure(name);
    return false;
}

bool sample::write_index_set(const std::string& base, long records) {
    if (records < 0 || records > MAX_RECORDS) return false;
    const IndexSetFiles set = make_index_set(records);
    return write_file(base + ".IDX", set.idx) && write_file(base + ".USF", set.usf) &&
           write_file(base + ".GPI", set.gpi) && write_file(base + ".GPD", set.gpd);
}

void sample::report_write_failure(const std::string& name) {
    const int err = errno;
    std::cerr << "qmsample: cannot write " << name;
    if (err != 0) std::cerr << ": " << std::strerror(err);
    std::cerr << "\n";
}

namespace {

// The usage, on `out`: standard output when asked for (--help, -h),
// standard error after a command line it cannot take.
void print_usage(std::ostream& out) {
    out << "usage: qmsample cfg NAME\n";
    out << "       qmsample index BASE RECORDS\n";
    out << "       qmsample text NAME BYTES\n";
    out << "       qmsample kanji NAME BYTES\n";
}

int usage() {
    print_usage(std::cerr);
    return 2;
}

int refuse(const std::string& what) {
    std::cerr << "qmsample: " << what << "\n";
    return 2;
}

// A decimal count from 0 to `max`, digits only.
bool parse_count(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string kind = argv[1];
    if (argc == 2 && (kind == "--help" || kind == "-h")) {
        print_usage(std::cout);
        return std::cout.flush() ? 0 : 1;
    }
    if (kind == "cfg" && argc == 3) return sample::write_file(argv[2], sample::make_cfg()) ? 0 : 1;
    std::uint64_t n = 0;
    if (kind == "index" && argc == 4) {
        if (!parse_count(argv[3], sample::MAX_RECORDS, n)) {
            return refuse("RECORDS must be a number from 0 to " + std::to_string(sample::MAX_RECORDS) + ", not '" +
                          argv[3] + "'");
        }
        return sample::write_index_set(argv[2], static_cast<long>(n)) ? 0 : 1;
    }
    if (kind == "text" && argc == 4) {
        if (!parse_count(argv[3], std::numeric_limits<std::uint64_t>::max(), n)) {
            return refuse(std::string("BYTES must be a number, not '") + argv[3] + "'");
        }
        return sample::write_text(argv[2], n) ? 0 : 1;
    }
    if (kind == "kanji" && argc == 4) {
        if (!parse_count(argv[3], std::numeric_limits<std::uint64_t>::max(), n)) {
            return refuse(std::string("BYTES must be a number, not '") + argv[3] + "'");
        }
        return sample::write_kanji_text(argv[2], n) ? 0 : 1;
    }
    return usage();
}
