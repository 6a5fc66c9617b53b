/*
 * Settings screen for three connections, each with a name, IP address, user ID and password.
 * showEvent loads every field from CMStatusManager into the edits and m_FieldText. Each edit then
 * passes through TextEdited, which drops characters above Latin-1 from user IDs and passwords,
 * logs without the secret text and writes the value back; leaving an IP field formats it and
 * confirms the address, and leaving any field closes the touch keyboard. Choosing a connection
 * stores its 1-based number and confirms its address, while ShowTrustNotes swaps IP captions for
 * red notes and TestConnection asks before sending a password for a flagged connection. Entering a
 * field launches the touch keyboard and swaps the blocks above it for fillers; a 200 ms monitor
 * shows them again once the keyboard closes, and FitCaptions keeps rows, field areas and fillers
 * tall enough for wrapped notes.
 */
#include "screens/settings/ConnectSetting.h"

#include "ui_ConnectSetting.h"

#include "core/CMCommonDef.h"
#include "core/CMDisplayText.h"
#include "core/CMLog.h"
#include "core/CMPrivateFolder.h"
#include "core/CMResourceDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "core/CMLogText.h"
#include "platform/CMTouchKeyboard.h"
#include "screens/settings/ConnectTest.h"
#include "ui/CMDragScroll.h"
#include "ui/CMMessageDialog.h"
#include "ui/CMScale.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>

namespace
{
// Program passed to the keyboard's Launch in SWKBOn.
const QString KEYBOARD_PROGRAM_PATH =
    QStringLiteral("C:\\Program Files\\Common Files\\microsoft shared\\ink\\TabTip.exe");
// Class of the top-level window that SWKBOn maximizes, OnMonitoring watches and SWKBOff closes.
const QString KEYBOARD_WINDOW_CLASS = QStringLiteral("IPTip_Main_Window");
// Polling period of OnMonitoring while the keyboard is up.
const int MONITORING_INTERVAL_MSEC = 200;
// SWKBOn looks for the keyboard window at most 20 times with a 100 ms sleep between tries, so it
// can block the UI thread for about 2 s before it starts the monitor anyway.
const int KEYBOARD_FIND_TRIES = 20;
const int KEYBOARD_FIND_WAIT_MSEC = 100;
// Handed to ConnectTest at construction.
const int CONNECT_TEST_SPACER_DP = 80;
// Fixed height of each field caption in ApplyStyle, and the one-line base height that FitCaptions
// grows from.
const int CAPTION_HEIGHT_DP = 19;
// Base height of each connection's field area; FitCaptions adds the extra caption lines to it.
const int FIELD_AREA_HEIGHT_DP = 174;

// The keyboard window has been seen enabled and visible since monitoring began.
bool s_bKeyboardShown = false;
// The platform's lack of a touch keyboard has been logged.
bool s_bNoKeyboardLogged = false;

// Status keys indexed [field][connection] in the same field order as LineEdit and Caption (name,
// IP, user ID, password), so StatusKey maps a field on screen to its stored value.
const QString FIELD_KEYS[4][3] = {
    {STATUS_CONNECTION1_NAME, STATUS_CONNECTION2_NAME, STATUS_CONNECTION3_NAME},
    {STATUS_CONNECTION1_IP_ADDRESS, STATUS_CONNECTION2_IP_ADDRESS, STATUS_CONNECTION3_IP_ADDRESS},
    {STATUS_CONNECTION1_USER_ID, STATUS_CONNECTION2_USER_ID, STATUS_CONNECTION3_USER_ID},
    {STATUS_CONNECTION1_PASSWORD, STATUS_CONNECTION2_PASSWORD, STATUS_CONNECTION3_PASSWORD},
};

// A caption's text height at a width, wrapped. Not QLabel::heightForWidth:
// it is never below the caption's minimum height, which is what the fit
// sets, so each fit would undo the one before and the layout never settle.
int CaptionTextHeight(const QLabel* caption, int width)
{
    const QMargins margins = caption->contentsMargins();
    // Usable width: contents margins, margin() on both sides and any positive indent are taken
    // off, then clamped to 1 so a narrow caption still gets a positive rectangle.
    const int inner = width - margins.left() - margins.right() - 2 * caption->margin() - qMax(0, caption->indent());
    // Height 100000 leaves the height unbounded; FitCaptions also passes a width of 100000 to get
    // the one-line height of the same text.
    return caption->fontMetrics()
        .boundingRect(QRect(0, 0, qMax(1, inner), 100000), int(Qt::TextWordWrap | caption->alignment()), caption->text())
        .height();
}
}

// Replaces the IP caption, in red, while the connection's address is not confirmed; it takes
// precedence over PASSWORD_ELSEWHERE_NOTE.
const QString ConnectSetting::UNTRUSTED_NOTE = QStringLiteral("Check this address: the settings file was not trusted");
// %1 is what PasswordSavedElsewhere returns for the connection, passed through CMDisplayText::Head
// with 64.
const QString ConnectSetting::PASSWORD_ELSEWHERE_NOTE = QStringLiteral("Check this address: password saved for %1");
// Asked by AskBeforeTest; %1 is the IP field text passed through Head with 64, on its own line.
const QString ConnectSetting::TEST_QUESTION = QStringLiteral("Send the stored password to\n%1 ?");

// Shown below the header whenever the stored selection lies outside 1..CONNECTION_COUNT.
const QString ConnectSetting::NO_CONNECTION_GUIDE =
    QStringLiteral("No connection chosen: press the round button of a connection and enter the unit's IP Address, "
                   "User ID and Password");

// %1 is the trust folder with the home directory written as ~, %2 the command from
// CMPrivateFolder::CloseCommand.
const QString ConnectSetting::FOLDER_OPEN_GUIDE =
    QStringLiteral("Settings file not trusted: other users can write to %1. Close it with:  %2");

// Shown in red in place of a user ID or password caption after TextEdited drops a character above
// U+00FF.
const QString ConnectSetting::CHARSET_NOTE =
    QStringLiteral("The unit takes Latin-1 only: a-z, 0-9, \u00E9, \u00DF, ...");

