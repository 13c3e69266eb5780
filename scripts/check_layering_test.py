#!/usr/bin/env python3
"""Shows that check_layering.py fails on each kind of fault: a copy of the
real tree, one bad line at a time. Usage: check_layering_test.py ROOT"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402

ROOT = None


class LayeringCheck(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zrv-layering-")
        self.tree = os.path.join(self.work, "tree")
        os.mkdir(self.tree)
        for top in check_layering.SCANNED_DIRS:
            shutil.copytree(os.path.join(ROOT, top), os.path.join(self.tree, top),
                            ignore=shutil.ignore_patterns("testdata", "corpus"))

    def tearDown(self):
        shutil.rmtree(self.work)

    def read(self, rel):
        return check_layering.read(os.path.join(self.tree, rel))

    def write(self, rel, text):
        with open(os.path.join(self.tree, rel), "w", encoding="utf-8") as f:
            f.write(text)

    def append(self, rel, text):
        with open(os.path.join(self.tree, rel), "a", encoding="utf-8") as f:
            f.write(text)

    def faults(self):
        return check_layering.check(self.tree).faults

    def assert_one_fault(self, *parts):
        faults = self.faults()
        self.assertEqual(len(faults), 1, faults)
        for part in parts:
            self.assertIn(part, faults[0])

    def test_the_copy_passes(self):
        self.assertEqual(self.faults(), [])

    def test_bad_includes_fail(self):
        cases = [
            # (file, include, what the message must say)
            ("src/base/secure_wipe.cpp", "frame/module_state.h", "upward include: base"),
            ("src/os/posix/file.cpp", "platform/mutex.h", "upward include: os"),
            ("src/crypto/toolkit/ctk_core.cpp", "crypto/digest_gen.h", "upward include: crypto_toolkit"),
            ("src/diskalgs/aes256.cpp", "crypto/toolkit/ctk.h", "undeclared dependency: diskalgs includes crypto_toolkit"),
            ("src/frame/buffer.cpp", "testing/vector_file.h", "module code of frame includes test-only"),
            ("src/crypto/digest_gen.cpp", "crypto/service_test_support.h", "includes test-only"),
            ("src/testing/test_seam_listener.cpp", "frame/buffer.h", "undeclared dependency: testing includes frame"),
            ("tests/exports_test.cpp", "frame/buffer.h", "caller tests use only include/zrv"),
            ("tests/exports_test.cpp", "testing/scoped_registry_root.h", "caller tests use only include/zrv"),
            ("src/testing/vector_file.h", "testing/os_test_support.h", "a header the caller tests share"),
            ("src/testing/expect_zrv_throw.h", "base/secure_wipe.h", "a header the caller tests share"),
            ("tools/seal/zrvseal.cpp", "frame/buffer.h", "does not link zrv_frame"),
            ("tools/zrvtool/main.cpp", "integrity/sha256.h", "does not link zrv_integrity"),
            ("bench/integrity_bench.cpp", "testing/vector_file.h", "for the unit tests only"),
            ("tools/seal/zrvseal.cpp", "entropy_assess/estimators.h", "does not link the tool library"),
            ("include/zrv/zrv.h", "frame/buffer.h", "public headers include only include/zrv"),
            ("src/frame/factory.cpp", "frame/no_such_header.h", "does not resolve"),
        ]
        for rel, included, message in cases:
            with self.subTest(file=rel, include=included):
                original = self.read(rel)
                self.append(rel, '\n#include "%s"\n' % included)
                self.assert_one_fault(rel + ":", included, message)
                self.write(rel, original)

    def test_a_caller_header_that_is_not_there_fails(self):
        cmake = "src/testing/CMakeLists.txt"
        text = self.read(cmake)
        self.write(cmake, text.replace("set(ZRV_CALLER_HEADERS ", "set(ZRV_CALLER_HEADERS gone.h "))
        self.assert_one_fault("ZRV_CALLER_HEADERS names gone.h")

    def test_unit_tests_may_include_any_subsystem(self):
        self.append("src/os/posix/registry_test.cpp", '\n#include "crypto/digest_gen.h"\n')
        self.assertEqual(self.faults(), [])

    def test_unlisted_source_fails(self):
        self.append("src/frame/forgotten.cpp", "int forgotten;\n")
        self.assert_one_fault("src/frame/forgotten.cpp", "not listed in src/frame/CMakeLists.txt")

    def test_dependency_cycle_fails(self):
        rel = "src/base/CMakeLists.txt"
        self.write(rel, self.read(rel).replace("NAME base", "NAME base DEPS entropy"))
        self.assertTrue(any("DEPS form a cycle" in fault for fault in self.faults()), self.faults())

    def test_unused_exception_fails(self):
        # An exception that matches no include is stale and must be removed.
        key = ("src/frame/buffer.cpp", "diskalgs/aes256.h")
        check_layering.EXCEPTIONS[key] = "stale"
        try:
            self.assert_one_fault("diskalgs/aes256.h", "no longer needed")
        finally:
            del check_layering.EXCEPTIONS[key]


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    unittest.main()
