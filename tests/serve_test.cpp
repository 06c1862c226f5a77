// serio8ctl --serve's decisions without a socket: who may use it (Host,
// Origin, token), what the API reads and writes, and the feed of changes
// that the event streams take in order.
#include "access.h"
#include "api.h"
#include "events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- Access ------------------------------------------------------------------

const char Token[] = "0123456789abcdef0123456789abcdef";

struct AccessCase {
    const char* what;
    bool tokenNeeded;
    const char* host;
    const char* origin;
    const char* authorization;
    const char* param;
    int result;
};

const AccessCase AccessCases[] = {
    {"curl on loopback", false, "127.0.0.1:8080", "", "", "", AccessGranted},
    {"localhost, any case", false, "LocalHost:8080", "", "", "", AccessGranted},
    {"IPv6 loopback", false, "[::1]:8080", "", "", "", AccessGranted},
    {"a LAN address", true, "192.168.1.5:8080", "", "Bearer 0123456789abcdef0123456789abcdef", "", AccessGranted},
    {"the page's own origin", false, "127.0.0.1:8080", "http://127.0.0.1:8080", "", "", AccessGranted},
    {"the allowed origin", false, "127.0.0.1:8080", "http://hub:8123", "", "", AccessGranted},
    {"the token as a parameter", true, "10.0.0.2:8080", "", "", Token, AccessGranted},
    {"no Host", false, "", "", "", "", AccessBadHost},
    {"a name: DNS rebinding", false, "attacker.example:8080", "", "", "", AccessBadHost},
    {"a name ending in an address", false, "x.127.0.0.1:8080", "", "", "", AccessBadHost},
    {"another port", false, "127.0.0.1:8081", "", "", "", AccessBadHost},
    {"no port: 80", false, "127.0.0.1", "", "", "", AccessBadHost},
    {"a port with a leading zero", false, "127.0.0.1:08080", "", "", "", AccessBadHost},
    {"a foreign page", false, "127.0.0.1:8080", "http://attacker.example", "", "", AccessForeignOrigin},
    {"an opaque origin", false, "127.0.0.1:8080", "null", "", "", AccessForeignOrigin},
    {"the same host over https", false, "127.0.0.1:8080", "https://127.0.0.1:8080", "", "", AccessForeignOrigin},
    {"the origin before the token", true, "127.0.0.1:8080", "http://attacker.example", "", "", AccessForeignOrigin},
    {"no token", true, "192.168.1.5:8080", "", "", "", AccessNoToken},
    {"another scheme", true, "192.168.1.5:8080", "", "Basic 0123456789abcdef0123456789abcdef", "", AccessNoToken},
    {"a wrong token", true, "192.168.1.5:8080", "", "Bearer 0123456789abcdef0123456789abcdeF", "", AccessWrongToken},
    {"a prefix of the token", true, "192.168.1.5:8080", "", "Bearer 0123456789abcdef", "", AccessWrongToken},
    {"the token and more", true, "192.168.1.5:8080", "", "", "0123456789abcdef0123456789abcdef0", AccessWrongToken},
    {"the header wins over the parameter", true, "192.168.1.5:8080", "", "Bearer wrong-token-wrong-token", Token,
     AccessWrongToken},
};

TEST(ServeAccess, EachRequest) {
    for (const AccessCase& c : AccessCases) {
        const AccessRules rules = {c.tokenNeeded ? Token : "", "http://hub:8123", 8080};
        EXPECT_EQ(CheckAccess(rules, c.host, c.origin, c.authorization, c.param), c.result) << c.what;
    }
}

TEST(ServeAccess, AddressesAndTokens) {
    for (const char* host : {"127.0.0.1", "::1"}) EXPECT_EQ(AddressNeedsToken(host), 0) << host;
    for (const char* host : {"0.0.0.0", "127.0.0.2", "192.168.1.5", "::", "::ffff:127.0.0.1"}) {
        EXPECT_EQ(AddressNeedsToken(host), 1) << host;
    }
    EXPECT_EQ(TokenUsable(Token), 1);
    EXPECT_EQ(TokenUsable("A-Za-z0-9._~A-Za-z0-9"), 1);
    for (const char* token : {"", "too-short-token", "a token with spaces", "0123456789abcdef/", "t\xC3\xB6ken-0123456789"}) {
        EXPECT_EQ(TokenUsable(token), 0) << token;
    }
    EXPECT_EQ(TokenUsable(std::string(128, 'a')), 1);
    EXPECT_EQ(TokenUsable(std::string(129, 'a')), 0);
}

// ---- The API's JSON -------------------------------------------------------------

struct BodyCase {
    const char* body;
    int error;
    int value;  // when ApiOk
};

