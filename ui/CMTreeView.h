#pragma once

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QTreeView>

class CMTreeViewScrollBarStyle;

// Folder tree for a finger: a row is selected when the finger is lifted on
// the row it touched; a press that wanders to another entry is a swipe.
class CMTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit CMTreeView(QWidget* parent = nullptr);
    ~CMTreeView() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;

private slots:
    void OnClicked(const QModelIndex& index);

private:
    int m_PressRow;
    int m_ReleaseRow;
    // Persistent, so that a model change while a gesture runs leaves no stale index.
    QPersistentModelIndex m_PressIndex;
    QPersistentModelIndex m_ReleaseIndex;
    bool m_IsPressed;
};
