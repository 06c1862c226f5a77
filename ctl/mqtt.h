// serio8ctl PORT --mqtt URL: the board on an MQTT broker (docs/mqtt.md).
//
// A face of the exchange loop: the loop owns the port and tells the face,
// after each exchange, what the board holds (MqttExchanged); the face asks
// the loop for outputs through OutputsWanted (loop.h), from the face's own
// thread.
// The connection, its will and its reconnects are libmosquitto's (Debian's
// libmosquitto): mqtt.cpp. A build without it (the Windows and ARM cross
// builds) has mqtt_none.cpp instead, whose StartMqtt says so; CMake picks one.
//
// The formats (the URL, the topics, the payloads, the discovery JSON) are
// mqttform.cpp's, built everywhere so that the unit tests prove them.
#ifndef SERIO8_CTL_MQTT_H
#define SERIO8_CTL_MQTT_H

#include "loop.h"

#include <string>

const int MqttHostSize = 256;
const int MqttUserSize = 128;
const int MqttLevelSize = 65;    // an id: 1 to 64 of A-Z a-z 0-9 _ -
const int MqttPrefixSize = 129;  // a prefix: 1 to 128, levels split by '/'

// What the command line asks of the face (options.cpp fills it).
struct MqttOptions {
    const char* url;           // --mqtt URL (argv's own text), or null: no MQTT
    int tls;                   // 1 for mqtts://
    char host[MqttHostSize];   // a name or an address; an IPv6 literal without its brackets
    int port;                  // 1..65535: 1883, 8883 for mqtts://, or the URL's
    char user[MqttUserSize];   // the URL's USER@, or "" for none
    const char* passwordFile;  // --mqtt-password-file FILE, or null
    const char* caFile;        // --mqtt-ca FILE, or null: the system's CAs
    const char* certFile;      // --mqtt-cert FILE, or null
    const char* keyFile;       // --mqtt-key FILE, or null
    char id[MqttLevelSize];    // --mqtt-id, or made from the port's name
    char prefix[MqttPrefixSize];    // --mqtt-prefix, default "serio8"
    char haPrefix[MqttPrefixSize];  // --ha-prefix, default "homeassistant"
    int ha;                    // 0 after --no-ha
    int readOnly;              // --read-only: no command is subscribed to
};

struct MqttFace;

// Connects, or keeps trying with back-off in libmosquitto's own thread, and
// returns the face; null with a one-line reason in `why` when it cannot
// start (a password, CA, certificate or key file that cannot be read, or a
// build without MQTT).
MqttFace* StartMqtt(const MqttOptions& o, const char* portName, const OutputsWanted& outputs, char* why, int size);

// After each exchange, from the loop's thread (a LoopFace's call, `face`
// the MqttFace): publishes what changed, the outputs the exchange carried
// to the 4094, the inputs it read and the port's condition. Never blocks on
// the network.
void MqttExchanged(void* face, const LoopResult& result);

// Publishes offline, disconnects, ends libmosquitto's thread and frees the
// face, within a second whatever the broker does. Null is harmless.
void StopMqtt(MqttFace* face);

// ---- The formats (mqttform.cpp) ---------------------------------------------

// Fills the connection's fields of `o` from "mqtt://[USER@]HOST[:PORT]" or
// "mqtts://...". Returns 1, or 0 with a one-line reason in `why`.
int ParseMqttUrl(const char* url, MqttOptions* o, char* why, int size);

// 1 when `text` is a usable id: 1 to 64 of A-Z a-z 0-9 _ - (one topic
// level, and a name that discovery's topics and unique ids take as it is).
int MqttIdUsable(const char* text);

// 1 when `text` is a usable prefix: levels of A-Z a-z 0-9 _ - . split by
// single '/', 1 to 128 characters, none of MQTT's wildcards.
int MqttPrefixUsable(const char* text);

// The default id, from the port's name: its last path part ("ttyUSB0" of
// "/dev/ttyUSB0", "sim_loopback" of "sim:loopback"), every character an id
// cannot hold as '_', cut to 64; "board" when nothing is left.
void MqttIdOf(const char* portName, char* id, int size);

// "P/ID/LEAF".
std::string MqttTopic(const MqttOptions& o, const char* leaf);

// A byte as its topics carry it: two hex digits, D7 first.
std::string MqttHex(int byte);

// A bit as its topics carry it: "ON" or "OFF".
const char* MqttOnOff(int on);

// The longest command payload read at all: anything longer is ignored
// before it is parsed.
const int MqttCommandMost = 8;

enum MqttCommandKind { MqttNoCommand, MqttSetOutputs, MqttSetBit };

struct MqttCommand {
    int kind;    // MqttCommandKind
    int value;   // the byte, or for MqttSetBit 0 / 1
    int bit;     // MqttSetBit: 0..7
};

// Reads a message on one of the face's command topics. Returns the command,
// or MqttNoCommand with the reason in `why` (a static text).
MqttCommand ParseMqttCommand(const MqttOptions& o, const char* topic, const char* payload, int length,
                             const char** why);

// The discovery message of bit `bit` of the outputs (`output` 1: a switch,
// or with --read-only a binary sensor) or the inputs (a binary sensor): its
// topic and its JSON.
std::string MqttDiscoveryTopic(const MqttOptions& o, int output, int bit);
std::string MqttDiscoveryJson(const MqttOptions& o, const char* version, int output, int bit);
// Where an output bit was announced by a run in the other mode (with or
// without --read-only): emptied, so that Home Assistant removes that entity
// rather than keep a switch that no longer switches.
std::string MqttRetiredDiscoveryTopic(const MqttOptions& o, int bit);

#endif
