/*
 * Holds the program's settings in memory for the status store. Initialize reads the settings file
 * once, in a parse thread of its own, and sets aside a file it cannot take. It then registers each
 * status key with its group and default, and starts a settings writer that writes the file off the
 * GUI thread. Reads go through GetValue and ReadIniValue, and writes through SetValue and
 * WriteIniValue. Connection passwords are sent to the secret store instead of the file. Every
 * other change ends in PutIni, which updates the in-memory map and, through SyncSoon, hands the
 * writer a full copy of it. Sync waits for a write and OnWritten reports each write once; while a
 * file is kept untouched (m_bIniKept), no settings are written for the run.
 */
#include "core/CMVemraAplSetting.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMPrivateFolder.h"
#include "core/CMSettingsMap.h"
#include "core/CMSettingsWriter.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMThreadOwner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

// GetValue compares a QString default against this sentinel and, on a match, uses the key's
// registered default instead.
const QString CMVemraAplSetting::NO_DEFAULT_VALUE = QStringLiteral("No_Def_Val");

namespace
{
const QString SECRET_SERVICE = QStringLiteral("KXM9Viewer");
// Index 0 to 2 is connection 1 to 3 in ConnectionAddress. WriteIniValue mirrors writes to these
// keys into m_Addresses.
const QString ADDRESS_KEYS[] = {STATUS_CONNECTION1_IP_ADDRESS, STATUS_CONNECTION2_IP_ADDRESS,
                                STATUS_CONNECTION3_IP_ADDRESS};

// values stays empty unless status is NoError.
struct IniContents
{
    QSettings::Status status = QSettings::NoError;
    QList<QPair<QString, QVariant> > values;
};

// Parsed in a thread of its own, waited for: the parse's many short-lived
// pieces then lie in that thread's memory, which the system gets back whole
// once they are freed, not in holes among what this thread keeps.
IniContents ReadIniFile(const QString& path)
{
    IniContents contents;
    CMThreadOwner parser(QStringLiteral("settings parse"));
    // The worker is a fresh parentless QObject that is deleted in its own thread once the loop
    // ends.
    parser.Start(new QObject());
    // contents and path are captured by reference; Stop joins the thread before this function
    // returns, so both outlive the job.
    parser.Post([&contents, &path] {
        QSettings settings(path, QSettings::IniFormat);
        contents.status = settings.status();
        if (contents.status == QSettings::NoError) {
            const QStringList keys = settings.allKeys();
            contents.values.reserve(keys.size());
            for (const QString& key : keys) {
                contents.values.append({key, settings.value(key)});
            }
        }
    });
    // The job queued runs before the thread ends.
    parser.Stop();
    return contents;
}
}

// m_pSecrets is built in the initializer list, before Initialize calls its Begin.
CMVemraAplSetting::CMVemraAplSetting(CMStatusManager* owner)
    : m_pOwner(owner), m_pSecrets(new CMConnectionSecrets(this, SECRET_SERVICE))
{
    Initialize();
}

CMVemraAplSetting::~CMVemraAplSetting()
{
    // Every change was handed to the writer, which writes what is pending
    // before it ends.
    m_pWriter.reset();
    delete m_pSettings;
    m_pSettings = nullptr;
}

