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
    m_strFileName = other.m_strFileName;
    m_strDisplayName = other.m_strDisplayName;
    m_dtDateTime = other.m_dtDateTime;
    m_bFromLocalFile = other.m_bFromLocalFile;
    m_bThumbReceived = other.m_bThumbReceived;
    m_bThirdFlag = other.m_bThirdFlag;
    m_iFileType = other.m_iFileType;
    m_baThumbData = other.m_baThumbData;
    m_imgThumb = other.m_imgThumb;
    // A name set by SetFileName is kept as it is; one assigned directly
    // (a key, with its leading '?') is normalised. Type derived afresh.
    if (!m_strFileName.isEmpty() && m_strDisplayName == QLatin1Char('?') + m_strFileName) {
        m_iFileType = CMImageIO::GetFileType(m_strFileName);
    } else {
        SetFileName(m_strFileName);
    }
    m_iDataStatus = -1;
}

void CMImageData::SetFileName(const QString& name)
{
    // Only the key's one leading '?' goes: "a?b.jpg" is a name of its own.
    const QString fileName = CMImageIO::NameOfKey(name);
    m_strDisplayName = fileName.isEmpty() ? QString() : QLatin1Char('?') + fileName;
    m_strFileName = fileName;
    m_iFileType = CMImageIO::GetFileType(fileName);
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
