// TOML text to Config: types, defaults and the reader's error descriptions.
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "config/config.hpp"
#include "core/text.hpp"

namespace quenfel::config {

namespace {

// Thrown inside this file only, turned into an Error by parse_config.
struct ParseFailure {
    // Start of the node at fault; for a missing field, the start of the table lacking it.
    toml::source_position position;
    // The final line of the report, such as "missing field `name`".
    std::string complaint;
};

// "TOML parse error at line L, column C", the offending line with a caret
// under the column, and the complaint.
std::string describe(std::string_view text, toml::source_position pos, std::string_view complaint) {
    // A zero line or column is treated as 1, so the line search starts sensibly and column - 1
    // below cannot go below zero.
    const auto line_no = std::max<toml::source_index>(pos.line, 1);
    const auto column = std::max<toml::source_index>(pos.column, 1);
    std::string_view line;
    size_t start = 0;
    for (toml::source_index i = 1; i < line_no && start != std::string_view::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string_view::npos) ++start;
    }
    if (start != std::string_view::npos && start <= text.size()) {
        line = text.substr(start);
        line = line.substr(0, line.find('\n'));
        // Drops a carriage return so CRLF files show the line without it.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    const std::string number = std::to_string(line_no);
    const std::string gutter(number.size(), ' ');
    std::string out = fmt::format("TOML parse error at line {}, column {}\n", line_no, column);
    // utf8_lossy keeps invalid bytes in the quoted line out of the message; the caret is indented
    // column - 1 spaces, so column 5 puts it under the fifth position.
    out += fmt::format("{} |\n{} | {}\n{} | {}^\n", gutter, number, utf8_lossy(line), gutter,
                       std::string(column - 1, ' '));
    out += complaint;
    return out;
}

// Names the TOML type, with the value for scalars, in the wording the error messages use; every
// node type not listed falls to the default and reports as datetime.
std::string describe_value(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string " + debug_quote(*node.value<std::string>());
        case toml::node_type::integer: return fmt::format("integer `{}`", *node.value<int64_t>());
        case toml::node_type::floating_point: return fmt::format("floating point `{}`", *node.value<double>());
        case toml::node_type::boolean: return fmt::format("boolean `{}`", *node.value<bool>());
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        default: return "datetime";
    }
}

// Throws instead of returning, so the getters work as plain expressions; parse_config catches it
// and turns it into an Error with a caret at the node.
[[noreturn]] void type_error(const toml::node& node, std::string_view expected) {
    throw ParseFailure{node.source().begin, fmt::format("invalid type: {}, expected {}", describe_value(node), expected)};
}

// Each getter follows this pattern: check the node's type, otherwise throw a typed complaint at
// the node.
std::string get_string(const toml::node& node) {
    if (!node.is_string()) type_error(node, "a string");
    return *node.value<std::string>();
}

uint32_t get_u32(const toml::node& node) {
    if (!node.is_integer()) type_error(node, "u32");
    const int64_t v = *node.value<int64_t>();
    // TOML integers are read as signed 64-bit, so negatives and values above 4294967295 are
    // refused here; 4294967295 passes, 4294967296 fails.
    if (v < 0 || v > std::numeric_limits<uint32_t>::max()) {
        throw ParseFailure{node.source().begin, fmt::format("invalid value: integer `{}`, expected u32", v)};
    }
    return static_cast<uint32_t>(v);
}

// Integers are accepted and widened, so container_cpus = 2 and container_cpus = 2.0 both give 2.0.
double get_f64(const toml::node& node) {
    if (node.is_integer()) return static_cast<double>(*node.value<int64_t>());
    if (!node.is_floating_point()) type_error(node, "f64");
    return *node.value<double>();
}

// Durations are written as strings; parse_duration's error message becomes the complaint at the
// string's position.
Duration get_duration(const toml::node& node) {
    const std::string text = get_string(node);
    auto d = parse_duration(text);
    if (!d) throw ParseFailure{node.source().begin, d.error().message()};
    return *d;
}

// Every element must be a string; the first non-string element throws at its own position.
std::vector<std::string> get_string_list(const toml::node& node) {
    const toml::array* arr = node.as_array();
    if (arr == nullptr) type_error(node, "a sequence");
    std::vector<std::string> out;
    out.reserve(arr->size());
    for (const toml::node& item : *arr) out.push_back(get_string(item));
    return out;
}

// TOML does not allow a key to repeat within a table, so emplace never meets a duplicate key here.
std::map<std::string, std::string> get_string_map(const toml::node& node) {
    const toml::table* tbl = node.as_table();
    if (tbl == nullptr) type_error(node, "a map");
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : *tbl) out.emplace(std::string(key.str()), get_string(value));
    return out;
}

