#include "export/SecretScan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "core/Display.h"
#include "core/JsonText.h"

namespace wk {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Rule indices, in the order of kRules.
enum Rule : std::size_t {
    kAwsKeyId,
    kGoogleKey,
    kGitHubToken,
    kGitLabToken,
    kSlackToken,
    kSlackWebhook,
    kAnthropicKey,
    kOpenAiKey,
    kStripeKey,
    kStripeWebhookSecret,
    kPrivateKey,
    kJsonWebToken,
    kPasswordAssignment,
    kApiKeyAssignment,
    kSecretAssignment,
};

constexpr SecretRule kRules[] = {
    {"aws-access-key-id", "AWS-Zugriffsschlüssel-ID", SecretKind::apiKey},
    {"google-api-key", "Google-API-Schlüssel", SecretKind::apiKey},
    {"github-token", "GitHub-Token", SecretKind::accessToken},
    {"gitlab-token", "GitLab-Token", SecretKind::accessToken},
    {"slack-token", "Slack-Token", SecretKind::accessToken},
    {"slack-webhook", "Slack-Webhook", SecretKind::webhook},
    {"anthropic-api-key", "Anthropic-API-Schlüssel", SecretKind::apiKey},
    {"openai-api-key", "OpenAI-API-Schlüssel", SecretKind::apiKey},
    {"stripe-key", "Stripe-Schlüssel", SecretKind::apiKey},
    {"stripe-webhook-secret", "Stripe-Webhook-Geheimnis", SecretKind::secret},
    {"private-key", "privater Schlüssel", SecretKind::privateKey},
    {"json-web-token", "JSON Web Token", SecretKind::accessToken},
    {"password-assignment", "Passwort", SecretKind::password},
    {"api-key-assignment", "API-Schlüssel", SecretKind::apiKey},
    {"secret-assignment", "Geheimnis", SecretKind::secret},
};

// Each kind's German noun for one and for more, in the order of SecretKind.
constexpr std::pair<std::string_view, std::string_view> kKindNouns[] = {
    {"API-Schlüssel", "API-Schlüssel"},
    {"Zugangstoken", "Zugangstokens"},
    {"privater Schlüssel", "private Schlüssel"},
    {"Passwort", "Passwörter"},
    {"Geheimnis", "Geheimnisse"},
    {"Webhook-Adresse", "Webhook-Adressen"},
};
constexpr std::size_t kKindCount = std::size(kKindNouns);
static_assert(kKindCount == static_cast<std::size_t>(SecretKind::webhook) + 1);

// ---- characters ----

constexpr bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isUpper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool isLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool isLetter(unsigned char c) {
    return isUpper(c) || isLower(c);
}
constexpr bool isAlnum(unsigned char c) {
    return isLetter(c) || isDigit(c);
}
constexpr bool isUpperOrDigit(unsigned char c) {
    return isUpper(c) || isDigit(c);
}
constexpr bool isLowerOrDigit(unsigned char c) {
    return isLower(c) || isDigit(c);
}
constexpr bool isWordChar(unsigned char c) {
    return isAlnum(c) || c == '_';
}
constexpr bool isBase64Url(unsigned char c) {
    return isWordChar(c) || c == '-';
}
constexpr bool isBase64(unsigned char c) {
    return isAlnum(c) || c == '+' || c == '/' || c == '=';
}
constexpr bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}
constexpr bool isSpace(unsigned char c) {
    return isBlank(c) || c == '\n' || c == '\r';
}
constexpr unsigned char lowered(unsigned char c) {
    return isUpper(c) ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// How many bytes from `at` on are of the class, counting up to `limit`.
template <typename Class>
std::size_t runOf(std::string_view t, std::size_t at, Class isIn, std::size_t limit = 1024) {
    std::size_t n = 0;
    while (at + n < t.size() && n < limit && isIn(static_cast<unsigned char>(t[at + n]))) {
        ++n;
    }
    return n;
}

// Whether a token starts at `at`: the byte before it is not of the token's class.
template <typename Class> bool startsToken(std::string_view t, std::size_t at, Class isIn) {
    return at == 0 || !isIn(static_cast<unsigned char>(t[at - 1]));
}

bool hasAt(std::string_view t, std::size_t at, std::string_view piece) {
    return at <= t.size() && t.substr(at).starts_with(piece);
}

// Bits of information per character of a text, from its byte frequencies.
double shannonEntropy(std::string_view s) {
    std::array<unsigned, 256> counts{};
    for (const char c : s) {
        ++counts[static_cast<unsigned char>(c)];
    }
    double entropy = 0;
    for (const unsigned count : counts) {
        if (count > 0) {
            const double p = static_cast<double>(count) / static_cast<double>(s.size());
            entropy -= p * std::log2(p);
        }
    }
    return entropy;
}

// ---- rules ----

struct Anchor;
using Match = std::optional<SecretFinding> (*)(std::string_view text, std::size_t at, const Anchor& anchor);

// A literal that every finding of a rule starts with (or, for assignments, contains): the
// prefilter looks for two of its bytes, so that a rule's own check runs only where it may match.
struct Anchor {
    std::string_view text;
    std::size_t pairAt = 0; // the offset in `text` of the two bytes the prefilter looks for
    unsigned group = 0;     // the pair's group (0 to 7) in the vector filter
    bool anyCase = false;
    bool documented = true; // a format of a provider, not a name in an assignment
    bool wordStart = false; // no letter or digit comes right before a finding
    std::size_t rule = 0;
    Match match = nullptr; // none: only a hint for the raw prefilter
};

// A provider's format that starts a word, such as "AKIA…".
constexpr Anchor token(std::string_view text, std::size_t pairAt, unsigned group, std::size_t rule,
                       Match match) {
    return {text, pairAt, group, false, true, true, rule, match};
}
// A provider's format that may stand anywhere, such as a URL.
constexpr Anchor inside(std::string_view text, std::size_t pairAt, unsigned group, std::size_t rule,
                        Match match) {
    return {text, pairAt, group, false, true, false, rule, match};
}
// A name in an assignment, in any case.
constexpr Anchor name(std::string_view text, std::size_t pairAt, unsigned group, std::size_t rule,
                      Match match) {
    return {text, pairAt, group, true, false, false, rule, match};
}
// In JSON as written, an escape that may spell a character of an anchor ("\u0041" is "A"); the
// escapes of control and non-ASCII characters cannot.
constexpr Anchor escape(std::string_view text) {
    return {text, 0, 2, false, true, false, 0, nullptr};
}

std::optional<SecretFinding> matchAwsKeyId(std::string_view t, std::size_t at, const Anchor&) {
    // "AKIA" (long-term) or "ASIA" (temporary), then 16 of A-Z and 0-9: exactly 20 characters.
    if (!startsToken(t, at, isAlnum) || runOf(t, at + 4, isUpperOrDigit, 17) != 16 ||
        (at + 20 < t.size() && isAlnum(static_cast<unsigned char>(t[at + 20])))) {
        return std::nullopt;
    }
    return SecretFinding{kAwsKeyId, at, at + 20};
}

std::optional<SecretFinding> matchGoogleKey(std::string_view t, std::size_t at, const Anchor&) {
    // "AIza" and 35 characters of the URL-safe base64 alphabet.
    if (!startsToken(t, at, isBase64Url) || runOf(t, at + 4, isBase64Url, 36) != 35) {
        return std::nullopt;
    }
    return SecretFinding{kGoogleKey, at, at + 39};
}

// The anchor as the start of a word (no byte of `before`'s class before it), then at least `least`
// bytes of the body's class: the form of most tokens.
template <typename Before, typename Body>
std::optional<SecretFinding> prefixedRun(std::string_view t, std::size_t at, const Anchor& a, Before before,
                                         Body body, std::size_t least) {
    const std::size_t n = runOf(t, at + a.text.size(), body);
    if (!startsToken(t, at, before) || n < least) {
        return std::nullopt;
    }
    return SecretFinding{a.rule, at, at + a.text.size() + n};
}

std::optional<SecretFinding> matchGitHubToken(std::string_view t, std::size_t at, const Anchor& a) {
    // Fine-grained tokens: "github_pat_", 22 characters, "_", 59 characters. The others: a
    // three-letter prefix, "_" and 36 letters and digits. Longer ones are taken too: the
    // lengths are not promised to stay.
    if (a.text.size() > 4) {
        return prefixedRun(t, at, a, isWordChar, isWordChar, 70);
    }
    return prefixedRun(t, at, a, isWordChar, isAlnum, 36);
}

std::optional<SecretFinding> matchGitLabToken(std::string_view t, std::size_t at, const Anchor& a) {
    return prefixedRun(t, at, a, isWordChar, isBase64Url, 20);
}

std::optional<SecretFinding> matchSlackToken(std::string_view t, std::size_t at, const Anchor& a) {
    // "xoxb-" (bot), "xoxp-" (user), "xoxa-", "xoxr-", "xoxs-", then numbers and a random tail
    // joined by "-".
    return prefixedRun(
        t, at, a, isAlnum, [](unsigned char c) { return isAlnum(c) || c == '-'; }, 20);
}

std::optional<SecretFinding> matchSlackWebhook(std::string_view t, std::size_t at, const Anchor& a) {
    // https://hooks.slack.com/services/T…/B…/…: the path is the secret.
    const std::size_t path = at + a.text.size() + 9;
    if (!hasAt(t, at + a.text.size(), "services/")) {
        return std::nullopt;
    }
    const std::size_t n = runOf(t, path, [](unsigned char c) { return isAlnum(c) || c == '/'; });
    if (n < 30) {
        return std::nullopt;
    }
    std::size_t begin = at;
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (at >= scheme.size() && t.substr(at - scheme.size(), scheme.size()) == scheme) {
            begin = at - scheme.size();
            break;
        }
    }
    return SecretFinding{kSlackWebhook, begin, path + n};
}

