// Validation: a fixed list of rules, applied in order; the first violation
// is the error.
#include <netinet/in.h>

#include <set>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/rules.hpp"
#include "core/text.hpp"
#include "repo_config/repo_config.hpp"

#include <arpa/inet.h>

namespace quenfel::config {

namespace {

// Accepted log_level values; validate_config lower-cases the configured value first, so "INFO"
// passes.
constexpr std::string_view kLogLevels[] = {"trace", "debug", "info", "warn", "error"};
// Allowed container_network values, matched exactly, so "Bridge" fails.
constexpr std::string_view kNetworks[] = {"none", "bridge", "host", "slirp4netns"};

// Renders the list as ["a", "b"] for error messages.
template <size_t N>
std::string quoted_list(const std::string_view (&words)[N]) {
    std::string out = "[";
    for (size_t i = 0; i < N; ++i) {
        if (i > 0) out += ", ";
        out += '"';
        out += words[i];
        out += '"';
    }
    out += ']';
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// At most five digits are read, so value stays below 100000 and cannot overflow before the range
// check; "65535" and "080" pass, "65536" and "" fail.
bool parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

// An IPv4 literal and a port, or a bracketed IPv6 literal and a port.
bool is_socket_address(std::string_view text) {
    // Bracketed form: the host lies between "[" and the first "]:", so "[::1]:8080" gives host ::1
    // and port 8080.
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find("]:");
        if (close == std::string_view::npos) return false;
        const std::string host(text.substr(1, close - 1));
        in6_addr addr{};
        // A zone id after "%" is refused outright, and inet_pton must accept the whole host.
        return host.find('%') == std::string::npos && inet_pton(AF_INET6, host.c_str(), &addr) == 1 &&
               parse_port(text.substr(close + 2));
    }
    // The last colon splits off the port, so an unbracketed "::1:80" leaves host "::1", which the
    // IPv4 parse rejects.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string host(text.substr(0, colon));
    in_addr addr{};
    // inet_pton accepts only the dotted-quad form, which is what we want.
    return inet_pton(AF_INET, host.c_str(), &addr) == 1 && parse_port(text.substr(colon + 1));
}

bool contains_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// One or more digits then a single unit letter: "512m" and "2G" pass, "m", "512" and "1.5g" fail.
bool is_valid_memory(std::string_view v) {
    if (v.size() < 2) return false;
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
    }
    const char unit = v.back();
    return unit == 'k' || unit == 'm' || unit == 'g' || unit == 'K' || unit == 'M' || unit == 'G';
}

// Checks the rules in a fixed order and returns at the first violation; seen_names is shared
// across every site, and a name is recorded only after all other rules pass.
Status validate_site(const SiteConfig& site, std::set<std::string>& seen_names) {
    const std::string& name = site.name;
    const std::string prefix = "site '" + name + "': ";
    // Tested before the character rule so an empty name gets its own message.
    if (name.empty()) return fail("site name cannot be empty");
    if (!is_valid_site_name(name)) {
        return fail("invalid site name '" + name +
                    "': must contain only alphanumeric characters, hyphens, and underscores, cannot start/end with "
                    "hyphen or underscore, or contain consecutive hyphens or underscores");
    }
    // When called through load_config_sync this sees the resolved secret, so a variable or token
    // file holding only whitespace fails here.
    if (is_blank(site.webhook_token)) {
        return fail(prefix +
                    "webhook_token must not be empty or whitespace-only (use webhook_token, webhook_token = "
                    "\"${VAR}\", or webhook_token_file)");
    }
    if (contains_nul(site.webhook_token)) return fail(prefix + "webhook_token contains null byte");
    if (site.overrides.image && is_blank(*site.overrides.image)) {
        return fail(Error(prefix + "invalid image override").caused_by("image cannot be empty"));
    }
    if (site.overrides.command && is_blank(*site.overrides.command)) {
        return fail(Error(prefix + "invalid command override").caused_by("command cannot be empty"));
    }
    if (site.overrides.public_dir) {
        // The override goes through repo_config::validate_public, and its error is wrapped with
        // the site prefix.
        if (auto st = repo_config::validate_public(*site.overrides.public_dir); !st) {
            return fail(std::move(st).error().wrap(prefix + "invalid public override"));
        }
    }
    if (site.poll_interval && site.poll_interval->secs < 60) {
        return fail(fmt::format("poll_interval for site '{}' is too short ({}): minimum is 1 minute", name,
                                format_duration_short(*site.poll_interval)));
    }
    // The lower bound looks at secs only while the upper compares whole Durations, so exactly 24h
    // passes and anything longer fails.
    if (site.build_timeout) {
        if (site.build_timeout->secs < 10) {
            return fail(fmt::format("build_timeout for site '{}' is too short ({}): minimum is 10s", name,
                                    format_duration_short(*site.build_timeout)));
        }
        if (*site.build_timeout > Duration::from_secs(24 * 3600)) {
            return fail(fmt::format("build_timeout for site '{}' is too long ({}): maximum is 24h", name,
                                    format_duration_short(*site.build_timeout)));
        }
    }
    if (site.cache_dirs) {
        const auto& dirs = *site.cache_dirs;
        if (dirs.size() > 20) return fail(fmt::format("{}too many cache_dirs ({}, max 20)", prefix, dirs.size()));
        std::set<std::string> seen;
        // Entries are normalized before comparing, so "/root/./.npm/" and "/root/.npm" are the
        // same directory and the second is a duplicate.
        for (size_t i = 0; i < dirs.size(); ++i) {
            const std::string& entry = dirs[i];
            if (entry.empty()) return fail(fmt::format("{}cache_dirs[{}] is empty", prefix, i));
            const std::string normal = normalize_path(entry);
            // Relative entries, and ones like "./" that normalize to nothing, are refused.
            if (normal.empty() || normal.front() != '/') {
                return fail(fmt::format("{}cache_dirs[{}] ('{}') must be an absolute path", prefix, i, entry));
            }
            // normalize_path keeps "..", so any ".." component reaches this test: "/a/../b"
            // contains "/../", "/a/.." ends with "/..", and "/.." is the whole path; a component
            // like "..cache" passes.
            if (normal == "/.." || normal.find("/../") != std::string::npos ||
                normal.ends_with("/..")) {
                return fail(fmt::format("{}cache_dirs[{}] ('{}') contains path traversal (..)", prefix, i, entry));
            }
            if (!seen.insert(normal).second) {
                return fail(fmt::format("{}duplicate cache_dirs entry '{}'", prefix, normal));
            }
        }
    }
    if (site.post_deploy) {
        const auto& argv = *site.post_deploy;
        // post_deploy is an argument vector: element 0 is the executable and must not be blank,
        // while later elements may be empty strings.
        if (argv.empty()) return fail(prefix + "post_deploy must not be an empty array");
        if (argv.size() > 64) {
            return fail(fmt::format("{}post_deploy has too many elements ({}, max 64)", prefix, argv.size()));
        }
        if (is_blank(argv.front())) return fail(prefix + "post_deploy executable must not be empty");
        for (size_t i = 0; i < argv.size(); ++i) {
            if (contains_nul(argv[i])) return fail(fmt::format("{}post_deploy[{}] contains null byte", prefix, i));
        }
    }
    if (site.env) {
        const auto& env = *site.env;
        // Keys come in std::map order, so with several faults the alphabetically first key is
        // reported.
        if (env.size() > 64) return fail(fmt::format("{}too many env vars ({}, max 64)", prefix, env.size()));
        for (const auto& [key, value] : env) {
            if (key.empty()) return fail(prefix + "env var key cannot be empty");
            if (key.find('=') != std::string::npos) {
                return fail(prefix + "env var key '" + key + "' contains '=' character");
            }
            // The reserved prefix is matched case-insensitively by upper-casing the first eight
            // characters, so "quenfel_x" and "Quenfel_X" are both refused.
            if (key.size() >= 8) {
                std::string head = key.substr(0, 8);
                for (char& c : head) {
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                }
                if (head == "QUENFEL_") return fail(prefix + "env var key '" + key + "' uses reserved prefix 'QUENFEL_'");
            }
            if (contains_nul(key)) return fail(prefix + "env var key '" + key + "' contains null byte");
            if (contains_nul(value)) return fail(prefix + "env var value for '" + key + "' contains null byte");
        }
    }
    if (site.container_memory && !is_valid_memory(*site.container_memory)) {
        return fail(prefix + "invalid container_memory '" + *site.container_memory +
                    "': must be digits followed by k, m, or g");
    }
    // NaN compares false everywhere; it is no limit either.
    if (site.container_cpus && !(*site.container_cpus > 0.0)) {
        return fail(prefix + "container_cpus must be greater than 0.0");
    }
    // The u32 parse already excludes negatives, so zero is the only value left to refuse.
    if (site.container_pids_limit && *site.container_pids_limit == 0) {
        return fail(prefix + "container_pids_limit must be greater than 0");
    }
    // Unlike log_level, the network name is compared without case folding.
    bool network_ok = false;
    for (auto n : kNetworks) network_ok = network_ok || site.container_network == n;
    if (!network_ok) {
        return fail(prefix + "invalid container_network '" + site.container_network + "': must be one of " +
                    quoted_list(kNetworks));
    }
    // Recorded last, so a duplicate is reported only when the second site with that name passes
    // every other rule.
    if (!seen_names.insert(name).second) return fail("duplicate site name: " + name);
    return ok();
}

}  // namespace

