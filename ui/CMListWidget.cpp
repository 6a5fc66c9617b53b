/*
 * List for touch. A press records the position, the row and the scroll value; each move scrolls
 * through CMTouchListHelper::DragScroll. A release asks IsTap whether the finger stayed put and
 * emits clickedEvent for the pressed row when TapRow accepts it. Rows can be addressed by a text
 * key through m_KeyRows: AddItem fills it with each new row, SetKeyList rebuilds it, and
 * ClearItems empties it along with the rows. None of the mouse handlers call QListWidget's, so the
 * list's own press selection does not run; selection goes through the helper instead.
 */
#include "ui/CMListWidget.h"

#include "ui/CMListWidgetVScrollBarStyle.h"
#include "ui/CMScale.h"
#include "ui/CMTouchListHelper.h"
#include "ui/CMTreeViewScrollBarStyle.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleFactory>

CMListWidget::CMListWidget(QWidget* parent)
    : QListWidget(parent)
    , m_PressX(NONE)
    , m_PressY(NONE)
    , m_PressScrollValue(NONE)
    , m_HorizontalOffset(0)
    , m_PressRow(-1)
{
    setStyleSheet(QStringLiteral("QListWidget { background-color: rgb(50,50,50); }")
                  + QStringLiteral("QListWidget{ border: 0px ;}") + CMScale::NoTopBottomBorderStyle());

    // Parented to the widget, so the style goes with it (after its scroll bar).
    auto* style = new CMListWidgetVScrollBarStyle(QStyleFactory::create(QStringLiteral("fusion")));
    // QWidget::setStyle does not take ownership, so the style is parented to the list to be
    // deleted with it.
    style->setParent(this);
    verticalScrollBar()->setStyle(style);
    verticalScrollBar()->setStyleSheet(CMTreeViewScrollBarStyle::ScrollBarStyleSheet());

    setSelectionRectVisible(false);

    QPixmap placeholder(CMScale::DpToPxX(210), CMScale::DpToPxY(140));
    placeholder.fill(QColor(74, 74, 74));
    // Rows added without an icon get this dark grey 210x140 dp square.
    m_PlaceholderIcon = QIcon(placeholder);

    connect(this, &QAbstractItemView::clicked, this, &CMListWidget::OnClicked);
}

CMListWidget::~CMListWidget()
{
    disconnect(this, &QAbstractItemView::clicked, this, &CMListWidget::OnClicked);
}

void CMListWidget::SetHorizontalOffset(int offset)
{
    m_HorizontalOffset = offset;
    qDebug() << "SetHorizontalOffset: " << offset;
}

int CMListWidget::horizontalOffset() const
{
    // Replaces the offset QListView reads from its horizontal scroll bar with the stored value,
    // negated. SetHorizontalOffset stores it without a repaint.
    return -m_HorizontalOffset;
}

void CMListWidget::SetItem(int row, const QIcon& icon, const QString& text)
{
    CMTouchListHelper::SetItem(this, row, icon, text);
}

void CMListWidget::SetItem(int row, const QString& text)
{
    SetItem(row, m_PlaceholderIcon, text);
}

int CMListWidget::GetRow(const QString& key) const
{
    // An unknown key gives -1.
    return m_KeyRows.value(key, -1);
}

void CMListWidget::SetItemByKey(const QString& key, const QIcon& icon, const QString& text)
{
    const auto found = m_KeyRows.constFind(key);
    if (found == m_KeyRows.constEnd()) {
        qDebug() << "not exist Key" << key;
        return;
    }
    SetItem(found.value(), icon, text);
}

void CMListWidget::SetItemByKey(const QString& key, const QString& text)
{
    SetItemByKey(key, m_PlaceholderIcon, text);
}

void CMListWidget::AddItem(const QString& key, const QIcon& icon, const QString& text)
{
    // A key already present updates its row instead of adding a second row.
    if (m_KeyRows.contains(key)) {
        SetItemByKey(key, icon, text);
        return;
    }
    // New rows always go at the end, so the key maps to the count before the insert. Example: with
    // 3 rows, the new key gets row 3.
    const int row = count();
    m_KeyRows[key] = row;
    auto* it = new QListWidgetItem();
    it->setIcon(icon);
    // With empty text the item shows only its icon.
    if (!text.isEmpty()) {
        it->setText(text);
    }
    insertItem(row, it);
}

void CMListWidget::AddItem(const QString& key, const QString& text)
{
    AddItem(key, m_PlaceholderIcon, text);
}

void CMListWidget::ClearItems()
{
    // The map and the rows are cleared together, so no key is left pointing at a removed row.
    m_KeyRows.clear();
    clear();
}

void CMListWidget::ClearSelectedItems()
{
    CMTouchListHelper::ClearSelection(this);
}

void CMListWidget::SelectRows(const QList<int>& rows)
{
    CMTouchListHelper::SelectRows(this, rows);
}

void CMListWidget::SaveSelectedRows()
{
    m_SelectedRows = CMTouchListHelper::SelectedRows(this);
}

void CMListWidget::ResetDrag()
{
    m_PressX = NONE;
    m_PressY = NONE;
    m_PressScrollValue = NONE;
}

void CMListWidget::OnClicked(const QModelIndex& index)
{
    qDebug() << "OnClicked currentRow=" << currentRow() << "index.row=" << index.row();
}

void CMListWidget::verticalScrollbarValueChanged(int value)
{
    // Forwards each scroll value as VerticalScrollbarValueChangedEvent, without calling the base
    // slot.
    emit VerticalScrollbarValueChangedEvent(value);
}

void CMListWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->localPos().toPoint();
    // The row is -1 when the press falls below the last row.
    m_PressRow = indexAt(pos).row();
    qDebug() << "Press mouse" << m_PressRow;
    m_PressX = pos.x();
    m_PressY = pos.y();
    // The base handler is not called, so the press neither selects a row nor starts the view's own
    // drag.
    m_PressScrollValue = verticalScrollBar()->value();
}

void CMListWidget::mouseMoveEvent(QMouseEvent* event)
{
    CMTouchListHelper::DragScroll(verticalScrollBar(), m_PressY, m_PressScrollValue, event->localPos().toPoint());
}

void CMListWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const int row = m_PressRow;
    // A press is used by one release at most, also when it was a swipe.
    m_PressRow = -1;
    // A swipe, or a press that began on empty space, ends here without a click.
    if (!CMTouchListHelper::IsTap(m_PressX, m_PressY, event->localPos().toPoint()) || row == -1) {
        return;
    }
    // TapRow decides whether the tap counts, and only then is the row reported.
    if (CMTouchListHelper::TapRow(this, row)) {
        emit clickedEvent(row);
    }
}