std::optional<SecretFinding> matchSkKey(std::string_view t, std::size_t at, const Anchor&) {
    if (!startsToken(t, at, isBase64Url)) {
        return std::nullopt;
    }
    const std::size_t after = at + 3; // "sk-"
    if (hasAt(t, after, "ant-")) {
        // "sk-ant-", a kind and version such as "api03" or "admin01", "-", the key.
        const std::size_t kind = after + 4;
        const std::size_t k = runOf(t, kind, isLowerOrDigit, 16);
        if (k < 2 || !hasAt(t, kind + k, "-")) {
            return std::nullopt;
        }
        const std::size_t n = runOf(t, kind + k + 1, isBase64Url);
        if (n < 32) {
            return std::nullopt;
        }
        return SecretFinding{kAnthropicKey, at, kind + k + 1 + n};
    }
    for (const std::string_view project : {"proj-", "svcacct-", "admin-"}) {
        if (hasAt(t, after, project)) {
            const std::size_t n = runOf(t, after + project.size(), isBase64Url);
            if (n < 40) {
                return std::nullopt;
            }
            return SecretFinding{kOpenAiKey, at, after + project.size() + n};
        }
    }
    // Older keys: 48 letters and digits, or with the provider's mark "T3BlbkFJ" inside.
    const std::size_t n = runOf(t, after, isBase64Url);
    const bool plain = n == 48 && runOf(t, after, isAlnum, 49) == 48;
    if (!plain && (n < 40 || t.substr(after, n).find("T3BlbkFJ") == npos)) {
        return std::nullopt;
    }
    return SecretFinding{kOpenAiKey, at, after + n};
}

