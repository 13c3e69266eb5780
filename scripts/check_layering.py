#!/usr/bin/env python3
"""Holds every #include "..." of the tree to the layering the build states.

The subsystems and what each may use come from the zrv_library() calls in
src/**/CMakeLists.txt (NAME, DEPS and the source lists), the same calls that
make the CMake targets, so there is one table. Rules:

  src/<subsystem>, module code   itself, the subsystems in its DEPS, include/zrv;
                                 never test support
  src/<subsystem>, TESTS and     anything in src/ and include/zrv (unit tests sit
  TEST_HDRS                      on top of all subsystems)
  src/<TEST_ONLY library>        itself, its DEPS, include/zrv
  include/zrv                    include/zrv only
  tests/                         include/zrv, tests/, and the headers a
                                 src/**/CMakeLists.txt names in
                                 set(ZRV_CALLER_HEADERS ...) (caller tests)
  those caller headers           include/zrv and each other only, so that
                                 they bring none of the module's code along
  tools/<tool>                   include/zrv, its own folder, and the subsystems its
                                 CMakeLists.txt links (zrv_<name>)
  bench/, fuzz/                  include/zrv, their own folder, anything in src/
                                 except the TEST_ONLY libraries
  tools/, bench/, fuzz/          also a tool library (tools/<name> whose
                                 CMakeLists.txt makes add_library(zrv_<name>)),
                                 when their CMakeLists.txt links zrv_<name>;
                                 included as "<name>/header.h"

Also: every .cpp under src/ is listed in its subsystem's CMakeLists.txt, DEPS
name declared subsystems and form no cycle, and every include resolves.

With --link LIBDIR the links are held to the same table: the objects of each
subsystem's static libraries (LIBDIR/libzrv_<name>.a, and the _seamed
flavour against the _seamed libraries) may leave undefined only symbols that
another object of the same library, a subsystem in its DEPS closure, or a
system library defines. The closure, not DEPS alone: an inline function of a
header in DEPS may call into that subsystem's own DEPS. The system libraries
are the files named one a line in the --system-list file (the C and C++
run-time, OpenSSL, GoogleTest; the build writes the list), read with nm;
GoogleTest counts only for TEST_ONLY libraries. Symbols of the sanitizer
run-times and of the linker itself count as the system's too.

Usage: check_layering.py [--list] [--link LIBDIR --system-list FILE] [ROOT]
       (ROOT: the source tree, default ..)
Exit status 0 when the tree keeps the layering, 1 with one line per fault.
"""

import os
import re
import subprocess
import sys

KEYWORDS = ("NAME", "SRCS", "SEAMED_SRCS", "DEPS", "TESTS", "TEST_HDRS", "TEST_ONLY")
SOURCE_SUFFIXES = (".cpp", ".h")
SCANNED_DIRS = ("src", "include", "tests", "tools", "bench", "fuzz")

# Includes that go against the layering on purpose, each with its reason. An
# entry that no longer matches an include is itself a fault: remove it.
EXCEPTIONS = {
}

# Libraries that are not subsystems but that a subsystem links on purpose,
# each with its reason: subsystem -> {archive base name: reason}. An entry
# whose archive the subsystem no longer uses is itself a fault.
LINK_EXTRAS = {
    "diskalgs": {
        "libzrv_preboot.a": "the pre-boot images, generated at build time by tools/mkimages and "
                            "linked into the module beside the subsystems",
    },
}

# Symbols the linker, the dynamic loader (thread-local storage) or a sanitizer
# run-time provides, whatever the libraries.
LINKER_SYMBOLS = {"_GLOBAL_OFFSET_TABLE_", "__dso_handle", "_DYNAMIC", "__ehdr_start",
                  "__executable_start", "_end", "_edata", "__bss_start", "__tls_get_addr"}
RUNTIME_PREFIXES = ("__start_", "__stop_", "__asan", "__ubsan", "__tsan", "__msan", "__lsan",
                    "__sanitizer", "__sancov")
GOOGLETEST_NAMES = ("libgtest", "libgmock")


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def strip_comments(text):
    return re.sub(r"#[^\n]*", "", text)


def calls(text, name):
    """Yields the argument words of each name(...) call (no nested parentheses)."""
    for match in re.finditer(r"\b%s\s*\(([^()]*)\)" % re.escape(name), text, re.IGNORECASE):
        yield match.group(1).split()


