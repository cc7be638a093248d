/*
 * Runs modal dialogs whose text, checks, lists, selection, focus and menus live in plain members,
 * so they work with or without a view. DoModal builds the controls from the template, asks the
 * host for a view, calls OnInitDialog to load the fields and lets the host run the loop until
 * EndDialog. User actions change a control first and then reach the dialog synchronously through
 * WindowProc, which hands them to the virtual handlers. UpdateData takes one CDataExchange through
 * the DDX and DDV functions, where the first failure stops the rest. Running dialogs share one
 * stack that decides which may leave its loop.
 */
#include "platform/dialog.h"

#include <algorithm>

#include "platform/event_loop.h"
#include "platform/framework_strings.h"
#include "platform/host.h"

namespace {

// Help contexts of dialogs: 0x20000 + template id.
constexpr UINT kHelpDialogBase = 0x20000;

// Dialog-unit conversion with the default base units: 4 x 8 dialog units are
// 6 x 13 pixels.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

// The standard window menu has 9 items (Restore ... Switch To); Close is at 6
// and the items a program appends follow them.
constexpr UINT kClosePosition = 6;
constexpr UINT kStandardMenuItems = 9;

// Stands in for a template id that has none; DoModal then fails with -1.
const DlgTemplate& NoTemplate() {
    // Has to stay a single static object: DoModal recognises a missing template by this address,
    // not by its contents.
    static const DlgTemplate tmpl{0, "", 0, 0, 0, 0, 0, "", 0, {}};
    return tmpl;
}

// The dialogs whose modal loops are running, innermost last.
std::vector<CDialog*>& ModalStack() {
    // The pointers are not owned. DoModal adds and removes them, and the destructor removes a
    // dialog that is still listed.
    static std::vector<CDialog*> stack;
    return stack;
}

bool IsButton(CtlKind kind) {
    return kind == CtlKind::PushButton || kind == CtlKind::DefPushButton ||
           kind == CtlKind::CheckBox;
}

// The next enabled tab stop after pFrom in template order, wrapping; from
// nullptr the first one. It gets the focus, an edit with its whole text selected.
void FocusNextTabStop(CDialog& dlg, CControl* pFrom) {
    const auto& controls = dlg.GetControls();
    const size_t n = controls.size();
    // With four controls and pFrom at index 2 the search starts at 3 and visits 3, 0, 1, 2. When
    // pFrom is the last one, iStart equals n and the modulo wraps it to 0.
    size_t iStart = 0;
    for (size_t i = 0; pFrom && i < n; ++i)
        if (controls[i].get() == pFrom) iStart = i + 1;
    for (size_t k = 0; k < n; ++k) {
        CControl* pCtl = controls[(iStart + k) % n].get();
        // The last round comes back to pFrom itself; skipping it leaves focus and selection as
        // they are when there is no other tab stop.
        if (pCtl != pFrom && (pCtl->GetTemplate().nStyle & CS_TABSTOP) && pCtl->IsWindowEnabled()) {
            dlg.GotoDlgCtrl(pCtl);
            return;
        }
    }
}

}  // namespace

// ---- CControl -------------------------------------------------------------

CControl::CControl(CDialog* pDialog, const CtlTemplate& tmpl)
    : m_pDialog(pDialog),
      m_tmpl(tmpl),
      m_strText(tmpl.strText),
      m_bEnabled((tmpl.nStyle & CS_DISABLED) ? FALSE : TRUE) {}

// Tells the view to show the new state. The FromView setters do not call it, so a change that came
// from the view is not sent back to it.
void CControl::Changed() {
    if (m_pDialog->m_pView) m_pDialog->m_pView->ControlChanged(*this);
}

void CControl::SetWindowText(const std::string& strText) {
    m_strText = strText;
    // The old offsets may lie beyond the new text, so the selection collapses to the start.
    m_nSelStart = m_nSelEnd = 0;
    Changed();
}

void CControl::EnableWindow(BOOL bEnable) {
    m_bEnabled = bEnable ? TRUE : FALSE;
    Changed();
}

void CControl::SetCheck(int nCheck) {
    m_nCheck = nCheck;
    Changed();
}