std::optional<SecretFinding> matchStripeKey(std::string_view t, std::size_t at, const Anchor& a) {
    // Secret ("sk_") and restricted ("rk_") keys, live or test; publishable "pk_" keys are not
    // secret.
    return prefixedRun(t, at, a, isAlnum, isAlnum, 24);
}

std::optional<SecretFinding> matchStripeWebhookSecret(std::string_view t, std::size_t at, const Anchor& a) {
    return prefixedRun(t, at, a, isAlnum, isAlnum, 32);
}

std::optional<SecretFinding> matchPrivateKey(std::string_view t, std::size_t at, const Anchor& a) {
    // "-----BEGIN … PRIVATE KEY-----" (RSA, EC, OPENSSH, ENCRYPTED, PGP … BLOCK), then key material.
    const auto isLabel = [](unsigned char c) { return isUpperOrDigit(c) || c == ' '; };
    std::size_t p = at + a.text.size();
    const std::size_t label = runOf(t, p, isLabel, 64);
    const std::string_view name = t.substr(p, label);
    if (!(name.ends_with("PRIVATE KEY") || name.ends_with("PRIVATE KEY BLOCK")) ||
        !hasAt(t, p + label, "-----")) {
        return std::nullopt;
    }
    p += label + 5;
    // The base64 body with its line breaks, also as "\n" where the block sits in a string inside
    // a string (a key file of JSON shown in a tool's output), and the header lines of an
    // encrypted key ("Proc-Type: 4,ENCRYPTED").
    constexpr std::size_t kLongestBody = 64u << 10;
    const std::size_t limit = std::min(t.size(), p + kLongestBody);
    std::size_t material = 0;
    while (p < limit && !hasAt(t, p, "-----END")) {
        const auto c = static_cast<unsigned char>(t[p]);
        if (isBase64(c)) {
            ++material;
            ++p;
        } else if (isSpace(c) || c == ':' || c == ',' || c == '-') {
            ++p;
        } else if (c == '\\' && p + 1 < t.size() && (t[p + 1] == 'n' || t[p + 1] == 'r')) {
            p += 2;
        } else {
            break;
        }
    }
    if (material < 32) {
        return std::nullopt; // a mention of the format, not a key
    }
    if (hasAt(t, p, "-----END ")) {
        const std::size_t endLabel = runOf(t, p + 9, isLabel, 64);
        if (hasAt(t, p + 9 + endLabel, "-----")) {
            return SecretFinding{kPrivateKey, at, p + 9 + endLabel + 5};
        }
    }
    // Cut off: the marker takes the key material, the line breaks after it stay.
    for (;;) {
        if (p > at && isSpace(static_cast<unsigned char>(t[p - 1]))) {
            --p;
        } else if (p > at + 1 && t[p - 2] == '\\' && (t[p - 1] == 'n' || t[p - 1] == 'r')) {
            p -= 2;
        } else {
            break;
        }
    }
    return SecretFinding{kPrivateKey, at, p};
}