class Library:
    def __init__(self, name, folder, cmake_file):
        self.name = name
        self.folder = folder  # relative to ROOT, e.g. "src/crypto/toolkit"
        self.cmake_file = cmake_file
        self.lists = {key: [] for key in KEYWORDS if key not in ("NAME", "TEST_ONLY")}
        self.test_only = False


def parse_libraries(root, faults):
    libraries = {}
    for directory, dirs, files in os.walk(os.path.join(root, "src")):
        dirs.sort()
        if "CMakeLists.txt" not in files:
            continue
        path = os.path.join(directory, "CMakeLists.txt")
        rel_path = os.path.relpath(path, root)
        folder = os.path.relpath(directory, root)
        text = strip_comments(read(path))
        variables = {}
        for words in calls(text, "set"):
            if words:
                variables.setdefault(words[0], []).extend(words[1:])
        for words in calls(text, "zrv_library"):
            expanded = []
            for word in words:
                ref = re.fullmatch(r"\$\{(\w+)\}", word)
                expanded.extend(variables.get(ref.group(1), []) if ref else [word])
            library, key = None, None
            for word in expanded:
                if word in KEYWORDS:
                    key = word
                    if word == "TEST_ONLY" and library:
                        library.test_only = True
                elif key == "NAME":
                    library = Library(word, folder, rel_path)
                elif library and key:
                    library.lists[key].append(word)
                else:
                    faults.append("%s: zrv_library() must start with NAME" % rel_path)
            if not library:
                continue
            if library.name in libraries:
                faults.append("%s: subsystem %s is declared twice" % (rel_path, library.name))
            libraries[library.name] = library
    return libraries


def parse_caller_headers(root, faults):
    """The headers caller tests may share with the unit tests, relative to root."""
    headers = set()
    for directory, dirs, files in os.walk(os.path.join(root, "src")):
        dirs.sort()
        if "CMakeLists.txt" not in files:
            continue
        folder = os.path.relpath(directory, root)
        for words in calls(strip_comments(read(os.path.join(directory, "CMakeLists.txt"))), "set"):
            if words and words[0] == "ZRV_CALLER_HEADERS":
                for header in words[1:]:
                    rel = os.path.join(folder, header)
                    if not os.path.isfile(os.path.join(root, rel)):
                        faults.append("%s/CMakeLists.txt: ZRV_CALLER_HEADERS names %s, which does not exist"
                                      % (folder, header))
                    headers.add(rel)
    return headers


def dependency_closure(libraries, faults):
    """Maps each library to every library it depends on, directly or not."""
    closure = {}

    def visit(name, trail):
        if name in closure:
            return closure[name]
        if name in trail:
            faults.append("DEPS form a cycle: %s" % " -> ".join(trail[trail.index(name):] + [name]))
            return set()
        found = set()
        for dep in libraries[name].lists["DEPS"]:
            if dep not in libraries:
                faults.append("%s: DEPS of %s names %s, which no zrv_library() declares"
                              % (libraries[name].cmake_file, name, dep))
                continue
            found |= {dep} | visit(dep, trail + [name])
        closure[name] = found
        return found

    for name in sorted(libraries):
        visit(name, [])
    return closure


def layer_numbers(libraries, closure):
    layers = {}

    def layer(name):
        if name not in layers:
            deps = [d for d in libraries[name].lists["DEPS"] if d in libraries and d != name]
            layers[name] = 0
            layers[name] = 1 + max((layer(d) for d in deps if name not in closure.get(d, ())), default=-1)
        return layers[name]

    for name in libraries:
        layer(name)
    return layers


