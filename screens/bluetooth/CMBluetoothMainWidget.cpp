/*
 * Runs the Bluetooth screen: a title bar, a scrollable list of device rows, an update button, and
 * OK and Cancel buttons. The constructor opens the local adapter, creates a service discovery
 * agent on its address, builds and styles the form, wires the agent's signals and fills the list
 * with placeholder names. Each row is a CMBluetoothItemWidget held in m_ItemList and laid out in
 * m_pVLscroll; a row press reaches OnClickBluetooth, which keeps at most one row selected.
 * Discovered services are logged, and an entry in m_ServiceMap with the same device address is
 * replaced.
 */
#include "screens/bluetooth/CMBluetoothMainWidget.h"

#include "ui_CMBluetoothMainWidget.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMResourceDef.h"
#include "core/CMLogText.h"
#include "screens/bluetooth/CMBluetoothItemWidget.h"
#include "ui/CMScale.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothServiceDiscoveryAgent>
#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace
{
const QColor TEXT_COLOUR(244, 244, 244);

// Builds the names first to last inclusive, each number zero-padded to three digits;
// PlaceholderNames(1, 2) gives DEVICE NAME 001 and DEVICE NAME 002. If first is greater than last,
// the list is empty.
QStringList PlaceholderNames(int first, int last)
{
    QStringList names;
    for (int i = first; i <= last; ++i) {
        names << QStringLiteral("DEVICE NAME %1").arg(i, 3, 10, QLatin1Char('0'));
    }
    return names;
}

// Shown at construction.
QStringList StartNames()
{
    return PlaceholderNames(1, 8);
}

// Shown by an update press while the toggle is clear.
QStringList ShortNames()
{
    return PlaceholderNames(21, 24);
}

// Shown by an update press while the toggle is set.
QStringList LongNames()
{
    // Nine padded names, 011 to 019, followed by one longer name: ten rows in all.
    return PlaceholderNames(11, 19) << QStringLiteral("DEVICE NAME 0110");
}

// A text from a remote device, fit for one log line.
QString Remote(const QString& text)
{
    return CMLogText::Escape(text);
}

void SetLabelLook(QLabel* label, double fontSize)
{
    CMScale::SetFontSize(label, fontSize, false);
    label->setStyleSheet(STYLE_BACKGROUND_TRANSPARENT);
    CMBaseWidget::SetBackgroundColor(label, QPalette::WindowText, TEXT_COLOUR);
}

void SetBackground(QWidget* widget, const QColor& colour)
{
    CMBaseWidget::SetBackgroundColor(widget, QPalette::Window, colour);
    widget->setAutoFillBackground(true);
}
} // namespace

// Static, so it is shared by every instance: the short and long lists alternate across all update
// presses in the program run, not per screen.
int CMBluetoothMainWidget::s_iUpdateToggle = 0;

CMBluetoothMainWidget::CMBluetoothMainWidget(QWidget* parent)
    : CMBaseWidget(parent)
    , ui(new Ui::CMBluetoothMainWidget)
    , m_pDiscoveryAgent(nullptr)
    , m_pLocalDevice(nullptr)
    , m_pVLscroll(nullptr)
    , m_pBottomSpacer(nullptr)
{
    // Created without a parent, like the agent below, so the destructor deletes both by hand.
    m_pLocalDevice = new QBluetoothLocalDevice();
    const QBluetoothAddress adapter = m_pLocalDevice->address();
    if (m_pLocalDevice->isValid()) {
        LogInfo(QStringLiteral("Bluetooth adapter %1 (%2)").arg(adapter.toString(), Remote(m_pLocalDevice->name())),
                Q_FUNC_INFO, LOG_INDENT);
    } else {
        LogInfo("No Bluetooth adapter", Q_FUNC_INFO, LOG_INDENT);
    }
    // The agent is bound to the adapter's address whether or not the adapter reported itself
    // valid.
    m_pDiscoveryAgent = new QBluetoothServiceDiscoveryAgent(adapter);

    // retranslateUi and updateLayout reach widgets through ui, so setupUi has to come first.
    ui->setupUi(this);
    retranslateUi();
    updateLayout();
    SignalSlotConnect();

    // Must come before AddDeviceItems, because rows are added to m_pVLscroll, which is null until
    // CreateDeviceList creates it.
    CreateDeviceList();
    AddDeviceItems(StartNames());
}

CMBluetoothMainWidget::~CMBluetoothMainWidget()
{
    // The agent's last signals must not reach a screen without its form.
    SignalSlotDisconnect();
    delete ui;
    ui = nullptr;
    delete m_pDiscoveryAgent;
    m_pDiscoveryAgent = nullptr;
    delete m_pLocalDevice;
    m_pLocalDevice = nullptr;
}

