// Event popups on screen: sliding in at the corner, reporting clicks, sliding out and
// going, the bound on popups on screen with its waiting queue, and the end of the owner
// window.
//
// Most tests take the slide steps themselves (CPopupHostWnd::Step), one at a time and as many
// as they need; a few leave them to the step timers, so that those are seen to drive the
// slides too.
#include "mock/MockClock.h"
#include "popup/PanelFrame.h"
#include "popup/PopupHostWnd.h"
#include "popup/PopupManager.h"
#include "popup/PopupMsgWnd.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QScreen>
#include <QtTest>
#include <qdrawutil.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr int kWidth = 220;
constexpr int kHeight = 150;
// A step period no test lasts: the step timers never take a step of their own.
constexpr unsigned kSteppedByTheTest = 3'600'000;
// Slide steps a test takes at most while it waits for something; a popup leaves within
// 2 * kHeight + 1 steps of showing.
constexpr int kMaxSteps = 5000;

QString TextOf(quint64 seq) {
    return QStringLiteral("DVR(10.0.0.%1) in the Event(Motion) occurred.").arg(seq);
}

// An owner window with its popup manager, recording the clicks it hears about.
struct Owner {
    explicit Owner(int height = kHeight, std::function<QString(quint64)> text = TextOf,
                   unsigned stepMs = kSteppedByTheTest)
        : window(std::make_unique<QWidget>()) {
        manager = new CPopupManager(window.get(), std::move(text), window.get());
        CPopupManager::Style style;
        style.height = height;
        style.stepMs = stepMs;
        manager->SetStyle(style);
        QObject::connect(manager, &CPopupManager::clicked, manager, [this](quint64 seq) {
            clicks.push_back(seq);
            if (onClick)
                onClick(seq);
        });
    }

    QPointer<CPopupMsgWnd> Show(quint64 seq) {
        manager->ShowPopup(seq);
        return Find(seq);
    }
    QPointer<CPopupMsgWnd> Find(quint64 seq) const {
        for (CPopupMsgWnd* popup : manager->LivePopups()) {
            if (popup->Seq() == seq)
                return popup;
        }
        return nullptr;
    }

    // One slide step of every popup of this owner.
    void Step() const {
        std::vector<CPopupHostWnd*> hosts;
        for (CPopupMsgWnd* popup : manager->LivePopups()) {
            auto* host = qobject_cast<CPopupHostWnd*>(popup->parentWidget());
            if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
                hosts.push_back(host);
        }
        for (CPopupHostWnd* host : hosts)
            host->Step();
    }
    // Slide steps, each followed by a turn of the event loop (where waiting popups are let
    // in and finished ones deleted), until `done` holds. The steps taken, or -1 when it
    // never held.
    int SlideUntil(const std::function<bool()>& done) const {
        for (int steps = 0; steps <= kMaxSteps; ++steps) {
            if (done())
                return steps;
            Step();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return -1;
    }
    bool SlideUntilShown(const QPointer<CPopupMsgWnd>& popup) const {
        return SlideUntil(
                   [&] { return popup && popup->Animation().Phase() == PopupPhase::Shown; }) >= 0;
    }
    bool SlideUntilGone(const QPointer<CPopupMsgWnd>& popup) const {
        return SlideUntil([&] { return popup.isNull(); }) >= 0;
    }

    std::unique_ptr<QWidget> window;
    CPopupManager* manager = nullptr;
    std::vector<quint64> clicks;
    std::function<void(quint64)> onClick;
};

CPopupHostWnd* HostOf(const CPopupMsgWnd* popup) {
    return qobject_cast<CPopupHostWnd*>(popup->parentWidget());
}

// A click as the window system delivers it: to the host window at a point, from where Qt
// hands it to the topmost popup under that point.
void ClickHostAt(CPopupHostWnd* host, QPoint pos) {
    QVERIFY(host->windowHandle() != nullptr);
    QTest::mouseClick(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, pos);
}

} // namespace

