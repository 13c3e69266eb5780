// ctk bio: memory BIOs in secure memory, for the encoded key forms.
#include <new>

#include "crypto/toolkit/ctk.h"
#include "crypto/toolkit/ctk_asym_internal.h"
#include "crypto/toolkit/ctk_fault.h"

ctk_bio* ctk_bio_new_memory() {
    if (ZRV_TEST_FAULT("ctk_bio_new_memory") != 0) return nullptr;
    BIO* bio = BIO_new(BIO_s_secmem());
    if (bio == nullptr) return nullptr;
    // An empty BIO reads as 0 bytes, not as an error.
    BIO_set_mem_eof_return(bio, 0);
    auto* wrapper = new (std::nothrow) ctk_bio{bio};
    if (wrapper == nullptr) BIO_free(bio);
    return wrapper;
}

void ctk_bio_free(ctk_bio* bio) {
    if (bio == nullptr) return;
    BIO_free(bio->bio);
    delete bio;
}

int ctk_bio_write(ctk_bio* bio, const uint8_t* bytes, uint32_t length) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_bio_write")) return static_cast<int>(fault);
    if (bio == nullptr || (bytes == nullptr && length != 0) || length > 0x7fffffffu) return -1;
    if (length == 0) return 0;
    return BIO_write(bio->bio, bytes, static_cast<int>(length));
}

int ctk_bio_read(ctk_bio* bio, uint8_t* buffer, uint32_t size) {
    if (const int64_t fault = ZRV_TEST_FAULT("ctk_bio_read")) return static_cast<int>(fault);
    if (bio == nullptr || (buffer == nullptr && size != 0) || size > 0x7fffffffu) return -1;
    if (size == 0) return 0;
    return BIO_read(bio->bio, buffer, static_cast<int>(size));
}