// Offsets count bytes of the string. For "hello", (0, -1) gives 0..5, (4, 2) is put in order as
// 2..4, and (9, 9) is cut to 5..5.
void CControl::SetSel(int nStart, int nEnd) {
    const int nLen = static_cast<int>(m_strText.size());
    if (nStart < 0) {  // no selection
        m_nSelStart = m_nSelEnd = std::clamp(m_nSelEnd, 0, nLen);
    } else {
        if (nEnd < 0 || nEnd > nLen) nEnd = nLen;
        nStart = std::min(nStart, nLen);
        m_nSelStart = std::min(nStart, nEnd);
        m_nSelEnd = std::max(nStart, nEnd);
    }
    Changed();
}

void CControl::SetFocus() {
    m_pDialog->SetFocusControl(this);
}

bool CControl::HasFocus() const {
    return m_pDialog->m_pFocus == this;
}

int CControl::AddString(const std::string& strItem) {
    m_items.push_back(strItem);
    Changed();
    return GetCount() - 1;
}

int CControl::InsertString(int nIndex, const std::string& strItem) {
    if (nIndex < 0 || nIndex > GetCount()) nIndex = GetCount();
    m_items.insert(m_items.begin() + nIndex, strItem);
    // Keeps the same item selected: with item 2 selected, an insertion at 1 makes it 3. No
    // selection (-1) is below every valid nIndex and so stays -1.
    if (m_nCurSel >= nIndex) ++m_nCurSel;
    Changed();
    return nIndex;
}

int CControl::DeleteString(int nIndex) {
    if (nIndex < 0 || nIndex >= GetCount()) return -1;
    m_items.erase(m_items.begin() + nIndex);
    // Deleting the selected item clears the selection; deleting one above it moves the index down
    // by one, so that it still names the same item.
    if (m_nCurSel == nIndex)
        m_nCurSel = -1;
    else if (m_nCurSel > nIndex)
        --m_nCurSel;
    Changed();
    return GetCount();
}

int CControl::SetCurSel(int nIndex) {
    const bool bValid = nIndex >= 0 && nIndex < GetCount();
    m_nCurSel = bValid ? nIndex : -1;
    Changed();
    return bValid ? nIndex : -1;
}

int CControl::GetTextLen(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetCount()) return -1;
    return static_cast<int>(m_items[nIndex].size());
}

int CControl::GetText(int nIndex, std::string& strOut) const {
    if (nIndex < 0 || nIndex >= GetCount()) return -1;
    strOut = m_items[nIndex];
    return static_cast<int>(strOut.size());
}

void CControl::SetPainter(CCustomPainter* pPainter) {
    m_pPainter = pPainter;
}

CRect CControl::GetClientRect() const {
    int nWidth = 0, nHeight = 0;
    if (m_pDialog->m_pView) {
        m_pDialog->m_pView->GetControlSize(*this, &nWidth, &nHeight);
    } else {
        // Without a view the size comes from the template: 100 x 16 dialog units give 100 * 6 / 4
        // = 150 by 16 * 13 / 8 = 26 pixels.
        nWidth = m_tmpl.cx * kBaseUnitX / 4;
        nHeight = m_tmpl.cy * kBaseUnitY / 8;
    }
    return CRect{0, 0, nWidth, nHeight};
}

void CControl::Invalidate() {
    if (m_pDialog->m_pView) m_pDialog->m_pView->Repaint(*this);
}

// A disabled control takes no user action at all.
void CControl::Click() {
    if (!m_bEnabled || !IsButton(m_tmpl.kind)) return;
    // Toggled before the command is sent, so a handler that reads GetCheck sees the new state.
    // Both 1 and 2 turn into 0.
    if (m_tmpl.kind == CtlKind::CheckBox) SetCheck(m_nCheck == 0 ? 1 : 0);
    m_pDialog->SendCommand(m_tmpl.nID, BN_CLICKED);
}

void CControl::TypeText(const std::string& strText) {
    // Stands for the whole edit at once: the text is replaced, not added to, and one EN_CHANGE
    // follows.
    if (!m_bEnabled || m_tmpl.kind != CtlKind::Edit) return;
    SetFocus();
    m_strText = strText;
    m_nSelStart = m_nSelEnd = static_cast<int>(m_strText.size());  // caret after the text
    Changed();
    m_pDialog->SendCommand(m_tmpl.nID, EN_CHANGE);
}

