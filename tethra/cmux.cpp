/*
 * Gives each controlled carrier a control port on its command channel, attached before the carrier
 * itself joins the hub.
 */
#include "cmux.h"

#include "address.h"
#include "control_port.h"

namespace tethra {

void cmux::attach(std::unique_ptr<cmux_port> carrier) {
    auto control =
        std::make_unique<control_port>(*this, &carrier->to_module, &carrier->from_module);
    mux::attach(std::move(control), carrier.get(), command_uid);
    add_port(std::move(carrier));
}

}  // namespace tethra
