/*
 * Keeps one process-wide map of status values behind a mutex, seeded by InitData from the settings
 * store's registered keys and written back to that store by SetValue and SaveSettings. Favourite
 * names live in a separate set. LoadFavorites fills that set once from the entries the settings
 * store hands over, and SetFavorite changes it and passes each change to the settings writer with
 * a rising generation number. OnFavoritesWritten later drops those pending changes, or reverts
 * them when the write failed. Secret reads end asynchronously, and OnSecretOutcomes copies their
 * results into the map before signalling each finished key.
 */
#include "core/CMStatusManager.h"

#include "core/CMCommonDef.h"
#include "core/CMErrorInfo.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMReleaseElsewhere.h"
#include "core/CMSecretStore.h"
#include "core/CMSettingsWriter.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMVemraAplSetting.h"

#include <QMutexLocker>

namespace
{
// Marks a list slot that InitListValue created and no SetListValue has filled yet; SetListValue
// always overwrites a slot holding it.
const QString NOT_SET = QStringLiteral("NotSet");
}

CMStatusManager* CMStatusManager::GetInstance()
{
    // A function-local static, so it is built on the first call and its construction already reads
    // the settings file through the settings store.
    static CMStatusManager instance;
    return &instance;
}

CMStatusManager::CMStatusManager(QObject* parent)
    : QObject(parent)
{
    // The store is handed this status manager as its owner, so the store's Owner() resolves here
    // and not to GetInstance().
    m_pAplSetting = new CMVemraAplSetting(this);
    m_pErrorInfo = new CMErrorInfo();
    // Connected with Qt's default type, so the call is queued when the secret store emits from
    // another thread.
    connect(m_pAplSetting->SecretStore(), &CMSecretStore::OutcomesReady, this, &CMStatusManager::OnSecretOutcomes);
}

CMStatusManager::~CMStatusManager()
{
    {
        // The map is emptied under the lock before the settings store is deleted; deleting the
        // store ends its writer.
        QMutexLocker lock(&m_Mutex);
        m_StatusMap.clear();
    }
    delete m_pAplSetting;
    m_pAplSetting = nullptr;
    delete m_pErrorInfo;
    m_pErrorInfo = nullptr;
}

void CMStatusManager::InitData()
{
    // On a first run the map is empty, so each SetValue here only inserts its key and returns
    // early: nothing is written back to the settings store and no signal goes out, whatever notify
    // says.
    SetValue(STATUS_NEW_FILE_LIST_FILE_NAME, QStringList(), false);
    SetValue(STATUS_BLUETOOTH_ENABLE, false, false);
    SetValue(STATUS_SHOW_MESSAGE_DIALOG, false, false);
    SetValue(STATUS_CAMERA_ACTIVE, false, false);
    if (m_pAplSetting != nullptr) {
        const QStringList keys = m_pAplSetting->RegisteredKeys();
        for (const QString& key : keys) {
            // NO_DEFAULT_VALUE makes the store fall back to the key's registered default when the
            // file lacks the key.
            SetValue(key, m_pAplSetting->GetValue(key, CMVemraAplSetting::NO_DEFAULT_VALUE), false);
        }
        // Refused before any screen shows or measures it.
        const QString viewDir = GetValue(STATUS_SELECT_VIEW_DIRECTORY).toString();
        // An empty path splits into one empty part and passes. Both keys reset below are
        // registered and already in the map, so these two SetValue calls also reach the settings
        // store.
        if (!IsStorableFolderPath(viewDir)) {
            LogWarn(QStringLiteral("Stored view folder refused (%1 characters): %2, the internal storage is shown")
                        .arg(viewDir.size())
                        .arg(CMLogText::Escape(viewDir, 64)),
                    "void CMStatusManager::InitData()", LOG_INDENT);
            SetValue(STATUS_SELECT_VIEW, 0, false);
            SetValue(STATUS_SELECT_VIEW_DIRECTORY, STORAGE_INTERNAL, false);
        }
    }
    SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, 1, false);
    SetValue(STATUS_EVENT_DISPLAY_BOTTON_MAIN_WIDGET, true, false);
    SetValue(STATUS_EVENT_ERROR_OCCURR_EVENT, 0, false);
    SetValue(STATUS_EVENT_ERROR_RELEASE_EVENT, 0, false);
    SetValue(STATUS_EVENT_ERROR_GROUP_RELEASE_EVENT, 0, false);
    if (m_pAplSetting != nullptr) {
        // Called only once the map holds every registered key, the file-name counters among them,
        // because the agreement is handed this status store.
        m_pAplSetting->InitFileName();
    }
    LoadFavorites();
    // From here on, SetFavorite hands changed flags to the writer. LoadFavorites runs before this
    // point, so its swap is never reported as a change.
    m_bInitialized.store(true);

    // Read once. A later SetValue of the debug key changes IsDebugMode only when InitData runs
    // again.
    m_bDebugMode.store(GetValue(STATUS_DEBUG_MODE).toBool());
    if (m_bDebugMode.load()) {
        static const char* const signature = "void CMStatusManager::InitData()";
        LogError("Debug Mode!", signature, LOG_INDENT);
        LogError("Debug Mode!!", signature, LOG_INDENT);
        LogError("Debug Mode!!!", signature, LOG_INDENT);
        LogError("Debug Mode!!!!", signature, LOG_INDENT);
        LogError("Debug Mode!!!!!", signature, LOG_INDENT);
    }
}

