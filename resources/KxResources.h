#pragma once

#include <QIcon>

// Registers the compiled-in resources (pictures, shutter sound, agreement
// text). The resources sit in a static library, so the program and every test
// that reads ":/..." paths calls this once before using them.
void KxInitResources();

// The program's icon for its windows, at the sizes window managers and task
// bars ask for (16 to 256 pixels), drawn from the compiled-in picture. Needs
// KxInitResources and a QGuiApplication.
QIcon KxApplicationIcon();
