// The crypto services' makers, called by the module's factories (module/).
// A maker returns a new object carrying one reference (for an object with
// several interfaces: the sub-object of the one asked for) or throws what the
// object's constructor throws; the factories decide what to catch.
#ifndef ZRV_CRYPTO_CRYPTO_MAKERS_H
#define ZRV_CRYPTO_CRYPTO_MAKERS_H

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

#endif
