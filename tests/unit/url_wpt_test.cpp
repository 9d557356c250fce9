// Runs the WPT URL test data, and our own cases written in the same form,
// through the URL parser and the host parser. Every case of every file is run;
// each failing case is reported on its own with the file, its index in the
// file's array and its input, and each file ends with a count of its cases.
//
// Cases that fail only because the system's ICU has older Unicode data than
// the test data are listed, each with its reason, in data/url_exceptions.json.
// A listed case is not counted as a failure, but a listed case that passes, or
// one that its file does not have, fails the test so that the list stays exact.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../support/json_text.h"
#include "../support/test_data.h"
#include "core/url/errors.h"
#include "core/url/host.h"
#include "core/url/url.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using tandrel::test::load_json;
using tandrel::test::own_data_dir;
using tandrel::test::quote;
using tandrel::test::wpt_dir;

// The form of a data file's cases.
enum class CaseForm {
    url,   // urltestdata.json: input, base, then failure or the URL API's attributes
    host,  // toascii.json: input and the expected host text, null for failure
};

enum class Root { wpt, own };

struct DataFile {
    const char* test_name;
    Root root;
    const char* relative_path;  // also the "file" of an entry in url_exceptions.json
    CaseForm form;

    fs::path path() const {
        return (root == Root::wpt ? wpt_dir() : own_data_dir()) / relative_path;
    }
};

const DataFile DATA_FILES[] = {
    {"UrlTestData", Root::wpt, "urltestdata.json", CaseForm::url},
    {"UrlTestDataJavascriptOnly", Root::wpt, "urltestdata-javascript-only.json", CaseForm::url},
    {"ExtraUrlTestData", Root::wpt, "ada-extra/ada_extra_urltestdata.json", CaseForm::url},
    {"LongUrlTestData", Root::wpt, "ada-extra/ada_long_urltestdata.json", CaseForm::url},
    {"ToAscii", Root::wpt, "toascii.json", CaseForm::host},
    {"IdnaTestV2", Root::wpt, "IdnaTestV2.json", CaseForm::host},
    {"IdnaTestV2Removed", Root::wpt, "IdnaTestV2-removed.json", CaseForm::host},
    {"OwnExtraCases", Root::own, "url_extra.json", CaseForm::url},
};

// ---------------------------------------------------------------------------
// The exception list

struct ListedException {
    std::string file;
    std::string input;
    std::string reason;
};

// The Windows build under Wine, whose domain to ASCII is the system's, has a
// list of its own (url_exceptions_wine.json).
#ifndef TANDREL_URL_EXCEPTIONS_FILE
#define TANDREL_URL_EXCEPTIONS_FILE "url_exceptions.json"
#endif
const char* const EXCEPTIONS_FILE = TANDREL_URL_EXCEPTIONS_FILE;

// Reads data/url_exceptions.json. Nothing when the file cannot be read or an
// entry is malformed; every problem is reported as a test failure.
std::optional<std::vector<ListedException>> load_exceptions() {
    const auto data = load_json(own_data_dir() / EXCEPTIONS_FILE);
    if (!data) return std::nullopt;
    if (!data->is_array()) {
        ADD_FAILURE() << EXCEPTIONS_FILE << " must hold a JSON array";
        return std::nullopt;
    }
    std::set<std::string> wpt_files;
    for (const DataFile& file : DATA_FILES) {
        if (file.root == Root::wpt) wpt_files.insert(file.relative_path);
    }
    std::vector<ListedException> listed;
    std::set<std::pair<std::string, std::string>> seen;
    bool well_formed = true;
    for (std::size_t index = 0; index < data->size(); ++index) {
        const json& entry = (*data)[index];
        const auto text_field = [&entry](const char* key) -> const std::string* {
            const auto it = entry.find(key);
            return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>()
                                                        : nullptr;
        };
        const std::string* file = entry.is_object() ? text_field("file") : nullptr;
        const std::string* input = entry.is_object() ? text_field("input") : nullptr;
        const std::string* reason = entry.is_object() ? text_field("reason") : nullptr;
        if (!file || !input || !reason || entry.size() != 3) {
            ADD_FAILURE()
                << EXCEPTIONS_FILE << "[" << index
                << "] must be an object of exactly the strings \"file\", \"input\" and \"reason\"";
            well_formed = false;
            continue;
        }
        if (reason->empty()) {
            ADD_FAILURE() << EXCEPTIONS_FILE << "[" << index << "] gives no reason";
            well_formed = false;
        }
        if (wpt_files.count(*file) == 0) {
            ADD_FAILURE() << EXCEPTIONS_FILE << "[" << index << "] names " << quote(*file)
                          << ", which is not one of the WPT data files that the tests run";
            well_formed = false;
        }
        if (!seen.emplace(*file, *input).second) {
            ADD_FAILURE() << EXCEPTIONS_FILE << "[" << index << "] lists " << quote(*input)
                          << " of " << *file << " a second time";
            well_formed = false;
        }
        listed.push_back({*file, *input, *reason});
    }
    if (!well_formed) return std::nullopt;
    return listed;
}

