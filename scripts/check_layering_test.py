#!/usr/bin/env python3
"""Shows that check_layering.py fails on each kind of fault: a copy of the
real tree, one bad line at a time; with --link, a copy of the built static
libraries, one bad object at a time.
Usage: check_layering_test.py [--link LIBDIR --system-list FILE] ROOT"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402

ROOT = None
LIB_DIR = None
SYSTEM_FILES = []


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
            ("src/frame/factory.cpp", "module/concrete_factories.h", "upward include: frame"),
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
                try:
                    self.assert_one_fault(rel + ":", included, message)
                finally:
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


def c_compiler():
    """The build's C compiler (its CMakeCache.txt beside LIBDIR), else cc."""
    cache = os.path.join(LIB_DIR, "..", "CMakeCache.txt")
    if os.path.exists(cache):
        for line in check_layering.read(cache).splitlines():
            if line.startswith("CMAKE_C_COMPILER:"):
                return line.split("=", 1)[1]
    return "cc"


@unittest.skipUnless(LIB_DIR or "--link" in sys.argv, "no built libraries given (--link)")
class LinkCheck(unittest.TestCase):
    """The built libraries, each fault an object added to a copy of one."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zrv-links-")
        self.lib_dir = os.path.join(self.work, "lib")
        shutil.copytree(LIB_DIR, self.lib_dir, ignore=lambda d, names: [n for n in names if not n.endswith(".a")])

    def tearDown(self):
        shutil.rmtree(self.work)

    def faults(self):
        return check_layering.check(ROOT, self.lib_dir, SYSTEM_FILES).faults

    def defined_by(self, archive):
        """A function the archive defines and no other library does."""
        symbols = check_layering.Symbols(os.path.join(self.lib_dir, archive))
        plain = archive.replace("_seamed.a", ".a")
        others = set()
        for name in os.listdir(self.lib_dir):
            if name not in (plain, plain.replace(".a", "_seamed.a")):
                others |= check_layering.Symbols(os.path.join(self.lib_dir, name)).defined
        return sorted(name for name in symbols.defined - others if name.startswith("_Z"))[0]

    def add_object_using(self, archive, symbol):
        """Adds to archive an object that leaves symbol undefined."""
        source = os.path.join(self.work, "layering_fixture.c")
        with open(source, "w", encoding="utf-8") as f:
            f.write('extern char used[] __asm__("%s");\n'
                    "void* layering_fixture(void) { return used; }\n" % symbol)
        obj = os.path.join(self.work, "layering_fixture.c.o")
        subprocess.run([c_compiler(), "-fPIC", "-c", source, "-o", obj], check=True)
        subprocess.run(["ar", "r", os.path.join(self.lib_dir, archive), obj], check=True,
                       capture_output=True)

    def test_the_built_libraries_pass(self):
        self.assertEqual(self.faults(), [])

    def test_bad_links_fail(self):
        cases = [
            # (archive, archive defining the symbol or None for a made-up one, what the message must say)
            ("libzrv_diskalgs.a", "libzrv_crypto_toolkit.a",
             "undeclared link: diskalgs (layering_fixture.c.o) uses"),
            ("libzrv_frame.a", "libzrv_crypto.a", "upward link: frame (layering_fixture.c.o) uses"),
            ("libzrv_base_seamed.a", "libzrv_os_seamed.a", "upward link: base (layering_fixture.c.o)"),
            ("libzrv_platform.a", None, "neither its DEPS nor the system libraries define"),
        ]
        for archive, owner, message in cases:
            with self.subTest(archive=archive, owner=owner):
                original = os.path.join(self.work, "original.a")
                shutil.copy(os.path.join(self.lib_dir, archive), original)
                symbol = self.defined_by(owner) if owner else "zrv_defined_nowhere"
                self.add_object_using(archive, symbol)
                try:
                    faults = self.faults()
                    self.assertEqual(len(faults), 1, faults)
                    self.assertIn(message, faults[0])
                finally:
                    shutil.copy(original, os.path.join(self.lib_dir, archive))

    def test_unused_link_extra_fails(self):
        key = "frame"
        check_layering.LINK_EXTRAS[key] = {"libzrv_preboot.a": "stale"}
        try:
            faults = self.faults()
            self.assertEqual(len(faults), 1, faults)
            self.assertIn("frame no longer uses libzrv_preboot.a", faults[0])
        finally:
            del check_layering.LINK_EXTRAS[key]


if __name__ == "__main__":
    args = sys.argv[1:]
    while len(args) >= 2 and args[0] in ("--link", "--system-list"):
        if args[0] == "--link":
            LIB_DIR = os.path.abspath(args[1])
        else:
            SYSTEM_FILES = check_layering.read_list(args[1])
        args = args[2:]
    ROOT = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    sys.argv[1:] = args[1:]
    unittest.main()
