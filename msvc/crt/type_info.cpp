// What MSVC's static run-time defines for type_info in every image: its
// vftable (which every RTTI record of the image points to), its destructor,
// and the root of the cache of undecorated names that name() fills, freed
// when the image unloads.
#include <windows.h>

#include "crt_sections.h"

#include <typeinfo>

extern "C" {
_ACRTIMP void __cdecl __std_type_info_destroy_list(PSLIST_HEADER root);
}

// The run-time keeps the names it made for this image in an interlocked list.
struct __type_info_node {
    SLIST_HEADER header;
};
extern "C" __type_info_node __type_info_root_node = {};

type_info::~type_info() noexcept {}

namespace {
// Slot 0 of the vftable, the scalar deleting destructor. RTTI records are
// static data that nothing destroys or frees; the slot exists because the
// class has a virtual destructor.
void* __thiscall type_info_deleting_destructor(type_info* self, unsigned int flags) {
    self->~type_info();
    if (flags & 1) ::operator delete(self);
    return self;
}
}  // namespace

extern "C" const void* const zrv_type_info_vftable[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<const void*>(&type_info_deleting_destructor)};

namespace zrv_crt {
void release_type_names() noexcept { __std_type_info_destroy_list(&__type_info_root_node.header); }
}  // namespace zrv_crt
