// The RT/OBD settings of the OBD service, read and changed in place; the
// service saves what changed when it ends.
#pragma once

struct RTOBDConfigValues;

class ICfg {
public:
    virtual RTOBDConfigValues* Cfg_GetValues() = 0;
    virtual void Cfg_SetValues(const RTOBDConfigValues& values) = 0;

protected:
    ~ICfg() = default;
};
