#include "ui/CachedTextDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <limits>

const CCachedTextDelegate::LaidOutText& CCachedTextDelegate::LaidOut(const QString& text,
                                                                     const QFont& font) const {
    if (font != m_font) {
        m_texts.clear();
        m_font = font;
    }
    auto it = m_texts.find(text);
    if (it == m_texts.end()) {
        if (m_texts.size() >= kMostTexts)
            m_texts.clear();
        LaidOutText laidOut{QStaticText(text), {}};
        laidOut.text.setTextFormat(Qt::PlainText);
        laidOut.text.prepare(QTransform(), font);
        QTextLayout layout(text, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(std::numeric_limits<int>::max() / 256);
        laidOut.size = QSizeF(line.naturalTextWidth(), line.height());
        layout.endLayout();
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
    const bool plain =
        !opt.text.isEmpty() && (opt.features & QStyleOptionViewItem::HasDecoration) == 0 &&
        (opt.features & QStyleOptionViewItem::HasCheckIndicator) == 0 &&
        !opt.text.contains(QLatin1Char('\n')) &&
        (QStyle::visualAlignment(opt.direction, opt.displayAlignment) & Qt::AlignLeft);
    const LaidOutText* laidOut = plain ? &LaidOut(opt.text, opt.font) : nullptr;
    if (!laidOut || laidOut->size.width() > textRect.width()) {
        // Elided, more than a line, or aligned otherwise than to the left (a list's texts
        // are not): as the style paints it.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Background, selection and focus as the style draws them, then the text.
    // A plain cell has nothing but its text to draw: the view has painted its background.
    const bool plainCell = !(opt.state & (QStyle::State_Selected | QStyle::State_HasFocus |
                                          QStyle::State_MouseOver)) &&
                           opt.backgroundBrush.style() == Qt::NoBrush &&
                           !(opt.features & QStyleOptionViewItem::Alternate);
    opt.text.clear();
    if (!plainCell)
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(
        group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    const QRect at =
        QStyle::alignedRect(opt.direction, opt.displayAlignment, laidOut->size.toSize(), textRect);
    painter->drawStaticText(at.topLeft(), laidOut->text);
    painter->restore();
}