class Tree:
    def __init__(self, root):
        self.root = root
        self.faults = []
        self.libraries = parse_libraries(root, self.faults)
        self.caller_headers = parse_caller_headers(root, self.faults)
        self.closure = dependency_closure(self.libraries, self.faults)
        self.layers = layer_numbers(self.libraries, self.closure)
        # Deepest folder first, so src/crypto/toolkit wins over src/crypto.
        self.by_folder = sorted(self.libraries.values(), key=lambda lib: -len(lib.folder))
        self.tool_links = {}

    def owner(self, rel):
        for library in self.by_folder:
            if rel.startswith(library.folder + "/"):
                return library
        return None

    def is_test_code(self, rel, library):
        if library.test_only:
            return True
        local = os.path.relpath(rel, library.folder)
        return local in library.lists["TESTS"] or local in library.lists["TEST_HDRS"]

    def links_of_tool(self, tool_folder):
        if tool_folder not in self.tool_links:
            links = set()
            path = os.path.join(self.root, tool_folder, "CMakeLists.txt")
            if os.path.exists(path):
                text = strip_comments(read(path))
                for words in calls(text, "target_link_libraries"):
                    for word in words:
                        match = re.fullmatch(r"zrv_(\w+?)(_seamed)?", word)
                        if match and match.group(1) in self.libraries:
                            links.add(match.group(1))
            self.tool_links[tool_folder] = links
        return self.tool_links[tool_folder]

    def tool_library_links(self, folder):
        """The tool libraries (tools/<name> making zrv_<name>) that folder links."""
        path = os.path.join(self.root, folder, "CMakeLists.txt")
        if not os.path.exists(path):
            return set()
        linked = set()
        for words in calls(strip_comments(read(path)), "target_link_libraries"):
            for word in words:
                match = re.fullmatch(r"zrv_(\w+)", word)
                if not match:
                    continue
                library_cmake = os.path.join(self.root, "tools", match.group(1), "CMakeLists.txt")
                if os.path.exists(library_cmake) and re.search(
                        r"\badd_library\s*\(\s*%s\b" % re.escape(word), strip_comments(read(library_cmake))):
                    linked.add("tools/" + match.group(1))
        return linked

    def resolve(self, rel, included):
        for base in (os.path.dirname(rel), "src", "include", "tools"):
            candidate = os.path.normpath(os.path.join(base, included))
            if os.path.isfile(os.path.join(self.root, candidate)):
                return candidate
        return None

    def check_listed_sources(self):
        for library in self.libraries.values():
            listed = set()
            for key in ("SRCS", "SEAMED_SRCS", "TESTS", "TEST_HDRS"):
                for entry in library.lists[key]:
                    if entry in listed:
                        self.faults.append("%s: %s is listed twice" % (library.cmake_file, entry))
                    listed.add(entry)
                    if not os.path.isfile(os.path.join(self.root, library.folder, entry)):
                        self.faults.append("%s: lists %s, which does not exist"
                                           % (library.cmake_file, entry))
            for directory, dirs, files in os.walk(os.path.join(self.root, library.folder)):
                dirs.sort()
                for file in sorted(files):
                    rel = os.path.relpath(os.path.join(directory, file), self.root)
                    if not file.endswith(".cpp") or self.owner(rel) is not library:
                        continue
                    if os.path.relpath(rel, library.folder) not in listed:
                        self.faults.append("%s: not listed in %s (SRCS, SEAMED_SRCS or TESTS)"
                                           % (rel, library.cmake_file))

    def files(self):
        for top in SCANNED_DIRS:
            for directory, dirs, files in os.walk(os.path.join(self.root, top)):
                dirs.sort()
                for file in sorted(files):
                    if file.endswith(SOURCE_SUFFIXES):
                        yield os.path.relpath(os.path.join(directory, file), self.root)

    def check_includes(self):
        used_exceptions = set()
        for rel in self.files():
            text = read(os.path.join(self.root, rel))
            for number, line in enumerate(text.splitlines(), 1):
                match = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
                if not match:
                    continue
                included = match.group(1)
                where = "%s:%d" % (rel, number)
                target = self.resolve(rel, included)
                if target is None:
                    self.faults.append('%s: #include "%s" does not resolve' % (where, included))
                    continue
                fault = self.judge(rel, target)
                if fault and (rel, included) in EXCEPTIONS:
                    used_exceptions.add((rel, included))
                elif fault:
                    self.faults.append('%s: #include "%s": %s' % (where, included, fault))
        for rel, included in sorted(set(EXCEPTIONS) - used_exceptions):
            self.faults.append('%s: the exception for #include "%s" is no longer needed; '
                               'remove it from scripts/check_layering.py' % (rel, included))

    def describe(self, name):
        return "%s (layer %d)" % (name, self.layers.get(name, 0))

    def judge(self, rel, target):
        """None when rel may include target, else why not."""
        top = rel.split("/")[0]
        target_top = target.split("/")[0]
        target_lib = self.owner(target) if target_top == "src" else None
        if target_top == "src" and target_lib is None:
            return "%s belongs to no subsystem (no zrv_library() above it)" % target

        if top == "include":
            return None if target_top == "include" else "public headers include only include/zrv"
        if top == "tests":
            if target_top in ("include", "tests") or target in self.caller_headers:
                return None
            return ("caller tests use only include/zrv, tests/ and the ZRV_CALLER_HEADERS, "
                    "never the module's sources")
        if rel in self.caller_headers and target_top != "include" and target not in self.caller_headers:
            return "a header the caller tests share includes only include/zrv and the other ZRV_CALLER_HEADERS"
        if top in ("tools", "bench", "fuzz"):
            own = "/".join(rel.split("/")[:2]) if top == "tools" else top
            if target_top == "include" or target.startswith(own + "/"):
                return None
            if target_top == "tools":
                library_folder = "/".join(target.split("/")[:2])
                if library_folder in self.tool_library_links(own):
                    return None
                return "%s does not link the tool library in %s" % (own, library_folder)
            if target_top != "src":
                return "%s may not include from %s" % (own, target_top)
            if top == "tools":
                if target_lib.name in self.links_of_tool(own):
                    return None
                return ("%s does not link zrv_%s; link it in %s/CMakeLists.txt or use include/zrv"
                        % (own, target_lib.name, own))
            if target_lib.test_only:
                return "test support (%s) is for the unit tests only" % target_lib.name
            return None

        library = self.owner(rel)
        if library is None:
            return "%s belongs to no subsystem (no zrv_library() above it)" % rel
        if target_top == "include":
            return None
        source_is_test = self.is_test_code(rel, library)
        if not source_is_test:
            if target_lib.test_only or self.is_test_code(target, target_lib):
                return "module code of %s includes test-only %s" % (library.name, target)
        elif not library.test_only:
            return None  # unit tests sit on top of every subsystem
        if target_lib is library:
            return None
        if target_lib.name in library.lists["DEPS"]:
            return None
        if library.name in self.closure.get(target_lib.name, ()):
            return ("upward include: %s includes %s, which depends on %s"
                    % (self.describe(library.name), self.describe(target_lib.name), library.name))
        return ("undeclared dependency: %s includes %s, which is not in its DEPS (%s)"
                % (library.name, target_lib.name, library.cmake_file))