void CMStatusManager::SaveData()
{
    SaveSettings(CMVemraAplSetting::SYNC_WAIT_MSEC);
    if (FlushSecrets()) {
        SaveSettings(CMVemraAplSetting::SYNC_WAIT_MSEC);
    }
}

// The map is copied under the lock, so the store's writes and the wait for the disk happen without
// holding m_Mutex. Every key is offered, but the store's SetValue returns false for keys it never
// registered, so runtime keys such as the camera flag never reach the file.
void CMStatusManager::SaveSettings(int waitMsec)
{
    if (m_pAplSetting == nullptr) {
        return;
    }
    QMap<QString, QVariant> snapshot;
    {
        QMutexLocker lock(&m_Mutex);
        snapshot = m_StatusMap;
    }
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        m_pAplSetting->SetValue(it.key(), it.value());
    }
    m_pAplSetting->Sync(waitMsec);
}

void CMStatusManager::LetGoSettingsFile()
{
    CMSettingsWriter* writer = m_pAplSetting != nullptr ? m_pAplSetting->Writer() : nullptr;
    if (writer != nullptr) {
        writer->LetGo();
    }
}

// Each forwarder here returns false when there is no settings store.
bool CMStatusManager::FlushSecrets()
{
    return m_pAplSetting != nullptr && m_pAplSetting->FlushSecrets();
}

bool CMStatusManager::IsSecretPending(const QString& key) const
{
    return m_pAplSetting != nullptr && m_pAplSetting->IsSecretPending(key);
}

bool CMStatusManager::IsSecretReadFailed(const QString& key) const
{
    return m_pAplSetting != nullptr && m_pAplSetting->IsSecretReadFailed(key);
}

bool CMStatusManager::ReadSecretAgain(const QString& key)
{
    return m_pAplSetting != nullptr && m_pAplSetting->ReadSecretAgain(key);
}

void CMStatusManager::OnSecretOutcomes()
{
    if (m_pAplSetting == nullptr) {
        return;
    }
    QStringList finished;
    // The read values are keyed by status key; finished is filled with every key whose read ended,
    // including reads that failed.
    const QMap<QString, QString> read = m_pAplSetting->TakeSecretOutcomes(&finished);
    {
        QMutexLocker lock(&m_Mutex);
        for (auto it = read.cbegin(); it != read.cend(); ++it) {
            // Stored straight into the map and not through SetValue, so a password read from the
            // secret store is never written back to the store and raises no ChangeStatusEvent.
            m_StatusMap.insert(it.key(), it.value());
        }
    }
    for (const QString& key : qAsConst(finished)) {
        emit SecretReadFinished(key);
    }
}

// An unknown key yields an invalid QVariant, so toString() gives an empty string and toBool()
// gives false. The lock is released before the debug line is logged.
QVariant CMStatusManager::GetValue(const QString& key) const
{
    {
        QMutexLocker lock(&m_Mutex);
        auto it = m_StatusMap.constFind(key);
        if (it != m_StatusMap.constEnd()) {
            return it.value();
        }
    }
    LogDebug(QStringLiteral("Param Error [%1]").arg(key), "QVariant CMStatusManager::GetValue(QString)", LOG_INDENT);
    return QVariant();
}

