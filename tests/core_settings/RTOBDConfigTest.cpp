// RT/OBD configuration: machine defaults, the user's overrides, accepted
// ranges, sensors, VCI values and saving changed settings.
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "common/RegistryLayout.h"
#include "core/RTOBDConfig.h"
#include "core_common/TempRegistry.h"

namespace {

using coretest::Dw;
using coretest::PutValue;
using coretest::Sz;
using namespace vorn;

class RTOBDConfigTest : public coretest::TempEnvironment {
public:
    // Overrides live under HKEY_USERS, below the current user's SID, at the same path as the
    // machine defaults; Save writes to this key too.
    std::string UserKey() const {
        return registry::CurrentUserSid() + "\\" + RegistryLayout::kRtDefaultCfgKey;
    }
    // Writes a machine default; a failure stops only this helper, not the calling test.
    void Machine(const char* name, DWORD type, const std::vector<BYTE>& data) {
        ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, RegistryLayout::kRtDefaultCfgKey, name, type, data),
                  ERROR_SUCCESS);
    }
    // Writes an override for the current user below UserKey.
    void User(const char* name, DWORD type, const std::vector<BYTE>& data) {
        ASSERT_EQ(PutValue(HKEY_USERS, UserKey().c_str(), name, type, data), ERROR_SUCCESS);
    }
    // Every machine value with a valid content, the sensor and VCI keys.
    void StoreComplete() {
        Machine("CYLINDER_COUNT", REG_DWORD, Dw(6));
        Machine("STROKE", REG_DWORD, Dw(4));
        Machine("SENSOR_NO", REG_DWORD, Dw(6));
        Machine("TEMPERATURE_SOURCE", REG_SZ, Sz("INFRA"));
        Machine("IGN_SENSOR_ON_TIMER_INPUT_CABLE", REG_SZ, Sz("YES"));
        Machine("IGN_SENSITIVITY", REG_DWORD, Dw(30));
        // Several of these values are stored as codes that loading translates: RPM_MULTIPLIER 0
        // loads as 0.5, STROKE 4 loads as 2 and INFRA as TemperatureSource 2.
        Machine("RPM_MULTIPLIER", REG_DWORD, Dw(0));
        Machine("Tractors", REG_DWORD, Dw(1));
        Machine("OBDInitCommType", REG_DWORD, Dw(3));
        // 0xFFFFFFFF loads as OBDInitCommProtocol -1.
        Machine("OBDInitCommProtocol", REG_DWORD, Dw(0xFFFFFFFF));
        ASSERT_EQ(
            PutValue(HKEY_LOCAL_MACHINE, RegistryLayout::kSensorsKey, "OBD", REG_DWORD, Dw(1)),
            ERROR_SUCCESS);
        ASSERT_EQ(
            PutValue(HKEY_LOCAL_MACHINE, RegistryLayout::kVciKey, "CommPort", REG_DWORD, Dw(7)),
            ERROR_SUCCESS);
        ASSERT_EQ(
            PutValue(HKEY_LOCAL_MACHINE, RegistryLayout::kVciKey, "CommType", REG_DWORD, Dw(1)),
            ERROR_SUCCESS);
        ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, RegistryLayout::kVciKey, "SerialNumber", REG_DWORD,
                           Dw(123456)),
                  ERROR_SUCCESS);
    }
};

// The arguments follow the order of the field checks below, so each call reads as one row of
// expected values.
void ExpectValues(const RTOBDConfigValues& v, std::int32_t cylinders, std::int32_t stroke,
                  std::int32_t sensor, std::int32_t temperature, int sensitivity, bool cable,
                  bool tractors, std::int32_t commType, std::int32_t protocol, double multiplier) {
    EXPECT_EQ(v.CylinderCount, cylinders);
    EXPECT_EQ(v.Stroke, stroke);
    EXPECT_EQ(v.SensorNo, sensor);
    EXPECT_EQ(v.TemperatureSource, temperature);
    EXPECT_EQ(v.IgnSensitivity, sensitivity);
    EXPECT_EQ(v.IgnSensorOnTimerInputCable, cable);
    EXPECT_EQ(v.Tractors, tractors);
    EXPECT_EQ(v.OBDInitCommType, commType);
    EXPECT_EQ(v.OBDInitCommProtocol, protocol);
    EXPECT_EQ(v.RPMMultiplier, multiplier);
}

