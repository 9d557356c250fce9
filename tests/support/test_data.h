// Where the unit tests find their data, and how they print inputs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json_text.h"

namespace tandrel::test {

// The WPT URL test data, read where it lies in the repository (tests/data).
inline std::filesystem::path wpt_dir() {
    return std::filesystem::path(TANDREL_REFERENCE_DATA_DIR) / "wpt-url";
}

// Our own cases, in the same JSON forms, beside the unit tests.
inline std::filesystem::path own_data_dir() { return std::filesystem::path(TANDREL_TEST_DATA_DIR); }

// A JSON string literal for `text`, ASCII only, so that inputs with control
// characters or unusual code points print unambiguously.
inline std::string quote(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// A JSON data file, read with lone surrogate escapes made U+FFFD; a file that
// cannot be read or parsed is reported as a test failure.
inline std::optional<nlohmann::json> load_json(const std::filesystem::path& path) {
    const auto text = read_file(path);
    if (!text) {
        ADD_FAILURE() << "cannot read " << path;
        return std::nullopt;
    }
    nlohmann::json data =
        nlohmann::json::parse(replace_lone_surrogate_escapes(*text), nullptr, false);
    if (data.is_discarded()) {
        ADD_FAILURE() << path << " is not valid JSON";
        return std::nullopt;
    }
    return data;
}

}  // namespace tandrel::test
