// zrvdemo: loads the module like any caller and shows the factory tree answering.
#include <dlfcn.h>

#include <cstdio>

#include "zrv/zrv.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "build/lib/xolkrt32.so";
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    auto create = reinterpret_cast<ZRV_create_interface_factory_fn>(dlsym(module, "ZRV_create_interface_factory"));
    ZRVi_factory* root = create ? create() : nullptr;
    if (!root) {
        std::fprintf(stderr, "the module refused to start\n");
        return 1;
    }
    const char* names[] = {
        ZRV_name_ZRVi_buffer, ZRV_name_ZRVi_crypto_self_tests, ZRV_name_ZRVi_crypto_asym_encryptor,
        ZRV_name_ZRVi_crypto_asym_encryptor_var_pad, ZRV_name_ZRVi_crypto_asym_key_gen,
        ZRV_name_ZRVi_crypto_asym_key_gen2, ZRV_name_ZRVi_crypto_digest_gen, ZRV_name_ZRVi_crypto_enc_data,
        ZRV_name_ZRVi_crypto_pkcs5_hash_gen, ZRV_name_ZRVi_crypto_pkcs5_hash_gen2,
        ZRV_name_ZRVi_crypto_sym_encryptor, ZRV_name_ZRVi_rand_source,
        ZRV_name_ZRVi_crypto_pkcs8_to_binary_converter, ZRV_name_ZRVi_rand_entropy, ZRV_name_ZRVi_rand_entropy_fips,
        ZRV_name_ZRVi_crypto_disk_algs, ZRV_name_ZRVi_integrity_check, ZRV_name_ZRVi_fips_mode, ZRV_name_ZRVi_event,
        ZRV_name_ZRVi_mutex, ZRV_name_ZRVi_thread_manager,
    };
    std::printf("xolkrt32 loaded from %s\n", path);
    for (const char* name : names) {
        ZRVi_instance* object = root->create_interface(name, nullptr);
        std::printf("  %-45s %s\n", name, object ? "answers" : "null");
        if (object) object->release();
    }
    root->clear();
    root->release();
    dlclose(module);
    return 0;
}
