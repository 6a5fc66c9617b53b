#include "platform/CMTouchKeyboard.h"

#include "platform/CMTouchKeyboardNone.h"

CMTouchKeyboard::~CMTouchKeyboard() = default;

std::unique_ptr<CMTouchKeyboard> CMTouchKeyboard::CreatePlatformKeyboard()
{
    // Only platforms without a touch keyboard program are supported so far.
    return std::make_unique<CMTouchKeyboardNone>();
}
