/*
 * Shows the thumbnail grid in icon mode over its own CMThumListModel and CMThumListDelegate, and
 * hands them the shared image list. The mouse handlers do not call the list view's own handlers;
 * they implement drag scrolling and taps themselves. A press records its position and the scroll
 * value. A move that is far enough scrolls by the vertical drag distance. A release either ends a
 * swipe or counts as a tap on the pressed item, which toggles its selection in multi-selection
 * mode or emits clickedEvent otherwise. The item methods pass keys, ready flags and clears through
 * to the model.
 */
#include "screens/browser/CMThumListView.h"

#include "core/CMCommonDef.h"
#include "screens/browser/CMThumListDelegate.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListViewVScrollBarStyle.h"
#include "ui/CMScale.h"

#include <QDebug>
#include <QMouseEvent>
#include <QScrollBar>
#include <QtMath>

namespace
{
// Built once, on the first call, and then shared. The top and bottom borders are zero.
const QString& BorderStyle()
{
    static const QString style = QStringLiteral("QWidget") + QStringLiteral("{") +
                                 QStringLiteral("border-top: %1px ;").arg(CMScale::DpToPxY(0)) +
                                 QStringLiteral("border-bottom: %1px ;").arg(CMScale::DpToPxY(0)) +
                                 QStringLiteral("}");
    return style;
}

// Moves smaller than this (vertical, since the last handled move) are ignored.
constexpr int MOVE_STEP = 7;
// Drags up to this many pixels from the press do not scroll.
constexpr int DRAG_DEAD_ZONE = 20;
}

