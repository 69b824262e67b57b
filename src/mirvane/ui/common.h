#pragma once

#include <QFont>
#include <functional>

namespace mirvane {

// The one fixed-pitch font of every text area: Courier, 11 pt, with the
// TypeWriter hint so that a fixed-pitch face stands in where Courier is
// missing. Made once; needs the QApplication.
const QFont& mono_font();

// Wraps a button action: when `callback` fails, with a failure of any kind,
// a modal warning box titled "Error" shows `Kind("message")` and the program
// carries on. Nothing is undone and nothing is raised again.
std::function<void()> wrap_exception(std::function<void()> callback);

}  // namespace mirvane
