// Table rows as named GoogleTest instances: a row's `name`, a phrase, made a
// test name (letters and digits kept, every other run of characters one
// "_"), so that each row is a test, and a CTest line, of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tandrel::test {

inline std::string test_name(std::string_view phrase) {
    std::string name;
    for (const char c : phrase) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept) {
            name.push_back(c);
        } else if (!name.empty() && name.back() != '_') {
            name.push_back('_');
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "row" : name;
}

// For INSTANTIATE_TEST_SUITE_P: the name of the row `info` holds.
template <class Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
    return test_name(info.param.name);
}

}  // namespace tandrel::test
