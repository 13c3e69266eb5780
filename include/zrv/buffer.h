// buffer.h: ZRVi_buffer, the byte container in which data crosses the boundary.
#ifndef ZRV_BUFFER_H
#define ZRV_BUFFER_H

#include "zrv/instance.h"

class ZRV_TYPE_VISIBLE ZRVi_buffer : public ZRVi_instance {
public:
    virtual void set_length(uint32_t new_length, int keep_contents) = 0;    // slot 2
    virtual void set_capacity(uint32_t new_capacity, int keep_contents) = 0;  // slot 3
    virtual uint8_t* extend(uint32_t count) = 0;                              // slot 4
    virtual uint32_t length() = 0;                                            // slot 5
    virtual uint8_t* data() = 0;                                              // slot 6
    virtual void zero() = 0;                                                  // slot 7
    virtual void assign_buffer(ZRVi_buffer* other) = 0;                       // slot 8
    virtual void assign(const uint8_t* bytes, uint32_t count) = 0;            // slot 9
    virtual void append_wide_string(const ZRV_wchar* text) = 0;               // slot 10
    virtual void append_string(const char* text) = 0;                         // slot 11
    virtual void append(const uint8_t* bytes, uint32_t count) = 0;            // slot 12
    virtual uint8_t byte_at(uint32_t position) = 0;                           // slot 13
    virtual int compare(const uint8_t* bytes, uint32_t count) = 0;            // slot 14
    virtual int compare_buffer(ZRVi_buffer* other) = 0;                       // slot 15
};
ZRV_INTERFACE_NAME(ZRVi_buffer);

#endif
