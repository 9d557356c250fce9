// How often refused addresses may be handed to the desktop: one hand-over
// per user gesture, and without a gesture at most one every two seconds, so
// that a page cannot flood the desktop with the programs it starts. Pure
// bookkeeping over what the caller passes in (a steady clock's reading and
// the gesture, as the shell saw them), so that both shells and their tests
// share it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tandrel {

// Where a request of page content came from: when the shell saw it (a
// steady clock's reading) and the user's gesture it answers, if the engine
// says it answers one. The gesture's identity is the same for every request
// made in answer to one click or key press, and differs from one gesture to
// the next; its values mean nothing else.
struct Initiator {
    std::chrono::milliseconds at{0};
    std::optional<std::uint64_t> gesture;

    friend bool operator==(const Initiator&, const Initiator&) = default;
};

class HandOverBudget {
public:
    // The time that must pass after any hand-over before one without a
    // gesture.
    static constexpr std::chrono::milliseconds INTERVAL{2'000};

    // Whether a refused address the initiator asked for is handed over, and
    // if so records it. A request of a gesture is handed over when no earlier
    // one of the same gesture was; one without a gesture when no hand-over at
    // all was made in the INTERVAL before it. A reading earlier than the
    // latest one seen counts as that latest one.
    bool admit(const Initiator& initiator) noexcept;

private:
    std::optional<std::chrono::milliseconds> latest_;       // the latest reading seen
    std::optional<std::chrono::milliseconds> handed_over_;  // the latest hand-over's
    std::optional<std::uint64_t> gesture_;                  // the latest gesture handed over
};

}  // namespace tandrel
