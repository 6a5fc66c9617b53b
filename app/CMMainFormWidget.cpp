/*
 * Builds the main window: a tab bar beside a stacked layout of screens (live view, thumbnail list,
 * single image, settings menu, view-folder and connection settings, Bluetooth send). All the
 * screens share one CMTcpConnectionApl, and the thumbnail and image screens share one image list.
 * Screens ask to switch through their changedFormEvent signals, which all lead to ChangeForm.
 * ChangeForm stops or releases the browser's listing, holds or starts the connection around the
 * connection settings screen, and picks the screen; SelectTab keeps indicators and checked buttons
 * in step. Initialize must follow construction to build the screens and wire them. The window also
 * follows its screen's geometry, turns Esc into a back press, asks before closing while work is
 * under way, and can be brought to the front.
 */
#include "app/CMMainFormWidget.h"

#include "ui_CMMainFormWidget.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMResourceDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMLiveSession.h"
#include "device/CMTcpConnectionApl.h"
#include "screens/bluetooth/CMBluetoothMainWidget.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/browser/ImageViewWidget.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/live/CMMainWidget.h"
#include "screens/settings/ConnectSetting.h"
#include "screens/settings/SettingMenu.h"
#include "screens/settings/ViewFolderSetting.h"
#include "ui/CMAccessibleNames.h"
#include "ui/CMScale.h"
#include "ui/CMTapGuard.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QScreen>
#include <QStackedLayout>
#include <QWindow>
#include <QX11Info>

namespace
{
// Tab buttons draw only their icons: no background, no border and no focus outline.
const QString WINDOW_STYLE =
    QStringLiteral("QPushButton{background-color: Transparent; border: 0px solid;}QPushButton:focus {outline: 0;}");
const QString MENU_BAR_STYLE = QStringLiteral("QFrame { background-color: rgb(65, 65, 65); }");
// Colour of a tab's lit indicator strip. The dark colour has alpha 0, so a dark strip is fully
// transparent.
const QColor INDICATOR_LIT(208, 224, 110, 255);
const QColor INDICATOR_DARK(0, 0, 0, 0);
const int TAB_BUTTON_DP = 60;
const int TAB_ICON_DP = 48;
// Delay in ms handed to every connection start and reconnect this widget asks for.
const int FIRST_CONNECT_DELAY_MSEC = 10;

// A function-local static, so the table exists on first use. The constructor fills it.
QMap<int, QString>& WidgetIDNames()
{
    static QMap<int, QString> names;
    return names;
}
}

CMMainFormWidget::CMMainFormWidget(QWidget* parent)
    : CMBaseWidget(parent)
    , ui(new Ui::CMMainFormWidget)
{
    ui->setupUi(this);
    // Watches taps from the first on.
    CMTapGuard::Instance();
    // Only the main tab's strip starts lit, before any screen exists.
    SetIndicator(ui->frameMain, true);
    SetIndicator(ui->frameVemraStrage, false);
    SetIndicator(ui->frameLocalStrage, false);
    SetIndicator(ui->frameSetting, false);
    SetIndicator(ui->frameMinimum, false);
    SetIndicator(ui->frameExit, false);
    m_iSelectTabID = 0;

    // Names used only in the debug and log output of ChangeForm and OnClickBtn. Every instance
    // writes the same values again.
    QMap<int, QString>& names = WidgetIDNames();
    names[WIDGET_MAIN] = QStringLiteral("WIDGET_MAIN");
    names[WIDGET_THUMBNAIL_APL] = QStringLiteral("WIDGET_THUMBNAIL_APL");
    names[WIDGET_IMAGE] = QStringLiteral("WIDGET_IMAGE");
    names[WIDGET_SETTING] = QStringLiteral("WIDGET_SETTING");
    names[WIDGET_VIEW_FOLDER_SETTING] = QStringLiteral("WIDGET_VIEW_FOLDER_SETTING");
    names[WIDGET_CONNECT_SETTING] = QStringLiteral("WIDGET_CONNECT_SETTING");
    names[WIDGET_BLUETOOTH_SEND] = QStringLiteral("WIDGET_BLUETOOTH_SEND");
    names[WIDGET_THUMBNAIL_VEMRA] = QStringLiteral("WIDGET_THUMBNAIL_VEMRA");
    names[WIDGET_IMAGE_TO_THUMBNAIL] = QStringLiteral("WIDGET_IMAGE_TO_THUMBNAIL");
    names[WIDGET_MINIMUM] = QStringLiteral("WIDGET_MINIMUM");
    names[WIDGET_EXIT] = QStringLiteral("WIDGET_EXIT");
    names[EN_WIDGET_ID_MAX] = QStringLiteral("EN_WIDGET_ID_MAX");
}

CMMainFormWidget::~CMMainFormWidget()
{
    // Signal connections go first, so no slot can run on a member that is already deleted.
    WatchScreen(nullptr);
    disconnect(m_ScreenChangedConnection);
    SignalSlotDisconnect();
    delete m_pSettingMenu;
    m_pSettingMenu = nullptr;
    delete m_pViewFolderSetting;
    m_pViewFolderSetting = nullptr;
    delete m_pConnectSetting;
    m_pConnectSetting = nullptr;
    delete m_pThumbViewWidget;
    m_pThumbViewWidget = nullptr;
    delete m_pImageViewWidget;
    m_pImageViewWidget = nullptr;
    delete m_pMainWidget;
    m_pMainWidget = nullptr;
    delete m_pLiveSession;
    m_pLiveSession = nullptr;
    // The connection is deleted only after the screens and the live session that were handed it.
    delete m_pTcpSocket;
    m_pTcpSocket = nullptr;
    LogTrace("Delete m_pTcpSocket", "virtual CMMainFormWidget::~CMMainFormWidget()", LOG_INDENT);
    delete m_pMessageDialog;
    m_pMessageDialog = nullptr;
    delete ui;
    ui = nullptr;
}

