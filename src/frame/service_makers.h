// The constructors the factories call, one per interface name they answer.
// Each subsystem defines its makers next to the classes they build; a maker
// returns a new object carrying one reference (for an object with several
// interfaces: the sub-object of the one asked for) or throws what the
// object's constructor throws. The factories decide what to catch.
#ifndef ZRV_FRAME_SERVICE_MAKERS_H
#define ZRV_FRAME_SERVICE_MAKERS_H

#include <cstdint>

#include "zrv/zrv.h"

// Answered by ZRV_crypto_lib_factory (its own names, in the order it tests them).
ZRVi_instance* make_crypto_self_tests(ZRVi_factory* root);
ZRVi_instance* make_crypto_asym_encryptor(ZRVi_factory* root);
ZRVi_instance* make_crypto_asym_encryptor_var_pad(ZRVi_factory* root);
ZRVi_instance* make_crypto_asym_key_gen(ZRVi_factory* root, bool fips_mode);
ZRVi_instance* make_crypto_asym_key_gen2(ZRVi_factory* root, bool fips_mode);
ZRVi_instance* make_crypto_digest_gen(ZRVi_factory* root);
ZRVi_instance* make_crypto_enc_data(ZRVi_factory* root);
ZRVi_instance* make_crypto_pkcs5_hash_gen(ZRVi_factory* root);
ZRVi_instance* make_crypto_pkcs5_hash_gen2(ZRVi_factory* root);
ZRVi_instance* make_crypto_sym_encryptor(ZRVi_factory* root);
ZRVi_rand_source* make_crypto_random_gen(ZRVi_factory* root);
ZRVi_instance* make_crypto_pkcs8_converter();

// Answered by ZRV_crypto_dynamic_factory.
// Chooses the RDRAND source when the processor offers it, else the network
// collector built from system_factory.
ZRVi_rand_entropy* make_entropy_source(ZRVi_factory* system_factory);
// Stops the network collector's capture thread when source is one; no-op for
// any other source. Never throws.
void stop_entropy_source(ZRVi_rand_entropy* source) noexcept;
ZRVi_crypto_disk_algs* make_crypto_disk_algs(int32_t restricted);

// Answered by ZRV_integrity_lib_factory.
ZRVi_integrity_check* make_integrity_check();
ZRVi_instance* make_fips_mode();

// Answered by ZRV_platform_lib_factory.
ZRVi_instance* make_event(ZRVi_factory* root);
ZRVi_instance* make_mutex();
ZRVi_instance* make_thread_manager();

#endif
