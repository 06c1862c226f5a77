// The MQTT face of a build without libmosquitto (the Windows builds):
// --mqtt is understood, and says in one line that it cannot start.
#include "mqtt.h"

#include <cstdio>

MqttFace* StartMqtt(const MqttOptions&, const char*, const OutputsWanted&, char* why, int size) {
    std::snprintf(why, static_cast<size_t>(size), "%s",
                  "this build of serio8ctl has no MQTT (it was built without libmosquitto)");
    return nullptr;
}

void MqttExchanged(void*, const LoopResult&) {}

void StopMqtt(MqttFace*) {}
