#pragma once

#include <QScrollBar>

#include <optional>

// A scroll bar that repaints when what it shows changes, not at every change of its range.
// The event list's bar gets a new range with every batch of rows; once the list is long the
// handle has its least size and stays at the end (or wherever the operator left it), so
// the bar looks the same and repainting it was a tenth of the window's work under load.
// What a style paints from the range is the handle's place and size and whether the bar
// is at either end or has nowhere to go: those are compared with what was painted last,
// once the view has set both the range and the value.
class CQuietScrollBar : public QScrollBar {
    Q_OBJECT
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QRect handle;
        bool atMinimum, atMaximum, nowhereToGo;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const;

    std::optional<Look> m_Painted; // as the last paint of the whole bar left it
    bool m_bCheckPosted = false;
};
