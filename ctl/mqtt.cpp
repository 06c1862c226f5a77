// The MQTT face over libmosquitto: the face's one thread runs libmosquitto's
// loop and keeps the connection, trying again with back-off after any
// failure (libmosquitto's own loop gives up for good on some: a name not
// found, a TLS handshake that fails); the will says offline, and each
// (re)connection publishes online, discovery and every retained state again.
// The exchange loop's thread only publishes what an exchange changed; both
// take the face's mutex, and neither waits on the network (the face's thread
// writes).
#include "mqtt.h"

#include "filemode.h"
#include "monotonic.h"
#include "serio8_version.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using Clock = MonotonicClock;

const int KeepAliveSeconds = 30;
const int ReconnectFirstMs = 1000;  // then doubled, up to ReconnectMostMs
const int ReconnectMostMs = 16000;
const int LoopWaitMs = 100;         // libmosquitto's wait for the socket, between looks at a stop
const int StopThreadWaitMs = 400;   // for the thread, after the disconnect
// The broker sends nothing larger: a command is a few bytes, the largest
// message the face takes (its own discovery echoed back) well under this.
const uint32_t PacketMost = 2048;
const int CommandsPerSecond = 20;    // more in one second are ignored
const int StopPublishWaitMs = 500;   // for the broker to take the last offline
const int PasswordMost = 256;
const char SystemCaFolder[] = "/etc/ssl/certs";  // Debian's, of ca-certificates

const char Online[] = "online";
const char Offline[] = "offline";
const char* const Conditions[] = {"ok", "refusing", "closed"};  // api.h's PortCondition

// What one exchange left, as the broker is told of it: the outputs it
// carried to the 4094, the inputs it read, and the port's condition.
struct MqttState {
    int outputs;
    int inputs;
    int condition;
};

}  // namespace

struct MqttFace {
    MqttOptions o;
    OutputsWanted outputs;
    mosquitto* client = nullptr;
    mosquitto_property* properties = nullptr;
    std::string password;

    std::mutex mutex;       // what follows, and every publication of state
    bool connected = false;
    bool known = false;     // an exchange has been made
    MqttState last = {};    // what the last exchange left
    bool sentValid = false; // `sent` is what the broker holds since this connection
    MqttState sent = {};
    Clock::time_point discoveryAt{};  // the last discovery asked for by Home Assistant

    // The notes of what was ignored: at most one a second.
    std::mutex noteMutex;
    Clock::time_point noteAt{};
    int notesDropped = 0;
    Clock::time_point errorAt{};  // libmosquitto's last error said
    // Commands taken in the current second.
    Clock::time_point commandSecond{};
    int commands = 0;

    std::mutex offlineMutex;  // held from the last offline's publication until its id is known
    int offlineMid = -1;
    std::atomic<bool> offlineTaken{false};
    std::atomic<bool> stopping{false};  // no more notes of failures
    std::atomic<bool> ending{false};    // the thread ends once it is not connected

    // The face's thread, and what wakes it from a back-off for a stop.
    std::thread thread;
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::atomic<bool> threadDone{false};
    int backOffMs = ReconnectFirstMs;  // the thread's, reset by a connection
};