// With no keys at all, Loaded and Current hold the same defaults, the VCI numbers are 0, every
// sensor flag is false and LoadedOK is false.
TEST_F(RTOBDConfigTest, NoKeysGiveDefaultsAndNotLoaded) {
    RTOBDConfig config;
    ExpectValues(config.Loaded, 4, 2, 6, 1, 25, false, false, 0, 0, 1.0);
    ExpectValues(config.Current, 4, 2, 6, 1, 25, false, false, 0, 0, 1.0);
    EXPECT_EQ(config.CommPort, 0u);
    EXPECT_EQ(config.CommType, 0u);
    EXPECT_EQ(config.SerialNumber, 0u);
    EXPECT_FALSE(config.OBD || config.Bat || config.Ign || config.Vib || config.BatVib ||
                 config.Oil || config.Infra || config.VibrationSensorIsMorlak);
    EXPECT_FALSE(config.LoadedOK);
    // The SID used for the user's key is the one the registry layer reports for the current user.
    EXPECT_EQ(RTOBDConfig::GetUserSidString(), registry::CurrentUserSid());
}

TEST_F(RTOBDConfigTest, CompleteMachineSettings) {
    StoreComplete();
    ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, RegistryLayout::kSensorsKey, "Infra", REG_DWORD, Dw(0)),
              ERROR_SUCCESS);
    // A four-byte binary value is read like a dword here, so {1,0,0,0} gives true.
    ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, RegistryLayout::kSensorsKey, "VibrationSensorIsMorlak",
                       REG_BINARY, {1, 0, 0, 0}),
              ERROR_SUCCESS);
    RTOBDConfig config;
    // The stored STROKE 4 appears as 2, and the multiplier code 0 as 0.5. Bat is never stored, yet
    // LoadedOK stays true, so an absent single sensor value is no failure.
    ExpectValues(config.Loaded, 6, 2, 6, 2, 30, true, true, 3, -1, 0.5);
    EXPECT_TRUE(config.OBD);
    EXPECT_FALSE(config.Infra);
    EXPECT_TRUE(config.VibrationSensorIsMorlak);
    EXPECT_FALSE(config.Bat);
    EXPECT_EQ(config.CommPort, 7u);
    EXPECT_EQ(config.CommType, 1u);
    EXPECT_EQ(config.SerialNumber, 123456u);
    EXPECT_TRUE(config.LoadedOK);
}

// One machine value changed from the complete set: the field it gives and
// whether loading still counts as complete.
struct ValueCase {
    const char* label;
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
    // The predicate gets the loaded values and checks only the field this row changes.
    std::function<bool(const RTOBDConfigValues&)> check;
    // Whether loading still counts as complete after this one value is written.
    bool loadedOK;
};

// Lets gtest print a parameter by its label.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.label;
}

class RTOBDConfigValueCases : public RTOBDConfigTest,
                              public ::testing::WithParamInterface<ValueCase> {};

TEST_P(RTOBDConfigValueCases, RangeAndType) {
    StoreComplete();
    // Overwriting one value of the complete set isolates its effect; any other failure would show
    // in LoadedOK.
    Machine(GetParam().name, GetParam().type, GetParam().data);
    RTOBDConfig config;
    EXPECT_TRUE(GetParam().check(config.Loaded));
    EXPECT_EQ(config.LoadedOK, GetParam().loadedOK);
}

