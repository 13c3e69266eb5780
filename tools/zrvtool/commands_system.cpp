// status, selftest and config: the module's start-up, its records and its setting.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <string>
#include <vector>

#include "commands.h"
#include "module.h"
#include "os/store_keys.h"
#include "store.h"
#include "sys.h"

namespace zrvtool {

namespace {

// HMAC-SHA-256 from libcrypto, over several ranges of one file.
class HMAC_CTX_holder {
public:
    explicit HMAC_CTX_holder(const byte_store& key) {
        EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        m_ctx = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
        EVP_MAC_free(hmac);
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
        m_ok = m_ctx && EVP_MAC_init(m_ctx, key.data(), key.size(), params) == 1;
    }
    ~HMAC_CTX_holder() { EVP_MAC_CTX_free(m_ctx); }
    HMAC_CTX_holder(const HMAC_CTX_holder&) = delete;
    HMAC_CTX_holder& operator=(const HMAC_CTX_holder&) = delete;
    void update(const uint8_t* bytes, size_t n) { m_ok = m_ok && EVP_MAC_update(m_ctx, bytes, n) == 1; }
    bool finish(uint8_t out[32]) {
        size_t n = 0;
        return m_ok && EVP_MAC_final(m_ctx, out, &n, 32) == 1 && n == 32;
    }

private:
    EVP_MAC_CTX* m_ctx = nullptr;
    bool m_ok = false;
};

// File name without directory and without extension, as the records key uses it.
std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of(sys_path_separators());
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

// "IntegrityStatus" is UTF-16LE with its terminator.
std::string decode_utf16_value(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0) break;
        out.push_back(unit < 128 ? static_cast<char>(unit) : '?');
    }
    return out;
}

// "FailureStateCause" is a byte string; only its printable part is shown.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) out.push_back(c >= 32 && c < 127 ? c : '?');
    return out;
}

bool entropy_is_collector(const module_session& session, bool* found) {
    ZRVi_rand_entropy* source = find_interface<ZRVi_rand_entropy>(session.root());
    *found = source != nullptr;
    if (!source) return false;
    // Only the RDRAND source implements the approved-source marker; the
    // collector is handed out under that name too but does not implement it.
    bool collector = dynamic_cast<ZRVi_rand_entropy_fips*>(source) == nullptr;
    source->release();
    return collector;
}

// The collector's sockets as the module opens them on this machine: one per
// interface that is up and has an IPv4 address, at most 63, and none at all
// without CAP_NET_RAW. Worked out here from the same facts the module uses.
void print_entropy(const module_session& session) {
    bool found = false;
    bool collector = entropy_is_collector(session, &found);
    if (!found) {
        std::printf("entropy source:    none answers\n");
        return;
    }
    if (!collector) {
        std::printf("entropy source:    RDRAND hardware source (approved)\n");
        return;
    }
    std::printf("entropy source:    network-traffic collector (needs CAP_NET_RAW and network traffic)\n");
    if (!sys_can_capture_packets()) {
        std::printf("capture sockets:   0: this process lacks CAP_NET_RAW, so random bytes cannot be had;\n"
                    "                   run as root, or: sudo setcap cap_net_raw+ep %s\n",
                    sys_program_path().c_str());
        return;
    }
    std::vector<interface_address> up = sys_up_ipv4_interfaces(63);
    std::string names;
    for (const auto& i : up) names += (names.empty() ? "" : ", ") + i.name + " (" + i.address + ")";
    std::printf("capture sockets:   %zu%s%s\n", up.size(), up.empty() ? "" : ": ", names.c_str());
}

