#include "core/hand_over.h"

#include <algorithm>

namespace tandrel {

bool is_external_scheme(std::string_view scheme) noexcept {
    return std::find(EXTERNAL_SCHEMES.begin(), EXTERNAL_SCHEMES.end(), scheme) !=
           EXTERNAL_SCHEMES.end();
}

}  // namespace tandrel
