/*
 * Shows a shared list of image records as a grid of thumbnails and keeps the grid's rows in step
 * with that list through a key-to-row index. The first visible tile, found by probing the view,
 * fixes a window of records; the names in it whose pictures are not at hand are sent out as one
 * request, and a scroll waits for a short timer before that window is reread. Pictures that arrive
 * are charged to a byte budget, and those it pushes out are dropped and become requestable again.
 * Deletes of local-folder files go to an asynchronous remover, and tiles leave only once their
 * removal ends, in batches.
 */
#include "screens/browser/ThumbnailWidget.h"

#include "core/CMCommonDef.h"
#include "core/CMFileRemover.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMMediaRegister.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "imaging/CMImageData.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "ui/CMScale.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSet>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>

namespace
{
// The local pictures' folder, as the settings name it.
QString ImageFolder()
{
    return CMStatusManager::GetInstance()->GetValue(STATUS_APPLICATION_DATA_DIRECTORY).toString();
}

// Shared by every instance: the last display mode set anywhere fixes the icon size applied here.
QSize s_iconSize(-1, -1);

// Error code of "No Image" for the browser's popup.
constexpr int ERROR_NO_IMAGE = 8;
// Records read beyond the visible window.
constexpr int READ_EXTRA = 10;
// Area probed for the first visible item.
constexpr int PROBE_SIZE = 300;
constexpr int PROBE_STEP = 4;
}

// The tile count starts at 10 by 10 until CalcDisplayCount can measure a laid-out item.
ThumbnailWidget::ThumbnailWidget(QWidget* parent)
    : CMBaseWidget(parent)
    , m_pImageList(nullptr)
    , m_pListView(nullptr)
    , m_bCountCalculated(false)
    , m_nUpdateTimerId(-1)
    , m_nWidgetID(EN_WIDGET_ID_MAX)
    , m_bSelectable(false)
    , m_pRemover(new CMFileRemover(this))
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("ThumbnailWidget"));
    }
    setFocusPolicy(Qt::NoFocus);
    m_pListView = new CMThumListView(this);
    m_pListView->setFocusPolicy(Qt::NoFocus);
    connect(m_pListView, &CMThumListView::clickedEvent, this, &ThumbnailWidget::OnClicked);
    connect(m_pListView, &CMThumListView::VerticalScrollbarValueChangedEvent, this,
            &ThumbnailWidget::OnVerticalScrollbarValueChangedEvent);
    connect(m_pListView, &CMThumListView::itemSelectionChanged, this, &ThumbnailWidget::OnItemSelectionChanged);
    connect(m_pRemover, &CMFileRemover::Removed, this, &ThumbnailWidget::OnFileRemoved);
    m_dispThumbnailCount = QSize(10, 10);
    updateLayout();
}

ThumbnailWidget::~ThumbnailWidget()
{
    disconnect(m_pListView, nullptr, this, nullptr);
    delete m_pListView;
    m_pListView = nullptr;
}

void ThumbnailWidget::retranslateUi()
{
}

// The row index and the view are pointed at the same list, so a row number means the same record
// in all three.
void ThumbnailWidget::SetImageList(QList<QSharedPointer<CMImageData> >* list)
{
    m_pImageList = list;
    m_RowIndex.SetList(list);
    if (m_pListView != nullptr) {
        m_pListView->SetImageList(list);
    }
}

QSize ThumbnailWidget::ItemSizeOf(int mode)
{
    switch (mode) {
    case THUMBNAIL_DISP_MEDIUM: return QSize(CMScale::DpToPxX(138), CMScale::DpToPxY(92));
    case THUMBNAIL_DISP_SMALL: return QSize(CMScale::DpToPxX(102), CMScale::DpToPxY(68));
    default: return QSize(CMScale::DpToPxX(210), CMScale::DpToPxY(140));
    }
}

// Reads the display mode stored for this storage (local or not) and applies it. Select mode is
// left and any pending scroll reread is dropped.
void ThumbnailWidget::SetWidgetID(int id)
{
    StopUpdateThumbTimer();
    m_nWidgetID = id;
    m_pListView->SetWidgetID(id);
    SetSelectable(false);
    const QString key = id == WIDGET_THUMBNAIL_APL ? STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE : STATUS_THUMBNAIL_M9_DISPLAY_MODE;
    SetDisplayCount(CMStatusManager::GetInstance()->GetValue(key).toInt(), true);
}