// Whether the module file's integrity record was made with the public
// default key: then anyone can re-seal a changed module. The record is the
// last 252 bytes: marker, size, version, MAC length, MAC, ranges.
const char* integrity_key_text(const std::string& module_path) {
    std::string file;
    if (!sys_read_small_regular_file(module_path, 256u << 20, &file) || file.size() < 252)
        return "unknown (the module file cannot be read)";
    const uint8_t* record = reinterpret_cast<const uint8_t*>(file.data()) + file.size() - 252;
    if (std::memcmp(record, "XolIntegrityChk", 16) != 0) return "unknown (no integrity record at the end)";
    auto le32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    const uint32_t mac_length = uint32_t(record[22]) | uint32_t(record[23]) << 8;
    const uint32_t ranges = le32(record + 88);
    if (mac_length == 0 || mac_length > 32 || ranges > 20) return "unknown (a damaged integrity record)";
    byte_store key;
    parse_hex(ZRV_PUBLIC_INTEGRITY_KEY, &key, "key");
    HMAC_CTX_holder mac(key);
    for (uint32_t i = 0; i < ranges; ++i) {
        uint64_t offset = le32(record + 92 + 8 * i), length = le32(record + 96 + 8 * i);
        if (offset + length > file.size()) return "unknown (a damaged integrity record)";
        mac.update(reinterpret_cast<const uint8_t*>(file.data()) + offset, static_cast<size_t>(length));
    }
    uint8_t tag[32];
    if (!mac.finish(tag)) return "unknown (HMAC failed)";
    if (std::memcmp(tag, record + 24, mac_length) == 0)
        return "the PUBLIC default key: anyone can re-seal a changed module so that it passes its check; "
               "a release build sets -DZRV_INTEGRITY_KEY";
    return "a key of this build's own (not the public default)";
}

struct record_result {
    bool found = false;
    bool fresh = false;  // written by this start-up
    std::string status;
    bool has_cause = false;
    bool cause_fresh = false;
    std::string cause;
};

record_result print_records(const module_session& session, int64_t started) {
    record_result result;
    std::string key = std::string(k_store_records_key) + "\\" + base_name(sys_real_path(session.path())) + "_" +
                      base_name(sys_program_path());
    // The module writes under HKEY_LOCAL_MACHINE and falls back to
    // HKEY_CURRENT_USER; show the hive it used.
    for (store_hive hive : {store_hive::local_machine, store_hive::current_user}) {
        std::vector<uint8_t> status;
        int64_t status_time = 0;
        if (!store_read_value(hive, key, k_store_status_value, &status, &status_time)) continue;
        result.found = true;
        result.fresh = status_time >= started;
        result.status = decode_utf16_value(status);
        std::printf("records:           %s\\%s\n", hive_name(hive), key.c_str());
        std::printf("  IntegrityStatus:   %s%s\n", result.status.c_str(),
                    result.fresh ? "" : " (from an earlier run: this start-up wrote none)");
        std::string cause;
        int64_t cause_time = 0;
        if (store_read_byte_string(hive, key, k_store_cause_value, &cause, &cause_time)) {
            result.has_cause = true;
            result.cause_fresh = cause_time >= started;
            result.cause = printable(cause);
            std::printf("  FailureStateCause: %s%s\n", result.cause.c_str(),
                        result.cause_fresh ? "" : " (from an earlier run)");
        } else {
            std::printf("  FailureStateCause: (none recorded)\n");
        }
        std::printf("  stored in:         %s\n", store_read_location(hive, key).c_str());
        return result;
    }
    std::printf("records:           none found for %s\n", key.c_str());
    return result;
}

// Why the module refused to start, as far as its records and the store tell.
void print_failure_reason(const record_result& records) {
    if (records.fresh && records.status == "Failed") {
        if (records.has_cause && records.cause_fresh)
            std::printf("why:               a start-up test failed and put the module into its error state: %s\n",
                        records.cause.c_str());
        else
            std::printf("why:               the check of the module file against its integrity record, or the "
                        "disk-algorithm check, failed (a module changed, stripped or re-linked after sealing "
                        "fails the file check)\n");
        return;
    }
    if (records.fresh) {
        std::printf("why:               the start-up passed its tests but the module returned no factory\n");
        return;
    }
    std::printf("why:               the start-up could not record its outcome in either hive:\n");
    for (store_hive hive : {store_hive::local_machine, store_hive::current_user}) {
        std::string dir = store_volatile_hive_directory(hive);
        std::string reason;
        if (dir.empty()) {
            const char* root = std::getenv("ZRV_REGISTRY_ROOT");
            reason = root && *root ? "ZRV_REGISTRY_ROOT is not an absolute path"
                                   : "no per-user location ($XDG_RUNTIME_DIR unset; /run/user/<uid> and "
                                     "/tmp/zrv-<uid>-* not usable)";
            if (hive == store_hive::current_user && !(root && *root)) {
                std::string why;
                if (sys_user_runtime_directory(false, &why).empty() && !why.empty()) reason += ": " + why;
            }
        } else {
            reason = sys_unwritable_reason(dir);
            if (reason.empty()) reason = "writable now";
        }
        std::printf("                   %s: %s: %s\n", hive_name(hive), dir.empty() ? "-" : dir.c_str(),
                    reason.c_str());
    }
}

}  // namespace

