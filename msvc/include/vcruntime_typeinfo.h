// type_info, bad_cast and bad_typeid with MSVC's layout and names, for
// libc++'s vcruntime mode. The compiler's RTTI records are type_info objects:
// {vftable pointer, cached undecorated name, decorated name}; comparisons
// and names go through the run-time, so they match across modules by the
// decorated name. The vftable itself and the name cache's root are the
// module's own (msvc/crt/type_info.cpp).
#pragma once

#include <vcruntime_exception.h>

#pragma pack(push, 8)

extern "C" {
struct __std_type_info_data {
    const char* _UndecoratedName;
    const char _DecoratedName[1];
    __std_type_info_data() = delete;
    __std_type_info_data(const __std_type_info_data&) = delete;
    __std_type_info_data& operator=(const __std_type_info_data&) = delete;
};
struct __type_info_node;
extern __type_info_node __type_info_root_node;

__declspec(dllimport) int __cdecl __std_type_info_compare(const __std_type_info_data* _Lhs,
                                                          const __std_type_info_data* _Rhs);
__declspec(dllimport) __SIZE_TYPE__ __cdecl __std_type_info_hash(const __std_type_info_data* _Data);
__declspec(dllimport) const char* __cdecl __std_type_info_name(__std_type_info_data* _Data,
                                                               __type_info_node* _RootNode);
}

class type_info {
public:
    type_info(const type_info&) = delete;
    type_info& operator=(const type_info&) = delete;

    __SIZE_TYPE__ hash_code() const noexcept { return __std_type_info_hash(&_Data); }
    bool operator==(const type_info& _Other) const noexcept {
        return __std_type_info_compare(&_Data, &_Other._Data) == 0;
    }
    bool operator!=(const type_info& _Other) const noexcept {
        return __std_type_info_compare(&_Data, &_Other._Data) != 0;
    }
    bool before(const type_info& _Other) const noexcept {
        return __std_type_info_compare(&_Data, &_Other._Data) < 0;
    }
    const char* name() const noexcept { return __std_type_info_name(&_Data, &__type_info_root_node); }
    const char* raw_name() const noexcept { return _Data._DecoratedName; }

    virtual ~type_info() noexcept;

private:
    mutable __std_type_info_data _Data;
};

namespace std {

using ::type_info;

class bad_cast : public exception {
public:
    bad_cast() noexcept : exception("bad cast", 1) {}
    static bad_cast __construct_from_string_literal(const char* const _Message) noexcept {
        return bad_cast(_Message, 1);
    }

private:
    bad_cast(const char* const _Message, int) noexcept : exception(_Message, 1) {}
};

class bad_typeid : public exception {
public:
    bad_typeid() noexcept : exception("bad typeid", 1) {}
    static bad_typeid __construct_from_string_literal(const char* const _Message) noexcept {
        return bad_typeid(_Message, 1);
    }

private:
    friend class __non_rtti_object;
    bad_typeid(const char* const _Message, int) noexcept : exception(_Message, 1) {}
};

class __non_rtti_object : public bad_typeid {
public:
    static __non_rtti_object __construct_from_string_literal(const char* const _Message) noexcept {
        return __non_rtti_object(_Message, 1);
    }

private:
    __non_rtti_object(const char* const _Message, int) noexcept : bad_typeid(_Message, 1) {}
};

}  // namespace std

#pragma pack(pop)
