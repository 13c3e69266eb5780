// ZRV_buffer: growable byte array with exact growth, zero-filled new storage
// and, with wipe on free set, zeros written over any storage before it is
// freed or replaced. Every buffer the module creates sets wipe on free.
#ifndef ZRV_FRAME_BUFFER_H
#define ZRV_FRAME_BUFFER_H

#include "frame/instance_impl.h"
#include "zrv/buffer.h"

class ZRV_buffer : public ZRVi_buffer {
public:
    explicit ZRV_buffer(int wipe_on_free = 1);

    int32_t add_ref() override { return m_ref.add_ref(); }
    void release() override {
        if (m_ref.release()) delete this;
    }
    void set_length(uint32_t new_length, int keep_contents) override;
    void set_capacity(uint32_t new_capacity, int keep_contents) override;
    uint8_t* extend(uint32_t count) override;
    uint32_t length() override { return m_length; }
    uint8_t* data() override { return m_data; }
    void zero() override;
    void assign_buffer(ZRVi_buffer* other) override;
    void assign(const uint8_t* bytes, uint32_t count) override;
    void append_wide_string(const ZRV_wchar* text) override;
    void append_string(const char* text) override;
    void append(const uint8_t* bytes, uint32_t count) override;
    uint8_t byte_at(uint32_t position) override;
    int compare(const uint8_t* bytes, uint32_t count) override;
    int compare_buffer(ZRVi_buffer* other) override;

    virtual ~ZRV_buffer();
    virtual int32_t ref_count() const { return m_ref.ref_count(); }
    uint32_t capacity() const { return m_capacity; }

protected:
    virtual void free_storage();

private:
    // Validates length + count against the 32-bit range before any growth.
    uint32_t grown_length(uint32_t count) const;

    ZRV_instance_impl m_ref;
    uint8_t* m_data = nullptr;
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    int32_t m_wipe_on_free;
};

// What the "buffer_free_observer" seam switch holds, in test builds.
using zrv_buffer_free_observer = void (*)(const uint8_t* storage, uint32_t capacity);

#endif