CMThumListView::CMThumListView(QWidget* parent)
    : QListView(parent)
    , m_pDelegate(nullptr)
    , m_pModel(nullptr)
    , m_pImageList(nullptr)
    , m_iPressX(NO_POSITION)
    , m_iPressY(NO_POSITION)
    , m_iMoveX(0)
    , m_iMoveY(0)
    , m_iClickToleranceX(100)
    , m_iClickToleranceY(100)
    , m_bSwiping(false)
    , m_iPressScrollValue(NO_POSITION)
    , m_iCurrentRow(-1)
    , m_iWidgetID(EN_WIDGET_ID_MAX)
{
    setViewMode(QListView::IconMode);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setAcceptDrops(false);
    setDragEnabled(false);
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    // Batched layout lays out LAYOUT_BATCH_ROWS items at a time, so a long list is laid out in
    // steps rather than all at once.
    setBatchSize(LAYOUT_BATCH_ROWS);
    setAutoScroll(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->show();
    setSpacing(CMScale::DpToPxX(0));
    verticalScrollBar()->setRange(0, 0);

    CMScale::SetFontSize(this, 12, false);
    QPalette pal = palette();
    pal.setColor(QPalette::All, QPalette::Text, QColor(208, 224, 110, 255));
    setPalette(pal);

    // The model and delegate are children of the view. The model takes the view's font after
    // SetFontSize has set it, so names are elided with the font actually drawn.
    m_pModel = new CMThumListModel(this);
    m_pModel->SetFont(font());
    m_pDelegate = new CMThumListDelegate(this);
    setModel(m_pModel);
    setItemDelegate(m_pDelegate);

    const QString style = QStringLiteral("QListView { background-color: rgb(50,50,50)} ") +
                          QStringLiteral("QListView{ border: 0px ;}") +
                          QStringLiteral("QListView::item:hover { background-color: Transparent}") +
                          QStringLiteral("QListView::item:selected { background-color: Transparent ;color: "
                                         "rgba(208,224,110,1.0);}") +
                          BorderStyle();
    // This also sets the model's multi-select state and repaints. It runs before the style sheet
    // is applied.
    ChangeSelectionMode(QAbstractItemView::SingleSelection);
    setStyleSheet(style);

    QScrollBar* bar = verticalScrollBar();
    // The scroll bar's style is parented to the bar, so it is deleted with the bar.
    auto* barStyle = new CMThumListViewVScrollBarStyle();
    barStyle->setParent(bar);
    bar->setStyle(barStyle);
    bar->setPageStep(1);
    const int r = CMScale::DpToPxX(7);
    const int b = CMScale::DpToPxX(2);
    const int m = CMScale::DpToPxY(50);
    bar->setStyleSheet(
        QStringLiteral("QScrollBar{border:0px; background:#505050; margin:0px 0px 0 0px; ") +
        QStringLiteral("border-radius:%1px;}").arg(r) +
        QStringLiteral("QScrollBar::handle{border-radius:%1px; border:%2px solid #505050;min-height: "
                       "%3px;background:white;}")
            .arg(r)
            .arg(b)
            .arg(m) +
        QStringLiteral("QScrollBar::add-line{border:0px; width:0px; height:0px;}") +
        QStringLiteral("QScrollBar::sub-line{border:0px; width:0px; height:0px;}") +
        QStringLiteral("QScrollBar::add-page,QScrollBar::sub-page{background:none;}") +
        QStringLiteral("QScrollBar::handle:disabled{background:#505050;}"));

    setSelectionRectVisible(false);
    // The connection is kept so that the destructor can disconnect it.
    m_ConnClicked = connect(this, &QAbstractItemView::clicked, this, &CMThumListView::OnClicked);
}

CMThumListView::~CMThumListView()
{
    disconnect(m_ConnClicked);
}

void CMThumListView::SetImageList(QList<QSharedPointer<CMImageData> >* list)
{
    m_pImageList = list;
    if (m_pModel != nullptr) {
        m_pModel->SetImageList(list);
    }
}

int CMThumListView::GetRowCount() const
{
    return m_pModel != nullptr ? m_pModel->rowCount() : 0;
}

bool CMThumListView::AddItem(const QString& key, const QString& fileName)
{
    Q_UNUSED(fileName);
    return m_pModel->AddKey(key);
}

bool CMThumListView::AddItems(const QStringList& keys)
{
    return m_pModel->AddKeys(keys);
}

bool CMThumListView::AddHeldItems(const QList<CMNameKey>& keys)
{
    return m_pModel->AddHeldKeys(keys);
}

// Always reports success; the model ignores rows outside the list.
bool CMThumListView::RemoveItem(int row)
{
    m_pModel->removeRows(row, 1);
    return true;
}

// Always reports success, even when the model rejects the row.
bool CMThumListView::SetItemReady(int row, bool ready, bool flag)
{
    m_pModel->SetData(row, ready, flag);
    return true;
}

bool CMThumListView::ClearItems()
{
    m_pModel->ClearAll();
    return true;
}

void CMThumListView::ClearIconCache()
{
    m_pModel->ClearIconCache();
}

// Every id clears the items first. The viewer id only turns the favourite mark off and leaves
// names to SetDisplayMode; any other id turns names off and the mark on.
void CMThumListView::SetWidgetID(int id)
{
    m_iWidgetID = id;
    m_pModel->ClearAll();
    if (id == WIDGET_THUMBNAIL_VEMRA) {
        m_pModel->SetFavoriteMark(false);
    } else {
        m_pModel->SetDisplayName(false);
        m_pModel->SetFavoriteMark(true);
    }
}

void CMThumListView::SetDisplayMode(int mode)
{
    if (m_iWidgetID != WIDGET_THUMBNAIL_VEMRA) {
        return;
    }
    // Only modes 0 and 1 show names: a negative mode becomes a large unsigned value, so -1 turns
    // them off.
    m_pModel->SetDisplayName(unsigned(mode) <= 1U);
}

void CMThumListView::ChangeSelectionMode(int mode)
{
    setSelectionMode(QAbstractItemView::SelectionMode(mode));
    m_pModel->SetMultiSelect(mode == QAbstractItemView::MultiSelection);
    // Repaints at once instead of waiting for the next update.
    viewport()->repaint();
}

void CMThumListView::ClearSelection()
{
    if (selectionModel() != nullptr) {
        selectionModel()->clear();
    }
}

// An invalid row changes neither the current index nor m_iCurrentRow.
void CMThumListView::SetCurrentRowIndex(int row)
{
    qDebug() << "SetCurrentRowIndex";
    const QModelIndex index = m_pModel->index(row, 0);
    if (!index.isValid()) {
        return;
    }
    m_iCurrentRow = row;
    setCurrentIndex(index);
}

void CMThumListView::ScrollToIndex(const QModelIndex& index, QAbstractItemView::ScrollHint hint)
{
    scrollTo(index, hint);
}

void CMThumListView::ResetPressPosition()
{
    m_iPressX = NO_POSITION;
    m_iPressY = NO_POSITION;
    m_iPressScrollValue = NO_POSITION;
}

// Probes the top-left 300 × 300 pixels one column at a time (x outer), so it returns the first
// item found in the leftmost column that has one. It takes up to 90 000 indexAt calls when nothing
// is there.
QModelIndex CMThumListView::FindFirstItem() const
{
    for (int x = 0; x < 300; ++x) {
        for (int y = 0; y < 300; ++y) {
            const QModelIndex index = indexAt(QPoint(x, y));
            if (index.isValid()) {
                return index;
            }
        }
    }
    return QModelIndex();
}

void CMThumListView::verticalScrollbarValueChanged(int value)
{
    emit VerticalScrollbarValueChangedEvent(value);
}

void CMThumListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QListView::selectionChanged(selected, deselected);
    emit itemSelectionChanged();
}