// save writes the mode under the key of the current storage. The count is only marked stale here;
// CalcDisplayCount measures it again on its next call.
void ThumbnailWidget::SetDisplayCount(int mode, bool save)
{
    if (save) {
        const QString key =
            m_nWidgetID == WIDGET_THUMBNAIL_APL ? STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE : STATUS_THUMBNAIL_M9_DISPLAY_MODE;
        CMStatusManager::GetInstance()->SetValue(key, mode, false);
    }
    s_iconSize = ItemSizeOf(mode);
    m_pListView->setIconSize(s_iconSize);
    m_pListView->SetDisplayMode(mode);
    m_bCountCalculated = false;
}

// The tile count changes with the mode, so it is measured again and the visible window is reread
// at once.
void ThumbnailWidget::ChangeDisplayMode(int mode)
{
    SetDisplayCount(mode, true);
    m_pListView->setIconSize(s_iconSize);
    CalcDisplayCount();
    OnStartReadThumbnail();
}

// Measures the first item and fits columns into the width left beside the scroll bar. A column is
// dropped while the spacing would not exceed the minimum, so the row's items and gaps always stay
// strictly narrower than that width. With items 100 px wide, 410 px available and a minimum of 8
// px: cols 4, rem 10 gives spacing 1 at k 0, and 27 at k 1, so 3 columns spaced 27. Nothing is
// measured without rows or with an empty item rect.
void ThumbnailWidget::CalcDisplayCount()
{
    if (m_bCountCalculated || m_pListView->GetRowCount() < 1) {
        return;
    }
    m_pListView->setSpacing(0);
    m_pListView->doItemsLayout();
    const QRect item = m_pListView->visualRect(m_pListView->model()->index(0, 0));
    const int iw = item.right() - item.left() + 1;
    const int ih = item.bottom() - item.top() + 1;
    if (iw <= 0 || ih <= 0) {
        return;
    }
    const int aw = qMax(0, m_pListView->width() - m_pListView->verticalScrollBar()->width());
    const int gh = m_pListView->height();
    const int cols = qMax(1, int(double(aw) / iw));
    const int rem = aw % iw;
    const int minSpacing = CMScale::DpToPxX(8);
    int k = 0;
    int spacing = 0;
    // Stops at one column at the latest: the gap count never reaches zero.
    for (;; ++k) {
        const int gaps = cols + 1 - k;
        const int s = k * iw + rem;
        spacing = s / gaps;
        // An exact division gives up one pixel, so the gaps never fill the remainder completely.
        if (s % gaps == 0) {
            spacing -= 1;
        }
        if (spacing > minSpacing || cols - k <= 1) {
            break;
        }
    }
    spacing = qMax(0, spacing);
    m_dispThumbnailCount.setWidth(cols - k);
    m_pListView->setSpacing(spacing);
    m_dispThumbnailCount.setHeight(qMax(1, int(double(gh) / ih)));
    qDebug() << "m_dispThumbnailCount width " << m_dispThumbnailCount.width();
    qDebug() << "m_dispThumbnailCount height " << m_dispThumbnailCount.height();
    m_bCountCalculated = true;
}

int ThumbnailWidget::getActivedFile() const
{
    // -1 when there is nothing listed, whatever the view holds as current.
    if (m_pImageList == nullptr || m_pImageList->isEmpty()) {
        return -1;
    }
    return m_pListView->GetCurrentRowIndex();
}

void ThumbnailWidget::setActivedFile(int fileNo)
{
    SetCurrentRow(fileNo);
    // Making the row current selects it; outside select mode that would
    // leave a check mark on the tile. The row stays current.
    if (!IsSelectable() && m_pListView->selectionModel() != nullptr) {
        m_pListView->selectionModel()->clearSelection();
    }
    redrawThumbnail(false);
}

QList<int> ThumbnailWidget::SelectedRows() const
{
    QList<int> rows;
    QItemSelectionModel* selection = m_pListView->selectionModel();
    if (selection == nullptr) {
        return rows;
    }
    // selectedIndexes can hold the same row more than once; each row is kept once, in first-seen
    // order.
    for (const QModelIndex& index : selection->selectedIndexes()) {
        if (!rows.contains(index.row())) {
            rows.append(index.row());
        }
    }
    return rows;
}