void CMVemraAplSetting::Initialize()
{
    static const char* const signature = "void CMVemraAplSetting::Initialize()";
    const QString iniPath = GetAplDir(DEF_SETTING_FOLDER) + DEF_PATH_SEPARATOR + DEF_INI_FILE_NAME;
    // Judged before anything here changes the modes: a file that others
    // could write may not be what this user left.
    const QFileInfo found(iniPath);
    // A symbolic link that points nowhere also counts as an existing file here.
    const bool existed = found.exists() || found.isSymLink();
    QString trustFolder;
    const QString trustProblem =
        existed ? CMPrivateFolder::TrustProblem(iniPath, QDir::homePath(), &trustFolder) : QString();
    // Initialize can run again: addresses, writer, map, kept flag and favourite entries all
    // restart from nothing.
    m_Addresses.clear();
    MakeAplDir();
    LogTrace(QStringLiteral("iniPath = %1").arg(CMLogText::Escape(iniPath)), signature, LOG_INDENT);

    m_pWriter.reset();
    delete m_pSettings;
    m_pSettings = nullptr;
    m_bIniKept = false;
    m_FavoriteEntries.clear();
    // Checked before the file is parsed: a pipe would block the read, and
    // every byte of the file is held while it is parsed.
    const QFileInfo iniInfo(iniPath);
    // Only a regular file is measured; one byte over MAX_SETTINGS_FILE_BYTES sets the file aside
    // unparsed.
    if (iniInfo.exists() && iniInfo.isFile() && iniInfo.size() > MAX_SETTINGS_FILE_BYTES) {
        SetAsideUnreadableFile(iniPath, QStringLiteral("is larger than %1 bytes").arg(MAX_SETTINGS_FILE_BYTES));
    } else if ((iniInfo.exists() || iniInfo.isSymLink()) && !iniInfo.isFile() && !iniInfo.isDir()) {
        SetAsideUnreadableFile(iniPath, QStringLiteral("is not a regular file"));
    } else {
        // Read once; from then on the settings are held in memory and the
        // file is only written, off the GUI thread.
        const IniContents reader = ReadIniFile(iniPath);
        // A read error for a file that no longer exists is treated as no file at all, and this run
        // starts from an empty map.
        if (reader.status != QSettings::NoError && QFileInfo::exists(iniPath)) {
            SetAsideUnreadableFile(iniPath, reader.status == QSettings::FormatError ? QStringLiteral("cannot be parsed")
                                                                                    : QStringLiteral("cannot be read"));
        } else {
            m_pSettings = new CMSettingsMap();
            const QString favorites = GROUP_MY_FAVORITE_INFO + DEF_PATH_SEPARATOR;
            for (const auto& value : reader.values) {
                // The favourites are kept out of the map, so the copies handed to the writer never
                // carry them; the writer gets them through SetFavoriteEntries.
                if (value.first.startsWith(favorites)) {
                    m_FavoriteEntries.insert(value.first, value.second);
                } else {
                    m_pSettings->setValue(value.first, value.second);
                }
            }
        }
    }
    m_IniFilePath = iniPath;
    m_IniFileDirectory = QFileInfo(m_IniFilePath).absolutePath();
    // A kept file gets no writer. SyncSoon then returns at its kept check, and Sync returns before
    // it would reach the writer.
    if (!m_bIniKept) {
        m_pWriter.reset(new CMSettingsWriter(iniPath));
        // Modes are repaired by the writer, off the GUI thread: a change
        // of mode waits for a stalled disk.
        m_pWriter->SetPrivateFolders({GetAplDir(QString()), QFileInfo(iniPath).absolutePath()});
        m_pWriter->SetFavoriteEntries(m_FavoriteEntries);
        m_iWriteReported = 0;
        // Numbered in the writer's thread as each write ends, reported in
        // this one: a write that Sync waited for and reported is not
        // reported again by its late notice.
        CMSettingsWriter* writer = m_pWriter.get();
        QObject::connect(
            writer, &CMSettingsWriter::ValuesWritten, writer,
            [this, writer](bool written) {
                const int write = writer->WritesDone();
                QMetaObject::invokeMethod(
                    writer, [this, write, written]() { OnWritten(write, written); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    }
    // Only the keys registered here are written by SetValue; m_KeyDefaultMap is not cleared, and
    // AddKey replaces its entries.
    m_KeyGroupMap.clear();
    RegisterKeys();

    // What the store was asked and answered belongs to the file read before.
    m_pSecrets->Begin(trustProblem, trustFolder);
    if (!TrustProblem().isEmpty()) {
        LogError(QStringLiteral("Settings file not trusted: %1. No log-in goes to an address it holds until the "
                                "connection is confirmed in the connection settings")
                     .arg(CMLogText::Escape(TrustProblem(), 600)),
                 signature, LOG_INDENT);
    }

    // Both keys are registered, so the current path goes into the map on every start.
    SetValue(STATUS_INIFILE_FULL_PATH, m_IniFilePath);
    SetValue(STATUS_INIFILE_FULL_DIRECTORY, m_IniFileDirectory);

    // Read back through ReadIniValue, so this is the value the file held; the read also writes it
    // into the map.
    const QString before = GetValue(STATUS_APPLICATION_DATA_DIRECTORY, QString()).toString();
    LogTrace(QStringLiteral("Before App Dir = %1").arg(CMLogText::Escape(before)), signature, LOG_INDENT);
    const QString appDir = GetAplDir(DEF_IMAGE_FOLDER);
    LogTrace(QStringLiteral("App Dir = %1").arg(CMLogText::Escape(appDir)), signature, LOG_INDENT);
    SetValue(STATUS_APPLICATION_DATA_DIRECTORY, appDir);
    // Written soon by the writer, in order with every later change; the
    // file names' counters live in the owner, so no second store writes
    // this file meanwhile.
    SyncSoon();
}

// Tries the stem, then the stem with 1, 2 and so on up to MAX_BACKUP_NAMES - 1. For example, with
// ".unreadable" and ".unreadable1" taken, the file becomes ".unreadable2".
void CMVemraAplSetting::SetAsideUnreadableFile(const QString& iniPath, const QString& problem)
{
    static const char* const signature = "void CMVemraAplSetting::SetAsideUnreadableFile(const QString&, const QString&)";
    // Writing over it would lose what it holds, the passwords among them.
    const QString backupStem = iniPath + QStringLiteral(".unreadable");
    QString backup;
    for (int n = 0; n < MAX_BACKUP_NAMES && backup.isEmpty(); ++n) {
        const QString name = n == 0 ? backupStem : backupStem + QString::number(n);
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink()) {
            backup = name;
        }
    }
    delete m_pSettings;
    m_pSettings = nullptr;
    // When no free name is found or the rename fails, the file is kept, and m_bIniKept turns off
    // all writing for the run.
    if (!backup.isEmpty() && QDir().rename(iniPath, backup)) {
        LogError(QStringLiteral("Settings file %1 [%2]: moved aside to [%3], this run starts from the defaults")
                     .arg(problem, CMLogText::Escape(iniPath), CMLogText::Escape(backup)),
                 signature, LOG_INDENT);
    } else {
        m_bIniKept = true;
        LogError(QStringLiteral("Settings file %1 [%2]: kept untouched, this run uses the defaults and saves no "
                                "settings")
                     .arg(problem, CMLogText::Escape(iniPath)),
                 signature, LOG_INDENT);
    }
    // A kept file is never opened again: these settings have no file.
    m_pSettings = new CMSettingsMap();
}

// Returns false when the settings folder cannot be made or the pictures folder fails. The result
// for the data folder itself is not counted.
bool CMVemraAplSetting::MakeAplDir()
{
    static const char* const signature = "bool CMVemraAplSetting::MakeAplDir()";
    const QString iniDir = GetAplDir(DEF_SETTING_FOLDER);
    // The program's own folders are its user's alone, whatever the umask.
    // A folder of this user's that is there already is made owner-only by
    // the settings writer, off the GUI thread; here only a look.
    QString reason;
    const QString dataDir = GetAplDir(QString());
    if (!CMPrivateFolder::IsOwnFolder(dataDir)) {
        CMPrivateFolder::Make(dataDir);
    }
    // When a private folder cannot be made, a plain one is tried, so ok then only says whether the
    // folder exists.
    bool ok = CMPrivateFolder::IsOwnFolder(iniDir) || CMPrivateFolder::Make(iniDir, &reason);
    if (!ok) {
        LogError(QStringLiteral("Settings folder not private: %1").arg(CMLogText::Escape(reason, 600)), signature,
                 LOG_INDENT);
        ok = MakeDir(iniDir);
    }
    LogTrace(QStringLiteral("iniPath Dir = %1").arg(CMLogText::Escape(iniDir)), signature, LOG_INDENT);
    const QString imageDir = GetAplDir(DEF_IMAGE_FOLDER);
    qDebug() << "imagePath Dir" << imageDir;
    // Never writable by a group or others, whatever the umask: the saving
    // refuses such a folder. One an earlier run made so under a umask of
    // 002 is closed again.
    bool closed = false;
    if (!CMPrivateFolder::MakeOwn(imageDir, &reason, &closed)) {
        LogError(QStringLiteral("Folder creation failed [%1] (%2)")
                     .arg(CMLogText::Escape(imageDir), CMLogText::Escape(reason, 600)),
                 signature,
                 LOG_INDENT);
        ok = false;
    } else if (closed) {
        LogWarn(QStringLiteral("Pictures folder [%1] was writable by its group: closed to the group's writing")
                    .arg(CMLogText::Escape(imageDir)),
                signature, LOG_INDENT);
    }
    LogTrace(QStringLiteral("imagePath Dir = %1").arg(CMLogText::Escape(imageDir)), signature, LOG_INDENT);
    return ok;
}

// The pictures branch adds a separator only when one is missing. Any other name is appended under
// the data location, and an empty name returns the data location itself.
QString CMVemraAplSetting::GetAplDir(const QString& folderName) const
{
    QString path;
    if (folderName == DEF_IMAGE_FOLDER) {
        path = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!path.endsWith(DEF_PATH_SEPARATOR)) {
            path += DEF_PATH_SEPARATOR;
        }
        path += DEF_IMAGE_FOLDER_NAME;
    } else {
        path = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
        if (!folderName.isEmpty()) {
            path += DEF_PATH_SEPARATOR + folderName;
        }
    }
    qDebug() << "Folder" << path;
    return path;
}

bool CMVemraAplSetting::MakeDir(const QString& path)
{
    // A folder that exists returns true without its modes being checked; mkpath also makes missing
    // parent folders.
    if (QDir(path).exists()) {
        return true;
    }
    qDebug() << "qDir.mkdir" << path;
    if (!QDir().mkpath(path)) {
        LogError(QStringLiteral("Folder creation failed [%1]").arg(CMLogText::Escape(path)),
                 "bool CMVemraAplSetting::MakeDir(const QString&)", LOG_INDENT);
        return false;
    }
    return true;
}

void CMVemraAplSetting::RegisterKeys()
{
    // Each group becomes the file's section for its keys, read and written as group, separator,
    // key.
    const QString common = QStringLiteral("Common");
    const QString record = QStringLiteral("RecordSetting");
    const QString connect = QStringLiteral("ConnectSetting");
    const QString liveSpeed = QStringLiteral("LiveSpeedSetting");
    const QString viewFolder = QStringLiteral("ViewFolderSetting");
    const QString thumbnail = QStringLiteral("ThumbnailView");

    AddKey(common, STATUS_INIFILE_FULL_PATH, QString());
    AddKey(common, STATUS_INIFILE_FULL_DIRECTORY, QString());
    AddKey(common, STATUS_FILENAME_APP_IDENTIFIER, QString());
    AddKey(common, STATUS_FILENAME_APP_ALPH_COUNTER, QString());
    AddKey(common, STATUS_FILENAME_APP_NUM_COUNTER, 0);
    AddKey(common, STATUS_APPLICATION_DATA_DIRECTORY, QString());
    AddKey(common, STATUS_DEBUG_MODE, false);
    AddKey(common, STATUS_EULA_AGREE, false);
    AddKey(record, STATUS_SELECT_IMAGE_FORMAT_TYPE, FORMAT_JPEG);
    AddKey(record, STATUS_SELECT_OVERLAY, false);
    AddKey(connect, STATUS_SELECT_CONNECT_NO, 0);
    AddKey(liveSpeed, STATUS_LIVE_SPEED, false);
    AddKey(connect, STATUS_CONNECTION1_NAME, QStringLiteral("Connection 1"));
    AddKey(connect, STATUS_CONNECTION2_NAME, QStringLiteral("Connection 2"));
    AddKey(connect, STATUS_CONNECTION3_NAME, QStringLiteral("Connection 3"));
    AddKey(connect, STATUS_CONNECTION1_IP_ADDRESS, QStringLiteral("127.0.0.1"));
    AddKey(connect, STATUS_CONNECTION2_IP_ADDRESS, QStringLiteral("127.0.0.2"));
    AddKey(connect, STATUS_CONNECTION3_IP_ADDRESS, QStringLiteral("127.0.0.3"));
    AddKey(connect, STATUS_CONNECTION1_USER_ID, QStringLiteral("User1"));
    AddKey(connect, STATUS_CONNECTION2_USER_ID, QStringLiteral("User2"));
    AddKey(connect, STATUS_CONNECTION3_USER_ID, QStringLiteral("User3"));
    // No built-in password: each slot starts empty.
    AddKey(connect, STATUS_CONNECTION1_PASSWORD, QString());
    AddKey(connect, STATUS_CONNECTION2_PASSWORD, QString());
    AddKey(connect, STATUS_CONNECTION3_PASSWORD, QString());
    AddKey(viewFolder, STATUS_SELECT_VIEW, 0);
    AddKey(viewFolder, STATUS_SELECT_VIEW_DIRECTORY, STORAGE_INTERNAL);
    AddKey(thumbnail, STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE, 1);
    AddKey(thumbnail, STATUS_THUMBNAIL_M9_DISPLAY_MODE, 1);
}

void CMVemraAplSetting::AddKey(const QString& group, const QString& key, const QVariant& defaultValue)
{
    // The first registration wins: a second AddKey for a key changes neither its group nor its
    // default.
    if (m_KeyGroupMap.contains(key)) {
        return;
    }
    m_KeyGroupMap.insert(key, group);
    m_KeyDefaultMap.insert(key, defaultValue);
}

QVariant CMVemraAplSetting::GetValue(const QString& key, const QVariant& defaultValue)
{
    QVariant effective = defaultValue;
    // Only a QString default equal to the sentinel is replaced. An unregistered key then yields
    // m_KeyDefaultMap's entry, or an invalid QVariant when there is none.
    if (defaultValue.userType() == QMetaType::QString && defaultValue.toString() == NO_DEFAULT_VALUE) {
        effective = m_KeyDefaultMap.value(key, QVariant());
    }
    if (m_KeyGroupMap.contains(key)) {
        return ReadIniValue(m_KeyGroupMap.value(key), key, effective);
    }
    return effective;
}

bool CMVemraAplSetting::SetValue(const QString& key, const QVariant& value)
{
    if (!m_KeyGroupMap.contains(key)) {
        return false;
    }
    return WriteIniValue(m_KeyGroupMap.value(key), key, value);
}

QVariant CMVemraAplSetting::ReadIniValue(const QString& group, const QString& key, const QVariant& defaultValue)
{
    if (m_pSettings == nullptr) {
        return defaultValue;
    }
    const QString path = group + DEF_PATH_SEPARATOR + key;
    // A kept file is never read again, so only defaults are returned.
    const QVariant value = m_bIniKept ? defaultValue : m_pSettings->value(path, defaultValue);
    if (IsSecretKey(key) && group == m_KeyGroupMap.value(key)) {
        // A password in its registered group is read through the secret store, which is handed the
        // file's value or the default, and is never written back to the map.
        return m_pSecrets->Read(key, value.toString());
    }
    // Writes back whatever was read. For example, a key missing from a new file gets its default
    // put into the map and a write scheduled.
    WriteIniValue(group, key, value);
    return value;
}

bool CMVemraAplSetting::WriteIniValue(const QString& group, const QString& key, const QVariant& value)
{
    if (m_pSettings == nullptr) {
        return false;
    }
    // A password never reaches the map or the file here.
    if (IsSecretKey(key) && group == m_KeyGroupMap.value(key)) {
        m_pSecrets->Write(key, value.toString());
        return true;
    }
    for (const QString& addressKey : ADDRESS_KEYS) {
        if (key == addressKey && group == m_KeyGroupMap.value(key)) {
            // Mirrored so that ConnectionAddress returns the last address written, even when the
            // file is kept.
            m_Addresses.insert(key, value.toString());
        }
    }
    // An empty group puts the key at the top level. For a kept file PutIni does nothing, yet true
    // is still returned.
    PutIni(group.isEmpty() ? key : group + DEF_PATH_SEPARATOR + key, value);
    return true;
}

QString CMVemraAplSetting::ConnectionAddress(int no) const
{
    // The connection numbers run from 1 to 3: the last address written comes first, then the
    // file's value, then the registered default.
    if (no < 1 || no > 3) {
        return QString();
    }
    const QString& key = ADDRESS_KEYS[no - 1];
    const auto known = m_Addresses.constFind(key);
    if (known != m_Addresses.constEnd()) {
        return known.value();
    }
    const QVariant fallback = m_KeyDefaultMap.value(key);
    return m_pSettings != nullptr && !m_bIniKept
               ? m_pSettings->value(m_KeyGroupMap.value(key) + DEF_PATH_SEPARATOR + key, fallback).toString()
               : fallback.toString();
}

bool CMVemraAplSetting::FlushSecrets()
{
    // While the flush runs, SyncSoon only notes a change. The result tells the caller to write
    // once more, as SaveData does.
    m_bHoldWrites = true;
    m_bHeldChanges = false;
    m_pSecrets->Flush();
    m_bHoldWrites = false;
    return m_bHeldChanges;
}

// Raw access by path, bypassing registration and the secret routing; a kept file yields invalid
// values.
QVariant CMVemraAplSetting::FileValue(const QString& path) const
{
    return m_pSettings != nullptr && !m_bIniKept ? m_pSettings->value(path) : QVariant();
}

void CMVemraAplSetting::PutFileValue(const QString& path, const QVariant& value)
{
    PutIni(path, value);
}

void CMVemraAplSetting::RemoveFileValue(const QString& path)
{
    if (m_pSettings != nullptr && !m_bIniKept && m_pSettings->contains(path)) {
        m_pSettings->remove(path);
        // A write is scheduled only when something was actually removed.
        SyncSoon();
    }
}

QString CMVemraAplSetting::PathOf(const QString& key) const
{
    // An unregistered key gets an empty group in front of the separator.
    return m_KeyGroupMap.value(key) + DEF_PATH_SEPARATOR + key;
}

void CMVemraAplSetting::PutIni(const QString& path, const QVariant& value)
{
    if (m_pSettings != nullptr && !m_bIniKept) {
        m_pSettings->setValue(path, value);
        // Every change schedules a write of the whole map, not of this one value.
        SyncSoon();
    }
}

void CMVemraAplSetting::KeepSecretsInFile()
{
    // Where the passwords end up is said after the next write of the file.
    if (!m_bSecretsInIni) {
        // Only the first call schedules a write; OnWritten then reports where the passwords are
        // once that write ends.
        m_bSecretsInIni = true;
        // The next write makes the folder and file owner-only.
        SyncSoon();
    }
}

bool CMVemraAplSetting::FilesArePrivate() const
{
    if (m_IniFilePath.isEmpty() || m_bIniKept) {
        return false;
    }
    // A look waits for no disk; a folder or file of another user keeps its
    // permissions.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                           QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfo folder(m_IniFileDirectory);
    const QFileInfo file(m_IniFilePath);
    // Private means that neither the folder nor the file grants its group or others any
    // permission; a kept file, or no path at all, is never private.
    return folder.isDir() && (folder.permissions() & others) == 0 && file.isFile() && file.isReadable() &&
           (file.permissions() & others) == 0;
}

void CMVemraAplSetting::ReportSecretsInIni(bool written, bool restricted)
{
    static const char* const signature = "void CMVemraAplSetting::ReportSecretsInIni(bool, bool)";
    // At most one report per run, chosen from three cases: written and owner-only, written but
    // open, or not written.
    if (!m_bSecretsInIni || m_bSecretsReported) {
        return;
    }
    m_bSecretsReported = true;
    if (written && restricted) {
        LogWarn("No secret store answers: passwords stay in the settings file, readable by this user only", signature,
                LOG_INDENT);
    } else if (written) {
        LogWarn(QStringLiteral("No secret store answers: passwords stay in the settings file [%1], which could not be "
                               "made readable by this user only")
                    .arg(CMLogText::Escape(m_IniFilePath)),
                signature, LOG_INDENT);
    } else {
        LogWarn("No secret store answers and the settings file is not written: passwords are not kept after exit",
                signature, LOG_INDENT);
    }
}

void CMVemraAplSetting::RemoveGroup(const QString& group)
{
    if (m_pSettings == nullptr || m_bIniKept) {
        return;
    }
    m_pSettings->removeGroup(group);
    SyncSoon();
}

QStringList CMVemraAplSetting::GetGroupKeys(const QString& group)
{
    if (m_pSettings == nullptr || m_bIniKept) {
        return QStringList();
    }
    // The favourite keys are split off at reading and never reach m_pSettings, so they are never
    // listed here.
    if (CMSettingsMap::Normalized(group) == GROUP_MY_FAVORITE_INFO) {
        // Held by the status store and the writer, not here.
        return QStringList();
    }
    return m_pSettings->childKeys(group);
}

void CMVemraAplSetting::Sync(int waitMsec)
{
    if (m_pSettings == nullptr) {
        return;
    }
    if (m_bIniKept) {
        ReportSecretsInIni(false, false);
        return;
    }
    m_pWriter->PutValues(m_pSettings->values());
    // This write carries any change that was held back, so the flag is cleared.
    m_bHeldChanges = false;
    if (m_pWriter->Flush(waitMsec)) {
        // The write that was waited for is reported here, and its late notice then carries a
        // number that OnWritten drops.
        OnWritten(m_pWriter->WritesDone(), m_pWriter->LastWriteOk());
    } else {
        // A slow disk: the write goes on, and its end is reported as usual.
        LogWarn(QStringLiteral("settings file still being written after %1 ms [%2]")
                    .arg(waitMsec)
                    .arg(CMLogText::Escape(m_IniFilePath)),
                "void CMVemraAplSetting::Sync(int)", LOG_INDENT);
    }
}

void CMVemraAplSetting::SyncSoon()
{
    if (m_pWriter == nullptr || m_bIniKept) {
        return;
    }
    // During FlushSecrets nothing reaches the writer; the change only marks that another write is
    // needed.
    if (m_bHoldWrites) {
        m_bHeldChanges = true;
        return;
    }
    m_pWriter->PutValues(m_pSettings->values());
    m_pWriter->WriteSoon();
}

void CMVemraAplSetting::OnWritten(int write, bool written)
{
    // Each write once, and never one older than a write already reported.
    if (write <= m_iWriteReported) {
        return;
    }
    m_iWriteReported = write;
    // One line for the whole run.
    if (!written && !m_bWriteFailureLogged) {
        m_bWriteFailureLogged = true;
        LogError(QStringLiteral("settings file not written [%1]").arg(CMLogText::Escape(m_IniFilePath)),
                 "void CMVemraAplSetting::Sync()", LOG_INDENT);
    }
    // Where the passwords ended up is said once; the file is owner-only from
    // its creation.
    if (m_bSecretsInIni && !m_bSecretsReported) {
        ReportSecretsInIni(written, FilesArePrivate());
    }
}

QVariantList CMVemraAplSetting::TakeFavoriteEntries()
{
    // The entries are handed out once; a second call returns an empty list.
    const QVariantList entries = m_FavoriteEntries.values();
    m_FavoriteEntries.clear();
    return entries;
}

QString CMVemraAplSetting::GetResourceText(const QString& key)
{
    return ReadIniValue(GROUP_RESOURCES_ENG, key, QString()).toString();
}

CMStatusManager* CMVemraAplSetting::Owner() const
{
    // Falls back to the process-wide status store when no owner was given.
    return m_pOwner != nullptr ? m_pOwner : CMStatusManager::GetInstance();
}

void CMVemraAplSetting::InitFileName()
{
    m_FileNameAgreement.Initialize(Owner());
}

QString CMVemraAplSetting::GetFileName(bool sync)
{
    // The counters are not stored here; sync only schedules a write of the map as it is.
    const QString name = m_FileNameAgreement.MakeFileName();
    if (sync) {
        SyncSoon();
    }
    return name;
}

QString CMVemraAplSetting::GetNextFileName(bool sync)
{
    const QString name = m_FileNameAgreement.NextFileName();
    StoreFileName(sync);
    return name;
}

void CMVemraAplSetting::StoreFileName(bool sync)
{
    CMStatusManager* status = Owner();
    // Stored without a signal; for keys already known, the status store also passes them back to
    // its settings store.
    status->SetValue(STATUS_FILENAME_APP_IDENTIFIER, m_FileNameAgreement.m_Identifier, false);
    status->SetValue(STATUS_FILENAME_APP_ALPH_COUNTER, m_FileNameAgreement.m_AlphCounter, false);
    status->SetValue(STATUS_FILENAME_APP_NUM_COUNTER, m_FileNameAgreement.m_NumCounter, false);
    if (sync) {
        SyncSoon();
    }
}

QString CMVemraAplSetting::SkipFileNameTo(qint64 number, bool sync)
{
    // A number above the bound sets the counter to the bound and then takes the next name.
    if (number > CMFileNameAgreement::NUM_COUNTER_MAX) {
        m_FileNameAgreement.m_NumCounter = CMFileNameAgreement::NUM_COUNTER_MAX;
        return GetNextFileName(sync);
    }
    // A negative number becomes 0, and the int cast comes only after the bound check; the name is
    // made after the counters are stored.
    m_FileNameAgreement.m_NumCounter = int(qMax<qint64>(0, number));
    StoreFileName(sync);
    return m_FileNameAgreement.MakeFileName();
}

void CMVemraAplSetting::ClearKeyGroups()
{
    // Afterwards SetValue returns false for every key, and GetValue returns defaults without
    // reading the file.
    m_KeyGroupMap.clear();
}

QStringList CMVemraAplSetting::RegisteredKeys() const
{
    return m_KeyGroupMap.keys();
}

bool CMVemraAplSetting::IsRegistered(const QString& key) const
{
    return m_KeyGroupMap.contains(key);
}