TEST(UrlExceptionList, IsWellFormed) { EXPECT_TRUE(load_exceptions().has_value()); }

// ---------------------------------------------------------------------------
// Checking one case

using Problems = std::vector<std::string>;

const std::string* string_field(const json& test, const char* key) {
    const auto it = test.find(key);
    return it != test.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string describe_error(tandrel::UrlError error) {
    return std::string(tandrel::describe(error));
}

// A case of the urltestdata.json form: parse the base, if any, then the input
// against it; then either expect failure or compare every attribute the case
// gives. A base that does not parse means the case must expect failure.
Problems check_url_case(const json& test) {
    const std::string* input = string_field(test, "input");
    if (!input) return {"malformed case: \"input\" is not a string"};
    const auto failure = test.find("failure");
    if (failure != test.end() && !failure->is_boolean())
        return {"malformed case: \"failure\" is not a boolean"};
    const bool expect_failure = failure != test.end() && failure->get<bool>();

    std::optional<tandrel::Url> base;
    if (const auto it = test.find("base"); it != test.end() && !it->is_null()) {
        if (!it->is_string()) return {"malformed case: \"base\" is neither null nor a string"};
        auto parsed_base = tandrel::parse_url(it->get_ref<const std::string&>());
        if (!parsed_base) {
            if (expect_failure) return {};
            return {"the base fails to parse (" + describe_error(parsed_base.error()) +
                    "), but the case expects success"};
        }
        base = std::move(*parsed_base);
    }

    const auto url = tandrel::parse_url(*input, base ? &*base : nullptr);
    if (expect_failure) {
        if (url) return {"expected failure, got " + quote(url->serialize())};
        return {};
    }
    if (!url) return {"expected success, got failure " + describe_error(url.error())};

    const tandrel::UrlAttributes attributes = tandrel::url_attributes(*url);
    struct Field {
        const char* name;
        const std::string& actual;
        bool always_given;
    };
    const Field fields[] = {
        {"href", attributes.href, true},         {"origin", attributes.origin, false},
        {"protocol", attributes.protocol, true}, {"username", attributes.username, true},
        {"password", attributes.password, true}, {"host", attributes.host, true},
        {"hostname", attributes.hostname, true}, {"port", attributes.port, true},
        {"pathname", attributes.pathname, true}, {"search", attributes.search, true},
        {"hash", attributes.hash, true},
    };
    Problems problems;
    for (const Field& field : fields) {
        const auto it = test.find(field.name);
        if (it == test.end()) {
            if (field.always_given)
                problems.push_back(std::string("malformed case: no \"") + field.name + "\"");
            continue;
        }
        // A few extra cases write an opaque origin as null rather than as its
        // serialisation "null".
        const bool null_origin = it->is_null() && std::string_view(field.name) == "origin";
        if (!it->is_string() && !null_origin) {
            problems.push_back(std::string("malformed case: \"") + field.name +
                               "\" is not a string");
            continue;
        }
        const std::string expected = null_origin ? "null" : it->get<std::string>();
        if (field.actual != expected) {
            problems.push_back(std::string(field.name) + ": expected " + quote(expected) +
                               ", got " + quote(field.actual));
        }
    }
    return problems;
}

// A case of the toascii.json form, checked twice: as the host of
// "https://" + input + "/x" through the URL parser, as WPT does, and straight
// through the host parser for a special URL.
Problems check_host_case(const json& test) {
    const std::string* input = string_field(test, "input");
    if (!input) return {"malformed case: \"input\" is not a string"};
    const auto output = test.find("output");
    if (output == test.end() || !(output->is_null() || output->is_string())) {
        return {"malformed case: \"output\" is neither null nor a string"};
    }
    const std::optional<std::string> expected =
        output->is_null() ? std::nullopt : std::optional<std::string>(output->get<std::string>());

    Problems problems;
    const auto url = tandrel::parse_url("https://" + *input + "/x");
    if (!expected) {
        if (url) problems.push_back("URL parser: expected failure, got " + quote(url->serialize()));
    } else if (!url) {
        problems.push_back("URL parser: expected host " + quote(*expected) + ", got failure " +
                           describe_error(url.error()));
    } else {
        const tandrel::UrlAttributes attributes = tandrel::url_attributes(*url);
        struct Field {
            const char* name;
            const std::string& actual;
            std::string expected;
        };
        const Field fields[] = {
            {"host", attributes.host, *expected},
            {"hostname", attributes.hostname, *expected},
            {"pathname", attributes.pathname, "/x"},
            {"href", attributes.href, "https://" + *expected + "/x"},
        };
        for (const Field& field : fields) {
            if (field.actual != field.expected) {
                problems.push_back(std::string("URL parser: ") + field.name + ": expected " +
                                   quote(field.expected) + ", got " + quote(field.actual));
            }
        }
    }

    const auto host = tandrel::parse_host(*input, tandrel::HostKind::special);
    if (!expected) {
        if (host)
            problems.push_back("host parser: expected failure, got " +
                               quote(tandrel::serialize_host(*host)));
    } else if (!host) {
        problems.push_back("host parser: expected " + quote(*expected) + ", got failure " +
                           describe_error(host.error()));
    } else if (const std::string serialized = tandrel::serialize_host(*host);
               serialized != *expected) {
        problems.push_back("host parser: expected " + quote(*expected) + ", got " +
                           quote(serialized));
    }
    return problems;
}

// ---------------------------------------------------------------------------
// Running one file

std::string case_heading(const DataFile& file, std::size_t index, const json& test) {
    std::ostringstream heading;
    heading << file.relative_path << "[" << index << "]";
    if (const std::string* input = string_field(test, "input"))
        heading << " input " << quote(*input);
    if (const std::string* base = string_field(test, "base")) heading << " base " << quote(*base);
    return heading.str();
}

// Names the file in GoogleTest's messages instead of dumping the struct's bytes.
void PrintTo(const DataFile& file, std::ostream* out) { *out << file.relative_path; }

class UrlDataFile : public ::testing::TestWithParam<DataFile> {};

TEST_P(UrlDataFile, EveryCasePasses) {
    const DataFile& file = GetParam();
    const auto data = load_json(file.path());
    ASSERT_TRUE(data.has_value());
    ASSERT_TRUE(data->is_array()) << file.path() << " must hold a JSON array";
    const auto all_exceptions = load_exceptions();
    ASSERT_TRUE(all_exceptions.has_value()) << "see the failures reported for " << EXCEPTIONS_FILE;

    struct Listed {
        const ListedException* entry;
        bool found = false;
    };
    std::vector<Listed> listed;
    if (file.root == Root::wpt) {
        for (const ListedException& entry : *all_exceptions) {
            if (entry.file == file.relative_path) listed.push_back({&entry});
        }
    }

    std::size_t cases = 0;
    std::size_t passed = 0;
    std::size_t excepted = 0;
    std::size_t skipped = 0;
    for (std::size_t index = 0; index < data->size(); ++index) {
        const json& test = (*data)[index];
        if (test.is_string()) continue;  // a comment
        ++cases;
        if (!test.is_object()) {
            ADD_FAILURE() << file.relative_path << "[" << index
                          << "] is neither a comment nor a case";
            continue;
        }
        const std::string* input = string_field(test, "input");
        // An empty host cannot be written into a URL, and the host parser
        // refuses empty input by contract, so such a case has nothing to run.
        if (file.form == CaseForm::host && input && input->empty()) {
            ++skipped;
            continue;
        }

        const Problems problems =
            file.form == CaseForm::url ? check_url_case(test) : check_host_case(test);

        Listed* exception = nullptr;
        for (Listed& candidate : listed) {
            if (input && candidate.entry->input == *input) exception = &candidate;
        }
        if (exception) {
            exception->found = true;
            if (problems.empty()) {
                ADD_FAILURE() << case_heading(file, index, test) << " passes, but "
                              << EXCEPTIONS_FILE << " lists it (" << exception->entry->reason
                              << "); remove that entry";
            } else {
                ++excepted;
            }
            continue;
        }

        if (problems.empty()) {
            ++passed;
            continue;
        }
        std::ostringstream report;
        report << case_heading(file, index, test);
        for (const std::string& problem : problems) report << "\n    " << problem;
        ADD_FAILURE() << report.str();
    }

    for (const Listed& entry : listed) {
        if (!entry.found) {
            ADD_FAILURE() << EXCEPTIONS_FILE << " lists " << quote(entry.entry->input) << " for "
                          << file.relative_path << ", which has no case with that input";
        }
    }

    EXPECT_GT(cases, 0U) << file.path() << " holds no cases";
    std::cout << "[   DATA   ] " << file.relative_path << ": " << passed << " of " << cases
              << " cases pass, " << excepted << " listed as exceptions, " << skipped << " skipped, "
              << (cases - passed - excepted - skipped) << " fail\n";
    RecordProperty("cases", static_cast<int>(cases));
    RecordProperty("passed", static_cast<int>(passed));
    RecordProperty("excepted", static_cast<int>(excepted));
}

INSTANTIATE_TEST_SUITE_P(Data, UrlDataFile, ::testing::ValuesIn(DATA_FILES),
                         [](const ::testing::TestParamInfo<DataFile>& info) {
                             return info.param.test_name;
                         });

}  // namespace
