#pragma once

#include <QString>

// A desktop with a dark colour scheme, as qt5ct's "darker" makes it: writes
// qt5ct's settings into the test's own configuration folder and picks qt5ct
// as the platform theme. Call after KxTestEnvironment::Setup() and before the
// application object is made.
class KxDarkDesktop
{
public:
    static constexpr const char* SCHEME = "/usr/share/qt5ct/colors/darker.conf";

    // False (and why in *error) when qt5ct or its scheme is not installed.
    static bool Prepare(QString* error);
};
