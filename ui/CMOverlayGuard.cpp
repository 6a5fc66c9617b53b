/*
 * Keeps one guard per application that makes registered overlay widgets modal for their window.
 * Watch installs the guard as an event filter on each overlay, so that the overlay's Show and Hide
 * events call Open and Close. Open pushes an entry holding the overlay and the widget that had the
 * focus outside it, and Close removes that entry and hands the focus on. UpdateInstalled adds an
 * application-wide filter while any entry exists, and through it eventFilter drops input and focus
 * aimed outside the newest open overlay of the target's window.
 */
#include "ui/CMOverlayGuard.h"

#include "core/CMLog.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

// The QPointer turns null once the application deletes the guard, so a later call builds a new
// one; called before an application object exists, the guard has no parent.
CMOverlayGuard* CMOverlayGuard::Instance()
{
    // Owned by the application, so that it goes with it.
    static QPointer<CMOverlayGuard> instance;
    if (instance.isNull()) {
        instance = new CMOverlayGuard(QCoreApplication::instance());
    }
    return instance.data();
}

CMOverlayGuard::CMOverlayGuard(QObject* parent)
    : QObject(parent)
{
}

void CMOverlayGuard::Watch(QWidget* overlay)
{
    // Null and repeated overlays are ignored, so each overlay gets the filter once.
    if (overlay == nullptr || IsWatched(overlay)) {
        return;
    }
    m_Watched.append(overlay);
    overlay->installEventFilter(this);
    // Its Show event has already passed, so an overlay that is visible when it is registered is
    // opened here.
    if (overlay->isVisible()) {
        Open(overlay);
    }
}

bool CMOverlayGuard::IsWatched(const QObject* object) const
{
    for (const QPointer<QWidget>& watched : m_Watched) {
        if (watched.data() == object) {
            return true;
        }
    }
    return false;
}

QWidget* CMOverlayGuard::TopOverlay(const QWidget* window) const
{
    // Searches newest first and skips deleted, hidden or other-window overlays: with A and then B
    // open in one window, B is returned until it closes, then A.
    for (int i = m_Open.size() - 1; i >= 0; --i) {
        QWidget* overlay = m_Open.at(i).overlay.data();
        if (overlay != nullptr && overlay->isVisible() && overlay->window() == window) {
            return overlay;
        }
    }
    return nullptr;
}

int CMOverlayGuard::OpenCount() const
{
    int count = 0;
    for (const Entry& entry : m_Open) {
        // Only live, visible entries count, so an overlay hidden without its Hide event having
        // been handled yet is not counted.
        count += !entry.overlay.isNull() && entry.overlay->isVisible() ? 1 : 0;
    }
    return count;
}

void CMOverlayGuard::Open(QWidget* overlay)
{
    // Pruning first keeps deleted overlays out of the duplicate check and out of the empty test in
    // UpdateInstalled.
    Prune();
    for (const Entry& entry : qAsConst(m_Open)) {
        if (entry.overlay.data() == overlay) {
            return;
        }
    }
    QWidget* focus = QApplication::focusWidget();
    // The focus is remembered only when it lies outside the overlay; if the overlay or one of its
    // children already has it, nothing is stored to restore.
    const bool outside = focus != nullptr && focus != overlay && !overlay->isAncestorOf(focus);
    m_Open.append(Entry{overlay, outside ? focus : nullptr});
    UpdateInstalled();
    // Raised oldest first, so the overlay opened last ends up topmost among its siblings.
    RaiseOverlays(overlay->parentWidget());
    overlay->setFocus(Qt::OtherFocusReason);
}

void CMOverlayGuard::Close(QWidget* overlay)
{
    QPointer<QWidget> focusBefore;
    bool found = false;
    for (int i = 0; i < m_Open.size() && !found; ++i) {
        if (m_Open.at(i).overlay.data() == overlay) {
            focusBefore = m_Open.at(i).focusBefore;
            m_Open.removeAt(i);
            found = true;
        }
    }
    // A Hide with no matching Open changes nothing.
    if (!found) {
        return;
    }
    Prune();
    UpdateInstalled();
    QWidget* window = overlay->window();
    // The next overlay of the same window takes the focus; only when none is left does the
    // remembered widget get it back, and only if it still exists, is visible and is enabled.
    if (QWidget* top = TopOverlay(window)) {
        top->setFocus(Qt::OtherFocusReason);
    } else if (!focusBefore.isNull() && focusBefore->isVisible() && focusBefore->isEnabled()) {
        focusBefore->setFocus(Qt::OtherFocusReason);
    }
}

