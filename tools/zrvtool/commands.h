// commands.h: the subcommands of zrvtool. Each returns the exit code and
// throws tool_error, usage_error or the module's exceptions on failure.
#ifndef ZRVTOOL_COMMANDS_H
#define ZRVTOOL_COMMANDS_H

#include <string>
#include <vector>

#include "output_file.h"
#include "util.h"

namespace zrvtool {

struct command_context {
    std::string module_path;  // as resolved from --module / $ZRV_MODULE / the default
};

struct command {
    const char* name;     // "digest", "rsa keygen", ...
    const char* summary;  // one line for the overview
    const char* help;     // full text of --help
    std::vector<option_def> options;
    int (*run)(const command_context&, const parsed_args&);
};

const std::vector<command>& all_commands();

// What to do when this process cannot capture packets (CAP_NET_RAW), for
// the messages of the commands that need the network-traffic collector.
std::string capability_remedy();

int run_status(const command_context&, const parsed_args&);
int run_selftest(const command_context&, const parsed_args&);
int run_config(const command_context&, const parsed_args&);
int run_digest(const command_context&, const parsed_args&);
int run_kdf(const command_context&, const parsed_args&);
int run_encrypt(const command_context&, const parsed_args&);
int run_decrypt(const command_context&, const parsed_args&);
int run_rsa_keygen(const command_context&, const parsed_args&);
int run_rsa_encrypt(const command_context&, const parsed_args&);
int run_rsa_decrypt(const command_context&, const parsed_args&);
int run_pkcs8(const command_context&, const parsed_args&);
int run_random(const command_context&, const parsed_args&);
int run_sector_list(const command_context&, const parsed_args&);
int run_sector_encrypt(const command_context&, const parsed_args&);
int run_sector_decrypt(const command_context&, const parsed_args&);
int run_images(const command_context&, const parsed_args&);
int run_entropy_record(const command_context&, const parsed_args&);
int run_entropy_assess(const command_context&, const parsed_args&);

}  // namespace zrvtool

#endif
