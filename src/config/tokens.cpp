// Webhook token resolution: literal, ${VAR} reference or token file.
#include <cstdlib>

#include "config/config.hpp"
#include "config/rules.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

namespace quenfel::config {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Only "${" then an upper-case letter or underscore, then upper-case letters, digits or
// underscores, then "}" counts: "${API_KEY2}" gives API_KEY2, while "${api}", "${1A}" and "${}"
// are literals.
std::optional<std::string_view> env_reference(std::string_view token) {
    // The size check leaves a name of at least one character, so name[0] below is in range.
    if (token.size() < 4 || token.substr(0, 2) != "${" || token.back() != '}') return std::nullopt;
    const std::string_view name = token.substr(2, token.size() - 3);
    if (!(is_upper(name[0]) || name[0] == '_')) return std::nullopt;
    for (char c : name) {
        if (!(is_upper(c) || is_digit(c) || c == '_')) return std::nullopt;
    }
    return name;
}

// Rewrites webhook_token in place site by site and stops at the first failing site; a literal
// token with no file is left unchanged.
Status resolve_tokens(Config& config) {
    for (auto& site : config.sites) {
        const std::string prefix = "site '" + site.name + "': ";
        if (const auto var = env_reference(site.webhook_token)) {
            // A ${VAR} token plus a file is refused, but a plain literal plus a file falls to the
            // else branch, where the file's content replaces the literal.
            if (site.webhook_token_file) {
                return fail(prefix + "webhook_token uses ${VAR} syntax and webhook_token_file are mutually exclusive");
            }
            const std::string name(*var);
            // The name copy gives getenv a NUL-terminated string, which the string_view does not
            // guarantee.
            const char* value = std::getenv(name.c_str());
            if (value == nullptr) {
                return fail(Error(prefix + "environment variable '" + name + "' not set")
                                .caused_by("environment variable not found"));
            }
            if (!is_valid_utf8(value)) {
                // The value is the secret itself: it is never shown.
                return fail(Error(prefix + "environment variable '" + name + "' not set")
                                .caused_by("environment variable was not valid unicode"));
            }
            site.webhook_token = value;
        } else if (site.webhook_token_file) {
            auto content = read_text_file(*site.webhook_token_file);
            if (!content) {
                return fail(std::move(content).error().wrap(prefix + "failed to read webhook_token_file '" +
                                                            path_text(*site.webhook_token_file) + "'"));
            }
            // The file content passes through trim before it becomes the token.
            site.webhook_token = std::string(trim(*content));
        }
    }
    return ok();
}

}  // namespace quenfel::config
