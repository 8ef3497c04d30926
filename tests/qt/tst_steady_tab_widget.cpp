// Retitling a tab repaints the tab widget (its pane, beneath the event list) only when the
// tab bar needs another size, and the tabs end up laid out as a standard widget lays them out.
#include "TestSupport.h"
#include "ui/SteadyTabWidget.h"

#include <QTabBar>
#include <QtTest>

namespace {

struct Window {
    explicit Window(QTabWidget* tabs) : tabs(tabs) {
        top.resize(400, 300);
        tabs->setParent(&top);
        tabs->setGeometry(0, 0, 400, 300);
        tabs->addTab(new QWidget, QStringLiteral("List"));
        tabs->addTab(new QWidget, QStringLiteral("Connections"));
    }
    QWidget top;
    QTabWidget* tabs;
};

// How often the tab widget paints more than its tab bar when its first tab is retitled.
int PaintsForRetitle(Window& w, const QString& from, const QString& to) {
    w.tabs->setTabText(0, from);
    w.top.show();
    if (!QTest::qWaitForWindowExposed(&w.top))
        return -1;
    QCoreApplication::processEvents();
    // The tab bar is drawn over its parent, which paints the strip beneath it each time.
    PaintCounter counter(QRect(0, 0, w.tabs->width(), w.tabs->tabBar()->geometry().bottom() + 1));
    w.tabs->installEventFilter(&counter);
    if (auto* steady = qobject_cast<CSteadyTabWidget*>(w.tabs))
        steady->Retitle(0, to);
    else
        w.tabs->setTabText(0, to);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    w.tabs->removeEventFilter(&counter);
    return counter.m_nPaints;
}

} // namespace

class TestSteadyTabWidget : public QObject {
    Q_OBJECT

private slots:
    void retitleRepaintsOnlyWhenTheTabChangesSize_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("repaint");
        QTest::newRow("a count of as many digits") << "List (11)"
                                                   << "List (12)" << false;
        QTest::newRow("a count of one digit more") << "List (99)"
                                                   << "List (100)" << true;
        QTest::newRow("the count goes") << "List (5)"
                                        << "List" << true;
    }

    void retitleRepaintsOnlyWhenTheTabChangesSize() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, repaint);

        // A standard tab widget repaints it every time: the counting sees paints.
        Window plain(new QTabWidget);
        QVERIFY(PaintsForRetitle(plain, from, to) > 0);

        Window steady(new CSteadyTabWidget);
        const int paints = PaintsForRetitle(steady, from, to);
        QVERIFY(paints >= 0);
        QCOMPARE(paints > 0, repaint);
        // Laid out as the standard one is, whether or not it laid itself out again.
        QCOMPARE(steady.tabs->tabBar()->geometry(), plain.tabs->tabBar()->geometry());
        for (int i = 0; i < 2; ++i)
            QCOMPARE(steady.tabs->tabBar()->tabRect(i), plain.tabs->tabBar()->tabRect(i));
        QCOMPARE(steady.tabs->tabText(0), to);
    }
};

QTEST_MAIN(TestSteadyTabWidget)
#include "tst_steady_tab_widget.moc"
