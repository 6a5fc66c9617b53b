/*
 * A label that shows the display message of its CMErrorInfo and places itself centred over a base
 * widget, which is its parent unless SetBaseWidget gives another. Status changes arrive through
 * OnChangeStatus, connected at construction and disconnected in the destructor, and SetWidgetID
 * chooses which error groups feed the message. The base is watched with an event filter so that
 * its moves and resizes rerun UpdatePosition, which also runs after every paint and first calls
 * ApplyMargins, so the centring uses the final size.
 */
#include "ui/CMPopupMessage.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "ui/CMScale.h"

#include <QEvent>

CMPopupMessage::CMPopupMessage(int widgetID, QWidget* parent, Qt::WindowFlags f)
    : QLabel(parent, f)
    , m_WidgetID(widgetID)
    , m_ErrorInfo(nullptr)
    , m_BaseWidget(nullptr)
    , m_OffsetX(0)
    , m_OffsetY(0)
{
    // Initialize ends with hide(), so a new popup starts hidden even when SetWidgetID finds a
    // message.
    Initialize(widgetID);
}

CMPopupMessage::CMPopupMessage(int widgetID, const QString& text, QWidget* parent, Qt::WindowFlags f)
    : QLabel(text, parent, f)
    , m_WidgetID(widgetID)
    , m_ErrorInfo(nullptr)
    , m_BaseWidget(nullptr)
    , m_OffsetX(0)
    , m_OffsetY(0)
{
    Initialize(widgetID);
}

namespace
{
// Room left between the popup and each side of its base, in dp.
const int BASE_EDGE_DP = 16;
} // namespace

CMPopupMessage::~CMPopupMessage()
{
    // The QPointer is null if the base is already gone, so no filter is removed from a deleted
    // widget.
    if (m_WatchedBase) {
        m_WatchedBase->removeEventFilter(this);
    }
    SignalSlotDisconnect();
}

void CMPopupMessage::Initialize(int widgetID)
{
    m_OffsetX = 0;
    m_OffsetY = 0;
    m_WidgetID = widgetID;
    SetWidgetID(widgetID);
    SignalSlotConnect();
    InitStyle();
    WatchBase();
    hide();
}

void CMPopupMessage::SignalSlotConnect()
{
    connect(CMStatusManager::GetInstance(), &CMStatusManager::ChangeStatusEvent, this,
            &CMPopupMessage::OnChangeStatus);
}

void CMPopupMessage::SignalSlotDisconnect()
{
    disconnect(CMStatusManager::GetInstance(), &CMStatusManager::ChangeStatusEvent, this,
               &CMPopupMessage::OnChangeStatus);
}

QWidget* CMPopupMessage::Base() const
{
    return m_BaseWidget ? m_BaseWidget.data() : parentWidget();
}

void CMPopupMessage::WatchBase()
{
    QWidget* base = Base();
    // Calling again with the same base is a no-op, so the filter is never installed twice on one
    // widget.
    if (base == m_WatchedBase) {
        return;
    }
    if (m_WatchedBase) {
        m_WatchedBase->removeEventFilter(this);
    }
    m_WatchedBase = base;
    if (base != nullptr) {
        base->installEventFilter(this);
    }
}

void CMPopupMessage::ApplyMargins()
{
    CMScale::SetContentsMarginsDp(this, 24, 24, 24, 24);
    // Measured once per text, unwrapped; the style sheet's border counts.
    ensurePolished();
    // The one-line size is measured only when the text changes, and with wrapping off, since a
    // wrapped label reports a narrower hint.
    if (text() != m_MeasuredText || !m_OneLineSize.isValid()) {
        if (wordWrap()) {
            setWordWrap(false);
        }
        m_OneLineSize = sizeHint();
        m_MeasuredText = text();
    }
    const QWidget* base = Base();
    // With a 800 px base and 16 dp edges worth 16 px, room is 768: a 900 px line wraps at 768 px,
    // a 600 px line stays as it is; a missing or too narrow base gives room 0 and no wrapping.
    const int room = base != nullptr ? base->width() - 2 * CMScale::DpToPxX(BASE_EDGE_DP) : 0;
    const bool wrap = room > 0 && m_OneLineSize.width() > room;
    if (wordWrap() != wrap) {
        setWordWrap(wrap);
    }
    const QSize size = wrap ? QSize(room, heightForWidth(room)) : m_OneLineSize;
    if (size != this->size()) {
        resize(size);
    }
}