// Builds the form with every block shown; the trust notes and the folder guide are set only once
// showEvent calls ShowTrustNotes.
ConnectSetting::ConnectSetting(QWidget* parent, CMTcpConnectionApl* connection)
    : CMBaseWidget(parent)
{
    // The test dialog is created with the screen's parent, not with this widget; the destructor
    // deletes it explicitly.
    m_pConnectTest = new ConnectTest(parent, connection, CONNECT_TEST_SPACER_DP);
    m_pUi = new Ui::ConnectSetting;
    m_pUi->setupUi(this);
    // Platform keyboard by default; SetTouchKeyboard can replace it later.
    m_pKeyboard = CMTouchKeyboard::CreatePlatformKeyboard();

    m_MonitoringTimer.setInterval(MONITORING_INTERVAL_MSEC);
    CMScale::MarginZero(this);
    // SignalSlotConnect uses m_pConnectTest and m_pUi, so it must come after both are created.
    SignalSlotConnect();
    ApplyStyle();
    // Starts with every connection block shown.
    ConnectionScroll(1);

    m_pGuide = new QLabel(NO_CONNECTION_GUIDE, this);
    m_pGuide->setObjectName(QStringLiteral("lblGuide"));
    m_pGuide->setWordWrap(true);
    CMScale::SetFontSize(m_pGuide, 14, false);
    CMScale::SetTextColor(m_pGuide, 208, 224, 110, 255);
    CMScale::SetContentsMarginsDp(m_pGuide, 24, 4, 24, 8);
    // The guide goes in at index 1 of the screen's layout and the folder guide at index 2, right
    // after it.
    m_pUi->vlConnectSetting->insertWidget(1, m_pGuide);
    m_pFolderGuide = new QLabel(this);
    m_pFolderGuide->setObjectName(QStringLiteral("lblFolderGuide"));
    m_pFolderGuide->setWordWrap(true);
    m_pFolderGuide->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CMScale::SetFontSize(m_pFolderGuide, 14, false);
    CMScale::SetTextColor(m_pFolderGuide, 239, 154, 154, 255);
    CMScale::SetContentsMarginsDp(m_pFolderGuide, 24, 4, 24, 8);
    // Stays hidden until ShowTrustNotes finds a close command.
    m_pFolderGuide->hide();
    m_pUi->vlConnectSetting->insertWidget(2, m_pFolderGuide);
    // m_pGuide must exist before this call, which dereferences it.
    ShowGuide();

    // Tab follows the reading order: each connection's choice and test,
    // then its fields row by row (name, IP address; user ID, password).
    QPushButton* const choices[CONNECTION_COUNT] = {m_pUi->btnConnection1, m_pUi->btnConnection2,
                                                     m_pUi->btnConnection3};
    QPushButton* const tests[CONNECTION_COUNT] = {m_pUi->btnConnectTest1, m_pUi->btnConnectTest2,
                                                   m_pUi->btnConnectTest3};
    // The scroll area follows the focus; it takes none itself. It has no
    // scroll bars: a finger drags it.
    m_pUi->scrollArea->setFocusPolicy(Qt::NoFocus);
    CMDragScroll::Attach(m_pUi->scrollArea);
    // The chain starts at the back button and links each widget to the one before: back, choice 1,
    // test 1, name 1, IP 1, user ID 1, password 1, choice 2, and so on.
    QWidget* previous = m_pUi->btnBack;
    for (int connection = 0; connection < CONNECTION_COUNT; ++connection) {
        QList<QWidget*> chain{choices[connection], tests[connection]};
        for (int field = 0; field < FIELD_COUNT; ++field) {
            // LineEdit yields the fields in FIELD order: name, IP, user ID, password.
            chain << LineEdit(field, connection);
        }
        for (QWidget* next : qAsConst(chain)) {
            QWidget::setTabOrder(previous, next);
            previous = next;
        }
    }
}

ConnectSetting::~ConnectSetting()
{
    // Disconnecting first keeps signals raised during teardown from reaching slots that use m_pUi
    // or m_pConnectTest.
    SignalSlotDisconnect();
    m_MonitoringTimer.stop();
    if (m_pConnectTest != nullptr) {
        delete m_pConnectTest;
        m_pConnectTest = nullptr;
    }
    // m_pUi is owned here; after it is cleared, FitCaptions returns at once if a resize still
    // reaches the filter.
    delete m_pUi;
    m_pUi = nullptr;
}

bool ConnectSetting::IsKeyboardShown()
{
    // The flag is file-wide, shared by every ConnectSetting, and set and cleared only by
    // OnMonitoring.
    return s_bKeyboardShown;
}

void ConnectSetting::SetTouchKeyboard(std::unique_ptr<CMTouchKeyboard> keyboard)
{
    // A null keyboard puts the platform keyboard back instead of leaving m_pKeyboard empty, since
    // SWKBOn, SWKBOff, OnMonitoring and EnterField call it without a check.
    m_pKeyboard = keyboard ? std::move(keyboard) : CMTouchKeyboard::CreatePlatformKeyboard();
}

CMLineEdit* ConnectSetting::LineEdit(int field, int connection) const
{
    // Rows are fields and columns connections, matching FIELD_KEYS and Caption.
    CMLineEdit* const edits[FIELD_COUNT][CONNECTION_COUNT] = {
        {m_pUi->txtName1, m_pUi->txtName2, m_pUi->txtName3},
        {m_pUi->txtIP1, m_pUi->txtIP2, m_pUi->txtIP3},
        {m_pUi->txtUserID1, m_pUi->txtUserID2, m_pUi->txtUserID3},
        {m_pUi->txtPassword1, m_pUi->txtPassword2, m_pUi->txtPassword3},
    };
    // Out-of-range indexes give nullptr; the callers in this file pass loop indexes or a slot's
    // fixed 0..2 and use the result without a check.
    if (field < 0 || field >= FIELD_COUNT || connection < 0 || connection >= CONNECTION_COUNT) {
        return nullptr;
    }
    return edits[field][connection];
}

QPushButton* ConnectSetting::ConnectionButton(int connection) const
{
    QPushButton* const buttons[CONNECTION_COUNT] = {m_pUi->btnConnection1, m_pUi->btnConnection2,
                                                     m_pUi->btnConnection3};
    // Takes a 0-based index; one out of range gives nullptr.
    return connection >= 0 && connection < CONNECTION_COUNT ? buttons[connection] : nullptr;
}

QString ConnectSetting::StatusKey(int field, int connection)
{
    // An index out of range gives an empty key.
    if (field < 0 || field >= FIELD_COUNT || connection < 0 || connection >= CONNECTION_COUNT) {
        return QString();
    }
    return FIELD_KEYS[field][connection];
}