QString CMMainFormWidget::WidgetIDName(int id)
{
    // operator[] adds an unknown id with an empty name, so an id missing from the table prints as
    // empty.
    return WidgetIDNames()[id];
}

QWidget* CMMainFormWidget::CurrentScreen() const
{
    // Null until Initialize has built the layout.
    return m_pStackedLayout != nullptr ? m_pStackedLayout->currentWidget() : nullptr;
}

// boundedTo keeps the smaller value of each dimension. If the default were 1280x800 and 1024x768
// were available, the minimum would be 1024x768. An empty size keeps the default.
QSize CMMainFormWidget::MinimumSizeFor(const QSize& available)
{
    // On a smaller screen the tab bar's Minimise and Exit must stay on it.
    return available.isEmpty() ? DEF_MAIN_WINDOW_MIN_SIZE : DEF_MAIN_WINDOW_MIN_SIZE.boundedTo(available);
}

void CMMainFormWidget::Initialize()
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    // screen() can be null before the window is placed; the default minimum then applies.
    const QScreen* const shownOn = screen();
    setMinimumSize(MinimumSizeFor(shownOn != nullptr ? shownOn->availableGeometry().size() : QSize()));

    // One connection object serves every screen, so it must exist before the live session and the
    // screens that take it.
    m_pTcpSocket = new CMTcpConnectionApl(this);

    // The stack sits in the form's horizontal layout next to the tab bar. Only the widget set with
    // setCurrentWidget shows.
    m_pStackedLayout = new QStackedLayout();
    ui->hlMainFormWidget->addLayout(m_pStackedLayout, 0);

    // The live session wraps the connection for the live screen. The thumbnail and image screens
    // get the same m_lstImageData by pointer, so both see one list.
    m_pLiveSession = new CMLiveSession(m_pTcpSocket, this);
    m_pMainWidget = new CMMainWidget(this, m_pLiveSession);
    m_pThumbViewWidget = new ThumbViewWidget(this, m_pTcpSocket, &m_lstImageData);
    m_pImageViewWidget = new ImageViewWidget(this, m_pTcpSocket, &m_lstImageData);
    m_pStackedLayout->addWidget(m_pMainWidget);
    m_pStackedLayout->addWidget(m_pThumbViewWidget);
    m_pStackedLayout->addWidget(m_pImageViewWidget);
    m_pSettingMenu = new SettingMenu(this, m_pTcpSocket);
    m_pStackedLayout->addWidget(m_pSettingMenu);
    m_pViewFolderSetting = new ViewFolderSetting(this, m_pTcpSocket);
    m_pStackedLayout->addWidget(m_pViewFolderSetting);
    m_pConnectSetting = new ConnectSetting(this, m_pTcpSocket);
    m_pStackedLayout->addWidget(m_pConnectSetting);
    m_pBluetoothMainWidget = new CMBluetoothMainWidget(this);
    m_pStackedLayout->addWidget(m_pBluetoothMainWidget);

    // Maps a tab id to its button. Only ids in this map can become m_iSelectTabID in SelectTab.
    m_mapTabButton.clear();
    m_mapTabButton.insert(WIDGET_MAIN, ui->btnMain);
    m_mapTabButton.insert(WIDGET_THUMBNAIL_VEMRA, ui->btnVemraStrage);
    m_mapTabButton.insert(WIDGET_THUMBNAIL_APL, ui->btnLocalStrage);
    m_mapTabButton.insert(WIDGET_SETTING, ui->btnSetting);
    m_mapTabButton.insert(WIDGET_MINIMUM, ui->btnMinimum);
    m_mapTabButton.insert(WIDGET_EXIT, ui->btnExit);

    // Signals are wired only now that every screen exists.
    SignalSlotConnect();
    ApplyTabBarStyle();
    CMAccessibleNames::Apply(this);

    // "0.0.0.0" (an emptied address) or text that does not parse is no address.
    const QString address = GetSelectedConnectionIPAddress();
    // Without a unit address, the window opens on the connection settings screen with the setting
    // tab lit, and no connection is asked for. Otherwise it opens on the live screen and asks for
    // a first connection.
    if (!CMTcpConnectionApl::IsUnitAddress(address)) {
        if (!address.isEmpty()) {
            // Said once here; the tries made after the connection settings
            // say it once more at most.
            LogWarn(QStringLiteral("No unit address: %1").arg(CMLogText::Escape(address, 64)), Q_FUNC_INFO,
                    LOG_INDENT);
        }
        ChangeForm(WIDGET_CONNECT_SETTING);
        SelectTab(WIDGET_SETTING);
    } else {
        ChangeForm(WIDGET_MAIN);
        SelectTab(WIDGET_MAIN);
        emit TCPConnectStartEvent(FIRST_CONNECT_DELAY_MSEC);
    }
    setVisible(true);
}

