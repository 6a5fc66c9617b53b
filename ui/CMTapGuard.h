#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>

class QWidget;

// A tap that opens a screen must not act on that screen: the second tap of
// a double tap lands where the first one was, on whatever the new screen has
// there. After a screen or overlay is shown during a tap, presses on it are
// dropped, with the rest of their tap, until the double-click interval has
// passed since that tap (by the events' own time stamps). Only presses near
// the opening tap are a second tap of it; a tap elsewhere is the user's own. Other screens and
// later taps are left alone. The interval is bounded to 1 s, and the guard
// ends 2 s after the screen showed, however late the events come.
class CMTapGuard : public QObject
{
    Q_OBJECT
public:
    static CMTapGuard* Instance();

    // screen was just shown; guarded when a tap is under way or just ended.
    void ScreenShown(QWidget* screen);
    // Taps dropped so far, for tests and diagnostics.
    int DroppedTaps() const { return m_iDropped; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CMTapGuard(QObject* parent);
    bool IsGuarded(QObject* watched, ulong timestamp, const QPoint& at);

    QPointer<QWidget> m_Screen;
    ulong m_ulOpenedAt = 0;
    ulong m_ulLastTap = 0;      // time stamp of the last press or release seen
    QPoint m_LastTapAt;         // where it was, in screen coordinates
    QPoint m_OpenedAt;
    QElapsedTimer m_SinceTap;   // wall time since then
    QElapsedTimer m_SinceArmed;
    bool m_bArmed = false;
    bool m_bDropping = false;   // the rest of a dropped tap goes too
    int m_iDropped = 0;
};
