#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

// A process the test starts that ends with the test: killed when the test's
// thread that started it is gone, also when a time-out kills the test before
// its checks could end it. No program of the test's is left running.
class KxChildProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};