QString CMMainFormWidget::GetSelectedConnectionIPAddress() const
{
    CMStatusManager* status = CMStatusManager::GetInstance();
    // Only connection numbers 1 to 3 give an address. Any other number, or a missing value (read
    // as 0), gives an empty string.
    switch (status->GetValue(STATUS_SELECT_CONNECT_NO).toInt()) {
    case 1: return status->GetValue(STATUS_CONNECTION1_IP_ADDRESS).toString();
    case 2: return status->GetValue(STATUS_CONNECTION2_IP_ADDRESS).toString();
    case 3: return status->GetValue(STATUS_CONNECTION3_IP_ADDRESS).toString();
    default: return QString();
    }
}

void CMMainFormWidget::SignalSlotConnect()
{
    // Disconnects first, so a second call does not double each connection.
    SignalSlotDisconnect();
    // Each handle is kept so SignalSlotDisconnect can undo exactly these. SettingMenu's
    // ReConnectRequested is passed on as TCPReConnectEvent, which ends in OnReConnect.
    m_Connections = {
        connect(m_pMainWidget, &CMMainWidget::changedFormEvent, this, &CMMainFormWidget::ChangeForm),
        connect(m_pThumbViewWidget, &ThumbViewWidget::changedFormEvent, this, &CMMainFormWidget::ChangeForm),
        connect(m_pThumbViewWidget, &ThumbViewWidget::CompleteDeleteFileEvent, this,
                &CMMainFormWidget::OnCompleteDeleteFile),
        connect(m_pThumbViewWidget, &ThumbViewWidget::RowsRemovedEvent, this, &CMMainFormWidget::OnListRowsRemoved),
        connect(m_pImageViewWidget, &ImageViewWidget::changedFormEvent, this, &CMMainFormWidget::ChangeForm),
        connect(m_pImageViewWidget, &ImageViewWidget::DeleteThumbFileEvent, this, &CMMainFormWidget::OnDeleteThumbFile),
        connect(m_pImageViewWidget, &ImageViewWidget::changedDisplayImageEvent, this,
                &CMMainFormWidget::OnChangedDisplayImage),
        connect(m_pSettingMenu, &SettingMenu::changedFormEvent, this, &CMMainFormWidget::ChangeForm),
        connect(m_pSettingMenu, &SettingMenu::ReConnectRequested, this, &CMMainFormWidget::TCPReConnectEvent),
        connect(m_pViewFolderSetting, &ViewFolderSetting::changedFormEvent, this, &CMMainFormWidget::ChangeForm),
        connect(m_pConnectSetting, &ConnectSetting::changedFormEvent, this, &CMMainFormWidget::ChangeForm),
        connect(m_pBluetoothMainWidget, &CMBluetoothMainWidget::changedFormEvent, this, &CMMainFormWidget::ChangeForm),
        connect(this, &CMMainFormWidget::TCPConnectStartEvent, m_pMainWidget, &CMMainWidget::OnConnectStart),
        connect(this, &CMMainFormWidget::TCPDisconnectEvent, m_pMainWidget, &CMMainWidget::OnDisconnect),
        connect(this, &CMMainFormWidget::TCPReConnectEvent, this, &CMMainFormWidget::OnReConnect),
        connect(m_pTcpSocket, &CMTcpConnectionApl::TCPDisconnectEvent, this, &CMMainFormWidget::OnTCPDisconnect),
        connect(m_pMainWidget, &CMMainWidget::CaptureAwaitedEvent, this, &CMMainFormWidget::UpdateExitQuestion),
        // A screen shown by a tap does not take that tap's second half.
        connect(m_pStackedLayout, &QStackedLayout::currentChanged, this,
                [this](int index) { CMTapGuard::Instance()->ScreenShown(m_pStackedLayout->widget(index)); }),
    };
}

void CMMainFormWidget::SignalSlotDisconnect()
{
    for (const QMetaObject::Connection& connection : qAsConst(m_Connections)) {
        disconnect(connection);
    }
    m_Connections.clear();
}

