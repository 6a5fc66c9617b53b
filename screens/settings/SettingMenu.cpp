/*
 * Shows the settings overview: the selected connection, the record-format, overlay and live-speed
 * toggles, and the version information of the viewer, the unit and the camera. Each toggle click
 * restyles its pair of buttons and writes the choice to CMStatusManager. A live-speed change also
 * emits ReConnectRequested. showEvent replays the stored choices through the same click handlers,
 * with m_bRestoring set so that replaying does not request a reconnect. While the widget is
 * visible, a timer polls the connection for unit and camera information. OnRecvInformation shows
 * or hides the information rows depending on whether each answer is empty.
 */
#include "screens/settings/SettingMenu.h"

#include "ui_SettingMenu.h"

#include "core/CMCommonDef.h"
#include "core/CMDisplayText.h"
#include "core/CMLog.h"
#include "core/CMResourceDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMLogText.h"
#include "device/CMTcpConnectionApl.h"
#include "ui/CMScale.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QTimer>

namespace
{
// These templates hold [16dp] and [6dp] placeholders that InitStyleSheet fills once, at
// construction.
const QString BASE_STYLE_ON = QStringLiteral(
    "QWidget {  background-color: rgba( 208 , 224 , 110 , 0.5 );  border: 0px solid rgba( 0 , 0 , 0 , 0 );  "
    "border-radius:[16dp]px;}");
const QString BASE_STYLE_OFF = QStringLiteral(
    "QWidget {  background-color: rgba( 153 , 153 , 153 , 0.2 );  border: 0px solid rgba( 0 , 0 , 0 , 0 );  "
    "border-radius:[16dp]px;}");
const QString BUTTON_STYLE_ON = QStringLiteral(
    "QPushButton {  background-color: rgba(0,0,0,0);}QPushButton:checked {  Margin: [6dp]px 0px [6dp]px 0px;  "
    "background-color: rgba(208, 224, 110, 1 );  border: 0px solid rgba( 0 , 0 , 0 , 0 );  border-radius:[16dp]px;}");
const QString BUTTON_STYLE_OFF = QStringLiteral(
    "QPushButton {  background-color: rgba(0,0,0,0);}QPushButton:checked {  Margin: [6dp]px 0px [6dp]px 0px;  "
    "background-color: rgba( 241 , 241 , 241 , 1 );  border: 0px solid rgba( 0 , 0 , 0 , 0 );  "
    "border-radius:[16dp]px;}");
// Placeholder texts for information that has not arrived or is absent.
const QString NO_CAMERA = QStringLiteral("No camera");
const QString NO_VERSION = QStringLiteral("-.-.-.-");
const QString NO_SELECT = QStringLiteral("No Select");

}

SettingMenu::SettingMenu(QWidget* parent, CMTcpConnectionApl* connection)
    : CMBaseWidget(parent)
{
    // m_bRestoring is set only during showEvent's replay of stored settings; StoreLiveSpeed checks
    // it.
    m_bRestoring = false;
    m_pUi = new Ui::SettingMenu;
    m_pUi->setupUi(this);
    // The constructor's interval applies only if the timer is started without one; showEvent
    // starts it with INFO_POLL_FIRST_MSEC instead.
    m_pInfoTimer = new QTimer(this);
    m_pInfoTimer->setInterval(INFO_POLL_MSEC);
    m_pTcpConnection = connection;
    // SignalSlotConnect needs both m_pUi and m_pInfoTimer, so it comes after both are created.
    SignalSlotConnect();
    InitStyleSheet();
    ApplyLayout();
}

SettingMenu::~SettingMenu()
{
    // Signals are cut before the timer and UI go away, so no poll tick or information answer can
    // reach them.
    SignalSlotDisconnect();
    delete m_pInfoTimer;
    m_pInfoTimer = nullptr;
    delete m_pUi;
    m_pUi = nullptr;
}

void SettingMenu::SetTcpConnection(CMTcpConnectionApl* connection)
{
    m_pTcpConnection = connection;
    SignalSlotConnect();
}