void ConnectSetting::SignalSlotConnect()
{
    // Dropping the old connections first means a second call does not connect every slot twice.
    SignalSlotDisconnect();
    Ui::ConnectSetting* ui = m_pUi;
    if (m_pConnectTest != nullptr) {
        // Connected only when the test dialog exists.
        m_Connections << connect(m_pConnectTest, &ConnectTest::OK, this, &ConnectSetting::OnOK)
                      << connect(m_pConnectTest, &ConnectTest::Passed, this, &ConnectSetting::OnTestPassed);
    }
    // A password read late from the secret store fills its field.
    m_Connections << connect(CMStatusManager::GetInstance(), &CMStatusManager::SecretReadFinished, this,
                             [this](const QString& key) {
                                 // Each connection whose password key matches gets the value
                                 // through FillField, so m_FieldText follows the field.
                                 for (int connection = 0; connection < CONNECTION_COUNT; ++connection) {
                                     if (key == StatusKey(FIELD_PASSWORD, connection)) {
                                         FillField(FIELD_PASSWORD, connection,
                                                   CMStatusManager::GetInstance()->GetValue(key).toString());
                                     }
                                 }
                                 // Trust notes are redrawn after each such read.
                                 ShowTrustNotes();
                             });
    // Focus entering a field leads to EnterField for its 1-based connection; a release on a
    // connection's area chooses it like its button, and a release on a field's box focuses its
    // edit.
    m_Connections << connect(ui->txtName1, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterName1)
                  << connect(ui->txtName2, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterName2)
                  << connect(ui->txtName3, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterName3)
                  << connect(ui->txtIP1, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterIP1)
                  << connect(ui->txtIP2, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterIP2)
                  << connect(ui->txtIP3, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterIP3)
                  << connect(ui->txtUserID1, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterUserID1)
                  << connect(ui->txtUserID2, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterUserID2)
                  << connect(ui->txtUserID3, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterUserID3)
                  << connect(ui->txtPassword1, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterPassword1)
                  << connect(ui->txtPassword2, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterPassword2)
                  << connect(ui->txtPassword3, &CMLineEdit::OnFocusInEvent, this, &ConnectSetting::OnEnterPassword3)
                  << connect(&m_MonitoringTimer, &QTimer::timeout, this, &ConnectSetting::OnMonitoring)
                  << connect(ui->widgetConnection1, &CMWidget::OnMouseReleaseEvent, this,
                             &ConnectSetting::on_btnConnection1_clicked)
                  << connect(ui->widgetConnection2, &CMWidget::OnMouseReleaseEvent, this,
                             &ConnectSetting::on_btnConnection2_clicked)
                  << connect(ui->widgetConnection3, &CMWidget::OnMouseReleaseEvent, this,
                             &ConnectSetting::on_btnConnection3_clicked)
                  << connect(ui->widgetName1, &CMWidget::OnMouseReleaseEvent, this, &ConnectSetting::setFocusName1)
                  << connect(ui->widgetName2, &CMWidget::OnMouseReleaseEvent, this, &ConnectSetting::setFocusName2)
                  << connect(ui->widgetName3, &CMWidget::OnMouseReleaseEvent, this, &ConnectSetting::setFocusName3)
                  << connect(ui->widgetIP1, &CMWidget::OnMouseReleaseEvent, this, &ConnectSetting::setFocusIP1)
                  << connect(ui->widgetIP2, &CMWidget::OnMouseReleaseEvent, this, &ConnectSetting::setFocusIP2)
                  << connect(ui->widgetIP3, &CMWidget::OnMouseReleaseEvent, this, &ConnectSetting::setFocusIP3)
                  << connect(ui->widgetUserID1, &CMWidget::OnMouseReleaseEvent, this, &ConnectSetting::setFocusUserID1)
                  << connect(ui->widgetUserID2, &CMWidget::OnMouseReleaseEvent, this, &ConnectSetting::setFocusUserID2)
                  << connect(ui->widgetUserID3, &CMWidget::OnMouseReleaseEvent, this, &ConnectSetting::setFocusUserID3)
                  << connect(ui->widgetPassword1, &CMWidget::OnMouseReleaseEvent, this,
                             &ConnectSetting::setFocusPassword1)
                  << connect(ui->widgetPassword2, &CMWidget::OnMouseReleaseEvent, this,
                             &ConnectSetting::setFocusPassword2)
                  << connect(ui->widgetPassword3, &CMWidget::OnMouseReleaseEvent, this,
                             &ConnectSetting::setFocusPassword3);
}

void ConnectSetting::SignalSlotDisconnect()
{
    // Each saved handle is disconnected and the list emptied, so a second call does nothing.
    for (const QMetaObject::Connection& connection : qAsConst(m_Connections)) {
        disconnect(connection);
    }
    m_Connections.clear();
}

