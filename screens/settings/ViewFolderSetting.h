#pragma once

#include "ui/CMBaseWidget.h"

#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QModelIndex>
#include <QQueue>
#include <QSet>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QTimer>

class QGraphicsDropShadowEffect;
class QStandardItem;
class CMPopupMessage;
class CMTcpConnectionApl;

namespace Ui
{
class ViewFolderSetting;
}

// Folder choice screen: the unit's storage (internal or external) and the
// folder on it to browse. The folder tree is asked from the unit afresh each
// time the screen is shown, one request per folder.
class ViewFolderSetting : public CMBaseWidget
{
    Q_OBJECT
public:
    // Bounds on what the unit's answers may grow the tree to.
    static constexpr int MAX_FOLDER_DEPTH = 32;      // folders below the storage root
    static constexpr int MAX_FOLDER_COUNT = 4096;    // items in the whole tree
    static constexpr int MAX_FOLDER_NAME_LENGTH = 255;
    // The folder bar shows the end of a longer path: about what fits the
    // bar at its font, so that the deepest folder stays in sight.
    static constexpr int MAX_SHOWN_FOLDER_LENGTH = 80;
    // Folder listings asked of the unit at a time; the rest wait their turn.
    static constexpr int MAX_DIR_REQUESTS_IN_FLIGHT = 4;
    // A listing not answered within this (the wait of a thumbnail) is given
    // up and frees its place; its answer, should it still come, is dropped.
    static constexpr int DIR_LIST_WAIT_MSEC = 10000;

    ViewFolderSetting(QWidget* parent, CMTcpConnectionApl* connection);
    ~ViewFolderSetting() override;

    void SetViewDirectory(QString strPath);
    void SetLastDir(QString strPath);
    bool IsLastDirPath(QString strPath);
    void ClearFolderTree();
    void AddRootItem(QString strText);
    void AddLocalDirTree(QStandardItem* item, QString strPath);

    // For tests and diagnostics.
    void SetTcpConnection(CMTcpConnectionApl* connection);
    void SetDirListWaitMsec(int msec) { m_iDirListWaitMsec = msec; }
    int PendingRequestCount() const { return m_iDirListReqCount; }
    int RequestsInFlight() const { return m_iDirsInFlight; }
    // Folder items read while the answers were handled (each item once per
    // answer), since construction: a search that walks the tree reads them all.
    qint64 ItemsVisited() const { return m_Visits.visited; }
    QStandardItemModel* FolderModel() { return &m_FolderModel; }
    CMPopupMessage* PopupMessage() const { return m_pPopupMessage; }
    static QString ItemPath(const QStandardItem* item);
    // The label text of a device path: the leading storage name shown as "/".
    static QString ShownFolder(const QString& path, const QString& storage);

signals:
    void changedFormEvent(int widgetID);
    void ToMainMenu();
    void ToSettingMenu();

public slots:
    void on_btnBack_clicked();
    void on_btnKXM9In_clicked();
    void on_btnKXM9Ext_clicked();
    void on_tvFolder_clicked(QModelIndex index);
    void OnRecvDirListRes(QString strPath, QStringList lstDir);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ApplyLayout();
    void SelectStorage(int view, const char* signature);
    QStandardItem* NewFolderItem(const QString& text, const QString& path);
    void RequestDirList(const QString& path, const char* countText);
    void SendQueuedRequests();
    // Gives up the listings whose wait ran out, then waits for the next one.
    void ExpireDirRequests();
    void ArmDirListTimer();
    // The folder item of a device path, or null.
    QStandardItem* FindFolder(const QString& path);
    void ForgetFolders(QStandardItem* item);
    // Widens the tree's column for a new item; only new rows are measured.
    void FitColumnTo(QStandardItem* item);
    // Names of an answer that may enter the tree under parentPath.
    QStringList AcceptedNames(const QString& parentPath, const QStringList& names);
    static QString ChildPath(const QString& parentPath, const QString& name);
    void CompleteListing();

    CMTcpConnectionApl* m_pTcpConnection = nullptr;
    QStandardItemModel m_FolderModel;
    QIcon m_FolderIcon;
    QString m_strLastDir;
    QStringList m_lstLastDir;
    int m_iDirListReqCount = 0;
    // Items in the tree since the last clearing.
    int m_iFolderCount = 0;
    Ui::ViewFolderSetting* m_pUi = nullptr;
    QGraphicsDropShadowEffect* m_pFolderShadow = nullptr;
    CMPopupMessage* m_pPopupMessage = nullptr;
    // Requests of the current listing not yet answered, by path.
    QHash<QString, int> m_PendingDirs;
    // Requests waiting for a free place among those in flight.
    QQueue<QString> m_QueuedDirs;
    int m_iDirsInFlight = 0;
    // Requests in flight by when they were sent (on m_Clock), oldest first.
    struct SentDir
    {
        QString path;
        qint64 sentMsec;
    };
    QQueue<SentDir> m_SentDirs;
    // Requests of the current listing given up: their late answers are dropped.
    QSet<QString> m_GivenUpDirs;
    QElapsedTimer m_Clock;
    QTimer m_DirListTimer;
    int m_iDirListWaitMsec = DIR_LIST_WAIT_MSEC;
    // Every folder item by its device path.
    QHash<QString, QStandardItem*> m_FoldersByPath;
    // Counted by the folder items themselves while an answer is handled.
    struct FolderVisits
    {
        bool counting = false;
        qint64 answer = 0;
        qint64 visited = 0;
    };
    FolderVisits m_Visits;
    int m_iColumnWidth = 0;
    QMetaObject::Connection m_DirListConnection;
};