std::optional<SecretFinding> matchJsonWebToken(std::string_view t, std::size_t at, const Anchor&) {
    // Header, payload and signature in URL-safe base64, joined by "."; header and payload are
    // JSON objects, so both start with "eyJ" ("{\"").
    if (!startsToken(t, at, [](unsigned char c) { return isBase64Url(c) || c == '.'; })) {
        return std::nullopt;
    }
    std::size_t p = at;
    for (int segment = 0; segment < 3; ++segment) {
        if (segment > 0) {
            if (!hasAt(t, p, ".") || (segment == 1 && !hasAt(t, p + 1, "eyJ"))) {
                return std::nullopt;
            }
            ++p;
        }
        const std::size_t n = runOf(t, p, isBase64Url, 1u << 16);
        if (n < 10) {
            return std::nullopt;
        }
        p += n;
    }
    return SecretFinding{kJsonWebToken, at, p};
}

std::vector<SecretFinding> findDocumented(std::string_view text);
bool startsLikeDocumented(std::string_view text);

// Whether an assigned value looks like a real secret rather than a placeholder, a reference to one
// or a word: long enough, letters and digits, no template or path, and a high entropy for its
// length (the entropy of a short text is bounded by the logarithm of its length).
bool looksLikeSecret(std::string_view value) {
    if (value.size() < 8 || std::string_view("$%<{[*/.~").find(value.front()) != npos) {
        return false;
    }
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(lowered(static_cast<unsigned char>(c))); });
    for (const std::string_view placeholder :
         {"xxx", "***", "...", "changeme", "change_me", "change-me", "example", "placeholder", "your_",
          "your-", "yourpassword", "dummy", "redacted", "://", "${", "{{"}) {
        if (lower.find(placeholder) != npos) {
            return false;
        }
    }
    const bool digit = std::any_of(value.begin(), value.end(), [](char c) { return isDigit(c); });
    const bool letter = std::any_of(value.begin(), value.end(), [](char c) { return isLetter(c); });
    if (!digit || !letter) {
        return false;
    }
    const double needed = std::min(3.0, std::log2(static_cast<double>(value.size())) - 0.7);
    return shannonEntropy(value) >= needed;
}

std::optional<SecretFinding> matchAssignment(std::string_view t, std::size_t at, const Anchor& a) {
    // The name may go on ("password_hash", "client_secret_2") and be quoted, also as a string
    // inside a string: password=…, "password": "…", \"api_key\": \"…\", PASSWORD := '…'.
    std::size_t p = at + a.text.size();
    p += runOf(
        t, p, [](unsigned char c) { return isWordChar(c) || c == '-' || c == '.'; }, 64);
    p += runOf(
        t, p, [](unsigned char c) { return c == '"' || c == '\'' || c == '\\'; }, 3);
    p += runOf(t, p, isBlank, 16);
    if (hasAt(t, p, ":")) {
        p += hasAt(t, p, ":=") ? 2 : 1;
    } else if (hasAt(t, p, "=") && !hasAt(t, p, "==")) {
        p += hasAt(t, p, "=>") ? 2 : 1;
    } else {
        return std::nullopt;
    }
    p += runOf(t, p, isBlank, 16);
    if (hasAt(t, p, "\\\"") || hasAt(t, p, "\\'")) {
        ++p;
    }
    unsigned char quote = 0;
    if (hasAt(t, p, "\"") || hasAt(t, p, "'")) {
        quote = static_cast<unsigned char>(t[p]);
        ++p;
    }
    const std::size_t n =
        quote != 0
            ? runOf(t, p,
                    [quote](unsigned char c) { return c >= 0x20 && c < 0x7F && c != quote && c != '\\'; })
            : runOf(t, p, [](unsigned char c) {
                  return c > 0x20 && c < 0x7F && std::string_view("\"'`\\,;&<>()[]{}").find(c) == npos;
              });
    const std::string_view value = t.substr(p, n);
    // A value in a documented format is left to its own rule, which names it better; one that
    // starts like such a format but is none (a provider's prefix before a word) is no key either.
    if (!looksLikeSecret(value) || startsLikeDocumented(value) || !findDocumented(value).empty()) {
        return std::nullopt;
    }
    return SecretFinding{a.rule, p, p + n};
}

