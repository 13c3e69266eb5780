// PENDING: removed when the digest, key derivation and symmetric services land.
#include "frame/service_makers.h"

ZRVi_instance* make_crypto_digest_gen(ZRVi_factory*) { return nullptr; }
ZRVi_instance* make_crypto_enc_data(ZRVi_factory*) { return nullptr; }
ZRVi_instance* make_crypto_pkcs5_hash_gen(ZRVi_factory*) { return nullptr; }
ZRVi_instance* make_crypto_pkcs5_hash_gen2(ZRVi_factory*) { return nullptr; }
ZRVi_instance* make_crypto_sym_encryptor(ZRVi_factory*) { return nullptr; }
