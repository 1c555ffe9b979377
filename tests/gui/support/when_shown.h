#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

namespace zumbrela {

// Runs `act` on the first visible modal dialog of type Dialog to appear, from a timer, so that
// the dialog's own event loop is running. Reports whether it ever came.
template <typename Dialog>
class WhenShown {
public:
    explicit WhenShown(std::function<void(Dialog&)> act) : act_(std::move(act)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            timer_.stop();
            seen_ = true;
            act_(*dialog);
        });
        timer_.start();
    }
    bool seen() const { return seen_; }

private:
    std::function<void(Dialog&)> act_;
    QTimer timer_;
    bool seen_ = false;
};

}  // namespace zumbrela