// The order matters. The browser is stopped, and released if the new screen is not one of its own.
// The connection settings screen holds the tries, disconnects and returns early. Leaving that
// screen starts a connection before the new screen is picked.
void CMMainFormWidget::ChangeForm(int widgetID)
{
    qDebug().noquote() << "       ChangeForm" << WidgetIDName(widgetID);

    // Leaving the single image tells the thumbnail list that no image is shown any more (-1).
    if (m_pThumbViewWidget != nullptr && m_iCurrentWidgetID == WIDGET_IMAGE && widgetID != WIDGET_IMAGE) {
        m_pThumbViewWidget->OnDisplayedImageChanged(-1);
    }

    if (m_pThumbViewWidget != nullptr) {
        m_pThumbViewWidget->StopTimer();
        // The file listing goes on only while the last selected tab is WIDGET_THUMBNAIL_VEMRA.
        if (m_iSelectTabID != WIDGET_THUMBNAIL_VEMRA) {
            m_pThumbViewWidget->StopGetFileList();
        }
        // Only the browser's own screens use its listing; the others let its
        // thumbnails go (a return to the browser lists again).
        const bool browsing = widgetID == WIDGET_THUMBNAIL_APL || widgetID == WIDGET_THUMBNAIL_VEMRA ||
                              widgetID == WIDGET_IMAGE || widgetID == WIDGET_BLUETOOTH_SEND ||
                              widgetID == WIDGET_IMAGE_TO_THUMBNAIL;
        if (!browsing) {
            m_pThumbViewWidget->ReleaseList();
        }
    }

    if (widgetID == WIDGET_CONNECT_SETTING) {
        if (m_pLiveSession != nullptr) {
            // Before that screen shows, the live session's tries are held, release events for
            // error groups 1 and 2 are posted, and the disconnect is signalled.
            m_pLiveSession->HoldTries();
        }
        CMStatusManager* status = CMStatusManager::GetInstance();
        status->SetValueNotify(STATUS_EVENT_ERROR_GROUP_RELEASE_EVENT, 1);
        status->SetValueNotify(STATUS_EVENT_ERROR_GROUP_RELEASE_EVENT, 2);
        emit TCPDisconnectEvent();
        if (m_pStackedLayout != nullptr) {
            m_pStackedLayout->setCurrentWidget(m_pConnectSetting);
        }
        m_iCurrentWidgetID = widgetID;
        return;
    }
    // Leaving the connection settings, for any screen, starts a connection with the settings as
    // they now stand.
    if (m_iCurrentWidgetID == WIDGET_CONNECT_SETTING) {
        emit TCPConnectStartEvent(FIRST_CONNECT_DELAY_MSEC);
    }

    QWidget* screen = nullptr;
    switch (widgetID) {
    case WIDGET_MAIN:
        screen = m_pMainWidget;
        break;
    case WIDGET_THUMBNAIL_APL:
    case WIDGET_THUMBNAIL_VEMRA:
        // The storage chosen is stored; WIDGET_IMAGE reads it back, so the image screen refreshes
        // from the same source.
        CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, widgetID, false);
        // The list restarts at its first file and starts listing the storage that widgetID names.
        m_pThumbViewWidget->setActivedFile(0);
        m_pThumbViewWidget->StartGetFileList(widgetID);
        screen = m_pThumbViewWidget;
        break;
    case WIDGET_IMAGE:
        // The image screen gets the storage first and then the list's active file, and thumbnail
        // reading resumes.
        m_pImageViewWidget->Refresh(
            CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID).toInt());
        m_pImageViewWidget->SetDisplayFile(m_pThumbViewWidget->getActivedFile());
        m_pThumbViewWidget->OnStartReadThumbnail();
        screen = m_pImageViewWidget;
        break;
    case WIDGET_SETTING:
        screen = m_pSettingMenu;
        break;
    case WIDGET_VIEW_FOLDER_SETTING:
        screen = m_pViewFolderSetting;
        break;
    case WIDGET_BLUETOOTH_SEND:
        screen = m_pBluetoothMainWidget;
        break;
    case WIDGET_IMAGE_TO_THUMBNAIL:
        // On the way back from one image, the selection is cleared and the list's active file
        // becomes the image last shown.
        m_pThumbViewWidget->ClearSelection();
        m_pThumbViewWidget->OnStartReadThumbnail();
        m_pThumbViewWidget->setActivedFile(m_pImageViewWidget->GetCurrentIndex());
        screen = m_pThumbViewWidget;
        break;
    // WIDGET_MINIMUM, WIDGET_EXIT and unknown ids change no screen, but are still recorded as
    // current.
    default:
        break;
    }
    if (screen != nullptr && m_pStackedLayout != nullptr) {
        m_pStackedLayout->setCurrentWidget(screen);
    }
    m_iCurrentWidgetID = widgetID;
}

// A storage tab pressed on the single image or Bluetooth screen: the same tab returns to the list
// at the viewed picture (WIDGET_IMAGE_TO_THUMBNAIL), and the other tab opens its own listing.
// WIDGET_IMAGE_TO_THUMBNAIL has no tab button, so the last SelectTab with widgetID relights and
// reselects the tab.
void CMMainFormWidget::OnClickBtn(EN_WIDGET_ID widgetID, bool isForceChange)
{
    LogInfo(QStringLiteral("[OP] widgetID = %1").arg(static_cast<int>(widgetID)),
            "void CMMainFormWidget::OnClickBtn(EN_WIDGET_ID, bool)", LOG_INDENT);
    qDebug().noquote() << "   OnClickBtn OnClickBtn OnClickBtn " + WidgetIDName(widgetID);

    const bool storageTab = widgetID == WIDGET_THUMBNAIL_APL || widgetID == WIDGET_THUMBNAIL_VEMRA;
    if (storageTab && (m_iCurrentWidgetID == WIDGET_IMAGE || m_iCurrentWidgetID == WIDGET_BLUETOOTH_SEND)) {
        const int target = widgetID == m_iSelectTabID ? int(WIDGET_IMAGE_TO_THUMBNAIL) : int(widgetID);
        SelectTab(target);
        ChangeForm(target);
        SelectTab(widgetID);
        return;
    }
    // Pressing the tab already selected only redraws its indicator. The setting tab is forced, so
    // it always goes back to the settings menu, even from a settings sub-screen.
    if (widgetID == m_iSelectTabID && !isForceChange) {
        SelectTab(widgetID);
        return;
    }
    SelectTab(widgetID);
    ChangeForm(widgetID);
    SelectTab(widgetID);
}

void CMMainFormWidget::on_btnMain_clicked()
{
    OnClickBtn(WIDGET_MAIN, false);
}

