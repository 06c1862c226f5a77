// The addresses and the access rules of serio8ctl --serve.
#include "access.h"

#include <cstring>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// Compares all of both, whatever differs first: the time taken tells an
// attacker nothing about how much of a guess was right.
bool SameToken(const std::string& given, const std::string& token) {
    const size_t n = given.size() > token.size() ? given.size() : token.size();
    unsigned differ = given.size() == token.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
        differ |= static_cast<unsigned>(a ^ b);
    }
    return differ == 0;
}

// A decimal port without sign or leading zero, 1..65535; -1 if not.
long PortOf(const std::string& text) {
    if (text.empty() || text.size() > 5 || text[0] == '0') return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? value : -1;
}

// A browser names the server in Host as the URL did. Only names that no one
// else's DNS decides are taken: an IP literal or localhost. A page whose own
// name an attacker points at this machine (DNS rebinding) sends that name.
bool HostAllowed(const std::string& host, int port) {
    const size_t close = host.size() > 0 && host[0] == '[' ? host.find(']') : std::string::npos;
    const size_t colon = close != std::string::npos ? host.find(':', close) : host.rfind(':');
    const std::string name = host.substr(0, colon);
    const long named = colon == std::string::npos ? 80 : PortOf(host.substr(colon + 1));
    if (named != port) return false;
    return IsIpv4Literal(name.c_str(), name.size()) || IsBracketedIpv6(name.c_str(), name.size()) ||
           SameText(name, "localhost");
}

const char Bearer[] = "bearer";

// The token of "Bearer TOKEN": the scheme in any case, then one or more
// spaces; "" for another scheme.
std::string BearerToken(const std::string& authorization) {
    const size_t n = sizeof Bearer - 1;
    if (authorization.size() <= n || !SameText(authorization.substr(0, n), Bearer) || authorization[n] != ' ') return "";
    const size_t start = authorization.find_first_not_of(' ', n);
    return start == std::string::npos ? "" : authorization.substr(start);
}

}  // namespace

bool IsIpv4Literal(const char* text, size_t length) {
    int parts = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != '.') continue;
        const size_t n = i - start;
        if (n < 1 || n > 3 || (n > 1 && text[start] == '0')) return false;
        int value = 0;
        for (size_t k = start; k < i; ++k) {
            if (text[k] < '0' || text[k] > '9') return false;
            value = value * 10 + (text[k] - '0');
        }
        if (value > 255) return false;
        ++parts;
        start = i + 1;
    }
    return parts == 4;
}

bool IsBracketedIpv6(const char* text, size_t length) {
    if (length < 4 || text[0] != '[' || text[length - 1] != ']') return false;
    bool colon = false;
    for (size_t i = 1; i + 1 < length; ++i) {
        const char c = Lower(text[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
        colon = colon || c == ':';
    }
    return colon;
}

int AddressNeedsToken(const char* host) {
    return std::strcmp(host, "127.0.0.1") == 0 || std::strcmp(host, "::1") == 0 ? 0 : 1;
}

int TokenUsable(const std::string& token) {
    if (token.size() < 16 || token.size() > 128) return 0;
    for (char c : token) {
        const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (!fits) return 0;
    }
    return 1;
}

int OriginAllowed(const AccessRules& rules, const std::string& origin) {
    return !rules.allowOrigin.empty() && origin == rules.allowOrigin ? 1 : 0;
}

int CheckAccess(const AccessRules& rules, const std::string& host, const std::string& origin,
                const std::string& authorization, const std::string& tokenParam) {
    if (!HostAllowed(host, rules.port)) return AccessBadHost;
    // A browser sends Origin with every write and every request across
    // origins; a page of this server has the origin its Host names. A form
    // posted from another site, or a script there, has its own.
    if (!origin.empty() && !(origin.compare(0, 7, "http://") == 0 && SameText(origin.substr(7), host.c_str())) &&
        !OriginAllowed(rules, origin)) {
        return AccessForeignOrigin;
    }
    if (rules.token.empty()) return AccessGranted;
    const std::string bearer = BearerToken(authorization);
    const std::string given = bearer.empty() ? tokenParam : bearer;
    if (given.empty()) return AccessNoToken;
    return SameToken(given, rules.token) ? AccessGranted : AccessWrongToken;
}
