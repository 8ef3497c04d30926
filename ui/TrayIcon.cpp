/*
 * Wraps one QSystemTrayIcon, handing calls on to it and turning its double-click activation into
 * the doubleClicked signal. Availability is answered apart from any icon, from a setting shared by
 * the whole program.
 */
#include "ui/TrayIcon.h"

#include "res/Resources.h"

#include <QSystemTrayIcon>

CTrayIcon::CTrayIcon(QMenu* contextMenu, QObject* parent)
    : QObject(parent), m_pIcon(new QSystemTrayIcon(this)) {
    m_pIcon->setIcon(KalvaroIcon());
    m_pIcon->setContextMenu(contextMenu);
    m_pIcon->setToolTip(QStringLiteral("Kalvaro"));
    connect(m_pIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Single clicks and the rest do nothing; the context menu
                // opens by itself on a right click.
                if (reason == QSystemTrayIcon::DoubleClick) {
                    emit doubleClicked();
                }
            });
}

CTrayIcon::~CTrayIcon() {
    // The icon is a child of this object, so it is still alive here and is deleted later by the
    // QObject destructor.
    m_pIcon->hide();
}

namespace {
std::optional<bool> g_availableOverride;
} // namespace

bool CTrayIcon::isAvailable() {
    // The argument of value_or is evaluated first, so the desktop is asked even when an override
    // decides the answer.
    return g_availableOverride.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void CTrayIcon::SetAvailableOverride(std::optional<bool> available) {
    g_availableOverride = available;
}

void CTrayIcon::setContextMenu(QMenu* menu) {
    m_pIcon->setContextMenu(menu);
}

void CTrayIcon::show() {
    m_pIcon->show();
}

void CTrayIcon::hide() {
    m_pIcon->hide();
}

bool CTrayIcon::isVisible() const {
    return m_pIcon->isVisible();
}

void CTrayIcon::SetTip(const QString& tip) {
    m_pIcon->setToolTip(tip);
}

QString CTrayIcon::Tip() const {
    return m_pIcon->toolTip();
}
