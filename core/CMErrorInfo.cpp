/*
 * Keeps a fixed table of operator messages, each with a group, a code and a raised flag, and picks
 * the one to show. Codes are raised and cleared one at a time, all together or by group, either
 * directly or through ApplyStatusChange from status notifications. GetDisplayMessage walks the
 * display groups in the order they were first added and returns the message of the first raised
 * entry, searching entries in table order, so both orders decide which of several raised messages
 * wins.
 */
#include "core/CMErrorInfo.h"

#include "core/CMLog.h"
#include "core/CMStatusKeyDef.h"

#include <algorithm>

CMErrorInfo::CMErrorInfo(QObject* parent)
    : QObject(parent)
{
    // Table order is search order, so within a group the earlier raised entry is shown. Group 1
    // holds the connection failures, 2 the connecting notices, 3 the shoot results and 4 the
    // missing file; two codes share the text "No Image".
    m_Entries = {
        {1, QStringLiteral("KX-M9 not Connect"), ERROR_INFO_DETAIL_TCP_NOT_CONNECT, 2, false},
        {1, QStringLiteral("KX-M9 UDP not Connect"), ERROR_INFO_DETAIL_UDP_NOT_CONNECT, 2, false},
        {1, QStringLiteral("KX-M9 Authentication Error"), ERROR_INFO_DETAIL_AUTHENTICATION_ERROR, 2, false},
        {1, QStringLiteral("KX-M9 Connect Timeout"), ERROR_INFO_DETAIL_CONNECT_TIMEOUT, 2, false},
        {2, QStringLiteral("Connecting KX-M9..."), ERROR_INFO_DETAIL_TCP_CONNECTING, 0, false},
        {2, QStringLiteral("Connecting (UDP) KX-M9..."), ERROR_INFO_DETAIL_UDP_CONNECTING, 0, false},
        {3, QStringLiteral("Time-out occurs in shoot."), ERROR_INFO_DETAIL_SHOOT_TIMEOUT, 0, false},
        {3, QStringLiteral("Link lost in shoot: the image may be on KX-M9"), ERROR_INFO_DETAIL_CAPTURE_LINK_LOST, 0,
         false},
        {3, QStringLiteral("Image not saved"), ERROR_INFO_DETAIL_IMAGE_NOT_SAVED, 0, false},
        {3, QStringLiteral("Pictures folder not safe: image not saved"), ERROR_INFO_DETAIL_FOLDER_REFUSED, 0, false},
        {3, QStringLiteral("Disk full: image not saved"), ERROR_INFO_DETAIL_DISK_FULL, 0, false},
        {3, QStringLiteral("Image saved after the time-out"), ERROR_INFO_DETAIL_SAVED_LATE, 0, false},
        {3, QStringLiteral("No Image"), ERROR_INFO_DETAIL_NO_IMAGE, 0, false},
        {3, QStringLiteral("Recieving..."), ERROR_INFO_DETAIL_RECEIVING, 0, false},
        {4, QStringLiteral("No Image"), ERROR_INFO_DETAIL_NO_FILE, 0, false},
        {1, QStringLiteral("Password could not be read"), ERROR_INFO_DETAIL_PASSWORD_UNREAD, 2, false},
        {1, QStringLiteral("Live port in use by another program"), ERROR_INFO_DETAIL_LIVE_PORT_TAKEN, 2, false},
        {1, QStringLiteral("Settings file not trusted: confirm the connection in Connect Setting"),
         ERROR_INFO_DETAIL_SETTINGS_UNTRUSTED, 2, false},
        {1, QStringLiteral("Password saved for another address: confirm the connection in Connect Setting"),
         ERROR_INFO_DETAIL_PASSWORD_ELSEWHERE, 2, false},
        {1, QStringLiteral("No connection chosen: choose one in Connect Setting"),
         ERROR_INFO_DETAIL_NO_CONNECTION_CHOSEN, 2, false},
    };
}

CMErrorInfo::~CMErrorInfo() = default;

void CMErrorInfo::SetOccurStatus(EN_ERROR_INFO_DETAIL code, bool value)
{
    static const char* const signature = "void CMErrorInfo::SetOccurStatus(EN_ERROR_INFO_DETAIL, bool)";
    // ERROR_INFO_DETAIL_ALL has no entry of its own; it sets or clears the flag of every entry.
    if (code == ERROR_INFO_DETAIL_ALL) {
        LogTrace(QStringLiteral("Error Status All Set is %1").arg(value ? 1 : 0), signature, LOG_INDENT);
        for (int i = 0; i < m_Entries.size(); ++i) {
            SetOccurStatusIndex(i, value);
        }
        return;
    }
    // Only the first entry with the code is changed; a code with no entry only gets an error line.
    for (int i = 0; i < m_Entries.size(); ++i) {
        if (m_Entries.at(i).code == code) {
            SetOccurStatusIndex(i, value);
            return;
        }
    }
    LogUnknownCode(static_cast<int>(code));
}

