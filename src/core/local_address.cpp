#include "core/local_address.h"

#include "core/allow_list.h"

namespace tandrel {

std::optional<std::string> canonical_local_address(std::string_view address,
                                                   SecureLocalScheme secure) {
    const std::string prefix =
        std::string(secure == SecureLocalScheme::yes ? "https://" : "http://") +
        std::string(LOCAL_SCHEME) + ".";
    if (!address.starts_with(prefix)) return std::nullopt;
    std::string canonical(LOCAL_SCHEME);
    canonical += "://";
    canonical += address.substr(prefix.size());
    return canonical;
}

}  // namespace tandrel
