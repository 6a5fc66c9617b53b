#pragma once

#include "ui/CMBaseWidget.h"

#include <QString>

namespace Ui
{
class CMBluetoothItemWidget;
}

// One row of the Bluetooth device list: device picture, name and a separator.
// A press reports the row's index; the screen decides the selection.
class CMBluetoothItemWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit CMBluetoothItemWidget(QWidget* parent = nullptr);
    ~CMBluetoothItemWidget() override;

    void SetData(int index, const QString& address, const QString& name);
    void SetSelected(bool selected);
    void UpdateSelectState(bool selected);
    bool IsSelected() const;

    void updateLayout() override;
    void retranslateUi() override;

signals:
    void clickedEvent(int ID, bool sel);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    friend class TestCMBluetoothItemWidget;
    friend class TestCMBluetoothMainWidget;

    Ui::CMBluetoothItemWidget* ui;
    QString m_strName;
    QString m_strAddress;
    bool m_bSelected;
    int m_iIndex;
};