// Rows beyond the shared list's end are skipped rather than read.
QList<QSharedPointer<CMImageData> > ThumbnailWidget::getSelectedFiles() const
{
    QList<QSharedPointer<CMImageData> > files;
    if (m_pImageList == nullptr || m_pImageList->isEmpty()) {
        return files;
    }
    for (int row : SelectedRows()) {
        if (row >= 0 && row < m_pImageList->size()) {
            files.append(m_pImageList->at(row));
        }
    }
    return files;
}

QStringList ThumbnailWidget::getSelectedKeys() const
{
    QStringList keys;
    for (const QSharedPointer<CMImageData>& record : getSelectedFiles()) {
        keys.append(record->GetDisplayName());
    }
    return keys;
}

void ThumbnailWidget::updateFileInfoList()
{
    redrawThumbnail(false);
}

// An empty list means the names of the window last read by ReadThumbnail.
void ThumbnailWidget::updateFileInfoList(QStringList list)
{
    const QStringList names = list.isEmpty() ? m_lstDispFiles : list;
    if (!names.isEmpty()) {
        UpdateReadyFlags(names);
    }
}

void ThumbnailWidget::UpdateReadyFlags(const QStringList& names)
{
    if (m_pImageList == nullptr) {
        return;
    }
    // Through the index: the cost follows the names, not the listing.
    const int rows = qMin(m_pImageList->size(), m_pListView->GetRowCount());
    for (const QString& name : names) {
        const int row = m_RowIndex.RowOf(name);
        if (row >= 0 && row < rows) {
            m_pListView->SetItemReady(row, m_pImageList->at(row)->IsThumbReceived(), false);
        }
    }
}

// Appends rows for the records beyond the grid's count. A key the index maps to another row is
// logged as a duplicate but still gets its row. The tile count is measured afterwards, since the
// first row may have just appeared.
void ThumbnailWidget::AddMissingRows()
{
    if (m_pImageList == nullptr || m_pListView->GetRowCount() >= m_pImageList->size()) {
        return;
    }
    // One insertion for all: a row at a time costs the view a layout each.
    // The rows share the records' keys.
    QList<CMNameKey> keys;
    keys.reserve(m_pImageList->size() - m_pListView->GetRowCount());
    for (int i = m_pListView->GetRowCount(); i < m_pImageList->size(); ++i) {
        const CMNameKey& key = m_pImageList->at(i)->Key();
        if (!key.isEmpty() && m_RowIndex.RowOf(key) != i) {
            LogWarn(QStringLiteral("Key already listed: %1").arg(CMLogText::Escape(key.ToString())), Q_FUNC_INFO,
                    LOG_INDENT);
        }
        keys.append(key);
    }
    m_pListView->AddHeldItems(keys);
    CalcDisplayCount();
}

void ThumbnailWidget::MakeBlankList()
{
    LogTrace("ST*MakeBlankList", Q_FUNC_INFO, LOG_INDENT);
    AddMissingRows();
    LogTrace("END*MakeBlankList", Q_FUNC_INFO, LOG_INDENT);
}

// flag has no effect; redrawing only adds the rows still missing.
void ThumbnailWidget::redrawThumbnail(bool flag)
{
    Q_UNUSED(flag);
    LogTrace("ST", Q_FUNC_INFO, LOG_INDENT);
    AddMissingRows();
    LogTrace("END", Q_FUNC_INFO, LOG_INDENT);
}

void ThumbnailWidget::Refresh()
{
    redrawThumbnail(false);
}

// Names under 30 characters stay as they are. Longer ones keep their first 30 characters, a tilde
// and the extension: 30 a's plus ".jpg" become 30 a's, "~", ".jpg".
QString ThumbnailWidget::ShortenFileName(const QString& name)
{
    if (name.size() < 30) {
        return name;
    }
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return name.left(30) + QStringLiteral("~") + (dot >= 0 ? name.mid(dot) : QString());
}

