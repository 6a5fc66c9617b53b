/*
 * Out-of-line constructor and destructor for the abstract secret-store backend.
 */
#include "core/CMSecretBackend.h"

CMSecretBackend::CMSecretBackend(QObject* parent)
    : QObject(parent)
{
}

CMSecretBackend::~CMSecretBackend() = default;
