#include "update/ThreadMsg.h"

#include <QCoreApplication>

namespace zumbrela {

ThreadMsgEvent::ThreadMsgEvent(QString* text)
    : QEvent(static_cast<QEvent::Type>(WM_THREADMSG)), text_(text) {}

// A notice that was never dispatched (the window went away first) still frees its string.
ThreadMsgEvent::~ThreadMsgEvent() { delete text_; }

std::unique_ptr<QString> ThreadMsgEvent::TakeText() {
    QString* text = text_;
    text_ = nullptr;
    return std::unique_ptr<QString>(text);
}

void PostThreadMsg(QObject* receiver, const QString& text) {
    QCoreApplication::postEvent(receiver, new ThreadMsgEvent(new QString(text)));
}

}  // namespace zumbrela