void SettingMenu::SignalSlotConnect()
{
    // Clearing first keeps a second call from SetTcpConnection from delivering each answer twice.
    SignalSlotDisconnect();
    if (m_pTcpConnection != nullptr) {
        m_Connections << connect(m_pTcpConnection, &CMTcpConnectionApl::RecvInformationRes, this,
                                 &SettingMenu::OnRecvInformation);
    }
    // A release anywhere on either row acts like a click on that row's arrow button.
    m_Connections << connect(m_pUi->ConnectSettingWidget, &CMWidget::OnMouseReleaseEvent, this,
                             &SettingMenu::on_btnConnectSetting_clicked)
                  << connect(m_pUi->ViewFolderSettingWidget, &CMWidget::OnMouseReleaseEvent, this,
                             &SettingMenu::on_btnViewFolderSetting_clicked)
                  << connect(m_pInfoTimer, &QTimer::timeout, this, &SettingMenu::OnTimeout);
}

void SettingMenu::SignalSlotDisconnect()
{
    for (const QMetaObject::Connection& connection : qAsConst(m_Connections)) {
        disconnect(connection);
    }
    m_Connections.clear();
}

void SettingMenu::InitStyleSheet()
{
    // The 16 dp value is scaled on the X axis and the 6 dp value on the Y axis; the 6 dp value
    // fills the vertical margins of checked buttons.
    const QString px16 = QString::number(CMScale::DpToPxX(16));
    const QString px6 = QString::number(CMScale::DpToPxY(6));
    // Each template is copied before the replace, so the file-level constants stay unfilled.
    const auto fill = [&](const QString& style) {
        return QString(style).replace(QStringLiteral("[16dp]"), px16).replace(QStringLiteral("[6dp]"), px6);
    };
    m_strBaseStyleOn = fill(BASE_STYLE_ON);
    m_strBaseStyleOff = fill(BASE_STYLE_OFF);
    m_strButtonStyleOn = fill(BUTTON_STYLE_ON);
    m_strButtonStyleOff = fill(BUTTON_STYLE_OFF);
}

