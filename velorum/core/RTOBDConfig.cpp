/*
 * Loads the RT/OBD settings from the registry into Loaded: machine defaults first, then the user's
 * hive on top of them. The result is copied to Current for callers to edit. It also reads the
 * sensor flags and the VCI connection values. Save writes back only the settings whose Current
 * value differs from Loaded, into the user's key. All reads go through Key, which opens a key
 * read-only in the 32-bit view and closes it at scope end. A missing value keeps the value already
 * there and clears LoadedOK, except for sensor flags and the user's own overrides.
 */
#include "core/RTOBDConfig.h"

#include <cstring>
#include <vector>

#include "common/RegistryLayout.h"
#include "vorn/registry.h"

using namespace vorn;

namespace {

// A user key path this long or longer yields nullopt, so neither Load nor Save touches the user's
// hive.
constexpr std::size_t kKeyPathLength = 260;
constexpr std::size_t kMaxTextLength = 39;

// One open key for the reads of a pass.
class Key {
public:
    Key(HKEY root, const std::string& path) {
        opened_ =
            RegOpenKeyEx(root, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key_) == ERROR_SUCCESS;
    }
    ~Key() {
        if (opened_) {
            RegCloseKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool opened() const { return opened_; }

    // REG_DWORD, or REG_BINARY of 4 bytes.
    std::optional<DWORD> Dword(const char* name) const {
        DWORD type = REG_NONE;
        BYTE data[4] = {};
        DWORD size = sizeof(data);
        // Only a 4-byte REG_DWORD or REG_BINARY is accepted; the bytes are copied as they lie into
        // the DWORD.
        if (RegQueryValueEx(key_, name, nullptr, &type, data, &size) != ERROR_SUCCESS ||
            size != 4 || (type != REG_DWORD && type != REG_BINARY)) {
            return std::nullopt;
        }
        DWORD value = 0;
        std::memcpy(&value, data, 4);
        return value;
    }

    // REG_SZ of at most 39 characters.
    std::optional<std::string> Text(const char* name) const {
        DWORD type = REG_NONE;
        char data[kMaxTextLength + 1] = {};
        DWORD size = sizeof(data);
        if (RegQueryValueEx(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
                ERROR_SUCCESS ||
            type != REG_SZ || std::memchr(data, '\0', size) == nullptr) {
            return std::nullopt;
        }
        return std::string(data);
    }

private:
    HKEY key_ = 0;
    bool opened_ = false;
};

std::optional<std::string> UserKeyPath() {
    const auto sid = RTOBDConfig::GetUserSidString();
    if (!sid) {
        return std::nullopt;
    }
    // The user's copy lives at <SID>\<DEFAULT_CFG path> below HKEY_USERS.
    std::string path = *sid + "\\" + RegistryLayout::kRtDefaultCfgKey;
    if (path.size() >= kKeyPathLength) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

RTOBDConfig::RTOBDConfig() {
    Load();
}

std::optional<std::string> RTOBDConfig::GetUserSidString() {
    std::string sid = registry::CurrentUserSid();
    if (sid.empty()) {
        return std::nullopt;
    }
    return sid;
}

bool RTOBDConfig::ReadSettings(std::uintptr_t root, const std::string& path) {
    const Key key(root, path);
    if (!key.opened()) {
        // A key that does not exist is not a failure; only values missing from a key that opened
        // count against the result.
        return true;
    }
    bool ok = true;
    RTOBDConfigValues& v = Loaded;
    if (const auto n = key.Dword("CYLINDER_COUNT")) {
        // A value out of range keeps the earlier value, either the default or the machine value,
        // and is not counted as a failure.
        if (*n >= 1 && *n <= 100) {
            v.CylinderCount = static_cast<std::int32_t>(*n);
        }
    } else {
        ok = false;
    }
    if (const auto n = key.Dword("STROKE")) {
        // The registry stores the stroke count, which maps to the code: 4 gives 2, 2 gives 1, and
        // any other number is ignored.
        if (*n == 2) {
            v.Stroke = 1;
        } else if (*n == 4) {
            v.Stroke = 2;
        }
    } else {
        ok = false;
    }
    if (const auto n = key.Dword("SENSOR_NO")) {
        if (*n <= 6) {
            v.SensorNo = static_cast<std::int32_t>(*n);
        }
    } else {
        ok = false;
    }
    if (const auto t = key.Text("TEMPERATURE_SOURCE")) {
        // "INFRA" gives 2 and "OBD" gives 3; any other text, including "OIL", gives 1.
        v.TemperatureSource = *t == "OBD" ? 3 : *t == "INFRA" ? 2 : 1;
    } else {
        ok = false;
    }
    if (const auto t = key.Text("IGN_SENSOR_ON_TIMER_INPUT_CABLE")) {
        v.IgnSensorOnTimerInputCable = *t == "YES";
    } else {
        ok = false;
    }
    if (const auto n = key.Dword("IGN_SENSITIVITY")) {
        if (*n <= 99) {
            v.IgnSensitivity = static_cast<std::uint8_t>(*n);
        }
    } else {
        ok = false;
    }
    if (const auto n = key.Dword("RPM_MULTIPLIER")) {
        // Codes map as 0 to 0.5 and 1 to 1.0; any other code, for example 7, gives 2.0.
        v.RPMMultiplier = *n == 0 ? 0.5 : *n == 1 ? 1.0 : 2.0;
    } else {
        ok = false;
    }
    if (const auto n = key.Dword("Tractors")) {
        v.Tractors = *n != 0;
    } else {
        ok = false;
    }
    if (const auto n = key.Dword("OBDInitCommType")) {
        v.OBDInitCommType = static_cast<std::int32_t>(*n);
    } else {
        ok = false;
    }
    if (const auto n = key.Dword("OBDInitCommProtocol")) {
        v.OBDInitCommProtocol = static_cast<std::int32_t>(*n);
    } else {
        ok = false;
    }
    return ok;
}

void RTOBDConfig::Load() {
    // Everything is cleared first, so calling Load again never keeps values from an earlier load.
    CommPort = CommType = SerialNumber = 0;
    Bat = Ign = BatVib = Vib = OBD = Oil = Infra = VibrationSensorIsMorlak = false;
    LoadedOK = true;

    // Both reads write into the same Loaded, so a value in the user's key wins over the machine
    // value.
    Loaded = RTOBDConfigValues{};
    if (!ReadSettings(HKEY_LOCAL_MACHINE, RegistryLayout::kRtDefaultCfgKey)) {
        LoadedOK = false;
    }
    // The user's overrides; their failures do not count.
    if (const auto userKey = UserKeyPath()) {
        ReadSettings(HKEY_USERS, *userKey);
    }
    // Current starts equal to Loaded, and Save compares the two; Save does not update Loaded, so a
    // second Save writes the same changes again.
    Current = Loaded;

    const Key sensors(HKEY_LOCAL_MACHINE, RegistryLayout::kSensorsKey);
    if (!sensors.opened()) {
        LoadedOK = false;
    } else {
        const struct {
            const char* name;
            bool* flag;
        } flags[] = {{"OBD", &OBD},       {"Bat", &Bat},
                     {"Ign", &Ign},       {"Vib", &Vib},
                     {"BatVib", &BatVib}, {"Oil", &Oil},
                     {"Infra", &Infra},   {"VibrationSensorIsMorlak", &VibrationSensorIsMorlak}};
        for (const auto& f : flags) {
            // A missing or unreadable flag becomes false without clearing LoadedOK.
            const auto value = sensors.Dword(f.name);
            *f.flag = value && *value != 0;
        }
    }

    const Key vci(HKEY_LOCAL_MACHINE, RegistryLayout::kVciKey);
    if (!vci.opened()) {
        LoadedOK = false;
        // Without the VCI key, CommPort, CommType and SerialNumber stay 0.
        return;
    }
    const struct {
        const char* name;
        std::uint32_t* field;
    } values[] = {{RegistryLayout::kCommPortValue, &CommPort},
                  {RegistryLayout::kCommTypeValue, &CommType},
                  {RegistryLayout::kSerialNumberValue, &SerialNumber}};
    for (const auto& v : values) {
        if (const auto value = vci.Dword(v.name)) {
            *v.field = *value;
        } else {
            // A missing VCI value stays 0 and clears LoadedOK.
            LoadedOK = false;
        }
    }
}

std::int32_t RTOBDConfig::Save() {
    const auto path = UserKeyPath();
    if (!path) {
        return 3;
    }
    HKEY key = 0;
    // The key is opened first and created only when opening fails.
    if (RegOpenKeyEx(HKEY_USERS, path->c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) !=
            ERROR_SUCCESS &&
        RegCreateKeyEx(HKEY_USERS, path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return 3;
    }
    // Single failed writes are passed over: the next save tries again.
    auto dword = [key](const char* name, std::int64_t value) {
        // The value is narrowed to 32 bits before it is written.
        const auto v = static_cast<DWORD>(value);
        RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    };
    auto text = [key](const char* name, const char* value) {
        RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                      static_cast<DWORD>(std::strlen(value) + 1));
    };
    const RTOBDConfigValues& c = Current;
    const RTOBDConfigValues& l = Loaded;
    // A cylinder count of 0 or less is not written, and neither is a stroke of 0 or less below.
    if (c.CylinderCount != l.CylinderCount && c.CylinderCount > 0) {
        dword("CYLINDER_COUNT", c.CylinderCount);
    }
    if (c.Stroke != l.Stroke && c.Stroke > 0) {
        // This is the reverse of the mapping in ReadSettings: code 1 is stored as 2 and code 2 as
        // 4.
        dword("STROKE", c.Stroke == 1 ? 2 : 4);
    }
    if (c.SensorNo != l.SensorNo) {
        dword("SENSOR_NO", c.SensorNo);
    }
    if (c.TemperatureSource != l.TemperatureSource) {
        // Sources outside 1 to 3 are not written; 1 is stored as "OIL", which reads back as 1.
        switch (c.TemperatureSource) {
            case 3:
                text("TEMPERATURE_SOURCE", "OBD");
                break;
            case 2:
                text("TEMPERATURE_SOURCE", "INFRA");
                break;
            case 1:
                text("TEMPERATURE_SOURCE", "OIL");
                break;
            default:
                break;
        }
    }
    if (c.IgnSensitivity != l.IgnSensitivity) {
        dword("IGN_SENSITIVITY", c.IgnSensitivity);
    }
    if (c.IgnSensorOnTimerInputCable != l.IgnSensorOnTimerInputCable) {
        text("IGN_SENSOR_ON_TIMER_INPUT_CABLE", c.IgnSensorOnTimerInputCable ? "YES" : "NO");
    }
    if (!(c.RPMMultiplier == l.RPMMultiplier)) {
        // The multiplier is turned back into a code: 0.5 gives 0, 2.0 gives 2, and 1.0 or 1.5 give
        // 1, so 1.5 reads back as 1.0.
        dword("RPM_MULTIPLIER", c.RPMMultiplier < 0.51 ? 0 : c.RPMMultiplier > 1.99 ? 2 : 1);
    }
    if (c.Tractors != l.Tractors) {
        dword("Tractors", c.Tractors ? 1 : 0);
    }
    if (c.OBDInitCommType != l.OBDInitCommType) {
        dword("OBDInitCommType", c.OBDInitCommType);
    }
    if (c.OBDInitCommProtocol != l.OBDInitCommProtocol) {
        dword("OBDInitCommProtocol", c.OBDInitCommProtocol);
    }
    RegCloseKey(key);  // every write is already on disk
    return 0;
}
