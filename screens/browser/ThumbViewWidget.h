#pragma once

#include "core/CMKeyedText.h"
#include "imaging/CMNameKeyList.h"
#include "ui/CMBaseWidget.h"
#include "ui/CMMessageDialog.h"

#include <QList>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>

class CMDataAccessBase;
class CMDownloadDialog;
class CMImageData;
class CMPopupMessage;
class CMTcpConnectionApl;
class QThread;
class CMThreadOwner;
namespace Ui
{
class ThumbViewWidget;
}

// Storages the browser shows.
enum EN_VIEW_SETTING_STORAGE
{
    VIEW_STORAGE_INTERNAL = 0,
    VIEW_STORAGE_EXTERNAL = 1,
    VIEW_STORAGE_LOCAL = 2,
};

// Thumbnail browser for the unit's storage and the local image folder: lists
// the storage into the shared image list, routes thumbnail requests to the
// storage's access object and carries out delete and download.
class ThumbViewWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    static constexpr int FILE_LIST_DELAY_MSEC = 500;
    static constexpr int SELECT_DELAY_MSEC = 50;
    // A listing becomes records and rows in slices, the first screen first,
    // so that no turn of the event loop pays for the whole listing.
    static constexpr int FIRST_SLICE_NAMES = 600;
    static constexpr int SLICE_NAMES = 2000;
    // Changes of the local folder are gathered this long before it is
    // listed again: a storm of changes costs a listing per period at most.
    static constexpr int FOLDER_SETTLE_MSEC = 500;

    // connection: the control connection of the unit's pictures (may be null).
    ThumbViewWidget(QWidget* parent, CMTcpConnectionApl* connection, QList<QSharedPointer<CMImageData> >* imageList);
    ~ThumbViewWidget() override;

    void StopTimer();
    void StopGetFileList();
    void StopAll();
    // Stops the thumbnail work and releases the listing's records and tiles
    // (the browser is left); the next visit lists again.
    void ReleaseList();
    void StartGetFileList(int widgetID);
    void setActivedFile(int index);
    int getActivedFile() const;
    void OnStartReadThumbnail();
    void ClearSelection();
    void ClearIconCache();
    void ReadThumbnail(int startReadIndex);
    void ConfirmDelete(QWidget* parent, int no, QString fileName);
    // The single-image screen shows picture no (-1: it is left). A delete
    // question asked for another picture is withdrawn unanswered.
    void OnDisplayedImageChanged(int no);
    void ResetList();
    void updateFileInfoList();

    void updateLayout() override;
    void retranslateUi() override;

    int CurrentStorageId() const { return m_nWidgetID; }
    // Row of a key in the shared list (-1: none), in constant time.
    int RowOfKey(const QString& key) const;
    // The access objects of the unit's storage and of the local folder.
    CMDataAccessBase* UnitAccess() const { return m_mapDataAccess.value(0, nullptr); }
    CMDataAccessBase* LocalAccess() const { return m_mapDataAccess.value(1, nullptr); }
    // Names of the listing still to become rows.
    int ListingNamesLeft() const { return m_lstListing.size() - m_iListingPos; }

signals:
    void changedFormEvent(int widgetID);
    // The delete asked from the single image (picture no, key fileName) has
    // ended: once its file is removed, or when it could not be.
    void CompleteDeleteFileEvent(bool result, int no, QString fileName);
    // Rows left the shared list (deleted files): those behind them moved up.
    void RowsRemovedEvent();

