#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include "imaging/CMNameKey.h"

// Status of a record's thumbnail: 0 bytes received, 2 the request to the
// unit timed out, -1 none.
using EN_IMAGE_DATA_STATUS = int;

// The record of one image item of a storage listing. Its key (display name)
// is '?' + file name, and the only copy of the name it holds, in 8 bits (see
// CMNameKey): the texts are made from it when asked for. A copy normalises a
// name assigned directly to m_strFileName (drops the key's one leading '?',
// derives display name and file type) and starts with status -1; producers
// fill a temporary record and copy it.
class CMImageData
{
public:
    CMImageData();
    CMImageData(const CMImageData& other);
    CMImageData& operator=(const CMImageData& other);
    ~CMImageData();

    void SetFilePath(const QString& path) { m_strFilePath = path; }
    const QString& GetFilePath() const { return m_strFilePath; }

    // A name, or a key ('?' + name).
    void SetFileName(const QString& name);
    // A key ('?' + name) as made already: its bytes are shared, not copied.
    void SetKey(const CMNameKey& key);
    QString GetFileName() const { return m_Key.Name(); }

    QString GetDisplayName() const { return m_Key.ToString(); }
    // The key as held: compared and hashed without a conversion.
    const CMNameKey& Key() const { return m_Key; }

    void SetDateTime(const QDateTime& dateTime) { m_dtDateTime = dateTime; }
    const QDateTime& GetDateTime() const { return m_dtDateTime; }

    bool IsFromLocalFile() const { return m_bFromLocalFile; }

    void SetThumbReceived(bool received) { m_bThumbReceived = received; }
    bool IsThumbReceived() const { return m_bThumbReceived; }

    void SetThirdFlag(bool flag) { m_bThirdFlag = flag; }
    bool IsThirdFlag() const { return m_bThirdFlag; }

    int GetFileType() const { return m_iFileType; }

    void SetThumbData(const QByteArray& data);
    QByteArray GetThumbData() const { return m_baThumbData; }

    void SetDataStatus(EN_IMAGE_DATA_STATUS status) { m_iDataStatus = status; }
    EN_IMAGE_DATA_STATUS GetDataStatus() const { return m_iDataStatus; }

    // The decoded thumbnail (made from the bytes by CMImageIO::PrepareThumbnail).
    void SetThumbImage(const QImage& image) { m_imgThumb = image; }
    const QImage& GetThumbImage() const { return m_imgThumb; }

    // The thumbnail picture (see CMImageIO::GetImage).
    QImage GetImage();

    QString m_strFilePath;
    // A name or key assigned by a producer, until a copy normalises it.
    QString m_strFileName;
    QDateTime m_dtDateTime;
    bool m_bFromLocalFile;
    bool m_bThumbReceived;
    bool m_bThirdFlag;
    int m_iFileType;
    QByteArray m_baThumbData;
    EN_IMAGE_DATA_STATUS m_iDataStatus;
    QImage m_imgThumb;

private:
    void CopyFrom(const CMImageData& other);

    CMNameKey m_Key;
};
