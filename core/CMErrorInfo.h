#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

enum EN_ERROR_INFO_DETAIL
{
    ERROR_INFO_DETAIL_TCP_NOT_CONNECT = 1,
    ERROR_INFO_DETAIL_UDP_NOT_CONNECT = 2,
    ERROR_INFO_DETAIL_AUTHENTICATION_ERROR = 3,
    ERROR_INFO_DETAIL_CONNECT_TIMEOUT = 4,
    ERROR_INFO_DETAIL_TCP_CONNECTING = 5,
    ERROR_INFO_DETAIL_UDP_CONNECTING = 6,
    ERROR_INFO_DETAIL_SHOOT_TIMEOUT = 7,
    ERROR_INFO_DETAIL_NO_FILE = 8,
    ERROR_INFO_DETAIL_NO_IMAGE = 9,
    ERROR_INFO_DETAIL_RECEIVING = 10,
    ERROR_INFO_DETAIL_ALL = 11,
    ERROR_INFO_DETAIL_PASSWORD_UNREAD = 12,
    ERROR_INFO_DETAIL_IMAGE_NOT_SAVED = 13,
    ERROR_INFO_DETAIL_LIVE_PORT_TAKEN = 14,
    ERROR_INFO_DETAIL_FOLDER_REFUSED = 15,
    ERROR_INFO_DETAIL_SETTINGS_UNTRUSTED = 16,
    ERROR_INFO_DETAIL_PASSWORD_ELSEWHERE = 17,
    ERROR_INFO_DETAIL_NO_CONNECTION_CHOSEN = 18,
    ERROR_INFO_DETAIL_DISK_FULL = 19,
    ERROR_INFO_DETAIL_SAVED_LATE = 20,
    ERROR_INFO_DETAIL_CAPTURE_LINK_LOST = 21,
};

// Table of operator messages by group and code, with a raised flag per code
// and an order of groups that decides which raised message is shown.
class CMErrorInfo : public QObject
{
    Q_OBJECT
public:
    // Group that matches every entry in the group searches.
    static constexpr int GROUP_ANY = 5;

    explicit CMErrorInfo(QObject* parent = nullptr);
    ~CMErrorInfo() override;

    void SetOccurStatus(EN_ERROR_INFO_DETAIL code, bool value);
    void SetOccur(EN_ERROR_INFO_DETAIL code);
    void Release(EN_ERROR_INFO_DETAIL code);
    void SetOccurStatusIndex(int index, bool value);
    void ReleaseGroup(int group);
    void AddDisplayGroup(int group);
    void ClearDisplayGroups();
    QString GetDisplayMessage() const;
    QString GetGroupMessage(int group) const;
    bool IsOccurGroup(int group) const;
    bool IsOccurDisplayGroup() const;
    int GetOccurIndex(int group) const;
    QString GetCodeMessage(int code) const;

    // Applies one notified status change: raise, release or group release.
    // Returns false for keys that are not error events. Codes outside the
    // table's range are dropped with a log line.
    bool ApplyStatusChange(const QString& key, const QVariant& value);

private:
    static void LogUnknownCode(int code);
    struct Entry
    {
        int group;
        QString message;
        int code;
        int kind;
        bool occurred;
    };
    QList<Entry> m_Entries;
    QList<int> m_DisplayGroups;
};
