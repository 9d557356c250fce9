// The URL parser's shortcuts against its state machine: the simple-absolute
// fast path and the whole-path append must give exactly the record that the
// state machine alone gives (every component, offset and kind), or the same
// error, on every address of the bench's corpus, of the URL test data and of
// the end-to-end tests' adversarial addresses.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/json_text.h"
#include "../support/row_name.h"
#include "../support/test_data.h"
#include "core/url/errors.h"
#include "core/url/parser.h"
#include "core/url/url.h"

namespace {

using nlohmann::json;
using tandrel::Url;
using tandrel::test::load_json;
using tandrel::test::own_data_dir;
using tandrel::test::quote;
using tandrel::test::wpt_dir;
using tandrel::url_parser::Shortcuts;
namespace fs = std::filesystem;

struct Input {
    std::string address;
    std::optional<std::string> base;
};

// What is wrong when `input` parses otherwise with the shortcuts than by the
// state machine alone; empty when the two agree.
std::string compare_paths(const Input& input) {
    const Url* base = nullptr;
    std::optional<Url> base_url;
    if (input.base) {
        auto parsed = tandrel::url_parser::parse(*input.base, nullptr, Shortcuts::off);
        if (!parsed) return {};
        base_url = std::move(*parsed);
        base = &*base_url;
    }
    const auto reference = tandrel::url_parser::parse(input.address, base, Shortcuts::off);
    const auto shortcut = tandrel::url_parser::parse(input.address, base, Shortcuts::on);
    if (reference.has_value() != shortcut.has_value()) {
        return reference ? "only the state machine parses it, as " + quote(reference->href())
                         : "only the shortcuts parse it, as " + quote(shortcut->href());
    }
    if (!reference) {
        if (reference.error() == shortcut.error()) return {};
        return "the errors differ: " + std::string(tandrel::describe(reference.error())) + " and " +
               std::string(tandrel::describe(shortcut.error()));
    }
    if (!shortcut->same_record(*reference)) {
        return "the records differ: " + quote(reference->href()) + " by the state machine, " +
               quote(shortcut->href()) + " with the shortcuts";
    }
    if (const auto fast = tandrel::url_parser::parse_simple_absolute(input.address)) {
        // The fast path ignores a base: an absolute address does not use it.
        const auto alone = tandrel::url_parser::parse(input.address, nullptr, Shortcuts::off);
        if (!alone || !fast->same_record(*alone)) {
            return "the fast path gives " + quote(fast->href()) +
                   ", not the state machine's record";
        }
    }
    return {};
}

// Runs every input through both ways; returns how many took the fast path.
std::size_t expect_same_records(const std::string& source, const std::vector<Input>& inputs) {
    std::size_t fast = 0;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const Input& input = inputs[index];
        const std::string problem = compare_paths(input);
        EXPECT_TRUE(problem.empty())
            << source << "[" << index << "] " << quote(input.address)
            << (input.base ? " against " + quote(*input.base) : "") << ": " << problem;
        fast += tandrel::url_parser::parse_simple_absolute(input.address) ? 1 : 0;
    }
    return fast;
}

// The bench's corpus, one address per line, as url_bench reads it.
std::vector<Input> corpus_inputs() {
    const auto text = tandrel::test::read_file(fs::path(TANDREL_REFERENCE_DATA_DIR) / "url-corpus" /
                                               "kasztp.txt");
    std::vector<Input> inputs;
    if (!text) return inputs;
    std::size_t begin = text->compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (begin < text->size()) {
        std::size_t end = text->find('\n', begin);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) inputs.push_back({line, std::nullopt});
        begin = end + 1;
    }
    return inputs;
}

TEST(UrlFastPath, CorpusParsesAsByTheStateMachine) {
    const std::vector<Input> inputs = corpus_inputs();
    ASSERT_GT(inputs.size(), 40000U) << "the corpus is missing or short";
    const std::size_t fast = expect_same_records("kasztp.txt", inputs);
    // Nearly every address of the corpus is a simple absolute one; the fast
    // path switched off or too narrow shows here.
    EXPECT_GE(fast * 100, inputs.size() * 99) << fast << " of " << inputs.size();
}

TEST(UrlFastPath, TestDataParsesAsByTheStateMachine) {
    const fs::path files[] = {
        wpt_dir() / "urltestdata.json",
        wpt_dir() / "urltestdata-javascript-only.json",
        wpt_dir() / "ada-extra" / "ada_extra_urltestdata.json",
        wpt_dir() / "ada-extra" / "ada_long_urltestdata.json",
        own_data_dir() / "url_extra.json",
    };
    std::size_t fast = 0;
    for (const fs::path& path : files) {
        const auto data = load_json(path);
        ASSERT_TRUE(data.has_value());
        std::vector<Input> inputs;
        for (const json& test : *data) {
            if (!test.is_object() || !test.contains("input")) continue;
            Input input{test["input"].get<std::string>(), std::nullopt};
            if (const auto it = test.find("base"); it != test.end() && it->is_string())
                input.base = it->get<std::string>();
            inputs.push_back(input);
            // Every input also alone, where the fast path may take it.
            if (input.base) inputs.push_back({input.address, std::nullopt});
        }
        EXPECT_FALSE(inputs.empty()) << path;
        fast += expect_same_records(path.filename().string(), inputs);
    }
    EXPECT_GT(fast, 0U) << "no input of the test data took the fast path";
}