// A vertical layout holding the view is made only when the widget has none of that type.
void ThumbnailWidget::updateLayout()
{
    if (layout() == nullptr || qobject_cast<QVBoxLayout*>(layout()) == nullptr) {
        auto* box = new QVBoxLayout(this);
        box->addWidget(m_pListView);
        CMScale::MarginZero(this);
    }
}

// Entering select mode starts with nothing selected. Leaving it clears the selection but puts back
// the row that was current, if it still exists.
void ThumbnailWidget::SetSelectable(bool select)
{
    m_bSelectable = select;
    if (select) {
        if (m_pListView->selectionModel() != nullptr) {
            m_pListView->selectionModel()->clear();
        }
        m_pListView->ChangeSelectionMode(QAbstractItemView::MultiSelection);
    } else {
        const int row = m_pListView->GetCurrentRowIndex();
        m_pListView->ClearSelection();
        m_pListView->ChangeSelectionMode(QAbstractItemView::SingleSelection);
        if (row >= 0 && row < m_pListView->GetRowCount()) {
            m_pListView->SetCurrentRowIndex(row);
        }
    }
}

// A click on an empty grid is not passed on.
void ThumbnailWidget::OnClicked(int row)
{
    qDebug() << "OnClicked is row =  " << row;
    if (m_pImageList != nullptr && !m_pImageList->isEmpty()) {
        emit SelectThumbnailEvent();
    }
}

void ThumbnailWidget::OnItemSelectionChanged()
{
    emit ItemSelectionChangedEvent();
}

// Each scroll restarts the timer, so the reread happens once scrolling pauses.
void ThumbnailWidget::OnVerticalScrollbarValueChangedEvent(int value)
{
    Q_UNUSED(value);
    StartUpdateThumbTimer();
}

void ThumbnailWidget::OnStartReadThumbnail()
{
    if (m_pImageList == nullptr) {
        return;
    }
    // With no visible tile found, -1 makes ReadThumbnail start at the list's top.
    ReadThumbnail(GetFirstVisibleRow());
}

void ThumbnailWidget::OnStopReadThumbnail()
{
}

// The window starts one grid row above the given record and covers one row, a screenful and
// READ_EXTRA more. With 4 columns, 3 rows and start 20: records 16 to 41, clipped to the list's
// size. 64-bit sums keep huge counts from overflowing.
void ThumbnailWidget::ReadThumbnail(int startReadIndex)
{
    if (m_pImageList == nullptr) {
        return;
    }
    const int w = m_dispThumbnailCount.width();
    const int h = m_dispThumbnailCount.height();
    const int count = m_pImageList->size();
    const int start = qMax(0, startReadIndex - w);
    const qint64 wanted = qint64(start) + w + qint64(w) * h + READ_EXTRA;
    const int end = int(qMin<qint64>(count, wanted));
    LogTrace(QStringLiteral(" QListWidget List Max Count: %1").arg(m_pListView->GetRowCount()), Q_FUNC_INFO,
             LOG_INDENT);
    m_lstReadFiles.clear();
    m_lstDispFiles.clear();
    for (int i = start; i < end; ++i) {
        const QSharedPointer<CMImageData>& record = m_pImageList->at(i);
        m_lstDispFiles.append(record->GetDisplayName());
        // Records with a status other than 0 still need their picture; ReleaseThumbnails sets -1
        // for that reason.
        if (record->GetDataStatus() != 0) {
            m_lstReadFiles.append(record->GetDisplayName());
        }
    }
    // The budget is told every name in the window, requested or not.
    m_Budget.SetShown(m_lstDispFiles);
    if (!m_lstReadFiles.isEmpty()) {
        LogTrace("Get Thumb Image ", Q_FUNC_INFO, LOG_INDENT);
        // Stop goes out before the new request, so a request for the previous window is ended
        // first.
        emit StopGetThumbImageEvent();
        emit GetThumbImageEvent(m_lstReadFiles);
    }
}

// A record without a picture frees its share of the budget. One with a picture is charged its byte
// size, and whatever the budget then gives up is released.
void ThumbnailWidget::HoldThumbnail(CMImageData* record)
{
    if (record == nullptr) {
        return;
    }
    const QImage& picture = record->GetThumbImage();
    if (picture.isNull()) {
        m_Budget.Release(record->GetDisplayName());
        return;
    }
    m_Budget.Hold(record->GetDisplayName(), picture.sizeInBytes());
    const QStringList dropped = m_Budget.TakeOverflow();
    if (!dropped.isEmpty()) {
        ReleaseThumbnails(dropped);
    }
}

