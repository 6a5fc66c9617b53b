#pragma once

#include "core/CMCommonDef.h"
#include "ui/CMBaseWidget.h"
#include "ui/CMMessageDialog.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>

class QAbstractButton;
class QFrame;
class QScreen;
class QStackedLayout;
class CMImageData;
class CMTcpConnectionApl;
class CMLiveSession;
class CMMainWidget;
class ThumbViewWidget;
class ImageViewWidget;
class SettingMenu;
class ViewFolderSetting;
class ConnectSetting;
class CMBluetoothMainWidget;

namespace Ui
{
class CMMainFormWidget;
}

// The one top-level window: the tab bar on the left and the screen stack on
// the right. Owns the control connection, the live session and the shared
// image list, and hands each screen what it uses of them.
class CMMainFormWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit CMMainFormWidget(QWidget* parent = nullptr);
    ~CMMainFormWidget() override;

    // Builds the screens, then shows the window in the state set before
    // (full screen at start), so that it is mapped once.
    void Initialize();
    CMTcpConnectionApl* GetTcpConnection() const { return m_pTcpSocket; }
    CMLiveSession* LiveSession() const { return m_pLiveSession; }

    // Introspection for tests and diagnostics.
    int CurrentWidgetID() const { return m_iCurrentWidgetID; }
    int SelectedTabID() const { return m_iSelectTabID; }
    QWidget* CurrentScreen() const;
    CMMainWidget* MainWidget() const { return m_pMainWidget; }
    ThumbViewWidget* ThumbView() const { return m_pThumbViewWidget; }
    ImageViewWidget* ImageView() const { return m_pImageViewWidget; }
    SettingMenu* SettingMenuWidget() const { return m_pSettingMenu; }
    ViewFolderSetting* ViewFolderSettingWidget() const { return m_pViewFolderSetting; }
    ConnectSetting* ConnectSettingWidget() const { return m_pConnectSetting; }
    CMBluetoothMainWidget* BluetoothWidget() const { return m_pBluetoothMainWidget; }
    CMMessageDialog* ExitDialog() const { return m_pMessageDialog; }
    static QString WidgetIDName(int id);
    // The window's minimum size on a screen with the given available size.
    static QSize MinimumSizeFor(const QSize& available);
    // A download or a capture is under way: a close asks first.
    bool IsWorkUnderWay() const;
    // The exit question, which names the work an exit now would end.
    QString ExitQuestion() const;

public slots:
    // Shows the window full screen again (also from minimised) and raises it.
    void BringToFront();
    // Fits the window to the screen it is on: its minimum size, and its
    // geometry while full screen. Called whenever that screen changes.
    void FitToScreen();

signals:
    // The window accepted a close: the program ends, also before its event
    // loop runs, when the toolkit's own last-window signal is not given.
    void WindowClosed();
    bool TCPDisconnectEvent();
    bool TCPConnectStartEvent(int timeMSec = 10);
    bool TCPReConnectEvent();

protected slots:
    void ChangeForm(int widgetID);
    void OnTCPDisconnect();
    void OnClickBtn(EN_WIDGET_ID widgetID, bool isForceChange = false);
    void OnDeleteThumbFile(QWidget* parent, int no, QString fileName);
    void OnReConnect();
    void OnChangedDisplayImage(int index);
    void OnCompleteDeleteFile(bool result, int no, QString fileName);
    // Rows left the shared list: the single image keeps its own picture.
    void OnListRowsRemoved();

private slots:
    void on_btnMain_clicked();
    void on_btnVemraStrage_clicked();
    void on_btnSetting_clicked();
    void on_btnLocalStrage_clicked();
    void on_btnExit_clicked();
    void OnMsgBoxBtnClicked(int ID, CMMessageDialog::EN_BUTTON_TYPE enbtn);
    void OnApplicationStateChanged(Qt::ApplicationState state);
    void on_btnMinimum_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TestCMMainFormWidget;
    friend int qMain(int, char**);

    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void SelectTab(int id);
    void ApplyTabBarStyle();
    void SetIndicator(QFrame* frame, bool lit);
    void DarkenAllIndicators();
    void LightTabIndicator(int id);
    QString GetSelectedConnectionIPAddress() const;
    void ShowExitQuestion();
    // The open exit question follows the work that ends or begins behind it.
    void UpdateExitQuestion();
    // Follows the geometry and orientation of the given screen.
    void WatchScreen(QScreen* shownOn);

    QStackedLayout* m_pStackedLayout = nullptr;
    QMap<int, QAbstractButton*> m_mapTabButton;
    CMMainWidget* m_pMainWidget = nullptr;
    ThumbViewWidget* m_pThumbViewWidget = nullptr;
    ImageViewWidget* m_pImageViewWidget = nullptr;
    SettingMenu* m_pSettingMenu = nullptr;
    ViewFolderSetting* m_pViewFolderSetting = nullptr;
    ConnectSetting* m_pConnectSetting = nullptr;
    CMBluetoothMainWidget* m_pBluetoothMainWidget = nullptr;
    int m_iSelectTabID = 0;
    int m_iCurrentWidgetID = -1;
    CMMessageDialog* m_pMessageDialog = nullptr;
    bool m_bExitConfirmed = false;
    CMTcpConnectionApl* m_pTcpSocket = nullptr;
    CMLiveSession* m_pLiveSession = nullptr;
    QList<QSharedPointer<CMImageData> > m_lstImageData;
    QList<QMetaObject::Connection> m_Connections;
    QList<QMetaObject::Connection> m_ScreenConnections;
    QMetaObject::Connection m_ScreenChangedConnection;
    Ui::CMMainFormWidget* ui = nullptr;
};
