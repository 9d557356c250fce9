// url_probe: parses addresses given on standard input and prints what the
// URL parser and the allow-list make of them, or what the local origin
// answers for them, for comparing with other implementations and for trying
// addresses by hand. Never installed.
//
// Input: one JSON object per line, {"input": "...", "base": "..."}; "base" is
// optional, and null means no base as in the WPT URL test data. Lone UTF-16
// surrogate escapes become U+FFFD, as they would in a page's script. Empty
// lines are skipped.
//
// Output: one compact JSON object per input line, in the same order:
//   {"href":...,"protocol":...,"username":...,"password":...,"host":...,
//    "hostname":...,"port":...,"pathname":...,"search":...,"hash":...,
//    "origin":...,"allowed":true|false}
// where "allowed" is the allow-list's decision against the build's start
// address; {"failure":true} when the input (or its base) does not parse; and
// {"error":"..."} for a line that is not such an object.
//
// A line {"local": "<canonical local address>"} (without "input") asks for
// the main window's answer from the build's content store instead:
//   {"status":200,"headers":[["Access-Control-Allow-Origin","http://..."],
//    ["Content-Type","text/html"]],"body_length":...,"body_sha256":"..."}
// with the headers in the order they are sent.
//
// Exits 0 at the end of input, 1 if the build's start address does not parse
// (or the main window's first address does not resolve).

#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "../support/json_text.h"
#include "../support/sha256.h"
#include "core/allow_list.h"
#include "core/brand.h"
#include "core/content_store.h"
#include "core/embedded_pages.h"
#include "core/local_origin.h"
#include "core/url/url.h"

namespace {

using nlohmann::ordered_json;

std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json error_line(std::string_view message) {
    ordered_json out;
    out["error"] = message;
    return out;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// What the main window's local request handler answers for `address`.
ordered_json local_answer(const ordered_json& address, const tandrel::ContentStore& store,
                          std::string_view origin) {
    if (!address.is_string()) return error_line("\"local\" is not a string");
    const tandrel::LocalResponse response =
        tandrel::serve_local_request(store, address.get_ref<const std::string&>(), origin);
    ordered_json headers = ordered_json::array();
    for (const tandrel::Header& header : response.headers) {
        headers.push_back(ordered_json::array({header.name, header.value}));
    }
    ordered_json out;
    out["status"] = response.status;
    out["headers"] = std::move(headers);
    out["body_length"] = response.body.size();
    out["body_sha256"] = tandrel::test::sha256_hex(response.body);
    return out;
}

// The main window's state for local requests: the store and its window origin.
struct Local {
    tandrel::ContentStore store;
    std::string origin;
};

// The answer for one line of input.
ordered_json probe(std::string_view line, const tandrel::Url& start, const Local& local) {
    const ordered_json request =
        ordered_json::parse(tandrel::test::replace_lone_surrogate_escapes(line), nullptr, false);
    if (request.is_discarded()) return error_line("the line is not valid JSON");
    if (!request.is_object()) return error_line("the line is not a JSON object");

    const auto input = request.find("input");
    if (const auto address = request.find("local");
        input == request.end() && address != request.end()) {
        return local_answer(*address, local.store, local.origin);
    }
    if (input == request.end()) return error_line("\"input\" is missing");
    if (!input->is_string()) return error_line("\"input\" is not a string");

    std::optional<tandrel::Url> base;
    if (const auto given = request.find("base"); given != request.end() && !given->is_null()) {
        if (!given->is_string()) return error_line("\"base\" is not a string");
        auto parsed_base = tandrel::parse_url(given->get_ref<const std::string&>());
        if (!parsed_base) return ordered_json{{"failure", true}};
        base = std::move(*parsed_base);
    }

    const auto url =
        tandrel::parse_url(input->get_ref<const std::string&>(), base ? &*base : nullptr);
    if (!url) return ordered_json{{"failure", true}};

    const tandrel::UrlAttributes attributes = tandrel::url_attributes(*url);
    ordered_json out;
    out["href"] = attributes.href;
    out["protocol"] = attributes.protocol;
    out["username"] = attributes.username;
    out["password"] = attributes.password;
    out["host"] = attributes.host;
    out["hostname"] = attributes.hostname;
    out["port"] = attributes.port;
    out["pathname"] = attributes.pathname;
    out["search"] = attributes.search;
    out["hash"] = attributes.hash;
    out["origin"] = attributes.origin;
    out["allowed"] = tandrel::AllowList(start).allows(*url);
    return out;
}

int run() {
    const auto start = tandrel::parse_url(tandrel::APP_START);
    if (!start) {
        std::cerr << "url_probe: the start address " << tandrel::APP_START
                  << " does not parse: " << tandrel::describe(start.error()) << '\n';
        return 1;
    }
    const auto first_address = tandrel::local_page_address(tandrel::DEFAULT_PAGE);
    if (!first_address) {
        std::cerr << "url_probe: the main window's first address does not resolve: "
                  << tandrel::describe(first_address.error()) << '\n';
        return 1;
    }
    const Local local{tandrel::embedded_pages(), tandrel::window_origin(*first_address)};

    std::string line;
    while (std::getline(std::cin, line)) {
        if (is_blank(line)) continue;
        std::string answer;
        try {
            answer = dump(probe(line, *start, local));
        } catch (const std::exception& failure) {
            answer = dump(error_line(std::string("cannot handle the line: ") + failure.what()));
        }
        // One answer per line, flushed, so that a driver can wait for each.
        std::cout << answer << std::endl;
    }
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& failure) {
        std::cerr << "url_probe: " << failure.what() << '\n';
    } catch (...) {
        std::cerr << "url_probe: unknown failure\n";
    }
    return 1;
}
