/*
 * Shared pieces used by the windows: the fixed-pitch font, a wrapper that turns any failure of an
 * action into a warning box, the unsaved-changes question, a Qt message handler that explains a
 * missing display, and a way to run a function on another object's thread. The last of these works
 * in two steps. post_call wraps the function in a CallEvent and posts it to the receiver. The
 * receiver's customEvent then passes each event to run_posted, which runs CallEvents and declines
 * every other event.
 */
#include "mirvane/ui/common.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QtGlobal>
#include <cstdio>

#include "mirvane/base/error.h"
#include "mirvane/ui/optimizer_lock.h"

namespace mirvane {

const QFont& mono_font() {
    // The lambda runs only on the first call, and every later call returns that same font.
    static const QFont font = [] {
        QFont f(QStringLiteral("Courier"), 11);
        f.setStyleHint(QFont::TypeWriter);
        return f;
    }();
    return font;
}

std::function<void()> wrap_exception(std::function<void()> callback) {
    return [callback = std::move(callback)] {
        std::string text;
        try {
            callback();
            return;
        } catch (...) {
            text = describe_failure(std::current_exception());
        }
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"),
                        QString::fromStdString(text));
        box.exec();
    };
}

bool may_close_unsaved(QWidget* window, const QString& what, const std::function<bool()>& save) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Unsaved Changes"),
                    QStringLiteral("Save the changes to %1 before closing?").arg(what),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, window);
    box.setInformativeText(QStringLiteral("Without saving, they are lost."));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
        case QMessageBox::Discard:
            return true;
        case QMessageBox::Save: {
            bool saved = false;
            // A save that throws leaves saved false, so the window stays open once the error box
            // is closed.
            wrap_exception([&] { saved = save(); })();
            return saved;
        }
        // Cancel, Escape or closing the box all keep the window open.
        default:
            return false;
    }
}

namespace {

const char* const missing_display_text =
    "mirvane: the Mirvane window needs a desktop session; on a server without one, start it "
    "as 'xvfb-run mirvane'. mirvane-cli runs without a display (see 'man mirvane-cli').\n";

QtMessageHandler qt_handler = nullptr;

void start_up_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt's own message blames the installation, where a display is missing.
    if (type == QtFatalMsg && message.contains(QLatin1String("Qt platform plugin"))) {
        std::fputs(missing_display_text, stderr);
        std::fflush(stderr);
    }
    // qt_handler is the handler that was installed before this one; when there was none, the
    // message is printed unchanged.
    if (qt_handler)
        qt_handler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

void explain_missing_display() { qt_handler = qInstallMessageHandler(start_up_handler); }

namespace {

class CallEvent : public QEvent {
public:
    explicit CallEvent(std::function<void()> f) : QEvent(type()), f_(std::move(f)) {}
    static QEvent::Type type() {
        // The type is registered once, so every CallEvent and every call to run_posted compare
        // against the same number.
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    void run() const { f_(); }

private:
    std::function<void()> f_;
};

}  // namespace

void post_call(QObject* receiver, std::function<void()> f) {
    auto* event = new CallEvent(std::move(f));
    tsan_release(event);  // the queue hands the event over
    QCoreApplication::postEvent(receiver, event);
}

bool run_posted(QEvent* event) {
    if (event->type() != CallEvent::type()) return false;
    // This pairs with the release in post_call, so that what f holds is seen as made before it
    // runs here.
    tsan_acquire(event);
    static_cast<const CallEvent*>(event)->run();
    return true;
}

}  // namespace mirvane
