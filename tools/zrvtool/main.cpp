// zrvtool: the command-line front end of xolkrt32. It loads the module like
// any caller (dlopen of xolkrt32.so, then ZRV_create_interface_factory) and
// uses only the public interfaces of include/zrv/zrv.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "module.h"
#include "sys.h"

namespace zrvtool {

namespace {

const char k_overview[] =
    "usage: zrvtool [--module PATH] <command> [options]\n"
    "       zrvtool --version\n"
    "\n"
    "The command-line front end of the xolkrt32 cryptographic module. The module\n"
    "is loaded from --module PATH, else from $ZRV_MODULE, else from\n"
    "<directory of zrvtool>/../lib/xolkrt32.so (the build tree), else from\n"
    "<directory of zrvtool>/" ZRVTOOL_MODULE_FROM_BIN " (installed).\n"
    "Every command loads it afresh, so its start-up tests run (and are\n"
    "recorded) each time.\n"
    "\n"
    "commands:\n";

const char k_status_help[] =
    "usage: zrvtool status\n"
    "\n"
    "Loads the module and shows the outcome of its start-up tests, the test\n"
    "records that the start-up wrote (\"IntegrityStatus\" and, after a failure,\n"
    "\"FailureStateCause\") and the entropy source in use: the processor's RDRAND\n"
    "source or the network-traffic collector, with its capture sockets (one per\n"
    "interface that is up; none without CAP_NET_RAW). It says whether the\n"
    "module was sealed with the public default integrity key. When the module\n"
    "refused to start it says why, as far as the records and the store tell:\n"
    "which store could not be written and where, a failed file check, or the\n"
    "recorded failure cause. Exit code 1 when the module refused to start.\n";

const char k_selftest_help[] =
    "usage: zrvtool selftest\n"
    "\n"
    "Runs the module's tests again on demand: the integrity check's own\n"
    "known-answer test and the check of the module file, the cryptographic\n"
    "known-answer self tests and the disk-algorithm check. A failed\n"
    "known-answer test puts the module into its error state (for this process).\n";

const char k_config_help[] =
    "usage: zrvtool config [show]\n"
    "       zrvtool config set BITS\n"
    "       zrvtool config unset\n"
    "\n"
    "Reads or sets \"EntropyPerPacket\" under HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel\n"
    "Quillon\\Fips: the bits of entropy the network-traffic collector credits to\n"
    "each packet arrival (16 when unset or 0). BITS is 1 to 64; a sample holds\n"
    "no more than 64 bits, and crediting more than a packet's timing really holds\n"
    "weakens the random generator. The value is written atomically. On Linux the\n"
    "store lives under /etc/xolkrt32/registry (root needed), or under\n"
    "$ZRV_REGISTRY_ROOT/persistent.\n"
    "The collector reads the value when the module starts.\n";

const char k_digest_help[] =
    "usage: zrvtool digest [--algorithm SHA1|SHA256] [FILE...]\n"
    "\n"
    "Prints the digest of each FILE (standard input when none or '-') in hex,\n"
    "followed by two blanks and the file name, as sha256sum does.\n"
    "  --algorithm NAME   SHA256 (default) or SHA1, the module's only digests\n"
    "                     (SHA-256 and SHA-1 are accepted too; MD5 is not offered)\n";

const char k_kdf_help[] =
    "usage: zrvtool kdf --salt HEX [--iterations N] [--length N] --out FILE [--hex] [--force]\n"
    "                   [--password-file FILE | --password-env VAR | --password TEXT]\n"
    "\n"
    "Derives a key with PBKDF2-HMAC-SHA1. Without a password option the password\n"
    "is read from the terminal without echo. --password puts it on the command\n"
    "line, where other users can see it: zrvtool warns when it is used.\n"
    "  --salt HEX           the salt, in hex\n"
    "  --iterations N       iteration count (default 100000)\n"
    "  --length N           key length in bytes (default 32)\n"
    "  --out FILE           where the key goes ('-' for standard output)\n"
    "  --hex                write the key as hex text instead of raw bytes\n"
    "  --force              replace an existing --out file (mode 0600 either way)\n"
    "  --password-file FILE the first line of FILE is the password\n"
    "  --password-env VAR   the value of environment variable VAR is the password\n";

const char k_encrypt_help[] =
    "usage: zrvtool encrypt --key FILE [--algorithm AES-256-CBC|AES-256-CFB]\n"
    "                       [--iv HEX | --no-iv] [--in FILE] [--out FILE]\n"
    "\n"
    "Encrypts a file with AES-256 in CBC or CFB mode and writes the stored form\n"
    "(algorithm id, plaintext length, IV, ciphertext and an HMAC-SHA-256 tag over\n"
    "all of them; see FORMAT.md), so that 'zrvtool decrypt' rejects a damaged\n"
    "file or a wrong key. Files of 2 GiB - 32 bytes and more are refused before\n"
    "they are read. The output follows the umask; it may not be the key or the\n"
    "input.\n"
    "  --key FILE        32 raw key bytes, or 64 hex digits\n"
    "  --algorithm NAME  AES-256-CBC (default) or AES-256-CFB\n"
    "  --iv HEX          the IV to use, 16 to 64 bytes (only the first 16 count);\n"
    "                    by default a fresh random 16-byte IV is drawn from the\n"
    "                    module (this may wait for entropy)\n"
    "  --no-iv           no IV: the module then uses an all-zero IV; only safe\n"
    "                    when the key encrypts nothing else\n"
    "  --in FILE         plaintext (default: standard input)\n"
    "  --out FILE        encrypted file (default: standard output)\n";

const char k_decrypt_help[] =
    "usage: zrvtool decrypt --key FILE [--in FILE] [--out FILE]\n"
    "                       [--allow-unauthenticated]\n"
    "\n"
    "Decrypts a file written by 'zrvtool encrypt'. The file's HMAC-SHA-256 tag\n"
    "is checked before anything is decrypted: a damaged file or a wrong key is\n"
    "an error (exit 1) and nothing is written. Files of format version 1 (from\n"
    "zrvtool before the tag) carry no tag, so anyone could have altered them:\n"
    "they are refused unless --allow-unauthenticated is given, and then decrypt\n"
    "with a warning. The plaintext is written with mode 0600; it may not be the\n"
    "key or the input.\n"
    "  --key FILE               32 raw key bytes, or 64 hex digits\n"
    "  --in FILE                encrypted file (default: standard input)\n"
    "  --out FILE               plaintext (default: standard output)\n"
    "  --allow-unauthenticated  decrypt a version-1 file, which has no tag;\n"
    "                           damage or a wrong key may then go unnoticed\n";

const char k_rsa_keygen_help[] =
    "usage: zrvtool rsa keygen --public FILE --private FILE [--format F]\n"
    "                          [--public-format F] [--private-format F]\n"
    "                          [--outform DER|PEM] [--force]\n"
    "\n"
    "Generates a 2048-bit RSA key pair (this draws 256 random bytes from the\n"
    "module and may wait for entropy) and writes both halves as DER, or as PEM\n"
    "with --outform PEM (\"RSA PUBLIC KEY\" / \"PUBLIC KEY\", \"RSA PRIVATE KEY\").\n"
    "Existing files are not replaced without --force, and the two paths must\n"
    "differ.\n"
    "Formats, as the module exports them:\n"
    "  pkcs1 (0)  RSAPublicKey / RSAPrivateKey (default)\n"
    "  x509 (2)   SubjectPublicKeyInfo for the public half; for the private half\n"
    "             the module holds no PKCS#8 form, so this export fails (use\n"
    "             'openssl pkcs8 -topk8 -nocrypt -inform DER -outform DER')\n"
    "  any other number is passed to the module as it is.\n"
    "--format sets both; --public-format and --private-format override it.\n"
    "Nothing is written unless both exports succeed. The private file is\n"
    "created with mode 0600.\n";

const char k_rsa_encrypt_help[] =
    "usage: zrvtool rsa encrypt --public FILE [--algorithm NAME] [--overhead N]\n"
    "                           [--in FILE] [--out FILE]\n"
    "\n"
    "Encrypts data of any length with an RSA public key (RSAPublicKey or\n"
    "SubjectPublicKeyInfo, DER or PEM), piece by piece, into the stored form of\n"
    "FORMAT.md (version 1: anyone with the public key can write such a file, so\n"
    "it carries no tag).\n"
    "  --algorithm NAME  RSA_PKCS1 (default) or RSA_PKCS1_RAW\n"
    "  --overhead N      padding overhead per block (default 11)\n";

const char k_rsa_decrypt_help[] =
    "usage: zrvtool rsa decrypt --private FILE [--overhead N] [--in FILE] [--out FILE]\n"
    "\n"
    "Decrypts a file written by 'zrvtool rsa encrypt' with the private key:\n"
    "RSAPrivateKey as DER or PEM, or a PEM \"PRIVATE KEY\" (PKCS#8, converted by\n"
    "the module). The plaintext is written with mode 0600.\n"
    "  --overhead N      the overhead used to encrypt (default 11)\n";

const char k_pkcs8_help[] =
    "usage: zrvtool pkcs8 --in FILE --out FILE [--outform DER|PEM] [--force]\n"
    "\n"
    "Converts an unencrypted PKCS#8 PrivateKeyInfo (DER, or PEM \"PRIVATE KEY\")\n"
    "holding an RSA key into the PKCS#1 RSAPrivateKey (DER, or PEM \"RSA PRIVATE\n"
    "KEY\" with --outform PEM). The output is created with mode 0600 and an\n"
    "existing one is not replaced without --force.\n";

const char k_random_help[] =
    "usage: zrvtool random N [--out FILE] [--hex]\n"
    "\n"
    "Draws N random bytes from the module's generator (this may wait for\n"
    "entropy). Without --out they are printed in hex; with --out they are\n"
    "written raw, or as hex text with --hex, with mode 0600 either way.\n"
    "Without RDRAND the bytes come from the network-traffic collector, which\n"
    "needs CAP_NET_RAW (root, or 'setcap cap_net_raw+ep' on zrvtool).\n";

const char k_sector_list_help[] =
    "usage: zrvtool sector list\n"
    "\n"
    "Lists the disk algorithms of the module's catalogue. The module hands out\n"
    "AES-256-CBC (id 18) only; RC5-12, RC5-18 and VKAES-256-CBC are built and\n"
    "tested but not handed out.\n";

const char k_sector_encrypt_help[] =
    "usage: zrvtool sector encrypt|decrypt --key FILE --in IMAGE --out IMAGE\n"
    "                                      [--algorithm NAME | --index N]\n"
    "                                      [--unit-size BYTES] [--first-unit N]\n"
    "\n"
    "Encrypts or decrypts a disk image unit by unit (sector by sector) with an\n"
    "algorithm of the catalogue (see 'zrvtool sector list': the module hands\n"
    "out AES-256-CBC, id 18, only). Unit i of the image is numbered\n"
    "first-unit + i; the image size must be a whole number of units.\n"
    "IMAGE is a regular file or a block device (its size is the device's; a\n"
    "progress bar shows on a terminal from 16 MiB). --out may name the input\n"
    "file: the result replaces it only when the whole image is done. A device\n"
    "is never transformed in place, and an output device must hold the image;\n"
    "it is written directly, so an interrupted run leaves it partly written.\n"
    "A regular output is created with mode 0600, and a temporary file is\n"
    "removed on every exit path, interrupts included.\n"
    "  --algorithm NAME  catalogue name: AES-256-CBC\n"
    "  --index N         catalogue index (default 0)\n"
    "  --key FILE        the key, raw or hex, of the algorithm's key length\n"
    "  --unit-size BYTES unit length (default 512)\n"
    "  --first-unit N    number of the image's first unit (default 0)\n";

const char k_images_help[] =
    "usage: zrvtool images --dir DIR [--id N]\n"
    "\n"
    "Writes the pre-boot module images that the module hands out into DIR as\n"
    "<algorithm name>.dlm. The module hands out image 18 (AES-256-CBC.dlm)\n"
    "only; the images of RC5-12 (0), RC5-18 (1) and VKAES-256-CBC (17) are\n"
    "embedded but not returned. --id picks one algorithm id.\n";

const char k_entropy_record_help[] =
    "usage: zrvtool entropy record --source network|rdrand --samples N --out FILE\n"
    "                              [--restarts R] [--send-loopback] [--timeout S]\n"
    "\n"
    "Records the raw noise of the module's entropy source as the module takes it,\n"
    "before any conditioning, through the source's own capture path (the same\n"
    "sockets, filter and thread), and writes N 8-bit symbols, one a byte, as\n"
    "SP 800-90B asks; 'zrvtool entropy assess' reads them. The file holds raw\n"
    "entropy and is created with mode 0600.\n"
    "  network  the network collector (needs traffic, and CAP_NET_RAW: without it\n"
    "           the command fails at once): symbol i is the low byte of the\n"
    "           difference of per-packet cycle-counter readings i+1 and i. Given\n"
    "           reading i, that byte is a one-to-one function of the low byte of\n"
    "           reading i+1, so it keeps all of that byte's entropy while dropping\n"
    "           the counter's steady climb, which would otherwise look like\n"
    "           structure to the estimators. The collector credits the low\n"
    "           EntropyPerPacket bits of each reading; a byte measures at most 8\n"
    "           of them.\n"
    "  rdrand   the RDRAND source: its kept words (one of every 2048 reads), each\n"
    "           as four symbols, least significant byte first.\n"
    "Samples are copied after the continuous test has dealt with them (repeats\n"
    "the test drops are noise too and are kept). With no recording the module\n"
    "does nothing different.\n"
    "  --samples N      symbols to record (at most 20000000)\n"
    "  --out FILE       where they go\n"
    "  --restarts R     restart data: R runs of N samples, each from a fresh start\n"
    "                   (a new process, a new load of the module), one after the\n"
    "                   other in FILE (R rows of N)\n"
    "  --send-loopback  send one-byte datagrams over 127.0.0.1 while recording, for\n"
    "                   a machine without other traffic\n"
    "  --timeout S      give up after S seconds without enough packets (default 600)\n"
    "A progress bar on standard error shows the samples captured and the rate.\n";

const char k_entropy_assess_help[] =
    "usage: zrvtool entropy assess FILE [--bits N] [--source network|rdrand]\n"
    "                              [--credit N] [--json] [--plot FILE.svg]\n"
    "                              [--restart-file FILE2 --restarts R]\n"
    "\n"
    "Estimates the min-entropy per sample of a recording (one symbol per byte, as\n"
    "'zrvtool entropy record' writes it) with the ten non-IID estimators of NIST\n"
    "SP 800-90B section 6.3: most common value, collision, Markov, compression,\n"
    "t-tuple, longest repeated substring, multi most common in window, lag, multi\n"
    "Markov model with counting and LZ78Y, each with its 99% confidence bound.\n"
    "On symbols of more than one bit the seven that take any alphabet run on the\n"
    "symbols and all ten on their bits (most significant first); the result is\n"
    "H = min(H_original, bits x H_bitstring) bits per sample.\n"
    "It prints every estimate, H, what H means for \"EntropyPerPacket\" (the\n"
    "largest whole number of bits per packet it supports, next to the value\n"
    "configured now) and the repetition-count and adaptive-proportion cutoffs\n"
    "(alpha = 2^-20) that follow from H. No module is loaded.\n"
    "  --bits N        bits per symbol, 1 to 8 (default: the fewest that hold the\n"
    "                  file's largest value, as the reference tool infers them;\n"
    "                  the report says which width it used)\n"
    "  --source NAME   what the file holds: network (default) or rdrand\n"
    "  --credit N      compare with N bits per packet instead of the configured value\n"
    "  --json          the report as JSON, for scripts\n"
    "  --plot FILE     also write one SVG page: the symbol histogram, the\n"
    "                  autocorrelation of lags 1 to 32 and a bar per estimator,\n"
    "                  with the minimum and the configured credit marked\n"
    "  --restart-file FILE2 --restarts R\n"
    "                  also the restart tests on FILE2, R runs from fresh starts\n"
    "                  one after the other ('entropy record --restarts R'): the\n"
    "                  sanity check of every row and column against H, then the\n"
    "                  estimates on the rows and on the columns; the result is\n"
    "                  the least of the three when they validate H, else 0\n";

}  // namespace

const std::vector<command>& all_commands() {
    // "sector encrypt" and "sector decrypt" take the same options.
    static const std::vector<option_def> sector_options = {
        {"key", true}, {"in", true}, {"out", true}, {"algorithm", true}, {"index", true}, {"unit-size", true},
        {"first-unit", true}};
    static const std::vector<command> commands = {
        {"status", "start-up result, test records and entropy source", k_status_help, {}, run_status},
        {"selftest", "run the integrity, known-answer and disk-algorithm tests", k_selftest_help, {}, run_selftest},
        {"digest", "SHA1 / SHA256 of files or standard input", k_digest_help, {{"algorithm", true}}, run_digest},
        {"kdf",
         "PBKDF2-HMAC-SHA1 key derivation",
         k_kdf_help,
         {{"salt", true},
          {"force", false},
          {"iterations", true},
          {"length", true},
          {"out", true},
          {"hex", false},
          {"password-file", true},
          {"password-env", true},
          {"password", true}},
         run_kdf},
        {"encrypt",
         "AES-256-CBC/CFB encryption into the stored form",
         k_encrypt_help,
         {{"key", true}, {"algorithm", true}, {"iv", true}, {"no-iv", false}, {"in", true}, {"out", true}},
         run_encrypt},
        {"decrypt",
         "decryption of 'encrypt' output",
         k_decrypt_help,
         {{"key", true}, {"in", true}, {"out", true}, {"allow-unauthenticated", false}},
         run_decrypt},
        {"rsa keygen",
         "2048-bit RSA key pair as DER or PEM files",
         k_rsa_keygen_help,
         {{"public", true},
          {"private", true},
          {"format", true},
          {"public-format", true},
          {"private-format", true},
          {"outform", true},
          {"force", false}},
         run_rsa_keygen},
        {"rsa encrypt",
         "RSA encryption of data of any length",
         k_rsa_encrypt_help,
         {{"public", true}, {"algorithm", true}, {"overhead", true}, {"in", true}, {"out", true}},
         run_rsa_encrypt},
        {"rsa decrypt",
         "decryption of 'rsa encrypt' output",
         k_rsa_decrypt_help,
         {{"private", true}, {"overhead", true}, {"in", true}, {"out", true}},
         run_rsa_decrypt},
        {"pkcs8",
         "PKCS#8 to PKCS#1 (DER or PEM)",
         k_pkcs8_help,
         {{"in", true}, {"out", true}, {"outform", true}, {"force", false}},
         run_pkcs8},
        {"random", "random bytes from the module's generator", k_random_help, {{"out", true}, {"hex", false}},
         run_random},
        {"sector list", "the disk algorithms of the catalogue", k_sector_list_help, {}, run_sector_list},
        {"sector encrypt",
         "encrypt a disk image unit by unit",
         k_sector_encrypt_help,
         sector_options,
         run_sector_encrypt},
        {"sector decrypt",
         "decrypt a disk image unit by unit",
         k_sector_encrypt_help,
         sector_options,
         run_sector_decrypt},
        {"images", "write the pre-boot module images", k_images_help, {{"dir", true}, {"id", true}}, run_images},
        {"config", "read or set EntropyPerPacket", k_config_help, {}, run_config},
        {"entropy record",
         "record the raw noise of the module's entropy source",
         k_entropy_record_help,
         {{"source", true},
          {"samples", true},
          {"out", true},
          {"restarts", true},
          {"send-loopback", false},
          {"timeout", true},
          {"quiet", false}},
         run_entropy_record},
        {"entropy assess",
         "SP 800-90B min-entropy estimate of a recording",
         k_entropy_assess_help,
         {{"bits", true},
          {"source", true},
          {"credit", true},
          {"json", false},
          {"plot", true},
          {"restart-file", true},
          {"restarts", true}},
         run_entropy_assess},
    };
    return commands;
}

namespace {

void print_overview(FILE* out) {
    std::fputs(k_overview, out);
    for (const auto& c : all_commands()) std::fprintf(out, "  %-16s %s\n", c.name, c.summary);
    std::fputs("\n'zrvtool <command> --help' describes a command.\n", out);
}

// Takes "--module PATH" (or "--module=PATH") out of the arguments wherever it
// stands before "--".
std::string take_module_option(std::vector<char*>& args) {
    std::string path;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string a = args[i];
        if (a == "--") break;
        if (a == "--module") {
            if (i + 1 >= args.size()) throw usage_error("--module needs a value");
            path = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            --i;
        } else if (a.rfind("--module=", 0) == 0) {
            path = a.substr(9);
            args.erase(args.begin() + static_cast<long>(i));
            --i;
        }
    }
    return path;
}

int run(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string module_option = take_module_option(args);
    if (args.size() < 2) {
        print_overview(stderr);
        return 2;
    }
    std::string first = args[1];
    if (first == "--help" || first == "-h" || first == "help") {
        print_overview(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("zrvtool (xolkrt32) %s\n", ZRV_VERSION);
        return 0;
    }
    const command* chosen = nullptr;
    int options_start = 2;
    for (const auto& c : all_commands()) {
        std::string name = c.name;
        size_t blank = name.find(' ');
        if (blank == std::string::npos) {
            if (name == first) chosen = &c;
        } else if (name.substr(0, blank) == first && args.size() > 2 && name.substr(blank + 1) == args[2]) {
            chosen = &c;
            options_start = 3;
        }
    }
    if (!chosen) {
        bool group = first == "rsa" || first == "sector" || first == "entropy";
        if (group && (args.size() < 3 || std::strcmp(args[2], "--help") == 0 || std::strcmp(args[2], "-h") == 0)) {
            FILE* out = args.size() < 3 ? stderr : stdout;
            std::fprintf(out, "usage: zrvtool %s <subcommand> [options]\n\nsubcommands:\n", first.c_str());
            for (const auto& c : all_commands())
                if (std::string(c.name).rfind(first + " ", 0) == 0)
                    std::fprintf(out, "  %-16s %s\n", c.name, c.summary);
            return args.size() < 3 ? 2 : 0;
        }
        throw usage_error("unknown command '" + first + (group ? std::string(" ") + args[2] : std::string()) + "'");
    }
    parsed_args parsed = parse_args(static_cast<int>(args.size()), args.data(), options_start, chosen->options);
    if (parsed.help) {
        std::fputs(chosen->help, stdout);
        return 0;
    }
    // The module ignores a relative store root and then cannot record its
    // start-up, which would only show as a refusal to start.
    const char* root = std::getenv("ZRV_REGISTRY_ROOT");
    if (root && *root && root[0] != '/')
        throw tool_error(std::string("ZRV_REGISTRY_ROOT must be an absolute path, not '") + root +
                         "' (for example ZRV_REGISTRY_ROOT=\"$PWD/" + root + "\")");
    command_context context{resolve_module_path(module_option)};
    return chosen->run(context, parsed);
}

}  // namespace

}  // namespace zrvtool

int main(int argc, char** argv) {
    using namespace zrvtool;
    sys_install_interrupt_cleanup();
    standard_stream_buffers buffers;
    try {
        return run(argc, argv);
    } catch (const usage_error& e) {
        std::fprintf(stderr, "zrvtool: %s\n(see 'zrvtool --help' or 'zrvtool <command> --help')\n", e.what());
        return 2;
    } catch (const ZRV_exception& e) {
        // The module's own text: "[0xCCxxxxxx] message".
        std::fprintf(stderr, "zrvtool: %s\n", e.what());
        return 1;
    } catch (const tool_error& e) {
        std::fprintf(stderr, "zrvtool: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zrvtool: %s\n", e.what());
        return 1;
    }
}