// Each released record loses its picture and its received flag and gets status -1, so the next
// window read requests it again. Keys without a row, or whose record holds no picture, are
// skipped; a tile is updated only where the grid has that row. Listeners get all the keys.
void ThumbnailWidget::ReleaseThumbnails(const QStringList& keys)
{
    if (m_pImageList != nullptr) {
        const int rows = qMin(m_pImageList->size(), m_pListView->GetRowCount());
        for (const QString& key : keys) {
            const int i = m_RowIndex.RowOf(key);
            if (i < 0) {
                continue;
            }
            CMImageData* record = m_pImageList->at(i).data();
            // Only a record holding a picture can be one of them.
            if (record->GetThumbImage().isNull()) {
                continue;
            }
            record->SetThumbImage(QImage());
            record->SetThumbReceived(false);
            record->SetDataStatus(-1);
            if (i < rows) {
                m_pListView->SetItemReady(i, false, false);
            }
        }
    }
    LogDebug(QStringLiteral("Thumbnails released: %1, held: %2 (%3 bytes)")
                 .arg(keys.size())
                 .arg(m_Budget.HeldCount())
                 .arg(m_Budget.HeldBytes()),
             Q_FUNC_INFO, LOG_INDENT);
    emit ThumbnailsReleasedEvent(keys);
}

// Used between listings: the budget, the row index and the window's names all forget the old
// listing.
void ThumbnailWidget::ClearHeldThumbnails()
{
    m_Budget.Clear();
    // Nor do the index and the screen's names keep the old listing's keys.
    m_RowIndex.Clear();
    m_lstReadFiles.clear();
    m_lstDispFiles.clear();
}

// Lowering the limit releases the excess at once, not on the next arriving picture.
void ThumbnailWidget::SetThumbnailBudgetBytes(qint64 bytes)
{
    m_Budget.SetLimitBytes(bytes);
    const QStringList dropped = m_Budget.TakeOverflow();
    if (!dropped.isEmpty()) {
        ReleaseThumbnails(dropped);
    }
}

// A selection only counts in select mode; the current row outside it does not.
bool ThumbnailWidget::HasSelection() const
{
    return m_bSelectable && m_pListView->selectionModel() != nullptr &&
           !m_pListView->selectionModel()->selectedIndexes().isEmpty();
}

bool ThumbnailWidget::IsFavoriteSelected()
{
    for (const QString& key : getSelectedKeys()) {
        if (CMStatusManager::GetInstance()->IsFavorite(key)) {
            return true;
        }
    }
    return false;
}

// Compares canonical paths, so links and relative parts resolve to the folder itself. The path
// must be an existing file, and an empty folder setting matches nothing.
bool ThumbnailWidget::IsInImageFolder(const QString& path) const
{
    const QString folder = ImageFolder();
    if (folder.isEmpty()) {
        return false;
    }
    const QString canonicalFolder = QDir(folder).canonicalPath();
    const QFileInfo info(path);
    return !canonicalFolder.isEmpty() && info.isFile() && info.absoluteDir().canonicalPath() == canonicalFolder;
}

// A record's own path wins; otherwise the folder and file name are joined, and an empty result
// means neither can be formed.
QString ThumbnailWidget::LocalPathOf(const CMImageData& record) const
{
    if (!record.GetFilePath().isEmpty()) {
        return record.GetFilePath();
    }
    const QString folder = ImageFolder();
    return folder.isEmpty() || record.GetFileName().isEmpty() ? QString()
                                                              : folder + QLatin1Char('/') + record.GetFileName();
}

// A broken link counts as present, since isSymLink still sees it. The parent is compared by
// cleaned absolute path, not canonical path, because the file no longer resolves.
bool ThumbnailWidget::IsGoneFromImageFolder(const QString& path) const
{
    const QString folder = ImageFolder();
    const QFileInfo info(path);
    if (folder.isEmpty() || info.exists() || info.isSymLink()) {
        return false;
    }
    // Only a name of the image folder itself, and only where the folder can
    // be searched: a folder that cannot be read hides its files.
    const QFileInfo dir(info.absolutePath());
    if (QDir::cleanPath(dir.absoluteFilePath()) != QDir::cleanPath(QFileInfo(folder).absoluteFilePath())) {
        return false;
    }
    return !dir.exists() || (dir.isDir() && dir.isExecutable());
}

