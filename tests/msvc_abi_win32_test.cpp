// What an MSVC-built caller relies on: the exception family's layout, each
// class the module throws caught by that class and as std::exception with
// the same text and code, nothing else leaving the module, checked
// conversions of its objects, and calls from a stack that is only 8-byte
// aligned (MSVC's x86 code keeps no more). Built for the MSVC ABI from
// include/zrv only.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>

#include "started_module.h"

// MSVC's layouts: std::exception is {vftable, _What, _DoFree}; the module's
// classes add the code and the 512-byte text after it, and nothing else.
static_assert(sizeof(void*) == 4, "a 32-bit caller");
static_assert(sizeof(std::exception) == 12 && alignof(std::exception) == 4);
static_assert(sizeof(std::bad_alloc) == 12);
static_assert(sizeof(ZRV_exception) == sizeof(std::exception) + sizeof(uint32_t) + 512);
static_assert(alignof(ZRV_exception) == 4);
static_assert(sizeof(time_t) == 8, "MSVC's time_t");
#define ZRV_SAME_SIZE(name) static_assert(sizeof(name) == sizeof(ZRV_exception), #name " adds a field");
ZRV_SAME_SIZE(ZRV_initialization_exception)
ZRV_SAME_SIZE(ZRV_out_of_memory_exception)
ZRV_SAME_SIZE(ZRV_invalid_parameter_exception)
ZRV_SAME_SIZE(ZRV_interface_not_found_exception)
ZRV_SAME_SIZE(ZRV_crypto_random_gen_exception)
ZRV_SAME_SIZE(ZRV_crypto_invalid_key_exception)
ZRV_SAME_SIZE(ZRV_crypto_encryption_exception)
ZRV_SAME_SIZE(ZRV_crypto_decryption_exception)
ZRV_SAME_SIZE(ZRV_crypto_key_gen_exception)
ZRV_SAME_SIZE(ZRV_thread_exception)
ZRV_SAME_SIZE(ZRV_event_exception)
#undef ZRV_SAME_SIZE

namespace {

// The fields of a ZRV_exception in memory, in order after the base.
struct exception_fields {
    const void* vftable;
    const char* what;  // std::exception's own text: unused by the family
    bool do_free;
    uint32_t code;
    char message[512];
};
static_assert(sizeof(exception_fields) == sizeof(ZRV_exception));
static_assert(offsetof(exception_fields, code) == 12 && offsetof(exception_fields, message) == 16);

using catcher = std::function<bool(const std::function<void()>&, std::string*)>;

// Runs call and says whether it threw exactly T (caught as T, of that dynamic
// type); the exception's text goes to *text.
template <class T>
catcher caught_as() {
    return [](const std::function<void()>& call, std::string* text) {
        try {
            call();
        } catch (const T& e) {
            *text = e.what();
            return typeid(e) == typeid(T);
        } catch (...) {
        }
        return false;
    };
}

struct module_failure {
    const char* what_it_does;
    std::function<void()> call;
    catcher by_class;
    uint32_t code;
    const char* text;
};

class MsvcAbiCaller : public started_module_test {};

// Every call here fails inside the module: the exception is checked three
// ways (its class, std::exception, the raw layout), and anything that is not
// of the family is a failure.
TEST_F(MsvcAbiCaller, EachModuleExceptionIsCaughtByItsClassAndAsStdException) {
    const module_failure failures[] = {
        {"byte_at on an empty buffer",
         [this] { buffer()->byte_at(0); },
         caught_as<ZRV_invalid_parameter_exception>(), 0xCC000003u, "[0xCC000003] invalid index into buffer"},
        {"a buffer of 4 GiB",
         [this] { buffer()->set_capacity(0xFFFFFFF0u, 0); },
         caught_as<ZRV_out_of_memory_exception>(), 0xCC000004u, "[0xCC000004] can't allocate memory"},
        {"a digest name that is not in the table",
         [this] {
             make<ZRVi_crypto_digest_gen>()->generate_digest(buffer({1}), buffer(), u"SHA-256");
         },
         caught_as<ZRV_initialization_exception>(), 0xCC000007u, "[0xCC000007] Invalid algorithm passed"},
        {"an event set before it was made",
         [this] { make<ZRVi_event>()->set(); },
         caught_as<ZRV_event_exception>(), 0xCC000002u, "[0xCC000002] Event is NULL try calling create first"},
        {"a wait for no events",
         [this] {
             ZRVi_event* none[1] = {nullptr};
             ZRVi_event* out = nullptr;
             make<ZRVi_thread_manager>()->wait_for_events(0, none, 0, 0, &out);
         },
         caught_as<ZRV_thread_exception>(), 0xCC000000u,
         "[0xCC000000] Failed to wait for multiple events, number of events passed is < 1"},
        {"an RSA public key that is no key",
         [this] {
             make<ZRVi_crypto_asym_encryptor>()->encrypt(buffer({0x30, 0x03, 0x02, 0x01, 0x05}), buffer(bytes(32, 0x41)),
                                                         make<ZRVi_crypto_enc_data>(), u"RSA-PKCS1");
         },
         caught_as<ZRV_crypto_invalid_key_exception>(), 0xCC060002u,
         "[0xCC060002] Key data is invalid failed to create key"},
        {"a tampered CBC ciphertext",
         [this] {
             auto* encryptor = make<ZRVi_crypto_sym_encryptor>();
             auto* data = make<ZRVi_crypto_enc_data>();
             const bytes key(32, 7), iv(16, 9), message(40, 'm');
             encryptor->encrypt(u"AES-256-CBC", buffer(key), buffer(message), data, buffer(iv));
             ZRVi_buffer* cipher = data->get_buffer();
             cipher->data()[cipher->length() - 1] ^= 0x55;
             encryptor->decrypt(buffer(key), data, buffer(), buffer(iv));
         },
         caught_as<ZRV_crypto_decryption_exception>(), 0xCC060004u, "[0xCC060004] Decrypt failure"},
    };
    for (const module_failure& f : failures) {
        SCOPED_TRACE(f.what_it_does);
        std::string by_class;
        EXPECT_TRUE(f.by_class(f.call, &by_class)) << "not thrown as its own class";
        EXPECT_EQ(by_class, f.text);
        try {
            f.call();
            ADD_FAILURE() << "did not throw";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), f.text);
            const auto* family = dynamic_cast<const ZRV_exception*>(&e);
            ASSERT_NE(family, nullptr) << typeid(e).name();
            EXPECT_EQ(family->code(), f.code);
            const auto* raw = reinterpret_cast<const exception_fields*>(family);
            EXPECT_EQ(raw->code, f.code);
            EXPECT_STREQ(raw->message, f.text);
            EXPECT_EQ(raw->what, nullptr) << "the family keeps its text in its own array";
        } catch (...) {
            ADD_FAILURE() << "something outside std::exception left the module";
        }
    }
}

