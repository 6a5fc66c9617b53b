/*
 * Keeps one key per grid row, a set of ready keys and caches of painted icons and elided names,
 * both keyed by row. Keys come in through AddKeys or AddHeldKeys, and SetData marks a row's key
 * ready. data() then builds that row's icon from the shared image list at the same row, and shows
 * a static loading tile until then. Removals record the ready keys they take out. The outermost
 * EndRemovals, or a lone removeRows, then looks once through the rows left and drops the flags of
 * keys no row holds any more. RemoveRowSet keeps a gap inside the key list while it runs, and
 * Place maps view rows past that gap.
 */
#include "screens/browser/CMThumListModel.h"

#include "core/CMLog.h"
#include "core/CMReleaseElsewhere.h"
#include "core/CMResourceDef.h"
#include "core/CMStatusManager.h"
#include "imaging/CMImageData.h"
#include "ui/CMScale.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <utility>

namespace
{
// The loading tile, shared by every grid; released with the application.
QImage* s_pDefaultImage = nullptr;
QIcon* s_pDefaultIcon = nullptr;

// Registered with qAddPostRoutine by MakeDefaultIcon, so it runs at application shutdown; the
// pointers go back to null, and a later MakeDefaultIcon would build the tile again.
void ReleaseDefaultIcon()
{
    delete s_pDefaultIcon;
    s_pDefaultIcon = nullptr;
    delete s_pDefaultImage;
    s_pDefaultImage = nullptr;
}

int IconWidth()
{
    return CMScale::DpToPxX(210);
}

int IconHeight()
{
    return CMScale::DpToPxY(140);
}

// Icons are kept for this many rows on either side of the row painted last.
constexpr int ICON_CACHE_BEFORE = 90;
// The window is inclusive, so up to 182 icons stay cached: for row 200 that is rows 110 to 291.
constexpr int ICON_CACHE_AFTER = 91;
// Elided names kept; many screens of the smallest tiles.
constexpr int ELIDED_CACHE_ROWS = 4096;
}

CMThumListModel::CMThumListModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_bDisplayName(false)
    , m_bFavoriteMark(false)
    , m_bMultiSelect(false)
    , m_pImageList(nullptr)
    , m_pFontMetrics(nullptr)
{
    // The check and favourite marks keep their size relative to a 92 dp tile, scaled to the 140 dp
    // icon height. For example, with tile 92 px and icon 140 px, side = int(48 / 92 * 140) = 73
    // and favHeight = int(44 / 92 * 140) = 66. The tile > 0 test avoids dividing by zero.
    const double tile = CMScale::DpToPxY(92);
    const double icon = CMScale::DpToPxY(140);
    const int side = tile > 0 ? int(CMScale::DpToPxY(48) / tile * icon) : 0;
    const int favHeight = tile > 0 ? int(CMScale::DpToPxY(44) / tile * icon) : 0;
    LoadScaledImage(m_imgCheck, IMG_THUMBNAIL_CHECK_IN, side, side, 1.0, Qt::KeepAspectRatio);
    LoadScaledImage(m_imgFavorite, IMG_THUMBNAIL_THUMBNAIL_FAVORITE_ON, side, favHeight, 1.0, Qt::KeepAspectRatio);
    // Builds the shared loading tile on the first model only; later models find it already made.
    MakeDefaultIcon();
}

CMThumListModel::~CMThumListModel()
{
    delete m_pFontMetrics;
}

int CMThumListModel::rowCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    // While RemoveRowSet runs, the gap's entries are still in m_KeyList, so they are not counted
    // as rows.
    return m_KeyList.size() - m_iGapSize;
}

int CMThumListModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return 1;
}

