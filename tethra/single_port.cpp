/*
 * Records what a single port is bound to and appends the UID and the carrier's id to its title, so
 * each call of bind adds to it.
 */
#include "single_port.h"

#include "address.h"
#include "logger_func.h"
#include "mux_port.h"

namespace tethra {

single_port::single_port(hub& owner, const char* description) : port(owner, description) {
    title = "single port";
}

void single_port::bind(mux_port* carrier, std::uint64_t uid_) {
    bound = carrier;
    uid = uid_;
    if (uid_ != 0 && uid_ != command_uid) {
        title += " with UID " + format_address(uid_);
    }
    if (carrier != nullptr) {
        title += " bound to " + id_text(carrier->id());
    }
}

}  // namespace tethra
