/*
 * Keeps one application-wide ring widget around the focused control while the keyboard is in use.
 * An application event filter turns keyboard mode on for navigation keys and off for mouse presses
 * and touches. The focusChanged signal, and moves, resizes, shows, hides and z-order changes of
 * the target or its ancestors, all lead to Place. Place puts the ring into the target's window,
 * over the target's rectangle grown by the ring width; in every other case it hides and detaches
 * the ring. paintEvent draws the coloured band and the white line inside that rectangle.
 */
#include "ui/CMFocusMark.h"

#include "ui/CMPalette.h"
#include "ui/CMScale.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

namespace
{
CMFocusMark* g_Mark = nullptr;
}

CMFocusMark* CMFocusMark::Install()
{
    // Only the first call creates the mark. Instance returns null until Install has run, and again
    // after the mark is destroyed.
    if (g_Mark == nullptr) {
        g_Mark = new CMFocusMark();
    }
    return g_Mark;
}

CMFocusMark* CMFocusMark::Instance()
{
    return g_Mark;
}

CMFocusMark::CMFocusMark()
    : QWidget(nullptr)
{
    setObjectName(QStringLiteral("CMFocusMark"));
    // The ring lies over the control, so it passes mouse input through to whatever is under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, &CMFocusMark::OnFocusChanged);
    // Keys that move or use the focus start the keyboard's turn, presses end
    // it. Focus reasons do not tell: a hidden control passes its focus on
    // with the reason of a Tab.
    qApp->installEventFilter(this);
}

CMFocusMark::~CMFocusMark()
{
    if (g_Mark == this) {
        g_Mark = nullptr;
    }
}

bool CMFocusMark::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Space || key == Qt::Key_Return ||
            key == Qt::Key_Enter || key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left ||
            key == Qt::Key_Right) {
            if (!m_bKeyboard) {
                m_bKeyboard = true;
                // Only the key that turns keyboard mode on shows the ring at once. While the mode
                // lasts, later keys move it only through the focus changes they cause.
                Follow(QApplication::focusWidget());
            }
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        // Any mouse press or touch anywhere in the application ends keyboard mode and hides the
        // ring.
        if (m_bKeyboard) {
            m_bKeyboard = false;
            hide();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
        // The filter sees every object's events, so only the target and its chain of parents
        // re-place the ring. The ring's own events are skipped because Place itself moves and
        // shows it.
        if (watched != this && m_pTarget != nullptr && m_lstWatched.contains(qobject_cast<QWidget*>(watched))) {
            Place();
        }
        break;
    default:
        break;
    }
    // No event is consumed: the base eventFilter returns false, so every event still reaches its
    // receiver.
    return QWidget::eventFilter(watched, event);
}

void CMFocusMark::OnFocusChanged(QWidget* old, QWidget* now)
{
    Q_UNUSED(old)
    Follow(now);
}

void CMFocusMark::Follow(QWidget* target)
{
    if (target != m_pTarget) {
        Unwatch();
        m_pTarget = target;
        // Collects the target and each parent up to and including its window. A null target leaves
        // the list empty.
        for (QWidget* w = target; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
            m_lstWatched.append(w);
        }
    }
    // Place runs even when the target is unchanged. That is how the first navigation key shows the
    // ring around the control that already has focus.
    Place();
}

void CMFocusMark::Unwatch()
{
    m_lstWatched.clear();
    m_pTarget = nullptr;
}

void CMFocusMark::Place()
{
    QWidget* target = m_pTarget;
    // The ring hides with no target, outside keyboard mode, or while the target is hidden. It also
    // hides when the target's window is the ring itself.
    if (target == nullptr || !m_bKeyboard || !target->isVisible() || target->window() == this) {
        hide();
        // Out of the window too: a window that goes (a dialog) deletes its
        // children, and the application's one mark must not be among them.
        if (parentWidget() != nullptr) {
            setParent(nullptr);
        }
        return;
    }
    QWidget* window = target->window();
    if (parentWidget() != window) {
        // Reparenting into the target's window lets the ring be drawn there above the controls;
        // raise() then keeps it on top of its siblings.
        setParent(window);
    }
    const int ring = CMScale::GetInstance()->DpToPxX(RING_DP);
    // Example: a 100x40 control at (10,20) in its window, with a 3 px ring, gives the ring a
    // geometry of (7,17) and 106x46.
    setGeometry(QRect(target->mapTo(window, QPoint(0, 0)), target->size()).adjusted(-ring, -ring, ring, ring));
    raise();
    show();
    update();
}

void CMFocusMark::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    const int ring = CMScale::GetInstance()->DpToPxX(RING_DP);
    // Example: a 3 px ring gives a 2 px coloured band and a 1 px white line. A 6 px ring gives 4
    // and 2. The floors keep both visible on small scales.
    const int outer = qMax(2, ring * 2 / 3);
    QPainter painter(this);
    const QRect all = rect();
    // The coloured ring outside, a white line inside it.
    painter.fillRect(QRect(all.left(), all.top(), all.width(), outer), CMPalette::FOCUS);
    painter.fillRect(QRect(all.left(), all.bottom() - outer + 1, all.width(), outer), CMPalette::FOCUS);
    painter.fillRect(QRect(all.left(), all.top(), outer, all.height()), CMPalette::FOCUS);
    painter.fillRect(QRect(all.right() - outer + 1, all.top(), outer, all.height()), CMPalette::FOCUS);
    const QRect inner = all.adjusted(outer, outer, -outer, -outer);
    const int line = qMax(1, ring - outer);
    const QColor white(255, 255, 255);
    painter.fillRect(QRect(inner.left(), inner.top(), inner.width(), line), white);
    painter.fillRect(QRect(inner.left(), inner.bottom() - line + 1, inner.width(), line), white);
    painter.fillRect(QRect(inner.left(), inner.top(), line, inner.height()), white);
    painter.fillRect(QRect(inner.right() - line + 1, inner.top(), line, inner.height()), white);
}
