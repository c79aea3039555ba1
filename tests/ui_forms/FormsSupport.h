// Helpers of the window tests: a temporary folder, a registry root of its
// own, modal boxes answered from a timer, screenshots.
#pragma once

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vorn-uiforms-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// Writes HKEY_LOCAL_MACHINE of a registry root of its own.
inline void WriteMachineHive(const std::string& root, const std::string& body) {
    setenv("VORN_REGISTRY_ROOT", root.c_str(), 1);
    std::ofstream(root + "/machine.reg") << "Windows Registry Editor Version 5.00\r\n\r\n" << body;
}

// Runs the action on the modal widget of type T as soon as it is up.
template <typename T>
void WhenModal(std::function<void(T*)> action) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

inline void SaveScreenshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(VORN_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}