// known tells the caller whether the key existed before. The stored variant is replaced only when
// it differs, but the caller still writes and signals an equal value.
void CMStatusManager::SetValueLocked(const QString& key, const QVariant& value, bool& known)
{
    QMutexLocker lock(&m_Mutex);
    auto it = m_StatusMap.find(key);
    if (it == m_StatusMap.end()) {
        known = false;
        m_StatusMap.insert(key, value);
        return;
    }
    known = true;
    if (!(it.value() == value)) {
        it.value() = value;
    }
}

// The first set of a key only creates it. Each later set goes to the settings store and, with
// notify, emits ChangeStatusEvent, even when the value did not change.
void CMStatusManager::SetValue(const QString& key, const QVariant& value, bool notify)
{
    bool known = false;
    SetValueLocked(key, value, known);
    if (!known) {
        return;
    }
    if (m_pAplSetting != nullptr) {
        m_pAplSetting->SetValue(key, value);
    }
    if (notify) {
        emit ChangeStatusEvent(key, value);
    }
}

// Makes sure the key exists first, so the second SetValue always counts as known. For example, an
// unknown key is inserted by the first call, then written to the store and signalled by the
// second.
void CMStatusManager::SetValueNotify(const QString& key, const QVariant& value)
{
    bool known = false;
    {
        QMutexLocker lock(&m_Mutex);
        known = m_StatusMap.contains(key);
    }
    if (!known) {
        SetValue(key, value, false);
    }
    SetValue(key, value, true);
}

bool CMStatusManager::IsStorableFolderPath(const QString& path)
{
    // Cheap checks first: a path of megabytes is not split.
    const int maxLength = STORAGE_INTERNAL.size() + MAX_FOLDER_PATH_LEVELS * (MAX_FOLDER_NAME_BYTES + 1);
    if (path.size() > maxLength) {
        return false;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    // At most 33 pieces, that is 32 separators; empty pieces from "a//b" or a trailing "/" pass.
    if (parts.size() > MAX_FOLDER_PATH_LEVELS + 1) {
        return false;
    }
    for (const QString& part : parts) {
        // Bytes, not characters. For example, 255 copies of "é" are 255 characters but 510 UTF-8
        // bytes, so the path is refused.
        if (part.toUtf8().size() > MAX_FOLDER_NAME_BYTES) {
            return false;
        }
        for (const QChar c : part) {
            if (c.category() == QChar::Other_Control) {
                return false;
            }
        }
    }
    return true;
}

bool CMStatusManager::IsFavorite(const QString& name) const
{
    QMutexLocker lock(&m_Mutex);
    return m_Favorites.contains(name);
}

int CMStatusManager::FavoriteCount() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Favorites.size();
}

QSet<CMKeyedText> CMStatusManager::Favorites() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Favorites;
}

bool CMStatusManager::SetFavorite(const QString& name, bool flag)
{
    static const char* const signature = "bool CMStatusManager::SetFavorite(const QString&, bool)";
    // LoadFavorites splits stored entries at commas, so a name holding one would come back as two
    // names.
    if (name.contains(QLatin1Char(','))) {
        LogWarn(QStringLiteral("Favorite name refused, it holds \",\" [%1]").arg(CMLogText::Escape(name)), signature,
                LOG_INDENT);
        return false;
    }
    bool changed = false;
    {
        QMutexLocker lock(&m_Mutex);
        const bool was = m_Favorites.contains(name);
        // Only adding a new name is bounded. Removing a name, or setting an existing one again, is
        // never refused, and an empty name passes when it is removed.
        if (flag && !was &&
            (m_Favorites.size() >= MAX_FAVORITES || name.isEmpty() || name.size() > MAX_FAVORITE_NAME_LENGTH)) {
            // Unlocked before logging, so the log write does not hold m_Mutex.
            lock.unlock();
            LogWarn(QStringLiteral("Favorite refused: %1 [%2]")
                        .arg(name.isEmpty() || name.size() > MAX_FAVORITE_NAME_LENGTH
                                 ? QStringLiteral("not a file's name")
                                 : QStringLiteral("the favourites hold %1 names already").arg(MAX_FAVORITES))
                        .arg(CMLogText::Escape(name)),
                    signature, LOG_INDENT);
            return false;
        }
        changed = was != flag;
        if (flag) {
            m_Favorites.insert(name);
        } else {
            m_Favorites.remove(name);
        }
    }
    CMSettingsWriter* writer = m_pAplSetting != nullptr ? m_pAplSetting->Writer() : nullptr;
    if (changed && m_bInitialized.load() && writer != nullptr) {
        // Each change gets a larger generation, and a later change of the same name overwrites its
        // entry. For example, "a" set (generation 5) then cleared (generation 6) stays pending
        // while a write reported as generation 5 comes back. The method returns true even when
        // nothing changed.
        m_FavoritesUnwritten.insert(name, ++m_iFavoriteGeneration);
        writer->ChangeFavorite(name, flag, m_iFavoriteGeneration);
    }
    return true;
}

