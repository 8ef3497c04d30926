// Event popups on screen: sliding in at the corner, reporting clicks to the owner window,
// sliding out and deleting themselves, the bound on popups on screen, and the end of the
// owner window.
#include "popup/PopupHostWnd.h"
#include "popup/PopupMsgWnd.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QScreen>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

namespace {

const QRect kTextRect(QPoint(5, 50), QPoint(215, 100));
constexpr int kWidth = 220;
constexpr int kHeight = 150;
constexpr unsigned kStayMs = 4000;
// Short steps keep the tests quick; the step count does not depend on the period.
constexpr unsigned kStepMs = 1;

// A main window that records the rows of the popup clicks it hears about.
class ClickRecorder : public QWidget, public IPopupClickReceiver {
public:
    void OnPopupClick(int row) override {
        rows.push_back(row);
        if (onClick)
            onClick(row);
    }

    std::vector<int> rows;
    std::function<void(int)> onClick;
};

QPointer<CPopupMsgWnd> ShowPopup(QWidget* owner, int row, int height = kHeight,
                                 const QString& text = QString()) {
    const QString shown =
        text.isEmpty() ? QStringLiteral("DVR(10.0.0.%1) in the Event(Motion) occurred.").arg(row)
                       : text;
    CPopupMsgWnd* popup =
        NewPopupMsgWnd(shown, kWidth, height, kStayMs, kStepMs, kTextRect, row, owner);
    QPointer<CPopupMsgWnd> tracked(popup);
    popup->ShowPopup();
    return tracked;
}

CPopupHostWnd* HostOf(const CPopupMsgWnd* popup) {
    return qobject_cast<CPopupHostWnd*>(popup->parentWidget());
}

// A click as the window system delivers it: to the host window at a point, from where Qt
// hands it to the topmost popup under that point.
void ClickHostAt(CPopupHostWnd* host, QPoint pos) {
    QVERIFY(host->windowHandle() != nullptr);
    QTest::mouseClick(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, pos);
}

bool IsGone(const std::vector<QPointer<CPopupMsgWnd>>& popups) {
    for (const auto& p : popups) {
        if (!p.isNull())
            return false;
    }
    return true;
}

} // namespace

