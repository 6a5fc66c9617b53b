#include "ui/CMTapGuard.h"

#include "core/CMLog.h"

#include <QApplication>
#include <QInputEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWidget>

namespace
{
// Beyond this wall time after a tap, a screen shown is not the tap's doing.
const qint64 TAP_CAUSE_MSEC = 1000;
// The desktop's double-click interval, bounded: a huge one must not make
// a screen deaf for long.
const int MAX_GUARD_MSEC = 1000;
// However late the events are delivered, the guard ends after this wall time.
const qint64 MAX_ARMED_MSEC = 2000;
// A fingertip's second tap lands within this distance of its first.
const int SECOND_TAP_RADIUS = 40;

QPoint ScreenPosOf(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        const auto& points = static_cast<QTouchEvent*>(event)->touchPoints();
        return points.isEmpty() ? QPoint() : points.first().screenPos().toPoint();
    }
    default:
        return static_cast<QMouseEvent*>(event)->globalPos();
    }
}
}

CMTapGuard* CMTapGuard::Instance()
{
    static QPointer<CMTapGuard> instance;
    if (instance.isNull()) {
        instance = new CMTapGuard(QCoreApplication::instance());
    }
    return instance.data();
}

CMTapGuard::CMTapGuard(QObject* parent)
    : QObject(parent)
{
    // Must see the opening tap, so it watches from the start.
    if (parent != nullptr) {
        parent->installEventFilter(this);
    }
}

void CMTapGuard::ScreenShown(QWidget* screen)
{
    if (screen == nullptr || !m_SinceTap.isValid() || m_SinceTap.elapsed() > TAP_CAUSE_MSEC) {
        return;
    }
    m_Screen = screen;
    m_ulOpenedAt = m_ulLastTap;
    m_OpenedAt = m_LastTapAt;
    // A tap without a time stamp (a synthetic one) gives no measure.
    m_bArmed = m_ulOpenedAt != 0;
    m_SinceArmed.start();
}

bool CMTapGuard::IsGuarded(QObject* watched, ulong timestamp, const QPoint& at)
{
    if (!m_bArmed) {
        return false;
    }
    QWidget* screen = m_Screen.data();
    if (screen == nullptr || !screen->isVisible() || timestamp == 0 || m_SinceArmed.elapsed() > MAX_ARMED_MSEC) {
        m_bArmed = false;
        return false;
    }
    auto* target = static_cast<QWidget*>(watched);
    if (target != screen && !screen->isAncestorOf(target)) {
        return false;
    }
    if ((at - m_OpenedAt).manhattanLength() > SECOND_TAP_RADIUS) {
        return false;
    }
    // Unsigned 32-bit distance: the X server's clock wraps; a stamp from
    // before the opening tap counts as far away.
    const quint32 since = quint32(timestamp) - quint32(m_ulOpenedAt);
    if (since < quint32(qBound(0, QApplication::doubleClickInterval(), MAX_GUARD_MSEC))) {
        return true;
    }
    m_bArmed = false;
    return false;
}

bool CMTapGuard::eventFilter(QObject* watched, QEvent* event)
{
    // Only what reaches a widget: the window below keeps its own press and
    // release bookkeeping.
    if (!watched->isWidgetType()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin: {
        const ulong timestamp = static_cast<QInputEvent*>(event)->timestamp();
        // A new tap starts afresh: a release that never came holds nothing.
        const bool sameTap = event->type() == QEvent::MouseButtonDblClick && m_bDropping;
        if (!sameTap) {
            m_bDropping = false;
        }
        const QPoint at = ScreenPosOf(event);
        if (sameTap || IsGuarded(watched, timestamp, at)) {
            if (!m_bDropping) {
                ++m_iDropped;
                LogInfo("Tap on a screen its first tap opened: dropped", Q_FUNC_INFO, LOG_INDENT);
            }
            m_bDropping = true;
            event->accept();
            return true;
        }
        m_ulLastTap = timestamp;
        m_LastTapAt = at;
        m_SinceTap.start();
        return false;
    }
    case QEvent::MouseMove:
    case QEvent::TouchUpdate:
        if (m_bDropping) {
            event->accept();
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (m_bDropping) {
            m_bDropping = false;
            event->accept();
            return true;
        }
        m_ulLastTap = static_cast<QInputEvent*>(event)->timestamp();
        m_LastTapAt = ScreenPosOf(event);
        m_SinceTap.start();
        return false;
    default:
        return false;
    }
}
