#include "frame/buffer.h"

#include <gtest/gtest.h>

#include "base/test_seam.h"

#include <cstring>
#include <cstdint>
#include <vector>

namespace {
std::vector<uint8_t> contents(ZRV_buffer& b) { return std::vector<uint8_t>(b.data(), b.data() + b.length()); }

// Storage blocks as they looked when freed.
std::vector<std::vector<uint8_t>> g_freed;
void remember_freed(const uint8_t* storage, uint32_t capacity) { g_freed.emplace_back(storage, storage + capacity); }

struct free_observer {
    free_observer() {
        g_freed.clear();
        zrv_buffer_free_observer observer = remember_freed;
        zrv_test_set("buffer_free_observer", reinterpret_cast<uintptr_t>(observer));
    }
    ~free_observer() { zrv_test_set("buffer_free_observer", 0); }
};

void expect_throws_code(uint32_t code, const char* text, void (*fn)(ZRV_buffer&), ZRV_buffer& b) {
    try {
        fn(b);
        ADD_FAILURE() << "expected " << text;
    } catch (const ZRV_exception& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_STREQ(e.what(), text);
        // The class tells the kind of failure: callers' handlers select on it.
        if (code == 0xCC000003) {
            EXPECT_NE(dynamic_cast<const ZRV_invalid_parameter_exception*>(&e), nullptr) << text;
        } else if (code == 0xCC000004) {
            EXPECT_NE(dynamic_cast<const ZRV_out_of_memory_exception*>(&e), nullptr) << text;
        }
    }
}
}  // namespace

TEST(Buffer, NewBufferIsEmptyWithNoStorage) {
    ZRV_buffer b;
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.ref_count(), 1);
}

