#!/usr/bin/env python3
"""check_objc_availability.py SOURCE_ROOT [OLDEST]: the menu-bar app asks macOS only for what
OLDEST (default 12.0) has.

Every Objective-C class and selector that the AppKit backend (src/tray/appkit/*.cpp and *.h)
names, every method it adds to its own class, and every symbol of the link stubs for libobjc,
Foundation and AppKit (cmake/macos/stubs) must be in the reviewed list
cmake/macos/objc-availability.txt with a first macOS version no newer than OLDEST. Entries the
sources or stubs no longer use are faults too, so that the list stays the truth. Prints each name
with its version, every fault on standard error, and exits 1 on a fault.
"""
import os
import re
import sys

LIST = "cmake/macos/objc-availability.txt"
BACKEND = "src/tray/appkit"
STUBS = {  # stub file -> the library name the list uses for its symbols
    "cmake/macos/stubs/libobjc.tbd": "libobjc",
    "cmake/macos/stubs/Frameworks/Foundation.framework/Foundation.tbd": "Foundation",
    "cmake/macos/stubs/Frameworks/AppKit.framework/AppKit.tbd": "AppKit",
}
KINDS = ("class", "selector", "own", "function", "data")

# A name handed to the runtime: cls("...") / sel("...") of objc_names.h, or a literal passed
# straight to objc_getClass / sel_registerName. Adjacent literals are joined, as the compiler does.
LITERALS = r'((?:"(?:[^"\\\n]|\\.)*"\s*)+)'
NAMED = re.compile(r'\b(cls|sel|objc_getClass|sel_registerName)\(\s*' + LITERALS + r'\)')
ADDED = re.compile(r'\bclass_addMethod\(([^;]*?)\bsel\(\s*' + LITERALS + r'\)')


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def joined(literals):
    return "".join(re.findall(r'"((?:[^"\\\n]|\\.)*)"', literals))


class Check:
    def __init__(self, root, oldest):
        self.root = root
        self.oldest = oldest
        self.faults = 0

    def fault(self, text):
        print("check_objc_availability: " + text, file=sys.stderr)
        self.faults += 1

    def read_list(self):
        entries = {}
        path = os.path.join(self.root, LIST)
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                fields = line.split()
                if len(fields) < 5 or fields[0] not in KINDS:
                    self.fault("%s:%d: not 'kind name macOS receiver source': %s" % (LIST, number, line))
                    continue
                kind, name, version = fields[0], fields[1], fields[2]
                receiver, source = " ".join(fields[3:-1]), fields[-1]
                if (kind, name) in entries:
                    self.fault("%s:%d: %s %s is listed twice" % (LIST, number, kind, name))
                if version != "-" and not re.fullmatch(r"\d+(\.\d+)*", version):
                    self.fault("%s:%d: %s has no version: %s" % (LIST, number, name, version))
                    continue
                if version == "-" and kind != "own":
                    self.fault("%s:%d: %s %s needs the first macOS version that has it" % (LIST, number, kind, name))
                    continue
                if version != "-" and version_key(version) > version_key(self.oldest):
                    self.fault("%s %s needs macOS %s, newer than %s" % (kind, name, version, self.oldest))
                entries[(kind, name)] = (version, receiver, source)
        return entries

    def backend_text(self):
        folder = os.path.join(self.root, BACKEND)
        texts = []
        for name in sorted(os.listdir(folder)):
            if name.endswith((".cpp", ".h")) and os.path.isfile(os.path.join(folder, name)):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    texts.append(f.read())
        if not texts:
            self.fault("no sources in " + BACKEND)
        # Comments may quote names that the code does not use.
        text = "\n".join(texts)
        text = re.sub(r"//[^\n]*", "", text)
        return re.sub(r"/\*.*?\*/", "", text, flags=re.S)

    def read_stub(self, path):
        """The stub's exports as (symbol, targets) pairs."""
        with open(os.path.join(self.root, path), encoding="utf-8") as f:
            text = f.read()
        body = text.split("exports:", 1)[1] if "exports:" in text else ""
        exports = []
        for block in re.finditer(r"-\s*targets:\s*\[([^\]]*)\]\s*symbols:\s*\[([^\]]*)\]", body):
            targets = set(t.strip() for t in block.group(1).split(",") if t.strip())
            for symbol in block.group(2).replace("\n", " ").split(","):
                if symbol.strip():
                    exports.append((symbol.strip(), targets))
        if not exports:
            self.fault("%s exports nothing" % path)
        return exports

    def run(self):
        entries = self.read_list()
        text = self.backend_text()

        named = {"class": set(), "selector": set()}
        for match in NAMED.finditer(text):
            kind = "class" if match.group(1) in ("cls", "objc_getClass") else "selector"
            named[kind].add(joined(match.group(2)))
        added = set(joined(m.group(2)) for m in ADDED.finditer(text))

        for kind in ("class", "selector"):
            for name in sorted(named[kind]):
                if kind == "selector" and name in added:
                    continue  # a method of our own class, below
                found = entries.get((kind, name))
                if found is None:
                    self.fault("the backend uses %s %s, which the list does not have" % (kind, name))
                else:
                    print("%s %s: macOS %s (%s)" % (kind, name, found[0], found[1]))
        for name in sorted(added):
            found = entries.get(("own", name))
            if found is None:
                self.fault("the backend adds the method %s, which the list does not have as own" % name)
            else:
                print("own %s: %s" % (name, "macOS " + found[0] if found[0] != "-" else "a selector of the app's own"))
        for (kind, name) in sorted(entries):
            if kind == "class" and name not in named["class"]:
                self.fault("class %s is listed but the backend does not use it" % name)
            elif kind == "selector" and (name not in named["selector"] or name in added):
                self.fault("selector %s is listed but the backend does not send it" % name)
            elif kind == "own" and name not in added:
                self.fault("own %s is listed but the backend adds no such method" % name)

        stubbed = {}
        for path, library in STUBS.items():
            for symbol, targets in self.read_stub(path):
                name = symbol[1:] if symbol.startswith("_") else symbol
                stubbed[name] = library
                found = entries.get(("function", name)) or entries.get(("data", name))
                if found is None:
                    self.fault("%s exports %s, which the list does not have" % (path, symbol))
                    continue
                listed = found[1].split("(")[0]
                if listed != library:
                    self.fault("%s exports %s, which the list says is in %s" % (path, symbol, found[1]))
                if any(t.startswith("arm64") for t in targets) and "x86_64" in found[1]:
                    self.fault("%s exports %s for arm64, where it does not exist" % (path, symbol))
                if not re.search(r"\b%s\b" % re.escape(name), text):
                    self.fault("%s exports %s, which the backend does not use" % (path, symbol))
                print("%s %s: macOS %s (%s)" % (library, symbol, found[0], found[1]))
        for (kind, name) in sorted(entries):
            if kind in ("function", "data") and name not in stubbed:
                self.fault("%s %s is listed but no stub exports it" % (kind, name))
        return self.faults == 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        print("usage: check_objc_availability.py SOURCE_ROOT [OLDEST]", file=sys.stderr)
        sys.exit(2)
    sys.exit(0 if Check(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else "12.0").run() else 1)
