#pragma once

#include <QFont>
#include <functional>

class QEvent;
class QObject;
class QString;
class QWidget;

namespace mirvane {

// The one fixed-pitch font of every text area: Courier, 11 pt, with the
// TypeWriter hint so that a fixed-pitch face stands in where Courier is
// missing. Made once; needs the QApplication.
const QFont& mono_font();

// Wraps a button action: when `callback` fails, with a failure of any kind,
// a modal warning box titled "Error" shows `Kind("message")` and the program
// carries on. Nothing is undone and nothing is raised again.
std::function<void()> wrap_exception(std::function<void()> callback);

// Installs, before the QApplication exists, a message handler that hands
// every message of Qt on to Qt's own and, where Qt is about to abort for
// want of a platform plugin (no display), first says on standard error
// that the window needs a desktop session (or xvfb-run) and that
// mirvane-cli runs without one.
void explain_missing_display();

// Before a window with unsaved work closes: a modal question whose text
// names `what` ("ten-substances.json"), with "Save", "Discard" and "Cancel".
// True when the window may close: after "Discard", or after "Save" when
// `save` returned true. A save that fails shows the error dialog of
// wrap_exception and keeps the window, as "Cancel" (or Escape) does.
bool may_close_unsaved(QWidget* window, const QString& what, const std::function<bool()>& save);

// Calls `f` on `receiver`'s thread, from any thread, as a posted event that
// the receiver hands to run_posted() in its customEvent(). What `f` holds is
// made on the posting thread and read and destroyed on the receiver's only:
// a queued invokeMethod may destroy its functor on the posting thread after
// the receiver read it, which ThreadSanitizer cannot see ordered through
// Debian's uninstrumented Qt.
void post_call(QObject* receiver, std::function<void()> f);
// Runs a call that post_call posted; false for any other event.
bool run_posted(QEvent* event);

}  // namespace mirvane
