#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include "imaging/CMNameKey.h"

class CMImageData;

// Item model of a thumbnail grid: one key per row (the record's own, shared),
// a ready flag per key and a cache of painted icons by row. The records
// themselves stay in the shared list. A repeated key shares its flag.
class CMThumListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit CMThumListModel(QObject* parent = nullptr);
    ~CMThumListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool AddKey(const QString& key);
    // Appends one row per key in one insertion.
    bool AddKeys(const QStringList& keys);
    // The same with keys as held (shared with their records).
    bool AddHeldKeys(const QList<CMNameKey>& keys);
    bool SetData(int row, bool ready, bool flag);
    // Removes these rows (any order; repeats and rows out of range ignored):
    // one removal a run of adjacent rows, and every row left moved once for
    // all of them, not once a run.
    void RemoveRowSet(QList<int> rows);
    // Rows removed between these (nested) share one look among the rows
    // left for their ready keys, instead of one walk a row.
    void BeginRemovals() { ++m_iRemovals; }
    void EndRemovals();
    void ClearAll();
    void ClearIconCache();
    void SetDisplayName(bool on);
    void SetFavoriteMark(bool on);
    void SetMultiSelect(bool on);
    void SetFont(const QFont& font);
    void SetImageList(QList<QSharedPointer<CMImageData> >* list) { m_pImageList = list; }

    bool IsDisplayName() const { return m_bDisplayName; }
    bool IsFavoriteMark() const { return m_bFavoriteMark; }
    bool IsMultiSelect() const { return m_bMultiSelect; }
    bool HasIcon(int row) const { return m_mapIcon.contains(row); }
    // Names elided (measured) since the start, for tests.
    qint64 ElideCount() const { return m_iElided; }
    // Rows moved or looked through by removals since the start, for tests.
    qint64 RemovalWork() const { return m_iRemovalWork; }
    QString KeyAt(int row) const
    {
        return row >= 0 && row < rowCount() ? m_KeyList.at(Place(row)).ToString() : QString();
    }
    const CMNameKey& KeyHeldAt(int row) const { return m_KeyList.at(Place(row)); }
    bool IsReady(const QString& key) const { return m_setReady.contains(CMNameKey(key)); }
    // Keys whose flag is set (for tests).
    int ReadyCount() const { return m_setReady.size(); }

    static void LoadScaledImage(QImage& image, const QString& path, int w, int h, double ratio,
                                Qt::AspectRatioMode mode);
    static void MakeDefaultIcon();
    static QIcon DefaultIcon();

private:
    // Place in m_KeyList of a row: rows from the gap on lie behind it.
    int Place(int row) const { return row < m_iGapAt ? row : row + m_iGapSize; }
    void PrepareIcon(int row) const;
    void MakeIcon(int row, QIcon* icon) const;
    void TrimIconCache(int row) const;
    // Drops the ready flags of the removed keys that no row has any more.
    void DropUnlistedReady();

    QImage m_imgCheck;
    QImage m_imgFavorite;
    bool m_bDisplayName;
    bool m_bFavoriteMark;
    bool m_bMultiSelect;
    QList<QSharedPointer<CMImageData> >* m_pImageList;
    QList<CMNameKey> m_KeyList;
    // The keys whose rows show their pictures: only those, not every key.
    QSet<CMNameKey> m_setReady;
    // Ready keys of rows removed while removals are under way.
    QSet<CMNameKey> m_setReadyRemoved;
    int m_iRemovals = 0;
    // While RemoveRowSet runs: m_iGapSize places from m_iGapAt on hold rows
    // already removed, and the rows left behind them are not moved yet.
    int m_iGapAt = 0;
    int m_iGapSize = 0;
    QFont m_font;
    mutable QMap<int, QIcon> m_mapIcon;
    // Shown names, elided to the tile's width, by row: measured once each.
    mutable QHash<int, QString> m_mapElided;
    QFontMetrics* m_pFontMetrics;
    mutable qint64 m_iElided = 0;
    qint64 m_iRemovalWork = 0;
};