QVariant CMThumListModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (row < 0 || row >= rowCount() || index.column() != 0) {
        return QVariant();
    }
    // Place skips the gap, so rows after a partial removal read the keys that now stand behind it.
    const CMNameKey& key = m_KeyList.at(Place(row));

    switch (role) {
    case Qt::DecorationRole:
        // Amid a removal the image list still has the removed records.
        if (!m_setReady.contains(key) || m_iGapSize > 0) {
            return DefaultIcon();
        }
        // A ready key whose row is past the end of the image list gets no icon at all, not the
        // loading tile.
        if (m_pImageList == nullptr || row >= m_pImageList->size()) {
            return QVariant();
        }
        // Builds and caches the icon once, and trims the cache around this row.
        PrepareIcon(row);
        return m_mapIcon.value(row);
    case Qt::DisplayRole:
    case Qt::EditRole: {
        if (!m_bDisplayName) {
            return QVariant();
        }
        auto cached = m_mapElided.constFind(row);
        if (cached == m_mapElided.constEnd()) {
            const QString name = key.Name();
            ++m_iElided;
            // The cache is emptied whole when it reaches 4096 names rather than evicted row by
            // row, so it never holds more than that.
            if (m_mapElided.size() >= ELIDED_CACHE_ROWS) {
                m_mapElided.clear();
            }
            // Without font metrics (SetFont not yet called) the full name is shown. The elision
            // width matches the 210 dp icon width.
            cached = m_mapElided.insert(row, m_pFontMetrics != nullptr
                                                 ? m_pFontMetrics->elidedText(name, Qt::ElideMiddle,
                                                                              CMScale::DpToPxX(210))
                                                 : name);
        }
        const QString text = cached.value();
        if (role == Qt::EditRole) {
            qDebug() << "elide Name0" << text;
        }
        return text;
    }
    default:
        return QVariant();
    }
}

// The value and role are ignored. This only tells views that the row changed, so they repaint it;
// SetData relies on it for that.
bool CMThumListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    Q_UNUSED(value);
    Q_UNUSED(role);
    emit dataChanged(index, index, QVector<int>());
    return true;
}

// row may equal the key count, which appends. Each new row gets a default-constructed key.
bool CMThumListModel::insertRows(int row, int count, const QModelIndex& parent)
{
    if (row < 0 || row > m_KeyList.size() || count <= 0) {
        return false;
    }
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) {
        m_KeyList.insert(row, CMNameKey());
    }
    // Rows after it moved on.
    m_mapElided.clear();
    endInsertRows();
    return true;
}

// Out-of-range or empty requests report success without changing anything. count is clamped to the
// end of the list: row 8, count 5 on 10 keys gives last = min(13, 10) - 1 = 9, so rows 8 and 9 go.
bool CMThumListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (row < 0 || row >= m_KeyList.size() || count <= 0) {
        return true;
    }
    const int last = qMin(row + count, m_KeyList.size()) - 1;
    beginRemoveRows(parent, row, last);
    // Counts the rows after the removed range, which the list shifts down.
    m_iRemovalWork += m_KeyList.size() - 1 - last;
    QList<CMNameKey> removed;
    for (int i = 0; i < count && row < m_KeyList.size(); ++i) {
        removed.append(m_KeyList.takeAt(row));
    }
    // A repeated key shares its ready flag: it goes only with its last row.
    // Only a ready key is looked for among the rows left.
    for (const CMNameKey& key : qAsConst(removed)) {
        if (m_setReady.contains(key)) {
            m_setReadyRemoved.insert(key);
        }
    }
    // Inside BeginRemovals/EndRemovals the check waits for the outermost EndRemovals; otherwise it
    // runs at once.
    if (m_iRemovals == 0) {
        DropUnlistedReady();
    }
    // Both caches are keyed by row, and every row after the removed range has a new number now.
    ClearIconCache();
    endRemoveRows();
    return true;
}

Qt::ItemFlags CMThumListModel::flags(const QModelIndex& index) const
{
    if (index.column() == 0 && index.isValid()) {
        return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
    }
    return QAbstractListModel::flags(index) | Qt::ItemIsEnabled;
}

