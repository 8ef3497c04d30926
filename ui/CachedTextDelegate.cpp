#include "ui/CachedTextDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace {

bool IsLatin1(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

qreal LineHeight(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(std::numeric_limits<int>::max() / 256);
    const qreal height = line.height();
    layout.endLayout();
    return height;
}

} // namespace

const CCachedTextDelegate::LaidOutText& CCachedTextDelegate::LaidOut(const QString& text,
                                                                     const QFont& font) const {
    if (font != m_font || m_fontHeight < 0) {
        m_texts.clear();
        m_font = font;
        m_fontHeight = LineHeight(QStringLiteral("x"), font); // rounded as a laid-out line is
    }
    auto it = m_texts.find(text);
    if (it == m_texts.end()) {
        if (m_texts.size() >= kMostTexts)
            m_texts.clear();
        LaidOutText laidOut{QStaticText(text), {}};
        laidOut.text.setTextFormat(Qt::PlainText);
        laidOut.text.prepare(QTransform(), font);
        // The static text has laid the line out already: its width is the line's natural
        // width. The line's height without leading, as the style measures it, is the font's
        // unless another font stands in for some of the characters.
        laidOut.size = QSizeF(laidOut.text.size().width(),
                              IsLatin1(text) ? m_fontHeight : LineHeight(text, font));
        it = m_texts.insert(text, laidOut);
    }
    return *it;
}

void CCachedTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The margins the style leaves around an item's text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    // Only a text: no icon, no check box.
    const bool textOnly = (opt.features & (QStyleOptionViewItem::HasDecoration |
                                           QStyleOptionViewItem::HasCheckIndicator)) == 0;
    // A plain cell has nothing but its text to draw: the view has painted its background.
    const bool plainCell = textOnly &&
                           !(opt.state & (QStyle::State_Selected | QStyle::State_HasFocus |
                                          QStyle::State_MouseOver)) &&
                           opt.backgroundBrush.style() == Qt::NoBrush &&
                           !(opt.features & QStyleOptionViewItem::Alternate);
    if (plainCell && opt.text.isEmpty())
        return; // an empty column of a list (no model, not acknowledged): nothing at all
    const bool plain =
        textOnly && !opt.text.isEmpty() && !opt.text.contains(QLatin1Char('\n')) &&
        (QStyle::visualAlignment(opt.direction, opt.displayAlignment) & Qt::AlignLeft);
    const LaidOutText* laidOut = plain ? &LaidOut(opt.text, opt.font) : nullptr;
    if (!laidOut || laidOut->size.width() > textRect.width()) {
        // Elided, more than a line, or aligned otherwise than to the left (a list's texts
        // are not): as the style paints it.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Background, selection and focus as the style draws them, then the text.
    opt.text.clear();
    if (!plainCell)
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    // The pen and font put back by hand: a save and restore of the whole painter state costs
    // more than the text at every cell.
    const QPen pen = painter->pen();
    const QFont font = painter->font();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(
        group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    const QRect at =
        QStyle::alignedRect(opt.direction, opt.displayAlignment, laidOut->size.toSize(), textRect);
    painter->drawStaticText(at.topLeft(), laidOut->text);
    painter->setPen(pen);
    painter->setFont(font);
}
