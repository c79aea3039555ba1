// The program around the relay: the notification-area icon and its menu,
// the status window refreshed every 500 ms, and the control socket whose
// commands run on this (the user interface) thread.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "TfrmTethraStatus.h"
#include "control_socket.h"
#include "tethra_service.h"

class TethraTray : public QObject {
    Q_OBJECT
public:
    explicit TethraTray(std::string configPath);
    ~TethraTray() override;

    // Starts the relay and serves the control socket; false when the socket
    // cannot be served.
    bool start(std::string* error);
    // Stops serving and ends the relay.
    void shutdown();

    // A command as the window message carried it; its answer.
    int command(int number);
    TfrmTethraStatus& statusWindow() { return m_window; }

    // Runs the commands the control socket queued.
    Q_INVOKABLE void drainCommands();

private:
    void refresh();
    void updateMenu();

    tethra::tethra_service m_service;
    TfrmTethraStatus m_window;
    QMenu m_menu;
    QAction* m_run;
    QAction* m_stop;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QTimer m_timer;
    std::unique_ptr<tethra::control_socket> m_control;
    // Commands from the socket's thread, answered here on this thread.
    struct Request {
        int number;
        std::shared_ptr<std::promise<int>> answer;
    };
    std::mutex m_requestsLock;
    std::deque<Request> m_requests;
};