bool CMThumListModel::AddKey(const QString& key)
{
    return AddKeys(QStringList{key});
}

bool CMThumListModel::AddKeys(const QStringList& keys)
{
    QList<CMNameKey> held;
    held.reserve(keys.size());
    for (const QString& key : keys) {
        held.append(CMNameKey(key));
    }
    return AddHeldKeys(held);
}

bool CMThumListModel::AddHeldKeys(const QList<CMNameKey>& keys)
{
    // Returns without signalling, since an insertion of zero rows would have its last row before
    // its first.
    if (keys.isEmpty()) {
        return true;
    }
    // Rows follow the image list by position, so every key gets its row,
    // also a repeated one (which then shares its ready flag). A new key
    // starts not ready.
    const int row = m_KeyList.size();
    beginInsertRows(QModelIndex(), row, row + keys.size() - 1);
    m_KeyList.reserve(row + keys.size());
    for (const CMNameKey& key : keys) {
        m_KeyList.append(key);
    }
    endInsertRows();
    return true;
}

// flag is unused. The ready flag belongs to the key, so marking one row also marks every other row
// that holds the same key.
bool CMThumListModel::SetData(int row, bool ready, bool flag)
{
    Q_UNUSED(flag);
    if (row < 0 || row >= rowCount()) {
        LogError(QStringLiteral("Key count = %1 row = %2").arg(rowCount()).arg(row),
                 "bool CMThumListModel::SetData(int, bool, bool)", LOG_INDENT);
        qDebug() << "CMThumListModel::SetData ERROR? !!!" << rowCount() << row;
        return false;
    }
    const CMNameKey& key = m_KeyList.at(Place(row));
    if (ready) {
        m_setReady.insert(key);
    } else {
        m_setReady.remove(key);
    }
    if (!ready) {
        // Its picture may be gone: a tile ready again is painted afresh.
        m_mapIcon.remove(row);
    }
    // Goes through setData so the views are told this row changed and repaint it.
    setData(index(row, 0), QVariant(0), Qt::EditRole);
    return true;
}

// Starts by sorting, removing duplicates and dropping rows outside the list. The call does nothing
// while another RemoveRowSet still has a gap open. Example on keys k0 to k9, removing {2, 3, 7}:
// run 7 leaves a gap of 1 at place 7. Run 2–3 then swaps places 6↔7, 5↔6, 4↔5, which leaves k2, k3
// and k7 at places 2 to 4 and k4, k5, k6 behind them. k8 and k9 never move until the final erase.
void CMThumListModel::RemoveRowSet(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    while (!rows.isEmpty() && rows.last() >= m_KeyList.size()) {
        rows.removeLast();
    }
    while (!rows.isEmpty() && rows.first() < 0) {
        rows.removeFirst();
    }
    if (rows.isEmpty() || m_iGapSize > 0) {
        return;
    }
    BeginRemovals();
    // From the bottom up, a run at a time. The rows between a run and the
    // gap move once, to its end, so that the rows behind it need not; the
    // gap closes at the end.
    m_iGapAt = m_KeyList.size();
    for (int i = rows.size() - 1; i >= 0; --i) {
        const int last = rows.at(i);
        int first = last;
        while (i > 0 && rows.at(i - 1) == first - 1) {
            --first;
            --i;
        }
        beginRemoveRows(QModelIndex(), first, last);
        for (int row = first; row <= last; ++row) {
            // Rows before the gap sit at their own places, so they need no Place.
            const CMNameKey& key = m_KeyList.at(row);
            if (m_setReady.contains(key)) {
                m_setReadyRemoved.insert(key);
            }
        }
        for (int row = m_iGapAt - 1; row > last; --row) {
            // Each kept row between the run and the gap moves m_iGapSize places toward the end and
            // swaps a removed key into its old place, so the gap grows down to cover the run.
            std::swap(m_KeyList[row], m_KeyList[row + m_iGapSize]);
            ++m_iRemovalWork;
        }
        m_iGapSize += last - first + 1;
        m_iGapAt = first;
        ClearIconCache();
        endRemoveRows();
    }
    // The final erase shifts every row behind the gap once, and this counts those rows.
    m_iRemovalWork += m_KeyList.size() - m_iGapAt - m_iGapSize;
    m_KeyList.erase(m_KeyList.begin() + m_iGapAt, m_KeyList.begin() + m_iGapAt + m_iGapSize);
    m_iGapAt = 0;
    m_iGapSize = 0;
    EndRemovals();
}

