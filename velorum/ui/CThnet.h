// Start and stop of the Bluetooth multiplexer tethra around a scan, when the
// configuration's TethraFlag is 1. The multiplexer is the executable "tethra"
// in the installation folder (VORN_TETHRA_EXE overrides the path).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// The one name the multiplexer is started as and looked for by.
inline constexpr char kTethraExecutableName[] = "tethra";

// Process id of the first live process whose name equals the argument
// exactly (letter case counts); 0 when there is none.
pid_t FindProcessIdByName(const std::string& name);
bool IsProcessRunning(const std::string& name);

// Asks the tethra that serves the control socket to exit. True when the
// request was delivered and acknowledged.
bool RequestTethraExit(const std::string& socketPath);

class CThnet {
public:
    struct TSettings {
        int tethraFlag = 0;
        std::string executable;     // path of tethra
        std::string controlSocket;  // tethra's control socket
        // How long a stop waits for tethra to end after each request.
        int exitWaitMs = 3000;
    };

    // From the program configuration and the installation folder.
    CThnet();
    explicit CThnet(TSettings settings);

    // True when nothing had to be done, tethra already runs, it is not
    // installed, or it was started; false when starting it failed.
    bool StartMultiplexer();
    // True when nothing had to be done or tethra has ended; false when no
    // tethra of ours runs or it could not be ended.
    bool StopMultiplexer();

    const TSettings& Settings() const { return m_settings; }
    // Replaces the exit request (tests drive their own socket).
    std::function<bool(const std::string&)> requestExit = RequestTethraExit;

    static std::string DefaultExecutable();
    static std::string DefaultControlSocket();

private:
    // A live tethra that is the configured executable or one we started.
    pid_t FindOwnTethra() const;
    bool WaitForEnd(pid_t pid, int ms) const;

    TSettings m_settings;
};
