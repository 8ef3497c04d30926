// The list's cell painter that keeps laid-out texts must paint exactly what the standard
// one paints: a table is rendered with each and the images are compared pixel by pixel.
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
        QTest::addColumn<int>("alignment");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("alternating");
        QTest::addColumn<QFont>("font");
        QTest::newRow("a short text")
            << QStringLiteral("Motion Event") << 0 << false << false << QFont();
        QTest::newRow("a selected row")
            << QStringLiteral("192.168.0.10") << 0 << true << false << QFont();
        QTest::newRow("rows of alternating colours")
            << QStringLiteral("8080") << 0 << false << true << QFont();
        QTest::newRow("a right-aligned number")
            << QStringLiteral("1234") << int(Qt::AlignRight | Qt::AlignVCenter) << false << false
            << QFont();
        QTest::newRow("a text too wide for its cell, elided")
            << QStringLiteral("A very long piece of information that cannot fit") << 0 << false
            << false << QFont();
        QTest::newRow("non-Latin text")
            << QStringLiteral("움직임 감지") << 0 << false << false << QFont();
        QTest::newRow("an empty cell") << QString() << 0 << false << false << QFont();
        QTest::newRow("an empty cell of a selected row")
            << QString() << 0 << true << false << QFont();
        // The event list's own font, whose line height is not a whole number of pixels.
        QTest::newRow("the event list's font") << QStringLiteral("Power On") << 0 << false << false
                                               << QFont(QStringLiteral("Arial"), 10);
    }
    void paintsWhatTheStandardDelegatePaints() {
        QFETCH(QString, text);
        QFETCH(int, alignment);
        QFETCH(bool, selected);
        QFETCH(bool, alternating);
        QFETCH(QFont, font);
        QStandardItemModel model(3, 2);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 2; ++column) {
                auto* item = new QStandardItem(text);
                if (alignment)
                    item->setTextAlignment(Qt::Alignment(alignment));
                model.setItem(row, column, item);
            }
        }
        QTableView view;
        view.setModel(&model);
        view.setFont(font);
        view.resize(300, 150);
        view.setColumnWidth(0, 120);
        view.setColumnWidth(1, 120);
        view.setAlternatingRowColors(alternating);
        if (selected)
            view.selectRow(1);
        auto render = [&view](QAbstractItemDelegate* delegate) {
            view.setItemDelegate(delegate);
            return view.grab().toImage();
        };
        QStyledItemDelegate standard;
        CCachedTextDelegate cached;
        const QImage expected = render(&standard);
        const QImage first = render(&cached);
        const QImage again = render(&cached); // from the cache this time
        view.setItemDelegate(nullptr);
        QCOMPARE(first, expected);
        QCOMPARE(again, expected);
    }
};

QTEST_MAIN(TestCachedTextDelegate)
#include "tst_cached_text_delegate.moc"