// A call that was not matched by BeginRemovals (counter already zero) does nothing.
void CMThumListModel::EndRemovals()
{
    if (m_iRemovals > 0 && --m_iRemovals == 0) {
        DropUnlistedReady();
    }
}

// Takes one pass over the rows left. Each key found is struck from the removed set, and the pass
// stops early once the set is empty. Any key still in the set is held by no row, so it loses its
// ready flag.
void CMThumListModel::DropUnlistedReady()
{
    if (m_setReadyRemoved.isEmpty()) {
        return;
    }
    // The whole list is counted even when the loop stops early.
    m_iRemovalWork += m_KeyList.size();
    if (m_setReadyRemoved.size() == 1) {
        // One key: compared, not hashed, against each row.
        if (m_KeyList.contains(*m_setReadyRemoved.constBegin())) {
            m_setReadyRemoved.clear();
        }
    } else {
        for (const CMNameKey& key : qAsConst(m_KeyList)) {
            if (m_setReadyRemoved.remove(key) && m_setReadyRemoved.isEmpty()) {
                break;
            }
        }
    }
    for (const CMNameKey& key : qAsConst(m_setReadyRemoved)) {
        m_setReady.remove(key);
        qDebug() << "delete file" << key.ToString();
    }
    m_setReadyRemoved.clear();
}

void CMThumListModel::ClearAll()
{
    beginResetModel();
    // A listing's keys are freed off the GUI thread; the icons (pixmaps) here.
    CMReleaseElsewhere(m_KeyList);
    CMReleaseElsewhere(m_setReady);
    m_setReadyRemoved.clear();
    ClearIconCache();
    endResetModel();
}

void CMThumListModel::ClearIconCache()
{
    m_mapIcon.clear();
    m_mapElided.clear();
}

void CMThumListModel::SetDisplayName(bool on)
{
    // Debug mode turns names on whatever is asked. The elided names already cached are kept.
    m_bDisplayName = on || CMStatusManager::GetInstance()->IsDebugMode();
}

void CMThumListModel::SetFavoriteMark(bool on)
{
    m_bFavoriteMark = on;
}

void CMThumListModel::SetMultiSelect(bool on)
{
    // Drops the cached icons and elided names, so every row is built again when it is next
    // painted.
    m_bMultiSelect = on;
    ClearIconCache();
}

// Elided names depend on the metrics, so they are dropped. The metrics are owned here and deleted
// again in the destructor.
void CMThumListModel::SetFont(const QFont& font)
{
    m_font = font;
    m_mapElided.clear();
    delete m_pFontMetrics;
    m_pFontMetrics = new QFontMetrics(m_font);
}

// Loads the picture at path, scales it through a pixmap to w × ratio by h × ratio with the given
// mode and fast (unsmoothed) scaling, and stores the result back in image. With KeepAspectRatio
// the result fits inside that box.
void CMThumListModel::LoadScaledImage(QImage& image, const QString& path, int w, int h, double ratio,
                                      Qt::AspectRatioMode mode)
{
    image.load(path);
    image.setDevicePixelRatio(ratio);
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap = pixmap.scaled(int(w * ratio), int(h * ratio), mode, Qt::FastTransformation);
    image = pixmap.toImage();
}