// A missing key is reported at the start of the table that should hold it.
const toml::node& required(const toml::table& tbl, std::string_view key) {
    const toml::node* node = tbl.get(key);
    if (node == nullptr) throw ParseFailure{tbl.source().begin, fmt::format("missing field `{}`", key)};
    return *node;
}

// When the key is absent, out is left untouched and keeps whatever it already held.
template <class T, class Get>
void optional_into(const toml::table& tbl, std::string_view key, std::optional<T>& out, Get get) {
    if (const toml::node* node = tbl.get(key)) out = get(*node);
}

// Each sites entry must be a table with name, repo_url and branch; every other key is optional,
// and keys not read here are ignored without error.
SiteConfig parse_site(const toml::node& node) {
    const toml::table* tbl = node.as_table();
    if (tbl == nullptr) type_error(node, "struct SiteConfig");
    SiteConfig site;
    site.name = get_string(required(*tbl, "name"));
    site.repo_url = get_string(required(*tbl, "repo_url"));
    site.branch = get_string(required(*tbl, "branch"));
    // Both token keys are stored raw; resolve_tokens later chooses between a literal, a ${VAR}
    // reference and a file.
    if (const toml::node* n = tbl->get("webhook_token")) site.webhook_token = get_string(*n);
    if (const toml::node* n = tbl->get("webhook_token_file")) site.webhook_token_file = get_string(*n);
    optional_into(*tbl, "image", site.overrides.image, get_string);
    optional_into(*tbl, "command", site.overrides.command, get_string);
    // The TOML key is "public" but lands in overrides.public_dir.
    optional_into(*tbl, "public", site.overrides.public_dir, get_string);
    optional_into(*tbl, "poll_interval", site.poll_interval, get_duration);
    optional_into(*tbl, "build_timeout", site.build_timeout, get_duration);
    optional_into(*tbl, "cache_dirs", site.cache_dirs, get_string_list);
    optional_into(*tbl, "post_deploy", site.post_deploy, get_string_list);
    optional_into(*tbl, "env", site.env, get_string_map);
    optional_into(*tbl, "container_memory", site.container_memory, get_string);
    optional_into(*tbl, "container_cpus", site.container_cpus, get_f64);
    optional_into(*tbl, "container_pids_limit", site.container_pids_limit, get_u32);
    // Assigned only when present, so an absent key keeps the SiteConfig default, which
    // validate_site then checks against its allowed network names.
    if (const toml::node* n = tbl->get("container_network")) site.container_network = get_string(*n);
    optional_into(*tbl, "git_depth", site.git_depth, get_u32);
    return site;
}

// Keys are read one after another and the first missing or mistyped one throws, so only that
// single error is reported.
Config parse_root(const toml::table& root) {
    Config config;
    config.listen_address = get_string(required(root, "listen_address"));
    config.container_runtime = get_string(required(root, "container_runtime"));
    config.base_dir = get_string(required(root, "base_dir"));
    // log_dir, rate_limit_per_minute and max_builds_to_keep keep their Config defaults when
    // absent.
    if (const toml::node* n = root.get("log_dir")) config.log_dir = get_string(*n);
    config.log_level = get_string(required(root, "log_level"));
    if (const toml::node* n = root.get("rate_limit_per_minute")) config.rate_limit_per_minute = get_u32(*n);
    if (const toml::node* n = root.get("max_builds_to_keep")) config.max_builds_to_keep = get_u32(*n);
    optional_into(root, "git_timeout", config.git_timeout, get_duration);
    // sites is required but may be an empty array; entries are parsed in file order.
    const toml::node& sites = required(root, "sites");
    const toml::array* arr = sites.as_array();
    if (arr == nullptr) type_error(sites, "a sequence");
    config.sites.reserve(arr->size());
    for (const toml::node& site : *arr) config.sites.push_back(parse_site(site));
    return config;
}

}  // namespace

// All three failure kinds pass through describe, so every parse error has the same caret layout.
Result<Config> parse_config(std::string_view text) {
    try {
        toml::table root = toml::parse(text);
        // The document starts at line 1, column 1, whatever its first table is.
        return parse_root(root);
    } catch (const toml::parse_error& e) {
        // toml::parse_error is the library's syntax error and carries its own position and
        // description.
        return fail(describe(text, e.source().begin, e.description()));
    } catch (const ParseFailure& f) {
        return fail(describe(text, f.position, f.complaint));
    } catch (const std::exception& e) {
        return fail(describe(text, {1, 1}, e.what()));
    }
}

}  // namespace quenfel::config
