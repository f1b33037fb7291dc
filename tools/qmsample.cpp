// Writes sample data files for trying and testing the tools. Every byte is
// made here from a fixed recipe.
//
//   qmsample cfg NAME            a version 2.01 environment file
//   qmsample index BASE RECORDS  a version 2.01 index set with its image data
//   qmsample text NAME BYTES     a Shift_JIS text of that size
//   qmsample kanji NAME BYTES    one in short lines, mostly kanji
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "sample.h"

bool sample::write_file(const std::string& name, const Bytes& b) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out.flush());
}

namespace {

int usage() {
    std::cerr << "usage: qmsample cfg NAME\n";
    std::cerr << "       qmsample index BASE RECORDS\n";
    std::cerr << "       qmsample text NAME BYTES\n";
    std::cerr << "       qmsample kanji NAME BYTES\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string kind = argv[1];
    if (kind == "cfg" && argc == 3) return sample::write_file(argv[2], sample::make_cfg()) ? 0 : 1;
    if (kind == "index" && argc == 4) return sample::write_index_set(argv[2], std::atol(argv[3])) ? 0 : 1;
    if (kind == "text" && argc == 4) return sample::write_text(argv[2], std::strtoull(argv[3], nullptr, 10)) ? 0 : 1;
    if (kind == "kanji" && argc == 4)
        return sample::write_kanji_text(argv[2], std::strtoull(argv[3], nullptr, 10)) ? 0 : 1;
    return usage();
}