TEST(Buffer, SetLengthGrowsExactlyWithZeroFilledStorageAndShrinksInPlace) {
    ZRV_buffer b;
    b.set_length(10, 1);
    EXPECT_EQ(b.capacity(), 10u);
    EXPECT_EQ(contents(b), std::vector<uint8_t>(10, 0));
    for (uint8_t i = 0; i < 10; ++i) b.data()[i] = static_cast<uint8_t>(i + 1);
    uint8_t* storage = b.data();
    b.set_length(4, 1);
    b.set_length(10, 1);
    EXPECT_EQ(b.data(), storage) << "shrinking and regrowing within capacity must not reallocate";
    EXPECT_EQ(contents(b), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(Buffer, SetCapacityKeepsOrDropsContents) {
    const uint8_t ten[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ZRV_buffer kept;
    kept.assign(ten, 10);
    kept.set_capacity(4, 1);
    EXPECT_EQ(contents(kept), (std::vector<uint8_t>{1, 2, 3, 4}));

    ZRV_buffer dropped;
    dropped.assign(ten, 10);
    dropped.set_capacity(4, 0);
    EXPECT_EQ(contents(dropped), std::vector<uint8_t>(4, 0));

    ZRV_buffer same;
    same.assign(ten, 10);
    uint8_t* storage = same.data();
    same.set_capacity(10, 0);
    EXPECT_EQ(same.data(), storage);
    EXPECT_EQ(contents(same).front(), 1) << "same capacity does nothing, whatever keep says";
}

TEST(Buffer, FreedAndReplacedStorageIsWipedWhenFlagged) {
    const uint8_t secret[] = {0xAA, 0xBB, 0xCC, 0xDD};
    free_observer observer;
    {
        ZRV_buffer b(1);
        b.assign(secret, 4);
        b.set_capacity(8, 1);  // replaces the storage
        EXPECT_EQ(b.byte_at(3), 0xDD);
        b.set_capacity(0, 1);  // frees it
        EXPECT_EQ(b.length(), 0u);
        EXPECT_EQ(b.capacity(), 0u);
        EXPECT_EQ(b.data(), nullptr);
        b.assign(secret, 4);
    }  // destruction frees the last storage
    ASSERT_EQ(g_freed.size(), 3u);
    for (const auto& old : g_freed) EXPECT_EQ(old, std::vector<uint8_t>(old.size(), 0));

    g_freed.clear();
    {
        ZRV_buffer plain(0);
        plain.assign(secret, 4);
    }
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(g_freed[0], std::vector<uint8_t>(secret, secret + 4)) << "without the flag nothing is wiped";
}

TEST(Buffer, AssignAndAppend) {
    ZRV_buffer b;
    const uint8_t abc[] = {'a', 'b', 'c'};
    b.assign(abc, 3);
    uint8_t* storage = b.data();
    b.assign(nullptr, 0);
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(b.data(), storage) << "assign(null, 0) keeps the storage";

    ZRV_buffer s;
    s.append_string("abc");
    EXPECT_EQ(contents(s), (std::vector<uint8_t>{'a', 'b', 'c'}));
    ZRV_buffer w;
    w.append_wide_string(u"abc");
    EXPECT_EQ(contents(w), (std::vector<uint8_t>{0x61, 0, 0x62, 0, 0x63, 0}));

    ZRV_buffer e;
    e.assign(abc, 3);
    e.append(abc, 2);
    EXPECT_EQ(e.length(), 5u);
    uint8_t* tail = e.extend(3);
    EXPECT_EQ(tail, e.data() + 5);
    EXPECT_EQ(e.length(), 8u);

    ZRV_buffer self;
    self.assign(abc, 3);
    self.append(self.data(), 3);  // source inside the storage that growth replaces
    EXPECT_EQ(contents(self), (std::vector<uint8_t>{'a', 'b', 'c', 'a', 'b', 'c'}));
}

TEST(Buffer, ByteAtChecksTheLength) {
    ZRV_buffer b;
    expect_throws_code(0xCC000003, "[0xCC000003] invalid index into buffer", [](ZRV_buffer& x) { x.byte_at(0); }, b);
    const uint8_t bytes[] = {7, 8, 9};
    b.assign(bytes, 3);
    EXPECT_EQ(b.byte_at(2), 9);
    expect_throws_code(0xCC000003, "[0xCC000003] invalid index into buffer", [](ZRV_buffer& x) { x.byte_at(3); }, b);
}

TEST(Buffer, CompareOrdersByLengthFirstThenUnsignedBytes) {
    const uint8_t three[] = {9, 9, 9};
    const uint8_t five[] = {0, 0, 0, 0, 0};
    ZRV_buffer b;
    b.assign(three, 3);
    EXPECT_EQ(b.compare(five, 5), -1);
    EXPECT_EQ(b.compare(five, 2), 1);
    EXPECT_EQ(b.compare(nullptr, 5), -1) << "a different count never looks at the pointer";
    const uint8_t higher[] = {9, 9, 0x80};
    EXPECT_LT(b.compare(higher, 3), 0);
    EXPECT_EQ(b.compare(three, 3), 0);
    ZRV_buffer empty;
    EXPECT_EQ(empty.compare(nullptr, 0), 0);
    expect_throws_code(0xCC000003, "[0xCC000003] null pointer", [](ZRV_buffer& x) { x.compare(nullptr, 3); }, b);
}

TEST(Buffer, MisuseOutsideTheContractThrowsInsteadOfCorrupting) {
    ZRV_buffer b;
    const uint8_t one[] = {1};
    b.assign(one, 1);
    struct {
        const char* text;
        uint32_t code;
        void (*fn)(ZRV_buffer&);
    } cases[] = {
        {"[0xCC000003] null pointer", 0xCC000003, [](ZRV_buffer& x) { x.assign(nullptr, 1); }},
        {"[0xCC000003] null pointer", 0xCC000003, [](ZRV_buffer& x) { x.append(nullptr, 1); }},
        {"[0xCC000003] null pointer", 0xCC000003, [](ZRV_buffer& x) { x.append_string(nullptr); }},
        {"[0xCC000003] null pointer", 0xCC000003, [](ZRV_buffer& x) { x.append_wide_string(nullptr); }},
        {"[0xCC000003] null pointer", 0xCC000003, [](ZRV_buffer& x) { x.assign_buffer(nullptr); }},
        {"[0xCC000003] null pointer", 0xCC000003, [](ZRV_buffer& x) { x.compare_buffer(nullptr); }},
        {"[0xCC000004] can't allocate memory", 0xCC000004, [](ZRV_buffer& x) { x.extend(UINT32_MAX); }},
        {"[0xCC000004] can't allocate memory", 0xCC000004,
         [](ZRV_buffer& x) { x.append(x.data(), UINT32_MAX); }},
    };
    for (const auto& c : cases) {
        expect_throws_code(c.code, c.text, c.fn, b);
        EXPECT_EQ(b.length(), 1u);
        EXPECT_EQ(b.byte_at(0), 1);
    }
}

TEST(Buffer, ZeroWipesCapacityButKeepsLength) {
    ZRV_buffer b;
    const uint8_t bytes[] = {1, 2, 3};
    b.assign(bytes, 3);
    b.zero();
    EXPECT_EQ(contents(b), std::vector<uint8_t>(3, 0));
}

TEST(Buffer, ReleaseToZeroDestroysOnce) {
    auto* b = new ZRV_buffer(1);
    EXPECT_EQ(b->add_ref(), 2);
    b->add_ref();
    b->release();
    EXPECT_EQ(b->ref_count(), 2);
    b->release();
    b->release();  // destroys; ASan reports a double free or leak otherwise
}
