#pragma once

#include "ui/CMBaseWidget.h"
#include "ui/CMMessageDialog.h"

#include <QPalette>
#include <QTimer>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class CMLineEdit;
class CMTcpConnectionApl;
class CMTouchKeyboard;
class ConnectTest;

namespace Ui
{
class ConnectSetting;
}

// Connection settings screen: the three stored connections, the choice of
// the one in use, the connection test and the touch keyboard around the
// line edits. Every value lives in the status store.
class ConnectSetting : public CMBaseWidget
{
    Q_OBJECT
public:
    // connection: the control connection its connection test uses.
    ConnectSetting(QWidget* parent, CMTcpConnectionApl* connection);
    ~ConnectSetting() override;

    // Normalises the dotted text of an IP field in place.
    static void FormatIPAddress(QLineEdit* edit);
    // The log-in request carries only characters up to U+00FF. Removes from
    // after those above it that the edit from before brought in (characters
    // already there stay) and moves cursor behind the kept input; true when
    // any was removed.
    static bool RefuseUnsendable(const QString& before, QString* after, int* cursor);
    static const QString CHARSET_NOTE;
    // Above the address of a connection that came from a settings file that
    // was not trusted, until the operator confirms it.
    static const QString UNTRUSTED_NOTE;
    // Above the address of a connection whose stored password was saved for
    // another address (%1), until the operator confirms the connection.
    static const QString PASSWORD_ELSEWHERE_NOTE;
    // Asked before Connect Test sends the stored password of a connection
    // not confirmed yet to the address shown (%1).
    static const QString TEST_QUESTION;
    // Over the connections while none is chosen (a first start).
    static const QString NO_CONNECTION_GUIDE;
    // Over the connections while a folder that made the settings file
    // untrusted (%1) is still open to other users, with the command that
    // closes it (%2).
    static const QString FOLDER_OPEN_GUIDE;
    // Hides the blocks above connection n (1 shows all).
    void ConnectionScroll(int n);

    void setFocusName1();
    void setFocusName2();
    void setFocusName3();
    void setFocusIP1();
    void setFocusIP2();
    void setFocusIP3();
    void setFocusUserID1();
    void setFocusUserID2();
    void setFocusUserID3();
    void setFocusPassword1();
    void setFocusPassword2();
    void setFocusPassword3();

