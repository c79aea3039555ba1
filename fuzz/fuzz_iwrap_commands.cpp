// The module's byte stream on the command path: frames split off the stream
// as the module port's reader splits them, decoded by the multiplexer port
// and routed as the hub routes them, and the command link's lines handed to the controller (the
// LIST and CALL reply handlers and the event handler), with three
// configured nodes in the link table behind them. The controller's clock
// moves a second per frame, so calls fall due and replies time out.
// After every frame every line must be settled (routing never waits on the
// controller), and the link table must hold only what the module can say.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "address.h"
#include "cmux.h"
#include "control_port.h"
#include "iwrap_frame.h"
#include "iwrap_port.h"

namespace {

using namespace std::chrono_literals;

class discard_log final : public tethra::logger_func {
public:
    discard_log() : logger_func(tethra::log_full) {}

protected:
    void write(std::uint32_t, const char*, int) override {}
};

// A node's port: takes what is routed to it.
class node_sink final : public tethra::single_port {
public:
    explicit node_sink(tethra::hub& owner) : single_port(owner, "node") {}
    bool receive(tethra::packet& data) override {
        data.clear();
        return true;
    }
    bool send(tethra::packet&) override { return true; }
};

class fuzz_hub final : public tethra::cmux {
public:
    fuzz_hub() : cmux(std::make_shared<discard_log>()) {}
    bool configure() override { return true; }
};

constexpr std::uint64_t kNodes[] = {0x001122334455ull, 0x00AABBCCDDEEull, 0x00AABBCCDDEFull};

struct relay {
    relay() {
        std::string folder =
            (std::filesystem::temp_directory_path() / "fuzz-iwrap-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        // The module's port is not there: the port stays closed, as wanted.
        setenv("VORN_PORTS_DIR", folder.c_str(), 1);
        auto carrier = std::make_unique<tethra::iwrap_port>(
            hub, tethra::serial_settings{"COM93", 115200, 100, 0}, nullptr);
        module = carrier.get();
        module->devices = {{kNodes[0], true}, {kNodes[1], true}, {kNodes[2], false}};
        hub.attach(std::move(carrier));
        for (const std::uint64_t uid : kNodes) {
            module->links.add(uid);
            hub.attach(std::make_unique<node_sink>(hub), module, uid);
        }
        hub.visit_ports([this](tethra::port& p) {
            if (auto* c = dynamic_cast<tethra::control_port*>(&p)) {
                control = c;
            }
        });
    }

    fuzz_hub hub;
    tethra::iwrap_port* module = nullptr;
    tethra::control_port* control = nullptr;
};

relay& Relay() {
    static relay r;
    return r;
}

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// What the controller sent goes out through the module's frame encoder.
void SendCommands(relay& r) {
    for (tethra::packet text = r.module->to_module.pop(); !text.empty();
         text = r.module->to_module.pop()) {
        Check(r.module->encode(text, tethra::command_uid) && tethra::frame_valid(text));
    }
}

// What the link table must say whatever the module sends: device links are
// the module's 0 to 6 and map only to configured nodes, and the command link
// is never lost. (A module that contradicts itself, a RING on a link it gave
// to a call, can leave a device's link and the link's device apart, as the
// table keeps an existing mapping; that is not checked.)
void CheckLinks(const relay& r) {
    const tethra::link_table& links = r.module->links;
    for (const std::uint64_t uid : kNodes) {
        const std::int32_t link = links.link_of(uid);
        Check(link >= -1 && link <= 6);
    }
    for (std::uint32_t link = 0; link <= 6; ++link) {
        const std::uint64_t uid = links.uid_of(link);
        Check(uid == 0 || std::find(std::begin(kNodes), std::end(kNodes), uid) != std::end(kNodes));
    }
    Check(links.link_of(tethra::command_uid) == 255 && links.uid_of(255) == tethra::command_uid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    relay& r = Relay();
    tethra::iwrap_port& module = *r.module;
    // The controller as it starts: an empty schedule but the first LIST.
    module.from_module.clear();
    module.to_module.clear();
    module.commands.clear();
    module.links.reset();
    module.links.open_command_link();
    module.commands.schedule(tethra::command{
        "LIST", std::make_unique<tethra::handler_list>(&module), tethra::schedule_now()});
    tethra::controller_state state(&module);
    std::int64_t now = tethra::schedule_now();
    module.send_due_command(state, now);
    SendCommands(r);

    std::size_t at = 0;
    while (at < size) {
        // As the reader: skip to a start byte, take the header and the
        // length + 1 bytes after it; bytes that never came read as 0xCC.
        while (at < size && data[at] != tethra::frame_start) {
            ++at;
        }
        if (size - at < 4) {
            break;
        }
        // A frame cut short by the end of the stream: the reader fills it
        // with 0xCC, whose check byte fits link 0x33 only, never one in use.
        const std::size_t length = static_cast<std::size_t>(data[at + 2]) * 256 + data[at + 3];
        if (size - at < length + 5) {
            break;
        }
        tethra::packet frame(data + at, data + at + length + 5);
        at += length + 5;

        // As the hub routes it: to the control port or the link's node.
        const std::uint64_t uid = module.decode(frame);
        if (uid == tethra::command_uid) {
            r.control->send(frame);
        } else if (uid != 0) {
            Check(module.bound_ports.contains(uid));
            // The node answers on its link, which must be connected.
            if (!frame.empty()) {
                const bool carried = module.encode(frame, uid);
                Check(carried == (module.links.link_of(uid) >= 0));
                Check(!carried || tethra::frame_valid(frame));
            }
        }
        bool handled = false;
        while (const auto line = module.from_module.take(0ms)) {
            module.handle_line(state, *line, now);
            module.from_module.done();
            handled = true;
        }
        Check(module.from_module.wait_settled(0ms));
        if (handled) {
            CheckLinks(r);
        }
        now += 1000 * tethra::units_per_ms;
        module.send_due_command(state, now);
        SendCommands(r);
    }
    return 0;
}
