#pragma once

#include <QString>

// The credential form sent in the log-in request. Both peers must use the
// same pair of values.
constexpr unsigned char SCRAMBLE_CONSTANT = 0x5A;
constexpr unsigned char SCRAMBLE_REPLACEMENT = 0x3F;

// Per-character transformation of a user ID or password; its own inverse on
// texts of Latin-1 characters.
QString ScrambleString(const QString& text);
QString UnscrambleString(const QString& text);
