// The new-window and download handlers, the hand-over to the system and
// the second-launch handler.
#include <chrono>
#include <optional>

#include "app/program.h"
#include "core/allow_list.h"
#include "core/downloads.h"
#include "core/hand_over.h"

namespace tandrel {

void on_new_window(const shell::AppHandle& app, const AllowList& allow_list, HandOverBudget& budget,
                   const Url& requested, const Initiator& initiator) {
    if (!allow_list.allows(requested)) {
        open_externally(app, budget, requested, initiator);
        return;
    }
    // Without a main window (while it closes) the address is dropped; a
    // failed navigate request leaves the window where it was.
    if (const shell::WindowRef main = shell::find_window(app, MAIN_WINDOW)) {
        (void)shell::navigate(*main, requested);
    }
}

bool on_download(const shell::AppHandle& app, const AllowList& allow_list, HandOverBudget& budget,
                 const Url& address, const Initiator& initiator) {
    if (may_fetch_download(allow_list, address)) return true;
    if (!allow_list.allows(address)) open_externally(app, budget, address, initiator);
    return false;
}

void open_externally(const shell::AppHandle& app, HandOverBudget& budget, const Url& address,
                     const Initiator& initiator) {
    if (!is_external_scheme(address.scheme())) return;
    // A request past the budget is dropped as a failed hand-over is.
    if (!budget.admit(initiator)) return;
    (void)shell::open_address(app, address.href());
}

void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>&,
                        const std::string&) {
    const shell::WindowRef main = shell::find_window(app, MAIN_WINDOW);
    if (!main) return;
    (void)shell::unminimize(*main);
    (void)shell::show(*main);
    (void)shell::focus(*main);
}

}  // namespace tandrel