class Symbols:
    """The global symbols an archive or shared library defines, and for an
    archive the ones each of its members leaves undefined."""

    def __init__(self, path):
        self.path = path
        self.defined = set()
        self.undefined = {}  # member -> set of (symbol, strong)
        dynamic = ".so" in os.path.basename(path)
        command = ["nm", "-P", "-A"] + (["-D"] if dynamic else []) + [path]
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError("%s: %s" % (" ".join(command), result.stderr.strip()))
        for line in result.stdout.splitlines():
            where, _, rest = line.partition(": ")
            fields = rest.split()
            if len(fields) < 2:
                continue
            name, kind = fields[0].split("@")[0], fields[1]
            member = where[where.find("[") + 1:-1] if where.endswith("]") else os.path.basename(where)
            if kind in ("U", "w", "v"):
                self.undefined.setdefault(member, set()).add((name, kind == "U"))
            elif kind.isupper() or kind in ("u", "i"):
                self.defined.add(name)


def demangle(names):
    try:
        result = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
        return result.stdout.split("\n")[:len(names)] if result.returncode == 0 else names
    except OSError:
        return names


class LinkCheck:
    def __init__(self, tree, lib_dir, system_files):
        self.tree = tree
        self.lib_dir = lib_dir
        self.system = set()
        self.googletest = set()
        for path in system_files:
            if not os.path.exists(path):
                tree.faults.append("link: system library %s does not exist" % path)
                continue
            symbols = Symbols(path).defined
            if os.path.basename(path).startswith(GOOGLETEST_NAMES):
                self.googletest |= symbols
            else:
                self.system |= symbols
        self.archives = {}

    def archive(self, base_name):
        if base_name not in self.archives:
            path = os.path.join(self.lib_dir, base_name)
            self.archives[base_name] = Symbols(path) if os.path.exists(path) else None
        return self.archives[base_name]

    def library_archive(self, name, suffix):
        return self.archive("libzrv_%s%s.a" % (name, suffix))

    def run(self):
        faults = []
        for suffix in ("", "_seamed"):
            for name in sorted(self.tree.libraries):
                for fault in self.check_library(name, suffix):
                    if fault not in faults:
                        faults.append(fault)
        self.tree.faults.extend(faults)

    def owners(self, symbol, suffix, skip):
        return [name for name in sorted(self.tree.libraries) if name != skip
                and self.library_archive(name, suffix) is not None
                and symbol in self.library_archive(name, suffix).defined]

    def check_library(self, name, suffix):
        library = self.tree.libraries[name]
        own = self.library_archive(name, suffix)
        if own is None:
            if suffix == "_seamed" or not library.test_only:
                return ["link: %s/libzrv_%s%s.a is missing (build first)" % (self.lib_dir, name, suffix)]
            return []
        allowed = set(own.defined)
        for dep in self.tree.closure.get(name, ()):
            dep_archive = self.library_archive(dep, suffix)
            if dep_archive is not None:
                allowed |= dep_archive.defined
        extras = {}
        for base_name in LINK_EXTRAS.get(name, {}):
            extra = self.archive(base_name)
            extras[base_name] = extra.defined if extra else set()
        system = self.system | (self.googletest if library.test_only else set())

        faults, used_extras = [], set()
        by_owner = {}  # (member, owner) -> symbols
        for member in sorted(own.undefined):
            for symbol, strong in sorted(own.undefined[member]):
                if symbol in allowed:
                    continue
                extra = [base for base, defined in extras.items() if symbol in defined]
                if extra:
                    used_extras.update(extra)
                    continue
                owners = self.owners(symbol, suffix, name)
                if owners:
                    by_owner.setdefault((member, owners[0]), []).append(symbol)
                elif strong and symbol not in system and symbol not in LINKER_SYMBOLS \
                        and not symbol.startswith(RUNTIME_PREFIXES):
                    by_owner.setdefault((member, None), []).append(symbol)
        for (member, owner), symbols in sorted(by_owner.items(), key=lambda item: (item[0][0], item[0][1] or "")):
            shown = ", ".join(demangle(symbols[:3])) + (" and %d more" % (len(symbols) - 3) if len(symbols) > 3 else "")
            where = "%s (%s)" % (name, member)
            if owner is None:
                faults.append("link: %s uses %s, which neither its DEPS nor the system libraries define"
                              % (where, shown))
            elif name in self.tree.closure.get(owner, ()):
                faults.append("upward link: %s uses %s, defined by %s, which depends on %s"
                              % (where, shown, self.tree.describe(owner), name))
            else:
                faults.append("undeclared link: %s uses %s, defined by %s, which is not in its DEPS (%s)"
                              % (where, shown, owner, library.cmake_file))
        if suffix == "":
            for base_name in sorted(set(extras) - used_extras):
                faults.append("link: %s no longer uses %s; remove it from LINK_EXTRAS in "
                              "scripts/check_layering.py" % (name, base_name))
        return faults