// Each selected row ends one of four ways: failure with no path or outside the folder; skipped
// with no event if already being removed; its tile goes at once if already gone; or handed to the
// remover, with its outcome reported later by OnFileRemoved. The return value covers only failures
// known here. Events go out after the gone rows have left.
bool ThumbnailWidget::DeleteSelectedThumbFile()
{
    if (m_pImageList == nullptr || m_pImageList->isEmpty()) {
        LogError("_fdbList is NULL or empty", Q_FUNC_INFO, LOG_INDENT);
        return false;
    }
    bool result = true;
    QList<int> removedRows;
    QList<QPair<QString, bool> > ended;
    for (int row : SelectedRows()) {
        if (row < 0 || row >= m_pImageList->size()) {
            continue;
        }
        const QSharedPointer<CMImageData> record = m_pImageList->at(row);
        const QString key = record->GetDisplayName();
        const QString path = m_nWidgetID == WIDGET_THUMBNAIL_APL ? LocalPathOf(*record) : record->GetFilePath();
        if (path.isEmpty()) {
            LogError(QStringLiteral("filePath is NULL or empty Row: %1").arg(row), Q_FUNC_INFO, LOG_INDENT);
            result = false;
            ended.append({key, false});
            continue;
        }
        if (m_pRemover->IsUnderWay(path)) {
            LogInfo(QStringLiteral("file remove already under way. FileName: %1").arg(CMLogText::Escape(path)),
                    Q_FUNC_INFO, LOG_INDENT);
            continue;
        }
        // Checked before the folder test, because IsInImageFolder requires the file to exist.
        if (m_nWidgetID == WIDGET_THUMBNAIL_APL && IsGoneFromImageFolder(path)) {
            // Removed since the listing: what the operator asked for is
            // done, so its tile goes as well.
            LogWarn(QStringLiteral("file is already gone. FileName: %1").arg(CMLogText::Escape(path)), Q_FUNC_INFO,
                    LOG_INDENT);
            removedRows.append(row);
            CMStatusManager::GetInstance()->SetFavorite(key, false);
            ended.append({key, true});
            continue;
        }
        // Only pictures of the local image folder are ever removed.
        if (m_nWidgetID != WIDGET_THUMBNAIL_APL || !IsInImageFolder(path)) {
            LogError(QStringLiteral("file is not in the image folder. FileName: %1").arg(CMLogText::Escape(path)),
                     Q_FUNC_INFO, LOG_INDENT);
            result = false;
            ended.append({key, false});
            continue;
        }
        LogTrace(QStringLiteral(" Remove file : %1").arg(CMLogText::Escape(path)), Q_FUNC_INFO, LOG_INDENT);
        // The tile stays until the file is gone: a stalled disk holds only
        // the removal, never the window.
        m_RemovingKeys.insert(path, key);
        m_pRemover->Remove(path);
    }
    SetSelectable(false);
    RemoveRows(removedRows);
    for (const auto& end : qAsConst(ended)) {
        emit ThumbFileDeletedEvent(end.first, end.second);
    }
    return result;
}

// Returns false as soon as a listed key has no row: a new file needs a full relisting. When every
// key is known and the counts match, nothing went. Otherwise rows whose keys the listing lacks are
// removed. A list of 5 rows and a listing of 3 known keys remove 2 rows.
bool ThumbnailWidget::FollowListing(const CMNameKeyList& keys)
{
    if (m_pImageList == nullptr) {
        return false;
    }
    // Through the row index: O(1) a key, and a set only when rows went.
    int listed = 0;
    for (int i = 0; i < keys.size(); ++i) {
        if (m_RowIndex.RowOf(keys.at(i)) < 0) {
            return false;
        }
        ++listed;
    }
    if (listed == m_pImageList->size()) {
        return true;
    }
    QSet<CMNameKey> kept;
    kept.reserve(keys.size());
    for (int i = 0; i < keys.size(); ++i) {
        kept.insert(keys.at(i));
    }
    QList<int> gone;
    for (int row = 0; row < m_pImageList->size(); ++row) {
        if (!kept.contains(m_pImageList->at(row)->Key())) {
            gone.append(row);
        }
    }
    LogInfo(QStringLiteral("%1 pictures gone from the image folder").arg(gone.size()), Q_FUNC_INFO, LOG_INDENT);
    RemoveRows(gone);
    return true;
}

