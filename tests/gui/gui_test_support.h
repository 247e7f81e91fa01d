// The Qt application of the renderer's tests, on the offscreen platform,
// and where their screenshots go.
#pragma once

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "gui/renderer.h"

namespace guitest {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "test_gui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* a = new QApplication(argc, argv);  // lives as long as the process
        gui::UseDesignFont();
        return a;
    }();
    return *app;
}

// The folder beside the test results (the build folder's "screenshots").
inline std::string ScreenshotFolder() {
    const char* build = std::getenv("ALARMMON_BUILD_DIR");
    std::filesystem::path dir = std::filesystem::path(build ? build : ".") / "screenshots";
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Types text as key presses carrying it (QTest's key clicks take ASCII
// only).
inline void TypeText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Distinct colours of an image (a blank one has one or two).
inline size_t ColourCount(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    return colours.size();
}

}  // namespace guitest
