#include "ui/CachedTextDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

bool IsLatin1(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// Lays `layout` out as one line, as wide as it needs.
QTextLine LayOutOneLine(QTextLayout& layout) {
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(std::numeric_limits<int>::max() / 256);
    layout.endLayout();
    return line;
}

qreal LineHeight(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    return LayOutOneLine(layout).height();
}

// A text in which every sequence of three of the characters occurs (a de Bruijn sequence):
// laid out, it shows any way the font places one of them after the two before it.
QString EveryThreeInARow(QLatin1StringView characters) {
    const int k = static_cast<int>(characters.size());
    constexpr int n = 3;
    std::array<int, n + 1> a{};
    QString out;
    // Lyndon words of length dividing n, in lexicographic order, joined.
    auto extend = [&](auto& self, int t, int p) -> void {
        if (t > n) {
            if (n % p == 0) {
                for (int j = 1; j <= p; ++j)
                    out.append(characters[a[j]]);
            }
            return;
        }
        a[t] = a[t - p];
        self(self, t + 1, p);
        for (int j = a[t - p] + 1; j < k; ++j) {
            a[t] = j;
            self(self, t + 1, t);
        }
    };
    extend(extend, 1, 1);
    out.append(out.left(n - 1)); // the sequences that wrap around
    return out;
}

// The glyph run of `text` laid out on one line in `font`; none when another font stands in
// for some of it or some of it was joined.
std::optional<QGlyphRun> LaidOutRun(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    LayOutOneLine(layout);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs.front().glyphIndexes().size() != text.size() ||
        runs.front().positions().size() != text.size())
        return std::nullopt;
    return runs.front();
}

} // namespace

void CCachedTextDelegate::Composer::Prepare(const QFont& forFont) {
    usable = false;
    places.fill(-1);
    const QLatin1StringView characters(kCharacters);
    for (int i = 0; i < kCount; ++i)
        places[static_cast<unsigned char>(characters[i].toLatin1())] = static_cast<qint8>(i);

    // Every ordered pair side by side, laid out once, gives each character's glyph and how
    // far the font moves each one from the one before it beyond that one's advance
    // (kerning).
    QString pairs;
    for (QChar a : characters) {
        for (QChar b : characters)
            pairs.append(a).append(b);
    }
    const std::optional<QGlyphRun> laid = LaidOutRun(pairs, forFont);
    if (!laid)
        return;
    font = laid->rawFont();
    for (int i = 0; i < kCount; ++i) {
        const QList<quint32> glyph = font.glyphIndexesForString(QString(characters[i]));
        if (glyph.size() != 1 || glyph.front() == 0)
            return;
        glyphs[i] = glyph.front();
        advances[i] = font.advancesForGlyphIndexes(glyph).front().x();
    }
    const QList<quint32> laidGlyphs = laid->glyphIndexes();
    const QList<QPointF> laidPositions = laid->positions();
    origin = laidPositions.front().x();
    baseline = laidPositions.front().y();
    std::array<std::array<bool, kCount>, kCount> known{};
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const int c = places[pairs[i].toLatin1()];
        if (laidGlyphs[i] != glyphs[c] || laidPositions[i].y() != baseline)
            return;
        if (i == 0)
            continue;
        const int before = places[pairs[i - 1].toLatin1()];
        // Positions and advances are whole 64ths of a pixel: the differences are exact.
        const qreal kern = laidPositions[i].x() - laidPositions[i - 1].x() - advances[before];
        if (known[before][c] && kerning[before][c] != kern)
            return;
        known[before][c] = true;
        kerning[before][c] = kern;
    }

    // The pairs alone cannot show a glyph placed by the two before it: every three in a row,
    // laid out, must come out where the advances and pair kerning put them.
    const QString threes = EveryThreeInARow(characters);
    const std::optional<QGlyphRun> check = LaidOutRun(threes, forFont);
    if (!check)
        return;
    const QList<quint32> checkGlyphs = check->glyphIndexes();
    const QList<QPointF> checkPositions = check->positions();
    qreal x = origin;
    for (qsizetype i = 0; i < threes.size(); ++i) {
        const int c = places[threes[i].toLatin1()];
        if (i > 0) {
            const int before = places[threes[i - 1].toLatin1()];
            x += advances[before] + kerning[before][c];
        }
        if (checkGlyphs[i] != glyphs[c] || checkPositions[i] != QPointF(x, baseline))
            return;
    }
    run.setRawFont(font);
    usable = true;
}

bool CCachedTextDelegate::Composer::Compose(const QString& text, qreal& width) {
    if (!usable || text.size() > kLongest)
        return false;
    qreal x = origin;
    int before = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t code = text[i].unicode();
        const int c = code < places.size() ? places[code] : -1;
        if (c < 0)
            return false;
        if (before >= 0)
            x += advances[before] + kerning[before][c];
        runGlyphs[i] = glyphs[c];
        runPositions[i] = QPointF(x, baseline);
        before = c;
    }
    if (before >= 0)
        x += advances[before];
    run.setRawData(runGlyphs.data(), runPositions.data(), static_cast<int>(text.size()));
    width = x - origin;
    return true;
}

void CCachedTextDelegate::UseFont(const QFont& font) const {
    if (font == m_Font && m_nFontHeight >= 0)
        return;
    m_Texts.clear();
    m_Font = font;
    m_nFontHeight = LineHeight(QStringLiteral("x"), font); // rounded as a laid-out line is
    m_Composer.Prepare(font);
}

const CCachedTextDelegate::LaidOutText& CCachedTextDelegate::LayOut(const QString& text) const {
    if (m_Texts.size() >= kMostTexts)
        m_Texts.clear();
    LaidOutText laidOut{QStaticText(text), {}};
    laidOut.text.setTextFormat(Qt::PlainText);
    laidOut.text.prepare(QTransform(), m_Font);
    // The static text has laid the line out already: its width is the line's natural
    // width. The line's height without leading, as the style measures it, is the font's
    // unless another font stands in for some of the characters.
    laidOut.size = QSizeF(laidOut.text.size().width(),
                          IsLatin1(text) ? m_nFontHeight : LineHeight(text, m_Font));
    return *m_Texts.insert(text, laidOut);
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
    // A text laid out before is drawn as it was. A new one of digits and signs is put
    // together from its glyphs and not kept: the event numbers, new in every row, would only
    // push the texts that repeat out of the cache. Any other text is laid out and kept.
    const LaidOutText* laidOut = nullptr;
    bool composed = false;
    QSizeF size;
    if (plain) {
        UseFont(opt.font);
        const auto known = m_Texts.constFind(opt.text);
        qreal width = 0;
        if (known != m_Texts.cend())
            laidOut = &*known;
        else if (m_Composer.Compose(opt.text, width))
            composed = true;
        else
            laidOut = &LayOut(opt.text);
        size = composed ? QSizeF(width, m_nFontHeight) : laidOut->size;
    }
    if ((!laidOut && !composed) || size.width() > textRect.width()) {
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
    painter->setPen(opt.palette.color(
        group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    const QRect at =
        QStyle::alignedRect(opt.direction, opt.displayAlignment, size.toSize(), textRect);
    if (composed) {
        // The glyph run carries its font: the painter's is not looked at.
        painter->drawGlyphRun(at.topLeft(), m_Composer.run);
        ++m_nComposed;
    } else {
        const QFont font = painter->font();
        painter->setFont(opt.font);
        painter->drawStaticText(at.topLeft(), laidOut->text);
        painter->setFont(font);
    }
    painter->setPen(pen);
}