// The groups of the vector filter keep pairs together whose bytes share nibbles, so that few other
// pairs pass it: a group admits every pair of one of its first bytes' nibbles and one of its second
// bytes' nibbles.
constexpr Anchor kAnchors[] = {
    token("AKIA", 0, 0, kAwsKeyId, matchAwsKeyId),
    token("ASIA", 0, 0, kAwsKeyId, matchAwsKeyId),
    token("AIza", 1, 3, kGoogleKey, matchGoogleKey),
    token("ghp_", 0, 1, kGitHubToken, matchGitHubToken),
    token("gho_", 0, 1, kGitHubToken, matchGitHubToken),
    token("ghu_", 0, 1, kGitHubToken, matchGitHubToken),
    token("ghs_", 0, 1, kGitHubToken, matchGitHubToken),
    token("ghr_", 0, 1, kGitHubToken, matchGitHubToken),
    token("github_pat_", 0, 1, kGitHubToken, matchGitHubToken),
    token("glpat-", 0, 1, kGitLabToken, matchGitLabToken),
    token("xoxb-", 0, 2, kSlackToken, matchSlackToken),
    token("xoxa-", 0, 2, kSlackToken, matchSlackToken),
    token("xoxp-", 0, 2, kSlackToken, matchSlackToken),
    token("xoxr-", 0, 2, kSlackToken, matchSlackToken),
    token("xoxs-", 0, 2, kSlackToken, matchSlackToken),
    inside("hooks.slack.com/", 10, 4, kSlackWebhook, matchSlackWebhook),
    token("sk-", 1, 4, kOpenAiKey, matchSkKey),
    token("sk_live_", 1, 5, kStripeKey, matchStripeKey),
    token("sk_test_", 1, 5, kStripeKey, matchStripeKey),
    token("rk_live_", 1, 5, kStripeKey, matchStripeKey),
    token("rk_test_", 1, 5, kStripeKey, matchStripeKey),
    token("whsec_", 4, 5, kStripeWebhookSecret, matchStripeWebhookSecret),
    inside("-----BEGIN ", 4, 2, kPrivateKey, matchPrivateKey),
    token("eyJ", 1, 3, kJsonWebToken, matchJsonWebToken),
    name("password", 3, 6, kPasswordAssignment, matchAssignment),
    name("passwd", 3, 6, kPasswordAssignment, matchAssignment),
    name("secret", 2, 6, kSecretAssignment, matchAssignment),
    name("api_key", 2, 5, kApiKeyAssignment, matchAssignment),
    name("api-key", 2, 4, kApiKeyAssignment, matchAssignment),
    name("apikey", 2, 7, kApiKeyAssignment, matchAssignment),
    escape("\\u002"),
    escape("\\u003"),
    escape("\\u004"),
    escape("\\u005"),
    escape("\\u006"),
    escape("\\u007"),
};

// One bit for each pair of bytes: the pairs the anchors contain.
using PairBits = std::array<std::uint64_t, 1024>;

bool hasPair(const PairBits& bits, unsigned char first, unsigned char second) {
    const unsigned key = first | (unsigned{second} << 8);
    return (bits[key >> 6] >> (key & 63)) & 1;
}

std::size_t nextPairScalar(const unsigned char* s, std::size_t from, std::size_t size, const PairBits& bits) {
    for (std::size_t i = from; i + 1 < size; ++i) {
        if (hasPair(bits, s[i], s[i + 1])) {
            return i;
        }
    }
    return npos;
}

// For each nibble of a pair's first and second byte, the groups with a pair that has it.
struct NibbleTables {
    std::array<std::uint8_t, 16> firstLow{}, firstHigh{}, secondLow{}, secondHigh{};
};

#if defined(__x86_64__) || defined(__i386__)
#define WK_PAIR_VECTORS 1
// Sixteen positions at a time, the way Hyperscan's Teddy matches literals: per position, four
// table lookups by nibble give the groups whose pairs may start there. What passes is checked
// against the exact pairs. Four times faster than the lookup per byte, which would add a tenth to
// an export. Needs SSSE3 (every x86-64 processor since 2006), so it is chosen at run time.
[[gnu::target("ssse3")]] inline __m128i groupsOf(__m128i bytes, __m128i low, __m128i high) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    return _mm_and_si128(_mm_shuffle_epi8(low, _mm_and_si128(bytes, nibble)),
                         _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble)));
}

[[gnu::target("ssse3")]] std::size_t nextPairSsse3(const unsigned char* s, std::size_t from, std::size_t size,
                                                   const NibbleTables& t, const PairBits& bits) {
    const __m128i firstLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.firstLow.data()));
    const __m128i firstHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.firstHigh.data()));
    const __m128i secondLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.secondLow.data()));
    const __m128i secondHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.secondHigh.data()));
    std::size_t i = from;
    for (; i + 17 <= size; i += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        const __m128i both =
            _mm_and_si128(groupsOf(first, firstLow, firstHigh), groupsOf(second, secondLow, secondHigh));
        auto candidates =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_setzero_si128()))) ^ 0xFFFFu;
        for (; candidates != 0; candidates &= candidates - 1) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(candidates));
            if (hasPair(bits, s[at], s[at + 1])) {
                return at;
            }
        }
    }
    return nextPairScalar(s, i, size, bits);
}
#endif