// A row outside the list counts as gone.
bool ThumbnailWidget::IsLocalFileGone(int row) const
{
    if (m_pImageList == nullptr || row < 0 || row >= m_pImageList->size()) {
        return true;
    }
    return IsGoneFromImageFolder(LocalPathOf(*m_pImageList->at(row)));
}

int ThumbnailWidget::DeletesUnderWay() const
{
    return m_RemovingKeys.size();
}

// Rows are clipped to the list, sorted and deduplicated, then the model and the list drop them in
// one pass each. The list is compacted in place: with size 5 and rows {1,3}, rows 2 and 4 move to
// slots 1 and 2 and the tail from 3 is erased. Removed names leave the budget. The window is
// always reread, and an emptied list raises the "No Image" error status.
void ThumbnailWidget::RemoveRows(QList<int> rows)
{
    const int size = m_pImageList->size();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [size](int row) { return row < 0 || row >= size; }),
               rows.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // The grid and the list lose the same rows, each in one pass: a row at
    // a time would move every row behind it once a removed row.
    m_pListView->Model()->RemoveRowSet(rows);
    int kept = 0;
    int next = 0;
    for (int row = 0; row < m_pImageList->size(); ++row) {
        if (next < rows.size() && rows.at(next) == row) {
            ++next;
            m_Budget.Release(m_pImageList->at(row)->GetDisplayName());
            continue;
        }
        if (kept != row) {
            (*m_pImageList)[kept].swap((*m_pImageList)[row]);
        }
        ++kept;
    }
    m_pImageList->erase(m_pImageList->begin() + kept, m_pImageList->end());
    if (!rows.isEmpty()) {
        emit RowsRemovedEvent();
    }
    OnStartReadThumbnail();
    if (m_pImageList->isEmpty()) {
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_OCCURR_EVENT, ERROR_NO_IMAGE);
    }
}

// ENOENT counts as success. A failure is reported at once with its key. Successes are gathered,
// and only the first of a batch queues the tile removal, so removals that end before it runs are
// handled in the same pass.
void ThumbnailWidget::OnFileRemoved(const QString& path, bool ok, int error)
{
    CMMediaRegister::GetInstance()->RegisterMedia(path);
    if (!ok && error == ENOENT) {
        // Removed meanwhile by another hand: what was asked for is done.
        LogWarn(QStringLiteral("file is already gone. FileName: %1").arg(CMLogText::Escape(path)), Q_FUNC_INFO,
                LOG_INDENT);
        ok = true;
    }
    if (!ok) {
        const QString key = m_RemovingKeys.take(path);
        LogError(QStringLiteral("file remove error. FileName: %1 (%2)")
                     .arg(CMLogText::Escape(path), qt_error_string(error)),
                 Q_FUNC_INFO, LOG_INDENT);
        emit ThumbFileDeletedEvent(key, false);
        return;
    }
    // Removals that end together leave the grid together: one look-up of
    // their rows, however many there are.
    m_RemovedPaths.append(path);
    if (m_RemovedPaths.size() == 1) {
        QMetaObject::invokeMethod(this, &ThumbnailWidget::RemoveTilesOfRemovedFiles, Qt::QueuedConnection);
    }
}

// Each gathered path gives back its key and loses its favorite mark. A tile goes only in the local
// grid, and only if the row under that key still points to this very path; the set holds each row
// once. Events follow the row removal.
void ThumbnailWidget::RemoveTilesOfRemovedFiles()
{
    QList<QPair<QString, QString> > removed;
    QSet<int> rows;
    for (const QString& path : qAsConst(m_RemovedPaths)) {
        const QString key = m_RemovingKeys.take(path);
        removed.append({key, path});
        CMStatusManager::GetInstance()->SetFavorite(key, false);
        // The list may have changed meanwhile: the tile of this very file
        // goes, wherever it is now.
        const int row = m_pImageList != nullptr && m_nWidgetID == WIDGET_THUMBNAIL_APL ? RowOfKey(key) : -1;
        if (row >= 0 && LocalPathOf(*m_pImageList->at(row)) == path) {
            rows.insert(row);
        }
    }
    m_RemovedPaths.clear();
    if (!rows.isEmpty()) {
        RemoveRows(rows.values());
    }
    for (const auto& end : qAsConst(removed)) {
        emit ThumbFileDeletedEvent(end.first, true);
    }
}

