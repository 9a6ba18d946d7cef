/*
 * Builds the command-line parser with CLI11, then maps each way parsing can end to text and a
 * status. Requested help and the version go to standard output with 0; usage mistakes go to
 * standard error with 2, in a fixed "error: ... Usage: ..." form. When parsing succeeds, the
 * parsed subcommand is copied into a Cli record and dispatch runs inside run_main, whose result is
 * returned as the exit status.
 */
#include "cli/cli.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"
#include "core/runtime.hpp"

namespace quenfel::cli {

namespace {

constexpr const char* kVersion = "quenfel 0.1.0-alpha.2";
constexpr const char* kAbout = "Minimalist Git-based static site deployment orchestrator";
constexpr const char* kLongAbout =
    "Minimalist Git-based static site deployment orchestrator.\n"
    "\n"
    "Quenfel listens for webhook HTTP requests, pulls the corresponding Git repository (with automatic Git LFS "
    "fetch and submodule initialization), runs a user-defined build command inside an ephemeral container and "
    "publishes the resulting assets via atomic symlink switching.\n"
    "\n"
    "A health-check endpoint is available at GET /health (returns 200 OK).\n"
    "\n"
    "Quenfel does not serve files, terminate TLS, or manage DNS. It is designed to sit behind a reverse proxy "
    "(Nginx, Caddy, etc.).";

void write_stream(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// A usage error: the complaint, a hint, exit status 2.
int usage_error(const CLI::App& app, const std::string& message) {
    std::string text = "error: " + message + "\n\n";
    text += "Usage: " + app.get_name() + " [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n";
    write_stream(stderr, text);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Cli cli;
    CLI::App app(kAbout, "quenfel");
    // With fallthrough, an option the subcommand does not know, such as --config written after the
    // subcommand, is passed up to the main app.
    app.fallthrough();
    app.set_version_flag("-V,--version", kVersion, "Print version");
    app.set_help_flag("-h,--help", "Print help (see more with '--help')");
    app.add_option("--config", cli.config, "Path to the configuration file")
        ->type_name("CONFIG")
        ->default_str("quenfel.toml");
    // Exactly one subcommand must be given; giving none raises the RequiredError handled below.
    app.require_subcommand(1);

    auto* serve = app.add_subcommand("serve", "Start the deployment server (foreground)");
    auto* validate = app.add_subcommand("validate", "Validate configuration file and print summary");
    auto* run = app.add_subcommand("run", "Trigger a one-off build for a site (synchronous, no server)");
    run->add_option("SITE", cli.site, "Site name (as defined in quenfel.toml)")->type_name("SITE")->required();
    run->add_flag("-v,--verbose", cli.verbose, "Stream full build output to stderr in real-time");
    auto* status = app.add_subcommand("status", "Show deployment status for configured sites");
    std::string status_site;
    auto* status_site_opt =
        status->add_option("-s,--site", status_site, "Show last 10 deployments for a single site")->type_name("SITE");
    status->add_flag("--json", cli.json, "Output in JSON format");
    auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    std::string help_topic;
    help->add_option("command", help_topic, "The command to show help for")->type_name("COMMAND");

    // With no arguments at all, the short help goes to standard error with status 2.
    if (argc <= 1) {
        app.description(kAbout);
        write_stream(stderr, app.help());
        return 2;
    }
    bool long_help = false;
    // Only the long spelling "--help" selects the long description; "-h" keeps the short one. The
    // scan comes before parse because the description must be chosen before the help text is
    // produced.
    for (int i = 1; i < argc; ++i) long_help = long_help || std::string_view(argv[i]) == "--help";
    app.description(long_help ? kLongAbout : kAbout);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* target = &app;
        // get_subcommands holds the parsed subcommands, so the last one wins: "quenfel run --help"
        // prints run's help, and a bare "--help" prints the main help.
        for (const CLI::App* sub : app.get_subcommands()) target = sub;
        write_stream(stdout, target->help());
        return 0;
    } catch (const CLI::CallForVersion& e) {
        write_stream(stdout, std::string(e.what()) + "\n");
        return 0;
    } catch (const CLI::RequiredError& e) {
        const std::string what = e.what();
        // No parsed subcommand means the required command itself is missing.
        if (app.get_subcommands().empty()) {
            // A word that names no command is reported as such; otherwise
            // the command is simply missing and the help is shown.
            for (int i = 1; i < argc; ++i) {
                const std::string_view arg = argv[i];
                // The value of --config is skipped, so "quenfel --config site.toml" is not taken
                // for a subcommand named "site.toml", while "quenfel --config a.toml deploy"
                // reports 'deploy' as unrecognized.
                if (arg == "--config") {
                    ++i;
                    continue;
                }
                if (!arg.starts_with("-")) {
                    return usage_error(app, "the subcommand '" + std::string(arg) + "' wasn't recognized");
                }
            }
            write_stream(stderr, app.help());
            return 2;
        }
        const std::string suffix = " is required";
        // A message ending in " is required" loses that suffix and the rest is wrapped in angle
        // brackets: "SITE is required" becomes "<SITE>".
        if (what.size() > suffix.size() && what.ends_with(suffix)) {
            return usage_error(app, "the following required argument was not provided: <" +
                                        what.substr(0, what.size() - suffix.size()) + ">");
        }
        return usage_error(app, what);
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e.what());
    }

    if (help->parsed()) {
        const CLI::App* target = &app;
        // An empty topic, as in a plain "quenfel help", shows the main help.
        if (!help_topic.empty()) {
            try {
                // An unknown topic makes get_subcommand throw OptionNotFound, which becomes the
                // same unrecognized-subcommand error.
                target = app.get_subcommand(help_topic);
            } catch (const CLI::OptionNotFound&) {
                return usage_error(app, "the subcommand '" + help_topic + "' wasn't recognized");
            }
        }
        write_stream(stdout, target->help());
        return 0;
    }
    if (serve->parsed()) cli.command = Command::serve;
    if (validate->parsed()) cli.command = Command::validate;
    if (run->parsed()) cli.command = Command::run;
    if (status->parsed()) {
        cli.command = Command::status;
        // site is set only when -s was given; otherwise status gets no site. For run, the
        // positional argument fills it directly.
        if (status_site_opt->count() > 0) cli.site = status_site;
    }

    return run_main([&cli]() -> awaitable<int> { co_return co_await dispatch(cli); });
}

}  // namespace quenfel::cli