// Finds anchors through the byte pairs they contain, and looks closer only where a pair fits.
// Most lines of a transcript have no pair of any anchor in them.
class SecretFinder {
  public:
    SecretFinder() {
        for (const Anchor& a : kAnchors) {
            const auto first = static_cast<unsigned char>(a.text[a.pairAt]);
            const auto second = static_cast<unsigned char>(a.text[a.pairAt + 1]);
            for (const unsigned char x : {first, lowered(first), upperOf(first)}) {
                for (const unsigned char y : {second, lowered(second), upperOf(second)}) {
                    if (a.anyCase || (x == first && y == second)) {
                        auto& anchors = anchorsAt(x, y);
                        const auto index = static_cast<std::uint8_t>(&a - kAnchors);
                        if (anchors.empty() || anchors.back() != index) {
                            anchors.push_back(index);
                        }
                        set(raw_, x, y);
                        if (a.match != nullptr) {
                            set(decoded_, x, y);
                        }
                        const auto group = static_cast<std::uint8_t>(1u << a.group);
                        nibbles_.firstLow[x & 15] |= group;
                        nibbles_.firstHigh[x >> 4] |= group;
                        nibbles_.secondLow[y & 15] |= group;
                        nibbles_.secondHigh[y >> 4] |= group;
                    }
                }
            }
        }
#ifdef WK_PAIR_VECTORS
        vectors_ = __builtin_cpu_supports("ssse3");
#endif
    }

    // Where, from `from` on, the first anchor of any rule starts; with `raw` (JSON as written) also
    // an escape. npos when there is none.
    std::size_t nextAnchor(std::string_view text, std::size_t from, bool raw) const {
        for (std::size_t i = from; (i = nextPair(text, i, raw ? raw_ : decoded_)) != npos; ++i) {
            for (const std::uint8_t index : anchorsAt(text[i], text[i + 1])) {
                const Anchor& a = kAnchors[index];
                if ((raw || a.match != nullptr) && anchoredAt(a, text, i, from) &&
                    (!raw || !a.wordStart || mayStartWord(text, i - a.pairAt)) &&
                    (!raw || a.documented || mayBeAssigned(text, i - a.pairAt + a.text.size()))) {
                    return i - a.pairAt;
                }
            }
        }
        return npos;
    }

    // Appends the findings in `text`; with `documentedOnly`, only those of providers' formats.
    void find(std::string_view text, std::vector<SecretFinding>& out, bool documentedOnly) const {
        std::size_t lower = 0; // no finding starts before the end of the last one
        for (std::size_t i = 0; (i = nextPair(text, i, decoded_)) != npos;) {
            std::optional<SecretFinding> found;
            for (const std::uint8_t index : anchorsAt(text[i], text[i + 1])) {
                const Anchor& a = kAnchors[index];
                if (a.match == nullptr || (documentedOnly && !a.documented) ||
                    !anchoredAt(a, text, i, lower)) {
                    continue;
                }
                found = a.match(text, i - a.pairAt, a);
                if (found && found->begin >= lower) {
                    break;
                }
                found.reset();
            }
            if (found) {
                out.push_back(*found);
                lower = found->end;
                i = std::max(i + 1, found->end);
            } else {
                ++i;
            }
        }
    }

  private:
    // The anchors whose pair may be these two bytes, in the order of kAnchors (pairs share a list
    // where their slots meet; the text is compared anyway).
    std::vector<std::uint8_t>& anchorsAt(unsigned char first, unsigned char second) {
        return byPair_[(first + 31u * second) & 255u];
    }
    const std::vector<std::uint8_t>& anchorsAt(char first, char second) const {
        return byPair_[(static_cast<unsigned char>(first) + 31u * static_cast<unsigned char>(second)) & 255u];
    }

    // Whether a word may start at `at` in JSON as written: a letter or digit before it rules that
    // out unless it ends an escape ("\n", "\u00e9"), which may stand for anything.
    static bool mayStartWord(std::string_view raw, std::size_t at) {
        return at == 0 || !isAlnum(static_cast<unsigned char>(raw[at - 1])) ||
               (at >= 2 && raw[at - 2] == '\\') || (at >= 6 && raw[at - 6] == '\\' && raw[at - 5] == 'u');
    }

    // Whether a name that ends at `at` in JSON as written may be assigned to: a ":" or "=" follows
    // after no more than the rest of the name, quotes, escapes and blanks. A path or a word such
    // as "secrets/" in every line's working folder is passed over without decoding the line.
    static bool mayBeAssigned(std::string_view raw, std::size_t at) {
        const auto between = [](unsigned char c) {
            return isWordChar(c) || std::string_view(".-\"'\\ \t").find(static_cast<char>(c)) != npos;
        };
        const std::size_t n = runOf(raw, at, between, 96);
        return at + n < raw.size() && (raw[at + n] == ':' || raw[at + n] == '=');
    }