public slots:
    void ClickedbtnMenu();
    void OnConnectSetting();
    void OnSelectThumbnail();
    void OnSelectSwitchThumb(bool checked);
    void OnDeleteThumb();
    void OnChangeThumbNumber(int mode);
    void OnSendBluetooth();
    void OnImageDownload();
    void OnGetFileList(CMNameKeyList names);
    // The local folder changed (its files, or it went or came back).
    void OnFolderChanged();
    void OnGetThumbImage(QStringList list);
    void OnGetThumbImage(CMImageData* data);
    void OnStopGetThumbImage();
    // Thumbnails the grid let go: their storage reads them again on request.
    void OnThumbnailsReleased(QStringList keys);
    void OnItemSelectionChanged();
    void OnRecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThb);
    // A log-in was answered on the control connection.
    void OnUnitLoggedIn(bool bAuthentication);
    void OnMsgBoxBtnClicked(int ID, CMMessageDialog::EN_BUTTON_TYPE enbtn);
    void MakeBlankList();
    int GetSelectStorage() const;

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class BrowserWindowTest;
    friend class TestThumbViewWidget;
    friend class TestBrowserAtBounds;
    friend class TestSingleImageStaleWork;
    friend class TestImageViewWidget;

    void ConnectDataAccess(int id);
    // Ends the connections of the access object connected last.
    void DisconnectDataAccess();
    void RequestFileList();
    // Empties the shared list, with the count of pictures it held.
    void ClearImageList();
    // Turns up to count names of the listing under way into records and rows.
    void AppendListingSlice(int count);
    void StopListingSlices();
    // Lists the local folder again for the grid shown (no clearing first).
    void RelistFolder();
    // The new listing of the local folder: rows of files gone leave; new
    // files make the grid listed anew.
    void OnFolderListed(const CMNameKeyList& names);
    void StopFolderWatch();
    void SetSelectMode(bool on);
    void ShowConfirmDialog(int id, const QString& message);
    void ShowMessageBox(int id, const QString& message, int buttons);
    // A picture that could not be deleted is told in a note, with those that
    // failed along with it.
    void AddDeleteFailure(const QString& key);
    void ShowDeleteFailures();
    bool IsActiveFileReady() const;
    bool IsThumbnailWidgetSelected() const;
    CMDataAccessBase* CurrentDataAccess() const;

    Ui::ThumbViewWidget* m_pUi;
    QList<QSharedPointer<CMImageData> >* m_pImageList;
    CMTcpConnectionApl* m_pTcpConnection;
    QMap<int, CMDataAccessBase*> m_mapDataAccess;
    QMap<int, CMThreadOwner*> m_mapThread;
    CMPopupMessage* m_pPopupMessage;
    // Children of the main window: guarded in case it deletes them first.
    QPointer<CMMessageDialog> m_pMsgDialog;
    QPointer<CMDownloadDialog> m_pDownloadDialog;
    int m_nFileListTimerId;
    int m_nSelectTimerId;
    bool m_bSelectMode;
    int m_nWidgetID;
    int m_nDeleteNo;
    // The question open in m_pMsgDialog, -1 for none.
    int m_nQuestionID = -1;
    // Counts the listings; answers carry the count of the listing they were
    // connected for, so that those of a superseded one are dropped.
    quint32 m_uListing = 0;
    // A file list is awaited (at most one per listing).
    bool m_bListRequested = false;
    QString m_strDeleteFileName;
    // Deletes asked from the single image and not ended: key -> picture no.
    QHash<QString, int> m_SingleImageDeletes;
    // Keys whose delete failed, until the note on them is answered (a keyed
    // set: a failure costs the same however many failed before it, whatever
    // the names).
    QSet<CMKeyedText> m_FailedDeletes;
    bool m_bFailureNoteQueued = false;
    // Keys of the listing not yet made records, from m_iListingPos on.
    CMNameKeyList m_lstListing;
    int m_iListingPos = 0;
    int m_nSliceTimerId = -1;
    // The local folder changed since it was listed; a timer gathers changes.
    bool m_bFolderDirty = false;
    int m_nFolderTimerId = -1;
    // The listing awaited is the folder's, listed again for the grid shown.
    bool m_bFolderRelist = false;
    QList<QMetaObject::Connection> m_Connections;
    QList<QMetaObject::Connection> m_AccessConnections;
    CMDataAccessBase* m_pConnectedAccess = nullptr;
    QMetaObject::Connection m_ConnMsgDialog;
};
