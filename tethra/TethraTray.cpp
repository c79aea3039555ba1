/*
 * Runs the relay service behind a notification-area icon whose menu, like the control socket,
 * sends every command through command(), which then brings the timer, status window and menu into
 * line with the answer. Socket commands arrive on another thread: start() queues them under a
 * lock, posts drainCommands() to this thread and waits up to two seconds for the answer. A 500 ms
 * timer copies the service's collected status into the window while the relay runs.
 */
#include "TethraTray.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <chrono>
#include <future>

namespace {

// The icon: a white rune on Bluetooth blue.
QIcon TrayIconImage() {
    // Drawn once into a 32-pixel transparent pixmap: a rounded square inset by 2 pixels, then the
    // rune as one white 2.5-pixel polyline through its six points.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 82, 155));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 2, 28, 28, 6, 6);
    p.setPen(QPen(Qt::white, 2.5));
    const QPointF rune[] = {{10, 10}, {22, 21}, {16, 27}, {16, 5}, {22, 11}, {10, 22}};
    p.drawPolyline(rune, 6);
    return QIcon(pixmap);
}

}  // namespace

// The callback given to the service quits the Qt event loop whenever the service calls it.
TethraTray::TethraTray(std::string configPath)
    : m_service(std::move(configPath), [] { QCoreApplication::quit(); }) {
    m_run =
        m_menu.addAction(QStringLiteral("Run Tethra"), this, [this] { command(tethra::cmd_run); });
    m_stop = m_menu.addAction(QStringLiteral("Stop Tethra"), this,
                              [this] { command(tethra::cmd_stop); });
    m_menu.addAction(QStringLiteral("Tethra status"), this, [this] {
        m_window.show();
        m_window.raise();
        m_window.activateWindow();
    });
    m_menu.addSeparator();
    m_menu.addAction(QStringLiteral("Exit"), this, [this] { command(tethra::cmd_exit); });
    // Ticks only after start() or a run answered 1; each tick calls refresh().
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &TethraTray::refresh);
    // Without a notification area (no desktop) the relay and the socket
    // still work; the icon appears where a desktop provides one.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon = std::make_unique<QSystemTrayIcon>(TrayIconImage());
        m_icon->setToolTip(QStringLiteral("Vorn Tethra"));
        m_icon->setContextMenu(&m_menu);
    }
}

TethraTray::~TethraTray() {
    shutdown();
}

bool TethraTray::start(std::string* error) {
    // The callback runs on the socket's thread and blocks it until the answer comes. The promise
    // is held by a shared pointer, so the user interface thread can still set it after a
    // two-second timeout has already returned 0.
    m_control =
        std::make_unique<tethra::control_socket>(tethra::control_socket_path(), [this](int number) {
            // The command runs on the user interface thread; a program that is
            // ending no longer answers.
            auto answer = std::make_shared<std::promise<int>>();
            auto result = answer->get_future();
            {
                std::lock_guard<std::mutex> hold(m_requestsLock);
                m_requests.push_back(Request{number, answer});
            }
            QMetaObject::invokeMethod(this, "drainCommands", Qt::QueuedConnection);
            return result.wait_for(std::chrono::seconds(2)) == std::future_status::ready
                       ? result.get()
                       : 0;
        });
    // When the socket cannot be opened the relay is never started, and the socket object is
    // dropped so shutdown() finds none.
    if (!m_control->open()) {
        if (error != nullptr) {
            *error = m_control->error();
        }
        m_control.reset();
        return false;
    }
    m_service.start();
    m_timer.start();
    updateMenu();
    if (m_icon) {
        m_icon->show();
    }
    return true;
}

// The destructor calls this again. The timer and icon stop and the socket is dropped before the
// service is shut down.
void TethraTray::shutdown() {
    m_timer.stop();
    if (m_icon) {
        m_icon->hide();
    }
    m_control.reset();
    m_service.shutdown();
}

// Only a run or stop that answers 1 changes the display. A run clears the lines and restarts the
// timer, and a stop keeps the last lines but marks them not running. Exit stops the timer whatever
// it answers.
int TethraTray::command(int number) {
    const int answer = m_service.command(number);
    if (number == tethra::cmd_run && answer == 1) {
        m_window.setStatus({}, true);
        m_timer.start();
    } else if (number == tethra::cmd_stop && answer == 1) {
        m_timer.stop();
        m_window.setStatus(m_window.lines(), false);
    } else if (number == tethra::cmd_exit) {
        m_timer.stop();
    }
    updateMenu();
    m_window.update();
    return answer;
}

// Takes one request at a time under the lock and runs it with the lock released, so the socket
// thread can queue more meanwhile. It returns once the queue is empty, so a later posted call for
// a request already drained does nothing.
void TethraTray::drainCommands() {
    for (;;) {
        Request request;
        {
            std::lock_guard<std::mutex> hold(m_requestsLock);
            if (m_requests.empty()) {
                return;
            }
            request = std::move(m_requests.front());
            m_requests.pop_front();
        }
        request.answer->set_value(command(request.number));
    }
}

void TethraTray::refresh() {
    m_window.setStatus(m_service.collect(), m_service.running());
}

void TethraTray::updateMenu() {
    m_run->setEnabled(!m_service.running());
    m_stop->setEnabled(m_service.running());
}
