// sector and images: the disk algorithm catalogue and its pre-boot images.
#include <cstdio>
#include <string>

#include "commands.h"
#include "module.h"
#include "sys.h"

namespace zrvtool {

namespace {

const size_t k_chunk_bytes = 1u << 20;

const char* status_meaning(uint32_t status) {
    switch (status) {
        case ZRV_E_CONTEXT_TOO_SMALL: return "context too small";
        case ZRV_E_KEY_TOO_SHORT: return "key too short";
        case ZRV_E_NOT_PROVIDED: return "operation not provided";
        case ZRV_E_UNIT_LENGTH: return "unit length not a multiple of the block length";
        case ZRV_E_ERROR_STATE: return "the module is in its error state";
        case ZRV_E_INITIALIZATION: return "operation missing";
        default: return "failed";
    }
}

void check_status(uint32_t status, const char* operation) {
    if (status == 0) return;
    char text[160];
    std::snprintf(text, sizeof(text), "[0x%08X] %s: %s", static_cast<unsigned>(status), operation,
                  status_meaning(status));
    throw tool_error(text);
}

struct catalogue_entry {
    ZRV_disk_alg_descriptor descriptor{};
    ZRV_disk_alg_info info{};
};

std::vector<catalogue_entry> read_catalogue(ZRVi_crypto_disk_algs* algs) {
    std::vector<catalogue_entry> entries;
    for (uint32_t index = 0; index < 256; ++index) {
        catalogue_entry entry;
        if (!algs->get_descriptor(index, &entry.descriptor)) break;
        if (entry.descriptor.get_info) entry.descriptor.get_info(&entry.info);
        entries.push_back(entry);
    }
    return entries;
}

std::string info_name(const ZRV_disk_alg_info& info) { return narrow(info.name, 128); }

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

int run_sector(const command_context& context, const parsed_args& args, bool encrypt) {
    if (!args.positional.empty()) throw usage_error("sector encrypt/decrypt take no positional arguments");
    if (args.has("algorithm") && args.has("index")) throw usage_error("give --algorithm or --index, not both");
    std::string in_path = args.require("in");
    std::string out_path = args.require("out");
    std::string key_path = args.require("key");
    uint32_t unit_size = static_cast<uint32_t>(parse_unsigned(args.get("unit-size", "512"), 1u << 24, "--unit-size"));
    if (unit_size == 0) throw usage_error("--unit-size must be at least 1");
    uint32_t first_unit = static_cast<uint32_t>(parse_unsigned(args.get("first-unit", "0"), UINT32_MAX, "--first-unit"));
    uint64_t image_size = 0;
    if (!sys_file_size(in_path, &image_size)) throw tool_error("cannot examine " + in_path + " (a regular file is needed)");
    if (image_size % unit_size != 0)
        throw tool_error("the image size " + std::to_string(image_size) + " is not a whole number of " +
                         std::to_string(unit_size) + "-byte units");
    uint64_t unit_count = image_size / unit_size;
    // Unit numbers are 32-bit: wrapping would reuse the numbers (and so the
    // IVs) of the first units.
    if (unit_count > 0 && unit_count - 1 > UINT32_MAX - static_cast<uint64_t>(first_unit))
        throw tool_error("the image has more units than the 32-bit unit numbers from --first-unit can count");

    module_session session(context.module_path);
    auto algs = session.obtain<ZRVi_crypto_disk_algs>();
    std::vector<catalogue_entry> catalogue = read_catalogue(algs.get());
    if (catalogue.empty()) throw tool_error("the module's disk-algorithm catalogue is empty");
    const catalogue_entry* chosen = nullptr;
    if (args.has("algorithm")) {
        for (const auto& e : catalogue)
            if (same_name(info_name(e.info), args.get("algorithm"))) chosen = &e;
        if (!chosen) throw tool_error("the catalogue has no algorithm named " + args.get("algorithm"));
    } else {
        uint64_t index = parse_unsigned(args.get("index", "0"), 255, "--index");
        if (index >= catalogue.size())
            throw tool_error("the catalogue has " + std::to_string(catalogue.size()) + " algorithm(s); no index " +
                             std::to_string(index));
        chosen = &catalogue[index];
    }
    const ZRV_disk_alg_descriptor& d = chosen->descriptor;
    if (!d.set_key || !d.clear_context || !d.transform_units_copy)
        throw tool_error(info_name(chosen->info) + " lacks an operation this command needs");

    byte_store key;
    read_key_file(key_path, chosen->info.min_key_length, chosen->info.max_key_length, &key);
    byte_store context_bytes(chosen->info.context_size);
    check_status(d.set_key(static_cast<uint32_t>(key.size()), key.data(), static_cast<uint32_t>(context_bytes.size()),
                           context_bytes.data()),
                 "set_key");
    key.clear();

    FILE* in = std::fopen(in_path.c_str(), "rb");
    if (!in) throw tool_error("cannot open " + in_path);
    atomic_file out;
    std::string error;
    if (!out.open(out_path, 0600, &error)) {
        std::fclose(in);
        throw tool_error(error);
    }
    uint32_t units_per_chunk = static_cast<uint32_t>(unit_size >= k_chunk_bytes ? 1 : k_chunk_bytes / unit_size);
    byte_store chunk(static_cast<size_t>(units_per_chunk) * unit_size);
    progress_bar progress(encrypt ? "encrypting" : "decrypting", image_size);
    uint64_t done_units = 0;
    uint32_t status = 0;
    bool failed = false;
    while (done_units < unit_count) {
        uint32_t units = static_cast<uint32_t>(unit_count - done_units < units_per_chunk ? unit_count - done_units
                                                                                          : units_per_chunk);
        size_t bytes = static_cast<size_t>(units) * unit_size;
        if (std::fread(chunk.data(), 1, bytes, in) != bytes) {
            error = "cannot read " + in_path;
            failed = true;
            break;
        }
        status = d.transform_units_copy(encrypt ? 1u : 0u, context_bytes.data(),
                                        first_unit + static_cast<uint32_t>(done_units), unit_size, units,
                                        chunk.data(), chunk.data(), 0);
        if (status != 0) break;
        if (!out.write(chunk.data(), bytes, &error)) {
            failed = true;
            break;
        }
        done_units += units;
        progress.update(done_units * unit_size);
    }
    std::fclose(in);
    d.clear_context(context_bytes.data());
    chunk.clear();
    if (failed) throw tool_error(error);
    check_status(status, "transform_units_copy");
    if (!out.commit(&error)) throw tool_error(error);
    return 0;
}

}  // namespace

int run_sector_list(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("sector list takes no arguments");
    module_session session(context.module_path);
    auto algs = session.obtain<ZRVi_crypto_disk_algs>();
    std::vector<catalogue_entry> catalogue = read_catalogue(algs.get());
    std::printf("%-6s %-4s %-16s %-10s %-6s %-8s\n", "index", "id", "name", "key", "block", "context");
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const ZRV_disk_alg_info& info = catalogue[i].info;
        std::string key = std::to_string(info.min_key_length) + "-" + std::to_string(info.max_key_length);
        std::printf("%-6zu %-4u %-16s %-10s %-6u %-8u\n", i, info.algorithm_id, info_name(info).c_str(), key.c_str(),
                    info.block_length, info.context_size);
    }
    if (catalogue.empty()) throw tool_error("the module's disk-algorithm catalogue is empty");
    return 0;
}

