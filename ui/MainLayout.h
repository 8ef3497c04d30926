// Where the main window's controls go for a given client-area size. Nothing is
// clamped: a client area smaller than the margins gives negative sizes.
#pragma once

struct ControlRect {
    int x, y, width, height;
    bool operator==(const ControlRect&) const = default;
};

struct MainLayout {
    ControlRect tab, eventList, connectList, run, close;
};

constexpr MainLayout ComputeMainLayout(int clientWidth, int clientHeight) {
    const int cw = clientWidth, ch = clientHeight;
    const ControlRect list{10, 35, cw - 20, ch - 85};
    return MainLayout{
        {5, 5, cw - 10, ch - 50},     list, list, {cw - 210, ch - 30, 100, 25},
        {cw - 105, ch - 30, 100, 25},
    };
}
