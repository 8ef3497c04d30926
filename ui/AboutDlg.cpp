/*
 * Builds a small fixed-size dialog with an icon, two lines of text and a button that closes it.
 * Positions are written in dialog units and turned into pixels from the dialog's own font, so the
 * layout grows with that font. The icon alone keeps a fixed pixel size.
 */
#include "ui/AboutDlg.h"

#include "res/Resources.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace {

// Dialog units of the box's design in pixels of the box's font: a quarter of
// the average character width across, an eighth of the height down.
struct CDialogUnits {
    explicit CDialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        // The 52 letters divided by 26 give twice the average width, and adding 1 before halving
        // rounds it: 364 pixels give 14, then 15 / 2 = 7.
        const int alphabetWidth = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = std::max(1, (alphabetWidth / 26 + 1) / 2);
        baseY = std::max(1, metrics.height());
    }
    int X(int units) const { return static_cast<int>(std::lround(units * baseX / 4.0)); }
    int Y(int units) const { return static_cast<int>(std::lround(units * baseY / 8.0)); }
    QRect Rect(int x, int y, int width, int height) const {
        // Both edges are converted, not the width, so boxes that touch in units touch in pixels.
        // QRect's corner is inclusive, hence the -1: with baseX 7, x 40 and width 119 run from
        // pixel 70 to 277.
        return QRect(QPoint(X(x), Y(y)), QPoint(X(x + width) - 1, Y(y + height) - 1));
    }
    int baseX;
    int baseY;
};

QLabel* AddText(QWidget* parent, const QString& text, const QRect& rect) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // The box only ever grows to the label's size hint, so a wider font does not cut the text off.
    QRect placed = rect;
    placed.setWidth(std::max(rect.width(), label->sizeHint().width()));
    placed.setHeight(std::max(rect.height(), label->sizeHint().height()));
    label->setGeometry(placed);
    return label;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Kalvaro 정보"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    const CDialogUnits units(font());
    setFixedSize(units.X(235), units.Y(55));

    // A dialog icon shows at the standard icon size, whatever its box says.
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(KalvaroIcon().pixmap(32, 32));
    icon->setGeometry(units.X(9), units.Y(11), 32, 32);

    AddText(this, QStringLiteral("Kalvaro"), units.Rect(40, 12, 119, 8));
    AddText(this, QStringLiteral("Version " KALVARO_VERSION), units.Rect(40, 25, 188, 8));

    auto* okButton = new QPushButton(QStringLiteral("확인"), this);
    okButton->setObjectName(QStringLiteral("IDOK"));
    okButton->setDefault(true);
    okButton->setGeometry(units.Rect(178, 7, 50, 16));
    okButton->setFocus();
    // Closes the dialog with the Accepted result.
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
}
