// The loader: read, parse, resolve tokens, validate.
#include "config/config.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

namespace quenfel::config {

// Stages run in this order, so validation sees token values after ${VAR} and file resolution; read
// and parse errors gain context, and the first failure ends the load.
Result<Config> load_config_sync(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return fail(std::move(text).error().wrap("failed to read config file: " + path_text(path)));
    auto config = parse_config(*text);
    if (!config) return fail(std::move(config).error().wrap("failed to parse config file"));
    TRY(resolve_tokens(*config));
    TRY(validate_config(*config));
    return config;
}

// Exact-match linear scan; the pointer aims into config.sites, or is nullptr when no site matches.
const SiteConfig* find_site(const Config& config, std::string_view name) {
    for (const auto& site : config.sites) {
        if (site.name == name) return &site;
    }
    return nullptr;
}

}  // namespace quenfel::config
