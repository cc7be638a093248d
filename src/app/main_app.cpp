#include "app/main_app.h"

#include "anchors/references.h"

CMainApp theApp;

CMainApp::CMainApp() = default;
CMainApp::~CMainApp() = default;

// Placeholder until start-up lands: prints the version.
#include <cstdio>
int CMainApp::InitInstance(int, char**) {
    std::printf("linkpeek %s\n", LINKPEEK_VERSION);
    return 0;
}
