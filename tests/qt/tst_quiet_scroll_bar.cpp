// The event list's scroll bar skips a repaint only when the picture would not change: for
// each change of range or value, it is repainted exactly when a style could show it, and
// when it is not, a fresh rendering after the change is the one before it, pixel for pixel.
#include "TestSupport.h"
#include "ui/QuietScrollBar.h"

#include <QImage>
#include <QtTest>

namespace {

struct State {
    int maximum, pageStep, value;
};

struct Change {
    int paints = -1;      // for the change
    QImage before, after; // rendered afresh
};

// Shows the bar in `from`, then changes it to `to` as a list view does (range, then value).
Change ChangeShown(QScrollBar& bar, const State& from, const State& to) {
    Change change;
    bar.resize(16, 300);
    bar.setPageStep(from.pageStep);
    bar.setRange(0, from.maximum);
    bar.setValue(from.value);
    bar.show();
    if (!QTest::qWaitForWindowExposed(&bar))
        return change;
    QCoreApplication::processEvents();
    change.before = bar.grab().toImage();
    PaintCounter counter;
    bar.installEventFilter(&counter);
    bar.setPageStep(to.pageStep);
    bar.setRange(0, to.maximum);
    bar.setValue(to.value);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    bar.removeEventFilter(&counter);
    change.paints = counter.m_nPaints;
    change.after = bar.grab().toImage();
    return change;
}

} // namespace

Q_DECLARE_METATYPE(State)

class TestQuietScrollBar : public QObject {
    Q_OBJECT

private slots:
    void repaintsOnlyWhatWouldLookDifferent_data() {
        QTest::addColumn<State>("from");
        QTest::addColumn<State>("to");
        QTest::addColumn<bool>("repaint");
        QTest::newRow("a long list grows, following its end")
            << State{100'000, 30, 100'000} << State{100'500, 30, 100'500} << false;
        QTest::newRow("a long list grows, scrolled to its start")
            << State{100'000, 30, 0} << State{100'500, 30, 0} << false;
        QTest::newRow("a long list grows, scrolled part way")
            << State{100'000, 30, 50'000} << State{100'100, 30, 50'000} << false;
        QTest::newRow("a short list grows: the handle shrinks")
            << State{10, 30, 10} << State{20, 30, 20} << true;
        QTest::newRow("the list grows away from where it is scrolled: the handle moves")
            << State{100, 30, 50} << State{200, 30, 50} << true;
        QTest::newRow("the first rows beyond the view give the bar somewhere to go")
            << State{0, 30, 0} << State{1, 30, 1} << true;
        QTest::newRow("the last step to the end")
            << State{100'000, 30, 99'999} << State{100'000, 30, 100'000} << true;
    }

    void repaintsOnlyWhatWouldLookDifferent() {
        QFETCH(State, from);
        QFETCH(State, to);
        QFETCH(bool, repaint);

        // The same change repaints a standard bar: the counting sees paints.
        QScrollBar plain(Qt::Vertical);
        QVERIFY(ChangeShown(plain, from, to).paints > 0);

        CQuietScrollBar bar(Qt::Vertical);
        const Change change = ChangeShown(bar, from, to);
        QVERIFY(change.paints >= 0);
        QCOMPARE(change.paints > 0, repaint);
        if (!repaint)
            QCOMPARE(change.after, change.before);
    }
};

QTEST_MAIN(TestQuietScrollBar)
#include "tst_quiet_scroll_bar.moc"