TEST(ServeApi, OutputsBodies) {
    const BodyCase cases[] = {
        {R"({"outputs":"A5"})", ApiOk, 0xA5},
        {R"( { "outputs" : "0f" } )", ApiOk, 0x0F},
        {R"({"outputs":"FF"})", ApiOk, 0xFF},
        {"", ApiBadJson, 0},
        {"{", ApiBadJson, 0},
        {R"({"outputs":"A5"} x)", ApiBadJson, 0},
        {"outputs=A5", ApiBadJson, 0},
        {R"(["A5"])", ApiBadField, 0},
        {R"({"output":"A5"})", ApiBadField, 0},
        {R"({"outputs":"A5","more":1})", ApiBadField, 0},
        {R"({"outputs":165})", ApiBadField, 0},
        {R"({"outputs":"5"})", ApiBadHex, 0},
        {R"({"outputs":"1A5"})", ApiBadHex, 0},
        {R"({"outputs":"G1"})", ApiBadHex, 0},
        {R"({"outputs":" A"})", ApiBadHex, 0},
    };
    for (const BodyCase& c : cases) {
        int value = -1;
        EXPECT_EQ(ParseOutputsBody(c.body, &value), c.error) << c.body;
        if (c.error == ApiOk) {
            EXPECT_EQ(value, c.value) << c.body;
        }
    }
}

TEST(ServeApi, BitBodiesAndPaths) {
    const BodyCase cases[] = {
        {R"({"on":true})", ApiOk, 1}, {R"({"on":false})", ApiOk, 0}, {R"({"on":1})", ApiBadField, 0},
        {R"({"on":"true"})", ApiBadField, 0}, {R"({})", ApiBadField, 0}, {"tru", ApiBadJson, 0},
    };
    for (const BodyCase& c : cases) {
        int value = -1;
        EXPECT_EQ(ParseBitBody(c.body, &value), c.error) << c.body;
        if (c.error == ApiOk) {
            EXPECT_EQ(value, c.value) << c.body;
        }
    }
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(BitOfPath(std::to_string(bit)), bit);
    for (const char* path : {"", "8", "-1", "01", "D0", " 1"}) EXPECT_EQ(BitOfPath(path), -1) << path;
}

TEST(ServeApi, StateAndErrors) {
    const PanelState s = {"Com3", PortRefusing, 0x81, 0x83, 0x0A, 1234, 20, 1, 57};
    EXPECT_EQ(StateJson(s),
              R"({"change":57,"condition":"refusing","inputs":"0A","outputs":"81","period_ms":20,"polls":1234,)"
              R"("port":"Com3","read_only":true,"wanted":"83"})");
    // Every error has its own key, a status of 4xx or 5xx and a message.
    std::vector<std::string> keys;
    for (int e = ApiBadRequest; e <= ApiInternal; ++e) {
        EXPECT_GE(ApiStatus(e), 400) << ApiErrorKey(e);
        for (const std::string& k : keys) EXPECT_NE(k, ApiErrorKey(e));
        keys.push_back(ApiErrorKey(e));
        EXPECT_NE(ErrorJson(e).find(std::string(R"("error":")") + ApiErrorKey(e) + "\""), std::string::npos);
    }
    // What the library answers by itself maps back to a key.
    const int statuses[][2] = {{400, ApiBadRequest}, {404, ApiNotFound}, {413, ApiTooLarge}, {414, ApiUriTooLong},
                               {416, ApiRange}, {500, ApiInternal}, {408, ApiBadRequest}, {503, ApiTooManyStreams}};
    for (const auto& s2 : statuses) EXPECT_EQ(ApiErrorOfStatus(s2[0]), s2[1]) << s2[0];
}

// ---- The feed of changes ---------------------------------------------------------

TEST(ServeFeed, EveryChangeInOrderFromWhereTheStreamIs) {
    ChangeFeed feed(4);
    std::vector<Change> got;
    EXPECT_EQ(feed.Latest().number, 0);
    EXPECT_EQ(feed.Wait(0, 0, &got), FeedTimedOut);
    for (const char* json : {"a", "b", "c"}) feed.Publish(json);
    ASSERT_EQ(feed.Wait(0, 0, &got), FeedChanges);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].number, 1);
    EXPECT_EQ(got[2].json, "c");
    ASSERT_EQ(feed.Wait(2, 0, &got), FeedChanges);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].number, 3);
    EXPECT_EQ(feed.Wait(3, 0, &got), FeedTimedOut);
    EXPECT_TRUE(got.empty());
    // Four kept: a stream that has seen 1 still gets 2..5; one that has seen
    // nothing has lost 1 and is told so.
    feed.Publish("d");
    feed.Publish("e");
    ASSERT_EQ(feed.Wait(1, 0, &got), FeedChanges);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.front().number, 2);
    EXPECT_EQ(got.back().json, "e");
    EXPECT_EQ(feed.Wait(0, 0, &got), FeedBehind);
    EXPECT_EQ(feed.Latest().number, 5);
    feed.Close();
    EXPECT_EQ(feed.Wait(1, 0, &got), FeedClosed);
    EXPECT_EQ(feed.Wait(5, 60000, &got), FeedClosed);
}

}  // namespace
