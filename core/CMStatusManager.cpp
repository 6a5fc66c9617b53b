#include "core/CMStatusManager.h"

#include "core/CMErrorInfo.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMVemraAplSetting.h"

#include <QMutexLocker>

namespace
{
const int FAVORITES_PER_KEY = 10;
const QString NOT_SET = QStringLiteral("NotSet");
}

CMStatusManager* CMStatusManager::GetInstance()
{
    static CMStatusManager instance;
    return &instance;
}

CMStatusManager::CMStatusManager(QObject* parent)
    : QObject(parent)
{
    m_pAplSetting = new CMVemraAplSetting();
    m_pErrorInfo = new CMErrorInfo();
    connect(m_pAplSetting->SecretStore(), &CMSecretStore::OutcomesReady, this, &CMStatusManager::OnSecretOutcomes);
}

CMStatusManager::~CMStatusManager()
{
    {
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
    SetValue(STATUS_NEW_FILE_LIST_FILE_NAME, QStringList(), false);
    SetValue(STATUS_BLUETOOTH_ENABLE, false, false);
    SetValue(STATUS_SHOW_MESSAGE_DIALOG, false, false);
    SetValue(STATUS_CAMERA_ACTIVE, false, false);
    if (m_pAplSetting != nullptr) {
        const QStringList keys = m_pAplSetting->RegisteredKeys();
        for (const QString& key : keys) {
            SetValue(key, m_pAplSetting->GetValue(key, CMVemraAplSetting::NO_DEFAULT_VALUE), false);
        }
    }
    SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, 1, false);
    SetValue(STATUS_EVENT_DISPLAY_BOTTON_MAIN_WIDGET, true, false);
    SetValue(STATUS_EVENT_ERROR_OCCURR_EVENT, 0, false);
    SetValue(STATUS_EVENT_ERROR_RELEASE_EVENT, 0, false);
    SetValue(STATUS_EVENT_ERROR_GROUP_RELEASE_EVENT, 0, false);
    if (m_pAplSetting != nullptr) {
        m_pAplSetting->InitFileName();
    }
    LoadFavorites();
    m_bInitialized.store(true);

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
    QMap<QString, QVariant> snapshot;
    {
        QMutexLocker lock(&m_Mutex);
        snapshot = m_StatusMap;
    }
    if (m_pAplSetting != nullptr) {
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
            m_pAplSetting->SetValue(it.key(), it.value());
        }
    }
    SaveFavorites();
    if (m_pAplSetting != nullptr) {
        m_pAplSetting->FlushSecrets();
        m_pAplSetting->Sync();
    }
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
    const QMap<QString, QString> read = m_pAplSetting->TakeSecretOutcomes(&finished);
    {
        QMutexLocker lock(&m_Mutex);
        for (auto it = read.cbegin(); it != read.cend(); ++it) {
            m_StatusMap.insert(it.key(), it.value());
        }
    }
    for (const QString& key : qAsConst(finished)) {
        emit SecretReadFinished(key);
    }
}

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

bool CMStatusManager::IsFavorite(const QString& name) const
{
    QMutexLocker lock(&m_Mutex);
    return m_FavoriteMap.value(name, false);
}

bool CMStatusManager::SetFavorite(const QString& name, bool flag)
{
    if (name.contains(QLatin1Char(','))) {
        LogWarn(QStringLiteral("Favorite name refused, it holds \",\" [%1]").arg(CMLogText::Escape(name)),
                "bool CMStatusManager::SetFavorite(const QString&, bool)", LOG_INDENT);
        return false;
    }
    bool changed = false;
    {
        QMutexLocker lock(&m_Mutex);
        auto it = m_FavoriteMap.find(name);
        if (it == m_FavoriteMap.end()) {
            m_FavoriteMap.insert(name, flag);
            changed = flag;
        } else {
            changed = it.value() != flag;
            it.value() = flag;
        }
    }
    if (changed && m_bInitialized.load()) {
        SaveFavorites();
        if (m_pAplSetting != nullptr) {
            m_pAplSetting->Sync();
        }
    }
    return true;
}

bool CMStatusManager::IsDebugMode() const
{
    return m_bDebugMode.load();
}

bool CMStatusManager::IsInitialized() const
{
    return m_bInitialized.load();
}

void CMStatusManager::SaveFavorites()
{
    if (m_pAplSetting == nullptr) {
        return;
    }
    QStringList entries;
    {
        QMutexLocker lock(&m_Mutex);
        QString entry;
        int count = 0;
        for (auto it = m_FavoriteMap.cbegin(); it != m_FavoriteMap.cend(); ++it) {
            if (!it.value()) {
                continue;
            }
            entry += it.key() + QLatin1Char(',');
            if (++count == FAVORITES_PER_KEY) {
                entries.append(entry);
                entry.clear();
                count = 0;
            }
        }
        if (!entry.isEmpty()) {
            entries.append(entry);
        }
    }
    m_pAplSetting->RemoveGroup(GROUP_MY_FAVORITE_INFO);
    for (int i = 0; i < entries.size(); ++i) {
        m_pAplSetting->WriteIniValue(GROUP_MY_FAVORITE_INFO, STATUS_MY_FAVORITE_INFO.arg(i), entries.at(i));
    }
}

void CMStatusManager::LoadFavorites()
{
    QMap<QString, bool> favorites;
    if (m_pAplSetting != nullptr) {
        const QStringList keys = m_pAplSetting->GetGroupKeys(GROUP_MY_FAVORITE_INFO);
        for (const QString& key : keys) {
            // The settings file reads an unquoted "a,b," as a list and a
            // quoted one as a text: both hold the same names.
            const QVariant value = m_pAplSetting->ReadIniValue(GROUP_MY_FAVORITE_INFO, key, QString());
            const QStringList parts = value.userType() == QMetaType::QStringList ? value.toStringList()
                                                                                 : QStringList{value.toString()};
            for (const QString& part : parts) {
                const QStringList names = part.split(QLatin1Char(','));
                for (const QString& name : names) {
                    if (!name.isEmpty() && !favorites.contains(name)) {
                        favorites.insert(name, true);
                    }
                }
            }
        }
    }
    QMutexLocker lock(&m_Mutex);
    m_FavoriteMap = favorites;
}

QString CMStatusManager::GetResourceText(const QString& key) const
{
    return m_pAplSetting != nullptr ? m_pAplSetting->GetResourceText(key) : QString();
}

void CMStatusManager::ClearStatus()
{
    QMutexLocker lock(&m_Mutex);
    m_StatusMap.clear();
}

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
            it = m_StatusMap.insert(key, QVariant());
        }
        result.insert(key, it.value());
    }
    return result;
}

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
        m_StatusMap.insert(key, QVariant());
        return;
    }
    if (!it.value().canConvert<QVariantList>()) {
        return;
    }
    QVariantList list = it.value().toList();
    if (position < 1 || position > list.size()) {
        return;
    }
    const QVariant& element = list.at(position - 1);
    if (element == QVariant(NOT_SET) || !(element == value)) {
        list[position - 1] = value;
        it.value() = list;
    }
}

void CMStatusManager::SetListValues(int position, const QMap<QString, QVariant>& values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        SetListValue(it.key(), position, it.value());
    }
}
