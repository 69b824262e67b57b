#include "mirvane/ui/common.h"

#include <QMessageBox>

#include "mirvane/base/error.h"

namespace mirvane {

const QFont& mono_font() {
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

}  // namespace mirvane