// The user leaves the field: the focus goes to the next tab stop (a handler
// may move it elsewhere), then the dialog hears of it.
void CControl::KillFocus() {
    if (!m_bEnabled || m_tmpl.kind != CtlKind::Edit) return;
    // Only a field that holds the focus passes it on, but EN_KILLFOCUS is sent either way.
    if (HasFocus()) FocusNextTabStop(*m_pDialog, this);
    m_pDialog->SendCommand(m_tmpl.nID, EN_KILLFOCUS);
}

void CControl::SelectItem(int nIndex) {
    if (!m_bEnabled || m_tmpl.kind != CtlKind::ListBox) return;
    if (nIndex < 0 || nIndex >= GetCount()) return;
    // There is no test for the item already selected, so choosing it again sends LBN_SELCHANGE
    // again.
    m_nCurSel = nIndex;
    Changed();
    m_pDialog->SendCommand(m_tmpl.nID, LBN_SELCHANGE);
}

void CControl::CancelSelection() {
    if (!m_bEnabled || m_tmpl.kind != CtlKind::ListBox) return;
    m_nCurSel = -1;
    Changed();
    m_pDialog->SendCommand(m_tmpl.nID, LBN_SELCANCEL);
}

BOOL CControl::KeyDown(UINT nVirtKey) {
    if (!m_bEnabled || m_tmpl.kind != CtlKind::ListBox || !(m_tmpl.nStyle & CS_WANTKEYBOARDINPUT))
        return FALSE;
    // The caret index is unsigned in the message, so no selection is reported as 0, the same as
    // the first item.
    const UINT nCaret = m_nCurSel < 0 ? 0 : static_cast<UINT>(m_nCurSel);
    return m_pDialog->WindowProc(WM_VKEYTOITEM, MAKEWPARAM(nVirtKey, nCaret), m_tmpl.nID) == -2
               ? TRUE
               : FALSE;
}

// The view's text may be shorter than the old one, so the selection is cut to fit: 3..8 becomes
// 3..5 when five bytes are left.
void CControl::SetTextFromView(const std::string& strText) {
    m_strText = strText;
    const int nLen = static_cast<int>(m_strText.size());
    m_nSelStart = std::min(m_nSelStart, nLen);
    m_nSelEnd = std::min(m_nSelEnd, nLen);
}

void CControl::SetCheckFromView(int nCheck) {
    m_nCheck = nCheck;
}

void CControl::SetCurSelFromView(int nIndex) {
    m_nCurSel = (nIndex >= 0 && nIndex < GetCount()) ? nIndex : -1;
}

// ---- Data exchange ----------------------------------------------------------

bool ParseFieldInt(const std::string& strText, int* pValue) {
    // Scans blanks, sign, digits and blanks in that order, and what is left over makes it fail.
    // *pValue is written only on success, so a caller's member keeps its old value otherwise.
    size_t i = 0, n = strText.size();
    auto skipBlanks = [&] {
        while (i < n && (strText[i] == ' ' || strText[i] == '\t'))
            ++i;
    };
    skipBlanks();
    // The first character after the blanks, which is the sign if there is one; the test for zero
    // below needs it.
    const char chFirst = i < n ? strText[i] : '\0';
    bool bNegative = false;
    if (i < n && (strText[i] == '+' || strText[i] == '-')) bNegative = strText[i++] == '-';
    const size_t iDigits = i;
    long lValue = 0;
    while (i < n && strText[i] >= '0' && strText[i] <= '9') {
        // Digits stop counting once the value is past 32768, so a long run cannot overflow.
        // "99999999" stays at 99999, which the range test still refuses; the remaining digits are
        // only skipped.
        if (lValue <= 32768) lValue = lValue * 10 + (strText[i] - '0');
        ++i;
    }
    // No digit was read, as in an empty text, "-" or "abc".
    if (i == iDigits) return false;
    skipBlanks();
    if (i != n) return false;
    if (bNegative) lValue = -lValue;
    // Accepts "0" and "00" but refuses "+0" and "-0", where the first character is the sign. "007"
    // is not affected, since its value is 7.
    if (lValue == 0 && chFirst != '0') return false;
    if (lValue < -32768 || lValue > 32767) return false;
    *pValue = static_cast<int>(lValue);
    return true;
}

