#pragma once

// Entry of the whole program: start-up, event loop and shutdown.
int qMain(int argc, char** argv);