void SettingMenu::ApplyLayout()
{
    Ui::SettingMenu* ui = m_pUi;
    CMScale::SetBackgroundColor(this, 236, 239, 240, 255);
    CMScale::MarginZero(this);
    CMScale::ChangeSpacerHeightDp(ui->vsSettingMenuBottom, 24);

    CMScale::SetFixedHeightDp(ui->lblTitle, 48);
    CMScale::SetFrameBackgroundColor(ui->lblTitle, 30, 30, 30, 255);
    CMScale::SetTextColor(ui->lblTitle, 244, 244, 244, 255);
    CMScale::SetFontSize(ui->lblTitle, 20, false);
    ui->lblTitle->setAlignment(Qt::AlignCenter);

    // Connection row
    CMScale::SetContentsMarginsDp(ui->ConnectSettingWidget, 0, 12, 0, 12);
    CMScale::ChangeSpacerSizeDp(ui->hsConnectSettingL, 24);
    CMScale::ChangeSpacerSizeDp(ui->hsConnectSettingM, 32);
    CMScale::ChangeSpacerSizeDp(ui->hsConnectSettingR, 24);
    CMScale::SetFontSize(ui->lblConnectSetting, 20, false);
    CMScale::SetFrameBackgroundColor(ui->lblConnectSetting, 255, 255, 255, 0);
    CMScale::SetFontSize(ui->lblConnection, 20, false);
    CMScale::CopyBackgroundColor(ui->lblConnection, ui->lblConnectSetting);
    for (QPushButton* button : {ui->btnConnectSetting, ui->btnViewFolderSetting}) {
        CMScale::SetButtonStyleMargin(button, 60, 48, false);
        CMScale::SetButtonIcon(button, IMG_ARROW_RIGHT_BLACK, true);
    }

    // Lines
    CMScale::ChangeSpacerSizeDp(ui->hsLine1L, 16);
    CMScale::CopySpacerHeight(ui->hsLine1R, ui->hsLine1L);
    for (QSpacerItem* spacer : {ui->hsLine2L, ui->hsLine3L, ui->hsLine4L}) {
        CMScale::CopySpacerHeight(spacer, ui->hsLine1L);
    }
    for (QSpacerItem* spacer : {ui->hsLine2R, ui->hsLine3R, ui->hsLine4R}) {
        CMScale::CopySpacerHeight(spacer, ui->hsLine1R);
    }
    CMScale::SetFixedHeightDp(ui->lineLine1, 2);
    CMScale::SetBackgroundColor(ui->lineLine1, 55, 71, 79, 76);
    for (QWidget* line : {ui->lineLine2, ui->lineLine3, ui->lineLine4}) {
        CMScale::SetFixedHeightDp(line, 2);
        CMScale::CopyBackgroundColor(line, ui->lineLine1);
    }

    // Folder row
    CMScale::SetContentsMarginsDp(ui->ViewFolderSettingWidget, 0, 12, 0, 12);
    CMScale::ChangeSpacerSizeDp(ui->hsViewFolderSettingL, 24);
    CMScale::ChangeSpacerSizeDp(ui->hsViewFolderSettingR, 24);

    // Section and caption labels
    for (QLabel* label : {ui->lblViewFolderSetting, ui->lblRecSetting, ui->lblRecordType, ui->lblOverlay,
                          ui->lblLiveSetting, ui->lblLiveSpeed, ui->lblInformation}) {
        CMScale::SetFontSize(label, 20, false);
        CMScale::CopyBackgroundColor(label, ui->lblConnectSetting);
    }

    // Record, live and information blocks
    CMScale::ChangeSpacerHeightDp(ui->vsRecSettingTop, 24);
    CMScale::ChangeSpacerSizeDp(ui->hsRecSetting, 24);
    CMScale::ChangeSpacerHeightDp(ui->vsRecSettingBottom, 120);
    CMScale::ChangeSpacerHeightDp(ui->vsRecSettingRTop, 62);
    CMScale::ChangeSpacerHeightDp(ui->vsLiveSettingTop, 24);
    CMScale::ChangeSpacerSizeDp(ui->hsLiveSetting, 24);
    CMScale::ChangeSpacerHeightDp(ui->vsLiveSettingRTop, 62);
    CMScale::ChangeSpacerHeightDp(ui->vsInformationTop, 24);
    CMScale::ChangeSpacerSizeDp(ui->hsInformation, 24);
    CMScale::ChangeSpacerSizeDp(ui->hsInformationMiddle, 24);
    CMScale::ChangeSpacerHeightDp(ui->vsInformationRTop, 63);
    CMScale::ChangeSpacerSizeDp(ui->hsInformationRight, 24);
    CMScale::ChangeSpacerHeightDp(ui->vsGridRow1, 22);
    CMScale::ChangeSpacerHeightDp(ui->vsGridRow3, 22);
    // The captions of the toggles sit at the top of their rows.
    ui->hlRecordType->setAlignment(ui->vlRecordType, Qt::AlignTop);
    ui->hlOverlay->setAlignment(ui->vlOverlay, Qt::AlignTop);
    ui->hlLiveSpeed->setAlignment(ui->vlLiveSpeed, Qt::AlignTop);
    for (QSpacerItem* spacer : {ui->vsRecordType, ui->vsOverlay, ui->vsLiveSpeed}) {
        CMScale::ChangeSpacerHeightDp(spacer, 10);
    }
    for (QSpacerItem* spacer : {ui->hsRecordTypeGap, ui->hsOverlayGap, ui->hsLiveSpeedGap}) {
        CMScale::ChangeSpacerSizeDp(spacer, 32);
    }
    for (QSpacerItem* spacer : {ui->hsRecordTypeRight, ui->hsOverlayRight, ui->hsLiveSpeedRight}) {
        CMScale::ChangeSpacerSizeDp(spacer, 24);
    }

    // Toggles: the base label lowest, the two buttons above it.
    const struct
    {
        QWidget* widget;
        int height;
        QLabel* base;
        QPushButton* left;
        QPushButton* right;
    } toggles[] = {
        {ui->widgetRecType, 48, ui->lblRecTypeBase, ui->btnTiff, ui->btnJpeg},
        {ui->widgetOverlay, 58, ui->lblOverlayBase, ui->btnOff, ui->btnOn},
        {ui->widgetLiveSpeed, 58, ui->lblLiveSpeedBase, ui->btnHigh, ui->btnLow},
    };
    for (const auto& toggle : toggles) {
        // Every toggle is 120 dp wide: a 32 dp base 6 dp from the top, with two 56×44 dp buttons
        // on top of it.
        CMScale::SetFixedSizeDp(toggle.widget, 120, toggle.height);
        CMScale::CopyBackgroundColor(toggle.widget, ui->lblConnectSetting);
        CMScale::SetFixedSizeDp(toggle.base, 120, 32);
        toggle.base->move(CMScale::DpToPxX(0), CMScale::DpToPxY(6));
        for (QPushButton* button : {toggle.left, toggle.right}) {
            CMScale::SetFixedSizeDp(button, 56, 44);
            CMScale::SetFontSize(button, 16, false);
        }
        // The buttons sit at x 1 and x 63. The left one ends at 57, leaving a 6 dp gap, and the
        // right one ends at 119, inside the 120 dp base.
        toggle.left->move(CMScale::DpToPxX(1), CMScale::DpToPxY(0));
        toggle.right->move(CMScale::DpToPxX(63), CMScale::DpToPxY(0));
        // The base is sent to the bottom and the buttons raised, so the buttons receive the taps.
        toggle.base->lower();
        toggle.left->raise();
        toggle.right->raise();
    }

    // Information grid and notice
    for (QLabel* label : {ui->lblKXM9ViewerVer1, ui->lblKXM9ViewerVer2, ui->lblKXM9ViewerVerValue, ui->lblKXM9Ver1,
                          ui->lblKXM9Ver2, ui->lblKXM9VerValue, ui->lblCameraName, ui->lblCamera2, ui->lblCameraVer,
                          ui->lblCopyright}) {
        CMScale::SetFontSize(label, 16, false);
        CMScale::CopyBackgroundColor(label, ui->lblConnectSetting);
    }
    // Texts that come from the unit or the settings are never rich text.
    for (QLabel* label : {ui->lblConnection, ui->lblKXM9ViewerVerValue, ui->lblKXM9VerValue, ui->lblCameraName,
                          ui->lblCameraVer}) {
        // Plain-text format keeps markup in names or version strings from being rendered.
        label->setTextFormat(Qt::PlainText);
    }
}