std::string FieldIntMessage(const CFieldName& name) {
    return name.strLabel + ": please enter " + name.strWhat;
}

std::string FieldRangeMessage(const CFieldName& name, int nMin, int nMax) {
    return FieldIntMessage(name) + " from " + std::to_string(nMin) + " to " + std::to_string(nMax);
}

int CheckStateOf(int nValue) {
    return nValue < 0 || nValue > 2 ? 0 : nValue;
}

CDataExchange::CDataExchange(CDialog* pDlg, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlg) {}

CControl* CDataExchange::PrepareCtrl(int nID) {
    m_pLastCtrl = m_pDlgWnd->GetDlgItem(nID);
    m_bEditLastCtrl = false;
    // Forgets the name of the field before, so that a range message cannot carry another field's
    // label.
    m_lastName.reset();
    return m_pLastCtrl;
}

CControl* CDataExchange::PrepareEditCtrl(int nID) {
    PrepareCtrl(nID);
    // Set after PrepareCtrl, which clears it. Fail selects the whole text only when this is set.
    m_bEditLastCtrl = true;
    return m_pLastCtrl;
}

void CDataExchange::Fail() {
    m_bFailed = true;
    // When loading, a failure is only recorded; the focus moves only when the user's input is
    // being saved. An id without a control leaves nothing to focus.
    if (!m_bSaveAndValidate || !m_pLastCtrl) return;
    m_pLastCtrl->SetFocus();
    if (m_bEditLastCtrl) m_pLastCtrl->SetSel(0, -1);
}

void DDX_Control(CDataExchange* pDX, int nID, CCtlRef& ctl) {
    // A reference is bound once and then left alone, which holds across openings because
    // CreateControls keeps the same control objects. If the id has no control it stays null and is
    // tried again at the next exchange.
    if (pDX->m_bFailed || ctl.Get()) return;
    ctl.Attach(pDX->PrepareCtrl(nID));
}

void DDX_Text(CDataExchange* pDX, int nID, std::string& value) {
    if (pDX->m_bFailed) return;
    CControl* pCtl = pDX->PrepareEditCtrl(nID);
    // Without such a control the member stays as it is, and this does not count as a failure.
    if (!pCtl) return;
    if (pDX->m_bSaveAndValidate)
        value = pCtl->GetWindowText();
    else
        pCtl->SetWindowText(value);
}

namespace {

void ExchangeInt(CDataExchange* pDX, int nID, int& value, const std::optional<CFieldName>& name) {
    if (pDX->m_bFailed) return;
    CControl* pCtl = pDX->PrepareEditCtrl(nID);
    if (!pCtl) return;
    // Has to follow PrepareEditCtrl, which resets the name. DDV_MinMaxInt reads it for its
    // message.
    pDX->m_lastName = name;
    if (!pDX->m_bSaveAndValidate) {
        pCtl->SetWindowText(std::to_string(value));
        return;
    }
    if (ParseFieldInt(pCtl->GetWindowText(), &value)) return;
    if (pDX->m_bQuiet) {
        // told before
    } else if (name) {
        AfxMessageBox(AFX_IDP_PARSE_INT, FieldIntMessage(*name));
    } else {
        AfxFrameworkMessage(AFX_IDP_PARSE_INT);
    }
    // Runs after the message has been given, and also when it is held back, so a quiet exchange
    // still fails and moves the focus.
    pDX->Fail();
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int nID, int& value) {
    ExchangeInt(pDX, nID, value, std::nullopt);
}

void DDX_Text(CDataExchange* pDX, int nID, int& value, const CFieldName& name) {
    ExchangeInt(pDX, nID, value, name);
}

// Checks the value already stored by the exchange before it, so an
// out-of-range number stays in the member.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int nMin, int nMax) {
    // Both bounds are allowed values. The name and the control to focus come from the last
    // prepared field, so this call belongs directly after that field's DDX_Text.
    if (pDX->m_bFailed || !pDX->m_bSaveAndValidate) return;
    if (value >= nMin && value <= nMax) return;
    const std::string strMin = std::to_string(nMin), strMax = std::to_string(nMax);
    const auto& name = pDX->m_lastName;
    if (pDX->m_bQuiet) {
        // told before
    } else if (name) {
        AfxMessageBox(AFX_IDP_PARSE_INT_RANGE, FieldRangeMessage(*name, nMin, nMax));
    } else {
        AfxMessageBox(AFX_IDP_PARSE_INT_RANGE,
                      AfxFormatFrameworkString(AFX_IDP_PARSE_INT_RANGE, strMin, strMax));
    }
    pDX->Fail();
}

