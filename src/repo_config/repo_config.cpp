/*
 * Reads a repository's build file with libyaml's document loader and checks that it holds exactly
 * one mapping whose image, command and public keys are all strings. It then merges a site's
 * overrides over those values. parse_repo_config turns text into a RepoConfig and reports errors
 * with a 1-based line and column, and validate_repo_config and validate_public check the three
 * values. load_repo_config ties these together: it reads quenfel.yaml (or else quenfel.yml) only
 * when some override is absent, validates the file's values, and then lets the overrides replace
 * them.
 */
#include "repo_config/repo_config.hpp"

#include <yaml.h>

#include <memory>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace quenfel::repo_config {

namespace fs = std::filesystem;

namespace {

// Owns a heap-allocated parser: yaml_parser_delete frees libyaml's internal buffers and delete
// frees the struct itself, so it must only ever hold a parser that initialised successfully.
struct ParserDeleter {
    void operator()(yaml_parser_t* p) const {
        yaml_parser_delete(p);
        delete p;
    }
};
// Same pairing for a loaded document; a failed load releases the pointer first, so
// yaml_document_delete never runs on a document libyaml did not fill.
struct DocumentDeleter {
    void operator()(yaml_document_t* d) const {
        yaml_document_delete(d);
        delete d;
    }
};

std::string mark_text(const yaml_mark_t& mark) {
    return fmt::format("at line {} column {}", mark.line + 1, mark.column + 1);
}

// Names a node's kind for "invalid type" messages; scalars include their quoted text, and any
// other node type (such as an empty node) reads as "unit value".
std::string describe_node(const yaml_node_t* node) {
    switch (node->type) {
        case YAML_SCALAR_NODE: {
            const std::string value(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
            return "string " + debug_quote(value);
        }
        case YAML_SEQUENCE_NODE: return "sequence";
        case YAML_MAPPING_NODE: return "map";
        default: return "unit value";
    }
}

// A scalar that YAML would not read as a string (null, a bool or a number)
// is rejected like any other non-string value.
bool is_plain_non_string(const yaml_node_t* node) {
    // Quoted, literal and folded scalars are always strings; only plain ones can be read as null,
    // bool or number.
    if (node->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    const std::string v(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
    // An empty plain scalar, such as a key with nothing after its colon, counts as null.
    if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return true;
    if (v == "true" || v == "false" || v == "True" || v == "False" || v == "TRUE" || v == "FALSE") return true;
    // Skips one leading sign; a lone "-" or "+" has nothing after it and stays a string.
    size_t i = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    if (i >= v.size()) return false;
    bool digits = false;
    // Allows only digits, '.', 'e', 'E' and '_', and needs at least one digit. So "1_000" and
    // "1.5e3" are rejected as numbers, while "." alone, "0x1f" and "abc" stay strings.
    for (; i < v.size(); ++i) {
        if (v[i] >= '0' && v[i] <= '9') {
            digits = true;
        } else if (v[i] != '.' && v[i] != 'e' && v[i] != 'E' && v[i] != '_') {
            return false;
        }
    }
    return digits;
}

}  // namespace

Result<RepoConfig> parse_repo_config(std::string_view text) {
    // libyaml's structs are plain C data, allocated bare and then filled by libyaml's own
    // initialise and load calls.
    std::unique_ptr<yaml_parser_t, ParserDeleter> parser(new yaml_parser_t);
    if (yaml_parser_initialize(parser.get()) == 0) {
        // Releases before deleting so the deleter never calls yaml_parser_delete on a parser that
        // failed to initialise.
        delete parser.release();
        return fail("failed to initialise the YAML reader");
    }
    // The parser reads straight from the caller's buffer, so `text` must stay alive for every load
    // below.
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::unique_ptr<yaml_document_t, DocumentDeleter> doc(new yaml_document_t);
    if (yaml_parser_load(parser.get(), doc.get()) == 0) {
        delete doc.release();
        // The problem text may be null; the fallback still gets the position appended.
        const char* problem = parser->problem ? parser->problem : "invalid YAML";
        return fail(fmt::format("{} {}", problem, mark_text(parser->problem_mark)));
    }
    const yaml_node_t* root = yaml_document_get_root_node(doc.get());
    // Empty input loads a document with no root node, which is reported like a null value.
    if (root == nullptr) return fail("invalid type: unit value, expected struct RepoConfig");
    {
        // Only one document is allowed.
        std::unique_ptr<yaml_document_t, DocumentDeleter> next(new yaml_document_t);
        // A second load tells a real second document apart from the end of the stream: at the end
        // libyaml yields a document with no root, which is accepted, and a failing second load is
        // ignored here.
        if (yaml_parser_load(parser.get(), next.get()) == 0) {
            delete next.release();
        } else if (yaml_document_get_root_node(next.get()) != nullptr) {
            return fail("deserializing from YAML containing more than one document is not supported");
        }
    }
    if (root->type != YAML_MAPPING_NODE) {
        return fail(fmt::format("invalid type: {}, expected struct RepoConfig {}", describe_node(root),
                                mark_text(root->start_mark)));
    }
    // Slots are indexed like kNames; an empty optional means the key has not been seen yet, which
    // is how both duplicates and missing fields are detected.
    std::optional<std::string> fields[3];
    constexpr std::string_view kNames[3] = {"image", "command", "public"};
    // Walks the mapping's pairs in document order; each pair holds node indices that are resolved
    // through the document.
    for (auto* pair = root->data.mapping.pairs.start; pair < root->data.mapping.pairs.top; ++pair) {
        const yaml_node_t* key = yaml_document_get_node(doc.get(), pair->key);
        const yaml_node_t* value = yaml_document_get_node(doc.get(), pair->value);
        // Non-scalar keys are skipped silently, and so are scalar keys other than the three names,
        // because no name matches them.
        if (key == nullptr || value == nullptr || key->type != YAML_SCALAR_NODE) continue;
        const std::string_view name(reinterpret_cast<const char*>(key->data.scalar.value), key->data.scalar.length);
        for (size_t i = 0; i < 3; ++i) {
            if (name != kNames[i]) continue;
            // A repeated key fails at the position of its second occurrence.
            if (fields[i]) {
                return fail(fmt::format("duplicate entry with key \"{}\" {}", name, mark_text(key->start_mark)));
            }
            if (value->type != YAML_SCALAR_NODE || is_plain_non_string(value)) {
                const std::string what = value->type == YAML_SCALAR_NODE && is_plain_non_string(value)
                                              ? "value " + debug_quote(std::string(reinterpret_cast<const char*>(
                                                                                       value->data.scalar.value),
                                                                                   value->data.scalar.length))
                                              : describe_node(value);
                return fail(fmt::format("{}: invalid type: {}, expected a string {}", name, what,
                                        mark_text(value->start_mark)));
            }
            fields[i] = std::string(reinterpret_cast<const char*>(value->data.scalar.value), value->data.scalar.length);
        }
    }
    // Checked in kNames order, so with several fields absent the error names image first, then
    // command, then public.
    for (size_t i = 0; i < 3; ++i) {
        if (!fields[i]) return fail(fmt::format("missing field `{}`", kNames[i]));
    }
    return RepoConfig{std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2])};
}

// Checks the text only; nothing on disk is consulted.
Status validate_public(std::string_view public_dir) {
    if (is_blank(public_dir)) return fail("public directory cannot be empty");
    const std::string shown(public_dir);
    // Only a leading '/' marks the path as absolute here.
    if (public_dir.front() == '/') return fail("invalid public directory '" + shown + "': must be a relative path");
    size_t start = 0;
    // Splits on every '/' and rejects any component that is exactly "..". The <= bound lets the
    // last component be checked too, so "dist/../x" and "dist/.." fail while "a..b" and "./dist"
    // pass.
    while (start <= public_dir.size()) {
        size_t slash = public_dir.find('/', start);
        if (slash == std::string_view::npos) slash = public_dir.size();
        if (public_dir.substr(start, slash - start) == "..") {
            return fail("invalid public directory '" + shown + "': path traversal not allowed");
        }
        // After the last component, start becomes size + 1, which ends the loop.
        start = slash + 1;
    }
    return ok();
}

Status validate_repo_config(const RepoConfig& config) {
    if (is_blank(config.image)) return fail("image cannot be empty");
    if (is_blank(config.command)) return fail("command cannot be empty");
    return validate_public(config.public_dir);
}

Result<RepoConfig> load_repo_config(const fs::path& clone_dir, const BuildOverrides& overrides) {
    // With every override set, the clone directory is never read, so a repository without a config
    // file can still be built.
    if (overrides.image && overrides.command && overrides.public_dir) {
        RepoConfig config{*overrides.image, *overrides.command, *overrides.public_dir};
        TRY(validate_repo_config(config));
        return config;
    }
    fs::path file = clone_dir / "quenfel.yaml";
    // quenfel.yaml wins when both files exist.
    if (!exists_following_links(file)) {
        file = clone_dir / "quenfel.yml";
        if (!exists_following_links(file)) return fail("no quenfel.yaml or quenfel.yml found in " + path_text(clone_dir));
    }
    auto text = read_text_file(file);
    if (!text) return fail(std::move(text).error().wrap("failed to read " + path_text(file)));
    auto config = parse_repo_config(*text);
    if (!config) return fail(std::move(config).error().wrap("failed to parse " + path_text(file)));
    // The file's own values are validated before the overrides replace them.
    TRY(validate_repo_config(*config));
    if (overrides.image) config->image = *overrides.image;
    if (overrides.command) config->command = *overrides.command;
    if (overrides.public_dir) config->public_dir = *overrides.public_dir;
    return config;
}

}  // namespace quenfel::repo_config
