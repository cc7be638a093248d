// Files into the main dialog as a person brings them: a file dropped on the
// dialog (on its field or anywhere else) becomes the anchor file, and a drop
// is refused where it means nothing; the file dialogs open in the folder of
// the file the field names; the anchor field's drop-down offers the files used
// last, kept in [Recent]; a field the program fills shows its text from the
// start; Browse offers the browsers' own bookmarks where they are found.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/about_dialog.h"
#include "app/app_fixture.h"
#include "app/main_app.h"
#include "app/main_dialog.h"
#include "qt_test_env.h"

namespace {

// A drag of these URLs from the desktop, entered onto and dropped on pTarget
// (at its middle), as Qt delivers it; whether the target took it.
bool DragAndDrop(QWidget* pTarget, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    mime.setText(urls.isEmpty() ? QString() : urls.front().toString());  // as file managers do
    const QPoint pt = pTarget->rect().center();
    QDragEnterEvent enter(pt, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(pt), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &drop);
    return drop.isAccepted();
}

class MainDialogFilesTest : public CAppTest {
  protected:
    // Runs the main dialog; fn acts as the user inside its loop and ends it.
    void Run(CMainDialog& dlg, const std::function<void()>& fn) {
        Later([&] {
            ASSERT_TRUE(QTest::qWaitForWindowActive(ViewOf(dlg)));
            fn();
            if (dlg.IsRunning()) {
                ADD_FAILURE() << "the test left the dialog open";
                dlg.EndDialog(IDCANCEL);
            }
        });
        dlg.DoModal();
    }
    std::string Touch(const std::string& strName) const {
        const std::string strPath = m_strDir + "/" + strName;
        std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
        std::ofstream(strPath) << "<A HREF=\"http://example.org/\">x</A>\n";
        return strPath;
    }
    static QComboBox* AnchorField(const CDialog& dlg) {
        return WidgetOf<QComboBox>(dlg, IDC_LOCALANCHOR);
    }
};

TEST_F(MainDialogFilesTest, DroppedFileBecomesTheAnchorFile) {
    const std::string strOnField = Touch("bookmarks.html");
    const std::string strOnDialog = Touch("other folder/links.htm");
    CMainDialog dlg;
    Run(dlg, [&] {
        QLineEdit* pAnchor = EditOf(dlg, IDC_LOCALANCHOR);
        TypeInto(pAnchor, "typed.html");
        TypeInto(EditOf(dlg, IDC_RESULT), "/tmp/result.html");
        // Onto the field: the path replaces the text, no URL is typed into it.
        EXPECT_TRUE(
            DragAndDrop(pAnchor, {QUrl::fromLocalFile(QString::fromStdString(strOnField))}));
        EXPECT_EQ(pAnchor->text().toStdString(), strOnField);
        EXPECT_EQ(dlg.m_strLocalAnchor, strOnField);
        EXPECT_EQ(EditOf(dlg, IDC_RESULT)->text(), "/tmp/result.html");  // kept as typed
        // Anywhere else on the dialog; of several files, the first local one.
        EXPECT_TRUE(DragAndDrop(WidgetOf<QLabel>(dlg, IDC_TITLE),
                                {QUrl("http://example.org/page.html"),
                                 QUrl::fromLocalFile(QString::fromStdString(strOnDialog)),
                                 QUrl::fromLocalFile("/tmp/second.html")}));
        EXPECT_EQ(pAnchor->text().toStdString(), strOnDialog);
        // Only web addresses: nothing to take.
        EXPECT_FALSE(
            DragAndDrop(WidgetOf<QLabel>(dlg, IDC_TITLE), {QUrl("http://example.org/page.html")}));
        EXPECT_EQ(pAnchor->text().toStdString(), strOnDialog);
        Click(ButtonOf(dlg, IDOK));
    });
    EXPECT_EQ(theApp.m_profile.GetString("Main", "LocalAnchor"), strOnDialog);
}

// A dialog that takes no files refuses them; so does the main dialog while
// a dialog is open above it.
TEST_F(MainDialogFilesTest, DropRefusedWhereItMeansNothing) {
    const std::string strFile = Touch("bookmarks.html");
    const QList<QUrl> urls{QUrl::fromLocalFile(QString::fromStdString(strFile))};
    CAboutDialog about;
    bool bAboutTook = true;
    Later([&] {
        bAboutTook = DragAndDrop(ViewOf(about), urls);
        QTest::keyClick(ViewOf(about), Qt::Key_Escape);
    });
    about.DoModal();
    EXPECT_FALSE(bAboutTook);

    CMainDialog dlg;
    bool bTookUnderAbout = true;
    Run(dlg, [&] {
        When(
            [] {
                for (CQtDialogView* pView : CQtDialogView::Views())
                    if (pView->GetDialog().GetTemplateID() == IDD_ABOUTBOX && pView->isVisible())
                        return true;
                return false;
            },
            [&] {
                bTookUnderAbout = DragAndDrop(ViewOf(dlg), urls);
                QTest::keyClick(CQtDialogView::Views().back(), Qt::Key_Escape);
            });
        ViewOf(dlg)->GetMenuAction(ID_SYS_ABOUT)->trigger();
        EXPECT_EQ(EditOf(dlg, IDC_LOCALANCHOR)->text(), "");
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
    EXPECT_FALSE(bTookUnderAbout);
}

// Browse opens in the folder of the file the field names (that file chosen),
// for the anchor file and for the result file alike, the result file also
// when it is not there yet.
TEST_F(MainDialogFilesTest, FileDialogsOpenInTheFolderOfTheCurrentFile) {
    const std::string strAnchor = Touch("anchors/bookmarks.html");
    std::filesystem::create_directories(m_strDir + "/pages");
    const std::string strResult = m_strDir + "/pages/result.html";  // not there yet
    struct SSeen {
        QString strDir;
        QStringList selected;
    };
    std::vector<SSeen> seen;
    CMainDialog dlg;
    Run(dlg, [&] {
        auto answer = [&] {
            When(
                [] {
                    for (QWidget* p : QApplication::topLevelWidgets())
                        if (qobject_cast<QFileDialog*>(p) && p->isVisible()) return true;
                    return false;
                },
                [&] {
                    for (QWidget* p : QApplication::topLevelWidgets()) {
                        auto* pFiles = qobject_cast<QFileDialog*>(p);
                        if (!pFiles || !p->isVisible()) continue;
                        seen.push_back(
                            {pFiles->directory().absolutePath(), pFiles->selectedFiles()});
                        pFiles->reject();
                    }
                });
        };
        TypeInto(EditOf(dlg, IDC_LOCALANCHOR), QString::fromStdString(strAnchor));
        TypeInto(EditOf(dlg, IDC_RESULT), QString::fromStdString(strResult));
        answer();
        Click(ButtonOf(dlg, IDC_BROWSE_ANCHOR));
        answer();
        Click(ButtonOf(dlg, IDC_BROWSE_RESULT));
        Click(ButtonOf(dlg, IDOK));
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].strDir.toStdString(), m_strDir + "/anchors");
    EXPECT_EQ(seen[0].selected, QStringList{QString::fromStdString(strAnchor)});
    EXPECT_EQ(seen[1].strDir.toStdString(), m_strDir + "/pages");
    EXPECT_EQ(seen[1].selected, QStringList{QString::fromStdString(strResult)});
}

// The anchor files used last: read from [Recent] (newest first), offered in
// the drop-down, picked with the keyboard; a file remembered goes to the top
// once, four at most; written back when the dialog closes.
TEST_F(MainDialogFilesTest, AnchorFieldOffersTheFilesUsedLast) {
    WriteIni(
        "[Main]\nLocalAnchor=/data/now.html\n[Recent]\nFile1=/data/b.html\nFile2=/data/a.html\n"
        "File3=\nFile4=/data/b.html\n");
    CMainDialog dlg;
    Run(dlg, [&] {
        QComboBox* pField = AnchorField(dlg);
        ASSERT_NE(pField, nullptr);
        auto items = [&] {
            QStringList list;
            for (int i = 0; i < pField->count(); ++i)
                list << pField->itemText(i);
            return list;
        };
        EXPECT_EQ(items(), (QStringList{"/data/b.html", "/data/a.html"}));
        EXPECT_EQ(pField->currentText(), "/data/now.html");  // the field keeps its own text
        pField->showPopup();
        WaitFor([&] { return pField->view()->isVisible(); }, 1000);
        SaveScreenshot(pField->view()->window(), "main_recent_files_popup");
        SaveScreenshot(ViewOf(dlg), "main_recent_files");
        pField->hidePopup();

        // Down in the field takes the next file of the list, as typed.
        EditOf(dlg, IDC_LOCALANCHOR)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pField, Qt::Key_Down);
        EXPECT_EQ(dlg.GetDlgItem(IDC_LOCALANCHOR)->GetWindowText(), "/data/b.html");

        for (const char* psz : {"/data/c.html", "/data/a.html", "/data/d.html", "/data/e.html"})
            dlg.RememberAnchorFile(psz);
        dlg.RememberAnchorFile("");
        EXPECT_EQ(items(),
                  (QStringList{"/data/e.html", "/data/d.html", "/data/a.html", "/data/c.html"}));
        Click(ButtonOf(dlg, IDOK));
    });
    const std::string strIni = ReadIni();
    EXPECT_NE(strIni.find("File1=/data/e.html\n"), std::string::npos) << strIni;
    EXPECT_NE(strIni.find("File2=/data/d.html\n"), std::string::npos) << strIni;
    EXPECT_NE(strIni.find("File3=/data/a.html\n"), std::string::npos) << strIni;
    EXPECT_NE(strIni.find("File4=/data/c.html\n"), std::string::npos) << strIni;
}

// A text the program puts into a field (the date after a run) is shown from
// its first letter; left as Qt leaves it, the field would show its end. A
// field the user leaves shows its start again too.
TEST_F(MainDialogFilesTest, ProgramSetTextShowsItsStart) {
    CMainDialog dlg;
    Run(dlg, [&] {
        QLineEdit* pDate = EditOf(dlg, IDC_DATE);
        const std::string strDate = "Sun Dec 20 08:22:02 2026 (local time)\n";
        ASSERT_GT(pDate->fontMetrics().horizontalAdvance(QString::fromStdString(strDate)),
                  pDate->width());
        dlg.m_strDate = strDate;
        dlg.UpdateData(FALSE);
        const QImage shown = pDate->grab().toImage();
        SaveScreenshot(ViewOf(dlg), "main_date_from_its_start");
        const int nShownAt = pDate->cursorPosition();
        pDate->setCursorPosition(static_cast<int>(strDate.size()));
        const QImage atEnd = pDate->grab().toImage();
        pDate->setCursorPosition(0);
        EXPECT_EQ(nShownAt, 0);
        EXPECT_EQ(shown, pDate->grab().toImage());
        EXPECT_NE(shown, atEnd);
        // Tabbed through (which selects all, the end in view), it shows its
        // start again once left.
        pDate->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(pDate->cursorPosition(), static_cast<int>(pDate->text().size()));
        QTest::keyClick(pDate, Qt::Key_Tab);
        EXPECT_EQ(pDate->cursorPosition(), 0);
        EXPECT_EQ(pDate->grab().toImage(), shown);
        Click(ButtonOf(dlg, IDOK));
    });
}

// Browse offers a browser's own bookmarks beside the files, where they are
// found (a Firefox and a Chromium profile in this home); the one chosen puts
// the browser's short name in the field. Without any, the files only.
TEST_F(MainDialogFilesTest, BrowseOffersTheBrowsersBookmarks) {
    const std::string strHome = m_strDir + "/home";
    const std::string strSavedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string strSavedConfig =
        std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("HOME", strHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (strHome + "/.config").c_str(), 1);
    for (bool bBrowsers : {true, false}) {
        SCOPED_TRACE(bBrowsers);
        std::filesystem::remove_all(strHome);
        std::filesystem::create_directories(strHome);
        if (bBrowsers) {
            Touch("home/.mozilla/firefox/abc.default/places.sqlite");
            std::ofstream(strHome + "/.mozilla/firefox/profiles.ini")
                << "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\nDefault=1\n";
            Touch("home/.config/chromium/Default/Bookmarks");
        }
        QStringList offered;
        CMainDialog dlg;
        Run(dlg, [&] {
            When(
                [] {
                    for (QWidget* p : QApplication::topLevelWidgets())
                        if (qobject_cast<QFileDialog*>(p) && p->isVisible()) return true;
                    return false;
                },
                [&] {
                    for (QWidget* p : QApplication::topLevelWidgets()) {
                        auto* pFiles = qobject_cast<QFileDialog*>(p);
                        if (!pFiles || !p->isVisible()) continue;
                        QPushButton* pFirefox = nullptr;
                        for (QPushButton* pButton : pFiles->findChildren<QPushButton*>()) {
                            if (pButton->text().endsWith(" bookmarks")) offered << pButton->text();
                            if (pButton->text() == "Firefox bookmarks") pFirefox = pButton;
                        }
                        if (!pFirefox) {
                            pFiles->reject();
                            continue;
                        }
                        SaveScreenshot(pFiles, "main_browse_bookmarks");
                        Click(pFirefox);
                    }
                });
            TypeInto(EditOf(dlg, IDC_LOCALANCHOR), "links.html");
            Click(ButtonOf(dlg, IDC_BROWSE_ANCHOR));
            EXPECT_EQ(dlg.GetDlgItem(IDC_LOCALANCHOR)->GetWindowText(),
                      bBrowsers ? "firefox" : "links.html");
            Click(ButtonOf(dlg, IDOK));
        });
        const QStringList expected =
            bBrowsers ? QStringList{"Firefox bookmarks", "Chromium bookmarks"} : QStringList{};
        EXPECT_EQ(offered, expected);
    }
    setenv("HOME", strSavedHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", strSavedConfig.c_str(), 1);
}

}  // namespace
