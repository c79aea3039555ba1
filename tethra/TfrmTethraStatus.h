// The hidden status window: a line per module port and per node, scrolled
// by pixels; closing it only hides it.
#pragma once

#include <QScrollBar>
#include <QWidget>
#include <vector>

#include "status.h"

class TfrmTethraStatus : public QWidget {
    Q_OBJECT
public:
    explicit TfrmTethraStatus(QWidget* parent = nullptr);

    // The lines to show and whether the relay runs; repaints when visible.
    void setStatus(std::vector<tethra::status_line> lines, bool running);
    const std::vector<tethra::status_line>& lines() const { return m_lines; }
    int scrollMaximum() const { return m_scroll->maximum(); }

    // "description" cut to 28 characters and "..." when longer than 30.
    static QString shownDescription(const std::string& utf8);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    std::vector<tethra::status_line> m_lines;
    bool m_running = true;
    QScrollBar* m_scroll;
};