void CMThumListView::OnClicked(const QModelIndex& index)
{
    qDebug() << "OnClicked currentIndex=" << currentIndex().row() << "index.row=" << index.row();
}

// Other buttons return without calling QListView, so the list view's own press handling never
// runs.
void CMThumListView::mousePressEvent(QMouseEvent* event)
{
    // Only the left button (a touch arrives as one) drags or taps.
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint p = event->localPos().toPoint();
    m_PressedIndex = indexAt(p);
    qDebug() << "Press mouse" << m_PressedIndex.row();
    // Baseline for MOVE_STEP. It is updated only by moves that are handled.
    m_iMoveX = p.x();
    m_iMoveY = p.y();
    m_bSwiping = false;
    StartDragScroll(p);
}

void CMThumListView::mouseMoveEvent(QMouseEvent* event)
{
    // A hover is no drag: without the left button down, nothing scrolls.
    if (!(event->buttons() & Qt::LeftButton) || m_iPressScrollValue == NO_POSITION) {
        return;
    }
    const QPoint p = event->localPos().toPoint();
    // Once the finger strays more than the tolerance (100 px by default) from the press on either
    // axis, the gesture stays a swipe until release.
    if (!m_bSwiping && (qAbs(m_iPressX - p.x()) > m_iClickToleranceX || qAbs(m_iPressY - p.y()) > m_iClickToleranceY)) {
        m_bSwiping = true;
    }
    // Only vertical movement since the last handled move counts. For example, steps of 5 px are
    // skipped until the total passes 7, because the baseline stays put.
    if (qAbs(m_iMoveY - p.y()) <= MOVE_STEP) {
        return;
    }
    m_iMoveX = p.x();
    m_iMoveY = p.y();
    DragScroll(p);
}

void CMThumListView::mouseReleaseEvent(QMouseEvent* event)
{
    // A release without a recorded press is ignored.
    if (event->button() != Qt::LeftButton || m_iPressScrollValue == NO_POSITION) {
        return;
    }
    // The press ends here: later moves without a new press neither drag nor
    // swipe.
    const QPoint press(m_iPressX, m_iPressY);
    const bool swiped = m_bSwiping;
    const QPersistentModelIndex pressed = m_PressedIndex;
    ResetPressPosition();
    m_bSwiping = false;
    m_PressedIndex = QPersistentModelIndex();
    if (swiped) {
        qDebug() << "Swap!";
        return;
    }
    const QPoint p = event->localPos().toPoint();
    // A tap needs the release within tolerance of the press and a press on an item that still
    // exists.
    if (qAbs(press.x() - p.x()) > m_iClickToleranceX || qAbs(press.y() - p.y()) > m_iClickToleranceY ||
        !pressed.isValid()) {
        return;
    }
    const int row = pressed.row();
    // In multi-selection a tap toggles the pressed item's selection and emits nothing.
    if (selectionMode() == QAbstractItemView::MultiSelection) {
        QItemSelectionModel* selection = selectionModel();
        if (selection->isSelected(pressed)) {
            selection->select(pressed, QItemSelectionModel::Deselect);
        } else {
            selection->select(pressed, QItemSelectionModel::Select);
        }
    } else {
        // The row is stored before clickedEvent is emitted.
        m_iCurrentRow = row;
        emit clickedEvent(row);
    }
    m_iCurrentRow = row;
}

// The scroll value at the press is the base that every later DragScroll adds to.
void CMThumListView::StartDragScroll(const QPoint& p)
{
    m_iPressX = p.x();
    m_iPressY = p.y();
    m_iPressScrollValue = verticalScrollBar()->value();
}

// The new value is the press value plus the distance dragged upward, clamped to the bar's range.
// For example, a press at y 400 with value 1000 and a finger now at 300 give 1100. Inside the 20
// px dead zone the bar keeps whatever value it last had.
void CMThumListView::DragScroll(const QPoint& p)
{
    if (m_iPressScrollValue == NO_POSITION) {
        return;
    }
    const int dy = m_iPressY - p.y();
    if (qAbs(dy) <= DRAG_DEAD_ZONE) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(qBound(bar->minimum(), m_iPressScrollValue + dy, bar->maximum()));
}