void ConnectSetting::ApplyStyle()
{
    Ui::ConnectSetting* ui = m_pUi;

    // Throughout, one widget of each kind gets explicit values and the others copy from it, so a
    // change to the first carries over to the rest.
    CMScale::SetBackgroundColor(this, 30, 30, 30, 255);
    CMScale::SetBackgroundColor(ui->widgetHeader, 30, 30, 30, 255);
    CMScale::SetFixedHeightDp(ui->widgetHeader, 48);
    CMScale::ChangeSpacerSizeDp(ui->hsHeaderLeft, 18);
    CMScale::CopySpacerHeight(ui->hsHeaderRight, ui->hsHeaderLeft);
    CMScale::ChangeSpacerSizeDp(ui->hsHeader48, 48);

    CMScale::SetButtonStyleMarginLR(ui->btnBack, 60, 48, false);
    CMScale::SetButtonIcon(ui->btnBack, IMG_ARROW_BACK, true);

    CMScale::CopyBackgroundColor(ui->lblTitle, ui->widgetHeader);
    CMScale::SetFontSize(ui->lblTitle, 20, false);
    CMScale::SetTextColor(ui->lblTitle, 244, 244, 244, 255);

    CMScale::SetBackgroundColor(ui->widgetConnect1, 48, 48, 48, 255);
    CMScale::CopyBackgroundColor(ui->widgetConnect2, ui->widgetConnect1);
    CMScale::CopyBackgroundColor(ui->widgetConnect3, ui->widgetConnect1);
    CMScale::CopyBackgroundColor(ui->scrollArea, ui->widgetConnect1);
    CMScale::SetFixedHeightDp(ui->widgetConnect1, 64);
    CMScale::SetContentsMarginsDp(ui->widgetConnect1, 18, 2, 8, 2);
    for (QWidget* row : {ui->widgetConnect2, ui->widgetConnect3}) {
        CMScale::CopyFixedHeight(row, ui->widgetConnect1);
        CMScale::CopyContentsMargins(row, ui->widgetConnect1);
    }

    for (QPushButton* button : {ui->btnConnection1, ui->btnConnection2, ui->btnConnection3}) {
        CMScale::SetButtonStyleMargin(button, 60, 48, false);
        CMScale::SetButtonIconOnOff(button, IMG_SETTING_RADIO_BUTTON_ON, IMG_SETTING_RADIO_BUTTON_OFF, true);
    }

    for (QWidget* area : {ui->widgetConnection1, ui->widgetConnection2, ui->widgetConnection3}) {
        CMScale::CopyBackgroundColor(area, ui->widgetConnect1);
        CMScale::SetFixedSizeDp(area, 240, 60);
        CMScale::SetContentsMarginsDp(area, 10, 0, 0, 0);
    }
    for (QLabel* label : {ui->lblConnection1, ui->lblConnection2, ui->lblConnection3}) {
        CMScale::CopyBackgroundColor(label, ui->widgetConnect1);
        CMScale::CopyFont(label, ui->lblTitle);
        CMScale::CopyTextColor(label, ui->lblTitle);
    }

    for (QPushButton* button : {ui->btnConnectTest1, ui->btnConnectTest2, ui->btnConnectTest3}) {
        CMScale::CopyFont(button, ui->lblTitle);
        CMScale::CopyTextColor(button, ui->lblTitle);
        CMScale::SetButtonStyleMarginWH(button, 148, 60, 148, 24, false);
    }

    CMScale::SetBackgroundColor(ui->widgetConnect1Data, 236, 239, 240, 255);
    for (QWidget* area : {ui->widgetConnect2Data, ui->widgetConnect3Data, ui->widgetDummy1, ui->widgetDummy2,
                          ui->widgetDummy3}) {
        CMScale::CopyBackgroundColor(area, ui->widgetConnect1Data);
    }
    // Base height only; FitCaptions later raises it for wrapped captions.
    CMScale::SetFixedHeightDp(ui->widgetConnect1Data, FIELD_AREA_HEIGHT_DP);
    CMScale::SetContentsMarginsDp(ui->widgetConnect1Data, 24, 8, 24, 16);
    for (QWidget* area : {ui->widgetConnect2Data, ui->widgetConnect3Data}) {
        CMScale::CopyFixedHeight(area, ui->widgetConnect1Data);
        CMScale::CopyContentsMargins(area, ui->widgetConnect1Data);
    }
    for (QSpacerItem* spacer : {ui->hsConnect1Data, ui->hsConnect2Data, ui->hsConnect3Data}) {
        CMScale::ChangeSpacerSizeDp(spacer, 48);
    }

    const QList<QWidget*> boxes = {ui->widgetName1,     ui->widgetName2,     ui->widgetName3,   ui->widgetIP1,
                                   ui->widgetIP2,       ui->widgetIP3,       ui->widgetUserID1, ui->widgetUserID2,
                                   ui->widgetUserID3,   ui->widgetPassword1, ui->widgetPassword2,
                                   ui->widgetPassword3};
    const QList<QWidget*> inners = {ui->widgetName1inner,     ui->widgetName2inner,     ui->widgetName3inner,
                                    ui->widgetIP1inner,       ui->widgetIP2inner,       ui->widgetIP3inner,
                                    ui->widgetUserID1inner,   ui->widgetUserID2inner,   ui->widgetUserID3inner,
                                    ui->widgetPassword1inner, ui->widgetPassword2inner, ui->widgetPassword3inner};
    // Only the first box and inner box get explicit margins; the loop from index 1 copies them to
    // the other eleven, so boxes and inners must stay in the same order.
    CMScale::SetContentsMarginsDp(ui->widgetName1, 14, 12, 14, 8);
    CMScale::SetContentsMarginsDp(ui->widgetName1inner, 4, 0, 4, 0);
    for (int i = 1; i < boxes.size(); ++i) {
        CMScale::CopyContentsMargins(boxes.at(i), ui->widgetName1);
        CMScale::CopyContentsMargins(inners.at(i), ui->widgetName1inner);
    }

    for (QSpacerItem* spacer : {ui->vsName1Label, ui->vsName2Label, ui->vsName3Label, ui->vsUserID1Label,
                                ui->vsUserID2Label, ui->vsUserID3Label, ui->vsIP1Label, ui->vsIP2Label,
                                ui->vsIP3Label, ui->vsPassword1Label, ui->vsPassword2Label, ui->vsPassword3Label}) {
        CMScale::ChangeSpacerHeightDp(spacer, 4);
    }
    for (QSpacerItem* spacer : {ui->vsName1Line, ui->vsName2Line, ui->vsName3Line, ui->vsUserID1Line,
                                ui->vsUserID2Line, ui->vsUserID3Line, ui->vsIP1Line, ui->vsIP2Line, ui->vsIP3Line,
                                ui->vsPassword1Line, ui->vsPassword2Line, ui->vsPassword3Line}) {
        CMScale::ChangeSpacerHeightDp(spacer, 3);
    }
    for (QSpacerItem* spacer : {ui->vsName1UserID, ui->vsName2UserID, ui->vsName3UserID, ui->vsIP1Password,
                                ui->vsIP2Password, ui->vsIP3Password}) {
        CMScale::ChangeSpacerHeightDp(spacer, 8);
    }

    for (QLabel* label : {ui->lblName1, ui->lblName2, ui->lblName3, ui->lblIP1, ui->lblIP2, ui->lblIP3,
                          ui->lblUserID1, ui->lblUserID2, ui->lblUserID3, ui->lblPassword1, ui->lblPassword2,
                          ui->lblPassword3}) {
        CMScale::SetFontSize(label, 16, false);
        // One caption line; FitCaptions replaces it with a taller fixed height when the text
        // wraps.
        CMScale::SetFixedHeightDp(label, CAPTION_HEIGHT_DP);
        CMScale::SetTextColor(label, 55, 71, 79, 255);
        // A long note wraps in its column instead of widening it.
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        QSizePolicy policy = label->sizePolicy();
        // An ignored horizontal policy lets the column decide the width, so text wraps rather than
        // widening it.
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        label->setSizePolicy(policy);
        // Resize events from each caption re-run FitCaptions through eventFilter.
        label->installEventFilter(this);
    }

    CMScale::SetBackgroundColor(ui->widgetName1, 250, 250, 250, 255);
    // Index 0 is skipped for the box because widgetName1 holds the source colour; each inner takes
    // its own box's colour.
    for (int i = 0; i < boxes.size(); ++i) {
        if (i > 0) {
            CMScale::CopyBackgroundColor(boxes.at(i), ui->widgetName1);
        }
        CMScale::CopyBackgroundColor(inners.at(i), boxes.at(i));
    }

    for (int field = 0; field < FIELD_COUNT; ++field) {
        for (int connection = 0; connection < CONNECTION_COUNT; ++connection) {
            CMLineEdit* edit = LineEdit(field, connection);
            CMScale::SetLineEditBackgroundColor(edit, 250, 250, 250, 255);
            CMScale::SetFontSize(edit, 20, false);
            CMScale::SetFixedHeightDp(edit, 24);
            CMScale::SetTextColor(edit, 55, 71, 79, 255);
        }
    }

    // The separator lines under the fields copy lineName1's height and colour.
    CMScale::SetFixedHeightDp(ui->lineName1, 1);
    CMScale::SetFrameBackgroundColor(ui->lineName1, 55, 71, 79, 76);
    for (QLabel* line : {ui->lineName2, ui->lineName3, ui->lineIP1, ui->lineIP2, ui->lineIP3, ui->lineUserID1,
                         ui->lineUserID2, ui->lineUserID3, ui->linePassword1, ui->linePassword2,
                         ui->linePassword3}) {
        CMScale::CopyFixedHeight(line, ui->lineName1);
        CMScale::CopyBackgroundColor(line, ui->lineName1);
    }

    // Initial filler height; FitCaptions resets both fillers to the height of the block each
    // replaces.
    CMScale::SetFixedHeightDp(ui->widgetDummy1, 238);
    CMScale::CopyFixedHeight(ui->widgetDummy2, ui->widgetDummy1);
}

void ConnectSetting::showEvent(QShowEvent* event)
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    CMBaseWidget::showEvent(event);
    CMStatusManager* status = CMStatusManager::GetInstance();
    for (int field = 0; field < FIELD_COUNT; ++field) {
        for (int connection = 0; connection < CONNECTION_COUNT; ++connection) {
            // Values are trimmed before filling; FillField also sets m_FieldText, which
            // RefuseUnsendable compares the next edit against.
            FillField(field, connection, status->GetValue(StatusKey(field, connection)).toString().trimmed());
        }
    }
    // Every button is unchecked first, so none stays checked from an earlier show when the stored
    // selection changed or is 0.
    for (int connection = 0; connection < CONNECTION_COUNT; ++connection) {
        ConnectionButton(connection)->setChecked(false);
    }
    // The stored selection is 1-based; 0 or any value outside 1..3 leaves all buttons unchecked
    // and the guide shown.
    const int selected = status->GetValue(STATUS_SELECT_CONNECT_NO).toInt();
    if (selected >= 1 && selected <= CONNECTION_COUNT) {
        ConnectionButton(selected - 1)->setChecked(true);
    }
    ShowTrustNotes();
    ShowGuide();
}

void ConnectSetting::ShowGuide()
{
    const int selected = CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_CONNECT_NO).toInt();
    // For example a stored 0 shows the guide and a stored 2 hides it.
    m_pGuide->setVisible(selected < 1 || selected > CONNECTION_COUNT);
}