// Out-of-range numbers fall back to the built-in default (cylinders 4, stroke 2, sensor 6,
// sensitivity 25), not to the value StoreComplete wrote, and LoadedOK stays true. Wrong types
// clear LoadedOK: text, two-byte binary, qword. A 40-character TEMPERATURE_SOURCE clears it too,
// while 39 characters do not. Matching is case-sensitive, so "obd" and "yes" count as no match.
INSTANTIATE_TEST_SUITE_P(
    Machine, RTOBDConfigValueCases,
    ::testing::Values(ValueCase{"cylinders 0 out of range", "CYLINDER_COUNT", REG_DWORD, Dw(0),
                                [](auto& v) { return v.CylinderCount == 4; }, true},
                      ValueCase{"cylinders 100", "CYLINDER_COUNT", REG_DWORD, Dw(100),
                                [](auto& v) { return v.CylinderCount == 100; }, true},
                      ValueCase{"cylinders 101", "CYLINDER_COUNT", REG_DWORD, Dw(101),
                                [](auto& v) { return v.CylinderCount == 4; }, true},
                      ValueCase{"cylinders as binary",
                                "CYLINDER_COUNT",
                                REG_BINARY,
                                {8, 0, 0, 0},
                                [](auto& v) { return v.CylinderCount == 8; },
                                true},
                      ValueCase{"cylinders as text", "CYLINDER_COUNT", REG_SZ, Sz("8"),
                                [](auto& v) { return v.CylinderCount == 4; }, false},
                      ValueCase{"cylinders as short binary",
                                "CYLINDER_COUNT",
                                REG_BINARY,
                                {8, 0},
                                [](auto& v) { return v.CylinderCount == 4; },
                                false},
                      ValueCase{"stroke 2 is two-stroke", "STROKE", REG_DWORD, Dw(2),
                                [](auto& v) { return v.Stroke == 1; }, true},
                      ValueCase{"stroke 3 ignored", "STROKE", REG_DWORD, Dw(3),
                                [](auto& v) { return v.Stroke == 2; }, true},
                      ValueCase{"sensor 1", "SENSOR_NO", REG_DWORD, Dw(1),
                                [](auto& v) { return v.SensorNo == 1; }, true},
                      ValueCase{"sensor 7 ignored", "SENSOR_NO", REG_DWORD, Dw(7),
                                [](auto& v) { return v.SensorNo == 6; }, true},
                      ValueCase{"sensor -1 ignored", "SENSOR_NO", REG_DWORD, Dw(0xFFFFFFFF),
                                [](auto& v) { return v.SensorNo == 6; }, true},
                      ValueCase{"temperature OBD", "TEMPERATURE_SOURCE", REG_SZ, Sz("OBD"),
                                [](auto& v) { return v.TemperatureSource == 3; }, true},
                      ValueCase{"temperature obd is oil", "TEMPERATURE_SOURCE", REG_SZ, Sz("obd"),
                                [](auto& v) { return v.TemperatureSource == 1; }, true},
                      ValueCase{"temperature 40 characters", "TEMPERATURE_SOURCE", REG_SZ,
                                Sz(std::string(40, 'O')),
                                [](auto& v) { return v.TemperatureSource == 1; }, false},
                      ValueCase{"temperature 39 characters", "TEMPERATURE_SOURCE", REG_SZ,
                                Sz(std::string(39, 'O')),
                                [](auto& v) { return v.TemperatureSource == 1; }, true},
                      ValueCase{"cable yes lower case", "IGN_SENSOR_ON_TIMER_INPUT_CABLE", REG_SZ,
                                Sz("yes"), [](auto& v) { return !v.IgnSensorOnTimerInputCable; },
                                true},
                      ValueCase{"sensitivity 99", "IGN_SENSITIVITY", REG_DWORD, Dw(99),
                                [](auto& v) { return v.IgnSensitivity == 99; }, true},
                      ValueCase{"sensitivity 100 ignored", "IGN_SENSITIVITY", REG_DWORD, Dw(100),
                                [](auto& v) { return v.IgnSensitivity == 25; }, true},
                      ValueCase{"multiplier 1", "RPM_MULTIPLIER", REG_DWORD, Dw(1),
                                [](auto& v) { return v.RPMMultiplier == 1.0; }, true},
                      ValueCase{"multiplier 5", "RPM_MULTIPLIER", REG_DWORD, Dw(5),
                                [](auto& v) { return v.RPMMultiplier == 2.0; }, true},
                      ValueCase{"tractors 0", "Tractors", REG_DWORD, Dw(0),
                                [](auto& v) { return !v.Tractors; }, true},
                      ValueCase{"comm type as qword",
                                "OBDInitCommType",
                                REG_QWORD,
                                {1, 0, 0, 0, 0, 0, 0, 0},
                                [](auto& v) { return v.OBDInitCommType == 0; },
                                false}));

