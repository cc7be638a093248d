#include "ui/qt_dialog_view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/custom_control_widget.h"
#include "ui/group_box_widget.h"
#include "ui/qt_host.h"

namespace {

// Marks the time the model's state goes into the widgets: the signals that
// causes are not the user's and go nowhere.
class CApplying {
  public:
    explicit CApplying(int& nDepth) : m_nDepth(nDepth) { ++m_nDepth; }
    ~CApplying() { --m_nDepth; }
    CApplying(const CApplying&) = delete;
    CApplying& operator=(const CApplying&) = delete;

  private:
    int& m_nDepth;
};

std::vector<CQtDialogView*>& LiveViews() {
    static std::vector<CQtDialogView*> views;
    return views;
}

QString ToQString(const std::string& str) {
    return QString::fromStdString(str);
}

bool TakesFocus(CtlKind kind) {
    switch (kind) {
        case CtlKind::Edit:
        case CtlKind::PushButton:
        case CtlKind::DefPushButton:
        case CtlKind::CheckBox:
        case CtlKind::ListBox:
            return true;
        default:
            return false;
    }
}

// A check box with its text left of the box is drawn right to left; the
// marks keep the text itself reading left to right (a closing bracket at its
// end would otherwise move to the front).
QString LeftTextLabel(const std::string& str) {
    return QChar(0x200E) + ToQString(str) + QChar(0x200E);
}

// The text field of an edit's widget: the edit itself, or the field of a
// drop-down.
QLineEdit* LineEditOf(QWidget* pWidget) {
    if (auto* pCombo = qobject_cast<QComboBox*>(pWidget)) return pCombo->lineEdit();
    return qobject_cast<QLineEdit*>(pWidget);
}

// The first local file a drag carries; empty when it carries none.
QString LocalFileOf(const QMimeData* pMime) {
    if (!pMime || !pMime->hasUrls()) return {};
    for (const QUrl& url : pMime->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

Qt::CheckState ToCheckState(int nCheck) {
    switch (nCheck) {
        case 1:
            return Qt::Checked;
        case 2:
            return Qt::PartiallyChecked;
        default:
            return Qt::Unchecked;
    }
}

// The window menu's Close item, as the desktop's own menu names it.
const char* const kCloseText = "&Close";
// The menu bar's one menu: the window menu's items.
const char* const kMenuTitle = "&Window";

// The width a template text needs in a font: a label's text, or a check
// box's text with its box.
int TextWidth(const CtlTemplate& t, const QFont& font) {
    QString str = QString::fromStdString(t.strText);
    str.replace(QLatin1String("&&"), QLatin1String("\x01")).remove('&').replace('\x01', '&');
    int nWidth = QFontMetrics(font).horizontalAdvance(str);
    if (t.kind == CtlKind::CheckBox) {
        QStyle* pStyle = QApplication::style();
        nWidth += pStyle->pixelMetric(QStyle::PM_IndicatorWidth) +
                  pStyle->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 4;
    }
    return nWidth;
}

// The room a text has before the next control in the direction it runs, on
// the rows it covers (or the dialog's edge).
int TextRoom(const DlgTemplate& tmpl, const CtlTemplate& t, const CDialogUnits& du) {
    const QRect rc = du.ToPixels(t.x, t.y, t.cx, t.cy);
    const bool bLeft = (t.nStyle & CS_LEFTTEXT) != 0;
    int nRoom = bLeft ? rc.right() + 1 : du.ToPixelsX(tmpl.cx) - rc.left();
    for (const CtlTemplate& other : tmpl.controls) {
        if (&other == &t || other.kind == CtlKind::GroupBox) continue;
        const QRect rcOther = du.ToPixels(other.x, other.y, other.cx, other.cy);
        if (rcOther.bottom() < rc.top() || rcOther.top() > rc.bottom()) continue;
        if (!bLeft && rcOther.left() > rc.left())
            nRoom = std::min(nRoom, rcOther.left() - rc.left() - 2);
        if (bLeft && rcOther.right() < rc.right())
            nRoom = std::min(nRoom, rc.right() - rcOther.right() - 2);
    }
    return nRoom;
}

// The font a template's texts fit in: the desktop's default UI font stands
// in for the template's 8-point font. Where that font is too wide for the
// template's texts to fit beside their neighbours, it is taken a little
// smaller (down to 85 %), the layout scaling with it.
QFont ChooseTemplateFont(const DlgTemplate& tmpl) {
    const QFont fontDefault = QApplication::font();
    const double dDefault = fontDefault.pointSizeF() > 0 ? fontDefault.pointSizeF() : 9.0;
    QFont font = fontDefault;
    for (double dSize = dDefault; dSize >= dDefault * 0.85; dSize -= 0.5) {
        font.setPointSizeF(dSize);
        const CDialogUnits du = CDialogUnits::FromFont(font);
        bool bFits = true;
        for (const CtlTemplate& t : tmpl.controls) {
            if ((t.kind != CtlKind::Label && t.kind != CtlKind::CheckBox) || t.strText.empty())
                continue;
            if (TextWidth(t, font) > TextRoom(tmpl, t, du)) {
                bFits = false;
                break;
            }
        }
        if (bFits) return font;
    }
    return font;
}

}  // namespace

// One font, and so one dialog unit, for every dialog: the one that all
// templates fit in.
QFont CQtDialogView::DialogFont() {
    QFont font = QApplication::font();
    bool bFirst = true;
    for (const DlgTemplate* pTemplate : AllDlgTemplates()) {
        const QFont fontFits = ChooseTemplateFont(*pTemplate);
        if (bFirst || fontFits.pointSizeF() < font.pointSizeF()) font = fontFits;
        bFirst = false;
    }
    return font;
}

CQtDialogView::CQtDialogView(CDialog& dlg, QWidget* pOwner)
    : QDialog(pOwner),
      m_dlg(dlg),
      m_font(DialogFont()),
      m_units(CDialogUnits::FromFont(m_font)),
      m_pClient(new QWidget(this)) {
    LiveViews().push_back(this);
    const DlgTemplate& tmpl = dlg.GetTemplate();

    Qt::WindowFlags flags = (pOwner ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                            Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (tmpl.nStyle & DS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
    // Modal as the old dialogs were: the owner takes no input while this is
    // open, everything else (the help window) still does.
    setWindowModality(pOwner ? Qt::WindowModal : Qt::NonModal);
    setFont(m_font);
    // The desktop's look takes the application's palette as it is and as it
    // changes (a dark scheme among them).
    m_bClassic = CQtHost::Look() == DialogLook::classic;
    if (m_bClassic) setPalette(CQtHost::DialogPalette());
    setAutoFillBackground(true);
    setWindowIcon(CQtHost::AppIcon());
    setWindowTitle(ToQString(dlg.GetWindowText()));
    setSizeGripEnabled(false);
    setAcceptDrops(true);  // files, where the dialog takes them

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    pLayout->setSizeConstraint(QLayout::SetFixedSize);
    pLayout->addWidget(m_pClient);
    m_pClient->setFixedSize(m_units.ToPixelsX(tmpl.cx), m_units.ToPixelsY(tmpl.cy));

    BuildControls();
    MenuChanged();
}

CQtDialogView::~CQtDialogView() {
    auto& views = LiveViews();
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
}

const std::vector<CQtDialogView*>& CQtDialogView::Views() {
    return LiveViews();
}

CQtDialogView* CQtDialogView::Of(const CDialog& dlg) {
    for (CQtDialogView* pView : LiveViews())
        if (&pView->m_dlg == &dlg) return pView;
    return nullptr;
}

// ------------------------------------------------------------------ building

void CQtDialogView::BuildControls() {
    CApplying applying(m_nApplying);
    for (const auto& pCtl : m_dlg.GetControls()) {
        QWidget* pWidget = CreateWidget(*pCtl);
        const CtlTemplate& t = pCtl->GetTemplate();
        QRect rc = m_units.ToPixels(t.x, t.y, t.cx, t.cy);
        if (t.kind == CtlKind::Icon) rc.setSize(QSize(32, 32));  // icons keep their own size
        pWidget->setGeometry(rc);
        if (t.nStyle & CS_DISABLED) pWidget->setEnabled(false);
        m_controls.push_back(CBoundControl{pCtl.get(), pWidget, {}, true, 0, 0, 0, {}, -1,
                                           pCtl->GetWindowText(), pCtl->GetWindowText()});
    }
    // Group boxes are frames behind the controls they surround.
    for (CBoundControl& c : m_controls) {
        if (c.pCtl->GetKind() == CtlKind::GroupBox) c.pWidget->lower();
    }
    QWidget* pPrevious = nullptr;
    bool bDefaultSet = false;
    for (CBoundControl& c : m_controls) {
        ConnectWidget(c);
        ApplyState(c);
        FitText(c);
        const CtlKind kind = c.pCtl->GetKind();
        if (kind == CtlKind::DefPushButton && !bDefaultSet) {
            // The first default button is the dialog's default.
            static_cast<QPushButton*>(c.pWidget)->setDefault(true);
            bDefaultSet = true;
        }
        if (!TakesFocus(kind)) continue;
        const bool bTabStop = (c.pCtl->GetTemplate().nStyle & CS_TABSTOP) != 0;
        c.pWidget->setFocusPolicy(bTabStop ? Qt::StrongFocus : Qt::ClickFocus);
        if (pPrevious) QWidget::setTabOrder(pPrevious, c.pWidget);
        pPrevious = c.pWidget;
        c.pWidget->installEventFilter(this);
    }
    SetBuddies();
}

QWidget* CQtDialogView::CreateWidget(CControl& ctl) {
    const CtlTemplate& t = ctl.GetTemplate();
    switch (t.kind) {
        case CtlKind::Label: {
            auto* pLabel = new QLabel(m_pClient);
            // Titles and URLs come from outside: never read as markup.
            pLabel->setTextFormat(Qt::PlainText);
            const bool bWrap = (t.nStyle & CS_WORDWRAP) != 0;
            pLabel->setAlignment(Qt::AlignLeft | (bWrap ? Qt::AlignVCenter : Qt::AlignTop));
            pLabel->setWordWrap(bWrap);
            return pLabel;
        }
        case CtlKind::Edit: {
            if (t.nStyle & CS_DROPDOWN) {
                // Typed into as an edit; the drop-down offers the control's items.
                auto* pCombo = new QComboBox(m_pClient);
                pCombo->setEditable(true);
                pCombo->setInsertPolicy(QComboBox::NoInsert);
                pCombo->setCompleter(nullptr);  // what is typed stays what the field holds
                pCombo->setFrame((t.nStyle & CS_BORDER) != 0);
                return pCombo;
            }
            auto* pEdit = new QLineEdit(m_pClient);
            pEdit->setFrame((t.nStyle & CS_BORDER) != 0);
            if (t.nStyle & CS_PASSWORD) pEdit->setEchoMode(QLineEdit::Password);
            return pEdit;
        }
        case CtlKind::PushButton:
        case CtlKind::DefPushButton: {
            auto* pButton = new QPushButton(m_pClient);
            pButton->setAutoDefault(true);
            return pButton;
        }
        case CtlKind::CheckBox: {
            auto* pCheck = new QCheckBox(m_pClient);
            if (t.nStyle & CS_LEFTTEXT) pCheck->setLayoutDirection(Qt::RightToLeft);
            return pCheck;
        }
        case CtlKind::GroupBox: {
            auto* pGroup = new CGroupBoxWidget(m_pClient, m_bClassic);
            pGroup->setAttribute(Qt::WA_TransparentForMouseEvents);
            pGroup->setFocusPolicy(Qt::NoFocus);
            return pGroup;
        }
        case CtlKind::ListBox: {
            auto* pList = new QListWidget(m_pClient);
            pList->setSortingEnabled((t.nStyle & CS_SORT) != 0);
            pList->setSelectionMode(QAbstractItemView::SingleSelection);
            pList->setFrameShape((t.nStyle & CS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
            pList->setVerticalScrollBarPolicy((t.nStyle & CS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                      : Qt::ScrollBarAlwaysOff);
            pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            pList->setUniformItemSizes(true);
            return pList;
        }
        case CtlKind::Icon: {
            auto* pIcon = new QLabel(m_pClient);
            pIcon->setPixmap(CQtHost::AppIcon().pixmap(32, 32));
            return pIcon;
        }
        case CtlKind::Frame:
            return new CCustomControlWidget(ctl, m_pClient, m_bClassic);
    }
    return new QWidget(m_pClient);
}

void CQtDialogView::ConnectWidget(CBoundControl& c) {
    CControl* pCtl = c.pCtl;
    switch (pCtl->GetKind()) {
        case CtlKind::Edit:
            connect(LineEditOf(c.pWidget), &QLineEdit::textEdited, this,
                    [this, pCtl](const QString& str) {
                        if (CBoundControl* p = Find(*pCtl)) OnTextEdited(*p, str);
                    });
            // A file taken from the drop-down is typed in as a whole.
            if (auto* pCombo = qobject_cast<QComboBox*>(c.pWidget)) {
                connect(pCombo, &QComboBox::textActivated, this, [this, pCtl](const QString& str) {
                    if (CBoundControl* p = Find(*pCtl)) OnTextEdited(*p, str);
                });
            }
            // Files dragged onto the field are the dialog's to take.
            LineEditOf(c.pWidget)->installEventFilter(this);
            break;
        case CtlKind::PushButton:
        case CtlKind::DefPushButton:
        case CtlKind::CheckBox: {
            auto* pButton = static_cast<QAbstractButton*>(c.pWidget);
            const bool bPush = pCtl->GetKind() != CtlKind::CheckBox;
            // Down (the mouse, the space bar, a mnemonic, Enter): the text the
            // user saw is the command meant.
            connect(pButton, &QAbstractButton::pressed, this, [this, pCtl] {
                if (CBoundControl* p = Find(*pCtl)) p->strPressed = p->strPainted;
            });
            // clicked comes from the user only (and from mnemonics), never
            // from the state put in here.
            connect(pButton, &QAbstractButton::clicked, this, [this, pCtl, bPush] {
                CBoundControl* p = Find(*pCtl);
                const bool bSameCommand =
                    !bPush || (p != nullptr && p->strPressed == pCtl->GetWindowText());
                if (m_nApplying == 0 && m_dlg.IsRunning() && bSameCommand) pCtl->Click();
                // A click the model refused leaves the widget as the model has it.
                if ((p = Find(*pCtl))) ApplyState(*p);
            });
            break;
        }
        case CtlKind::ListBox:
            connect(static_cast<QListWidget*>(c.pWidget), &QListWidget::itemSelectionChanged, this,
                    [this, pCtl] {
                        if (CBoundControl* p = Find(*pCtl)) OnListSelection(*p);
                    });
            break;
        default:
            break;
    }
}

// The template's texts were measured in its own font; where the desktop's
// font makes a label or a check box text wider than its place, the control
// grows towards where its text runs (a left-text check box to the left), so
// the text is read whole. Texts set later (a link's title) are clipped.
void CQtDialogView::FitText(CBoundControl& c) {
    const CtlKind kind = c.pCtl->GetKind();
    if ((kind != CtlKind::Label && kind != CtlKind::CheckBox) ||
        c.pCtl->GetTemplate().strText.empty())
        return;
    const int nNeeded = c.pWidget->sizeHint().width();
    QRect rc = c.pWidget->geometry();
    if (nNeeded <= rc.width()) return;
    if (c.pWidget->layoutDirection() == Qt::RightToLeft)
        rc.setLeft(std::max(0, rc.right() + 1 - nNeeded));
    else
        rc.setWidth(std::min(nNeeded, m_pClient->width() - rc.left()));
    c.pWidget->setGeometry(rc);
}

// A label's mnemonic moves the focus to the control after it.
void CQtDialogView::SetBuddies() {
    for (size_t i = 0; i < m_controls.size(); ++i) {
        if (m_controls[i].pCtl->GetKind() != CtlKind::Label) continue;
        if (m_controls[i].pCtl->GetWindowText().find('&') == std::string::npos) continue;
        for (size_t j = i + 1; j < m_controls.size(); ++j) {
            if (TakesFocus(m_controls[j].pCtl->GetKind())) {
                static_cast<QLabel*>(m_controls[i].pWidget)->setBuddy(m_controls[j].pWidget);
                break;
            }
        }
    }
}

// ------------------------------------------------------- model -> widgets

void CQtDialogView::ApplyState(CBoundControl& c) {
    CApplying applying(m_nApplying);
    CControl& ctl = *c.pCtl;
    QWidget* pWidget = c.pWidget;
    const QString strText = ToQString(ctl.GetWindowText());
    switch (ctl.GetKind()) {
        case CtlKind::Label: {
            auto* pLabel = static_cast<QLabel*>(pWidget);
            QString strShown = strText;
            if (ctl.GetTemplate().nStyle & CS_ENDELLIPSIS) {
                // Cut to its place, with the whole text as the tool tip.
                strShown =
                    pLabel->fontMetrics().elidedText(strText, Qt::ElideRight, pLabel->width());
                const QString strTip = strShown != strText ? strText : QString();
                if (pLabel->toolTip() != strTip) pLabel->setToolTip(strTip);
            }
            if (pLabel->text() != strShown) pLabel->setText(strShown);
            break;
        }
        case CtlKind::Edit: {
            QLineEdit* pEdit = LineEditOf(pWidget);
            if (auto* pCombo = qobject_cast<QComboBox*>(pWidget);
                pCombo && ctl.GetItems() != c.items) {
                pCombo->clear();
                for (const std::string& strItem : ctl.GetItems())
                    pCombo->addItem(ToQString(strItem));
                pCombo->setCurrentIndex(-1);  // the field keeps its own text (put in below)
            }
            // A text the program puts in is shown from its start (Qt would
            // leave the caret, and the view, at its end).
            bool bTextSet = false;
            if (pEdit->text() != strText) {
                pEdit->setText(strText);
                bTextSet = true;
            }
            if (bTextSet || ctl.GetSelStart() != c.nSelStart || ctl.GetSelEnd() != c.nSelEnd) {
                // Positions are counted in the model's bytes; the texts here
                // are short and mostly ASCII, so characters stand in for them.
                const int nStart = std::min<int>(ctl.GetSelStart(), pEdit->text().size());
                const int nEnd = std::min<int>(ctl.GetSelEnd(), pEdit->text().size());
                if (nEnd > nStart)
                    pEdit->setSelection(nStart, nEnd - nStart);
                else
                    pEdit->setCursorPosition(nStart);
            }
            break;
        }
        case CtlKind::PushButton:
        case CtlKind::DefPushButton: {
            auto* pButton = static_cast<QPushButton*>(pWidget);
            if (pButton->text() != strText) pButton->setText(strText);
            // Not on screen yet: it will show this text when it is.
            if (!pButton->isVisible()) c.strPainted = ctl.GetWindowText();
            break;
        }
        case CtlKind::CheckBox: {
            auto* pCheck = static_cast<QCheckBox*>(pWidget);
            const QString strShown = (ctl.GetTemplate().nStyle & CS_LEFTTEXT)
                                         ? LeftTextLabel(ctl.GetWindowText())
                                         : strText;
            if (pCheck->text() != strShown) pCheck->setText(strShown);
            const Qt::CheckState state = ToCheckState(ctl.GetCheck());
            pCheck->setTristate(state == Qt::PartiallyChecked);
            if (pCheck->checkState() != state) pCheck->setCheckState(state);
            break;
        }
        case CtlKind::GroupBox: {
            auto* pGroup = static_cast<QGroupBox*>(pWidget);
            if (pGroup->title() != strText) pGroup->setTitle(strText);
            break;
        }
        case CtlKind::ListBox: {
            auto* pList = static_cast<QListWidget*>(pWidget);
            if (ctl.GetItems() != c.items) {
                pList->clear();
                for (const std::string& strItem : ctl.GetItems())
                    pList->addItem(ToQString(strItem));
            }
            const int nSel = ctl.GetCurSel();
            const auto selected = pList->selectedItems();
            const int nShown = selected.isEmpty() ? -1 : pList->row(selected.front());
            if (nShown != nSel) {
                pList->clearSelection();
                if (nSel >= 0 && nSel < pList->count()) {
                    pList->setCurrentRow(nSel, QItemSelectionModel::ClearAndSelect);
                }
            }
            break;
        }
        case CtlKind::Icon:
        case CtlKind::Frame:
            break;
    }
    const bool bEnabled = ctl.IsWindowEnabled() != FALSE;
    if (pWidget->isEnabled() != bEnabled) pWidget->setEnabled(bEnabled);
    RememberState(c);
}

void CQtDialogView::RememberState(CBoundControl& c) {
    const CControl& ctl = *c.pCtl;
    c.strText = ctl.GetWindowText();
    c.bEnabled = ctl.IsWindowEnabled() != FALSE;
    c.nCheck = ctl.GetCheck();
    c.nSelStart = ctl.GetSelStart();
    c.nSelEnd = ctl.GetSelEnd();
    c.items = ctl.GetItems();
    c.nCurSel = ctl.GetCurSel();
}

void CQtDialogView::ControlChanged(CControl& ctl) {
    if (CBoundControl* p = Find(ctl)) ApplyState(*p);
}

void CQtDialogView::FocusChanged(CControl* pCtl) {
    if (!pCtl) return;
    CBoundControl* p = Find(*pCtl);
    if (!p || p->pWidget->hasFocus()) return;
    CApplying applying(m_nApplying);
    p->pWidget->setFocus(Qt::OtherFocusReason);
}

void CQtDialogView::CaptionChanged() {
    setWindowTitle(ToQString(m_dlg.GetWindowText()));
}

void CQtDialogView::Repaint(CControl& ctl) {
    if (auto* pCustom = dynamic_cast<CCustomControlWidget*>(GetWidget(ctl)))
        pCustom->Refresh();
    else if (QWidget* pWidget = GetWidget(ctl))
        pWidget->repaint();
}

void CQtDialogView::GetControlSize(const CControl& ctl, int* pWidth, int* pHeight) {
    QWidget* pWidget = GetWidget(ctl);
    *pWidth = pWidget ? pWidget->width() : 0;
    *pHeight = pWidget ? pWidget->height() : 0;
}

// ------------------------------------------------------- widgets -> model

void CQtDialogView::OnTextEdited(CBoundControl& c, const QString& strText) {
    if (m_nApplying > 0 || !m_dlg.IsRunning() || !c.pCtl->IsWindowEnabled()) return;
    c.pCtl->SetTextFromView(strText.toStdString());
    RememberState(c);
    m_dlg.SendCommand(c.pCtl->GetDlgCtrlID(), EN_CHANGE);
}

void CQtDialogView::OnListSelection(CBoundControl& c) {
    if (m_nApplying > 0 || !m_dlg.IsRunning()) return;
    auto* pList = static_cast<QListWidget*>(c.pWidget);
    const auto selected = pList->selectedItems();
    const int nRow = selected.isEmpty() ? -1 : pList->row(selected.front());
    if (nRow == c.pCtl->GetCurSel()) return;
    if (nRow >= 0)
        c.pCtl->SelectItem(nRow);
    else
        c.pCtl->CancelSelection();
}

void CQtDialogView::OnFocusIn(CBoundControl& c) {
    if (m_nApplying > 0 || !m_dlg.IsRunning()) return;
    if (!c.pCtl->HasFocus()) c.pCtl->SetFocus();
}

// Only a move to another control of this dialog is the user leaving a field;
// the window losing the activation (a message box, another program) is not.
void CQtDialogView::OnFocusOut(CBoundControl& c, Qt::FocusReason reason) {
    if (m_nApplying > 0 || !m_dlg.IsRunning()) return;
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
    CBoundControl* pNew = Find(QApplication::focusWidget());
    if (!pNew) return;
    OnFocusIn(*pNew);
    if (std::find(m_focusLoss.begin(), m_focusLoss.end(), c.pCtl) == m_focusLoss.end())
        m_focusLoss.push_back(c.pCtl);
    QMetaObject::invokeMethod(
        this, [this] { FlushFocusLoss(); }, Qt::QueuedConnection);
}

void CQtDialogView::FlushFocusLoss() {
    std::vector<CControl*> pending;
    pending.swap(m_focusLoss);
    for (CControl* pCtl : pending) {
        CBoundControl* p = Find(*pCtl);
        // Back in the field by now (a handler put it there): no loss.
        if (!p || p->pWidget->hasFocus() || pCtl->HasFocus()) continue;
        pCtl->KillFocus();
    }
}

// A drag that carries a local file, over a dialog that takes files and has no
// other dialog open above it: the dialog gets the file when it is dropped.
bool CQtDialogView::OnFileDrag(QEvent* pEvent) {
    auto* pDrop = static_cast<QDropEvent*>(pEvent);
    const QString strFile = LocalFileOf(pDrop->mimeData());
    QWidget* pModal = QApplication::activeModalWidget();
    if (strFile.isEmpty() || !m_dlg.IsRunning() || !m_dlg.IsDragAcceptFiles() ||
        (pModal && pModal != this))
        return false;
    pDrop->acceptProposedAction();
    if (pEvent->type() == QEvent::Drop) m_dlg.DropFile(strFile.toStdString());
    return true;
}

void CQtDialogView::dragEnterEvent(QDragEnterEvent* pEvent) {
    if (!OnFileDrag(pEvent)) pEvent->ignore();
}

void CQtDialogView::dragMoveEvent(QDragMoveEvent* pEvent) {
    if (!OnFileDrag(pEvent)) pEvent->ignore();
}

void CQtDialogView::dropEvent(QDropEvent* pEvent) {
    if (!OnFileDrag(pEvent)) pEvent->ignore();
}

bool CQtDialogView::eventFilter(QObject* pObject, QEvent* pEvent) {
    switch (pEvent->type()) {
        case QEvent::Paint:
            // What a button shows the user from now on.
            if (CBoundControl* p = Find(pObject); p && (p->pCtl->GetKind() == CtlKind::PushButton ||
                                                        p->pCtl->GetKind() == CtlKind::DefPushButton))
                p->strPainted = static_cast<QAbstractButton*>(p->pWidget)->text().toStdString();
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            // A file over a field goes to the dialog, not into the text.
            if (OnFileDrag(pEvent)) return true;
            break;
        case QEvent::KeyPress:
            // Delete in a list that hands its keys to the dialog.
            if (CBoundControl* p = Find(pObject);
                p && static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Delete &&
                static_cast<QKeyEvent*>(pEvent)->modifiers() == Qt::NoModifier &&
                m_dlg.IsRunning() && p->pCtl->KeyDown(VK_DELETE))
                return true;
            break;
        default:
            break;
    }
    if (pEvent->type() == QEvent::FocusIn || pEvent->type() == QEvent::FocusOut) {
        if (CBoundControl* p = Find(pObject)) {
            auto* pFocus = static_cast<QFocusEvent*>(pEvent);
            if (pEvent->type() == QEvent::FocusIn)
                OnFocusIn(*p);
            else if (p->pCtl->GetKind() == CtlKind::Edit) {
                // A field the user leaves shows its start again, as one the
                // program filled does (Tab in selects all and scrolls to the
                // end); also one left because a run greys it.
                if (pFocus->reason() != Qt::ActiveWindowFocusReason &&
                    pFocus->reason() != Qt::PopupFocusReason) {
                    CApplying applying(m_nApplying);
                    LineEditOf(p->pWidget)->setCursorPosition(0);
                }
                OnFocusOut(*p, pFocus->reason());
            }
        }
    }
    return QDialog::eventFilter(pObject, pEvent);
}

void CQtDialogView::keyPressEvent(QKeyEvent* pEvent) {
    if (pEvent->key() == Qt::Key_F1 && pEvent->modifiers() == Qt::NoModifier) {
        if (m_dlg.IsRunning()) m_dlg.OnHelp();
        return;
    }
    QDialog::keyPressEvent(pEvent);  // Enter: the default button; Esc: reject()
}

// The window's close button is the window menu's Close: refused while greyed.
void CQtDialogView::closeEvent(QCloseEvent* pEvent) {
    pEvent->ignore();
    if (m_dlg.IsRunning() && m_dlg.IsCloseEnabled()) m_dlg.SendSysCommand(SC_CLOSE);
}

void CQtDialogView::reject() {
    if (m_dlg.IsRunning()) m_dlg.SendCommand(IDCANCEL);
}

void CQtDialogView::accept() {}  // the model ends the dialog, never Qt

// --------------------------------------------------------------- the menu

namespace {

bool SameItems(const std::vector<CMenuItem>& a, const std::vector<CMenuItem>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const CMenuItem& x, const CMenuItem& y) {
                          return x.nID == y.nID && x.strText == y.strText;
                      });
}

}  // namespace

void CQtDialogView::MenuChanged() {
    if (!SameItems(m_dlg.GetMenuItems(), m_menuShown)) {
        RebuildMenu();
    } else {
        // Only the popups the program fills, where they hold something new.
        for (auto& [nID, items] : m_mapPopupsShown)
            if (!SameItems(m_dlg.GetMenuPopup(nID), items)) FillPopup(nID, m_mapPopups[nID]);
    }
    UpdateMenuState();
}

void CQtDialogView::RebuildMenu() {
    const auto& items = m_dlg.GetMenuItems();
    const auto& bar = m_dlg.GetTemplate().menuBar;
    m_menuShown = items;
    m_mapActions.clear();
    m_mapPopups.clear();
    m_mapPopupsShown.clear();
    if (items.empty() && bar.empty() && !m_pMenuBar) return;
    if (!m_pMenuBar) {
        m_pMenuBar = new QMenuBar(this);
        m_pMenuBar->setNativeMenuBar(false);
        layout()->setMenuBar(m_pMenuBar);
    }
    // The menus built before go (later: one of them may be what called).
    for (QAction* pAction : m_pMenuBar->actions())
        if (QMenu* pMenu = pAction->menu()) pMenu->deleteLater();
    m_pMenuBar->clear();
    if (!bar.empty()) {
        BuildTemplateMenu(bar, nullptr);
        return;
    }
    m_pMenu = m_pMenuBar->addMenu(tr(kMenuTitle));
    bool bSeparatorDue = false;
    for (const CMenuItem& item : items) {
        if (item.nID == 0) {
            bSeparatorDue = !m_pMenu->isEmpty();
            continue;
        }
        if (bSeparatorDue) m_pMenu->addSeparator();
        bSeparatorDue = false;
        QAction* pAction = m_pMenu->addAction(ToQString(item.strText));
        const UINT nID = item.nID;
        connect(pAction, &QAction::triggered, this, [this, nID] {
            if (m_dlg.IsRunning()) m_dlg.SendSysCommand(nID);
        });
        m_mapActions[nID] = pAction;
    }
    if (!m_pMenu->isEmpty()) m_pMenu->addSeparator();
    QAction* pClose = m_pMenu->addAction(QString::fromLatin1(kCloseText));
    connect(pClose, &QAction::triggered, this, [this] {
        if (m_dlg.IsRunning()) m_dlg.SendSysCommand(SC_CLOSE);
    });
    m_mapActions[SC_CLOSE] = pClose;
}

// The template's entries into pMenu (nullptr: the menu bar itself). A
// window-menu command is left out while the window menu lacks it.
void CQtDialogView::BuildTemplateMenu(const std::vector<MenuTemplate>& entries, QMenu* pMenu) {
    bool bSeparatorDue = false;
    for (const MenuTemplate& entry : entries) {
        if (entry.kind == MenuKind::separator) {
            bSeparatorDue = pMenu != nullptr && !pMenu->isEmpty();
            continue;
        }
        QString strText = ToQString(entry.strText);
        if (entry.kind == MenuKind::sysCommand) {
            const auto& items = m_dlg.GetMenuItems();
            auto it = std::find_if(items.begin(), items.end(),
                                   [&entry](const CMenuItem& item) { return item.nID == entry.nID; });
            if (it == items.end() && entry.nID < 0xF000) continue;
            if (it != items.end()) strText = ToQString(it->strText);
        }
        if (bSeparatorDue) pMenu->addSeparator();
        bSeparatorDue = false;
        const UINT nID = entry.nID;
        if (entry.kind == MenuKind::popup) {
            QMenu* pPopup = pMenu ? pMenu->addMenu(strText) : m_pMenuBar->addMenu(strText);
            m_mapPopups[nID] = pPopup;
            if (entry.items.empty())
                FillPopup(nID, pPopup);
            else
                BuildTemplateMenu(entry.items, pPopup);
            continue;
        }
        if (!pMenu) continue;  // the bar holds popups only
        QAction* pAction = pMenu->addAction(strText);
        connect(pAction, &QAction::triggered, this, [this, nID] {
            if (m_dlg.IsRunning()) m_dlg.ChooseMenuCommand(nID);
        });
        m_mapActions[nID] = pAction;
    }
}

// A popup that holds what the program puts into it.
void CQtDialogView::FillPopup(UINT nPopupID, QMenu* pMenu) {
    if (!pMenu) return;
    for (QAction* pAction : pMenu->actions())
        for (auto it = m_mapActions.begin(); it != m_mapActions.end();)
            it = it->second == pAction ? m_mapActions.erase(it) : std::next(it);
    pMenu->clear();
    const std::vector<CMenuItem>& items = m_dlg.GetMenuPopup(nPopupID);
    for (const CMenuItem& item : items) {
        if (item.nID == 0) {
            pMenu->addSeparator();
            continue;
        }
        QAction* pAction = pMenu->addAction(ToQString(item.strText));
        const UINT nID = item.nID;
        connect(pAction, &QAction::triggered, this, [this, nID] {
            if (m_dlg.IsRunning()) m_dlg.ChooseMenuCommand(nID);
        });
        m_mapActions[nID] = pAction;
    }
    m_mapPopupsShown[nPopupID] = items;
}

void CQtDialogView::UpdateMenuState() {
    for (auto& [nID, pAction] : m_mapActions) {
        pAction->setEnabled(nID == SC_CLOSE ? m_dlg.IsCloseEnabled()
                                            : m_dlg.IsMenuItemEnabled(nID));
    }
    for (auto& [nID, pMenu] : m_mapPopups)
        pMenu->menuAction()->setEnabled(m_dlg.IsMenuItemEnabled(nID));
}

QMenu* CQtDialogView::GetPopupMenu(UINT nID) const {
    auto it = m_mapPopups.find(nID);
    return it == m_mapPopups.end() ? nullptr : it->second;
}

QAction* CQtDialogView::GetMenuAction(UINT nID) const {
    auto it = m_mapActions.find(nID);
    return it == m_mapActions.end() ? nullptr : it->second;
}

// ------------------------------------------------------------ the window

void CQtDialogView::Show() {
    if (!m_bPlaced) {
        PlaceWindow();
        m_bPlaced = true;
    }
    show();
    CQtHost::RaiseWindow(this);
}

// Centred when the dialog asked for it (over its owner, else the screen);
// otherwise at the template's place within the owner's client area.
void CQtDialogView::PlaceWindow() {
    adjustSize();
    QWidget* pOwner = parentWidget();
    QScreen* pScreen = pOwner ? pOwner->screen() : QApplication::primaryScreen();
    const QRect rcScreen = pScreen ? pScreen->availableGeometry() : QRect();
    QRect rc(QPoint(0, 0), size());
    if (m_dlg.IsCentered()) {
        rc.moveCenter(pOwner ? pOwner->frameGeometry().center() : rcScreen.center());
    } else {
        const DlgTemplate& tmpl = m_dlg.GetTemplate();
        // Within the owner's client area: below a menu bar, if it has one.
        auto* pOwnerView = dynamic_cast<CQtDialogView*>(pOwner);
        QWidget* pOrigin = pOwnerView ? pOwnerView->m_pClient : pOwner;
        const QPoint ptOrigin = pOrigin ? pOrigin->mapToGlobal(QPoint(0, 0)) : rcScreen.topLeft();
        rc.moveTopLeft(ptOrigin + QPoint(m_units.ToPixelsX(tmpl.x), m_units.ToPixelsY(tmpl.y)));
    }
    if (rcScreen.isValid()) {
        // Kept within the screen.
        if (rc.right() > rcScreen.right()) rc.moveRight(rcScreen.right());
        if (rc.bottom() > rcScreen.bottom()) rc.moveBottom(rcScreen.bottom());
        if (rc.left() < rcScreen.left()) rc.moveLeft(rcScreen.left());
        if (rc.top() < rcScreen.top()) rc.moveTop(rcScreen.top());
    }
    move(rc.topLeft());
}

void CQtDialogView::Close() {
    m_focusLoss.clear();
    hide();
    if (QWidget* pOwner = parentWidget(); pOwner && pOwner->isVisible())
        CQtHost::RaiseWindow(pOwner->window());
}

bool CQtDialogView::IsMinimized() const {
    return isMinimized();
}

// ---------------------------------------------------------------- lookup

QWidget* CQtDialogView::GetWidget(const CControl& ctl) const {
    const CBoundControl* p = Find(ctl);
    return p ? p->pWidget : nullptr;
}

QWidget* CQtDialogView::GetWidget(int nID) const {
    for (const CBoundControl& c : m_controls)
        if (c.pCtl->GetDlgCtrlID() == nID) return c.pWidget;
    return nullptr;
}

CQtDialogView::CBoundControl* CQtDialogView::Find(const QObject* pWidget) {
    if (!pWidget) return nullptr;
    for (CBoundControl& c : m_controls)
        if (c.pWidget == pWidget) return &c;
    return nullptr;
}

CQtDialogView::CBoundControl* CQtDialogView::Find(const CControl& ctl) {
    for (CBoundControl& c : m_controls)
        if (c.pCtl == &ctl) return &c;
    return nullptr;
}

const CQtDialogView::CBoundControl* CQtDialogView::Find(const CControl& ctl) const {
    for (const CBoundControl& c : m_controls)
        if (c.pCtl == &ctl) return &c;
    return nullptr;
}