// ---- navigation

void SettingMenu::on_btnConnectSetting_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    // The form change is only emitted; another receiver performs the switch.
    emit changedFormEvent(WIDGET_CONNECT_SETTING);
}

void SettingMenu::on_btnViewFolderSetting_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    emit changedFormEvent(WIDGET_VIEW_FOLDER_SETTING);
}

// ---- toggles

void SettingMenu::SetButtonShadow(QPushButton* button, bool selected)
{
    // The button owns the effect; installing a new one deletes the old.
    auto* effect = new QGraphicsDropShadowEffect(button);
    // Only the selected button gets a nonzero last value for its shadow.
    CMScale::SetShadowEffect(button, effect, QColor(0, 0, 0, 30), 0, 0, selected ? 2 : 0);
}

void SettingMenu::SetToggle(QLabel* base, const QString& baseStyle, const QString& buttonStyle,
                            QPushButton* checked, QPushButton* unchecked)
{
    // Both buttons share one style, and only the :checked rule differs on screen, so the check
    // state below decides which button looks selected.
    base->setStyleSheet(baseStyle);
    checked->setStyleSheet(buttonStyle);
    unchecked->setStyleSheet(buttonStyle);
    checked->setChecked(true);
    unchecked->setChecked(false);
    SetButtonShadow(checked, true);
    SetButtonShadow(unchecked, false);
}

void SettingMenu::on_btnTiff_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    SetToggle(m_pUi->lblRecTypeBase, m_strBaseStyleOn, m_strButtonStyleOn, m_pUi->btnTiff, m_pUi->btnJpeg);
    // These handlers also run from showEvent, so restoring a stored value writes it back
    // unchanged.
    CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE, FORMAT_TIFF, false);
}

void SettingMenu::on_btnJpeg_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    SetToggle(m_pUi->lblRecTypeBase, m_strBaseStyleOn, m_strButtonStyleOn, m_pUi->btnJpeg, m_pUi->btnTiff);
    CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE, FORMAT_JPEG, false);
}

