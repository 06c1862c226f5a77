// Who may use serio8ctl --serve: the addresses it binds and names, and the
// checks of every request's Host, Origin and token, decided from the text of
// the request's headers alone so that the unit tests prove each rule.
#ifndef SERIO8_CTL_ACCESS_H
#define SERIO8_CTL_ACCESS_H

#include <cstddef>
#include <string>

// "A.B.C.D", each part 0..255 in decimal without leading zeros.
bool IsIpv4Literal(const char* text, size_t length);

// "[...]": an IPv6 literal in brackets (hex digits, colons, dots for a mapped
// IPv4); the system's resolver judges the rest when it binds.
bool IsBracketedIpv6(const char* text, size_t length);

// 0 only for the addresses reachable from this machine alone as the default
// binds them: 127.0.0.1 and ::1. Any other, 127.0.0.2 included, needs a token.
int AddressNeedsToken(const char* host);

// A token that fits in a URL as it is: 16 to 128 characters of A-Z a-z 0-9
// - . _ ~.
int TokenUsable(const std::string& token);

struct AccessRules {
    std::string token;        // empty: none needed
    std::string allowOrigin;  // --allow-origin; empty: pages of other origins may not call
    int port;                 // the TCP port served, as the Host header must name it
};

enum AccessResult {
    AccessGranted,
    AccessBadHost,        // not an IP literal or localhost, or another port: DNS rebinding
    AccessForeignOrigin,  // a page of another origin, not the one allowed
    AccessNoToken,
    AccessWrongToken,
};

// One request, from its Host, Origin and Authorization header values and its
// "token" query parameter, each "" when absent. The token is taken from
// "Authorization: Bearer TOKEN" (the scheme in any case) or from the parameter (for what a browser
// fetches without headers of its own: the page and the event stream).
int CheckAccess(const AccessRules& rules, const std::string& host, const std::string& origin,
                const std::string& authorization, const std::string& tokenParam);

// 1 when ORIGIN may read the API's answers across origins (CORS).
int OriginAllowed(const AccessRules& rules, const std::string& origin);

#endif
