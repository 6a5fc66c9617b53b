#pragma once

#include <QString>

// Points every standard location (home, data, config, cache, pictures,
// runtime) at a fresh temporary folder of the test process and selects the
// offscreen platform unless the caller already chose one. Call before the
// application object is built. The folder is removed at exit unless
// KX_KEEP_TEST_HOME is set.
class KxTestEnvironment
{
public:
    static void Setup();
    // The temporary home of this process (empty before Setup).
    static QString Home();
};