int run_status(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("status takes no arguments");
    const int64_t started = sys_now_seconds();
    module_session session(context.module_path);
    std::printf("module:            %s\n", sys_real_path(session.path()).c_str());
    std::printf("integrity key:     %s\n", integrity_key_text(sys_real_path(session.path())));
    std::printf("start-up:          %s\n",
                session.started() ? "passed (the root factory was returned)" : "FAILED (the module returned no factory)");
    record_result records = print_records(session, started);
    if (!session.started()) print_failure_reason(records);
    if (session.started()) {
        print_entropy(session);
        ZRVi_crypto_sym_encryptor* probe = find_interface<ZRVi_crypto_sym_encryptor>(session.root());
        std::printf("crypto services:   %s\n", probe ? "answering" : "not answering (error state or not available)");
        if (probe) probe->release();
    }
    return session.started() ? 0 : 1;
}

int run_selftest(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("selftest takes no arguments");
    module_session session(context.module_path);
    session.require_started();
    bool all = true;
    auto report = [&all](const char* what, bool passed) {
        std::printf("%-36s %s\n", what, passed ? "passed" : "FAILED");
        all = all && passed;
    };
    {
        auto check = session.obtain<ZRVi_integrity_check>();
        report("integrity HMAC known-answer test", check->self_test() != 0);
        std::string path = sys_real_path(session.path());
        report("integrity of the module file", check->verify_file(path.c_str()) != 0);
    }
    {
        auto tests = session.obtain<ZRVi_crypto_self_tests>();
        report("cryptographic known-answer tests", tests->run_tests());
    }
    {
        auto disk = session.obtain<ZRVi_crypto_disk_algs>();
        report("disk-algorithm check", disk->check() != 0);
    }
    return all ? 0 : 1;
}

int run_config(const command_context&, const parsed_args& args) {
    std::string action = args.positional.empty() ? "show" : args.positional[0];
    const store_hive hive = store_hive::local_machine;
    std::string path = store_value_path(hive, false, k_store_setting_key, k_store_setting_value);
    if (action == "show") {
        if (args.positional.size() > 1) throw usage_error("config show takes no further arguments");
        std::vector<uint8_t> bytes;
        std::printf("key:   %s\\%s\nfile:  %s\n", hive_name(hive), k_store_setting_key, path.c_str());
        if (!store_read_value(hive, k_store_setting_key, k_store_setting_value, &bytes)) {
            std::printf("%s: not set (the collector credits 16 bits per packet)\n", k_store_setting_value);
        } else if (bytes.size() != 4) {
            std::printf("%s: holds %zu bytes, not a 32-bit value (the collector then credits 16 bits)\n",
                        k_store_setting_value, bytes.size());
        } else {
            uint32_t v = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
            if (v == 0)
                std::printf("%s: 0 (the collector credits 16 bits per packet)\n", k_store_setting_value);
            else
                std::printf("%s: %u\n", k_store_setting_value, v);
        }
        return 0;
    }
    if (action == "set") {
        if (args.positional.size() != 2) throw usage_error("config set needs exactly one value: BITS");
        uint64_t bits = parse_unsigned(args.positional[1], 64, "BITS");
        if (bits == 0) throw usage_error("BITS must be 1 to 64 ('config unset' returns to the default of 16)");
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(bits), 0, 0, 0};
        store_write_value(hive, false, k_store_setting_key, k_store_setting_value, bytes);
        std::printf("%s set to %u in %s\n", k_store_setting_value, static_cast<unsigned>(bits), path.c_str());
        return 0;
    }
    if (action == "unset") {
        if (args.positional.size() != 1) throw usage_error("config unset takes no further arguments");
        store_remove_value(hive, k_store_setting_key, k_store_setting_value);
        std::printf("%s removed; the collector credits 16 bits per packet\n", k_store_setting_value);
        return 0;
    }
    throw usage_error("unknown config action '" + action + "' (show, set or unset)");
}

}  // namespace zrvtool