void SettingMenu::on_btnOff_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    // Overlay off is the only choice that uses the grey styles; every other choice uses the green
    // ones.
    SetToggle(m_pUi->lblOverlayBase, m_strBaseStyleOff, m_strButtonStyleOff, m_pUi->btnOff, m_pUi->btnOn);
    CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_OVERLAY, false, false);
}

void SettingMenu::on_btnOn_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    SetToggle(m_pUi->lblOverlayBase, m_strBaseStyleOn, m_strButtonStyleOn, m_pUi->btnOn, m_pUi->btnOff);
    CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_OVERLAY, true, false);
}

void SettingMenu::on_btnHigh_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    SetToggle(m_pUi->lblLiveSpeedBase, m_strBaseStyleOn, m_strButtonStyleOn, m_pUi->btnHigh, m_pUi->btnLow);
    // STATUS_LIVE_SPEED true means low speed, so high stores false.
    StoreLiveSpeed(false);
}

void SettingMenu::on_btnLow_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    SetToggle(m_pUi->lblLiveSpeedBase, m_strBaseStyleOn, m_strButtonStyleOn, m_pUi->btnLow, m_pUi->btnHigh);
    StoreLiveSpeed(true);
}

void SettingMenu::StoreLiveSpeed(bool low)
{
    CMStatusManager::GetInstance()->SetValue(STATUS_LIVE_SPEED, low, false);
    // While showEvent replays the stored speed, the value is written but no reconnect is
    // requested.
    if (m_bRestoring) {
        return;
    }
    emit ReConnectRequested();
}

// ---- showing and the information poll

void SettingMenu::showEvent(QShowEvent* event)
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    CMBaseWidget::showEvent(event);
    // Set before the replay below so that the live-speed handlers skip ReConnectRequested.
    m_bRestoring = true;
    CMStatusManager* status = CMStatusManager::GetInstance();

    QString connectionName = NO_SELECT;
    // Connection numbers other than 1 to 3 leave the "No Select" text.
    switch (status->GetValue(STATUS_SELECT_CONNECT_NO).toInt()) {
    case 1: connectionName = status->GetValue(STATUS_CONNECTION1_NAME).toString(); break;
    case 2: connectionName = status->GetValue(STATUS_CONNECTION2_NAME).toString(); break;
    case 3: connectionName = status->GetValue(STATUS_CONNECTION3_NAME).toString(); break;
    default: break;
    }
    // Long connection names are cut to MAX_INFO_LENGTH characters.
    m_pUi->lblConnection->setText(CMDisplayText::Head(connectionName, MAX_INFO_LENGTH));

    const QString format = status->GetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE).toString();
    // A format that is neither JPEG nor TIFF leaves the record-type toggle as it was.
    if (format == FORMAT_JPEG) {
        on_btnJpeg_clicked();
    } else if (format == FORMAT_TIFF) {
        on_btnTiff_clicked();
    }
    if (status->GetValue(STATUS_SELECT_OVERLAY).toBool()) {
        on_btnOn_clicked();
    } else {
        on_btnOff_clicked();
    }
    if (status->GetValue(STATUS_LIVE_SPEED).toBool()) {
        on_btnLow_clicked();
    } else {
        on_btnHigh_clicked();
    }

    // The unit and camera rows start hidden on each show; only non-empty answers reveal them.
    for (QWidget* w : {static_cast<QWidget*>(m_pUi->lblKXM9Ver1), static_cast<QWidget*>(m_pUi->lblKXM9Ver2),
                       static_cast<QWidget*>(m_pUi->lblKXM9VerValue), static_cast<QWidget*>(m_pUi->lblCameraName),
                       static_cast<QWidget*>(m_pUi->lblCamera2), static_cast<QWidget*>(m_pUi->lblCameraVer)}) {
        w->hide();
    }
    m_pUi->lblKXM9ViewerVerValue->setText(NO_VERSION);
    m_pUi->lblKXM9VerValue->setText(NO_VERSION);
    m_pUi->lblCameraVer->setText(NO_VERSION);
    m_pUi->lblCameraName->setText(NO_CAMERA);
    m_bRestoring = false;
    // The viewer's own version comes from the application, not from the unit.
    m_pUi->lblKXM9ViewerVerValue->setText(QCoreApplication::applicationVersion());

    // Cleared so that camera answers arriving before this show's first poll request no camera
    // version.
    m_bCameraVerWanted = false;
    // Polls once at once, and then on the timer.
    OnTimeout();
    // The first tick comes after INFO_POLL_FIRST_MSEC; an authenticated tick switches the interval
    // to INFO_POLL_MSEC.
    m_pInfoTimer->start(INFO_POLL_FIRST_MSEC);
}

