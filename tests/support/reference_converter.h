// The data-file conversions written out field by field from the file
// layouts, one plain function per file kind. Nothing here calls the
// converter: the fuzz targets and tests compare its output with these, byte
// for byte, so that a conversion that goes wrong the same way every time
// is still caught.
#pragma once

#include <optional>
#include <string>

namespace qmref {

// A version 2.01 environment file in its 3.00 form, or nothing when the
// file is refused (a header other than 2.01's, a 0xFF among its first 51
// bytes, a file too short for its eight sections).
std::optional<std::string> convert_cfg(const std::string& in);

struct IndexSet {
    std::string idx, usf, gpi;
};

// The three converted members of an index set, or nothing when the set is
// refused. `gpd` is null when the image data file is missing.
std::optional<IndexSet> convert_index_set(const std::string& idx, const std::string& usf, const std::string& gpi,
                                          const std::string* gpd);

}  // namespace qmref
