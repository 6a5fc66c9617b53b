#pragma once

// Registers the compiled-in resources (pictures, shutter sound, agreement
// text). The resources sit in a static library, so the program and every test
// that reads ":/..." paths calls this once before using them.
void KxInitResources();