def read_list(path):
    return [line.strip() for line in read(path).splitlines() if line.strip()]


def check(root, lib_dir=None, system_files=()):
    tree = Tree(root)
    if not tree.libraries:
        tree.faults.append("no zrv_library() found under %s/src" % root)
    tree.check_listed_sources()
    tree.check_includes()
    if lib_dir:
        LinkCheck(tree, lib_dir, system_files).run()
    return tree


def main(argv):
    listing = "--list" in argv
    args = [a for a in argv if a != "--list"]
    lib_dir, system_files = None, []
    while len(args) >= 2 and args[0] in ("--link", "--system-list"):
        if args[0] == "--link":
            lib_dir = os.path.abspath(args[1])
        else:
            system_files = read_list(args[1])
        args = args[2:]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    tree = check(root, lib_dir, system_files)
    if listing:
        for name in sorted(tree.libraries, key=lambda n: (tree.layers[n], n)):
            library = tree.libraries[name]
            print("layer %d  %-15s %-20s DEPS %s%s" % (
                tree.layers[name], name, library.folder, " ".join(library.lists["DEPS"]) or "-",
                "  (test only)" if library.test_only else ""))
    for fault in tree.faults:
        print("layering: " + fault, file=sys.stderr)
    if tree.faults:
        print("layering: %d fault(s)" % len(tree.faults), file=sys.stderr)
        return 1
    print("layering: %d subsystems, every include%s keeps to its DEPS"
          % (len(tree.libraries), " and every link" if lib_dir else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
