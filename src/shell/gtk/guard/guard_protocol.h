// What the navigation guard in the web process and the window say to each
// other.
#pragma once

namespace tandrel {

// Sent by the guard to the web context once it watches the process's pages.
inline constexpr char GUARD_READY_MESSAGE[] = "tandrel-navigation-guard-ready";

// Where the guard sends a request it could not decide.
inline constexpr char REFUSAL_WITHOUT_ADDRESS[] = "tandrel-refused:";

}  // namespace tandrel
