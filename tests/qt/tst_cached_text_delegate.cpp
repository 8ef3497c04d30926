// The list's cell painter that keeps laid-out texts, and puts the glyphs of numbers side by
// side without laying them out, must paint exactly what the standard one paints: a table is
// rendered with each and the images are compared pixel by pixel.
#include "ui/CachedTextDelegate.h"

#include <QImage>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QtTest>

class TestCachedTextDelegate : public QObject {
    Q_OBJECT

private slots:
    void paintsWhatTheStandardDelegatePaints_data() {
        QTest::addColumn<QString>("text");
        // 0 stands for no alignment of its own: the item is then left without one and the delegate
        // uses its default.
        QTest::addColumn<int>("alignment");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("alternating");
        QTest::addColumn<QFont>("font");
        QTest::addColumn<bool>("composed"); // its glyphs put side by side, not laid out
        const QFont listFont(QStringLiteral("Arial"), 10);
        QTest::newRow("a short text")
            << QStringLiteral("Motion Event") << 0 << false << false << QFont() << false;
        QTest::newRow("a selected row")
            << QStringLiteral("192.168.0.10") << 0 << true << false << QFont() << true;
        QTest::newRow("rows of alternating colours")
            << QStringLiteral("8080") << 0 << false << true << QFont() << true;
        // Digits alone are not enough to be composed: with this alignment the text is expected to
        // be laid out.
        QTest::newRow("a right-aligned number")
            << QStringLiteral("1234") << int(Qt::AlignRight | Qt::AlignVCenter) << false << false
            << QFont() << false;
        QTest::newRow("a text too wide for its cell, elided")
            << QStringLiteral("A very long piece of information that cannot fit") << 0 << false
            << false << QFont() << false;
        // 40 digits in a column 160 pixels wide have to be elided, and an elided number is
        // expected to be laid out too.
        QTest::newRow("a number too wide for its cell, elided")
            << QStringLiteral("1234567890").repeated(4) << 0 << false << false << QFont() << false;
        // The comma is what rules this one out. Rows with digits, dots, slashes, colons and a
        // space do expect composing.
        QTest::newRow("a number with a sign that is not put together")
            << QStringLiteral("12,5") << 0 << false << false << QFont() << false;
        QTest::newRow("non-Latin text")
            << QStringLiteral("움직임 감지") << 0 << false << false << QFont() << false;
        QTest::newRow("an empty cell") << QString() << 0 << false << false << QFont() << false;
        QTest::newRow("an empty cell of a selected row")
            << QString() << 0 << true << false << QFont() << false;
        // The event list's own font, whose line height is not a whole number of pixels.
        QTest::newRow("the event list's font")
            << QStringLiteral("Power On") << 0 << false << false << listFont << false;
        QTest::newRow("an event number in the event list's font")
            << QStringLiteral("110711") << 0 << false << false << listFont << true;
        QTest::newRow("a time in the event list's font")
            << QStringLiteral("2023/11/14 22:13:20") << 0 << false << false << listFont << true;
        QTest::newRow("an address in a selected row, in the event list's font")
            << QStringLiteral("10.0.0.7") << 0 << true << false << listFont << true;
    }
    void paintsWhatTheStandardDelegatePaints() {
        QFETCH(QString, text);
        QFETCH(int, alignment);
        QFETCH(bool, selected);
        QFETCH(bool, alternating);
        QFETCH(QFont, font);
        QFETCH(bool, composed);
        // Three rows let alternating colours show and give a selected row plain neighbours. All
        // six cells hold the same text.
        QStandardItemModel model(3, 2);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 2; ++column) {
                auto* item = new QStandardItem(text);
                if (alignment)
                    item->setTextAlignment(Qt::Alignment(alignment));
                // The model takes ownership of the item, so nothing here deletes it.
                model.setItem(row, column, item);
            }
        }
        QTableView view;
        view.setModel(&model);
        view.setFont(font);
        view.resize(360, 150);
        view.setColumnWidth(0, 160);
        view.setColumnWidth(1, 160);
        view.setAlternatingRowColors(alternating);
        // Selecting needs the model to be set already. Row 1 is the middle one.
        if (selected)
            view.selectRow(1);
        // Both delegates are drawn by the same view, with the same size, font and selection, so a
        // differing pixel can only come from the delegate. grab() paints the view without showing
        // it on screen.
        auto render = [&view](QAbstractItemDelegate* delegate) {
            view.setItemDelegate(delegate);
            return view.grab().toImage();
        };
        QStyledItemDelegate standard;
        CCachedTextDelegate cached;
        const QImage expected = render(&standard);
        const QImage first = render(&cached);
        const QImage again = render(&cached); // from the cache this time
        // The view does not own its delegates, and these are destroyed before it. They are
        // detached ahead of the comparisons because a failing QCOMPARE returns at once.
        view.setItemDelegate(nullptr);
        QCOMPARE(first, expected);
        // The first image covers texts being prepared, this one the same texts being reused; a
        // mistake in either shows separately.
        QCOMPARE(again, expected);
        // Equal images cannot tell which way a text was painted, so the counter is checked in both
        // directions: composing must happen where expected and must not happen elsewhere.
        QCOMPARE(cached.ComposedCount() > 0, composed);
    }
};

// Widgets need a full QApplication, so the main without a GUI would not do here.
QTEST_MAIN(TestCachedTextDelegate)
#include "tst_cached_text_delegate.moc"
