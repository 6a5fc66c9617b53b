/*
 * Implements a touch-driven list whose rows are found by a text key. AddItem appends a row and
 * stores its row number under the key in m_KeyMap; UpdateItem and GetRow read that map. Clear
 * empties the map and the list together, so the two stay in step. Mouse input is handled by hand:
 * a press records the row under the finger, the position and the scroll value; a move drags the
 * scroll bar from those; a release emits clickedEvent only for an accepted tap on the pressed row.
 */
#include "screens/bluetooth/CMBluetoothListWidget.h"

#include "core/CMResourceDef.h"
#include "screens/bluetooth/CMBluetoothListWidgetVScrollBarStyle.h"
#include "ui/CMScale.h"
#include "ui/CMTouchListHelper.h"
#include "ui/CMTreeViewScrollBarStyle.h"

#include <QApplication>
#include <QDebug>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleFactory>

CMBluetoothListWidget::CMBluetoothListWidget(QWidget* parent)
    : QListWidget(parent)
    , m_iPressX(NO_PRESS)
    , m_iPressY(NO_PRESS)
    , m_iPressScrollValue(NO_PRESS)
    , m_iHorizontalOffset(0)
    , m_iPressRow(-1)
{
    setStyleSheet(QStringLiteral("QListWidget { background-color: rgb(30,30,30); }")
                  + QStringLiteral("QListWidget{ border: 0px ;}") + CMScale::NoTopBottomBorderStyle());

    // Owned by the list; created after the scroll bar, so deleted after it.
    auto* style = new CMBluetoothListWidgetVScrollBarStyle(QStyleFactory::create(QStringLiteral("fusion")));
    style->setParent(this);
    verticalScrollBar()->setStyle(style);
    verticalScrollBar()->setStyleSheet(CMTreeViewScrollBarStyle::ScrollBarStyleSheet());

    setSelectionRectVisible(false);
    connect(this, &QAbstractItemView::clicked, this, &CMBluetoothListWidget::OnClicked);

    const QSize iconSize(CMScale::DpToPxX(40), CMScale::DpToPxY(40));
    setIconSize(iconSize);

    // The Bluetooth picture for the selected look only; the normal look gets a
    // see-through picture, or the icon would fall back to the selected one.
    const QPixmap selected = QPixmap(IMG_BLUETOOTH_BLUETOOTH)
                                 .scaled(iconSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    m_DefaultIcon.addPixmap(selected, QIcon::Selected, QIcon::Off);
    // A zero width or height from the dp conversion skips the see-through normal picture, leaving
    // only the selected one.
    if (iconSize.width() > 0 && iconSize.height() > 0) {
        QPixmap normal(iconSize);
        normal.fill(Qt::transparent);
        m_DefaultIcon.addPixmap(normal, QIcon::Normal, QIcon::Off);
    }

    m_ItemFont = QApplication::font();
    // Every row added by AddItem takes this one font, scaled from 20 pt, so all rows share a size.
    m_ItemFont.setPointSizeF(CMScale::PtToFontSize(20.0));
}

CMBluetoothListWidget::~CMBluetoothListWidget()
{
    disconnect(this, &QAbstractItemView::clicked, this, &CMBluetoothListWidget::OnClicked);
}

void CMBluetoothListWidget::AddItem(const QString& key, const QIcon& icon, const QString& text)
{
    // A repeated key updates its existing row instead of adding a second one, so each key maps to
    // exactly one row.
    if (m_KeyMap.contains(key)) {
        UpdateItem(key, icon, text);
        return;
    }
    // The new row goes at the end, so the stored number is that row's index at the moment of
    // insertion.
    const int row = count();
    m_KeyMap.insert(key, row);
    auto* it = new QListWidgetItem();
    it->setIcon(icon);
    it->setFont(m_ItemFont);
    it->setForeground(QColor(244, 244, 244));
    // An empty text leaves the item's text unset rather than setting an empty string.
    if (!text.isEmpty()) {
        it->setText(text);
    }
    insertItem(row, it);
}

void CMBluetoothListWidget::AddItem(const QString& key)
{
    // The key doubles as the shown text, and the row gets the default icon, which is see-through
    // until selected.
    AddItem(key, m_DefaultIcon, key);
}

void CMBluetoothListWidget::UpdateItem(const QString& key, const QIcon& icon, const QString& text)
{
    const auto found = m_KeyMap.constFind(key);
    // An unknown key is only logged; no row is added or changed.
    if (found == m_KeyMap.constEnd()) {
        qDebug() << "not exist Key" << key;
        return;
    }
    SetItem(found.value(), icon, text);
}

void CMBluetoothListWidget::SetItem(int row, const QIcon& icon, const QString& text)
{
    CMTouchListHelper::SetItem(this, row, icon, text);
}

int CMBluetoothListWidget::GetRow(const QString& key) const
{
    // Gives -1 for a key that was never added or was dropped by Clear.
    return m_KeyMap.value(key, -1);
}

void CMBluetoothListWidget::Clear()
{
    m_KeyMap.clear();
    // The map and the items are cleared together; clearing only one would leave keys pointing at
    // rows that no longer exist.
    clear();
}

void CMBluetoothListWidget::ClearSelection()
{
    CMTouchListHelper::ClearSelection(this);
}

void CMBluetoothListWidget::SelectRows(const QList<int>& rows)
{
    CMTouchListHelper::SelectRows(this, rows);
}

void CMBluetoothListWidget::StoreSelectedRows()
{
    m_StoredRows = CMTouchListHelper::SelectedRows(this);
}

void CMBluetoothListWidget::RecordPress(const QPoint& pos)
{
    m_iPressX = pos.x();
    m_iPressY = pos.y();
    // The scroll value at the press is the base that DragScroll moves from, so a drag scrolls
    // relative to where the finger went down.
    m_iPressScrollValue = verticalScrollBar()->value();
}

void CMBluetoothListWidget::ResetPressPosition()
{
    m_iPressX = NO_PRESS;
    m_iPressY = NO_PRESS;
    m_iPressScrollValue = NO_PRESS;
}

void CMBluetoothListWidget::DragScroll(const QPoint& pos)
{
    CMTouchListHelper::DragScroll(verticalScrollBar(), m_iPressY, m_iPressScrollValue, pos);
}

void CMBluetoothListWidget::SetHorizontalOffset(int offset)
{
    m_iHorizontalOffset = offset;
    qDebug() << "SetHorizontalOffset: " << offset;
}

int CMBluetoothListWidget::horizontalOffset() const
{
    // Replaces the view's offset with the negated value given to SetHorizontalOffset; for example
    // SetHorizontalOffset(12) makes this return -12.
    return -m_iHorizontalOffset;
}

void CMBluetoothListWidget::verticalScrollbarValueChanged(int value)
{
    // Rebroadcasts each scroll bar change as a signal so other widgets can follow the list's
    // scroll position.
    emit VerticalScrollbarValueChangedEvent(value);
}

void CMBluetoothListWidget::OnClicked(QModelIndex index)
{
    qDebug() << "OnClicked currentRow=" << currentRow() << "index.row=" << index.row();
}

void CMBluetoothListWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->localPos().toPoint();
    // indexAt gives row -1 when the press lands outside every row, which the release handler
    // treats as no row.
    m_iPressRow = indexAt(pos).row();
    qDebug() << "Press mouse" << m_iPressRow;
    // The base press handler is not called, so a press does not change the current item or the
    // selection by itself.
    RecordPress(pos);
}

void CMBluetoothListWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Passes the press y and the scroll value recorded at the press, so the scroll follows the
    // finger from its starting point.
    DragScroll(event->localPos().toPoint());
}

void CMBluetoothListWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const int row = m_iPressRow;
    // A press is used by one release at most.
    m_iPressRow = -1;
    // A release that is not accepted as a tap, or whose press missed every row, ends here without
    // a signal.
    if (!CMTouchListHelper::IsTap(m_iPressX, m_iPressY, event->localPos().toPoint()) || row == -1) {
        return;
    }
    // clickedEvent fires only when the helper accepts the tap on that row.
    if (CMTouchListHelper::TapRow(this, row)) {
        emit clickedEvent(row);
    }
}