// User values override the machine defaults only when valid. A wrongly typed override
// (CYLINDER_COUNT text) and an out-of-range one (IGN_SENSITIVITY 500) keep the machine values 6
// and 30, and neither clears LoadedOK.
TEST_F(RTOBDConfigTest, UserValuesOverrideWithoutCountingFailures) {
    StoreComplete();
    User("SENSOR_NO", REG_DWORD, Dw(1));
    User("TEMPERATURE_SOURCE", REG_SZ, Sz("OBD"));
    User("CYLINDER_COUNT", REG_SZ, Sz("bad"));
    User("IGN_SENSITIVITY", REG_DWORD, Dw(500));
    RTOBDConfig config;
    EXPECT_EQ(config.Loaded.SensorNo, 1);
    EXPECT_EQ(config.Loaded.TemperatureSource, 3);
    EXPECT_EQ(config.Loaded.CylinderCount, 6) << "the machine value stays";
    EXPECT_EQ(config.Loaded.IgnSensitivity, 30);
    // Current starts as a copy of the loaded values, overrides included.
    EXPECT_EQ(config.Current.SensorNo, 1);
    EXPECT_TRUE(config.LoadedOK);
}

TEST_F(RTOBDConfigTest, MissingSensorOrVciKeyOrValue) {
    StoreComplete();
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, RegistryLayout::kVciKey, 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Without CommType, loading is incomplete: CommType is 0, while CommPort and SerialNumber are
    // still read.
    ASSERT_EQ(RegDeleteValue(key, "CommType"), ERROR_SUCCESS);
    RegCloseKey(key);
    RTOBDConfig withoutValue;
    EXPECT_FALSE(withoutValue.LoadedOK);
    EXPECT_EQ(withoutValue.CommPort, 7u);
    EXPECT_EQ(withoutValue.CommType, 0u);
    EXPECT_EQ(withoutValue.SerialNumber, 123456u);

    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, RegistryLayout::kSensorsKey), ERROR_SUCCESS);
    // CommType is restored, so in the second load only the missing sensors key clears LoadedOK.
    ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, RegistryLayout::kVciKey, "CommType", REG_DWORD, Dw(1)),
              ERROR_SUCCESS);
    RTOBDConfig withoutSensors;
    EXPECT_FALSE(withoutSensors.LoadedOK);
    EXPECT_FALSE(withoutSensors.OBD);
}

