// serio8ctl --mqtt: its command line, the id from the port's name, the
// command payloads and the discovery's formats.
#include "mqtt.h"
#include "parseargs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// ---- --mqtt: the command line and the face's formats ------------------------

namespace {

// One row of the `--mqtt` table: the arguments and either the parsed MQTT settings or a fragment
// of the refusal. When `result` is 1, only `host` is read, so the other fields are placeholders
// there.
struct MqttLineCase {
    std::vector<const char*> args;  // after the program's name
    // What `ParseArgs` must return: 0 when the line is taken, 1 when it is refused.
    int result;
    // The command chosen. It is `CommandMqtt` for `--mqtt` alone, but `CommandServe` when
    // `--serve` is also given, so `--serve` wins the command while the MQTT settings are still
    // filled.
    int command;
    const char* host;  // or, when result is 1, a part of the reason
    int port;
    int tls;
    const char* user;
    const char* id;
    const char* prefix;
    const char* haPrefix;
    // 1 unless `--no-ha` was given.
    int ha;
    int readOnly;
};

const std::vector<MqttLineCase> MqttLines = {
    {{"/dev/ttyUSB0", "--mqtt", "mqtt://broker"}, 0, CommandMqtt, "broker", 1883, 0, "", "ttyUSB0", "serio8",
     "homeassistant", 1, 0},
    {{"sim:loopback", "--mqtt", "mqtts://me@10.0.0.2"}, 0, CommandMqtt, "10.0.0.2", 8883, 1, "me", "sim_loopback",
     "serio8", "homeassistant", 1, 0},
    {{"sim:A5", "--mqtt=mqtt://[::1]:1884", "--mqtt-id", "bench_2", "--mqtt-prefix", "lab/io", "--ha-prefix", "ha",
      "--read-only"},
     0, CommandMqtt, "::1", 1884, 0, "", "bench_2", "lab/io", "ha", 1, 1},
    {{"/dev/serial/by-id/usb-FTDI_x+y#z-port0", "--mqtt", "mqtt://h:65535", "--no-ha"}, 0, CommandMqtt, "h", 65535, 0,
     "", "usb-FTDI_x_y_z-port0", "serio8", "homeassistant", 0, 0},
    {{"sim:loopback", "--serve", "8080", "--mqtt", "mqtt://h"}, 0, CommandServe, "h", 1883, 0, "", "sim_loopback",
     "serio8", "homeassistant", 1, 0},
    {{"sim:loopback", "--mqtt", "http://h"}, 1, 0, "--mqtt takes mqtt://[USER@]HOST[:PORT]", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h:0"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h:65536"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h/x"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h:1883?x"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://@h"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://u:p@h"}, 1, 0, "no password in the URL", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://[::1"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-id", ""}, 1, 0, "--mqtt-id needs a value", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-id", "a+b"}, 1, 0, "--mqtt-id takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-id", "a/b"}, 1, 0, "--mqtt-id takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-prefix", "/a"}, 1, 0, "--mqtt-prefix takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-prefix", "a/"}, 1, 0, "--mqtt-prefix takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--ha-prefix", "a/#"}, 1, 0, "--ha-prefix takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-ca", "ca"}, 1, 0, "go with an mqtts:// URL", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtts://h", "--mqtt-key", "k"}, 1, 0, "--mqtt-cert and --mqtt-key go together", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--probe"}, 1, 0, "--mqtt goes alone or with --serve", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt-id", "x"}, 1, 0, "go with --mqtt", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--no-ha=1", "--mqtt", "mqtt://h"}, 1, 0, "--no-ha takes no value", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt-nonsense", "x", "--mqtt", "mqtt://h"}, 1, 0, "unknown option --mqtt-nonsense", 0, 0, "", "", "", "", 0, 0},
};

}  // namespace

// Each row is parsed with the POSIX platform text. On a refusal, only the reason is checked: it
// must contain the fragment held in `host`. On success, every MQTT field is compared, and the
// rendered command line in `line` labels each failure message.
TEST(CtlMqtt, EachCommandLine) {
    for (const MqttLineCase& c : MqttLines) {
        std::string line;
        Options o;
        char error[ReasonSize];
        const int result = ParseArgs(c.args, PosixText, &o, error, sizeof error, &line);
        // `ASSERT` ends the test at the first wrong result, because the fields compared below mean
        // nothing for a line parsed the other way.
        ASSERT_EQ(result, c.result) << line << ": " << error;
        if (result != 0) {
            EXPECT_NE(std::string(error).find(c.host), std::string::npos) << line << ": got " << error;
            continue;
        }
        EXPECT_EQ(o.command, c.command) << line;
        EXPECT_STREQ(o.mqtt.host, c.host) << line;
        EXPECT_EQ(o.mqtt.port, c.port) << line;
        EXPECT_EQ(o.mqtt.tls, c.tls) << line;
        EXPECT_STREQ(o.mqtt.user, c.user) << line;
        EXPECT_STREQ(o.mqtt.id, c.id) << line;
        EXPECT_STREQ(o.mqtt.prefix, c.prefix) << line;
        EXPECT_STREQ(o.mqtt.haPrefix, c.haPrefix) << line;
        EXPECT_EQ(o.mqtt.ha, c.ha) << line;
        EXPECT_EQ(o.mqtt.readOnly, c.readOnly) << line;
    }
}

// The id keeps only what follows the last '/' or '\\' of the port name, and other characters are
// replaced by '_'. For example, sim:loopback,stuck0=04 becomes sim_loopback_stuck0_04, and "a#b+c
// d" becomes a_b_c_d. "/dev/" leaves nothing, so it falls back to "board". Each result must also
// pass `MqttIdUsable`, so the derived id is always one the `--mqtt-id` check accepts.
TEST(CtlMqtt, TheIdFromThePortsName) {
    const struct {
        const char* port;
        const char* id;
    } cases[] = {
        {"/dev/ttyUSB0", "ttyUSB0"}, {"Com3", "Com3"}, {"sim:loopback,stuck0=04", "sim_loopback_stuck0_04"},
        {"/dev/", "board"}, {"\\\\.\\COM12", "COM12"}, {"a#b+c d", "a_b_c_d"},
    };
    for (const auto& c : cases) {
        char id[MqttLevelSize];
        MqttIdOf(c.port, id, sizeof id);
        EXPECT_STREQ(id, c.id) << c.port;
        EXPECT_EQ(MqttIdUsable(id), 1) << c.port;
    }
    char id[MqttLevelSize];
    // A 200-character name is cut, not refused: the id stops at 64 characters.
    MqttIdOf(std::string(200, 'x').c_str(), id, sizeof id);
    EXPECT_EQ(std::strlen(id), 64u);
}

// With prefix serio8 and id b, outputs/set takes exactly two hex digits in either case and sets
// the whole byte; `bit` stays -1 there. output/N/set takes exactly ON or OFF for a single digit N
// from 0 to 7. A wrong id, an out-of-range bit or a malformed payload gives `MqttNoCommand`, value
// 0, bit -1 and a reason.
TEST(CtlMqtt, EachCommandPayload) {
    MqttOptions o = {};
    std::snprintf(o.prefix, sizeof o.prefix, "serio8");
    std::snprintf(o.id, sizeof o.id, "b");
    const struct {
        const char* topic;
        std::string payload;
        int kind;
        int value;
        int bit;
        const char* why;
    } cases[] = {
        {"serio8/b/outputs/set", "A5", MqttSetOutputs, 0xA5, -1, ""},
        {"serio8/b/outputs/set", "0f", MqttSetOutputs, 0x0F, -1, ""},
        {"serio8/b/output/0/set", "ON", MqttSetBit, 1, 0, ""},
        {"serio8/b/output/7/set", "OFF", MqttSetBit, 0, 7, ""},
        {"serio8/b/outputs/set", "5", MqttNoCommand, 0, -1, "not two hex digits"},
        {"serio8/b/outputs/set", "", MqttNoCommand, 0, -1, "not two hex digits"},
        {"serio8/b/outputs/set", "A5A", MqttNoCommand, 0, -1, "not two hex digits"},
        {"serio8/b/outputs/set", "G0", MqttNoCommand, 0, -1, "not two hex digits"},
        {"serio8/b/outputs/set", std::string("A\0", 2), MqttNoCommand, 0, -1, "a NUL in the payload"},
        {"serio8/b/outputs/set", "AAAAAAAAA", MqttNoCommand, 0, -1, "payload too long"},
        {"serio8/b/output/8/set", "ON", MqttNoCommand, 0, -1, "not a command topic"},
        {"serio8/b/output/10/set", "ON", MqttNoCommand, 0, -1, "not a command topic"},
        {"serio8/b/output//set", "ON", MqttNoCommand, 0, -1, "not a command topic"},
        {"serio8/c/output/1/set", "ON", MqttNoCommand, 0, -1, "not a command topic"},
        {"serio8/b/output/1/set", "on", MqttNoCommand, 0, -1, "not ON or OFF"},
        {"serio8/b/output/1/set", "1", MqttNoCommand, 0, -1, "not ON or OFF"},
        {"serio8/b/output/1/set", "ONN", MqttNoCommand, 0, -1, "not ON or OFF"},
    };
    for (const auto& c : cases) {
        // `why` is reset for each case, so a reason from the case before cannot pass for this one;
        // an accepted command must leave it "".
        const char* why = "";
        const MqttCommand got =
            ParseMqttCommand(o, c.topic, c.payload.data(), static_cast<int>(c.payload.size()), &why);
        EXPECT_EQ(got.kind, c.kind) << c.topic << " " << c.payload;
        EXPECT_EQ(got.value, c.value) << c.topic << " " << c.payload;
        EXPECT_EQ(got.bit, c.bit) << c.topic << " " << c.payload;
        EXPECT_STREQ(why, c.why) << c.topic << " " << c.payload;
    }
    // An empty message, as libmosquitto hands it over: no payload at all.
    const char* why = "";
    // A null pointer with length 0 must be refused like the empty string, not dereferenced.
    EXPECT_EQ(ParseMqttCommand(o, "serio8/b/outputs/set", nullptr, 0, &why).kind, MqttNoCommand);
    EXPECT_STREQ(why, "not two hex digits");
}