void CMMainFormWidget::on_btnLocalStrage_clicked()
{
    OnClickBtn(WIDGET_THUMBNAIL_APL, false);
}

void CMMainFormWidget::on_btnVemraStrage_clicked()
{
    OnClickBtn(WIDGET_THUMBNAIL_VEMRA, false);
}

void CMMainFormWidget::on_btnSetting_clicked()
{
    OnClickBtn(WIDGET_SETTING, true);
}

void CMMainFormWidget::on_btnMinimum_clicked()
{
    // Full screen is kept with the minimised state: a restore through the
    // task bar or Alt+Tab brings the window back full screen, as after the
    // window manager's own minimise.
    setWindowState(windowState() | Qt::WindowMinimized);
}

void CMMainFormWidget::on_btnExit_clicked()
{
    LogInfo("[OP]", "void CMMainFormWidget::on_btnExit_clicked()", LOG_INDENT);
    // The exit strip stays lit while the question is open. OnMsgBoxBtnClicked lights the selected
    // tab again on either answer.
    SetIndicator(ui->frameExit, true);
    SetIndicator(ui->frameMain, false);
    SetIndicator(ui->frameVemraStrage, false);
    SetIndicator(ui->frameLocalStrage, false);
    SetIndicator(ui->frameSetting, false);
    ShowExitQuestion();
}

void CMMainFormWidget::ShowExitQuestion()
{
    // A dialog left over from an earlier question is dropped, and a new one is made each time.
    if (m_pMessageDialog != nullptr) {
        disconnect(m_pMessageDialog, &CMMessageDialog::OnButtonClickedEvent, this,
                   &CMMainFormWidget::OnMsgBoxBtnClicked);
        delete m_pMessageDialog;
        m_pMessageDialog = nullptr;
    }
    m_pMessageDialog = new CMMessageDialog(this);
    connect(m_pMessageDialog, &CMMessageDialog::OnButtonClickedEvent, this, &CMMainFormWidget::OnMsgBoxBtnClicked);
    // Every download dialog's ResultChanged updates the open question. UniqueConnection keeps a
    // repeated question from connecting the same dialog twice.
    const QList<CMDownloadDialog*> downloads = findChildren<CMDownloadDialog*>();
    for (const CMDownloadDialog* dialog : downloads) {
        connect(dialog, &CMDownloadDialog::ResultChanged, this, &CMMainFormWidget::UpdateExitQuestion,
                Qt::UniqueConnection);
    }
    // The text depends on the work under way at this moment; UpdateExitQuestion keeps it current
    // afterwards.
    m_pMessageDialog->ShowMessage(0, ExitQuestion(), QStringLiteral("Exit"), 0, BUTTON_TYPE_OK | BUTTON_TYPE_CANCEL);
}

void CMMainFormWidget::UpdateExitQuestion()
{
    // Nothing is done once the question is hidden. The text is set only when it changed, so the
    // log gets one line per change.
    if (m_pMessageDialog == nullptr || m_pMessageDialog->isHidden()) {
        return;
    }
    const QString question = ExitQuestion();
    if (question != m_pMessageDialog->Message()) {
        LogTrace(QStringLiteral("Exit question now: %1").arg(CMLogText::Escape(question)),
                 "void CMMainFormWidget::UpdateExitQuestion()", LOG_INDENT);
        m_pMessageDialog->SetMessage(question);
    }
}

QString CMMainFormWidget::ExitQuestion() const
{
    QString lost;
    // At most one download line, however many downloads run, then the capture line, then the
    // question. Example: a running download plus an awaited capture give three lines.
    const QList<CMDownloadDialog*> downloads = findChildren<CMDownloadDialog*>();
    for (const CMDownloadDialog* dialog : downloads) {
        if (dialog->ResultCode() == CMDownloadDialog::RESULT_RUNNING) {
            lost += QStringLiteral("The download under way will stop.\n");
            break;
        }
    }
    // Also a capture past its time-out whose late answer may still come.
    if (m_pMainWidget != nullptr && m_pMainWidget->IsCaptureAwaited()) {
        lost += QStringLiteral("The capture under way will be lost.\n");
    }
    return lost + QStringLiteral("Do you want to exit the application ?");
}

void CMMainFormWidget::OnMsgBoxBtnClicked(int ID, CMMessageDialog::EN_BUTTON_TYPE enbtn)
{
    LogInfo(QStringLiteral("[OP] ID =%1 enbtn = %2").arg(ID).arg(static_cast<int>(enbtn)),
            "void CMMainFormWidget::OnMsgBoxBtnClicked(int, CMMessageDialog::EN_BUTTON_TYPE)", LOG_INDENT);
    // Disconnected at once, so further clicks on this dialog no longer reach this slot.
    if (m_pMessageDialog != nullptr) {
        disconnect(m_pMessageDialog, &CMMessageDialog::OnButtonClickedEvent, this,
                   &CMMainFormWidget::OnMsgBoxBtnClicked);
    }
    // On OK every thumbnail operation stops, and m_bExitConfirmed lets closeEvent close without
    // asking again.
    if (enbtn == CMMessageDialog::EN_BUTTON_OK) {
        if (m_pThumbViewWidget != nullptr) {
            m_pThumbViewWidget->StopAll();
        }
        m_bExitConfirmed = true;
        close();
    }
    // After either answer, the indicators show the selected tab again in place of exit.
    DarkenAllIndicators();
    LightTabIndicator(m_iSelectTabID);
}

