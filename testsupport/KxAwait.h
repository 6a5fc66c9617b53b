#pragma once

// Tests await events, never times. This limit only lets a test whose event
// never comes end with a message instead of being killed by ctest's time-out;
// it is far above what any load makes of a wait that succeeds.
constexpr int KX_AWAIT_MSEC = 60000;
