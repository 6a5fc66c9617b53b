#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QSharedPointer>

// Bytes of a password, or of a message that carries one, handed from one
// thread to another. The holder that lets go last overwrites them, so a
// queued signal that carries them leaves no copy behind when it is
// delivered, or dropped undelivered.
class CMSecretBytes
{
public:
    explicit CMSecretBytes(QByteArray bytes) : m_Bytes(std::move(bytes)) {}
    ~CMSecretBytes();
    CMSecretBytes(const CMSecretBytes&) = delete;
    CMSecretBytes& operator=(const CMSecretBytes&) = delete;

    static QSharedPointer<CMSecretBytes> Make(QByteArray bytes);

    // Read only: a shallow copy of the bytes kept elsewhere would stop
    // them from being overwritten.
    const char* Data() const { return m_Bytes.constData(); }
    int Size() const { return m_Bytes.size(); }
    bool IsNull() const { return m_Bytes.isNull(); }

private:
    QByteArray m_Bytes;
};

using CMSecretBytesPtr = QSharedPointer<CMSecretBytes>;
Q_DECLARE_METATYPE(CMSecretBytesPtr)
