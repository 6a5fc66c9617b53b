#pragma once

#include <QString>

// The credential form sent in the log-in request. Both peers (the simulated
// unit included) use this pair. Both lie among the control characters, so
// no character a user can type (printable ASCII, space, the Latin-1 letters
// and signs) scrambles to a zero byte, which ends the text, or to the
// replacement byte, which stands for every character above U+00FF.
constexpr unsigned char SCRAMBLE_CONSTANT = 0x17;
constexpr unsigned char SCRAMBLE_REPLACEMENT = 0x1F;

// Per-character transformation of a user ID or password; its own inverse on
// texts of Latin-1 characters.
QString ScrambleString(const QString& text);
QString UnscrambleString(const QString& text);