// Made once per process: a dark grey tile of icon size with the loading picture drawn at its
// centre. For example, a 210 px wide tile and a 74 px picture give x = int(136 * 0.5) = 68.
void CMThumListModel::MakeDefaultIcon()
{
    if (s_pDefaultImage != nullptr) {
        return;
    }
    const int w = IconWidth();
    const int h = IconHeight();
    QImage base(w, h, QImage::Format_ARGB32);
    base.setDevicePixelRatio(1.0);
    QPixmap tile = QPixmap::fromImage(base);
    tile.fill(QColor(74, 74, 74, 255));
    QImage loading;
    LoadScaledImage(loading, IMG_THUMBNAIL_LOADING, CMScale::DpToPxX(74), CMScale::DpToPxX(74), 1.0,
                    Qt::KeepAspectRatio);
    {
        QPainter painter(&tile);
        painter.drawImage(int((w - loading.width()) * 0.5), int((h - loading.height()) * 0.5), loading);
    }
    s_pDefaultImage = new QImage(tile.toImage());
    s_pDefaultIcon = new QIcon();
    s_pDefaultIcon->addPixmap(tile, QIcon::Normal, QIcon::Off);
    qAddPostRoutine(ReleaseDefaultIcon);
}

// Before MakeDefaultIcon, or after shutdown, callers get an empty icon.
QIcon CMThumListModel::DefaultIcon()
{
    return s_pDefaultIcon != nullptr ? *s_pDefaultIcon : QIcon();
}

// operator[] puts an empty icon in the cache and MakeIcon fills it in place. If MakeIcon returns
// early, that empty icon stays cached for the row until the cache is cleared.
void CMThumListModel::PrepareIcon(int row) const
{
    if (m_mapIcon.contains(row)) {
        return;
    }
    QIcon& icon = m_mapIcon[row];
    MakeIcon(row, &icon);
    // Trimming comes after the icon is made. The row itself always lies inside its own window, so
    // the icon just made is kept.
    TrimIconCache(row);
}

// The record's picture is stretched to icon size, ignoring its aspect ratio. The Normal pixmap
// carries the favourite mark at the bottom right when marks are on. The Selected pixmap is the
// same pixmap with the check mark added at the top right.
void CMThumListModel::MakeIcon(int row, QIcon* icon) const
{
    if (icon == nullptr || m_pImageList == nullptr || row < 0 || row >= m_pImageList->size()) {
        return;
    }
    const QSharedPointer<CMImageData>& record = m_pImageList->at(row);
    if (record.isNull()) {
        return;
    }
    const QString key = record->GetDisplayName();
    QImage picture = record->GetImage();
    picture.setDevicePixelRatio(1.0);
    QPixmap pixmap =
        QPixmap::fromImage(picture).scaled(IconWidth(), IconHeight(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (m_bFavoriteMark && CMStatusManager::GetInstance()->IsFavorite(key)) {
        QPainter painter(&pixmap);
        painter.drawImage(pixmap.width() - m_imgFavorite.width(), pixmap.height() - m_imgFavorite.height(),
                          m_imgFavorite);
    }
    icon->addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    {
        QPainter painter(&pixmap);
        painter.drawImage(pixmap.width() - m_imgCheck.width(), 0, m_imgCheck);
    }
    icon->addPixmap(pixmap, QIcon::Selected, QIcon::Off);
}

// Keeps only rows from row − 90 (not below 0) to row + 91. For row 50 that is rows 0 to 141.
void CMThumListModel::TrimIconCache(int row) const
{
    const int low = qMax(0, row - ICON_CACHE_BEFORE);
    const int high = row + ICON_CACHE_AFTER;
    for (auto it = m_mapIcon.begin(); it != m_mapIcon.end();) {
        if (it.key() < low || it.key() > high) {
            it = m_mapIcon.erase(it);
        } else {
            ++it;
        }
    }
}