void CMErrorInfo::LogUnknownCode(int code)
{
    LogError(QStringLiteral("Unknown Error Code[%1]").arg(code),
             "void CMErrorInfo::SetOccurStatus(EN_ERROR_INFO_DETAIL, bool)", LOG_INDENT);
}

void CMErrorInfo::SetOccur(EN_ERROR_INFO_DETAIL code)
{
    SetOccurStatus(code, true);
}

void CMErrorInfo::Release(EN_ERROR_INFO_DETAIL code)
{
    SetOccurStatus(code, false);
}

void CMErrorInfo::SetOccurStatusIndex(int index, bool value)
{
    if (index >= 0 && index < m_Entries.size()) {
        m_Entries[index].occurred = value;
        return;
    }
    LogError(QStringLiteral("Index Error [%1]").arg(index), "void CMErrorInfo::SetOccurStatusIndex(int, bool)",
             LOG_INDENT);
}

void CMErrorInfo::ReleaseGroup(int group)
{
    for (Entry& entry : m_Entries) {
        // Clears every entry of the group; a group with no entries, such as GROUP_ANY, clears
        // nothing.
        if (entry.group == group) {
            entry.occurred = false;
        }
    }
}

void CMErrorInfo::AddDisplayGroup(int group)
{
    // A group already listed keeps its first place, so the order of first adds is the display
    // order.
    if (!m_DisplayGroups.contains(group)) {
        m_DisplayGroups.append(group);
    }
}

void CMErrorInfo::ClearDisplayGroups()
{
    m_DisplayGroups.clear();
}

QString CMErrorInfo::GetDisplayMessage() const
{
    // Example: with groups 1 then 3 listed and codes 7 and 3 raised, the group 1 authentication
    // message wins over the shoot time-out.
    for (const int group : m_DisplayGroups) {
        const QString message = GetGroupMessage(group);
        if (!message.isEmpty()) {
            return message;
        }
    }
    return QString();
}

QString CMErrorInfo::GetGroupMessage(int group) const
{
    const int index = GetOccurIndex(group);
    return index >= 0 ? m_Entries.at(index).message : QString();
}

bool CMErrorInfo::IsOccurGroup(int group) const
{
    return GetOccurIndex(group) >= 0;
}

bool CMErrorInfo::IsOccurDisplayGroup() const
{
    for (const int group : m_DisplayGroups) {
        if (IsOccurGroup(group)) {
            return true;
        }
    }
    return false;
}

int CMErrorInfo::GetOccurIndex(int group) const
{
    for (int i = 0; i < m_Entries.size(); ++i) {
        const Entry& entry = m_Entries.at(i);
        // GROUP_ANY matches every entry, so GetOccurIndex(GROUP_ANY) gives the first raised entry
        // of the whole table, or -1 when none is raised.
        if (entry.occurred && (group == GROUP_ANY || entry.group == group)) {
            return i;
        }
    }
    return -1;
}

QString CMErrorInfo::GetCodeMessage(int code) const
{
    for (const Entry& entry : m_Entries) {
        // Only the first entry with the code counts; an empty message there falls through to the
        // unknown-code text.
        if (entry.code == code) {
            if (!entry.message.isEmpty()) {
                return entry.message;
            }
            break;
        }
    }
    return QStringLiteral("Unknown Mssage Code[%1]").arg(code);
}

bool CMErrorInfo::ApplyStatusChange(const QString& key, const QVariant& value)
{
    const bool occur = key == STATUS_EVENT_ERROR_OCCURR_EVENT;
    const bool release = key == STATUS_EVENT_ERROR_RELEASE_EVENT;
    if (occur || release) {
        const int code = value.toInt();
        // The code is checked against the table before it is cast to the enum, so a notified
        // integer with no entry, such as 99, only logs and raises nothing.
        const bool known = code == ERROR_INFO_DETAIL_ALL ||
                           std::any_of(m_Entries.cbegin(), m_Entries.cend(),
                                       [code](const auto& entry) { return int(entry.code) == code; });
        if (!known) {
            LogUnknownCode(code);
        } else if (occur) {
            SetOccur(static_cast<EN_ERROR_INFO_DETAIL>(code));
        } else {
            Release(static_cast<EN_ERROR_INFO_DETAIL>(code));
        }
        // True even for an unknown code, because the key was an error event and has been handled.
        return true;
    }
    if (key == STATUS_EVENT_ERROR_GROUP_RELEASE_EVENT) {
        // A value that is not a number reads as 0, which no group uses, so nothing is cleared.
        ReleaseGroup(value.toInt());
        return true;
    }
    return false;
}
