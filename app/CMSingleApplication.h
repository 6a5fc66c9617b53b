#pragma once

#include "core/CMInstanceLock.h"

#include <QApplication>

// The application object, with a per-user single-instance test.
class CMSingleApplication : public QApplication
{
    Q_OBJECT
public:
    static const QString INSTANCE_ID;

    CMSingleApplication(int& argc, char** argv);
    ~CMSingleApplication() override;

    // True when another instance holds the single-instance lock.
    bool isRunning() const { return m_bRunning; }

private:
    CMInstanceLock m_Lock;
    bool m_bRunning = false;
};
