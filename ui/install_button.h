#pragma once
// The full-access button: its captions and its click. The caption always comes from a service
// state asked afresh (or handed over by a refresh round that just asked), never from a flag.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/engine.h"

namespace ui {

// "Remove" when the service is installed, "install" when not.
std::string installText(bool installed);
// The caption for a service state while no run is under way (`running` empty): install, update
// when the installed service needs it, else remove. While a run is under way: the installing text
// for an update, otherwise the removing text when the service is (still or already) there and the
// installing text when not.
std::string installCaption(const engine::FullAccessState& state,
                           std::optional<engine::FullAccessVerb> running = std::nullopt);
// What a click on a button showing this state runs.
engine::FullAccessVerb clickVerb(const engine::FullAccessState& state);

// Why a failed or timed-out run did not succeed, in a few Persian words from the texts; "" for a
// run that was done or declined (the person chose: nothing is said).
std::string fullAccessFailureReason(const engine::ElevationResult& result);
// What the button and the error balloon say for it: the failure and its reason.
std::string fullAccessFailureText(const engine::ElevationResult& result);
// What last-error.txt holds after it, for support: the verb, the outcome, the Windows code, the
// step and the engine's own reason.
std::string fullAccessFailureRecord(engine::FullAccessVerb verb, const engine::ElevationResult& result);

// The elevated run a click starts, on the click's own task: engine::RequestFullAccess, or a
// test's stand-in.
using FullAccessRun = std::function<engine::ElevationResult(const engine::FullAccessAsk& ask)>;
FullAccessRun fullAccessRunOrDefault(const FullAccessRun& run);

// One answer to "what is the service's state?" and when it was asked: a ServiceAskStamp() taken
// just before the question. Stamps grow across every thread of the process, so the UI thread
// can tell an answer asked before a click or an install's end from one asked after it.
struct ServiceAnswer {
    engine::FullAccessState state;
    uint64_t askedAt = 0;
};
uint64_t ServiceAskStamp();

// Writes fullAccessFailureRecord to last-error.txt in the root folder, where the start-up keeps
// its own failure. Best effort; any thread.
void RecordFullAccessFailure(engine::FullAccessVerb verb, const engine::ElevationResult& result);

}  // namespace ui