void SettingMenu::hideEvent(QHideEvent* event)
{
    CMBaseWidget::hideEvent(event);
    // Polling runs only while the menu is visible.
    m_pInfoTimer->stop();
    m_bCameraVerWanted = false;
}

void SettingMenu::OnTimeout()
{
    // Without a connection the rows keep what showEvent set.
    if (m_pTcpConnection == nullptr) {
        return;
    }
    if (m_pTcpConnection->GetAuthentication()) {
        // Until the connection is authenticated, ticks keep the first interval set in showEvent.
        m_pInfoTimer->setInterval(INFO_POLL_MSEC);
        m_pTcpConnection->SendInformationReq(VERSION_UNIT);
        m_pTcpConnection->SendInformationReq(VERSION_CAMERA_STATE);
        // Allows one camera version request when a camera answer arrives (see OnRecvInformation).
        m_bCameraVerWanted = true;
    } else {
        // Empty answers are fed in directly, which hides the unit and camera rows while not
        // authenticated.
        OnRecvInformation(VERSION_UNIT, QString());
        OnRecvInformation(VERSION_CAMERA_STATE, QString());
    }
}

void SettingMenu::OnRecvInformation(QString strRequest, QString strInformation)
{
    // Answers that arrive while the menu is hidden are dropped.
    if (!isVisible()) {
        return;
    }
    // Only the warning uses the full length; every label gets the cut text below.
    if (strInformation.size() > MAX_INFO_LENGTH) {
        LogWarn(QStringLiteral("Information cut to %1 characters: %2").arg(MAX_INFO_LENGTH).arg(
                    CMLogText::Escape(strInformation, MAX_INFO_LENGTH)),
                Q_FUNC_INFO, LOG_INDENT);
    }
    const QString shown = CMDisplayText::Head(strInformation, MAX_INFO_LENGTH);
    Ui::SettingMenu* ui = m_pUi;
    if (strRequest == VERSION_UNIT) {
        // An empty unit answer hides the whole unit version row.
        if (strInformation.size() >= 1) {
            ui->lblKXM9VerValue->setText(shown);
            ui->lblKXM9Ver1->show();
            ui->lblKXM9Ver2->show();
            ui->lblKXM9VerValue->show();
        } else {
            ui->lblKXM9Ver1->hide();
            ui->lblKXM9Ver2->hide();
            ui->lblKXM9VerValue->hide();
        }
    } else if (strRequest == VERSION_CAMERA_STATE) {
        // A non-empty camera-state answer is shown as the camera name.
        if (strInformation.size() >= 1) {
            ui->lblCameraName->setText(shown);
            ui->lblCameraName->show();
            ui->lblCamera2->show();
            // One version request per poll step, however many camera
            // answers come: an answer never starts a stream of requests.
            if (m_pTcpConnection != nullptr && m_bCameraVerWanted) {
                m_bCameraVerWanted = false;
                m_pTcpConnection->SendInformationReq(VERSION_CAMERA);
            }
        } else {
            // An empty camera answer also resets the name and version, so a later show does not
            // display stale values.
            ui->lblCameraName->hide();
            ui->lblCamera2->hide();
            ui->lblCameraVer->hide();
            ui->lblCameraName->setText(NO_CAMERA);
            ui->lblCameraVer->setText(NO_VERSION);
        }
    } else if (strRequest == VERSION_CAMERA) {
        // Any version answer is shown, even an empty one.
        ui->lblCameraVer->setText(shown);
        ui->lblCameraVer->show();
    }
}
