// The COM ports present on this PC, one after the other.
//
// The ports are the COMn entries of the port directory whose target exists
// (a symlink to a vanished tty is no present device), in the order of their
// port numbers; the friendly text comes from the entry's COMn.info. Nothing
// is opened: the listing only reads the directory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CSerialPortEnumerator {
public:
    // Takes the listing of the port directory now. Never null; a missing or
    // unreadable directory gives an enumerator without devices.
    static std::unique_ptr<CSerialPortEnumerator> Open();

    // The next COM port: its name into portName, and, when asked for, its
    // friendly text into *friendlyName (left empty when the text with its
    // terminator needs more than friendlyNameSize bytes, as a too small
    // buffer would) and its device path into *instanceId. false when no port
    // is left (and on every call after that); the outputs are then untouched.
    bool Next(std::string& portName, std::string* friendlyName = nullptr,
              std::size_t friendlyNameSize = 0, std::string* instanceId = nullptr);

private:
    struct Device {
        std::string portName;
        std::string friendlyName;
        std::string instanceId;
    };

    CSerialPortEnumerator() = default;

    std::vector<Device> devices_;
    std::size_t nextIndex_ = 0;
};