void CMMainFormWidget::OnApplicationStateChanged(Qt::ApplicationState state)
{
    static const char* const signature = "void CMMainFormWidget::OnApplicationStateChanged(Qt::ApplicationState)";
    qDebug().noquote() << "State = " + QString::fromLatin1(QMetaEnum::fromType<Qt::ApplicationState>().valueToKey(state));
    // Suspended disconnects the live screen. Active reconnects, unless the connection settings
    // screen is current or the connection is still up.
    switch (state) {
    case Qt::ApplicationSuspended:
        LogTrace("Qt::ApplicationSuspended", signature, LOG_INDENT);
        qDebug() << "  State [Suspended] ";
        if (m_pMainWidget != nullptr) {
            m_pMainWidget->OnDisconnect();
        }
        break;
    case Qt::ApplicationHidden:
        LogTrace("Qt::ApplicationHidden", signature, LOG_INDENT);
        qDebug() << "  State [Hidden] ";
        break;
    case Qt::ApplicationInactive:
        LogTrace("Qt::ApplicationInactive", signature, LOG_INDENT);
        qDebug() << "  State [Inactive] ";
        break;
    case Qt::ApplicationActive:
        LogTrace("Qt::ApplicationActive", signature, LOG_INDENT);
        qDebug() << "  State [Active] ";
        if (m_pTcpSocket != nullptr && m_iCurrentWidgetID != WIDGET_CONNECT_SETTING && !m_pTcpSocket->IsConnected()) {
            qDebug() << "  TCPConnectStartEvent ";
            emit TCPConnectStartEvent(FIRST_CONNECT_DELAY_MSEC);
        }
        break;
    }
}

void CMMainFormWidget::OnTCPDisconnect()
{
    if (m_pMainWidget != nullptr) {
        m_pMainWidget->OnDisconnect();
    }
}

void CMMainFormWidget::OnReConnect()
{
    if (m_pMainWidget != nullptr) {
        m_pMainWidget->OnReconnect(FIRST_CONNECT_DELAY_MSEC);
    }
}

void CMMainFormWidget::OnDeleteThumbFile(QWidget* parent, int no, QString fileName)
{
    m_pThumbViewWidget->ConfirmDelete(parent, no, fileName);
}

void CMMainFormWidget::OnChangedDisplayImage(int index)
{
    // The list learns which image shows and reads that image's thumbnail.
    m_pThumbViewWidget->OnDisplayedImageChanged(index);
    m_pThumbViewWidget->ReadThumbnail(index);
}

void CMMainFormWidget::OnCompleteDeleteFile(bool result, int no, QString fileName)
{
    LogInfo(QStringLiteral("result = %1,no=%2,filename=%3")
                .arg(QString::number(result ? 1 : 0), QString::number(no), CMLogText::Escape(fileName)),
            "void CMMainFormWidget::OnCompleteDeleteFile(bool, int, QString)", LOG_INDENT);
    // The removal ends off the GUI thread, perhaps after the picture was
    // left: only a single image still showing it, from the local pictures
    // (the unit's may hold the same name), moves on to the next. That is
    // now at the picture's own place, which rows removed since the delete
    // was asked moved (no is where it was then).
    if (result && CurrentScreen() == m_pImageViewWidget &&
        m_pImageViewWidget->SourceWidgetID() == WIDGET_THUMBNAIL_APL && m_pImageViewWidget->IsShowing(fileName)) {
        m_pImageViewWidget->OnUpdateThumb(m_pImageViewWidget->GetCurrentIndex());
    }
}

void CMMainFormWidget::OnListRowsRemoved()
{
    // Its index would now name another picture (or none): the picture's
    // own row is looked up by its key. One deleted itself has none; the end
    // of its delete moves on.
    if (CurrentScreen() != m_pImageViewWidget || m_pImageViewWidget->SourceWidgetID() != WIDGET_THUMBNAIL_APL ||
        m_pImageViewWidget->CurrentFileName().isEmpty()) {
        return;
    }
    // RowOfKey gives -1 once the key is gone from the list; the image screen is then left as it
    // is.
    const int row = m_pThumbViewWidget->RowOfKey(m_pImageViewWidget->CurrentKey());
    if (row >= 0) {
        m_pImageViewWidget->FollowShownPicture(row);
    }
}

void CMMainFormWidget::keyReleaseEvent(QKeyEvent* event)
{
    QWidget::keyReleaseEvent(event);
}

void CMMainFormWidget::keyPressEvent(QKeyEvent* event)
{
    // Esc leaves a screen that has a way back, as its back button does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && CurrentScreen() != nullptr) {
        // Screens name their back button either way. The first visible, enabled one is clicked,
        // and the key goes no further.
        for (const char* name : {"btnBack", "m_btnBack"}) {
            auto* back = CurrentScreen()->findChild<QAbstractButton*>(QLatin1String(name));
            if (back != nullptr && back->isVisible() && back->isEnabled()) {
                back->click();
                event->accept();
                return;
            }
        }
    }
    // Other keys, and Esc with no usable back button, go to the base class.
    CMBaseWidget::keyPressEvent(event);
}

