#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

#include <type_traits>

// QSignalSpy for a sender that lives in another thread. QSignalSpy records in
// the emitting thread, while the test reads it in its own; this spy records in
// the thread that made it, each emission reaching it through that thread's
// event loop, so the test reads a list no other thread writes. Await it with
// QTRY_... or KxAwait, which run the loop.
class KxQueuedSpy : public QObject, public QList<QList<QVariant>>
{
public:
    template <typename Object, typename Sender, typename... Args>
    KxQueuedSpy(const Object* sender, void (Sender::*signal)(Args...))
    {
        QObject::connect(
            sender, signal, this,
            [this](Args... args) { append(QList<QVariant>{ToVariant(std::decay_t<Args>(args))...}); },
            Qt::QueuedConnection);
    }

private:
    // An argument of a type without a compile-time meta type is recorded
    // as an invalid value: the emission still counts.
    template <typename T>
    static QVariant ToVariant(const T& value)
    {
        if constexpr (QMetaTypeId2<T>::Defined) {
            return QVariant::fromValue(value);
        } else {
            return QVariant();
        }
    }
};
