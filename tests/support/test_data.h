// Where the unit tests find their data, and how they print inputs.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tandrel::test {

// The WPT URL test data, read where it lives.
inline std::filesystem::path wpt_dir() {
    return std::filesystem::path(TANDREL_SHARED_DIR) / "wpt-url";
}

// Our own cases, in the same JSON forms, beside the unit tests.
inline std::filesystem::path own_data_dir() { return std::filesystem::path(TANDREL_TEST_DATA_DIR); }

// A JSON string literal for `text`, ASCII only, so that inputs with control
// characters or unusual code points print unambiguously.
inline std::string quote(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace tandrel::test