void ConnectSetting::ShowTrustNotes()
{
    CMVemraAplSetting* settings = CMStatusManager::GetInstance()->AplSetting();
    for (int connection = 0; connection < CONNECTION_COUNT; ++connection) {
        QLabel* caption = Caption(FIELD_IP, connection);
        // The first call saves each IP caption's designed text and palette so a later call can put
        // them back once no note applies; the charset note is only ever shown on user ID and
        // password captions, so these saved values are the designed ones.
        if (m_IPCaptionText[connection].isEmpty()) {
            m_IPCaptionText[connection] = caption->text();
            m_IPCaptionPalette[connection] = caption->palette();
        }
        // Settings number connections from 1.
        const QString savedFor = settings != nullptr ? settings->PasswordSavedElsewhere(connection + 1) : QString();
        // An unconfirmed address wins over a password saved elsewhere; with neither, a caption
        // still showing a note gets its saved text and palette back.
        if (settings != nullptr && !settings->IsAddressConfirmed(connection + 1)) {
            caption->setText(UNTRUSTED_NOTE);
            CMScale::SetTextColor(caption, 198, 40, 40, 255);
        } else if (!savedFor.isEmpty()) {
            caption->setText(PASSWORD_ELSEWHERE_NOTE.arg(CMDisplayText::Head(savedFor, 64)));
            CMScale::SetTextColor(caption, 198, 40, 40, 255);
        } else if (caption->text() != m_IPCaptionText[connection]) {
            caption->setText(m_IPCaptionText[connection]);
            caption->setPalette(m_IPCaptionPalette[connection]);
        }
    }
    // A folder still open to other users keeps the file untrusted at every
    // start: the screen names it and the command that closes it.
    const QString folder = settings != nullptr ? settings->TrustFolder() : QString();
    // An empty command means there is nothing to close, and the folder guide is hidden.
    const QString command = CMPrivateFolder::CloseCommand(folder, QDir::homePath());
    if (command.isEmpty()) {
        m_pFolderGuide->hide();
    } else {
        // For example with a canonical home of /home/u, the folder /home/u/cfg is shown as ~/cfg,
        // while /home/user2 is shown whole, since only home itself or a path under home plus '/'
        // matches.
        const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
        const QString shown = !home.isEmpty() && (folder == home || folder.startsWith(home + QLatin1Char('/')))
                                  ? QStringLiteral("~") + folder.mid(home.size())
                                  : folder;
        m_pFolderGuide->setText(FOLDER_OPEN_GUIDE.arg(CMDisplayText::Head(shown, 120), CMDisplayText::Head(command, 140)));
        m_pFolderGuide->show();
    }
    // Notes can wrap, so caption heights are refitted after any change.
    FitCaptions();
}

void ConnectSetting::ConfirmConnection(int connection)
{
    CMVemraAplSetting* settings = CMStatusManager::GetInstance()->AplSetting();
    if (settings != nullptr) {
        // Settings take the 1-based number; ShowTrustNotes then redraws the IP caption without the
        // untrusted note.
        settings->ConfirmAddress(connection + 1);
        ShowTrustNotes();
    }
}

void ConnectSetting::hideEvent(QHideEvent* event)
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    CMBaseWidget::hideEvent(event);
    // Puts back any caption showing the charset note.
    ShowCharsetNote(nullptr);
    SWKBOff();
    // Shows every block again, whatever the keyboard left.
    ConnectionScroll(1);
}

// ---- choosing a connection

void ConnectSetting::ChooseConnection(int connection, const char* signature)
{
    // Logs the signature of the slot that called.
    LogInfo("[OP]", signature, LOG_INDENT);
    // The buttons act as a radio group by hand: only the chosen one stays checked.
    for (int i = 0; i < CONNECTION_COUNT; ++i) {
        ConnectionButton(i)->setChecked(i == connection);
    }
    // Stored 1-based, so connection index 1 stores 2.
    CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_CONNECT_NO, connection + 1, false);
    // Choosing a connection also confirms its address, which clears its untrusted note.
    ConfirmConnection(connection);
    ShowGuide();
}

void ConnectSetting::on_btnConnection1_clicked()
{
    ChooseConnection(0, Q_FUNC_INFO);
}

void ConnectSetting::on_btnConnection2_clicked()
{
    ChooseConnection(1, Q_FUNC_INFO);
}

void ConnectSetting::on_btnConnection3_clicked()
{
    ChooseConnection(2, Q_FUNC_INFO);
}

void ConnectSetting::SelectConnection(int iConnection)
{
    CMStatusManager* status = CMStatusManager::GetInstance();
    // Takes a 1-based number and acts only while the stored selection is 0: entering a field of
    // connection 2 with none chosen picks 2, but an existing choice is never overridden.
    if (status->GetValue(STATUS_SELECT_CONNECT_NO).toInt() != 0) {
        return;
    }
    if (iConnection < 1 || iConnection > CONNECTION_COUNT) {
        return;
    }
    ConnectionButton(iConnection - 1)->setChecked(true);
    LogInfo(QStringLiteral("Select %1 Connection").arg(iConnection), Q_FUNC_INFO, LOG_INDENT);
    status->SetValue(STATUS_SELECT_CONNECT_NO, iConnection, false);
    ShowGuide();
}

// ---- editing

void ConnectSetting::TextEdited(int field, int connection, const QString& text, const char* signature)
{
    CMStatusManager* status = CMStatusManager::GetInstance();
    // Editing a different field puts back whichever caption shows the charset note.
    if (m_pNoteCaption != Caption(field, connection)) {
        ShowCharsetNote(nullptr);
    }
    QString accepted = text;
    // Only user ID and password are filtered to Latin-1; name and IP fields take any character.
    if (field == FIELD_USER_ID || field == FIELD_PASSWORD) {
        CMLineEdit* edit = LineEdit(field, connection);
        int cursor = edit->cursorPosition();
        // m_FieldText holds the last accepted text, so the comparison finds just what this edit
        // inserted.
        if (RefuseUnsendable(m_FieldText[field][connection], &accepted, &cursor)) {
            // Setting the text moves the cursor, so the position from RefuseUnsendable is restored
            // after it.
            edit->setText(accepted);
            edit->setCursorPosition(cursor);
            LogInfo(QStringLiteral("[OP]Characters above U+00FF refused"), signature, LOG_INDENT);
            ShowCharsetNote(Caption(field, connection));
        }
    }
    // A password never goes to the log, nor its length or rhythm: one line
    // per edit. Nor does a user ID, where a password typed in the wrong
    // field would land: one line when the field is left.
    if (field == FIELD_USER_ID) {
        // Only a flag is set here; UserIDEditingFinished logs one line without the text.
        m_bUserIDEdited[connection] = true;
    } else if (field != FIELD_PASSWORD) {
        LogInfo(QStringLiteral("[OP]") + CMLogText::Escape(accepted), signature, LOG_INDENT);
    } else if (!m_bPasswordEditLogged[connection]) {
        m_bPasswordEditLogged[connection] = true;
        LogInfo(QStringLiteral("[OP]<hidden>"), signature, LOG_INDENT);
    }
    // The address slots clear the selection of the password of their connection.
    const int deselectField = field == FIELD_IP ? int(FIELD_PASSWORD) : field;
    LineEdit(deselectField, connection)->deselect();
    // Saved after filtering, so the status manager never receives the refused characters.
    m_FieldText[field][connection] = accepted;
    status->SetValue(StatusKey(field, connection), accepted, false);
}

