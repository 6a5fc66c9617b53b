/*
 * The destructor overwrites the held bytes; Make wraps them in a shared pointer.
 */
#include "core/CMSecretBytes.h"

#include "core/CMSecretMemory.h"

CMSecretBytes::~CMSecretBytes()
{
    CMSecretMemory::Wipe(&m_Bytes);
}

QSharedPointer<CMSecretBytes> CMSecretBytes::Make(QByteArray bytes)
{
    // The function-local static registers the pointer type once, on the first Make.
    static const int registered = qRegisterMetaType<CMSecretBytesPtr>("CMSecretBytesPtr");
    Q_UNUSED(registered);
    auto secret = QSharedPointer<CMSecretBytes>::create(std::move(bytes));
    return secret;
}