namespace {

int Fail(char* why, int size, const char* format, const char* a, const char* b = "") {
    std::snprintf(why, static_cast<size_t>(size), format, a, b);
    return 0;
}

// Retained, at QoS 0: each connection publishes everything again, and a
// QoS 1 message the broker had not acknowledged when the link went would be
// sent once more after that, a stale state the broker would then keep.
// Only the last offline is QoS 1, so that a stop can see the broker take it.
void Publish(MqttFace* f, const std::string& topic, const std::string& payload, int qos = 0, int* mid = nullptr) {
    mosquitto_publish(f->client, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, true);
}

// "ignored TOPIC: WHY", at most one a second; those dropped meanwhile are
// counted in the next. The topic is the broker's: cut, and only printable.
void NoteIgnored(MqttFace* f, const char* topic, const char* why) {
    std::lock_guard<std::mutex> lock(f->noteMutex);
    const Clock::time_point now = Clock::now();
    if (f->noteAt != Clock::time_point{} && now - f->noteAt < std::chrono::seconds(1)) {
        ++f->notesDropped;
        return;
    }
    char shown[81];
    int used = 0;
    for (const char* p = topic; *p != '\0' && used + 1 < static_cast<int>(sizeof shown); ++p) {
        shown[used++] = *p >= ' ' && *p <= '~' ? *p : '?';
    }
    shown[used] = '\0';
    if (f->notesDropped > 0) {
        std::fprintf(stderr, "serio8ctl: mqtt: ignored %s: %s (and %d more ignored before it)\n", shown, why,
                     f->notesDropped);
    } else {
        std::fprintf(stderr, "serio8ctl: mqtt: ignored %s: %s\n", shown, why);
    }
    f->notesDropped = 0;
    f->noteAt = now;
}

// One more command this second; false past CommandsPerSecond.
bool CommandAllowed(MqttFace* f) {
    std::lock_guard<std::mutex> lock(f->noteMutex);
    const Clock::time_point now = Clock::now();
    if (now - f->commandSecond >= std::chrono::seconds(1)) {
        f->commandSecond = now;
        f->commands = 0;
    }
    return ++f->commands <= CommandsPerSecond;
}

void PublishDiscovery(MqttFace* f) {
    if (f->o.ha == 0) return;
    for (int output = 1; output >= 0; --output) {
        for (int bit = 0; bit < 8; ++bit) {
            Publish(f, MqttDiscoveryTopic(f->o, output, bit), MqttDiscoveryJson(f->o, SERIO8_VERSION_TEXT, output, bit));
        }
    }
    for (int bit = 0; bit < 8; ++bit) Publish(f, MqttRetiredDiscoveryTopic(f->o, bit), "");
}

// What differs between `state` and what the broker holds (all of it after a
// (re)connection). The face's mutex is held.
void PublishState(MqttFace* f, const MqttState& state) {
    const bool all = !f->sentValid;
    const MqttState& was = f->sent;
    struct Byte {
        const char* whole;
        const char* bit;
        int now;
        int before;
    };
    const Byte bytes[] = {{"outputs", "output/", state.outputs, was.outputs},
                          {"inputs", "input/", state.inputs, was.inputs}};
    for (const Byte& b : bytes) {
        if (!all && b.now == b.before) continue;
        Publish(f, MqttTopic(f->o, b.whole), MqttHex(b.now));
        for (int bit = 0; bit < 8; ++bit) {
            const int on = (b.now >> bit) & 1;
            if (all || on != ((b.before >> bit) & 1)) {
                Publish(f, MqttTopic(f->o, (std::string(b.bit) + std::to_string(bit)).c_str()), MqttOnOff(on));
            }
        }
    }
    if (all || state.condition != was.condition) {
        const int c = state.condition >= 0 && state.condition <= 2 ? state.condition : 2;
        Publish(f, MqttTopic(f->o, "condition"), Conditions[c]);
    }
    f->sent = state;
    f->sentValid = true;
}

void OnConnect(mosquitto*, void* data, int code) {
    MqttFace* f = static_cast<MqttFace*>(data);
    if (code != 0) {
        std::fprintf(stderr, "serio8ctl: mqtt: the broker refused the connection: %s\n", mosquitto_connack_string(code));
        return;
    }
    std::fprintf(stderr, "serio8ctl: mqtt: connected to %s:%d\n", f->o.host, f->o.port);
    if (f->o.readOnly == 0) {
        mosquitto_subscribe(f->client, nullptr, MqttTopic(f->o, "outputs/set").c_str(), 1);
        mosquitto_subscribe(f->client, nullptr, MqttTopic(f->o, "output/+/set").c_str(), 1);
    }
    if (f->o.ha != 0) mosquitto_subscribe(f->client, nullptr, (std::string(f->o.haPrefix) + "/status").c_str(), 1);
    std::lock_guard<std::mutex> lock(f->mutex);
    f->connected = true;
    f->sentValid = false;
    f->backOffMs = ReconnectFirstMs;
    Publish(f, MqttTopic(f->o, "status"), Online);
    PublishDiscovery(f);
    if (f->known) PublishState(f, f->last);
}

void OnDisconnect(mosquitto*, void* data, int code) {
    MqttFace* f = static_cast<MqttFace*>(data);
    {
        std::lock_guard<std::mutex> lock(f->mutex);
        f->connected = false;
    }
    if (code != 0 && !f->stopping) {
        std::fprintf(stderr, "serio8ctl: mqtt: lost the broker at %s:%d (%s); trying again\n", f->o.host, f->o.port,
                     mosquitto_strerror(code));
    }
}

// libmosquitto's own errors (a TLS handshake that fails, a certificate that
// does not check out), which reach no other callback: at most one a second.
void OnLog(mosquitto*, void* data, int level, const char* text) {
    MqttFace* f = static_cast<MqttFace*>(data);
    if (level != MOSQ_LOG_ERR || f->stopping) return;
    std::lock_guard<std::mutex> lock(f->noteMutex);
    const Clock::time_point now = Clock::now();
    if (f->errorAt != Clock::time_point{} && now - f->errorAt < std::chrono::seconds(1)) return;
    f->errorAt = now;
    std::fprintf(stderr, "serio8ctl: mqtt: %s:%d: %s\n", f->o.host, f->o.port, text);
}

void OnPublish(mosquitto*, void* data, int mid) {
    MqttFace* f = static_cast<MqttFace*>(data);
    std::lock_guard<std::mutex> lock(f->offlineMutex);
    if (mid == f->offlineMid) f->offlineTaken = true;
}

void OnMessage(mosquitto*, void* data, const mosquitto_message* m) {
    MqttFace* f = static_cast<MqttFace*>(data);
    const char* topic = m->topic != nullptr ? m->topic : "";
    // Home Assistant back: its entities from discovery again, sixteen
    // messages for one, so at most once a second however often it says so.
    if (f->o.ha != 0 && std::string(topic) == std::string(f->o.haPrefix) + "/status") {
        if (m->payloadlen == 6 && std::memcmp(m->payload, Online, 6) == 0) {
            std::lock_guard<std::mutex> lock(f->mutex);
            const Clock::time_point now = Clock::now();
            if (f->connected && (f->discoveryAt == Clock::time_point{} || now - f->discoveryAt >= std::chrono::seconds(1))) {
                f->discoveryAt = now;
                PublishDiscovery(f);
            }
        }
        return;
    }
    // A retained command is one the broker kept from earlier and hands over
    // at each subscription: taken, it would turn the board back to it after
    // every reconnect. A command sent while subscribed arrives unretained.
    if (m->retain) return NoteIgnored(f, topic, "a retained command, kept by the broker from earlier");
    // Bounded before anything reads it: the size, then the rate.
    if (m->payloadlen > MqttCommandMost) return NoteIgnored(f, topic, "payload too long");
    if (!CommandAllowed(f)) return NoteIgnored(f, topic, "too many commands this second");
    const char* why = "";
    const MqttCommand c = ParseMqttCommand(f->o, topic, static_cast<const char*>(m->payload), m->payloadlen, &why);
    if (c.kind == MqttSetOutputs) {
        f->outputs.all(f->outputs.loop, c.value);
    } else if (c.kind == MqttSetBit) {
        f->outputs.bit(f->outputs.loop, c.bit, c.value);
    } else {
        NoteIgnored(f, topic, why);
    }
}

// The password: the first line of --mqtt-password-file, else the variable,
// else none. False with the reason when the file cannot be read.
bool PasswordFor(const MqttOptions& o, std::string* password, char* why, int size) {
    password->clear();
    if (o.passwordFile != nullptr) {
        if (OpenToOthers(o.passwordFile)) {
            Fail(why, size, "%s: other users may read or change this password file; make it yours alone: chmod 600 %s",
                 o.passwordFile, o.passwordFile);
            return false;
        }
        errno = 0;
        std::ifstream file(o.passwordFile);
        if (!file.is_open()) {
            Fail(why, size, "%s: cannot read the password file (%s)", o.passwordFile, std::strerror(errno));
            return false;
        }
        std::getline(file, *password);
        if (!password->empty() && password->back() == '\r') password->pop_back();
    } else if (const char* text = std::getenv("SERIO8_MQTT_PASSWORD")) {
        *password = text;
    } else {
        return true;
    }
    if (password->size() > static_cast<size_t>(PasswordMost)) {
        Fail(why, size, "%s: the password is longer than 256 characters", o.passwordFile ? o.passwordFile : "SERIO8_MQTT_PASSWORD");
        return false;
    }
    if (o.user[0] == '\0') {
        Fail(why, size, "%s", "a password needs a user: mqtt://USER@HOST");
        return false;
    }
    return true;
}

// Each file TLS names can be read, said before libmosquitto says only "invalid".
bool FilesReadable(const MqttOptions& o, char* why, int size) {
    const char* const files[] = {o.caFile, o.certFile, o.keyFile};
    const char* const names[] = {"CA", "certificate", "key"};
    for (int i = 0; i < 3; ++i) {
        if (files[i] == nullptr) continue;
        errno = 0;
        std::FILE* file = std::fopen(files[i], "rb");
        if (file == nullptr) {
            char what[64];
            std::snprintf(what, sizeof what, "cannot read the %s file", names[i]);
            Fail(why, size, "%s: %s", files[i], (std::string(what) + " (" + std::strerror(errno) + ")").c_str());
            return false;
        }
        std::fclose(file);
    }
    return true;
}

void Free(MqttFace* f) {
    if (f->client != nullptr) mosquitto_destroy(f->client);
    mosquitto_property_free_all(&f->properties);
    delete f;
}

bool WaitFor(const std::atomic<bool>& flag, int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (!flag && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return flag;
}

// The reason of a failed attempt, as libmosquitto leaves it.
const char* FailureText(int rc) { return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc); }

// The face's thread: connects, runs libmosquitto's loop while connected,
// and after any failure waits its back-off (cut short by a stop) and
// connects anew. At the end it writes what is left (the last offline, the
// disconnect) and ends once the connection is closed; only a connection
// attempt itself (a name to look up, TCP, TLS) can keep it from seeing the
// end within LoopWaitMs.
void Run(MqttFace* f) {
    bool linked = false;
    bool first = true;
    while (!f->ending || linked) {
        if (!linked) {
            if (!first) {
                std::unique_lock<std::mutex> lock(f->wakeMutex);
                f->wake.wait_for(lock, std::chrono::milliseconds(f->backOffMs), [f] { return f->ending.load(); });
                if (f->ending) break;
                f->backOffMs = f->backOffMs * 2 < ReconnectMostMs ? f->backOffMs * 2 : ReconnectMostMs;
            }
            const int rc = mosquitto_connect_bind_v5(f->client, f->o.host, f->o.port, KeepAliveSeconds, nullptr,
                                                     f->properties);
            if (rc != MOSQ_ERR_SUCCESS && !f->stopping) {
                std::fprintf(stderr, "serio8ctl: mqtt: cannot reach %s:%d (%s); trying again in %d s\n", f->o.host,
                             f->o.port, FailureText(rc), (first ? ReconnectFirstMs : f->backOffMs) / 1000);
            }
            first = false;
            linked = rc == MOSQ_ERR_SUCCESS;
            continue;
        }
        const int rc = mosquitto_loop(f->client, LoopWaitMs, 1);
        if (rc != MOSQ_ERR_SUCCESS) linked = false;
    }
    f->threadDone = true;
}

}  // namespace