void CMBluetoothMainWidget::SignalSlotConnect()
{
    connect(m_pDiscoveryAgent, &QBluetoothServiceDiscoveryAgent::serviceDiscovered, this,
            &CMBluetoothMainWidget::serviceDiscovered);
    connect(m_pDiscoveryAgent, &QBluetoothServiceDiscoveryAgent::finished, this,
            &CMBluetoothMainWidget::discoveryFinished);
    connect(m_pDiscoveryAgent, &QBluetoothServiceDiscoveryAgent::canceled, this,
            &CMBluetoothMainWidget::discoveryFinished);
}

void CMBluetoothMainWidget::SignalSlotDisconnect()
{
    // Removes every connection from the agent to this screen, which covers all three made in
    // SignalSlotConnect.
    disconnect(m_pDiscoveryAgent, nullptr, this, nullptr);
}

void CMBluetoothMainWidget::retranslateUi()
{
    // Each button shows only its icon, so any text set by the form is cleared.
    ui->btnBack->setText(QString());
    ui->btnUpdate->setText(QString());
    ui->btnCancel->setText(QString());
    ui->btnOK->setText(QString());
}

void CMBluetoothMainWidget::updateLayout()
{
    CMScale::SetButtonStyleMarginLR(ui->btnBack, 60, 48, false);
    CMScale::SetButtonIcon(ui->btnBack, IMG_ARROW_BACK, true);
    CMScale::SetButtonStyleMarginWH(ui->btnUpdate, 68, 48, 68, 36, false);
    CMScale::SetButtonIcon(ui->btnUpdate, IMG_BLUETOOTH_UPDATE, true);
    CMScale::SetButtonStyleMarginWH(ui->btnOK, 68, 60, 68, 36, false);
    CMScale::SetButtonIcon(ui->btnOK, IMG_POPUP_OK, true);
    CMScale::SetButtonStyleMarginWH(ui->btnCancel, 68, 60, 68, 36, false);
    CMScale::SetButtonIcon(ui->btnCancel, IMG_POPUP_CANCEL, true);

    CMScale::SetFixedHeightDp(ui->wgtTitle, 120);
    CMScale::SetFixedHeightDp(ui->wgtList, 352);
    CMScale::SetFixedHeightDp(ui->wgtUpdate, 48);

    SetLabelLook(ui->lblScreenTitle, 20);
    SetLabelLook(ui->lblMsg1, 20);
    SetLabelLook(ui->lblMsg2, 20);
    SetLabelLook(ui->lblFileCount, 24);

    CMScale::ChangeSpacerSizeDp(ui->hsTitleLeft, 16);
    CMScale::ChangeSpacerSizeDp(ui->hsTitleRight, 76);
    CMScale::ChangeSpacerHeightDp(ui->vsTitleTop, 12);
    CMScale::ChangeSpacerHeightDp(ui->vsTitleMiddle, 36);
    CMScale::ChangeSpacerHeightDp(ui->vsTitleBottom, 24);
    CMScale::ChangeSpacerHeightDp(ui->vsBottomTop, 56);
    CMScale::ChangeSpacerHeightDp(ui->vsBottomMiddle, 16);
    CMScale::ChangeSpacerHeightDp(ui->vsBottomButtons, 38);
    CMScale::ChangeSpacerSizeDp(ui->hsOKCancelMiddle, 24);

    SetBackground(this, QColor(50, 50, 50));
    SetBackground(ui->wgtTitle, QColor(30, 30, 30));
    SetBackground(ui->wgtTitleSub, QColor(30, 30, 30));
    SetBackground(ui->wgtList, QColor(60, 60, 60));
    SetBackground(ui->wgtUpdate, QColor(60, 60, 60));
    SetBackground(ui->wgtBottom, QColor(50, 50, 50));

    // Black at an alpha of 61 out of 255, used for both drop shadows.
    const QColor shadow(0, 0, 0, 61);
    // Each widget gets its own effect object, because one graphics effect applies to one widget.
    CMScale::SetShadowEffect(ui->wgtTitle, new QGraphicsDropShadowEffect(this), shadow, 4, 0, 4);
    CMScale::SetShadowEffect(ui->wgtUpdate, new QGraphicsDropShadowEffect(this), shadow, 4, 0, 4);
}

