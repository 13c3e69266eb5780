// PENDING: removed when the random, RSA, PKCS#8 and self-test services land.
#include "frame/service_makers.h"

ZRVi_instance* make_crypto_self_tests(ZRVi_factory*) { return nullptr; }
ZRVi_instance* make_crypto_asym_encryptor(ZRVi_factory*) { return nullptr; }
ZRVi_instance* make_crypto_asym_encryptor_var_pad(ZRVi_factory*) { return nullptr; }
ZRVi_instance* make_crypto_asym_key_gen(ZRVi_factory*, bool) { return nullptr; }
ZRVi_instance* make_crypto_asym_key_gen2(ZRVi_factory*, bool) { return nullptr; }
ZRVi_rand_source* make_crypto_random_gen(ZRVi_factory*) { return nullptr; }
ZRVi_instance* make_crypto_pkcs8_converter() { return nullptr; }
