// Paints the cells of a list whose texts repeat (event names, addresses, ports, user names,
// models, times within a second) from a cache of laid-out texts. Laying out a text is most of
// what painting a cell costs, and a list that takes many rows a second repaints all of its
// visible cells several times a second. A text too wide for its cell (elided), or not
// aligned to the left, is painted as usual.
//
// Texts of digits and the signs of numbers, times and addresses are not laid out at all:
// their glyphs are put side by side at their advances, moved by the font's kerning of each
// pair. The event number is new in every row, and laying it out was what painting a new
// row cost most. Once per font, every pair and every three of those characters in a row
// are laid out, and only when the font places them all that way (no glyph moved by the two
// before it, none joined, no other font standing in) are texts put together; otherwise
// they are laid out as any other text.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QSizeF>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <array>

class CCachedTextDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Laid-out texts kept at most; then the cache starts afresh.
    static constexpr int kMostTexts = 4096;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // How many cells were painted from glyphs put side by side, without laying them out.
    quint64 ComposedCount() const { return m_nComposed; }

private:
    // The glyphs of the characters that are put side by side, for one font.
    struct Composer {
        static constexpr char kCharacters[] = "0123456789./:- ";
        static constexpr int kCount = sizeof(kCharacters) - 1;
        static constexpr int kLongest = 64; // characters; longer texts are laid out
        bool usable = false;
        QRawFont font;
        qreal origin = 0;                // where the first glyph starts
        qreal baseline = 0;              // below the text's top
        std::array<qint8, 128> places{}; // by character: its index below, or -1
        std::array<quint32, kCount> glyphs{};
        std::array<qreal, kCount> advances{};
        std::array<std::array<qreal, kCount>, kCount> kerning{}; // [before][after]
        // The run's glyphs and places live here, not in lists of their own.
        std::array<quint32, kLongest> runGlyphs{};
        std::array<QPointF, kLongest> runPositions{};
        QGlyphRun run;

        void Prepare(const QFont& forFont);
        // Sets `run` to the glyphs of `text` at their places and gives the text's width;
        // false when the text is too long or has a character that is not one of those.
        bool Compose(const QString& text, qreal& width);
    };

    struct LaidOutText {
        QStaticText text;
        QSizeF size; // as the style measures it, so that alignment comes out the same
    };
    void UseFont(const QFont& font) const;
    // Lays out a text not in the cache and keeps it.
    const LaidOutText& LayOut(const QString& text) const;

    mutable QHash<QString, LaidOutText> m_Texts;
    mutable QFont m_Font;             // the font m_Texts were laid out in
    mutable qreal m_nFontHeight = -1; // its line height
    mutable Composer m_Composer;
    mutable quint64 m_nComposed = 0;
};
