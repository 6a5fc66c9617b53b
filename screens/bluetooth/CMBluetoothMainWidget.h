#pragma once

#include "ui/CMBaseWidget.h"

#include <QBluetoothServiceInfo>
#include <QBluetoothUuid>
#include <QList>
#include <QMap>
#include <QString>

class CMBluetoothItemWidget;
class QBluetoothLocalDevice;
class QBluetoothServiceDiscoveryAgent;
class QSpacerItem;
class QVBoxLayout;
namespace Ui
{
class CMBluetoothMainWidget;
}

// Bluetooth sending screen: a list of devices to choose from with OK and
// Cancel. The list holds placeholder rows and nothing is sent; the service
// discovery only writes what it finds to the log.
class CMBluetoothMainWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit CMBluetoothMainWidget(QWidget* parent);
    ~CMBluetoothMainWidget() override;

    void updateLayout() override;
    void retranslateUi() override;

    QBluetoothServiceInfo GetServiceInfo() const;

signals:
    void changedFormEvent(int widgetID);

private slots:
    void on_btnBack_clicked();
    void on_btnUpdate_clicked();
    void startDiscovery();
    void serviceDiscovered(QBluetoothServiceInfo serviceInfo);
    void discoveryFinished();
    void OnClickBluetooth(int Index, bool sel);

private:
    friend class TestCMBluetoothMainWidget;

    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void CreateDeviceList();
    void AddDeviceItem(const QString& address, const QString& name, bool last);
    void AddDeviceItems(const QStringList& names);
    void startDiscovery(const QBluetoothUuid& uuid);
    void startDiscovery(const QList<QBluetoothUuid>& uuids);

    Ui::CMBluetoothMainWidget* ui;
    QBluetoothServiceDiscoveryAgent* m_pDiscoveryAgent;
    QBluetoothServiceInfo m_ServiceInfo;
    QMap<quint32, QBluetoothServiceInfo> m_ServiceMap;
    QBluetoothLocalDevice* m_pLocalDevice;
    QVBoxLayout* m_pVLscroll;
    QSpacerItem* m_pBottomSpacer;
    QList<CMBluetoothItemWidget*> m_ItemList;

    // Which placeholder set the next update press shows; shared by all screens.
    static int s_iUpdateToggle;
};