TEST_F(RTOBDConfigTest, SaveWritesOnlyChangedSettings) {
    StoreComplete();
    {
        RTOBDConfig config;
        // Save returns 0 with nothing changed, yet the user key is created, and it holds no
        // values.
        EXPECT_EQ(config.Save(), 0);
        HKEY key = 0;
        ASSERT_EQ(RegOpenKeyEx(HKEY_USERS, UserKey().c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
            << "the user's key is created even when nothing changed";
        // The value 99 can only become 0 if RegQueryInfoKey succeeds and reports an empty key.
        DWORD values = 99;
        ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &values, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(values, 0u);
        RegCloseKey(key);
    }
    RTOBDConfig config;
    // Each field gets a value that differs from the loaded one, so each is written.
    // OBDInitCommProtocol is left as loaded.
    config.Current.CylinderCount = 8;
    config.Current.Stroke = 1;
    config.Current.SensorNo = 1;
    config.Current.TemperatureSource = 3;
    config.Current.IgnSensitivity = 50;
    config.Current.IgnSensorOnTimerInputCable = false;
    config.Current.RPMMultiplier = 2.0;
    config.Current.Tractors = false;
    config.Current.OBDInitCommType = 5;
    EXPECT_EQ(config.Save(), 0);
    const std::string key = UserKey();
    auto dword = [&](const char* name) {
        // The initial 0xDEAD stays only when no value was read, which marks a setting that was not
        // written.
        DWORD v = 0xDEAD;
        registry::GetDword(HKEY_USERS, key.c_str(), name, &v);
        return v;
    };
    auto text = [&](const char* name) {
        std::string v = "<missing>";
        registry::GetString(HKEY_USERS, key.c_str(), name, &v);
        return v;
    };
    EXPECT_EQ(dword("CYLINDER_COUNT"), 8u);
    // Stroke 1 is saved as code 2, the cable false as "NO", TemperatureSource 3 as "OBD" and the
    // multiplier 2.0 as 2.
    EXPECT_EQ(dword("STROKE"), 2u);
    EXPECT_EQ(dword("SENSOR_NO"), 1u);
    EXPECT_EQ(text("TEMPERATURE_SOURCE"), "OBD");
    EXPECT_EQ(dword("IGN_SENSITIVITY"), 50u);
    EXPECT_EQ(text("IGN_SENSOR_ON_TIMER_INPUT_CABLE"), "NO");
    EXPECT_EQ(dword("RPM_MULTIPLIER"), 2u);
    EXPECT_EQ(dword("Tractors"), 0u);
    EXPECT_EQ(dword("OBDInitCommType"), 5u);
    EXPECT_EQ(dword("OBDInitCommProtocol"), 0xDEADu) << "unchanged, not written";
    // What was saved loads again as the user's values.
    RTOBDConfig again;
    // The saved codes load back: STROKE 2 becomes Stroke 1. OBDInitCommProtocol is still -1 from
    // the machine default.
    ExpectValues(again.Loaded, 8, 1, 1, 3, 50, false, false, 5, -1, 2.0);
}

// Each row changes one field and checks the code Save writes, or that nothing is written. The
// multiplier maps 0.5 to 0, and both 1.5 and NaN to 1. Stroke 3 is saved as 4. Zero cylinders or
// stroke and source 9 are not written.
TEST_F(RTOBDConfigTest, SaveCodesOfEdgeValues) {
    const struct {
        const char* label;
        std::function<void(RTOBDConfigValues&)> change;
        const char* name;
        std::optional<DWORD> dword;
        std::optional<std::string> text;
    } cases[] = {
        {"multiplier 0.5", [](auto& v) { v.RPMMultiplier = 0.5; }, "RPM_MULTIPLIER", 0, {}},
        {"multiplier 1.5", [](auto& v) { v.RPMMultiplier = 1.5; }, "RPM_MULTIPLIER", 1, {}},
        {"multiplier NaN",
         [](auto& v) { v.RPMMultiplier = std::nan(""); },
         "RPM_MULTIPLIER",
         1,
         {}},
        {"stroke 2 is four-stroke", [](auto& v) { v.Stroke = 3; }, "STROKE", 4, {}},
        {"stroke 0 not written", [](auto& v) { v.Stroke = 0; }, "STROKE", {}, {}},
        {"cylinders 0 not written", [](auto& v) { v.CylinderCount = 0; }, "CYLINDER_COUNT", {}, {}},
        {"oil", [](auto& v) { v.TemperatureSource = 1; }, "TEMPERATURE_SOURCE", {}, "OIL"},
        {"infra", [](auto& v) { v.TemperatureSource = 2; }, "TEMPERATURE_SOURCE", {}, "INFRA"},
        {"source 9 not written",
         [](auto& v) { v.TemperatureSource = 9; },
         "TEMPERATURE_SOURCE",
         {},
         {}},
        {"cable yes",
         [](auto& v) { v.IgnSensorOnTimerInputCable = true; },
         "IGN_SENSOR_ON_TIMER_INPUT_CABLE",
         {},
         "YES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Deleting the user key means a value left by the previous row cannot pass for this row's
        // write.
        RegDeleteTree(HKEY_USERS, UserKey().c_str());
        RTOBDConfig config;  // no machine key: the defaults, TemperatureSource 1 (oil)
        if (std::string(c.label) == "oil") {
            // The default source is 1 already, so setting Current to 1 would be no change. Loaded
            // is set to 3 first, so the change to oil gets written.
            config.Loaded.TemperatureSource = 3;
        }
        c.change(config.Current);
        EXPECT_EQ(config.Save(), 0);
        // Both reads are made. A text row checks the string, and a row that expects nothing checks
        // that the dword read finds no value.
        DWORD d = 0;
        const LONG dr = registry::GetDword(HKEY_USERS, UserKey().c_str(), c.name, &d);
        std::string t;
        const LONG tr = registry::GetString(HKEY_USERS, UserKey().c_str(), c.name, &t);
        if (c.dword) {
            EXPECT_EQ(dr, ERROR_SUCCESS);
            EXPECT_EQ(d, *c.dword);
        } else if (c.text) {
            EXPECT_EQ(tr, ERROR_SUCCESS);
            EXPECT_EQ(t, *c.text);
        } else {
            EXPECT_EQ(dr, ERROR_FILE_NOT_FOUND);
        }
    }
}

TEST_F(RTOBDConfigTest, SaveWithoutAWritableUserHiveIsThree) {
    // A regular file stands where the registry root's parent directory must be, so the user hive
    // cannot be written and Save returns 3.
    WriteFile(root_ + "/blocker", "a file");
    ::setenv("VORN_REGISTRY_ROOT", (root_ + "/blocker/registry").c_str(), 1);
    RTOBDConfig config;
    // Gives Current a value that differs from Loaded before Save is called.
    config.Current.SensorNo = 1;
    EXPECT_EQ(config.Save(), 3);
}

}  // namespace