// A member outside 0..2 is shown, and kept, as 0 (unchecked).
void DDX_Check(CDataExchange* pDX, int nID, int& value) {
    if (pDX->m_bFailed) return;
    CControl* pCtl = pDX->PrepareCtrl(nID);
    if (!pCtl) return;
    if (pDX->m_bSaveAndValidate) {
        value = pCtl->GetCheck();
    } else {
        // The member itself is corrected while loading: a 5 becomes 0 before the box shows it.
        value = CheckStateOf(value);
        pCtl->SetCheck(value);
    }
}

// Saving gives -1 when nothing is selected. Loading an index beyond the items clears the
// selection, so the list has to be filled before the load exchange.
void DDX_LBIndex(CDataExchange* pDX, int nID, int& index) {
    if (pDX->m_bFailed) return;
    CControl* pCtl = pDX->PrepareCtrl(nID);
    if (!pCtl) return;
    if (pDX->m_bSaveAndValidate)
        index = pCtl->GetCurSel();
    else
        pCtl->SetCurSel(index);
}

// ---- CDialog ------------------------------------------------------------------

CDialog::CDialog(UINT nIDTemplate, CDialog* pParent)
    : m_nIDTemplate(nIDTemplate), m_pTemplate(FindDlgTemplate(nIDTemplate)), m_pParent(pParent) {
    // From here on m_pTemplate is not null, which GetTemplate and the menu lookups rely on.
    if (!m_pTemplate) m_pTemplate = &NoTemplate();
    m_strCaption = m_pTemplate->strCaption;
}

CDialog::~CDialog() {
    // Keeps the stack free of dead pointers, since DoModal and EndDialog look at its last entry.
    auto& stack = ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
}

void CDialog::CreateControls() {
    const auto& tmpls = m_pTemplate->controls;
    // First opening. The controls are kept after DoModal returns, so their state can still be read
    // and later openings take the path below.
    if (m_controls.empty()) {
        for (const CtlTemplate& tmpl : tmpls)
            m_controls.push_back(std::make_unique<CControl>(this, tmpl));
        return;
    }
    // Opened again: the same controls start afresh, so bound control objects
    // stay valid.
    for (auto& pCtl : m_controls) {
        const CtlTemplate& tmpl = pCtl->GetTemplate();
        pCtl->SetWindowText(tmpl.strText);
        pCtl->EnableWindow((tmpl.nStyle & CS_DISABLED) ? FALSE : TRUE);
        pCtl->SetCheck(0);
        while (pCtl->GetCount() > 0)
            pCtl->DeleteString(0);
        pCtl->SetCurSel(-1);
        // A painter lasts for one opening and has to be set again, for instance in OnInitDialog.
        pCtl->SetPainter(nullptr);
    }
}

int CDialog::DoModal() {
    // A dialog that is already running refuses a second loop before any of its state is reset.
    if (m_pTemplate == &NoTemplate() || m_bRunning) return -1;
    CHost& host = AfxGetHost();
    CreateControls();
    m_pFocus = nullptr;
    m_strCaption = m_pTemplate->strCaption;
    m_menu.clear();
    m_menuBarState.clear();
    m_menuPopups.clear();
    m_bCloseEnabled = true;
    m_bCentered = false;
    m_bAcceptFiles = false;
    m_nResult = IDCANCEL;  // when the loop ends without EndDialog
    // Set before OnInitDialog, because EndDialog does nothing on a dialog that is not running.
    m_bRunning = true;
    m_pView = host.CreateView(*this);

    // OnInitDialog keeps its own choice of focus by setting one or by returning FALSE; otherwise
    // the first tab stop gets it.
    if (OnInitDialog() && !m_pFocus) FocusNextTabStop(*this, nullptr);

    // EndDialog inside OnInitDialog has already cleared the flag. The view is then not shown and
    // no loop is entered, but WM_DESTROY is still sent and the given result returned.
    if (m_bRunning) {
        if (m_pView) m_pView->Show();
        auto& stack = ModalStack();
        stack.push_back(this);
        host.RunModal(*this);
        stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
        m_bRunning = false;
        // A dialog below that was ended while this one ran ends now.
        if (!stack.empty() && !stack.back()->m_bRunning) AfxGetHost().EndModal(*stack.back());
    }

    // Sent while the view and the controls still exist, so OnDestroy can use them. The dialog no
    // longer counts as running, so EndDialog called there cannot change the result.
    WindowProc(WM_DESTROY, 0, 0);
    // A destroyed window gets no more timers or messages.
    CEventLoop::Current().ForgetWindow(GetSafeHwnd());
    if (m_pView) {
        m_pView->Close();
        m_pView.reset();
    }
    m_pFocus = nullptr;
    return m_nResult;
}