class TestPopup : public QObject {
    Q_OBJECT

private slots:
    // One popup from arrival to its end: the window it lives in, its place at the corner
    // of the work area, the click report and the slide-out.
    void slidesInReportsAClickAndSlidesOut() {
        Owner owner;
        QPointer<CPopupMsgWnd> popup = owner.Show(7);
        QVERIFY(popup);
        QCOMPARE(popup->Text(), TextOf(7));
        QPointer<CPopupHostWnd> host = HostOf(popup);
        QVERIFY(host);

        // A frameless tool window of the main window that stays on top and never takes
        // the focus; not a Qt::Popup, which assistive technology would not see.
        QCOMPARE(host->parentWidget(), owner.window.get());
        QVERIFY(host->isWindow());
        QCOMPARE(host->windowType(), Qt::Tool);
        const Qt::WindowFlags flags = host->windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(host->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(popup->cursor().shape(), Qt::ArrowCursor);

        // The offscreen screen has no taskbar: bottom right, 10 pixels in from the right
        // and 5 pixels up from the bottom of the work area, growing upwards a pixel a step.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(popup->Placement(), EDGE_OTHER);
        auto placeAt = [&](int height) {
            return QRect(area.x() + area.width() - kWidth, area.y() + area.height() - height - 5,
                         kWidth - 10, height);
        };
        const QRect expected = placeAt(kHeight);
        QCOMPARE(owner.SlideUntil([&] { return popup->Animation().VisibleHeight() == 40; }), 40);
        QCOMPARE(QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()), placeAt(40));
        // The window has the full size from the start; its mask leaves what the popup covers.
        QCOMPARE(host->geometry(), expected);
        QCOMPARE(host->mask(), QRegion(popup->geometry()));
        QVERIFY(host->isVisible());

        // Full height at its last move; the step after it ends the slide-in.
        QCOMPARE(owner.SlideUntil([&] { return popup->Animation().Phase() == PopupPhase::Shown; }),
                 kHeight + 1 - 40);
        QCOMPARE(popup->Animation().Extent(), unsigned(kHeight + 1));
        QCOMPARE(QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()), expected);
        QCOMPARE(host->geometry(), expected);
        QVERIFY(host->isVisible());

        ClickHostAt(host, QPoint(100, 100));
        QCOMPARE(owner.clicks, std::vector<quint64>{7});
        QCOMPARE(popup->Animation().Phase(), PopupPhase::SlidingOut);