// The port's name is in the options' id already (options.cpp).
MqttFace* StartMqtt(const MqttOptions& o, const char*, const OutputsWanted& outputs, char* why, int size) {
    MqttFace* f = new MqttFace;
    f->o = o;
    f->outputs = outputs;
    if (!PasswordFor(o, &f->password, why, size) || !FilesReadable(o, why, size)) {
        Free(f);
        return nullptr;
    }
    mosquitto_lib_init();
    const std::string clientId = std::string("serio8ctl-") + o.id;
    f->client = mosquitto_new(clientId.c_str(), true, f);
    if (f->client == nullptr) {
        Fail(why, size, "%s", "libmosquitto could not make a client");
        Free(f);
        return nullptr;
    }
    mosquitto_int_option(f->client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(f->client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(f->client, OnConnect);
    mosquitto_disconnect_callback_set(f->client, OnDisconnect);
    mosquitto_publish_callback_set(f->client, OnPublish);
    mosquitto_message_callback_set(f->client, OnMessage);
    mosquitto_log_callback_set(f->client, OnLog);
    mosquitto_threaded_set(f->client, true);  // publications come from the exchange loop's thread
    const std::string status = MqttTopic(o, "status");
    int rc = mosquitto_will_set(f->client, status.c_str(), static_cast<int>(std::strlen(Offline)), Offline, 1, true);
    if (rc == MOSQ_ERR_SUCCESS && o.user[0] != '\0') {
        rc = mosquitto_username_pw_set(f->client, o.user, f->password.empty() ? nullptr : f->password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && o.tls != 0) {
        // The system's CAs unless --mqtt-ca: their folder (libmosquitto's
        // option for them fails on every attempt after the first).
        rc = mosquitto_tls_set(f->client, o.caFile, o.caFile == nullptr ? SystemCaFolder : nullptr, o.certFile,
                               o.keyFile, nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_property_add_int32(&f->properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, PacketMost);
    if (rc != MOSQ_ERR_SUCCESS) {
        Fail(why, size, "libmosquitto refused the settings: %s", mosquitto_strerror(rc));
        Free(f);
        return nullptr;
    }
    f->thread = std::thread(Run, f);
    return f;
}

void MqttExchanged(void* face, const LoopResult& result) {
    MqttFace* f = static_cast<MqttFace*>(face);
    const MqttState state = {result.outputs, result.inputs, result.condition};
    std::lock_guard<std::mutex> lock(f->mutex);
    f->last = state;
    f->known = true;
    if (f->connected) PublishState(f, state);
}

void StopMqtt(MqttFace* f) {
    if (f == nullptr) return;
    f->stopping = true;
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(f->mutex);
        connected = f->connected;
        if (connected) {
            std::lock_guard<std::mutex> offline(f->offlineMutex);
            Publish(f, MqttTopic(f->o, "status"), Offline, 1, &f->offlineMid);
        }
    }
    if (connected) WaitFor(f->offlineTaken, StopPublishWaitMs);
    {
        std::lock_guard<std::mutex> lock(f->wakeMutex);
        f->ending = true;
    }
    f->wake.notify_all();
    mosquitto_disconnect(f->client);
    if (!WaitFor(f->threadDone, StopThreadWaitMs)) {
        // Still in a connection attempt (a name lookup, a TCP or TLS
        // handshake that hangs): left to end with the program, and the face
        // with it, rather than waited for.
        f->thread.detach();
        return;
    }
    f->thread.join();
    Free(f);
    mosquitto_lib_cleanup();
}
