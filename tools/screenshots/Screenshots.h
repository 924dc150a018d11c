#pragma once
// Registering a window or widget state for the screenshot program:
//
//     // tools/screenshots/myarea.cpp
//     #include "Screenshots.h"
//     ZOLVANE_SCREENSHOT("myarea", "empty") { return new MyWindow; }
//
// The program builds each state once in light and once in dark appearance,
// shows it, lets the event loop settle and writes
// <area>-<state>-<light|dark>.png. A factory that returns nullptr, or a state
// that cannot be drawn, fails the run. The program owns (and deletes) what a
// factory returns. Registrations live in this program's own files, so the
// linker keeps every one.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace Screenshots {

using Factory = std::function<QWidget*()>;

struct State {
    std::string area;
    std::string state;
    Factory make;
};

std::vector<State>& registry();

struct Registrar {
    Registrar(const char* area, const char* state, Factory make) {
        registry().push_back({area, state, std::move(make)});
    }
};

// Runs the event loop for a while (states that finish building later).
void settle(int ms = 50);

}  // namespace Screenshots

#define ZOLVANE_SCREENSHOT_CONCAT2(a, b) a##b
#define ZOLVANE_SCREENSHOT_CONCAT(a, b) ZOLVANE_SCREENSHOT_CONCAT2(a, b)
#define ZOLVANE_SCREENSHOT(area, state)                                                                           \
    static QWidget* ZOLVANE_SCREENSHOT_CONCAT(zolvaneScreenshot_, __LINE__)();                                    \
    static const ::Screenshots::Registrar ZOLVANE_SCREENSHOT_CONCAT(zolvaneScreenshotRegistrar_, __LINE__)(        \
        area, state, &ZOLVANE_SCREENSHOT_CONCAT(zolvaneScreenshot_, __LINE__));                                   \
    static QWidget* ZOLVANE_SCREENSHOT_CONCAT(zolvaneScreenshot_, __LINE__)()