// Letters, digits, "-" and "_" only, with no separator at either end and no doubled separator of
// one kind: "my-site_2" passes, "-a", "a--b" and "a__b" fail, and a mixed pair such as "a-_b"
// passes.
bool is_valid_site_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '_') return false;
    }
    const auto sep = [](char c) { return c == '-' || c == '_'; };
    if (sep(name.front()) || sep(name.back())) return false;
    return name.find("--") == std::string_view::npos && name.find("__") == std::string_view::npos;
}

// Splits on "/", drops empty and "." parts and rejoins with single slashes after a leading "/" if
// the input had one: "//a/./b//" gives "/a/b", "a/../b" stays, "/" gives "/" and "" gives "".
std::string normalize_path(std::string_view path) {
    std::string out;
    if (!path.empty() && path.front() == '/') out = "/";
    size_t start = 0;
    // The <= treats the text after the last slash, or the whole input when there is none, as a
    // final part; start then exceeds size and the loop ends.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            // A separator is added only when out is non-empty and does not already end in "/", so
            // the root slash is never doubled.
            if (!out.empty() && out.back() != '/') out += '/';
            out += part;
        }
        start = slash + 1;
    }
    return out;
}

// Global settings are checked before any site, then sites in file order, with one shared set
// catching names repeated across sites.
Status validate_config(const Config& config) {
    if (!is_socket_address(config.listen_address)) {
        return fail(Error("invalid listen_address: " + config.listen_address).caused_by("invalid socket address syntax"));
    }
    bool level_ok = false;
    // Lower-casing covers ASCII letters only; the error quotes the value as written.
    const std::string level = lower_ascii(config.log_level);
    for (auto l : kLogLevels) level_ok = level_ok || level == l;
    if (!level_ok) {
        return fail("invalid log_level '" + config.log_level + "': must be one of " + quoted_list(kLogLevels));
    }
    if (config.rate_limit_per_minute == 0) return fail("rate_limit_per_minute must be greater than 0");
    if (config.git_timeout) {
        // Minimum 5 s on secs, maximum 1 h by full comparison, so exactly 3600 s passes.
        if (config.git_timeout->secs < 5) {
            return fail(fmt::format("git_timeout is too short ({}): minimum is 5s",
                                    format_duration_short(*config.git_timeout)));
        }
        if (*config.git_timeout > Duration::from_secs(3600)) {
            return fail(fmt::format("git_timeout is too long ({}): maximum is 1h",
                                    format_duration_short(*config.git_timeout)));
        }
    }
    if (is_blank(config.container_runtime)) return fail("container_runtime must not be empty");
    std::set<std::string> names;
    for (const auto& site : config.sites) TRY(validate_site(site, names));
    return ok();
}

}  // namespace quenfel::config
