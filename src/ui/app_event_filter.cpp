#include "ui/app_event_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// A key that would type a character with Alt held and no mnemonic owning it.
bool IsUnownedAltChord(const QObject* pObject, const QKeyEvent& key) {
    const Qt::KeyboardModifiers mods = key.modifiers();
    if (!(mods & Qt::AltModifier) || (mods & Qt::ControlModifier)) return false;
    if (key.text().isEmpty() || !key.text().at(0).isPrint()) return false;
    // A menu's items answer to their letters with or without Alt.
    return qobject_cast<const QMenu*>(pObject) == nullptr;
}

// The window and the owners above it, shown normally again.
void RestoreWithOwners(QWidget* pWindow) {
    for (QWidget* p = pWindow; p; p = p->parentWidget() ? p->parentWidget()->window() : nullptr) {
        if (p->isMinimized()) p->showNormal();
    }
    pWindow->raise();
    pWindow->activateWindow();
}

}  // namespace

CAppEventFilter::CAppEventFilter(QObject* pParent)
    : QObject(pParent), m_fnBeep([] { QApplication::beep(); }) {}

bool CAppEventFilter::eventFilter(QObject* pObject, QEvent* pEvent) {
    if (pEvent->type() == QEvent::KeyPress &&
        IsUnownedAltChord(pObject, *static_cast<QKeyEvent*>(pEvent))) {
        if (m_fnBeep) m_fnBeep();
        return true;
    }
    if (pEvent->type() == QEvent::WindowStateChange && pObject->isWidgetType()) {
        auto* pWidget = static_cast<QWidget*>(pObject);
        if (pWidget->isWindow() && pWidget->parentWidget() && pWidget->isMinimized()) {
            // Not inside the state change itself.
            QPointer<QWidget> pWindow(pWidget);
            QTimer::singleShot(0, pWidget, [pWindow] {
                if (pWindow && pWindow->isVisible()) RestoreWithOwners(pWindow);
            });
        }
    }
    return QObject::eventFilter(pObject, pEvent);
}
