// What the navigation guard in the web process and the window say to each
// other: the allow-list the guard applies, handed to each web process as its
// initialization data, and the guard's word that it runs.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <utility>

#include "core/allow_list.h"
#include "core/url/url.h"

namespace tandrel {

// Sent by the guard to the web context once it watches the process's pages.
inline constexpr char GUARD_READY_MESSAGE[] = "tandrel-navigation-guard-ready";

// The initialization data's type: the start address and the extra hosts,
// as AllowList takes them.
inline constexpr char GUARD_INITIALIZATION_TYPE[] = "(ss)";

// `allow_list` as the web process's initialization data (a floating
// reference, which the web context takes).
inline GVariant* guard_initialization(const AllowList& allow_list) {
    return g_variant_new(GUARD_INITIALIZATION_TYPE, allow_list.start().href().c_str(),
                         allow_list.extra_hosts().c_str());
}

// The allow-list the initialization data `data` carries; nothing when there
// is none or it is not of that type, or its start address does not parse.
inline std::optional<AllowList> guard_allow_list(const GVariant* data) {
    auto* variant = const_cast<GVariant*>(data);
    if (variant == nullptr ||
        !g_variant_is_of_type(variant, G_VARIANT_TYPE(GUARD_INITIALIZATION_TYPE))) {
        return std::nullopt;
    }
    const char* start = nullptr;
    const char* extra_hosts = nullptr;
    g_variant_get(variant, "(&s&s)", &start, &extra_hosts);
    auto parsed = parse_url(start);
    if (!parsed) return std::nullopt;
    return AllowList(std::move(*parsed), extra_hosts);
}

}  // namespace tandrel