// Only the innermost modal loop can be left at once; a dialog with others
// running above it ends when they have ended (see DoModal).
void CDialog::EndDialog(int nResult) {
    // The first call decides: a later one finds the flag cleared and cannot replace the result.
    if (!m_bRunning) return;
    m_nResult = nResult;
    m_bRunning = false;
    const auto& stack = ModalStack();
    if (!stack.empty() && stack.back() == this) AfxGetHost().EndModal(*this);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate, FieldMessages messages) {
    CDataExchange dx(this, bSaveAndValidate);
    // Holds back the messages only; a failing field still gets the focus and the result is still
    // FALSE.
    dx.m_bQuiet = messages == FieldMessages::held;
    DoDataExchange(&dx);
    return dx.m_bFailed ? FALSE : TRUE;
}

CControl* CDialog::GetDlgItem(int nID) const {
    // With several controls of the same id, the first in template order is returned.
    for (const auto& pCtl : m_controls)
        if (pCtl->GetDlgCtrlID() == nID) return pCtl.get();
    return nullptr;
}

// Unlike SetFocus, this also selects an edit's text, even when the edit already had the focus. A
// null pointer clears the focus.
void CDialog::GotoDlgCtrl(CControl* pCtl) {
    SetFocusControl(pCtl);
    if (pCtl && pCtl->GetKind() == CtlKind::Edit) pCtl->SetSel(0, -1);
}

void CDialog::SetFocusControl(CControl* pCtl) {
    // The view hears of real changes only.
    if (m_pFocus == pCtl) return;
    m_pFocus = pCtl;
    if (m_pView) m_pView->FocusChanged(pCtl);
}

void CDialog::SetWindowText(const std::string& strCaption) {
    m_strCaption = strCaption;
    if (m_pView) m_pView->CaptionChanged();
}

void CDialog::CenterWindow() {
    m_bCentered = true;
}

bool CDialog::IsMinimized() const {
    return m_pView && m_pView->IsMinimized();
}

void CDialog::AppendMenu(UINT nID, const std::string& strText) {
    // A separator takes a place in the list too, so it counts when items are addressed by
    // position.
    m_menu.push_back(CMenuItem{nID, strText, true});
    if (m_pView) m_pView->MenuChanged();
}

void CDialog::EnableMenuItem(UINT nIDOrPos, BOOL bEnable, bool bByPosition) {
    const bool b = bEnable != FALSE;
    // Position 10 is m_menu[10 - 9], the second appended item. The standard positions other than
    // Close are ignored.
    if (bByPosition) {
        if (nIDOrPos == kClosePosition)
            m_bCloseEnabled = b;
        else if (nIDOrPos >= kStandardMenuItems && nIDOrPos - kStandardMenuItems < m_menu.size())
            m_menu[nIDOrPos - kStandardMenuItems].bEnabled = b;
    } else if (nIDOrPos == SC_CLOSE) {
        m_bCloseEnabled = b;
    } else if (std::any_of(m_menu.begin(), m_menu.end(), [nIDOrPos](const CMenuItem& item) {
                   return item.nID == nIDOrPos && item.nID != 0;
               })) {
        // All appended items that share the id change together.
        for (CMenuItem& item : m_menu)
            if (item.nID == nIDOrPos) item.bEnabled = b;
    } else if (nIDOrPos != 0) {
        // The template is const, so the state of its menu bar entries is kept here by id. DoModal
        // empties the list, so each opening starts with nothing greyed.
        auto it = std::find_if(m_menuBarState.begin(), m_menuBarState.end(),
                               [nIDOrPos](const auto& state) { return state.first == nIDOrPos; });
        if (it != m_menuBarState.end())
            it->second = b;
        else
            m_menuBarState.emplace_back(nIDOrPos, b);
    }
    if (m_pView) m_pView->MenuChanged();
}

