/*
 * Declares the touch list used by the Bluetooth screen. Callers add and update rows by key, read a
 * key's row with GetRow, and change the selection through ClearSelection, SelectRows and
 * StoreSelectedRows. The press fields are written by mousePressEvent and read by the move and
 * release handlers.
 */
#pragma once

#include <QFont>
#include <QIcon>
#include <QList>
#include <QListWidget>
#include <QMap>
#include <QString>

#include "ui/CMTouchListHelper.h"

// List widget for a finger in the look of the Bluetooth screen: rows are
// addressed by a text key, a tap tolerates small movement and a drag scrolls.
class CMBluetoothListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit CMBluetoothListWidget(QWidget* parent = nullptr);
    ~CMBluetoothListWidget() override;

    void AddItem(const QString& key, const QIcon& icon, const QString& text);
    void AddItem(const QString& key);
    void UpdateItem(const QString& key, const QIcon& icon, const QString& text);
    void SetItem(int row, const QIcon& icon, const QString& text);
    int GetRow(const QString& key) const;
    void Clear();

    void ClearSelection();
    void SelectRows(const QList<int>& rows);
    void StoreSelectedRows();

    void RecordPress(const QPoint& pos);
    void ResetPressPosition();
    void DragScroll(const QPoint& pos);
    void SetHorizontalOffset(int offset);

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
    void OnClicked(QModelIndex index);

private:
    friend class TestCMBluetoothListWidget;

    // Marker for "no press recorded", shared with CMTouchListHelper so the helper's checks
    // recognise the same value.
    static constexpr int NO_PRESS = CMTouchListHelper::NO_PRESS;

    int m_iPressX;
    int m_iPressY;
    int m_iPressScrollValue;
    int m_iHorizontalOffset;
    // Row under the last press, or -1. Each release resets it, so one press produces at most one
    // click.
    int m_iPressRow;
    // Maps a key to the row index it had when inserted; only AddItem and Clear keep it in step
    // with the list.
    QMap<QString, int> m_KeyMap;
    QList<int> m_StoredRows;
    QFont m_ItemFont;
    QIcon m_DefaultIcon;
};