TEST(UrlFastPath, AdversarialAddressesParseAsByTheStateMachine) {
    const auto data = load_json(TANDREL_URL_ADVERSARIAL_FILE);
    ASSERT_TRUE(data.has_value());
    std::vector<Input> inputs;
    for (const json& entry : *data) {
        Input input{entry.at(0).get<std::string>(), std::nullopt};
        if (entry.at(1).is_string()) input.base = entry.at(1).get<std::string>();
        inputs.push_back(input);
    }
    ASSERT_GE(inputs.size(), 300U);
    expect_same_records("adversarial", inputs);
}

// Where the fast path ends: each row is one condition of it, at its edge.
struct EdgeCase {
    const char* name;
    std::string_view input;
    bool fast;  // whether the fast path takes it
};

const EdgeCase EDGE_CASES[] = {
    {"http", "http://a.com/x", true},
    {"https", "https://a.com/x", true},
    {"empty path becomes /", "https://a.com", true},
    {"query after the host", "http://a.com?", true},
    {"fragment after the host", "https://a.com#f", true},
    {"fragment holding #", "https://a.com/#a#b", true},
    {"upper-case host is lower-cased", "https://WWW.Example.COM/P", true},
    {"trailing dot", "https://a.com./", true},
    {"punycode label", "https://xn--nxasmq6b.com/", true},
    {"a segment starting with a dot", "https://a.com/.well-known/x", true},
    {"a segment starting with %", "https://a.com/%7Euser/", true},
    {"dot segments of three dots", "https://a.com/.../x", true},
    {"long path without dot segments", "https://example.com/abcdefghijklmnop/qrstuvwxyz/0123456789",
     true},
    {"upper-case scheme", "HTTPS://a.com/", false},
    {"other scheme", "wss://a.com/", false},
    {"one slash", "https:/a.com/", false},
    {"backslash", "https:\\\\a.com/", false},
    {"leading space", " https://a.com/", false},
    {"trailing space", "https://a.com/ ", false},
    {"tab", "https://a.\tcom/", false},
    {"credentials", "https://u@a.com/", false},
    {"port", "https://a.com:443/", false},
    {"empty host", "https:///x", false},
    {"host with %", "https://a%2Ecom/", false},
    {"IPv4 host", "https://1.2.3.4/", false},
    {"host ending in a hex number", "https://a.0x1f/", false},
    {"IPv6 host", "https://[::1]/", false},
    {"non-ASCII host", "https://b\xC3\xBC.com/", false},
    {"single-dot segment", "https://a.com/./x", false},
    {"double-dot segment", "https://a.com/a/../x", false},
    {"encoded dot segment", "https://a.com/a/%2E%2e/x", false},
    {"dot segment at the end", "https://a.com/a/..", false},
    {"dot segment after a block of sixteen", "https://a.com/bbbbbbbbbbbbbb/./x", false},
    {"path byte to encode", "https://a.com/a b", false},
    {"backslash in the path", "https://a.com/a\\b", false},
    {"query byte to encode", "https://a.com/?a'b", false},
    {"fragment byte to encode", "https://a.com/#a`b", false},
    // The state machine's whole-path append, beside the fast path.
    {"whole path after credentials", "https://u:p@a.com/a/b/c?q#f", false},
    {"whole path of a non-special URL", "sc://h/a/b/c?q", false},
    {"backslash in a non-special path", "sc://h/a\\b/c", false},
    {"dot segment in a non-special path", "sc://h/a/./b", false},
    {"relative path", "x/y/z?q", false},
    {"file path", "file:///C|/a/b", false},
};

// Each row prints as its name in test names and failure messages, not as bytes.
void PrintTo(const EdgeCase& row, std::ostream* out) { *out << row.name; }

class UrlFastPathEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(UrlFastPathEdge, TakenExactlyWhereItApplies) {
    const EdgeCase& edge = GetParam();
    EXPECT_EQ(tandrel::url_parser::parse_simple_absolute(edge.input).has_value(), edge.fast);
    const std::string problem = compare_paths({std::string(edge.input), std::nullopt});
    EXPECT_TRUE(problem.empty()) << problem;
    const std::string against_base = compare_paths({std::string(edge.input), "https://b.org/p/q"});
    EXPECT_TRUE(against_base.empty()) << "against a base: " << against_base;
}

INSTANTIATE_TEST_SUITE_P(Rows, UrlFastPathEdge, ::testing::ValuesIn(EDGE_CASES),
                         tandrel::test::row_name<EdgeCase>);

}  // namespace
