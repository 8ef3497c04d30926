// Paints the cells of a list whose texts repeat (event names, addresses, ports, user names,
// models, times within a second) from a cache of laid-out texts. Laying out a text is most of
// what painting a cell costs, and a list that takes many rows a second repaints all of its
// visible cells several times a second. A text too wide for its cell (elided), or not
// aligned to the left, is painted as usual.
#pragma once

#include <QFont>
#include <QHash>
#include <QSizeF>
#include <QStaticText>
#include <QStyledItemDelegate>

class CCachedTextDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Laid-out texts kept at most; then the cache starts afresh.
    static constexpr int kMostTexts = 4096;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    struct LaidOutText {
        QStaticText text;
        QSizeF size; // as the style measures it, so that alignment comes out the same
    };
    const LaidOutText& LaidOut(const QString& text, const QFont& font) const;

    mutable QHash<QString, LaidOutText> m_texts;
    mutable QFont m_font;            // the font m_texts were laid out in
    mutable qreal m_fontHeight = -1; // its line height
};
