#include "imaging/CMImageData.h"

#include "imaging/CMImageIO.h"

CMImageData::CMImageData()
    : m_bFromLocalFile(false)
    , m_bThumbReceived(false)
    , m_bThirdFlag(false)
    , m_iFileType(2)
    , m_iDataStatus(-1)
{
    m_baThumbData.clear();
}

CMImageData::CMImageData(const CMImageData& other)
    : m_bFromLocalFile(false)
    , m_bThumbReceived(false)
    , m_bThirdFlag(false)
    , m_iFileType(2)
    , m_iDataStatus(-1)
{
    CopyFrom(other);
}

CMImageData& CMImageData::operator=(const CMImageData& other)
{
    if (this != &other) {
        CopyFrom(other);
    }
    return *this;
}

CMImageData::~CMImageData() = default;

void CMImageData::CopyFrom(const CMImageData& other)
{
    m_strFilePath = other.m_strFilePath;
    m_Key = other.m_Key;
    m_dtDateTime = other.m_dtDateTime;
    m_bFromLocalFile = other.m_bFromLocalFile;
    m_bThumbReceived = other.m_bThumbReceived;
    m_bThirdFlag = other.m_bThirdFlag;
    m_iFileType = other.m_iFileType;
    m_baThumbData = other.m_baThumbData;
    m_imgThumb = other.m_imgThumb;
    // A name set by SetFileName is kept as it is (its key shared); one
    // assigned directly (a key, with its leading '?') is normalised.
    if (other.m_strFileName.isEmpty()) {
        m_strFileName.clear();
    } else {
        SetFileName(other.m_strFileName);
    }
    m_iDataStatus = -1;
}

void CMImageData::SetFileName(const QString& name)
{
    m_strFileName.clear();
    // Only the key's one leading '?' goes: "a?b.jpg" is a name of its own.
    const bool isKey = name.startsWith(QLatin1Char('?'));
    if (name.size() <= (isKey ? 1 : 0)) {
        m_Key = CMNameKey();
        m_iFileType = CMImageIO::GetFileType(QString());
    } else {
        m_Key = isKey ? CMNameKey(name) : CMNameKey::OfName(name);
        // The key ends as the name does.
        m_iFileType = CMImageIO::GetFileType(name);
    }
}

void CMImageData::SetKey(const CMNameKey& key)
{
    m_strFileName.clear();
    const QByteArray& bytes = key.Bytes();
    if (bytes.size() <= 1) {
        m_Key = CMNameKey();
        m_iFileType = CMImageIO::GetFileType(QString());
        return;
    }
    m_Key = key;
    // The type is in the last four characters; UTF-8 ends in them as the
    // text does (a 0 byte first marks the other form).
    m_iFileType = bytes.at(0) != '\0' && bytes.size() >= 4
                      ? CMImageIO::GetFileType(QString::fromLatin1(bytes.constData() + bytes.size() - 4, 4))
                      : CMImageIO::GetFileType(key.ToString());
}

void CMImageData::SetThumbData(const QByteArray& data)
{
    m_baThumbData.clear();
    m_baThumbData = data;
}

QImage CMImageData::GetImage()
{
    return CMImageIO::GetImage(this);
}