void CMBluetoothMainWidget::CreateDeviceList()
{
    // Old rows are disconnected and deleted, then the list is emptied, so no deleted pointer
    // remains in m_ItemList.
    for (CMBluetoothItemWidget* item : qAsConst(m_ItemList)) {
        disconnect(item, &CMBluetoothItemWidget::clickedEvent, this, &CMBluetoothMainWidget::OnClickBluetooth);
        delete item;
    }
    m_ItemList.clear();

    // The spacers belong to the layout and go with it.
    delete m_pVLscroll;
    // Clearing the pointer, rather than deleting what it points to, avoids freeing that spacer a
    // second time.
    m_pBottomSpacer = nullptr;
    // A widget can hold only one layout, so the old one must already be gone before this new one
    // is set on the scroll contents.
    m_pVLscroll = new QVBoxLayout(ui->scrollAreaWidgetContents);
    m_pVLscroll->setObjectName(QStringLiteral("m_pVLscroll"));
    m_pVLscroll->setSpacing(0);
    m_pVLscroll->setContentsMargins(0, 0, 0, 0);
}

void CMBluetoothMainWidget::AddDeviceItem(const QString& address, const QString& name, bool last)
{
    const int n = m_ItemList.size();
    // Only the first row is preceded by a fixed 10 dp spacer, which leaves a gap above the list.
    if (n == 0) {
        m_pVLscroll->addItem(new QSpacerItem(CMScale::DpToPxX(10), CMScale::DpToPxY(10), QSizePolicy::Minimum,
                                             QSizePolicy::Fixed));
    }

    auto* item = new CMBluetoothItemWidget(ui->scrollAreaWidgetContents);
    // The row's index is its position in m_ItemList, which is what OnClickBluetooth uses to find
    // it again.
    item->SetData(n, address, name);
    m_ItemList.append(item);
    m_pVLscroll->addWidget(item, 0, Qt::AlignTop);

    connect(item, &CMBluetoothItemWidget::clickedEvent, this, &CMBluetoothMainWidget::OnClickBluetooth);

    // Only the last row is followed by an expanding spacer, which pushes all rows to the top. Rows
    // added after a "last" one would land below that spacer.
    if (last) {
        m_pBottomSpacer = new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding);
        m_pVLscroll->addItem(m_pBottomSpacer);
    }
}

void CMBluetoothMainWidget::AddDeviceItems(const QStringList& names)
{
    for (int i = 0; i < names.size(); ++i) {
        // Placeholder rows get an empty address, and i == size - 1 marks the final name so the
        // bottom spacer follows it. An empty list adds nothing, not even the top spacer.
        AddDeviceItem(QString(), names.at(i), i == names.size() - 1);
    }
}

QBluetoothServiceInfo CMBluetoothMainWidget::GetServiceInfo() const
{
    return m_ServiceInfo;
}

void CMBluetoothMainWidget::on_btnBack_clicked()
{
    emit changedFormEvent(WIDGET_THUMBNAIL_APL);
}

void CMBluetoothMainWidget::on_btnUpdate_clicked()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    CreateDeviceList();
    // The toggle flips on each press: from 0 it shows the four short names, from 1 the ten long
    // names. So presses alternate four, ten, four rows.
    if (s_iUpdateToggle == 0) {
        s_iUpdateToggle = 1;
        AddDeviceItems(ShortNames());
    } else {
        s_iUpdateToggle = 0;
        AddDeviceItems(LongNames());
    }
    // Repaints the screen, the scroll area and its contents immediately, rather than waiting for
    // the event loop.
    repaint();
    ui->scrollAreaBluetooth->repaint();
    ui->scrollAreaWidgetContents->repaint();
}

void CMBluetoothMainWidget::OnClickBluetooth(int Index, bool sel)
{
    // Every row is cleared first, so at most one row ends up selected.
    for (CMBluetoothItemWidget* item : qAsConst(m_ItemList)) {
        item->SetSelected(false);
    }
    // An index outside the list leaves every row cleared.
    if (Index >= 0 && Index < m_ItemList.size()) {
        m_ItemList.at(Index)->SetSelected(sel);
    }
}

void CMBluetoothMainWidget::startDiscovery()
{
    // OBEX Object Push
    const QBluetoothUuid uuid(static_cast<quint16>(0x1105));
    startDiscovery(uuid);
}

void CMBluetoothMainWidget::startDiscovery(const QBluetoothUuid& uuid)
{
    startDiscovery(QList<QBluetoothUuid>{uuid});
}

