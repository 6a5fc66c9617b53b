#pragma once

#include <QIcon>
#include <QList>
#include <QListWidget>
#include <QMap>
#include <QSharedPointer>
#include <QString>

#include "ui/CMTouchListHelper.h"

// List widget for a finger: rows scroll by dragging, a tap is told from a drag
// by distance, and rows can be added and updated by a text key.
class CMListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit CMListWidget(QWidget* parent = nullptr);
    ~CMListWidget() override;

    void SetHorizontalOffset(int offset);

    void SetItem(int row, const QIcon& icon, const QString& text);
    void SetItem(int row, const QString& text);

    // Rebuilds the key map: the display name of record i is the key of row i.
    template <typename Record>
    void SetKeyList(const QList<QSharedPointer<Record>>& list)
    {
        m_KeyRows.clear();
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i)) {
                m_KeyRows[list.at(i)->GetDisplayName()] = i;
            }
        }
    }

    int GetRow(const QString& key) const;
    void SetItemByKey(const QString& key, const QIcon& icon, const QString& text);
    void SetItemByKey(const QString& key, const QString& text);
    void AddItem(const QString& key, const QIcon& icon, const QString& text);
    void AddItem(const QString& key, const QString& text);
    void ClearItems();
    void ClearSelectedItems();
    void SelectRows(const QList<int>& rows);
    void SaveSelectedRows();
    void ResetDrag();

signals:
    void VerticalScrollbarValueChangedEvent(int value);
    void clickedEvent(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    int horizontalOffset() const override;

protected slots:
    void verticalScrollbarValueChanged(int value) override;
    void OnClicked(const QModelIndex& index);

private:
    friend class TestCMListWidget;

    static constexpr int NONE = CMTouchListHelper::NO_PRESS;

    QIcon m_PlaceholderIcon;
    int m_PressX;
    int m_PressY;
    int m_PressScrollValue;
    int m_HorizontalOffset;
    int m_PressRow;
    QMap<QString, int> m_KeyRows;
    QList<int> m_SelectedRows;
};