class TestPopup : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        // Every test leaves no popup behind, live or waiting.
        QTRY_COMPARE(CPopupMsgWnd::LiveCount(), 0);
        QCOMPARE(CPopupMsgWnd::WaitingCount(), 0);
    }

    // One popup from arrival to deletion: the window it lives in, its place at the corner
    // of the work area, the click report and the slide-out.
    void slidesInReportsAClickAndSlidesOut() {
        ClickRecorder owner;
        QPointer<CPopupMsgWnd> popup = ShowPopup(&owner, 7);
        QVERIFY(popup);
        QPointer<CPopupHostWnd> host = HostOf(popup);
        QVERIFY(host);

        // A frameless tool window of the main window that stays on top and never takes
        // the focus; not a Qt::Popup, which assistive technology would not see.
        QCOMPARE(host->parentWidget(), &owner);
        QVERIFY(host->isWindow());
        QCOMPARE(host->windowType(), Qt::Tool);
        const Qt::WindowFlags flags = host->windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(host->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(popup->cursor().shape(), Qt::ArrowCursor);

        QTRY_COMPARE(popup->Animation().Phase(), PopupPhase::Shown);
        QCOMPARE(popup->Animation().Extent(), unsigned(kHeight + 1));

        // The offscreen screen has no taskbar: bottom right, 10 pixels in from the right
        // and 5 pixels up from the bottom of the work area.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(popup->Placement(), EDGE_OTHER);
        const QRect expected(area.x() + area.width() - kWidth,
                             area.y() + area.height() - kHeight - 5, kWidth - 10, kHeight);
        QCOMPARE(QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()), expected);
        QCOMPARE(host->geometry(), expected);
        QVERIFY(host->isVisible());

        ClickHostAt(host, QPoint(100, 100));
        QCOMPARE(owner.rows, std::vector<int>{7});
        QCOMPARE(popup->Animation().Phase(), PopupPhase::SlidingOut);

        // Further clicks while it leaves are reported too, and do not hold it up.
        QTRY_VERIFY(popup && popup->Animation().VisibleHeight() < kHeight - 20);
        QTest::mouseClick(popup, Qt::LeftButton);
        QCOMPARE(owner.rows, (std::vector<int>{7, 7}));

        QTRY_VERIFY(popup.isNull());
        QCOMPARE(CPopupMsgWnd::LiveCount(), 0);
        QCOMPARE(owner.rows, (std::vector<int>{7, 7}));
        // The window of the corner goes with its last popup.
        QTRY_VERIFY(host.isNull());
    }

    // Popups at the same corner overlap; the newest is on top and takes the click.
    void newestPopupIsOnTopAndTakesTheClick() {
        ClickRecorder owner;
        QPointer<CPopupMsgWnd> older = ShowPopup(&owner, 1);
        QPointer<CPopupMsgWnd> newer = ShowPopup(&owner, 2);
        QCOMPARE(HostOf(older), HostOf(newer));
        CPopupHostWnd* host = HostOf(older);
        QTRY_COMPARE(newer->Animation().Phase(), PopupPhase::Shown);
        QCOMPARE(older->geometry(), newer->geometry());

        ClickHostAt(host, QPoint(50, 60));
        QCOMPARE(owner.rows, std::vector<int>{2});
        QCOMPARE(older->Animation().Phase(), PopupPhase::Shown);

        QTRY_VERIFY(newer.isNull());
        ClickHostAt(host, QPoint(50, 60));
        QCOMPARE(owner.rows, (std::vector<int>{2, 1}));
        QTRY_VERIFY(older.isNull());
    }

    // A click while the popup still grows makes it leave from the height it has reached.
    void clickDuringSlideInLeavesFromTheCurrentHeight() {
        ClickRecorder owner;
        QPointer<CPopupMsgWnd> popup = ShowPopup(&owner, 3);
        QTRY_VERIFY(popup->Animation().VisibleHeight() >= 20);
        QCOMPARE(popup->Animation().Phase(), PopupPhase::SlidingIn);

        QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
        const unsigned heightAtClick = popup->Animation().VisibleHeight();
        QVERIFY(heightAtClick < unsigned(kHeight));
        QCOMPARE(owner.rows, std::vector<int>{3});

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
        ClickRecorder owner;
        const QString text =
            QStringLiteral("DVR(192.168.0.10) in the Event(Signal Loss) occurred.");
        QPointer<CPopupMsgWnd> popup = ShowPopup(&owner, 4, kHeight, text);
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

    // The text sits in the text rectangle only, and is underlined while the mouse is on
    // the popup.
    void drawsTheTextUnderlinedWhileHovered() {
        ClickRecorder owner;
        const QString longText = QStringLiteral("DVR(192.168.100.200) in the Event(Network "
                                                "Login Failure) occurred. ")
                                     .repeated(4);
        QPointer<CPopupMsgWnd> popup = ShowPopup(&owner, 5, kHeight, longText);
        QTRY_COMPARE(popup->Animation().Phase(), PopupPhase::Shown);

        const QImage normal = popup->grab().toImage();
        // The client area starts inside a 4-pixel frame; the text area is 210 x 50 there.
        const QRect textArea(5 + 4, 50 + 4, 210, 50);
        const QRect client = popup->rect().adjusted(4, 4, -4, -4);
        const QRgb base = popup->palette().color(QPalette::Base).rgb();
        int inked = 0;
        for (int y = client.top(); y <= client.bottom(); ++y) {
            for (int x = client.left(); x <= client.right(); ++x) {
                if (normal.pixel(x, y) == base)
                    continue;
                QVERIFY2(
                    textArea.contains(x, y),
                    qPrintable(QStringLiteral("ink outside the text area at %1,%2").arg(x).arg(y)));
                ++inked;
            }
        }
        QVERIFY(inked > 0);

        const QPointF inside(50, 70);
        QEnterEvent enter(inside, inside, popup->mapToGlobal(inside));
        QApplication::sendEvent(popup.data(), &enter);
        QVERIFY(popup->IsHovered());
        const QImage hovered = popup->grab().toImage();
        QVERIFY(hovered != normal);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(popup.data(), &leave);
        QVERIFY(!popup->IsHovered());
        QCOMPARE(popup->grab().toImage(), normal);

        QTest::mouseClick(popup, Qt::LeftButton);
        QTRY_VERIFY(popup.isNull());
    }

    // Popups come and go without taking the keyboard from the window the operator types in.
    // Without a receiver a click only sends the popup away; a popup without an owner gets
    // a window of its own.
    void clickWithoutReceiverOrOwner() {
        QWidget plainOwner;
        QPointer<CPopupMsgWnd> owned = ShowPopup(&plainOwner, 8, 20);
        QPointer<CPopupMsgWnd> ownerless = ShowPopup(nullptr, 9, 20);
        QPointer<CPopupHostWnd> ownerlessHost = HostOf(ownerless);
        QVERIFY(ownerlessHost);
        QVERIFY(ownerlessHost->parentWidget() == nullptr);
        QTRY_COMPARE(owned->Animation().Phase(), PopupPhase::Shown);
        QTRY_COMPARE(ownerless->Animation().Phase(), PopupPhase::Shown);

        QTest::mouseClick(owned, Qt::LeftButton);
        QTest::mouseClick(ownerless, Qt::LeftButton);
        QTRY_VERIFY(owned.isNull() && ownerless.isNull());
        QTRY_VERIFY(ownerlessHost.isNull());
    }

    // A receiver that runs a nested event loop may see the popup finish meanwhile; the
    // popup is deleted once, after the receiver has returned.
    void receiverWithNestedLoopOutlivesTheSlideOut() {
        ClickRecorder owner;
        QPointer<CPopupMsgWnd> popup = ShowPopup(&owner, 11, 20);
        QTRY_COMPARE(popup->Animation().Phase(), PopupPhase::Shown);

        bool aliveAfterFinish = false;
        owner.onClick = [&](int) {
            if (owner.rows.size() != 1)
                return;
            // Clicked again from inside the first report, like a second click reaching a
            // popup while a box is open.
            QTest::mouseClick(popup, Qt::LeftButton);
            QTRY_VERIFY(!popup || popup->Animation().Phase() == PopupPhase::Finished);
            QTest::qWait(20);
            aliveAfterFinish = !popup.isNull();
        };
        QTest::mouseClick(popup, Qt::LeftButton);
        QVERIFY(aliveAfterFinish);
        QCOMPARE(owner.rows, (std::vector<int>{11, 11}));
        QTRY_VERIFY(popup.isNull());
    }

    // At most kMaxLivePopups popups are on screen; the rest wait in arrival order and come
    // up as earlier ones are clicked away, each with its own row.
    void atMost200OnScreenTheRestWaitInOrder() {
        ClickRecorder owner;
        std::vector<QPointer<CPopupMsgWnd>> popups;
        for (int row = 0; row < 250; ++row)
            popups.push_back(ShowPopup(&owner, row, 10));

        QCOMPARE(CPopupMsgWnd::LiveCount(), CPopupMsgWnd::kMaxLivePopups);
        QCOMPARE(CPopupMsgWnd::WaitingCount(), 50);
        QVERIFY(!popups[199]->IsWaiting());
        QVERIFY(popups[200]->IsWaiting());
        QTRY_COMPARE(popups[199]->Animation().Phase(), PopupPhase::Shown);
        for (int row = 200; row < 250; ++row) {
            QVERIFY(popups[row]->isHidden());
            QCOMPARE(popups[row]->Animation().Phase(), PopupPhase::Idle);
        }

        for (int row = 0; row < 30; ++row)
            QTest::mouseClick(popups[row], Qt::LeftButton);
        QTRY_COMPARE(CPopupMsgWnd::WaitingCount(), 20);
        QCOMPARE(CPopupMsgWnd::LiveCount(), CPopupMsgWnd::kMaxLivePopups);
        for (int row = 200; row < 250; ++row)
            QCOMPARE(popups[row]->IsWaiting(), row >= 230);

        // The last popup let in is on top of the stack.
        QTRY_COMPARE(popups[229]->Animation().Phase(), PopupPhase::Shown);
        CPopupHostWnd* host = HostOf(popups[229]);
        int visible = 0;
        for (const auto& p : popups)
            visible += (p && p->isVisible()) ? 1 : 0;
        QCOMPARE(visible, CPopupMsgWnd::kMaxLivePopups);
        ClickHostAt(host, QPoint(20, 5));
        QCOMPARE(owner.rows.back(), 229);

        // Click the rest away; every row is reported exactly once.
        for (int row = 30; row < 250; ++row) {
            if (row == 229)
                continue;
            QTRY_VERIFY(popups[row] && !popups[row]->IsWaiting() && popups[row]->isVisible());
            QTest::mouseClick(popups[row], Qt::LeftButton);
        }
        QTRY_VERIFY(IsGone(popups));
        std::vector<int> sorted = owner.rows;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> all(250);
        std::iota(all.begin(), all.end(), 0);
        QCOMPARE(sorted, all);
    }

    // The end of the main window takes its popups along, sliding, shown or waiting, and
    // frees their places for the popups of another window.
    void ownerDestroyedWithPopupsOnScreen() {
        auto owner = std::make_unique<ClickRecorder>();
        ClickRecorder other;
        std::vector<QPointer<CPopupMsgWnd>> popups;
        for (int row = 0; row < 210; ++row)
            popups.push_back(ShowPopup(owner.get(), row, 40));
        std::vector<QPointer<CPopupMsgWnd>> otherPopups;
        for (int row = 0; row < 5; ++row)
            otherPopups.push_back(ShowPopup(&other, 1000 + row, 40));
        QCOMPARE(CPopupMsgWnd::WaitingCount(), 15);

        QTRY_COMPARE(popups[0]->Animation().Phase(), PopupPhase::Shown);
        QTest::mouseClick(popups[0], Qt::LeftButton);
        QTest::mouseClick(popups[1], Qt::LeftButton);
        QTRY_VERIFY(popups[2]->Animation().VisibleHeight() > 0);

        owner.reset();
        QVERIFY(IsGone(popups));
        QCOMPARE(CPopupMsgWnd::LiveCount(), 0);
        QTRY_COMPARE(CPopupMsgWnd::LiveCount(), 5);
        QCOMPARE(CPopupMsgWnd::WaitingCount(), 0);
        for (const auto& p : otherPopups) {
            QTRY_COMPARE(p->Animation().Phase(), PopupPhase::Shown);
            QTest::mouseClick(p, Qt::LeftButton);
        }
        QTRY_VERIFY(IsGone(otherPopups));
        QCOMPARE(other.rows, (std::vector<int>{1000, 1001, 1002, 1003, 1004}));
    }
};

QTEST_MAIN(TestPopup)
#include "tst_popup.moc"