    static unsigned char upperOf(unsigned char c) {
        return isLower(c) ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
    }
    static void set(PairBits& bits, unsigned char first, unsigned char second) {
        const unsigned key = first | (unsigned{second} << 8);
        bits[key >> 6] |= std::uint64_t{1} << (key & 63);
    }

    std::size_t nextPair(std::string_view text, std::size_t from, const PairBits& bits) const {
        const auto* s = reinterpret_cast<const unsigned char*>(text.data());
#ifdef WK_PAIR_VECTORS
        if (vectors_) {
            return nextPairSsse3(s, from, text.size(), nibbles_, bits);
        }
#endif
        return nextPairScalar(s, from, text.size(), bits);
    }

    // Whether the anchor's text lies in `text` with its pair at `pair`, starting at `lower` or later.
    static bool anchoredAt(const Anchor& a, std::string_view text, std::size_t pair, std::size_t lower) {
        if (pair < a.pairAt || pair - a.pairAt < lower || pair - a.pairAt + a.text.size() > text.size()) {
            return false;
        }
        const std::string_view there = text.substr(pair - a.pairAt, a.text.size());
        if (!a.anyCase) {
            return there == a.text;
        }
        return std::equal(there.begin(), there.end(), a.text.begin(), [](char x, char y) {
            return lowered(static_cast<unsigned char>(x)) == static_cast<unsigned char>(y);
        });
    }

    PairBits raw_{};
    PairBits decoded_{};
    NibbleTables nibbles_;
    std::array<std::vector<std::uint8_t>, 256> byPair_;
    bool vectors_ = false;
};

const SecretFinder& finder() {
    static const SecretFinder instance;
    return instance;
}

std::vector<SecretFinding> findDocumented(std::string_view text) {
    std::vector<SecretFinding> found;
    finder().find(text, found, true);
    return found;
}

bool startsLikeDocumented(std::string_view text) {
    return std::any_of(std::begin(kAnchors), std::end(kAnchors), [&](const Anchor& a) {
        return a.documented && a.match != nullptr && text.starts_with(a.text);
    });
}

// A piece of JSON text that was searched: a string's inside as written, or bytes between strings.
struct Piece {
    std::size_t quote = npos; // the opening quote, npos between strings
    std::size_t start = 0;    // where `raw` starts in the JSON text
    std::string_view raw;
    bool hasEscape = false;
};

// Calls `visit(piece, text, findings)` for every piece of `json` with findings, `text` being the
// piece's decoded text in which the findings lie. Only lines in which the prefilter sees an
// anchor (or an escape) are walked string by string.
template <typename Visit> void forEachFinding(std::string_view json, Visit&& visit) {
    const SecretFinder& f = finder();
    std::string decoded;
    std::vector<SecretFinding> found;
    const auto search = [&](const Piece& piece) {
        if (f.nextAnchor(piece.raw, 0, true) == npos) {
            return;
        }
        std::string_view text = piece.raw;
        if (piece.quote != npos && piece.hasEscape) {
            decoded.clear();
            decodeJsonStringLeniently(piece.raw, decoded);
            text = decoded;
        }
        found.clear();
        f.find(text, found, false);
        if (!found.empty()) {
            visit(piece, text, found);
        }
    };
    for (std::size_t pos = 0; pos < json.size();) {
        const std::size_t hit = f.nextAnchor(json, pos, true);
        if (hit == npos) {
            return;
        }
        const std::size_t lineFeed = json.rfind('\n', hit);
        const std::size_t lineStart = lineFeed == npos ? 0 : lineFeed + 1;
        const std::size_t lineEnd = std::min(json.find('\n', hit), json.size());
        const char* const base = json.data();
        const char* const end = base + lineEnd;
        json::StopScanner stops(base + lineStart, end);
        const char* p = base + lineStart;
        while (p < end) {
            // Between strings only a quote matters; a backslash there is a byte like any other.
            const char* quote = stops.next(p);
            while (quote < end && *quote != '"') {
                quote = stops.next(quote + 1);
            }
            const auto at = [&](const char* q) { return static_cast<std::size_t>(q - base); };
            search({npos, at(p), std::string_view(p, static_cast<std::size_t>(quote - p)), false});
            if (quote >= end) {
                break;
            }
            bool hasEscape = false;
            const char* j = quote + 1;
            for (j = stops.next(j); j < end && *j == '\\'; j = stops.next(j)) {
                hasEscape = true;
                j = end - j > 2 ? j + 2 : end;
            }
            // A string still open at the line's end (a cut-off line) is searched up to there.
            search({at(quote), at(quote) + 1,
                    std::string_view(quote + 1, static_cast<std::size_t>(j - quote - 1)), hasEscape});
            p = j < end ? j + 1 : end;
        }
        pos = lineEnd + 1;
    }
}

} // namespace

