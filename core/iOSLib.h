#pragma once

#include <QObject>

// Placeholder for another platform's library.
class iOSLib : public QObject
{
    Q_OBJECT
public:
    explicit iOSLib(QObject* parent = nullptr);
    ~iOSLib() override;
};
