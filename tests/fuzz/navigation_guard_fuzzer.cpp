// The navigation guard on any request and any failed load: a request the
// guard lets go as it is is never a top-level document that the allow-list
// refuses, nor a request of the local host's web spellings; a refused
// document goes to a refusal address that carries it whole; only a
// redirected request is answered empty, and only for what the allow-list
// refuses; and any text read as a failed load gives a consistent action.
//
// The input is the request's fields separated by zero bytes: the address,
// Sec-Fetch-Dest, the page's address and the redirecting response's address
// (missing fields are empty).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/allow_list.h"
#include "core/brand.h"
#include "core/local_address.h"
#include "core/navigation_guard.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const AllowList allow_list(*parse_url(APP_START), EXTRA_ALLOWED_HOSTS);

    std::array<std::string_view, 4> fields{};
    std::string_view rest = input;
    for (std::size_t i = 0; i < fields.size() && !rest.empty(); ++i) {
        const std::size_t zero = rest.find('\0');
        fields[i] = rest.substr(0, zero);
        rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    }
    const OutgoingRequest request{fields[0], fields[1], fields[2], fields[3]};

    const auto instead = guard_request(request, allow_list);
    if (!is_top_level_document(request)) {
        // Any other request goes as it is, but for a web spelling of the
        // local host (sent nowhere) and a local page's redirected request
        // to what the allow-list refuses (answered empty).
        const auto target = parse_url(request.uri);
        if (target && canonical_local_page(*target)) {
            FUZZ_CHECK(instead && *instead == REFUSAL_PREFIX, input);
        } else if (instead) {
            FUZZ_CHECK(*instead == EMPTY_ANSWER && !request.redirected_from.empty() &&
                           !(target && allow_list.allows(*target)),
                       input);
        }
    } else if (!instead) {
        const auto target = parse_url(request.uri);
        FUZZ_CHECK(target && allow_list.allows(*target) && !canonical_local_page(*target), input);
    } else {
        FUZZ_CHECK(refused_address(*instead) == request.uri, input);
    }

    // Every text survives a refusal address, which parses as itself.
    const std::string marker = refusal_address(input);
    FUZZ_CHECK(refused_address(marker) == input, input);
    const auto parsed = parse_url(marker);
    FUZZ_CHECK(parsed && parsed->href() == marker, input);

    // A failed load: what is handed over or shown is a parsed address, and
    // a local page is always a canonical one.
    const FailedLoad failed = after_failed_load(input);
    switch (failed.action) {
        case FailedLoad::Action::engine_error_page:
        case FailedLoad::Action::show_nothing:
            FUZZ_CHECK(!failed.address, input);
            break;
        case FailedLoad::Action::hand_over:
        case FailedLoad::Action::decide:
            FUZZ_CHECK(failed.address && !canonical_local_page(*failed.address), input);
            break;
        case FailedLoad::Action::local_page:
            FUZZ_CHECK(failed.address && failed.address->scheme() == LOCAL_SCHEME &&
                           failed.address->host_text() == "localhost",
                       input);
            break;
    }
    return 0;
}