namespace {

// The menu bar entry with that id, and the popups it lies in (outermost
// first); nullptr when the template has none.
const MenuTemplate* FindMenuEntry(const std::vector<MenuTemplate>& entries, UINT nID,
                                  std::vector<UINT>* pPopups) {
    // A popup's id is pushed before its items are searched and popped when they hold no match, so
    // a failed search leaves pPopups as it was. If popup 100 holds popup 110 with command 111, a
    // search for 111 leaves {100, 110}, and one for 110 leaves {100}, without its own id.
    for (const MenuTemplate& entry : entries) {
        if (entry.kind != MenuKind::separator && entry.nID == nID) return &entry;
        if (entry.kind != MenuKind::popup) continue;
        pPopups->push_back(entry.nID);
        if (const MenuTemplate* pFound = FindMenuEntry(entry.items, nID, pPopups)) return pFound;
        pPopups->pop_back();
    }
    return nullptr;
}

}  // namespace

// Standard commands are there and enabled, Close unless greyed; an appended
// item by its state; the menu bar's by theirs (enabled until greyed), the
// items put into a popup as well; anything else is not on the menu.
bool CDialog::IsMenuItemEnabled(UINT nID) const {
    // The low four bits of a system command are ignored, since Windows uses them itself.
    if ((nID & 0xFFF0) == SC_CLOSE) return m_bCloseEnabled;
    for (const CMenuItem& item : m_menu)
        if (item.nID == nID && item.nID != 0) return item.bEnabled;
    // Comes before the items put into popups, so a state set through EnableMenuItem wins over such
    // an item's own bEnabled.
    for (const auto& [nStateID, bEnabled] : m_menuBarState)
        if (nStateID == nID) return bEnabled;
    // Filled by the search but not used here: a greyed popup around the entry does not count in
    // this answer. ChooseMenuCommand tests the popups itself.
    std::vector<UINT> popups;
    if (const MenuTemplate* pEntry = nID != 0 ? FindMenuEntry(m_pTemplate->menuBar, nID, &popups)
                                              : nullptr;
        pEntry && pEntry->kind != MenuKind::sysCommand)
        return true;
    for (const auto& [nPopupID, items] : m_menuPopups)
        for (const CMenuItem& item : items)
            if (item.nID == nID && item.nID != 0) return item.bEnabled;
    // Reached by system commands, those in the menu bar included, and by unknown ids. Only the
    // range of the standard window menu counts as enabled.
    return nID >= 0xF000;
}

void CDialog::SetMenuPopup(UINT nPopupID, std::vector<CMenuItem> items) {
    auto it = std::find_if(m_menuPopups.begin(), m_menuPopups.end(),
                           [nPopupID](const auto& popup) { return popup.first == nPopupID; });
    // The new items replace the popup's whole list; they are not added to it.
    if (it != m_menuPopups.end())
        it->second = std::move(items);
    else
        m_menuPopups.emplace_back(nPopupID, std::move(items));
    if (m_pView) m_pView->MenuChanged();
}

const std::vector<CMenuItem>& CDialog::GetMenuPopup(UINT nPopupID) const {
    // Static, so that a reference can be returned for an unknown popup. A reference to a filled
    // popup holds only until the popups change or the dialog is opened again.
    static const std::vector<CMenuItem> none;
    for (const auto& [nID, items] : m_menuPopups)
        if (nID == nPopupID) return items;
    return none;
}

