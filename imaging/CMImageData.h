#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The record of one image item of a storage listing.
class CMImageData
{
public:
    CMImageData() = default;
    virtual ~CMImageData() = default;

    const QString& GetDisplayName() const { return m_DisplayName; }
    void SetDisplayName(const QString& name) { m_DisplayName = name; }

    QString m_FilePath;
    QString m_FileName;
    QString m_DisplayName;
    QDateTime m_TimeStamp;
    QByteArray m_Thumbnail;
    int m_DataStatus = -1;
};