        // Further clicks while it leaves are reported too, and do not hold it up: it is gone
        // after as many steps as it took to come.
        const int stepsToLeave = 22; // from kHeight + 1 to kHeight - 21
        QCOMPARE(
            owner.SlideUntil([&] { return popup->Animation().VisibleHeight() < kHeight - 20; }),
            stepsToLeave);
        // The window keeps its size meanwhile; its mask leaves what the popup covers.
        QCOMPARE(host->geometry(), expected);
        QCOMPARE(host->mask(), QRegion(popup->geometry()));
        QCOMPARE(QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()), placeAt(kHeight - 21));
        QTest::mouseClick(popup, Qt::LeftButton);
        QCOMPARE(owner.clicks, (std::vector<quint64>{7, 7}));

        QCOMPARE(owner.SlideUntil([&] { return popup.isNull(); }), kHeight + 1 - stepsToLeave);
        QCOMPARE(owner.manager->LiveCount(), 0);
        QCOMPARE(owner.clicks, (std::vector<quint64>{7, 7}));
        // The corner's window stays for the next popup, out of sight.
        QVERIFY(host && !host->isVisible());
    }

    // The popup's frame, drawn from filled rectangles, is what qDrawWinPanel draws.
    void frameIsTheStandardPanel_data() {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("sunken");
        QTest::newRow("a popup, raised") << QRect(0, 0, 210, 150) << false;
        QTest::newRow("its inner frame, sunken") << QRect(2, 2, 206, 146) << true;
        QTest::newRow("a popup one step into its slide") << QRect(0, 0, 210, 3) << false;
        QTest::newRow("too small for the inner edges") << QRect(1, 1, 4, 9) << true;
        QTest::newRow("too small for any edge") << QRect(0, 0, 1, 5) << false;
    }
    void frameIsTheStandardPanel() {
        QFETCH(QRect, rect);
        QFETCH(bool, sunken);
        QPalette palette = QApplication::palette();
        // Colours of their own, so that an edge in the wrong one shows.
        palette.setColor(QPalette::Light, Qt::red);
        palette.setColor(QPalette::Midlight, Qt::green);
        palette.setColor(QPalette::Dark, Qt::blue);
        palette.setColor(QPalette::Shadow, Qt::yellow);
        auto draw = [&](auto paint) {
            QImage image(rect.right() + 3, rect.bottom() + 3, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            paint(painter);
            painter.end();
            return image;
        };
        const QImage expected =
            draw([&](QPainter& p) { qDrawWinPanel(&p, rect, palette, sunken); });
        QCOMPARE(draw([&](QPainter& p) { DrawPanelFrame(p, rect, palette, sunken); }), expected);
    }

    // The second press of a double click is not a second click: with autorun off it would
    // start the monitoring program twice.
    void doubleClickIsOneClick() {
        Owner owner;
        QPointer<CPopupMsgWnd> popup = owner.Show(5);
        QVERIFY(owner.SlideUntilShown(popup));
        // As the window system delivers a double click: press and release, then the second
        // press as a double-click event, then its release.
        QTest::mouseClick(popup, Qt::LeftButton);
        QTest::mouseDClick(popup, Qt::LeftButton);
        QCOMPARE(owner.clicks, std::vector<quint64>{5});
        QVERIFY(owner.SlideUntilGone(popup));
        QCOMPARE(owner.clicks, std::vector<quint64>{5});
    }

    // Only the left button clicks.
    void otherButtonsDoNotClick() {
        Owner owner;
        QPointer<CPopupMsgWnd> popup = owner.Show(6);
        QVERIFY(owner.SlideUntilShown(popup));
        QTest::mouseClick(popup, Qt::RightButton);
        QTest::mouseClick(popup, Qt::MiddleButton);
        QVERIFY(owner.clicks.empty());
        QCOMPARE(popup->Animation().Phase(), PopupPhase::Shown);
        QTest::mouseClick(popup, Qt::LeftButton, Qt::ControlModifier);
        QCOMPARE(owner.clicks, std::vector<quint64>{6});
    }

    // The stay period after the slide-in ends quietly: the popup stays, however long, until
    // it is clicked.
    void staysAfterItsStayPeriodUntilClicked() {
        CMockClock clock;
        Owner owner;
        // A stay that no real wait in a test reaches: only the clock ends it.
        CPopupManager::Style style = owner.manager->GetStyle();
        style.stayMs = 60'000;
        owner.manager->SetStyle(style);
        QPointer<CPopupMsgWnd> popup = owner.Show(8);
        QVERIFY(owner.SlideUntilShown(popup));
        QVERIFY(popup->Animation().IsStayRunning());

        clock.Advance(59'999);
        QTest::qWait(20); // its timer looks at the clock every millisecond meanwhile
        QVERIFY(popup->Animation().IsStayRunning());
        clock.Advance(1);
        QTRY_VERIFY(!popup->Animation().IsStayRunning());

        clock.Advance(24 * 3600 * 1000);
        QTest::qWait(20);
        for (int step = 0; step < 10; ++step)
            owner.Step();
        QVERIFY(popup);
        QCOMPARE(popup->Animation().Phase(), PopupPhase::Shown);
        QCOMPARE(popup->Animation().Extent(), unsigned(kHeight + 1));
        QVERIFY(popup->isVisible());
        QVERIFY(owner.clicks.empty());

        QTest::mouseClick(popup, Qt::LeftButton);
        QCOMPARE(owner.clicks, std::vector<quint64>{8});
        QVERIFY(owner.SlideUntilGone(popup));
    }

    // Popups at the same corner overlap; the newest is on top and takes the click. One
    // wholly under another is hidden (moving and painting it at every slide step is what
    // made a burst of popups slow) and shows again as soon as the one above it leaves.
    void newestPopupIsOnTopAndTakesTheClick() {
        Owner owner;
        QPointer<CPopupMsgWnd> older = owner.Show(1);
        QPointer<CPopupMsgWnd> newer = owner.Show(2);
        QCOMPARE(HostOf(older), HostOf(newer));
        CPopupHostWnd* host = HostOf(older);
        QVERIFY(owner.SlideUntilShown(newer));
        const QRect place = newer->geometry();
        QVERIFY(newer->isVisible());
        QVERIFY(older->isHidden());

        ClickHostAt(host, QPoint(50, 60));
        QCOMPARE(owner.clicks, std::vector<quint64>{2});
        QCOMPARE(older->Animation().Phase(), PopupPhase::Shown);
        QCOMPARE(owner.SlideUntil([&] { return older->isVisible(); }), 2);
        QCOMPARE(older->geometry(), place); // placed as it comes out from under
        QVERIFY(newer); // still sliding out, over the lower part of the older one

        QVERIFY(owner.SlideUntilGone(newer));
        QCOMPARE(host->grab().toImage(), older->grab().toImage()); // the older one, whole
        ClickHostAt(host, QPoint(50, 60));
        QCOMPARE(owner.clicks, (std::vector<quint64>{2, 1}));
        QVERIFY(owner.SlideUntilGone(older));
    }

    // Popups sliding in together, each under a newer one, make a staircase of edges. After
    // every slide step the window must hold what drawing them all whole gives: no pixel left
    // from an earlier step, also while a popup is too low for its inner edges, and while one
    // leaves from the middle.
    void aStaircaseOfSlidingPopupsLooksAsDrawnWhole() {
        Owner owner;
        QPointer<CPopupMsgWnd> first = owner.Show(1);
        QCOMPARE(owner.SlideUntil([&] { return first->Animation().VisibleHeight() == 12; }), 12);
        QPointer<CPopupMsgWnd> second = owner.Show(2);
        QCOMPARE(owner.SlideUntil([&] { return second->Animation().VisibleHeight() == 7; }), 7);
        QPointer<CPopupMsgWnd> third = owner.Show(3);
        CPopupHostWnd* host = HostOf(first);
        QScreen* screen = QGuiApplication::primaryScreen();

        // The window's pixels as last drawn and moved, and the same drawn whole now; only
        // what its mask shows counts.
        auto looksDrawnWhole = [&] {
            QCoreApplication::sendPostedEvents(); // the drawing of the last step
            const QRegion shown = host->mask().isEmpty() ? QRegion(host->rect()) : host->mask();
            QImage held =
                screen->grabWindow(host->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            QImage whole = host->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (held.size() != whole.size())
                return false;
            const QRegion hidden = QRegion(whole.rect()) - shown;
            for (QImage* image : {&held, &whole}) {
                QPainter blank(image);
                for (const QRect& r : hidden)
                    blank.fillRect(r, Qt::black);
            }
            return held == whole;
        };
        auto heightOf = [](const QPointer<CPopupMsgWnd>& popup) {
            return popup ? int(popup->Animation().VisibleHeight()) : -1;
        };
        // While all three slide in, the middle one is sent away when the newest is 30
        // pixels high: the oldest then shows more of itself at every step.
        int looked = 0;
        bool sentAway = false;
        while (second || third->Animation().Phase() == PopupPhase::SlidingIn) {
            QVERIFY2(looksDrawnWhole(), qPrintable(QStringLiteral("at heights %1, %2, %3")
                                                       .arg(heightOf(first))
                                                       .arg(heightOf(second))
                                                       .arg(heightOf(third))));
            ++looked;
            if (!sentAway && heightOf(third) >= 30) {
                QCOMPARE(second->Animation().Phase(), PopupPhase::SlidingIn);
                QVERIFY(first->isVisible() && second->isVisible() && third->isVisible());
                host->SlideOut(second);
                sentAway = true;
            }
            owner.Step();
        }
        QVERIFY(sentAway);
        QCOMPARE(looked, kHeight + 1); // every step of the newest one
        QVERIFY(looksDrawnWhole());
    }

    // A click while the popup still grows makes it leave from the height it has reached.
    void clickDuringSlideInLeavesFromTheCurrentHeight() {
        Owner owner(kHeight, TextOf, 1); // the step timers slide it, a millisecond a step
        QPointer<CPopupMsgWnd> popup = owner.Show(3);
        QTRY_VERIFY(popup->Animation().VisibleHeight() >= 20);
        QCOMPARE(popup->Animation().Phase(), PopupPhase::SlidingIn);

        QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
        const unsigned heightAtClick = popup->Animation().VisibleHeight();
        QVERIFY(heightAtClick < unsigned(kHeight));
        QCOMPARE(owner.clicks, std::vector<quint64>{3});

        unsigned last = heightAtClick;
        QElapsedTimer waited;
        waited.start();
        while (popup && waited.elapsed() < 10000) {
            const unsigned height = popup->Animation().VisibleHeight();
            QVERIFY2(height <= last, "the popup grew again after the click");
            last = height;
            QTest::qWait(1);
        }
        QVERIFY(popup.isNull());
    }

    // The popup's text is what assistive technology reads out.
    void accessibleNameIsTheText() {
        const QString text =
            QStringLiteral("DVR(192.168.0.10) in the Event(Signal Loss) occurred.");
        Owner owner(
            kHeight, [&](quint64) { return text; }, 1); // the step timers slide it
        QPointer<CPopupMsgWnd> popup = owner.Show(4);
        QTRY_VERIFY(popup->isVisible());

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(popup.data());
        QVERIFY(iface != nullptr);
        QCOMPARE(iface->text(QAccessible::Name), text);
        QAccessibleInterface* hostIface = QAccessible::queryAccessibleInterface(HostOf(popup));
        QVERIFY(hostIface != nullptr);
        QVERIFY(hostIface->indexOfChild(iface) >= 0);
        QVERIFY(!iface->state().invisible);

        QTest::mouseClick(popup, Qt::LeftButton);
        QTRY_VERIFY(popup.isNull());
    }

    // The waiting count is one line under the text area, centred, and changes nothing else.
    // Painted strip by strip, as a slide step paints the edge of a popup under newer ones,
    // the popup looks as it does painted whole.
    void drawsTheFooterUnderTheTextAndPaintsInStrips() {
        const QRect textRect(QPoint(5, 50), QPoint(215, 100));
        CPopupMsgWnd popup(TextOf(3), kWidth, kHeight, 4000, 10, textRect, 3);
        popup.resize(kWidth, kHeight);
        const QImage plain = popup.grab().toImage();
        popup.SetFooter(QStringLiteral("+12 waiting"));
        const QImage whole = popup.grab().toImage();

        // Inside the 4-pixel frame, below the text area (rows 54 to 103).
        const QRect footerArea(4, 104, kWidth - 8, kHeight - 4 - 104);
        int left = kWidth, right = -1;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (whole.pixel(x, y) == plain.pixel(x, y))
                    continue;
                QVERIFY2(footerArea.contains(x, y),
                         qPrintable(QStringLiteral("footer ink at %1,%2").arg(x).arg(y)));
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        QVERIFY(right > left);
        QVERIFY2(std::abs((left + right) - (footerArea.left() + footerArea.right())) <= 4,
                 qPrintable(QStringLiteral("footer ink from %1 to %2").arg(left).arg(right)));

        for (const int strip : {1, 7, 40}) {
            QImage pieces(whole.size(), whole.format());
            pieces.fill(Qt::magenta);
            for (int y = 0; y < kHeight; y += strip)
                popup.render(&pieces, QPoint(0, y), QRegion(0, y, kWidth, strip));
            QCOMPARE(pieces, whole);
        }
        popup.SetFooter(QString());
        QCOMPARE(popup.grab().toImage(), plain);
    }

    // The stripe of an event's severity, from the manager's source, is a band across the top
    // of the client area, far above the text: beside a popup without one, of the same text,
    // no other pixel differs, and the popups are of one size.
    void carriesTheStripeOfItsEventAboveTheText_data() {
        QTest::addColumn<QColor>("color");
        QTest::newRow("critical red") << QColor(230, 40, 40);
        QTest::newRow("alarm amber") << QColor(192, 136, 0);
    }

    void carriesTheStripeOfItsEventAboveTheText() {
        QFETCH(QColor, color);
        const auto text = [](quint64) {
            return QStringLiteral("DVR(10.4.0.8) in the Event(HDD Full) occurred.");
        };
        Owner owner(kHeight, text), other(kHeight, text);
        owner.manager->SetStripeSource(
            [color](quint64 seq) { return seq == 1 ? color : QColor(); });
        const QPointer<CPopupMsgWnd> striped = owner.Show(1);
        const QPointer<CPopupMsgWnd> plain = other.Show(2); // the same text, no stripe
        QVERIFY(striped && plain);
        QCOMPARE(striped->StripeColor(), color);
        QVERIFY(!plain->StripeColor().isValid());
        QVERIFY(owner.SlideUntilShown(striped));
        QVERIFY(other.SlideUntilShown(plain));
        QCOMPARE(striped->size(), plain->size());
        const QImage withStripe = striped->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage without = plain->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect band = striped->StripeArea();
        QVERIFY2(band.height() > 0 && band.bottom() < 54, "the text area starts at row 54");
        QCOMPARE(band.left(), 4); // inside the frame, across the client area
        QCOMPARE(band.right(), striped->width() - 5);
        for (int y = 0; y < withStripe.height(); ++y) {
            for (int x = 0; x < withStripe.width(); ++x) {
                if (band.contains(x, y))
                    QCOMPARE(QColor(withStripe.pixel(x, y)), color);
                else if (withStripe.pixel(x, y) != without.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("differs at %1,%2").arg(x).arg(y)));
            }
        }
    }

    // The DVR's name is one line right under the text, in the normal weight, centred and
    // within the client area; the text itself stays as it was, and the footer goes under the
    // name. A name too long for the line is cut short, never wrapped.
    void drawsTheNameLineUnderTheText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("one line") << QStringLiteral("DVR(10.0.0.1) occurred.")
                                  << QStringLiteral("Gate North");
        QTest::newRow("two lines")
            << TextOf(7) << QString::fromUtf8("\xeb\xb6\x81\xeb\xac\xb8 Gate");
        QTest::newRow("long name")
            << TextOf(8)
            << QStringLiteral("Warehouse loading dock camera, east side, second floor");
    }
    void drawsTheNameLineUnderTheText() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        const QRect textRect(QPoint(5, 50), QPoint(215, 100));
        CPopupMsgWnd popup(text, kWidth, kHeight, 4000, 10, textRect, 7);
        popup.resize(kWidth, kHeight);
        const QImage plain = popup.grab().toImage();
        const QRgb base = plain.pixel(kWidth / 2, 10);
        int textBottom = -1; // the text's lowest ink
        for (int y = 4; y < kHeight - 4; ++y)
            for (int x = 4; x < kWidth - 4; ++x)
                if (plain.pixel(x, y) != base)
                    textBottom = y;
        QVERIFY(textBottom > 0);

        popup.SetNameLine(name);
        QCOMPARE(popup.Text(), text);
        const QImage named = popup.grab().toImage();
        const QRect client(4, 4, kWidth - 8, kHeight - 8);
        QVERIFY(client.contains(popup.NameLineArea()));
        int top = kHeight, bottom = -1, left = kWidth, right = -1;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (named.pixel(x, y) == plain.pixel(x, y))
                    continue;
                QVERIFY2(popup.NameLineArea().contains(x, y),
                         qPrintable(QStringLiteral("name ink at %1,%2").arg(x).arg(y)));
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        QVERIFY2(
            top > textBottom,
            qPrintable(QStringLiteral("name from row %1, text to %2").arg(top).arg(textBottom)));
        QVERIFY(bottom - top <
                QFontMetrics(QFont(QStringLiteral("Arial"), 10), &popup).height()); // one line
        const QRect area = popup.NameLineArea();
        QVERIFY2(std::abs((left + right) - (area.left() + area.right())) <= 4,
                 qPrintable(QStringLiteral("name ink from %1 to %2").arg(left).arg(right)));

        popup.SetFooter(QStringLiteral("+3 waiting"));
        const QImage footed = popup.grab().toImage();
        int footerTop = kHeight;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (footed.pixel(x, y) != named.pixel(x, y))
                    footerTop = std::min(footerTop, y);
        QVERIFY2(footerTop > bottom && footerTop < kHeight - 4,
                 qPrintable(QStringLiteral("footer from row %1").arg(footerTop)));

        popup.SetFooter(QString());
        popup.SetNameLine(QString());
        QCOMPARE(popup.grab().toImage(), plain);
        QVERIFY(popup.NameLineArea().isEmpty());
    }

    // The text sits in the part of the text rectangle that shows (it reaches past the client
    // area's right edge), whole: no glyph is cut. While the mouse is on the popup, each line
    // is underlined under its own glyphs, wherever centring put them.
    void drawsTheTextWholeAndUnderlinedWhileHovered_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("four lines") << QStringLiteral("DVR(192.168.100.200) in the Event(Network "
                                                      "Login Failure) occurred. ")
                                           .repeated(4);
        QTest::newRow("short name") << QStringLiteral("DVR(10.4.0.8) in the Event() occurred.");
        QTest::newRow("long names")
            << QStringLiteral("DVR(192.168.100.200) in the Event(Network Login Failed) occurred.");
        QTest::newRow("HDD") << QStringLiteral("DVR(10.10.10.10) in the Event(HDD Hotswap "
                                               "Remove) occurred.");
        QTest::newRow("Korean") << QStringLiteral("DVR(10.4.0.8)에서 이벤트(Far Network Login "
                                                  "Failed)가 발생했습니다.");
    }
    void drawsTheTextWholeAndUnderlinedWhileHovered() {
        QFETCH(QString, text);
        Owner owner(kHeight, [&](quint64) { return text; });
        QPointer<CPopupMsgWnd> popup = owner.Show(5);
        QVERIFY(owner.SlideUntilShown(popup));

        const QImage normal = popup->grab().toImage();
        // The client area starts inside a 4-pixel frame; the text area is 210 x 50 there, and
        // reaches past the client area's right edge.
        const QRect client = popup->rect().adjusted(4, 4, -4, -4);
        const QRect textArea = QRect(5 + 4, 50 + 4, 210, 50) & client;
        QVERIFY(textArea.width() < 210);
        const QRgb base = popup->palette().color(QPalette::Base).rgb();
        const auto inked = [base](const QImage& image, const QRect& area) {
            int count = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    count += image.pixel(x, y) != base;
            return count;
        };
        const int inside = inked(normal, textArea);
        QVERIFY(inside > 0);
        QCOMPARE(inked(normal, client), inside); // nothing outside the text area

        // The same text drawn alone, with room around it: as much ink as in the popup, so
        // nothing of it was cut off at the edges.
        QStaticText alone(text);
        alone.setTextFormat(Qt::PlainText);
        alone.setTextWidth(textArea.width());
        QTextOption centred(Qt::AlignHCenter);
        centred.setWrapMode(QTextOption::WordWrap);
        alone.setTextOption(centred);
        QImage free(textArea.width() + 40, 200, QImage::Format_RGB32);
        free.fill(base);
        {
            QPainter painter(&free);
            painter.setPen(popup->palette().color(QPalette::Text));
            painter.setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
            painter.drawStaticText(QPointF(20, 0), alone);
        }
        // Only the text area's rows: what lies below them is left out by design.
        const int whole = inked(free, QRect(0, 0, free.width(), textArea.height()));
        QVERIFY2(
            whole == inside,
            qPrintable(
                QStringLiteral("%1 pixels of ink alone, %2 in the popup").arg(whole).arg(inside)));

        const QPointF at(50, 70);
        QEnterEvent enter(at, at, popup->mapToGlobal(at));
        QApplication::sendEvent(popup.data(), &enter);
        QVERIFY(popup->IsHovered());
        const QImage hovered = popup->grab().toImage();
        // Every pixel the hover adds lies on a row of underline, and each row of underline
        // runs from the first to the last glyph of the line above it (within two pixels).
        int underlined = 0;
        // The rows of a line's glyphs above its underline, without the line above's descenders.
        const int glyphRows =
            QFontMetrics(QFont(QStringLiteral("Arial"), 10, QFont::Bold)).ascent() - 1;
        for (int y = textArea.top(); y <= textArea.bottom(); ++y) {
            int from = INT_MAX, to = -1;
            for (int x = textArea.left(); x <= textArea.right(); ++x) {
                if (hovered.pixel(x, y) != normal.pixel(x, y)) {
                    from = std::min(from, x);
                    to = std::max(to, x);
                }
            }
            if (to < 0)
                continue;
            ++underlined;
            int glyphsFrom = INT_MAX, glyphsTo = -1;
            for (int gy = std::max(textArea.top(), y - glyphRows); gy <= y; ++gy)
                for (int x = textArea.left(); x <= textArea.right(); ++x)
                    if (normal.pixel(x, gy) != base) {
                        glyphsFrom = std::min(glyphsFrom, x);
                        glyphsTo = std::max(glyphsTo, x);
                    }
            QVERIFY2(std::abs(from - glyphsFrom) <= 2 && std::abs(to - glyphsTo) <= 2,
                     qPrintable(QStringLiteral("row %1: underline %2..%3, glyphs %4..%5")
                                    .arg(y)
                                    .arg(from)
                                    .arg(to)
                                    .arg(glyphsFrom)
                                    .arg(glyphsTo)));
        }
        QVERIFY(underlined > 0);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(popup.data(), &leave);
        QVERIFY(!popup->IsHovered());
        QCOMPARE(popup->grab().toImage(), normal);

        QTest::mouseClick(popup, Qt::LeftButton);
        QVERIFY(owner.SlideUntilGone(popup));
    }

    // An event no longer known gets no popup; a manager without an owner window gives its
    // popups a window of their own.
    void unknownEventsAndNoOwner() {
        Owner owner(20, [](quint64 seq) { return seq == 2 ? QString() : TextOf(seq); });
        QVERIFY(!owner.Show(2));
        QCOMPARE(owner.manager->LiveCount(), 0);

        CPopupManager ownerless(nullptr, TextOf);
        ownerless.ShowPopup(9);
        QCOMPARE(ownerless.LiveCount(), 1);
        QPointer<CPopupMsgWnd> popup = ownerless.LivePopups().front();
        QVERIFY(HostOf(popup)->parentWidget() == nullptr);
        QTest::mouseClick(popup, Qt::LeftButton);
        QTRY_VERIFY(popup.isNull());
    }

    // A listener that runs a nested event loop may see the popup finish meanwhile; the
    // popup goes once, after the listener has returned.
    void listenerWithNestedLoopOutlivesTheSlideOut() {
        Owner owner(20);
        QPointer<CPopupMsgWnd> popup = owner.Show(11);
        QVERIFY(owner.SlideUntilShown(popup));

        bool aliveAfterFinish = false;
        owner.onClick = [&](quint64) {
            if (owner.clicks.size() != 1)
                return;
            // Clicked again from inside the first report, like a second click reaching a
            // popup while a box is open.
            QTest::mouseClick(popup, Qt::LeftButton);
            QVERIFY(owner.SlideUntil([&] {
                return !popup || popup->Animation().Phase() == PopupPhase::Finished;
            }) >= 0);
            QTest::qWait(20);
            aliveAfterFinish = !popup.isNull();
        };
        QTest::mouseClick(popup, Qt::LeftButton);
        QVERIFY(aliveAfterFinish);
        QCOMPARE(owner.clicks, (std::vector<quint64>{11, 11}));
        QTRY_VERIFY(popup.isNull());
        QCOMPARE(owner.manager->LiveCount(), 0);
    }

    // At most 200 popups are on screen; the rest wait and come up, newest first, as
    // earlier ones are clicked away, each with its own event.
    void atMost200OnScreenTheRestWaitInOrder() {
        Owner owner(10);
        std::vector<QPointer<CPopupMsgWnd>> popups;
        for (quint64 seq = 1; seq <= 250; ++seq)
            popups.push_back(owner.Show(seq));

        QCOMPARE(owner.manager->LiveCount(), CPopupManager::kMaxLivePopups);
        QCOMPARE(owner.manager->WaitingCount(), 50);
        QVERIFY(popups[199]);
        QVERIFY(!popups[200]);
        QVERIFY(owner.SlideUntilShown(popups[199]));

        // While popups wait, the newest on screen says how many.
        QTRY_COMPARE(popups[199]->Footer(), QStringLiteral("+50 waiting"));
        QCOMPARE(popups[198]->Footer(), QString());

        // Places that come free go to the newest events first: a fresh alarm is never
        // stuck behind a flood.
        for (int i = 0; i < 30; ++i)
            QTest::mouseClick(popups[i], Qt::LeftButton);
        QVERIFY(owner.SlideUntil([&] { return owner.manager->WaitingCount() == 20; }) >= 0);
        QCOMPARE(owner.manager->LiveCount(), CPopupManager::kMaxLivePopups);
        for (quint64 seq = 201; seq <= 250; ++seq)
            QCOMPARE(owner.Find(seq).isNull(), seq <= 220);

        // The last popup let in is on top of the stack and carries the count.
        QPointer<CPopupMsgWnd> last = owner.Find(221);
        QVERIFY(owner.SlideUntilShown(last));
        QTRY_COMPARE(last->Footer(), QStringLiteral("+20 waiting"));
        QCOMPARE(popups[199]->Footer(), QString());
        ClickHostAt(HostOf(last), QPoint(20, 5));
        QCOMPARE(owner.clicks.back(), quint64(221));

        // Click the rest away; every event is reported exactly once. (Most of them lie under
        // others, hidden: the click is handed to each directly.)
        for (quint64 seq = 31; seq <= 250; ++seq) {
            if (seq == 221)
                continue;
            QPointer<CPopupMsgWnd> popup;
            QVERIFY(owner.SlideUntil([&] { return !(popup = owner.Find(seq)).isNull(); }) >= 0);
            QTest::mouseClick(popup, Qt::LeftButton);
        }
        QVERIFY(owner.SlideUntil([&] { return owner.manager->LiveCount() == 0; }) >= 0);
        QCOMPARE(owner.manager->WaitingCount(), 0);
        std::vector<quint64> sorted = owner.clicks;
        std::sort(sorted.begin(), sorted.end());
        std::vector<quint64> all(250);
        std::iota(all.begin(), all.end(), quint64(1));
        QCOMPARE(sorted, all);
    }

    // "Dismiss Popups": every popup slides out and the waiting ones are forgotten; new
    // events show again.
    void dismissAllEmptiesTheScreenAndTheQueue() {
        Owner owner(10);
        for (quint64 seq = 1; seq <= 230; ++seq)
            owner.Show(seq);
        QCOMPARE(owner.manager->WaitingCount(), 30);
        owner.manager->DismissAll();
        QCOMPARE(owner.manager->WaitingCount(), 0);
        QVERIFY(owner.SlideUntil([&] { return owner.manager->LiveCount() == 0; }) >= 0);
        QVERIFY(owner.clicks.empty());
        QVERIFY(owner.Show(231));
    }

    // The end of the main window takes its popups along, sliding, shown or waiting; the
    // popups of another window go on.
    void ownerDestroyedWithPopupsOnScreen() {
        auto owner = std::make_unique<Owner>(40);
        Owner other(40);
        std::vector<QPointer<CPopupMsgWnd>> popups;
        for (quint64 seq = 1; seq <= 210; ++seq)
            popups.push_back(owner->Show(seq));
        for (quint64 seq = 1001; seq <= 1005; ++seq)
            other.Show(seq);
        QCOMPARE(owner->manager->WaitingCount(), 10);

        QVERIFY(owner->SlideUntilShown(popups[0]));
        QTest::mouseClick(popups[0], Qt::LeftButton);
        QTest::mouseClick(popups[1], Qt::LeftButton);
        QVERIFY(owner->SlideUntil([&] {
            return owner->Find(210) && owner->Find(210)->Animation().VisibleHeight() > 0;
        }) >= 0);

        owner.reset();
        QVERIFY(std::all_of(popups.begin(), popups.end(), [](auto& p) { return p.isNull(); }));
        QCOMPARE(other.manager->LiveCount(), 5);
        for (quint64 seq = 1001; seq <= 1005; ++seq) {
            QPointer<CPopupMsgWnd> popup = other.Find(seq);
            QVERIFY(other.SlideUntilShown(popup));
            QTest::mouseClick(popup, Qt::LeftButton);
        }
        QVERIFY(other.SlideUntil([&] { return other.manager->LiveCount() == 0; }) >= 0);
        QCOMPARE(other.clicks, (std::vector<quint64>{1001, 1002, 1003, 1004, 1005}));
    }
};

QTEST_MAIN(TestPopup)
#include "tst_popup.moc"