// Only the characters this edit inserted are checked; older text is kept as it is. Example: before
// "ab", after "aΩb" gives head 1, tail 1 and typed "Ω"; kept is empty, so after becomes "ab",
// cursor 1, and true is returned. With nothing refused it returns false and leaves after and
// cursor untouched.
bool ConnectSetting::RefuseUnsendable(const QString& before, QString* after, int* cursor)
{
    // The edit changed the part between the common start and the common end.
    const int shorter = qMin(before.size(), after->size());
    int head = 0;
    while (head < shorter && before.at(head) == after->at(head)) {
        ++head;
    }
    int tail = 0;
    // The tail stops at shorter minus head so start and end never overlap: before "aa", after
    // "aaa" gives head 2, tail 0 and typed "a".
    while (tail < shorter - head && before.at(before.size() - 1 - tail) == after->at(after->size() - 1 - tail)) {
        ++tail;
    }
    const QString typed = after->mid(head, after->size() - head - tail);
    QString kept;
    for (const QChar c : typed) {
        // U+00FF is the top of Latin-1, the range CHARSET_NOTE names.
        if (c.unicode() <= 0xFF) {
            kept += c;
        }
    }
    if (kept.size() == typed.size()) {
        return false;
    }
    *after = after->left(head) + kept + after->right(tail);
    // cursor may be null; when given, it is set to the end of the kept insertion.
    if (cursor != nullptr) {
        *cursor = head + kept.size();
    }
    return true;
}

QLabel* ConnectSetting::Caption(int field, int connection) const
{
    Ui::ConnectSetting* ui = m_pUi;
    // Same [field][connection] layout as LineEdit but with no range check, so both indexes must be
    // valid.
    QLabel* const captions[FIELD_COUNT][CONNECTION_COUNT] = {
        {ui->lblName1, ui->lblName2, ui->lblName3},
        {ui->lblIP1, ui->lblIP2, ui->lblIP3},
        {ui->lblUserID1, ui->lblUserID2, ui->lblUserID3},
        {ui->lblPassword1, ui->lblPassword2, ui->lblPassword3},
    };
    return captions[field][connection];
}

// The caption above a field says which characters the unit takes, until
// another field is edited or the screen is left; nullptr puts it back.
void ConnectSetting::ShowCharsetNote(QLabel* caption)
{
    // The caption that had the note gets its saved text and palette back when another caption or
    // nullptr is asked for.
    if (m_pNoteCaption != nullptr && m_pNoteCaption != caption) {
        m_pNoteCaption->setText(m_NoteCaptionText);
        m_pNoteCaption->setPalette(m_NoteCaptionPalette);
        m_pNoteCaption = nullptr;
    }
    // nullptr, or the same caption again, ends here with the note cleared or kept as it is.
    if (caption == nullptr || caption == m_pNoteCaption) {
        FitCaptions();
        return;
    }
    // Text and palette are saved before the note replaces them, for the restore above.
    m_pNoteCaption = caption;
    m_NoteCaptionText = caption->text();
    m_NoteCaptionPalette = caption->palette();
    caption->setText(CHARSET_NOTE);
    CMScale::SetTextColor(caption, 198, 40, 40, 255);
    FitCaptions();
}

bool ConnectSetting::eventFilter(QObject* watched, QEvent* event)
{
    // The fixed heights FitCaptions sets resize captions and raise more Resize events; the flag
    // stops those from starting a nested fit.
    if (event->type() == QEvent::Resize && !m_bFittingCaptions) {
        FitCaptions();
    }
    return CMBaseWidget::eventFilter(watched, event);
}

void ConnectSetting::FitCaptions()
{
    // Nothing to fit once the destructor has deleted the UI.
    if (m_pUi == nullptr) {
        return;
    }
    m_bFittingCaptions = true;
    Ui::ConnectSetting* ui = m_pUi;
    // Caption height in px; every row starts from one line of it.
    const int lineHeight = CMScale::DpToPxY(CAPTION_HEIGHT_DP);
    QWidget* const areas[CONNECTION_COUNT] = {ui->widgetConnect1Data, ui->widgetConnect2Data,
                                               ui->widgetConnect3Data};
    // Captions side by side share a row and one height, so the fields below them stay level.
    const int rows[2][2] = {{FIELD_NAME, FIELD_IP}, {FIELD_USER_ID, FIELD_PASSWORD}};
    for (int connection = 0; connection < CONNECTION_COUNT; ++connection) {
        int added = 0;
        for (const auto& row : rows) {
            int height = lineHeight;
            for (const int field : row) {
                // Each line past the first adds its height.
                QLabel* caption = Caption(field, connection);
                // A caption not laid out yet, with width 0, adds nothing.
                if (caption->width() > 0) {
                    const int wrapped = CaptionTextHeight(caption, caption->width());
                    const int oneLine = CaptionTextHeight(caption, 100000);
                    // Extra lines are the wrapped height less the one-line height: with a 19 px
                    // line, a caption wrapped to two lines gives 19 + 38 - 19 = 38, and the row
                    // adds 19 px to the area.
                    height = qMax(height, lineHeight + wrapped - oneLine);
                }
            }
            for (const int field : row) {
                Caption(field, connection)->setFixedHeight(height);
            }
            added += height - lineHeight;
        }
        // The area grows by the extra lines of both rows.
        areas[connection]->setFixedHeight(CMScale::DpToPxY(FIELD_AREA_HEIGHT_DP) + added);
    }
    // A filler stands for the block it replaces.
    ui->widgetDummy1->setFixedHeight(ui->widgetConnect1->minimumHeight() + ui->widgetConnect1Data->minimumHeight());
    ui->widgetDummy2->setFixedHeight(ui->widgetConnect2->minimumHeight() + ui->widgetConnect2Data->minimumHeight());
    m_bFittingCaptions = false;
}

void ConnectSetting::FillField(int field, int connection, const QString& text)
{
    // Keeps m_FieldText in step with the field, so the next edit is compared to this text.
    m_FieldText[field][connection] = text;
    LineEdit(field, connection)->setText(text);
}

void ConnectSetting::IPEditingFinished(int connection)
{
    CMLineEdit* edit = LineEdit(FIELD_IP, connection);
    // Formatting comes before saving, so the status manager gets the formatted text.
    FormatIPAddress(edit);
    m_FieldText[FIELD_IP][connection] = edit->text();
    CMStatusManager::GetInstance()->SetValue(StatusKey(FIELD_IP, connection), edit->text(), false);
    // Leaving the IP field confirms the address as entered.
    ConfirmConnection(connection);
    OnEditingFinished();
}

