// The program's start on a display: Qt, the Qt event loop and the Qt host
// are set up, then the application object runs as it would headless.
#pragma once

// Returns the process exit code; 2 when the display cannot be opened.
int RunQtApplication(int argc, char** argv);

// The same, under the name the binary loads from the module (linkpeek-qt.so).
extern "C" int LinkpeekRunQt(int argc, char** argv);