// Leaves select mode, then makes the key's row current. The delete goes ahead only if that also
// left the row selected, reusing the selected-rows path.
bool ThumbnailWidget::DeleteThumbFile(const QString& fileName)
{
    SetSelectable(false);
    LogTrace(QStringLiteral("Delete Thumbnail File is [%1]").arg(CMLogText::Escape(fileName)), Q_FUNC_INFO, LOG_INDENT);
    // Through the index: no key of the listing is made into text.
    const int row = m_pImageList != nullptr ? RowOfKey(fileName) : -1;
    if (row >= 0) {
        SetCurrentRow(row);
        if (SelectedRows().contains(row)) {
            return DeleteSelectedThumbFile();
        }
    }
    LogError("File is not found", Q_FUNC_INFO, LOG_INDENT);
    return false;
}

// Row 0 is made current and then the whole selection is cleared, so it is current but unselected.
void ThumbnailWidget::ResetCurrentRow()
{
    m_pListView->SetCurrentRowIndex(0);
    if (m_pListView->selectionModel() != nullptr) {
        m_pListView->selectionModel()->clear();
    }
}

void ThumbnailWidget::ClearIconCache()
{
    m_pListView->ClearIconCache();
}

// Scans up to 75 by 75 points of the top-left area, column by column, and returns the first tile
// hit. An invalid index means no tile lies in that area.
QModelIndex ThumbnailWidget::FindFirstVisibleIndex() const
{
    // Tiles are far larger than the step: the first tile hit is the same as
    // with a probe at every pixel, for a fraction of the work.
    if (m_pListView->GetRowCount() < 1) {
        return QModelIndex();
    }
    for (int x = 0; x < PROBE_SIZE; x += PROBE_STEP) {
        for (int y = 0; y < PROBE_SIZE; y += PROBE_STEP) {
            const QModelIndex index = m_pListView->indexAt(QPoint(x, y));
            if (index.isValid()) {
                return index;
            }
        }
    }
    return QModelIndex();
}

void ThumbnailWidget::ScrollToIndex(const QModelIndex& index, QAbstractItemView::ScrollHint hint)
{
    m_pListView->ScrollToIndex(index, hint);
}

// Restarting rather than adding keeps only one reread pending.
void ThumbnailWidget::StartUpdateThumbTimer()
{
    StopUpdateThumbTimer();
    m_nUpdateTimerId = startTimer(UPDATE_THUMB_MSEC, Qt::CoarseTimer);
    LogDebug("StartUpdateThumbTimer", Q_FUNC_INFO, LOG_INDENT);
}

void ThumbnailWidget::StopUpdateThumbTimer()
{
    if (m_nUpdateTimerId != -1) {
        killTimer(m_nUpdateTimerId);
        m_nUpdateTimerId = -1;
    }
}

int ThumbnailWidget::GetFirstVisibleRow() const
{
    const QModelIndex index = FindFirstVisibleIndex();
    return index.isValid() ? index.row() : -1;
}

// Rows at or beyond the grid's count are ignored.
void ThumbnailWidget::SetCurrentRow(int row)
{
    if (row < m_pListView->GetRowCount()) {
        m_pListView->SetCurrentRowIndex(row);
    }
}

// Other timers are ignored. The timer is stopped before the reread, so it fires once for each
// start.
void ThumbnailWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_nUpdateTimerId || m_nUpdateTimerId == -1) {
        return;
    }
    LogTrace("ThumbnailWidget::timerEvent", Q_FUNC_INFO, LOG_INDENT);
    StopUpdateThumbTimer();
    OnStartReadThumbnail();
}

void ThumbnailWidget::showEvent(QShowEvent* event)
{
    Q_UNUSED(event);
}