std::span<const SecretRule> secretRules() {
    return kRules;
}

std::string countOfSecretKind(std::size_t n, SecretKind kind) {
    const auto& [one, many] = kKindNouns[static_cast<std::size_t>(kind)];
    return countOf(n, one, many);
}

std::vector<SecretFinding> findSecrets(std::string_view text) {
    std::vector<SecretFinding> found;
    finder().find(text, found, false);
    return found;
}

std::vector<JsonSecretFinding> findJsonSecrets(std::string_view json) {
    std::vector<JsonSecretFinding> all;
    forEachFinding(json, [&](const Piece& piece, std::string_view, const std::vector<SecretFinding>& found) {
        for (const auto& f : found) {
            all.push_back({piece.quote, f});
        }
    });
    return all;
}

std::string secretMarker(std::size_t rule) {
    return "«entfernt: " + std::string(kRules[rule].name) + "»";
}

bool maskSecretsInto(std::string_view json, std::string& out) {
    bool masked = false;
    std::size_t copied = 0;
    std::string text;
    std::vector<std::size_t> offsets;
    forEachFinding(json, [&](const Piece& piece, std::string_view, const std::vector<SecretFinding>& found) {
        if (!masked) {
            out.reserve(out.size() + json.size() + 64);
            masked = true;
        }
        // Inside a string with escapes, the findings' ranges lead back to the bytes that spell
        // them; only those are replaced, every other escape stays as it was written.
        const bool mapped = piece.quote != npos && piece.hasEscape;
        if (mapped) {
            text.clear();
            decodeJsonStringLeniently(piece.raw, text, &offsets);
        }
        for (const auto& f : found) {
            const std::size_t from = piece.start + (mapped ? offsets[f.begin] : f.begin);
            const std::size_t to = piece.start + (mapped ? offsets[f.end] : f.end);
            out.append(json.substr(copied, from - copied));
            appendJsonEscaped(out, secretMarker(f.rule));
            copied = to;
        }
    });
    if (masked) {
        out.append(json.substr(copied));
    }
    return masked;
}

std::string maskSecrets(std::string_view json) {
    std::string out;
    return maskSecretsInto(json, out) ? out : std::string(json);
}

bool maskTextSecretsInto(std::string_view text, std::string& out) {
    const auto found = findSecrets(text);
    if (found.empty()) {
        return false;
    }
    std::size_t copied = 0;
    for (const auto& f : found) {
        out.append(text.substr(copied, f.begin - copied));
        out += secretMarker(f.rule);
        copied = f.end;
    }
    out.append(text.substr(copied));
    return true;
}

std::string maskTextSecrets(std::string_view text) {
    std::string out;
    return maskTextSecretsInto(text, out) ? out : std::string(text);
}

std::size_t SecretSummary::total() const {
    std::size_t n = 0;
    for (const auto& c : counts) {
        n += c.count;
    }
    return n;
}

void SecretTally::add(std::size_t rule, std::string_view secret) {
    seen_.emplace(rule, std::hash<std::string_view>{}(secret));
}

void SecretTally::addJson(std::string_view json) {
    forEachFinding(json, [&](const Piece&, std::string_view text, const std::vector<SecretFinding>& found) {
        for (const auto& f : found) {
            add(f.rule, text.substr(f.begin, f.end - f.begin));
        }
    });
}

void SecretTally::addText(std::string_view text) {
    for (const auto& f : findSecrets(text)) {
        add(f.rule, text.substr(f.begin, f.end - f.begin));
    }
}

void SecretTally::merge(const SecretTally& other) {
    seen_.insert(other.seen_.begin(), other.seen_.end());
}

SecretSummary SecretTally::summary() const {
    SecretSummary summary;
    for (const auto& [rule, hash] : seen_) {
        if (summary.counts.empty() || summary.counts.back().rule != rule) {
            summary.counts.push_back({rule, 0});
        }
        ++summary.counts.back().count;
    }
    return summary;
}

std::string secretCountsText(const SecretSummary& summary) {
    std::array<std::size_t, kKindCount> byKind{};
    for (const auto& c : summary.counts) {
        byKind[static_cast<std::size_t>(kRules[c.rule].kind)] += c.count;
    }
    std::string text;
    for (std::size_t kind = 0; kind < kKindCount; ++kind) {
        if (byKind[kind] > 0) {
            text +=
                (text.empty() ? "" : ", ") + countOfSecretKind(byKind[kind], static_cast<SecretKind>(kind));
        }
    }
    return text;
}

std::string secretsFoundText(std::size_t sessions, const SecretSummary& total) {
    return countOf(sessions, "Sitzung enthält", "Sitzungen enthalten") +
           " mögliche Geheimnisse: " + secretCountsText(total) + ".";
}

} // namespace wk