void CMPopupMessage::InitStyle()
{
    setStyleSheet(QStringLiteral("border: 2px solid rgb(244, 244, 244);background-color: rgb(244, 244, 244);"));
    ApplyMargins();
    CMScale::SetFontSize(this, 20, false);
    setAlignment(Qt::AlignCenter);
    setWindowFlags(Qt::WindowStaysOnTopHint);
}

void CMPopupMessage::OnChangeStatus(QString id, QVariant value)
{
    if (!m_ErrorInfo.ApplyStatusChange(id, value)) {
        return;
    }

    const QString text = m_ErrorInfo.GetDisplayMessage();
    setText(text);
    ApplyMargins();
    // Whitespace-only text hides the popup here, whereas SetWidgetID and UpdateVisible test only
    // for empty text.
    setVisible(!text.trimmed().isEmpty());
    update();
}

void CMPopupMessage::SetWidgetID(int id)
{
    m_WidgetID = id;
    m_ErrorInfo.ClearDisplayGroups();
    QList<int> groups;
    // Unknown ids get the same groups as WIDGET_MAIN.
    switch (id) {
    case WIDGET_MAIN:
        groups = {0, 1, 2, 3};
        break;
    case WIDGET_THUMBNAIL_VEMRA:
        groups = {0, 1, 2, 4};
        break;
    case WIDGET_THUMBNAIL_APL:
        groups = {4, 0};
        break;
    case WIDGET_VIEW_FOLDER_SETTING:
        groups = {1, 2};
        break;
    default:
        groups = {0, 1, 2, 3};
        break;
    }
    for (const int group : groups) {
        m_ErrorInfo.AddDisplayGroup(group);
    }

    const QString text = m_ErrorInfo.GetDisplayMessage();
    setText(text);
    UpdateVisible();
    setVisible(!text.isEmpty());
}

void CMPopupMessage::SetBaseWidget(QWidget* widget)
{
    m_BaseWidget = widget;
    WatchBase();
    // A hidden popup is placed when it next paints.
    if (isVisible()) {
        UpdatePosition();
    }
}

void CMPopupMessage::SetOffset(int x, int y)
{
    // The offsets take effect at the next UpdatePosition, not at once.
    m_OffsetX = x;
    m_OffsetY = y;
}

void CMPopupMessage::UpdateVisible()
{
    setVisible(!text().isEmpty());
}

void CMPopupMessage::Clear()
{
    setText(QString());
    hide();
}

void CMPopupMessage::showEvent(QShowEvent* event)
{
    Q_UNUSED(event);
    // Showing a popup with empty text hides it again straight away.
    UpdateVisible();
}

bool CMPopupMessage::eventFilter(QObject* watched, QEvent* event)
{
    // Returns QLabel's result, so the base's own moves and resizes are never consumed.
    if (watched == m_WatchedBase && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        UpdatePosition();
    }
    return QLabel::eventFilter(watched, event);
}

void CMPopupMessage::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    UpdatePosition();
}

void CMPopupMessage::UpdatePosition()
{
    if (text().isEmpty() || !isVisible()) {
        return;
    }
    const QWidget* base = Base();
    if (base == nullptr) {
        return;
    }
    ApplyMargins();
    // Base at x 100 and 800 px wide with a 300 px label gives x = 100 + 250 + m_OffsetX.
    const int x = base->x() + (base->width() - width()) / 2 + m_OffsetX;
    const int y = base->y() + (base->height() - height()) / 2 + m_OffsetY;
    move(x, y);
}

// Adds up the positions of the widget's ancestors recursively; a widget with no parent returns its
// own position, and a parent lying at the origin ends the walk with (0, 0).
QPoint CMPopupMessage::GetParentPos(QWidget* widget)
{
    if (widget == nullptr) {
        return QPoint();
    }
    QWidget* parent = widget->parentWidget();
    if (parent == nullptr) {
        return widget->pos();
    }
    if (parent->pos() == QPoint(0, 0)) {
        return QPoint(0, 0);
    }
    return parent->pos() + GetParentPos(parent);
}
