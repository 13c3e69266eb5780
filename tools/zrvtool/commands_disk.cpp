// sector and images: the disk algorithm catalogue and its pre-boot images.
#include <algorithm>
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

// What sector encrypt/decrypt were asked to do, checked against the image.
struct sector_job {
    std::string in_path, out_path, key_path;
    uint32_t unit_size = 0;
    uint32_t first_unit = 0;
    uint64_t image_size = 0;
    uint64_t unit_count = 0;
};

sector_job parse_sector_job(const parsed_args& args) {
    if (!args.positional.empty()) throw usage_error("sector encrypt/decrypt take no positional arguments");
    if (args.has("algorithm") && args.has("index")) throw usage_error("give --algorithm or --index, not both");
    sector_job job;
    job.in_path = args.require("in");
    job.out_path = args.require("out");
    job.key_path = args.require("key");
    job.unit_size = static_cast<uint32_t>(parse_unsigned(args.get("unit-size", "512"), 1u << 24, "--unit-size"));
    if (job.unit_size == 0) throw usage_error("--unit-size must be at least 1");
    job.first_unit = static_cast<uint32_t>(parse_unsigned(args.get("first-unit", "0"), UINT32_MAX, "--first-unit"));
    return job;
}

// The image is a regular file or a block device (its size from the device).
// A device is never transformed in place: an interrupted run would leave it
// half encrypted, with nothing to tell which half. An output device must
// hold the whole image.
void measure_image(sector_job& job) {
    bool in_block = false;
    if (!sys_file_size(job.in_path, &job.image_size, &in_block))
        throw tool_error("cannot examine " + job.in_path + " (a regular file or a block device is needed)");
    check_distinct_paths({{"--key", job.key_path}}, {{"--out", job.out_path}});
    file_info in = sys_file_info(job.in_path), out = sys_file_info(job.out_path);
    bool out_block = false;
    uint64_t out_size = 0;
    bool out_sized = out.exists && sys_file_size(job.out_path, &out_size, &out_block);
    if ((in_block || out_block) && sys_same_file(in, out))
        throw usage_error("--out names the input device " + job.in_path +
                          ": a device is not transformed in place; write to another device or a file");
    if (out_sized && out_block && out_size < job.image_size)
        throw tool_error("the output device " + job.out_path + " holds " + std::to_string(out_size) +
                         " bytes, less than the image's " + std::to_string(job.image_size));
    if (job.image_size % job.unit_size != 0)
        throw tool_error("the image size " + std::to_string(job.image_size) + " is not a whole number of " +
                         std::to_string(job.unit_size) + "-byte units");
    job.unit_count = job.image_size / job.unit_size;
    // Unit numbers are 32-bit: wrapping would reuse the numbers (and so the
    // IVs) of the first units.
    if (job.unit_count > 0 && job.unit_count - 1 > UINT32_MAX - static_cast<uint64_t>(job.first_unit))
        throw tool_error("the image has more units than the 32-bit unit numbers from --first-unit can count");
}

const catalogue_entry& choose_algorithm(const std::vector<catalogue_entry>& catalogue, const parsed_args& args) {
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
    return *chosen;
}

// Keys a context of the algorithm with the key file; the key bytes are gone
// on return.
void key_context(const catalogue_entry& chosen, const std::string& key_path, byte_store& context_bytes) {
    byte_store key;
    read_key_file(key_path, chosen.info.min_key_length, chosen.info.max_key_length, &key);
    context_bytes.resize(chosen.info.context_size);
    check_status(chosen.descriptor.set_key(static_cast<uint32_t>(key.size()), key.data(),
                                           static_cast<uint32_t>(context_bytes.size()), context_bytes.data()),
                 "set_key");
    key.clear();
}

// The image is not remembered as an input: sector may replace its own
// image, when the whole of it is done (see measure_image). The image is
// read through a buffer of ours, wiped after use: it may be plaintext.
FILE* open_files(const sector_job& job, output_file& out, byte_store& in_buffer) {
    FILE* in = std::fopen(job.in_path.c_str(), "rb");
    if (!in) throw tool_error("cannot open " + job.in_path);
    in_buffer.resize(65536);
    std::setvbuf(in, reinterpret_cast<char*>(in_buffer.data()), _IOFBF, in_buffer.size());
    try {
        out.open(job.out_path, true);
    } catch (...) {
        std::fclose(in);
        throw;
    }
    return in;
}

// How the pass over the units ended: status is the module's answer to the
// last transform; failed with error when reading or writing failed.
struct pass_result {
    uint32_t status = 0;
    bool failed = false;
    std::string error;
};

pass_result transform_units(const sector_job& job, const ZRV_disk_alg_descriptor& d, void* context, bool encrypt,
                            FILE* in, output_file& out) {
    uint32_t units_per_chunk =
        static_cast<uint32_t>(job.unit_size >= k_chunk_bytes ? 1 : k_chunk_bytes / job.unit_size);
    byte_store chunk(static_cast<size_t>(units_per_chunk) * job.unit_size);
    progress_bar progress(encrypt ? "encrypting" : "decrypting", job.image_size);
    pass_result result;
    for (uint64_t done_units = 0; done_units < job.unit_count;) {
        uint32_t units = static_cast<uint32_t>(std::min<uint64_t>(job.unit_count - done_units, units_per_chunk));
        size_t bytes = static_cast<size_t>(units) * job.unit_size;
        if (std::fread(chunk.data(), 1, bytes, in) != bytes) {
            result.error = "cannot read " + job.in_path;
            result.failed = true;
            break;
        }
        result.status = d.transform_units_copy(encrypt ? 1u : 0u, context,
                                               job.first_unit + static_cast<uint32_t>(done_units), job.unit_size,
                                               units, chunk.data(), chunk.data(), 0);
        if (result.status != 0) break;
        try {
            out.write(chunk.data(), bytes);
        } catch (const tool_error& e) {
            result.error = e.what();
            result.failed = true;
            break;
        }
        done_units += units;
        progress.update(done_units * job.unit_size);
    }
    chunk.clear();
    return result;
}

int run_sector(const command_context& context, const parsed_args& args, bool encrypt) {
    sector_job job = parse_sector_job(args);
    measure_image(job);

    module_session session(context.module_path);
    auto algs = session.obtain<ZRVi_crypto_disk_algs>();
    std::vector<catalogue_entry> catalogue = read_catalogue(algs.get());
    const catalogue_entry& chosen = choose_algorithm(catalogue, args);
    byte_store context_bytes;
    key_context(chosen, job.key_path, context_bytes);

    output_file out;
    byte_store in_buffer;
    FILE* in = open_files(job, out, in_buffer);
    pass_result result = transform_units(job, chosen.descriptor, context_bytes.data(), encrypt, in, out);
    std::fclose(in);
    chosen.descriptor.clear_context(context_bytes.data());
    if (result.failed) throw tool_error(result.error);
    check_status(result.status, "transform_units_copy");
    out.commit();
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
        std::string file = dir + (dir.back() == '/' ? "" : "/") + (w.name ? std::string(w.name) : "image-" + std::to_string(w.id)) + ".dlm";
        write_file(file, image.data(), image.size(), false);
        std::printf("%s (%u bytes)\n", file.c_str(), size);
        ++written;
    }
    if (written == 0) throw tool_error("the module hands out no pre-boot images");
    return 0;
}

}  // namespace zrvtool