// A window-menu command goes as the window menu's own (refused where it is
// greyed or not there); any other as WM_COMMAND, as a menu's command is sent.
void CDialog::ChooseMenuCommand(UINT nID) {
    if (nID == 0) return;
    std::vector<UINT> popups;
    MenuKind kind = MenuKind::command;
    if (const MenuTemplate* pEntry = FindMenuEntry(m_pTemplate->menuBar, nID, &popups)) {
        kind = pEntry->kind;
    } else {
        // An item the program put into a popup.
        auto itPopup = std::find_if(m_menuPopups.begin(), m_menuPopups.end(), [nID](const auto& p) {
            return std::any_of(p.second.begin(), p.second.end(),
                               [nID](const CMenuItem& item) { return item.nID == nID; });
        });
        if (itPopup == m_menuPopups.end() ||
            !FindMenuEntry(m_pTemplate->menuBar, itPopup->first, &popups))
            return;
        // FindMenuEntry gave the popups around this one but not the popup itself, which has to be
        // tested as well.
        popups.push_back(itPopup->first);
    }
    if (kind == MenuKind::popup) return;
    // One greyed popup anywhere on the path refuses the command, even if the item itself is
    // enabled.
    for (UINT nPopupID : popups)
        if (!IsMenuItemEnabled(nPopupID)) return;
    if (kind == MenuKind::sysCommand) {
        SendSysCommand(nID);
        return;
    }
    if (!IsMenuItemEnabled(nID)) return;
    SendCommand(nID, 0);
}

void CDialog::SendCommand(UINT nID, UINT nNotify) {
    // Both values are cut to 16 bits, so command ids have to fit in the low word. The handler has
    // finished when this returns.
    WindowProc(WM_COMMAND, MAKEWPARAM(nID, nNotify), 0);
}

// A greyed item cannot be chosen.
void CDialog::SendSysCommand(UINT nID) {
    if (!IsMenuItemEnabled(nID)) return;
    WindowProc(WM_SYSCOMMAND, nID, 0);
}

void CDialog::DropFile(const std::string& strPath) {
    if (m_bAcceptFiles && m_bRunning && !strPath.empty()) OnDropFiles(strPath);
}

void CDialog::OnHelp() {
    // The context is the base plus the template id: template 102 (0x66) asks for 0x20066.
    if (!AfxGetHost().WinHelp(kHelpDialogBase + m_nIDTemplate))
        AfxFrameworkMessage(AFX_IDP_FAILED_TO_LAUNCH_HELP);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // The handler's TRUE or FALSE is dropped; the sender gets 0 either way.
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_SYSCOMMAND:
            OnSysCommand(static_cast<UINT>(wParam), lParam);
            return 0;
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_VKEYTOITEM:
            // Unpacks what CControl::KeyDown packed: the key in the low word, the caret index in
            // the high word and the list's id in lParam. The handler's result goes back to
            // KeyDown, which looks for -2.
            return OnVKeyToItem(LOWORD(wParam), GetDlgItem(static_cast<int>(lParam)),
                                HIWORD(wParam));
        default:
            return OnMessage(message, wParam, lParam);
    }
}

// With no fields to exchange UpdateData succeeds, so OK closes such a dialog.
void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
    // An override has to call this or UpdateData(FALSE) itself, or the controls keep the
    // template's text instead of the members' values.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // After a failed exchange the dialog stays open. Fields exchanged before the failing one have
    // already been stored in their members.
    if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// An override that handles its own ids should pass the others on here, or OK, Cancel and Help stop
// working.
BOOL CDialog::OnCommand(UINT nID, UINT) {
    switch (nID) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
        case ID_HELP:
            OnHelp();
            return TRUE;
        default:
            return FALSE;
    }
}

// Close is the cancel command, while it is not greyed.
void CDialog::OnSysCommand(UINT nID, LPARAM) {
    // Tested here too, because WM_SYSCOMMAND can reach WindowProc without SendSysCommand. Going
    // through SendCommand lets an override of OnCommand see the cancel first.
    if ((nID & 0xFFF0) == SC_CLOSE && m_bCloseEnabled) SendCommand(IDCANCEL);
}

void CDialog::OnDestroy() {}

void CDialog::OnTimer(UINT_PTR) {}

LRESULT CDialog::OnMessage(UINT, WPARAM, LPARAM) {
    return 0;
}

int CDialog::OnVKeyToItem(UINT, CControl*, UINT) {
    return -1;
}

void CDialog::OnDropFiles(const std::string&) {}
