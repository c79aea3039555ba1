// What the controller does with the module's lines: the replies to LIST and
// CALL, and the events of links made, offered and lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tethra {

class iwrap_port;

// "CALL 00:11:22:33:44:55 1101 RFCOMM": a serial-port-profile link.
std::string call_command(std::uint64_t uid);

class handler_base {
public:
    explicit handler_base(iwrap_port* owner) : port(owner) {}
    virtual ~handler_base() = default;

    // True when the line was for this handler; done set when it needs no
    // further line.
    virtual bool handle(std::string_view line, bool& done) = 0;
    // The module did not answer within the controller's reply time-out.
    virtual void on_timeout() {}

protected:
    void log(const std::string& text) const;
    bool is_active(std::uint64_t uid) const;

    iwrap_port* port;
};

class handler_list final : public handler_base {
public:
    using handler_base::handler_base;
    bool handle(std::string_view line, bool& done) override;
    // Lists again after the redial pause: without a complete list no device
    // would ever be called.
    void on_timeout() override;

private:
    std::uint32_t expected_ = 0;
    std::uint32_t seen_ = 0;
};

class handler_call final : public handler_base {
public:
    handler_call(iwrap_port* owner, std::uint64_t uid) : handler_base(owner), uid_(uid) {}
    bool handle(std::string_view line, bool& done) override;
    // Calls the device again after the redial pause: nothing else would.
    void on_timeout() override;

private:
    std::uint64_t uid_;
};

class handler_events final : public handler_base {
public:
    using handler_base::handler_base;
    bool handle(std::string_view line, bool& done) override;
};

}  // namespace tethra
