// Template part of vector_file.h.
#include <gtest/gtest.h>

template <class Body>
void for_each_vector(const std::string& path, Body body) {
    std::vector<test_vector> vectors = read_vector_file(path);
    ASSERT_FALSE(vectors.empty()) << "no vectors in " << path;
    for (test_vector& v : vectors) {
        SCOPED_TRACE(v.origin());
        body(v);
        for (const std::string& key : v.unused_keys()) ADD_FAILURE() << "unused key " << key << " at " << v.origin();
    }
}
