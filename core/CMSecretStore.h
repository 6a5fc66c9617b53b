#pragma once

#include <QString>

// Synchronous access to the platform's secret store (Secret Service on
// Linux) for the connection passwords. Each call waits for its answer with
// a bounded local event loop.
class CMSecretStore
{
public:
    static constexpr int TIMEOUT_MSEC = 5000;

    explicit CMSecretStore(const QString& service);

    // True when a secret store answers. Checked once, on first use.
    bool IsAvailable();
    // Reads a secret; a missing entry reads as empty and succeeds.
    bool Read(const QString& key, QString* value);
    // Writes a secret; an empty value removes the entry.
    bool Write(const QString& key, const QString& value);

private:
    enum class Availability { Unknown, Yes, No };

    QString m_Service;
    Availability m_Availability = Availability::Unknown;
};
