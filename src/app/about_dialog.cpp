/*
 * Opens the box built from template IDD_ABOUTBOX and centres it during initialisation.
 */
#include "app/about_dialog.h"

CAboutDialog::CAboutDialog() : CDialog(IDD_ABOUTBOX) {}

CAboutDialog::~CAboutDialog() = default;

BOOL CAboutDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    return TRUE;
}
