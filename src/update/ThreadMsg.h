#pragma once

#include <QEvent>
#include <QString>
#include <memory>

class QObject;

namespace zumbrela {

// The update notice: a posted event of this number carries a heap QString that the
// receiving window takes over and frees at once.
inline constexpr int WM_THREADMSG = 0x1401;

class ThreadMsgEvent : public QEvent {
public:
    explicit ThreadMsgEvent(QString* text);
    ~ThreadMsgEvent() override;
    // Hands the string over; the event no longer owns it. Null after the first call.
    std::unique_ptr<QString> TakeText();

private:
    QString* text_;
};

// Posts a notice to `receiver`; callable from any thread of the process.
void PostThreadMsg(QObject* receiver, const QString& text);

}  // namespace zumbrela
