// The application context and the set-up hook, which creates the main
// window.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/program.h"
#include "core/allow_list.h"
#include "core/brand.h"
#include "core/color.h"
#include "core/embedded_pages.h"
#include "core/local_origin.h"
#include "core/permissions.h"

namespace tandrel {

Result<shell::ContextRef, shell::Error> create_app_context() {
    return shell::create_context(shell::Identity{std::string(APP_NAME), std::string(APP_VERSION),
                                                 std::string(APP_IDENTIFIER)},
                                 embedded_pages());
}

shell::Status setup(const shell::AppHandle& app) {
    auto start = parse_url(APP_START);
    if (!start) {
        fail("APP_START is a valid address: " + std::string(describe(start.error())));
    }
    auto first_address = local_page_address(DEFAULT_PAGE);
    if (!first_address) {
        return shell::Error{"the start page has no address: " +
                            std::string(describe(first_address.error()))};
    }

    // What the start page probes.
    Url start_address = *start;
    // The allow-list of this build, made once and shared by the window and
    // the handlers, each of which also gets its own copy of the application
    // handle.
    const auto allow_list =
        std::make_shared<const AllowList>(std::move(*start), EXTRA_ALLOWED_HOSTS);
    // One budget of hand-overs for the window, whichever handler hands over.
    const auto budget = std::make_shared<HandOverBudget>();
    shell::HandOverHandler hand_over = [app, budget](const Url& refused,
                                                     const Initiator& initiator) {
        open_externally(app, *budget, refused, initiator);
    };
    shell::NewWindowHandler new_window = [app, allow_list, budget](const Url& requested,
                                                                   const Initiator& initiator) {
        on_new_window(app, *allow_list, *budget, requested, initiator);
    };
    shell::DownloadHandler download = [app, allow_list, budget](const Url& address,
                                                                const Initiator& initiator) {
        return on_download(app, *allow_list, *budget, address, initiator);
    };

    shell::PermissionHandler permission = [allow_list](const Url& origin_address,
                                                       std::optional<PermissionAnswer> stored) {
        return decide_permission(*allow_list, origin_address, stored);
    };

    const Color accent = hex_color(APP_ACCENT);
    return shell::build_window(app, shell::WindowDescription{
                                        .label = std::string(MAIN_WINDOW),
                                        .first_address = std::move(*first_address),
                                        .title = std::string(APP_NAME),
                                        .inner_size = MAIN_WINDOW_SIZE,
                                        .min_inner_size = MAIN_WINDOW_MIN_SIZE,
                                        .background = accent,
                                        .web_view_background = accent,
                                        .allow_list = allow_list,
                                        .hand_over = std::move(hand_over),
                                        .on_new_window = std::move(new_window),
                                        .on_download = std::move(download),
                                        .on_permission = std::move(permission),
                                        .start_address = std::move(start_address),
                                    });
}

}  // namespace tandrel