void CMMainFormWidget::showEvent(QShowEvent* event)
{
    Q_UNUSED(event);
    setVisible(true);
    // From the first show on, the window follows its screen: a screen that
    // shrinks, turns or is swapped for another monitor.
    if (!m_ScreenChangedConnection && windowHandle() != nullptr) {
        // Connected only once: the connection is valid afterwards, so later shows skip this. The
        // window handle is only checked for here, once the window shows.
        m_ScreenChangedConnection = connect(windowHandle(), &QWindow::screenChanged, this, &CMMainFormWidget::WatchScreen);
        WatchScreen(windowHandle()->screen());
    }
}

void CMMainFormWidget::WatchScreen(QScreen* shownOn)
{
    // Connections to the previous screen are dropped before the new one is watched.
    for (const QMetaObject::Connection& connection : qAsConst(m_ScreenConnections)) {
        disconnect(connection);
    }
    m_ScreenConnections.clear();
    // A null screen, as the destructor passes, only drops the old connections.
    if (shownOn == nullptr) {
        return;
    }
    // Orientation is reported only for the orientations asked for.
    shownOn->setOrientationUpdateMask(Qt::PortraitOrientation | Qt::LandscapeOrientation |
                                      Qt::InvertedPortraitOrientation | Qt::InvertedLandscapeOrientation);
    m_ScreenConnections = {
        connect(shownOn, &QScreen::geometryChanged, this, &CMMainFormWidget::FitToScreen),
        connect(shownOn, &QScreen::availableGeometryChanged, this, &CMMainFormWidget::FitToScreen),
        connect(shownOn, &QScreen::orientationChanged, this, &CMMainFormWidget::FitToScreen),
    };
    // Fitted at once, since the new screen may differ from the old one already.
    FitToScreen();
}

void CMMainFormWidget::FitToScreen()
{
    const QScreen* const shownOn = screen();
    if (shownOn == nullptr) {
        return;
    }
    const QRect geometry = shownOn->geometry();
    // The minimum is set only when it changed, which also limits the log to one line per change.
    const QSize minimum = MinimumSizeFor(shownOn->availableGeometry().size());
    if (minimum != minimumSize()) {
        LogInfo(QStringLiteral("Screen %1x%2 at %3,%4 (available %5x%6): window minimum %7x%8")
                    .arg(geometry.width())
                    .arg(geometry.height())
                    .arg(geometry.x())
                    .arg(geometry.y())
                    .arg(shownOn->availableGeometry().width())
                    .arg(shownOn->availableGeometry().height())
                    .arg(minimum.width())
                    .arg(minimum.height()),
                "void CMMainFormWidget::FitToScreen()", LOG_INDENT);
        setMinimumSize(minimum);
    }
    // A window manager resizes a full-screen window itself; without one,
    // nothing else would.
    if ((windowState() & Qt::WindowFullScreen) && !(windowState() & Qt::WindowMinimized) && this->geometry() != geometry) {
        setGeometry(geometry);
    }
}

// A window-manager close (Alt+F4) while a download or a capture is under
// way asks first, as the exit tab does; otherwise it closes at once.
void CMMainFormWidget::closeEvent(QCloseEvent* event)
{
    // m_bExitConfirmed is set by the exit question's OK, so the close that follows is not stopped
    // here again.
    if (!m_bExitConfirmed && IsWorkUnderWay()) {
        LogInfo("[OP] Close while a download or a capture is under way: asked first",
                "void CMMainFormWidget::closeEvent(QCloseEvent*)", LOG_INDENT);
        event->ignore();
        on_btnExit_clicked();
        return;
    }
    CMBaseWidget::closeEvent(event);
    // WindowClosed is emitted only when the base class left the event accepted.
    if (event->isAccepted()) {
        emit WindowClosed();
    }
}

bool CMMainFormWidget::IsWorkUnderWay() const
{
    // The same tests ExitQuestion makes: an awaited capture, or any download dialog still
    // RESULT_RUNNING.
    if (m_pMainWidget != nullptr && m_pMainWidget->IsCaptureAwaited()) {
        return true;
    }
    const QList<CMDownloadDialog*> downloads = findChildren<CMDownloadDialog*>();
    for (const CMDownloadDialog* dialog : downloads) {
        if (dialog->ResultCode() == CMDownloadDialog::RESULT_RUNNING) {
            return true;
        }
    }
    return false;
}

void CMMainFormWidget::BringToFront()
{
    LogInfo(QStringLiteral("Window brought to the front by a second start%1")
                .arg(isMinimized() ? QStringLiteral(" (was minimised)") : QString()),
            "void CMMainFormWidget::BringToFront()", LOG_INDENT);
    // Minimised is cleared and full screen plus active are set, whatever the state was. show and
    // raise put the window on top before it is activated.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen | Qt::WindowActive);
    show();
    raise();
    // Asked for by a start the user just made: the activation carries the
    // server's present time, not that of this window's last input, which a
    // window manager that prevents focus stealing (xfwm4) takes as too old
    // to move the keyboard focus.
    if (QX11Info::isPlatformX11()) {
        // getTimestamp asks the X server for its present time. Both application times are set to
        // it before activateWindow.
        const unsigned long now = QX11Info::getTimestamp();
        QX11Info::setAppTime(now);
        QX11Info::setAppUserTime(now);
    }
    activateWindow();
}

void CMMainFormWidget::SetIndicator(QFrame* frame, bool lit)
{
    // The colour goes over as four integer channels; INDICATOR_DARK's alpha of 0 leaves the strip
    // transparent.
    const QColor& c = lit ? INDICATOR_LIT : INDICATOR_DARK;
    CMScale::SetFrameBackgroundColor(frame, c.red(), c.green(), c.blue(), c.alpha());
}