void CMOverlayGuard::Prune()
{
    // Walks backwards so that removeAt does not skip the entry after a removed one.
    for (int i = m_Open.size() - 1; i >= 0; --i) {
        if (m_Open.at(i).overlay.isNull()) {
            m_Open.removeAt(i);
        }
    }
    for (int i = m_Watched.size() - 1; i >= 0; --i) {
        if (m_Watched.at(i).isNull()) {
            m_Watched.removeAt(i);
        }
    }
}

void CMOverlayGuard::UpdateInstalled()
{
    // Every event of the application passes the filter only while an overlay is open.
    const bool wanted = !m_Open.isEmpty();
    // m_bInstalled keeps the application filter from being installed twice; without an application
    // object nothing is changed.
    if (wanted == m_bInstalled || QCoreApplication::instance() == nullptr) {
        return;
    }
    if (wanted) {
        QCoreApplication::instance()->installEventFilter(this);
    } else {
        QCoreApplication::instance()->removeEventFilter(this);
    }
    m_bInstalled = wanted;
}

void CMOverlayGuard::RaiseOverlays(const QWidget* parent)
{
    // Blocks re-entry, so a ZOrderChange that reaches eventFilter while the loop raises overlays
    // does not start a second pass.
    if (parent == nullptr || m_bRaising) {
        return;
    }
    m_bRaising = true;
    for (const Entry& entry : qAsConst(m_Open)) {
        QWidget* overlay = entry.overlay.data();
        if (overlay != nullptr && overlay->parentWidget() == parent && !overlay->isHidden()) {
            overlay->raise();
        }
    }
    m_bRaising = false;
}

bool CMOverlayGuard::IsInput(int type)
{
    // Mouse moves, hover, paint and resize events are not in the list, so they still reach widgets
    // behind an overlay.
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
    case QEvent::Gesture:
        return true;
    default:
        return false;
    }
}

QWidget* CMOverlayGuard::TargetWidget(QObject* watched)
{
    // A shortcut is delivered to its QShortcut or QAction, owned by a widget.
    for (QObject* object = watched; object != nullptr; object = object->parent()) {
        if (object->isWidgetType()) {
            return static_cast<QWidget*>(object);
        }
    }
    return nullptr;
}

bool CMOverlayGuard::eventFilter(QObject* watched, QEvent* event)
{
    const int type = event->type();
    // Show and Hide of a watched overlay are handled before anything else, so opening and closing
    // happen even when no other overlay is open.
    if (IsWatched(watched)) {
        auto* overlay = static_cast<QWidget*>(watched);
        if (type == QEvent::Show && overlay->isVisible()) {
            Open(overlay);
        } else if (type == QEvent::Hide && overlay->isHidden()) {
            Close(overlay);
        }
    }
    // With nothing open every event passes untouched.
    if (m_Open.isEmpty()) {
        return false;
    }

    if (type == QEvent::ZOrderChange) {
        // A widget other than an overlay changing its stacking order may now lie over an overlay,
        // so the open overlays of its parent are raised again.
        if (watched->isWidgetType() && !IsWatched(watched)) {
            RaiseOverlays(static_cast<QWidget*>(watched)->parentWidget());
        }
        return false;
    }
    const bool focusIn = type == QEvent::FocusIn;
    if (!focusIn && !IsInput(type)) {
        return false;
    }
    // Events for non-widget receivers pass, except Shortcut, which goes to a QShortcut or QAction.
    if (!watched->isWidgetType() && type != QEvent::Shortcut) {
        return false;
    }
    QWidget* target = TargetWidget(watched);
    if (target == nullptr) {
        // A shortcut whose owner has no widget ancestor is swallowed; other input passes.
        return type == QEvent::Shortcut;
    }
    QWidget* top = TopOverlay(target->window());
    // Input for the top overlay or one of its descendants, or in a window with no open overlay,
    // goes through.
    if (top == nullptr || top == target || top->isAncestorOf(target)) {
        return false;
    }
    if (focusIn) {
        // Something behind took the focus: it goes back to the overlay.
        top->setFocus(Qt::OtherFocusReason);
        return true;
    }
    // A dropped key press also sends the focus back, so the next key reaches the overlay.
    if (type == QEvent::KeyPress) {
        LogTrace(QStringLiteral("Key dropped behind an overlay: %1").arg(static_cast<QKeyEvent*>(event)->key()),
                 Q_FUNC_INFO, LOG_INDENT);
        top->setFocus(Qt::OtherFocusReason);
    }
    // Accepted and filtered, so the event does not travel on to the target's parents either.
    event->accept();
    return true;
}
