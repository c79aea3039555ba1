/*
 * Builds the hub's ports from the XML configuration file. For each hub element it attaches a
 * carrier port for the module, which also gets its control port through cmux::attach, then one
 * serial port per node element, keyed on that carrier by the node's address. A missing element or
 * attribute, an unreadable address or a bad block stops the build, and the message is kept for
 * config_problem. Ports attached before the error remain.
 */
#include "bt_mux.h"

#include <rapidxml/rapidxml.hpp>

#include "address.h"
#include "config_file.h"
#include "iwrap_frame.h"
#include "iwrap_port.h"
#include "ser_single_port.h"

namespace tethra {
namespace {

using xml_node = rapidxml::xml_node<char>;

// Looks up a required child; a missing one becomes a config_error naming both elements, which
// configure turns into its failure message.
const xml_node* child(const xml_node* parent, const char* name) {
    const xml_node* node = parent->first_node(name);
    if (node == nullptr) {
        throw config_error(std::string("missing element ") + name + " in " + parent->name());
    }
    return node;
}

}  // namespace

bt_mux::bt_mux(std::string config_path) : cmux(nullptr), config_path_(std::move(config_path)) {}

void bt_mux::load_logger() {
    set_logger(logger_from_config(config_path_));
}

bool bt_mux::configure() {
    problem_.clear();
    std::vector<char> bytes = load_file_bytes(config_path_);
    // load_file_bytes gives nothing for an unreadable file and a single zero byte for an empty
    // one, so both count as a good configuration with no ports.
    if (bytes.size() <= 1) {
        return true;
    }
    try {
        rapidxml::xml_document<char> doc;
        // rapidxml parses in place and keeps pointers into bytes, so the buffer must outlive doc
        // and every node read from it.
        doc.parse<0>(bytes.data());
        const xml_node* config = doc.first_node("config");
        if (config == nullptr) {
            throw config_error("missing element config");
        }
        const xml_node* devices = child(config, "devices");
        for (const xml_node* h = devices->first_node("hub"); h != nullptr;
             h = h->next_sibling("hub")) {
            const xml_node* multiplexer = child(h, "multiplexer");
            const xml_node* description = child(multiplexer, "description");
            const serial_settings module = read_serial_settings(child(multiplexer, "port"));
            auto carrier = std::make_unique<iwrap_port>(*this, module, description->value());
            // The raw pointer is taken before ownership moves into the hub, so the node loop can
            // still fill its devices map and name it as each node's carrier.
            iwrap_port* raw = carrier.get();
            attach(std::move(carrier));
            for (const xml_node* n = h->first_node("node"); n != nullptr;
                 n = n->next_sibling("node")) {
                const xml_node* node_description = child(n, "description");
                const xml_node* mac = child(n, "bt_mac");
                // A node without an address could never be linked: the file
                // is wrong, not the node silently dead.
                const std::uint64_t uid = parse_address(mac->value());
                if (uid == 0) {
                    throw config_error(std::string("bt_mac is not an address: \"") + mac->value() +
                                       "\"");
                }
                const auto* type = mac->first_attribute("type");
                if (type == nullptr) {
                    throw config_error("missing attribute type of bt_mac");
                }
                // Any type other than exactly "active" makes the node passive (false in devices).
                const bool active = std::string(type->value()) == "active";
                const std::uint32_t block = parse_decimal(child(n, "block")->value());
                // A block must fit one frame's 16-bit length, and 0 reads nothing.
                if (block == 0 || block > frame_max_payload) {
                    throw config_error("block must be 1 to 65535: " + std::to_string(block));
                }
                const serial_settings node_port = read_serial_settings(child(n, "port"));
                auto device = std::make_unique<ser_single_port>(*this, node_port, block,
                                                                node_description->value());
                // A second node with the same bt_mac replaces the earlier flag in the map.
                raw->devices[uid] = active;
                attach(std::move(device), raw, uid);
            }
        }
    } catch (const config_error& e) {
        problem_ = e.what();
        return false;
    } catch (const rapidxml::parse_error& e) {
        problem_ = std::string("XML: ") + e.what();
        return false;
    } catch (const std::exception& e) {
        problem_ = e.what();
        return false;
    }
    return true;
}

}  // namespace tethra
