#pragma once

#include <QObject>

#include <functional>

namespace qv {

// Runs the callback once the root view has drawn its next frame (never inside the paint), so a
// check sees what the user sees. Hosted by the engine this is the engine's post-frame callback;
// in a bare window it is the window's next paint; without a shown window (headless router, hidden
// window) it is the next turn of the event loop. Dropped when the context object is gone.
void runAfterNextFrame(QObject* context, std::function<void()> callback);

} // namespace qv
