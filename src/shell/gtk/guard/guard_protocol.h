// What the navigation guard in the web process and the window say to each
// other.
#pragma once

namespace tandrel {

// Sent by the guard to the web context once it watches the process's pages.
inline constexpr char GUARD_READY_MESSAGE[] = "tandrel-navigation-guard-ready";

}  // namespace tandrel
