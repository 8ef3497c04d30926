// The program's icon in the notification area, with the tip "Kalvaro". The
// owner decides when it shows and which menu a right click opens.
#pragma once

#include <optional>

#include <QObject>

class QMenu;
class QSystemTrayIcon;

class CTrayIcon : public QObject {
    Q_OBJECT

public:
    // contextMenu is the menu that a right click on the icon opens; the
    // caller keeps ownership and keeps it alive while the icon can show.
    explicit CTrayIcon(QMenu* contextMenu = nullptr, QObject* parent = nullptr);
    // Takes the icon out of the notification area.
    ~CTrayIcon() override;

    // Whether the desktop has a notification area at all. Without one, a
    // window hidden to the tray could not be brought back.
    static bool isAvailable();
    // Test seam: makes isAvailable() answer `available` instead of asking the
    // desktop; std::nullopt asks the desktop again.
    static void SetAvailableOverride(std::optional<bool> available);

    // The tip shown over the icon ("Kalvaro" at first).
    void SetTip(const QString& tip);
    QString Tip() const;

    // Replaces the menu that a right click opens.
    void setContextMenu(QMenu* menu);

    void show();
    void hide();
    bool isVisible() const;

signals:
    // A double click on the icon.
    void doubleClicked();

private:
    QSystemTrayIcon* m_pIcon;
};