int run_sector_encrypt(const command_context& context, const parsed_args& args) { return run_sector(context, args, true); }
int run_sector_decrypt(const command_context& context, const parsed_args& args) { return run_sector(context, args, false); }

int run_images(const command_context& context, const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("images takes no positional arguments");
    std::string dir = args.require("dir");
    struct image_id {
        int32_t id;
        const char* name;
    };
    const image_id known[] = {{18, "AES-256-CBC"}, {17, "VKAES-256-CBC"}, {0, "RC5-12"}, {1, "RC5-18"}};
    std::vector<image_id> wanted;
    if (args.has("id")) {
        int32_t id = static_cast<int32_t>(parse_unsigned(args.get("id"), INT32_MAX, "--id"));
        const char* name = nullptr;
        for (const auto& k : known)
            if (k.id == id) name = k.name;
        wanted.push_back({id, name});
    } else {
        wanted.assign(std::begin(known), std::end(known));
    }

    module_session session(context.module_path);
    auto algs = session.obtain<ZRVi_crypto_disk_algs>();
    if (!sys_make_directories(dir, 0755)) throw tool_error("cannot create the directory " + dir);
    int written = 0;
    for (const auto& w : wanted) {
        uint32_t size = algs->get_module_image(w.id, nullptr, 0);
        if (size == 0) {
            if (args.has("id")) throw tool_error("the module hands out no image for algorithm id " + args.get("id"));
            continue;
        }
        std::vector<uint8_t> image(size);
        uint32_t again = algs->get_module_image(w.id, image.data(), size);
        if (again != size) throw tool_error("the module reported two sizes for image " + std::to_string(w.id));
        std::string file = dir + "/" + (w.name ? std::string(w.name) : "image-" + std::to_string(w.id)) + ".dlm";
        write_file(file, image.data(), image.size(), false);
        std::printf("%s (%u bytes)\n", file.c_str(), size);
        ++written;
    }
    if (written == 0) throw tool_error("the module hands out no pre-boot images");
    return 0;
}

}  // namespace zrvtool
