#pragma once

#include "core/CMKeyedText.h"
#include "imaging/CMNameKeyList.h"
#include "screens/browser/CMRowIndex.h"
#include "screens/browser/CMThumbnailBudget.h"
#include "ui/CMBaseWidget.h"

#include <QAbstractItemView>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QSharedPointer>
#include <QSize>
#include <QStringList>

class CMFileRemover;
class CMImageData;
class CMThumListView;

// Thumbnail sizes of the grid.
enum EN_THUMBNAIL_DISP_MODE
{
    THUMBNAIL_DISP_NORMAL = 1,
    THUMBNAIL_DISP_MEDIUM = 2,
    THUMBNAIL_DISP_SMALL = 3,
};

// The panel around the thumbnail grid: keeps the grid in step with the shared
// image list, decides which thumbnails to read, handles select mode and
// deletes the files of the selected local pictures.
class ThumbnailWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    static constexpr int UPDATE_THUMB_MSEC = 500;

    explicit ThumbnailWidget(QWidget* parent = nullptr);
    ~ThumbnailWidget() override;

    void SetImageList(QList<QSharedPointer<CMImageData> >* list);
    void SetWidgetID(int id);
    void SetDisplayCount(int mode, bool save);
    void ChangeDisplayMode(int mode);
    bool HasSelection() const;
    bool IsFavoriteSelected();
    // Deletes the files of the selected local pictures off the GUI thread:
    // each tile goes once its file is removed (ThumbFileDeletedEvent says
    // how each ended). A file whose removal is under way is not asked for
    // again. False when a selected picture was refused at once.
    bool DeleteSelectedThumbFile();
    bool DeleteThumbFile(const QString& fileName);
    // A new listing of the local folder: rows whose keys it lacks leave the
    // grid and the list. False when it names a file without a row (the
    // grid must be listed anew); then nothing is removed.
    bool FollowListing(const CMNameKeyList& keys);
    // The local picture of row is no longer in the image folder (a stat).
    bool IsLocalFileGone(int row) const;
    // Deletes asked for whose tiles have not gone (or failed) yet.
    int DeletesUnderWay() const;
    void ResetCurrentRow();
    void ClearIconCache();
    QModelIndex FindFirstVisibleIndex() const;
    void ScrollToIndex(const QModelIndex& index, QAbstractItemView::ScrollHint hint);
    void StartUpdateThumbTimer();
    void StopUpdateThumbTimer();
    void Refresh();
    // A record of the list now holds its decoded thumbnail: counted against
    // the budget; pictures of records far from the shown rows may go.
    void HoldThumbnail(CMImageData* record);
    // The list was emptied: nothing is held any more.
    void ClearHeldThumbnails();
    void SetThumbnailBudgetBytes(qint64 bytes);
    const CMThumbnailBudget& ThumbnailBudget() const { return m_Budget; }
    // Row of a key in the image list (-1: none), in constant time.
    int RowOfKey(const QString& key) { return m_RowIndex.RowOf(key); }
    int RowOfKey(const CMNameKey& key) { return m_RowIndex.RowOf(key); }
    const CMRowIndex& RowIndex() const { return m_RowIndex; }
    static QString ShortenFileName(const QString& name);
    static QSize ItemSizeOf(int mode);

    CMThumListView* ListView() const { return m_pListView; }
    QSize DisplayCount() const { return m_dispThumbnailCount; }
    const QStringList& ReadFiles() const { return m_lstReadFiles; }
    const QStringList& DispFiles() const { return m_lstDispFiles; }
    bool IsSelectable() const { return m_bSelectable; }
    int WidgetID() const { return m_nWidgetID; }

signals:
    void play();
    void live();
    void GetThumbImageEvent(QStringList list);
    void StopGetThumbImageEvent();
    void ItemSelectionChangedEvent();
    void SelectThumbnailEvent();
    // Thumbnails of these keys were let go: they are to be read again.
    void ThumbnailsReleasedEvent(QStringList keys);
    // The delete of the picture of key has ended: its file is gone (and its
    // tile with it) or, when not ok, still there.
    void ThumbFileDeletedEvent(QString key, bool ok);
    // Rows left the grid and the list: the rows behind them moved up.
    void RowsRemovedEvent();

public slots:
    void retranslateUi() override;
    int getActivedFile() const;
    void setActivedFile(int fileNo);
    QList<QSharedPointer<CMImageData> > getSelectedFiles() const;
    QStringList getSelectedKeys() const;
    void updateFileInfoList();
    void updateFileInfoList(QStringList list);
    void MakeBlankList();
    void updateLayout() override;
    void SetSelectable(bool select);
    void OnClicked(int row);
    void OnItemSelectionChanged();
    void OnVerticalScrollbarValueChangedEvent(int value);
    void OnStartReadThumbnail();
    void OnStopReadThumbnail();
    void ReadThumbnail(int startReadIndex);

protected:
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class TestThumbnailWidget;

    void redrawThumbnail(bool flag);
    // Gives every record of the image list without a row its row.
    void AddMissingRows();
    void CalcDisplayCount();
    int GetFirstVisibleRow() const;
    void SetCurrentRow(int row);
    void UpdateReadyFlags(const QStringList& names);
    bool IsInImageFolder(const QString& path) const;
    // Path of a local picture's file: the one its thumbnail was read from,
    // or before that the file of its name in the image folder.
    QString LocalPathOf(const CMImageData& record) const;
    // The file of path, a name of the image folder, no longer exists.
    bool IsGoneFromImageFolder(const QString& path) const;
    QList<int> SelectedRows() const;
    // Turns the records of keys back to "not yet read" and their tiles to
    // the loading tile.
    void ReleaseThumbnails(const QStringList& keys);
    // Rows whose files are gone leave the grid and the list together.
    void RemoveRows(QList<int> rows);
    void OnFileRemoved(const QString& path, bool ok, int error);
    void RemoveTilesOfRemovedFiles();

    QList<QSharedPointer<CMImageData> >* m_pImageList;
    CMThumListView* m_pListView;
    QSize m_dispThumbnailCount;
    QStringList m_lstReadFiles;
    QStringList m_lstDispFiles;
    bool m_bCountCalculated;
    int m_nUpdateTimerId;
    int m_nWidgetID;
    bool m_bSelectable;
    CMThumbnailBudget m_Budget;
    CMRowIndex m_RowIndex;
    CMFileRemover* m_pRemover;
    QHash<CMKeyedText, QString> m_RemovingKeys;  // path of a removal under way -> its picture's key
    QStringList m_RemovedPaths;               // removed, tiles not yet gone
};