void CMStatusManager::OnFavoritesWritten(bool ok, quint64 generation, const QHash<CMKeyedText, bool>& stored)
{
    QList<QPair<QString, bool>> reverted;
    {
        QMutexLocker lock(&m_Mutex);
        for (auto it = m_FavoritesUnwritten.begin(); it != m_FavoritesUnwritten.end();) {
            // A pending change is dropped only once a write of its generation or a later one is
            // reported.
            if (it.value() > generation) {
                ++it;  // changed again since: a later write tells
                continue;
            }
            const auto kept = stored.constFind(it.key());
            // A failed write reverts a name only when the file's flag is known and differs from
            // memory. A successful write, or a name the writer did not report, is simply dropped
            // from the pending set.
            if (!ok && kept != stored.constEnd() && m_Favorites.contains(it.key()) != kept.value()) {
                if (kept.value()) {
                    m_Favorites.insert(it.key());
                } else {
                    m_Favorites.remove(it.key());
                }
                reverted.append({it.key().Text(), kept.value()});
            }
            it = m_FavoritesUnwritten.erase(it);
        }
    }
    for (const auto& name : qAsConst(reverted)) {
        LogWarn(QStringLiteral("Favorite not stored, the settings file is not written: [%1] stays %2")
                    .arg(CMLogText::Escape(name.first))
                    .arg(name.second ? QStringLiteral("a favourite") : QStringLiteral("no favourite")),
                "void CMStatusManager::OnFavoritesWritten(bool, quint64, const QHash<CMKeyedText, bool>&)", LOG_INDENT);
        // Emitted after the lock is released, one signal for each reverted name.
        emit FavoriteStored(name.first, name.second);
    }
}

bool CMStatusManager::IsDebugMode() const
{
    return m_bDebugMode.load();
}

bool CMStatusManager::IsInitialized() const
{
    return m_bInitialized.load();
}

void CMStatusManager::LoadFavorites()
{
    static const char* const signature = "void CMStatusManager::LoadFavorites()";
    QSet<CMKeyedText> favorites;
    int refused = 0;
    int beyond = 0;
    QVariantList entries;
    if (m_pAplSetting != nullptr) {
        // TakeFavoriteEntries empties the store's copy, so the file's favourites are handed over
        // once per Initialize of the store.
        entries = m_pAplSetting->TakeFavoriteEntries();
        for (const QVariant& value : qAsConst(entries)) {
            // The settings file reads an unquoted "a,b," as a list and a
            // quoted one as a text: both hold the same names.
            const QStringList parts = value.userType() == QMetaType::QStringList ? value.toStringList()
                                                                                 : QStringList{value.toString()};
            for (const QString& part : parts) {
                const QStringList names = part.split(QLatin1Char(','));
                for (const QString& name : names) {
                    // Empty names, such as the one after a trailing comma in "a,b,", are skipped,
                    // and so are duplicates; neither counts toward the bounds.
                    if (name.isEmpty() || favorites.contains(name)) {
                        continue;
                    }
                    // An over-long name counts as refused even after the bound is reached, so the
                    // two counts never cover the same name.
                    if (name.size() > MAX_FAVORITE_NAME_LENGTH) {
                        ++refused;
                    } else if (favorites.size() >= MAX_FAVORITES) {
                        ++beyond;
                    } else {
                        // A copy of its own size, made here: the parse's
                        // copy has room to grow and lies among its pieces.
                        favorites.insert(QString(name.constData(), name.size()));
                    }
                }
            }
        }
    }
    if (refused > 0) {
        LogWarn(QStringLiteral("Favorites: %1 names longer than %2 characters not read")
                    .arg(refused)
                    .arg(MAX_FAVORITE_NAME_LENGTH),
                signature, LOG_INDENT);
    }
    if (beyond > 0) {
        LogWarn(QStringLiteral("Favorites: %1 names beyond the first %2 not read").arg(beyond).arg(MAX_FAVORITES),
                signature, LOG_INDENT);
    }
    CMSettingsWriter* writer = m_pAplSetting != nullptr ? m_pAplSetting->Writer() : nullptr;
    if (writer != nullptr) {
        // The writer's own copy: a change here never copies the whole set.
        QSet<CMKeyedText> copy;
        copy.reserve(favorites.size());
        for (const CMKeyedText& name : qAsConst(favorites)) {
            copy.insert(name);
        }
        writer->SetFavorites(copy);
        // UniqueConnection keeps a second LoadFavorites from connecting the writer twice.
        connect(writer, &CMSettingsWriter::FavoritesWritten, this, &CMStatusManager::OnFavoritesWritten,
                Qt::UniqueConnection);
    }
    // The file as parsed, off this thread; at the bound its memory goes
    // back to the system.
    CMReleaseElsewhere(entries, favorites.size() >= CM_RELEASE_LARGE_ELEMENTS);
    QMutexLocker lock(&m_Mutex);
    m_Favorites.swap(favorites);
    // Generations from before the reload are forgotten, so a late write report can no longer
    // revert the freshly read set.
    m_FavoritesUnwritten.clear();
}

