#pragma once

#include <QItemSelection>
#include <QList>
#include <QListView>
#include <QModelIndex>
#include <QSharedPointer>

class CMImageData;
class CMNameKey;
class CMThumListDelegate;
class CMThumListModel;

// Touch-driven thumbnail grid: a drag scrolls, a short tap reports the row or
// toggles its selection, a long stroke is a swipe and does neither.
class CMThumListView : public QListView
{
    Q_OBJECT
public:
    static constexpr int NO_POSITION = -99999;
    // Rows laid out per turn of the event loop (more than a screen of the
    // smallest tiles): no turn lays out a whole long listing.
    static constexpr int LAYOUT_BATCH_ROWS = 1000;

    explicit CMThumListView(QWidget* parent = nullptr);
    ~CMThumListView() override;

    void SetImageList(QList<QSharedPointer<CMImageData> >* list);
    int GetRowCount() const;
    bool AddItem(const QString& key, const QString& fileName);
    // One row per key, inserted at once.
    bool AddItems(const QStringList& keys);
    bool AddHeldItems(const QList<CMNameKey>& keys);
    bool RemoveItem(int row);
    bool SetItemReady(int row, bool ready, bool flag);
    bool ClearItems();
    void ClearIconCache();
    void SetWidgetID(int id);
    void SetDisplayMode(int mode);
    void ChangeSelectionMode(int mode);
    void ClearSelection();
    int GetCurrentRowIndex() const { return m_iCurrentRow; }
    void SetCurrentRowIndex(int row);
    void ScrollToIndex(const QModelIndex& index, QAbstractItemView::ScrollHint hint);
    void ResetPressPosition();
    QModelIndex FindFirstItem() const;

    CMThumListModel* Model() const { return m_pModel; }
    int WidgetID() const { return m_iWidgetID; }

signals:
    void VerticalScrollbarValueChangedEvent(int value);
    void clickedEvent(int row);
    void itemSelectionChanged();

protected slots:
    void verticalScrollbarValueChanged(int value) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void OnClicked(const QModelIndex& index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void StartDragScroll(const QPoint& p);
    void DragScroll(const QPoint& p);

    CMThumListDelegate* m_pDelegate;
    CMThumListModel* m_pModel;
    QList<QSharedPointer<CMImageData> >* m_pImageList;
    int m_iPressX;
    int m_iPressY;
    int m_iMoveX;
    int m_iMoveY;
    int m_iClickToleranceX;
    int m_iClickToleranceY;
    bool m_bSwiping;
    int m_iPressScrollValue;
    QPersistentModelIndex m_PressedIndex;
    int m_iCurrentRow;
    int m_iWidgetID;
    QMetaObject::Connection m_ConnClicked;
};