void CMBluetoothMainWidget::startDiscovery(const QList<QBluetoothUuid>& uuids)
{
    // The discovery is not filtered by the service classes.
    Q_UNUSED(uuids);
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // Stopping a running scan re-enables the button through canceled().
    if (m_pDiscoveryAgent->isActive()) {
        m_pDiscoveryAgent->stop();
    }
    // The button stays disabled while the scan runs; discoveryFinished, connected to both finished
    // and canceled, enables it again.
    ui->btnUpdate->setEnabled(false);
    m_pDiscoveryAgent->start(QBluetoothServiceDiscoveryAgent::MinimalDiscovery);
    if (!m_pDiscoveryAgent->isActive()) {
        LogTrace("not Active.", Q_FUNC_INFO, LOG_INDENT);
        // No scan runs, so no finished() will come.
        ui->btnUpdate->setEnabled(true);
    } else if (m_pDiscoveryAgent->error() != QBluetoothServiceDiscoveryAgent::NoError) {
        // An active agent that already reports an error is only logged; the button stays disabled
        // until finished or canceled arrives.
        LogTrace(QStringLiteral(" Error = %1").arg(static_cast<int>(m_pDiscoveryAgent->error())), Q_FUNC_INFO,
                 LOG_INDENT);
    } else {
        LogTrace("Scanning...", Q_FUNC_INFO, LOG_INDENT);
    }
}

void CMBluetoothMainWidget::discoveryFinished()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // Reached from both finished and canceled, so the button comes back whether a scan ends on its
    // own or is stopped.
    ui->btnUpdate->setEnabled(true);
}

void CMBluetoothMainWidget::serviceDiscovered(QBluetoothServiceInfo serviceInfo)
{
    // The texts from the remote device are escaped once here and then reused for both the debug
    // output and the log.
    const QBluetoothDeviceInfo device = serviceInfo.device();
    const QBluetoothAddress address = device.address();
    const QString deviceName = Remote(device.name());
    const QString addressText = address.toString();
    const QString serviceName = Remote(serviceInfo.attribute(QBluetoothServiceInfo::ServiceName).toString());
    const QString description =
        Remote(serviceInfo.attribute(QBluetoothServiceInfo::ServiceDescription).toString());
    const QString provider = Remote(serviceInfo.attribute(QBluetoothServiceInfo::ServiceProvider).toString());
    const int psm = serviceInfo.protocolServiceMultiplexer();
    const int channel = serviceInfo.serverChannel();

    qDebug() << "Discovered service on" << deviceName << addressText;
    qDebug() << "\tService name:" << serviceName;
    qDebug() << "\tDescription:" << description;
    qDebug() << "\tProvider:" << provider;
    qDebug() << "\tL2CAP protocol service multiplexer:" << psm;
    qDebug() << "\tRFCOMM server channel:" << channel;

    LogTrace(QStringLiteral("Discovered service on = %1,%2 ").arg(deviceName, addressText), Q_FUNC_INFO,
             LOG_INDENT);
    LogTrace(QStringLiteral("\tService name:%1").arg(serviceName), Q_FUNC_INFO, LOG_INDENT);
    LogTrace(QStringLiteral("\tDescription:%1").arg(description), Q_FUNC_INFO, LOG_INDENT);
    LogTrace(QStringLiteral("\tProvider:%1").arg(provider), Q_FUNC_INFO, LOG_INDENT);
    LogTrace(QStringLiteral("\tL2CAP protocol service multiplexer:%1").arg(psm), Q_FUNC_INFO, LOG_INDENT);
    LogTrace(QStringLiteral("\tRFCOMM server channel:%1").arg(channel), Q_FUNC_INFO, LOG_INDENT);

    // A service from a device already in m_ServiceMap replaces that entry and ends the call, so
    // pairing is looked up only for addresses not yet in the map.
    for (auto it = m_ServiceMap.begin(); it != m_ServiceMap.end(); ++it) {
        if (it.value().device().address() == address) {
            it.value() = serviceInfo;
            LogTrace("return", Q_FUNC_INFO, LOG_INDENT);
            return;
        }
    }

    // For an address not in the map, the pairing status is read and logged, and the call ends.
    const QBluetoothLocalDevice::Pairing pairing = m_pLocalDevice->pairingStatus(address);
    // AuthorizedPaired also counts as paired; authorized is true only for that one state.
    const bool paired = pairing == QBluetoothLocalDevice::Paired || pairing == QBluetoothLocalDevice::AuthorizedPaired;
    const bool authorized = pairing == QBluetoothLocalDevice::AuthorizedPaired;
    LogTrace(QStringLiteral("deviceAddress:%1 deviceName:%2 serviceName:%3 isPaired:%4 APaired:%5")
                 .arg(addressText, deviceName, serviceName, paired ? QStringLiteral("ON") : QStringLiteral("OFF"),
                      authorized ? QStringLiteral("ON") : QStringLiteral("OFF")),
             Q_FUNC_INFO, LOG_INDENT);
}