QString CMStatusManager::GetResourceText(const QString& key) const
{
    // Reads the resource group through the store; returns empty when there is no store.
    return m_pAplSetting != nullptr ? m_pAplSetting->GetResourceText(key) : QString();
}

// Only the status map is cleared, not the favourites. Afterwards the next SetValue of any key only
// reinserts it, without writing or signalling.
void CMStatusManager::ClearStatus()
{
    QMutexLocker lock(&m_Mutex);
    m_StatusMap.clear();
}

// A count of zero or less stores an empty list. Any existing value is replaced, with no write to
// the settings store and no signal.
void CMStatusManager::InitListValue(const QString& key, int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i) {
        list.append(NOT_SET);
    }
    QMutexLocker lock(&m_Mutex);
    m_StatusMap.insert(key, list);
}

QMap<QString, QVariant> CMStatusManager::GetValues(const QStringList& keys)
{
    QMap<QString, QVariant> result;
    QMutexLocker lock(&m_Mutex);
    for (const QString& key : keys) {
        auto it = m_StatusMap.find(key);
        if (it == m_StatusMap.end()) {
            // A missing key is inserted as an invalid QVariant, so later SetValue calls treat it
            // as known and write and signal it.
            it = m_StatusMap.insert(key, QVariant());
        }
        result.insert(key, it.value());
    }
    return result;
}

// All values go in under one lock, with no write to the settings store and no signal; equal values
// are left untouched.
void CMStatusManager::SetValues(const QMap<QString, QVariant>& values)
{
    QMutexLocker lock(&m_Mutex);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        auto found = m_StatusMap.find(it.key());
        if (found == m_StatusMap.end()) {
            m_StatusMap.insert(it.key(), it.value());
        } else if (!(found.value() == it.value())) {
            found.value() = it.value();
        }
    }
}

void CMStatusManager::SetListValue(const QString& key, int position, const QVariant& value)
{
    QMutexLocker lock(&m_Mutex);
    auto it = m_StatusMap.find(key);
    if (it == m_StatusMap.end()) {
        // A missing key is created as an invalid QVariant and the value is dropped.
        m_StatusMap.insert(key, QVariant());
        return;
    }
    if (!it.value().canConvert<QVariantList>()) {
        return;
    }
    QVariantList list = it.value().toList();
    // Positions start at 1. In a three-element list, position 3 sets index 2, while positions 0
    // and 4 are ignored.
    if (position < 1 || position > list.size()) {
        return;
    }
    const QVariant& element = list.at(position - 1);
    if (element == QVariant(NOT_SET) || !(element == value)) {
        list[position - 1] = value;
        // The element is replaced in a copy, which is then stored back as a QVariantList.
        it.value() = list;
    }
}

void CMStatusManager::SetListValues(int position, const QMap<QString, QVariant>& values)
{
    // Each key is locked separately, so another thread can see some keys already updated and
    // others not yet.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        SetListValue(it.key(), position, it.value());
    }
}
