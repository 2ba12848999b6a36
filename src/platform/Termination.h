#pragma once

#include <QObject>
#include <functional>

namespace arvo {

// Runs handler from the event loop when the system asks the program to end: Ctrl+C in its
// terminal, or a plain kill. The handler runs in whatever wait the program is in, so it can end
// the program as the close box would rather than leave a port and its lock file behind.
void OnTerminationRequest(QObject* context, std::function<void()> handler);

} // namespace arvo