    // Replaces the touch keyboard of the platform (tests inject their own).
    void SetTouchKeyboard(std::unique_ptr<CMTouchKeyboard> keyboard);
    ConnectTest* GetConnectTest() const { return m_pConnectTest; }
    bool IsKeyboardMonitoring() const { return m_MonitoringTimer.isActive(); }
    // The keyboard window has been seen enabled and visible since monitoring began.
    static bool IsKeyboardShown();

signals:
    void changedFormEvent(int widgetID);
    void ToMainMenu();
    void ToSettingMenu();

public slots:
    void on_btnBack_clicked();
    void on_btnConnection1_clicked();
    void on_btnConnection2_clicked();
    void on_btnConnection3_clicked();
    void on_btnConnectTest1_clicked();
    void on_btnConnectTest2_clicked();
    void on_btnConnectTest3_clicked();
    void SelectConnection(int iConnection);
    void on_txtName1_textEdited(const QString& text);
    void on_txtName2_textEdited(const QString& text);
    void on_txtName3_textEdited(const QString& text);
    void on_txtName1_editingFinished();
    void on_txtName2_editingFinished();
    void on_txtName3_editingFinished();
    void on_txtIP1_textEdited(const QString& text);
    void on_txtIP2_textEdited(const QString& text);
    void on_txtIP3_textEdited(const QString& text);
    void on_txtIP1_editingFinished();
    void on_txtIP2_editingFinished();
    void on_txtIP3_editingFinished();
    void on_txtUserID1_textEdited(const QString& text);
    void on_txtUserID2_textEdited(const QString& text);
    void on_txtUserID3_textEdited(const QString& text);
    void on_txtUserID1_editingFinished();
    void on_txtUserID2_editingFinished();
    void on_txtUserID3_editingFinished();
    void on_txtPassword1_textEdited(const QString& text);
    void on_txtPassword2_textEdited(const QString& text);
    void on_txtPassword3_textEdited(const QString& text);
    void on_txtPassword1_editingFinished();
    void on_txtPassword2_editingFinished();
    void on_txtPassword3_editingFinished();
    void OnOK(int iConnectionNo);
    void OnTestPassed(int connectionNo, const QString& address);
    void OnTestQuestionAnswered(int connection, CMMessageDialog::EN_BUTTON_TYPE button);
    void OnEnterName1();
    void OnEnterName2();
    void OnEnterName3();
    void OnEnterIP1();
    void OnEnterIP2();
    void OnEnterIP3();
    void OnEnterUserID1();
    void OnEnterUserID2();
    void OnEnterUserID3();
    void OnEnterPassword1();
    void OnEnterPassword2();
    void OnEnterPassword3();
    void OnEditingFinished();
    void UserIDEditingFinished(int connection, const char* signature);
    void OnMonitoring();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum EN_FIELD
    {
        FIELD_NAME,
        FIELD_IP,
        FIELD_USER_ID,
        FIELD_PASSWORD,
        FIELD_COUNT,
    };
    static constexpr int CONNECTION_COUNT = 3;

    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void SWKBOn();
    void SWKBOff();
    void ApplyStyle();
    // 0-based field and connection.
    CMLineEdit* LineEdit(int field, int connection) const;
    QPushButton* ConnectionButton(int connection) const;
    static QString StatusKey(int field, int connection);
    void ChooseConnection(int connection, const char* signature);
    void TextEdited(int field, int connection, const QString& text, const char* signature);
    void IPEditingFinished(int connection);
    void EnterField(int connection, const char* signature);
    void FocusField(int field, int connection, const char* signature);
    void TestConnection(int connection, const char* signature);
    void StartConnectionTest(int connection);
    void AskBeforeTest(int connection);
    QLabel* Caption(int field, int connection) const;
    void ShowCharsetNote(QLabel* caption);
    // Marks the addresses not confirmed yet.
    void ShowTrustNotes();
    // Choosing, editing or testing a connection confirms it.
    void ConfirmConnection(int connection);
    // The guide shows while no connection is chosen.
    void ShowGuide();
    // Puts text in a field, kept as the text its next edit starts from.
    void FillField(int field, int connection, const QString& text);
    // A caption wraps within its column; the captions of a row take the
    // height of the taller and the field area grows by what they add.
    void FitCaptions();

    ConnectTest* m_pConnectTest = nullptr;
    QTimer m_MonitoringTimer;
    Ui::ConnectSetting* m_pUi = nullptr;
    std::unique_ptr<CMTouchKeyboard> m_pKeyboard;
    QList<QMetaObject::Connection> m_Connections;
    QLabel* m_pGuide = nullptr;        // NO_CONNECTION_GUIDE under the title
    QLabel* m_pFolderGuide = nullptr;  // FOLDER_OPEN_GUIDE under it
    QLabel* m_pNoteCaption = nullptr;  // the caption showing the character note
    QString m_NoteCaptionText;         // its own text
    QPalette m_NoteCaptionPalette;     // and its own colours
    QString m_FieldText[FIELD_COUNT][CONNECTION_COUNT];  // each field's text before the next edit
    QString m_IPCaptionText[CONNECTION_COUNT];           // the address captions' own texts
    QPalette m_IPCaptionPalette[CONNECTION_COUNT];
    bool m_bPasswordEditLogged[CONNECTION_COUNT] = {};   // one line per edit of a password, not per key
    CMMessageDialog* m_pTestQuestion = nullptr;  // owned by the window it covers
    QMetaObject::Connection m_TestQuestionConnection;
    bool m_bUserIDEdited[CONNECTION_COUNT] = {};         // logged, without the text, when the field is left
    bool m_bFittingCaptions = false;
};