void CMMainFormWidget::DarkenAllIndicators()
{
    for (QFrame* frame : {ui->frameMain, ui->frameVemraStrage, ui->frameLocalStrage, ui->frameSetting,
                          ui->frameMinimum, ui->frameExit}) {
        SetIndicator(frame, false);
    }
}

// Unlike SelectTab, lights only the four screen tabs and changes neither the buttons nor
// m_iSelectTabID.
void CMMainFormWidget::LightTabIndicator(int id)
{
    switch (id) {
    case WIDGET_MAIN: SetIndicator(ui->frameMain, true); break;
    case WIDGET_THUMBNAIL_APL: SetIndicator(ui->frameLocalStrage, true); break;
    case WIDGET_SETTING: SetIndicator(ui->frameSetting, true); break;
    case WIDGET_THUMBNAIL_VEMRA: SetIndicator(ui->frameVemraStrage, true); break;
    default: break;
    }
}

void CMMainFormWidget::SelectTab(int id)
{
    DarkenAllIndicators();
    // Sub-screens light their parent tab: Bluetooth send lights local storage, and both setting
    // screens light setting.
    switch (id) {
    case WIDGET_MAIN:
        SetIndicator(ui->frameMain, true);
        break;
    case WIDGET_THUMBNAIL_APL:
    case WIDGET_BLUETOOTH_SEND:
        SetIndicator(ui->frameLocalStrage, true);
        break;
    case WIDGET_SETTING:
    case WIDGET_VIEW_FOLDER_SETTING:
    case WIDGET_CONNECT_SETTING:
        SetIndicator(ui->frameSetting, true);
        break;
    case WIDGET_THUMBNAIL_VEMRA:
        SetIndicator(ui->frameVemraStrage, true);
        break;
    case WIDGET_EXIT:
        SetIndicator(ui->frameExit, true);
        break;
    default:
        break;
    }
    // Only ids with a tab button change the checked button and m_iSelectTabID.
    // WIDGET_CONNECT_SETTING lights the setting strip but keeps the old selection.
    if (m_mapTabButton.contains(id)) {
        for (QAbstractButton* button : qAsConst(m_mapTabButton)) {
            button->setChecked(false);
        }
        m_mapTabButton.value(id)->setChecked(true);
        m_iSelectTabID = id;
    }
}

void CMMainFormWidget::ApplyTabBarStyle()
{
    setStyleSheet(WINDOW_STYLE);
    ui->frameMenuBar->setStyleSheet(MENU_BAR_STYLE);
    // Sizes are given in dp and scaled by CMScale: the bar is 80 dp wide and each indicator strip
    // 4 dp.
    CMScale::SetFixedWidthDp(ui->frameMenuBar, 80);
    CMScale::ChangeSpacerHeightDp(ui->vsHighTop, 32);
    CMScale::ChangeSpacerSizeDp(ui->hsMainLead, 4);
    for (QSpacerItem* lead : {ui->hsVemraStrageLead, ui->hsLocalStrageLead, ui->hsSettingLead, ui->hsMinimumLead,
                              ui->hsExitLead}) {
        // Each tab's lead spacer copies the main tab's, so all tabs line up.
        CMScale::CopySpacerHeight(lead, ui->hsMainLead);
    }
    for (QFrame* frame : {ui->frameMain, ui->frameVemraStrage, ui->frameLocalStrage, ui->frameSetting,
                          ui->frameMinimum, ui->frameExit}) {
        CMScale::SetFixedWidthDp(frame, 4);
    }
    // The four screen tabs show a yellow icon while checked and a plain one otherwise. Minimise
    // and Exit have a single icon each.
    const struct
    {
        QPushButton* button;
        QString on;
        QString off;
    } checkable[] = {
        {ui->btnMain, IMG_TAB_MAIN_WIDGET_YELLOW, IMG_TAB_MAIN_WIDGET},
        {ui->btnVemraStrage, IMG_TAB_VEMRA_STORAGE_YELLOW, IMG_TAB_VEMRA_STORAGE},
        {ui->btnLocalStrage, IMG_TAB_LOCAL_STORAGE_YELLOW, IMG_TAB_LOCAL_STORAGE},
        {ui->btnSetting, IMG_TAB_SETTING_YELLOW, IMG_TAB_SETTING},
    };
    for (const auto& tab : checkable) {
        CMScale::SetButtonStyleMargin(tab.button, TAB_BUTTON_DP, TAB_ICON_DP, false);
        CMScale::SetButtonIconOnOff(tab.button, tab.on, tab.off, true);
    }
    CMScale::SetButtonStyleMargin(ui->btnMinimum, TAB_BUTTON_DP, TAB_ICON_DP, false);
    CMScale::SetButtonIcon(ui->btnMinimum, IMG_TAB_MIN, true);
    CMScale::SetButtonStyleMargin(ui->btnExit, TAB_BUTTON_DP, TAB_ICON_DP, false);
    CMScale::SetButtonIcon(ui->btnExit, IMG_TAB_EXIT, true);
    CMScale::ChangeSpacerHeightDp(ui->vsLowMiddle, 32);
    CMScale::ChangeSpacerHeightDp(ui->vsLowBottom, 32);
}
