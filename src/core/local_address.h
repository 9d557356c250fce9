// The local origin as web addresses name it. A web view that cannot load a
// scheme of its own shows local pages as http://tandrel.localhost/...; every
// web address of the local host names a page of the local origin, whatever
// user name, password or port it carries. The main frame never fetches one
// from the network, where *.localhost is loopback and anyone may listen
// there; frames load whatever they name.
#pragma once

#include <optional>

#include "core/local_origin.h"
#include "core/url/url.h"

namespace tandrel {

// Whether `address` names a page of the local origin from the web: its scheme
// is http or https and its host is LOCAL_HOST, with any user name, password
// or port. If so, that page's canonical local address: "tandrel://localhost"
// followed by the address's path, query and fragment.
std::optional<Url> canonical_local_page(const Url& address);

// Whether `address` is a page of the local origin in either spelling: an
// address of the local scheme, or a web address of the local host.
bool is_local_origin_page(const Url& address);

// Whether `address` names the local host under a scheme by which it names no
// page of the local origin: any scheme but http, https and the local scheme
// (file://tandrel.localhost/etc/passwd, FILE://..., ftp://..., ws://...).
// Such an address opens nothing, neither a file, a path nor a server: a
// navigation to it is dropped.
bool is_dropped_local_address(const Url& address) noexcept;

// The web address under which a web view that cannot load the local scheme
// shows the canonical local address `canonical`: "http://tandrel.localhost"
// followed by its path, query and fragment. Nothing when `canonical` is not
// an address of the local scheme.
std::optional<Url> web_local_page(const Url& canonical);

}  // namespace tandrel