// The caller's catch clauses and casts match the module's classes by their
// decorated names, as MSVC's run-time does across images.
TEST_F(MsvcAbiCaller, TypeNamesAreMsvcs) {
    EXPECT_STREQ(typeid(ZRV_exception).raw_name(), ".?AVZRV_exception@@");
    EXPECT_STREQ(typeid(ZRV_invalid_parameter_exception).raw_name(), ".?AVZRV_invalid_parameter_exception@@");
    EXPECT_STREQ(typeid(std::exception).raw_name(), ".?AVexception@std@@");
    EXPECT_STREQ(typeid(std::bad_alloc).raw_name(), ".?AVbad_alloc@std@@");
    EXPECT_STREQ(typeid(ZRVi_instance).raw_name(), ".?AVZRVi_instance@@");
    EXPECT_STREQ(typeid(ZRVi_factory).raw_name(), ".?AVZRVi_factory@@");
}

// get_interface's checked conversion and a caller's own dynamic_cast both
// read the module's RTTI; a wrong target gives null, not a crash.
TEST_F(MsvcAbiCaller, ModuleObjectsConvertByDynamicCastAndGetInterface) {
    ZRVi_buffer* buffer = get_interface<ZRVi_buffer>(root, nullptr);
    ASSERT_NE(buffer, nullptr);
    ZRVi_instance* as_instance = buffer;
    EXPECT_EQ(dynamic_cast<ZRVi_buffer*>(as_instance), buffer);
    EXPECT_EQ(dynamic_cast<ZRVi_factory*>(as_instance), nullptr);
    EXPECT_EQ(dynamic_cast<ZRVi_factory*>(static_cast<ZRVi_instance*>(root)), root);
    buffer->release();
    try {
        get_interface<ZRVi_rand_source>(nullptr, nullptr);
        ADD_FAILURE() << "a null factory accepted";
    } catch (const ZRV_invalid_parameter_exception& e) {
        EXPECT_STREQ(e.what(), "[0xCC000003] factory is NULL");
    }
    ZRVi_crypto_pkcs5_hash_gen2* second = get_interface<ZRVi_crypto_pkcs5_hash_gen2>(root, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(dynamic_cast<ZRVi_crypto_pkcs5_hash_gen*>(second), nullptr) << "a cross-cast between interfaces";
    second->release();
}

// Calls entry with ESP at the call 8 bytes off a 16-byte boundary: the
// alignment MSVC's x86 code keeps, which code built to assume 16 (SSE
// spills to the stack) would fault on.
extern "C" ZRVi_factory* __cdecl call_on_8_byte_aligned_stack(ZRV_create_interface_factory_fn entry);
asm(".text\n"
    ".globl _call_on_8_byte_aligned_stack\n"
    "_call_on_8_byte_aligned_stack:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  movl 8(%ebp), %eax\n"
    "  andl $-16, %esp\n"
    "  subl $8, %esp\n"
    "  calll *%eax\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");

// The entry point runs the whole start-up (integrity check with the
// processor's SHA instructions where present, known-answer tests) on the
// caller's stack.
TEST(MsvcAbiStack, TheModuleStartsFromAStackThatIsOnly8ByteAligned) {
    loaded_module module;
    ASSERT_TRUE(module.loaded()) << module.error();
    ZRVi_factory* root = call_on_8_byte_aligned_stack(module.entry());
    ASSERT_NE(root, nullptr);
    ZRVi_buffer* buffer = ask<ZRVi_buffer>(root);
    ASSERT_NE(buffer, nullptr);
    buffer->release();
    root->clear();
    root->release();
}

// The /GS cookie the module's functions check is set at load, before any of
// them runs: never the linked-in default.
TEST(MsvcAbiStack, TheStackCookieIsRandomisedAtLoad) {
    loaded_module module;
    ASSERT_TRUE(module.loaded()) << module.error();
    HMODULE image = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(module.entry()), &image));
    const auto* base = reinterpret_cast<const uint8_t*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    ASSERT_GE(directory.Size, offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SEHandlerCount) + 4);
    const auto* config = reinterpret_cast<const IMAGE_LOAD_CONFIG_DIRECTORY32*>(base + directory.VirtualAddress);
    ASSERT_NE(config->SecurityCookie, 0u);
    EXPECT_GT(config->SEHandlerCount, 0u);
    const uint32_t cookie = *reinterpret_cast<const uint32_t*>(config->SecurityCookie);
    EXPECT_NE(cookie, 0xBB40E64Eu) << "the default cookie: never randomised";
    EXPECT_NE(cookie & 0xFFFF0000u, 0u);
}

}  // namespace