void ConnectSetting::on_txtName1_textEdited(const QString& text)
{
    TextEdited(FIELD_NAME, 0, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtName2_textEdited(const QString& text)
{
    TextEdited(FIELD_NAME, 1, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtName3_textEdited(const QString& text)
{
    TextEdited(FIELD_NAME, 2, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtIP1_textEdited(const QString& text)
{
    TextEdited(FIELD_IP, 0, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtIP2_textEdited(const QString& text)
{
    TextEdited(FIELD_IP, 1, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtIP3_textEdited(const QString& text)
{
    TextEdited(FIELD_IP, 2, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtUserID1_textEdited(const QString& text)
{
    TextEdited(FIELD_USER_ID, 0, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtUserID2_textEdited(const QString& text)
{
    TextEdited(FIELD_USER_ID, 1, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtUserID3_textEdited(const QString& text)
{
    TextEdited(FIELD_USER_ID, 2, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtPassword1_textEdited(const QString& text)
{
    TextEdited(FIELD_PASSWORD, 0, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtPassword2_textEdited(const QString& text)
{
    TextEdited(FIELD_PASSWORD, 1, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtPassword3_textEdited(const QString& text)
{
    TextEdited(FIELD_PASSWORD, 2, text, Q_FUNC_INFO);
}

void ConnectSetting::on_txtName1_editingFinished()
{
    OnEditingFinished();
}

void ConnectSetting::on_txtName2_editingFinished()
{
    OnEditingFinished();
}

void ConnectSetting::on_txtName3_editingFinished()
{
    OnEditingFinished();
}

void ConnectSetting::on_txtIP1_editingFinished()
{
    IPEditingFinished(0);
}

void ConnectSetting::on_txtIP2_editingFinished()
{
    IPEditingFinished(1);
}

void ConnectSetting::on_txtIP3_editingFinished()
{
    IPEditingFinished(2);
}

void ConnectSetting::UserIDEditingFinished(int connection, const char* signature)
{
    // One line per user ID editing session, with the connection number but not the text.
    if (m_bUserIDEdited[connection]) {
        m_bUserIDEdited[connection] = false;
        LogInfo(QStringLiteral("[OP]User ID of connection %1 edited").arg(connection + 1), signature, LOG_INDENT);
    }
    OnEditingFinished();
}

void ConnectSetting::on_txtUserID1_editingFinished()
{
    UserIDEditingFinished(0, Q_FUNC_INFO);
}

void ConnectSetting::on_txtUserID2_editingFinished()
{
    UserIDEditingFinished(1, Q_FUNC_INFO);
}

void ConnectSetting::on_txtUserID3_editingFinished()
{
    UserIDEditingFinished(2, Q_FUNC_INFO);
}

void ConnectSetting::on_txtPassword1_editingFinished()
{
    OnEditingFinished();
}

void ConnectSetting::on_txtPassword2_editingFinished()
{
    OnEditingFinished();
}

void ConnectSetting::on_txtPassword3_editingFinished()
{
    OnEditingFinished();
}

void ConnectSetting::FormatIPAddress(QLineEdit* edit)
{
    if (edit == nullptr) {
        return;
    }
    QString text = edit->text();
    text.replace(QStringLiteral(".00"), QStringLiteral("."));
    text.replace(QStringLiteral(".0"), QStringLiteral("."));
    for (int i = 0; i < 3; ++i) {
        text.replace(QStringLiteral(".."), QStringLiteral(".0."));
    }
    if (text.startsWith(QStringLiteral("00"))) {
        text.remove(0, 2);
    } else if (text.startsWith(QLatin1Char('0'))) {
        text.remove(0, 1);
    }
    if (text.startsWith(QLatin1Char('.'))) {
        text.prepend(QLatin1Char('0'));
    }
    if (text.endsWith(QLatin1Char('.'))) {
        text.append(QLatin1Char('0'));
    }
    edit->setText(text);
}

// ---- block visibility

void ConnectSetting::ConnectionScroll(int n)
{
    // Takes a 1-based connection: 1 shows all blocks, 2 swaps block 1 for its filler, 3 swaps
    // blocks 1 and 2 for theirs; block 3 and the third filler are shown in each case, and any
    // other n changes nothing.
    LogTrace(QStringLiteral("Connection %1").arg(n), Q_FUNC_INFO, LOG_INDENT);
    Ui::ConnectSetting* ui = m_pUi;
    bool show1 = false;
    bool show2 = false;
    bool dummy1 = false;
    bool dummy2 = false;
    switch (n) {
    case 1:
        show1 = true;
        show2 = true;
        break;
    case 2:
        show2 = true;
        dummy1 = true;
        break;
    case 3:
        dummy1 = true;
        dummy2 = true;
        break;
    default:
        return;
    }
    ui->widgetConnect1->setVisible(show1);
    ui->widgetConnect1Data->setVisible(show1);
    ui->widgetConnect2->setVisible(show2);
    ui->widgetConnect2Data->setVisible(show2);
    ui->widgetConnect3->setVisible(true);
    ui->widgetConnect3Data->setVisible(true);
    ui->widgetDummy1->setVisible(dummy1);
    ui->widgetDummy2->setVisible(dummy2);
    ui->widgetDummy3->setVisible(true);
}

// ---- focus

void ConnectSetting::FocusField(int field, int connection, const char* signature)
{
    LogInfo("[OP]", signature, LOG_INDENT);
    // Lets a tap on a field's box focus its edit.
    LineEdit(field, connection)->setFocus(Qt::OtherFocusReason);
}

void ConnectSetting::setFocusName1()
{
    FocusField(FIELD_NAME, 0, Q_FUNC_INFO);
}

void ConnectSetting::setFocusName2()
{
    FocusField(FIELD_NAME, 1, Q_FUNC_INFO);
}

void ConnectSetting::setFocusName3()
{
    FocusField(FIELD_NAME, 2, Q_FUNC_INFO);
}

void ConnectSetting::setFocusIP1()
{
    FocusField(FIELD_IP, 0, Q_FUNC_INFO);
}

void ConnectSetting::setFocusIP2()
{
    FocusField(FIELD_IP, 1, Q_FUNC_INFO);
}

void ConnectSetting::setFocusIP3()
{
    FocusField(FIELD_IP, 2, Q_FUNC_INFO);
}

void ConnectSetting::setFocusUserID1()
{
    FocusField(FIELD_USER_ID, 0, Q_FUNC_INFO);
}

void ConnectSetting::setFocusUserID2()
{
    FocusField(FIELD_USER_ID, 1, Q_FUNC_INFO);
}

void ConnectSetting::setFocusUserID3()
{
    FocusField(FIELD_USER_ID, 2, Q_FUNC_INFO);
}

void ConnectSetting::setFocusPassword1()
{
    FocusField(FIELD_PASSWORD, 0, Q_FUNC_INFO);
}

void ConnectSetting::setFocusPassword2()
{
    FocusField(FIELD_PASSWORD, 1, Q_FUNC_INFO);
}

void ConnectSetting::setFocusPassword3()
{
    FocusField(FIELD_PASSWORD, 2, Q_FUNC_INFO);
}

// ---- connection test

void ConnectSetting::TestConnection(int connection, const char* signature)
{
    LogInfo("[OP]", signature, LOG_INDENT);
    // Without a test dialog the press is only logged.
    if (m_pConnectTest == nullptr) {
        return;
    }
    // A flagged connection's password goes to the address under test only
    // when the operator says so; the binding waits for a log-in that worked.
    CMVemraAplSetting* settings = CMStatusManager::GetInstance()->AplSetting();
    // A connection is flagged when its address is unconfirmed or its password is recorded as saved
    // for another address.
    const bool flagged = settings != nullptr && (!settings->IsAddressConfirmed(connection + 1) ||
                                                 !settings->PasswordSavedElsewhere(connection + 1).isEmpty());
    // With an empty password field the test starts at once, even when flagged.
    if (flagged && !LineEdit(FIELD_PASSWORD, connection)->text().isEmpty()) {
        AskBeforeTest(connection);
        return;
    }
    StartConnectionTest(connection);
}

void ConnectSetting::StartConnectionTest(int connection)
{
    // Sends the field texts as shown, with the 1-based connection number.
    m_pConnectTest->SetConnectInfo(connection + 1, LineEdit(FIELD_IP, connection)->text(),
                                   LineEdit(FIELD_USER_ID, connection)->text(),
                                   LineEdit(FIELD_PASSWORD, connection)->text());
    m_pConnectTest->ShowDialog();
}

void ConnectSetting::AskBeforeTest(int connection)
{
    // A question still open from an earlier press is disconnected and deleted before the new one.
    if (m_pTestQuestion != nullptr) {
        disconnect(m_TestQuestionConnection);
        delete m_pTestQuestion;
        m_pTestQuestion = nullptr;
    }
    // Parented to the screen's parent when there is one.
    m_pTestQuestion = new CMMessageDialog(parentWidget() != nullptr ? parentWidget() : this);
    m_pTestQuestion->setObjectName(QStringLiteral("TestQuestion"));
    m_TestQuestionConnection = connect(m_pTestQuestion, &CMMessageDialog::OnButtonClickedEvent, this,
                                       &ConnectSetting::OnTestQuestionAnswered);
    const QString address = CMDisplayText::Head(LineEdit(FIELD_IP, connection)->text(), 64);
    // The 0-based connection is the first argument; OnTestQuestionAnswered treats its first
    // parameter as that connection and checks its range.
    m_pTestQuestion->ShowMessage(connection, TEST_QUESTION.arg(address), QStringLiteral("Connect Test"), 0,
                                 BUTTON_TYPE_OK | BUTTON_TYPE_CANCEL);
}

void ConnectSetting::OnTestQuestionAnswered(int connection, CMMessageDialog::EN_BUTTON_TYPE button)
{
    LogInfo(QStringLiteral("[OP] ID =%1 enbtn = %2").arg(connection).arg(int(button)), Q_FUNC_INFO, LOG_INDENT);
    // Only the first answer is handled.
    disconnect(m_TestQuestionConnection);
    // Only OK starts the test; Cancel does nothing further.
    if (button == CMMessageDialog::EN_BUTTON_OK && connection >= 0 && connection < CONNECTION_COUNT &&
        m_pConnectTest != nullptr) {
        StartConnectionTest(connection);
    }
}

void ConnectSetting::OnTestPassed(int connectionNo, const QString& address)
{
    // The number from ConnectTest is 1-based.
    const int connection = connectionNo - 1;
    // Bound to the address the log-in went to, while the screen still shows it.
    if (connection >= 0 && connection < CONNECTION_COUNT && LineEdit(FIELD_IP, connection)->text() == address) {
        // If the IP field was changed while the test ran, the pass confirms nothing.
        ConfirmConnection(connection);
    }
}

void ConnectSetting::on_btnConnectTest1_clicked()
{
    TestConnection(0, Q_FUNC_INFO);
}

void ConnectSetting::on_btnConnectTest2_clicked()
{
    TestConnection(1, Q_FUNC_INFO);
}

void ConnectSetting::on_btnConnectTest3_clicked()
{
    TestConnection(2, Q_FUNC_INFO);
}

void ConnectSetting::OnOK(int iConnectionNo)
{
    // Logs only.
    Q_UNUSED(iConnectionNo);
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
}

void ConnectSetting::on_btnBack_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    // Asks the owner to show the settings screen.
    emit changedFormEvent(WIDGET_SETTING);
}

// ---- touch keyboard

void ConnectSetting::EnterField(int connection, const char* signature)
{
    // The connection here is 1-based, as SelectConnection and ConnectionScroll take it.
    SelectConnection(connection);
    LogTrace("", signature, LOG_INDENT);
    SWKBOn();
    // Without a touch keyboard nothing covers the form: it stays as it is.
    if (m_pKeyboard->IsAvailable()) {
        // The blocks above the entered one are swapped for fillers.
        ConnectionScroll(connection);
    }
}

void ConnectSetting::OnEnterName1()
{
    // Every field of a connection enters it the same way; which field it was is not passed on.
    EnterField(1, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterName2()
{
    EnterField(2, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterName3()
{
    EnterField(3, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterIP1()
{
    EnterField(1, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterIP2()
{
    EnterField(2, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterIP3()
{
    EnterField(3, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterUserID1()
{
    EnterField(1, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterUserID2()
{
    EnterField(2, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterUserID3()
{
    EnterField(3, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterPassword1()
{
    EnterField(1, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterPassword2()
{
    EnterField(2, Q_FUNC_INFO);
}

void ConnectSetting::OnEnterPassword3()
{
    EnterField(3, Q_FUNC_INFO);
}

void ConnectSetting::SWKBOn()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // A failed launch returns without starting the monitor; the missing keyboard is logged once
    // per process through the file-wide flag.
    if (!m_pKeyboard->Launch(KEYBOARD_PROGRAM_PATH)) {
        if (!m_pKeyboard->IsAvailable() && !s_bNoKeyboardLogged) {
            s_bNoKeyboardLogged = true;
            LogInfo("Touch keyboard not available", Q_FUNC_INFO, LOG_INDENT);
        }
        return;
    }
    // Polls for the window; if found it is maximized, otherwise the loop ends after all tries.
    for (int i = 0; i < KEYBOARD_FIND_TRIES; ++i) {
        const CMTouchKeyboard::WindowHandle window = m_pKeyboard->FindTopLevelWindow(KEYBOARD_WINDOW_CLASS);
        if (window != 0) {
            m_pKeyboard->SendSysCommand(window, CMTouchKeyboard::SYS_COMMAND_MAXIMIZE);
            break;
        }
        m_pKeyboard->Sleep(KEYBOARD_FIND_WAIT_MSEC);
    }
    // The monitor starts whether or not the window was found.
    m_MonitoringTimer.start();
}

void ConnectSetting::SWKBOff()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // The window is closed only if found.
    const CMTouchKeyboard::WindowHandle window = m_pKeyboard->FindTopLevelWindow(KEYBOARD_WINDOW_CLASS);
    if (window != 0) {
        m_pKeyboard->SendSysCommand(window, CMTouchKeyboard::SYS_COMMAND_CLOSE);
    }
    // Blocks come back even when no window was found.
    ConnectionScroll(1);
}

void ConnectSetting::OnMonitoring()
{
    const CMTouchKeyboard::WindowHandle window = m_pKeyboard->FindTopLevelWindow(KEYBOARD_WINDOW_CLASS);
    const bool enabled = m_pKeyboard->IsWindowEnabled(window);
    const bool visible = m_pKeyboard->IsWindowVisible(window);
    // Seen enabled and visible: remember it and keep watching.
    if (enabled && visible) {
        s_bKeyboardShown = true;
        return;
    }
    // A hidden window is ignored until the keyboard has been seen, so the layout is not restored
    // before it appears.
    if (!s_bKeyboardShown) {
        return;
    }
    // Once seen and then hidden or disabled, monitoring stops, the flag clears and every block is
    // shown again.
    m_MonitoringTimer.stop();
    s_bKeyboardShown = false;
    ConnectionScroll(1);
}

void ConnectSetting::OnEditingFinished()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // Resets the one-line-per-session password log for every connection.
    for (bool& logged : m_bPasswordEditLogged) {
        logged = false;
    }
    // Leaving any field closes the keyboard.
    SWKBOff();
    ConnectionScroll(1);
}
