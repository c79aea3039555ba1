// The hub the multiplexer runs: its ports and its log come from the
// configuration file, read anew at every start.
#pragma once

#include <string>

#include "cmux.h"

namespace tethra {

class bt_mux final : public cmux {
public:
    explicit bt_mux(std::string config_path);

    // Builds, for each hub of the file, the module's port with its control
    // port and a port per node. True with no ports when the file is missing,
    // unreadable or empty; false when it has an error (the ports built so
    // far stay for the run to delete).
    bool configure() override;
    // Sets the hub's logger from the file (none when it names none).
    void load_logger();

    const std::string& config_path() const { return config_path_; }
    // Why the last configure failed; empty after a good one.
    const std::string& config_problem() const { return problem_; }

private:
    std::string config_path_;
    std::string problem_;
};

}  // namespace tethra
