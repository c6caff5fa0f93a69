"""The quillbrand tool from the command line: build, inspect, diff, apply."""
import contextlib
import json
import resource
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

TOOL = os.environ.get("QUILLBRAND") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "native",
                                                    "quillbrand")
MARKER = b"@._P-DATA_.@"
# Set when TOOL is the Windows build under Wine (tests/tool/wine_tool).
UNDER_WINE = bool(os.environ.get("QB_TOOL_UNDER_WINE"))


WINE_SERVER = []


def setUpModule():
    # One Wine server for the whole suite, instead of one per command; it
    # runs until tearDownModule ends it.
    if UNDER_WINE:
        # The prefix as the end-to-end tests make it, when it is not there yet.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
        from wine_session import WineSession
        with WineSession():
            pass
        WINE_SERVER.append(subprocess.Popen(["wineserver", "-p"], env=wine_environment(), stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
        # The first Wine program starts Wine's own services, which keep the
        # output pipes they inherit open: let that be this one, with none.
        subprocess.run([TOOL, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)


def tearDownModule():
    if UNDER_WINE:
        subprocess.run(["wineserver", "-k"], env=wine_environment(), check=False)
        for server in WINE_SERVER:
            server.wait(timeout=60)


def wine_environment():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    return dict(os.environ, WINEPREFIX=os.environ.get("WINEPREFIX", os.path.join(root, "build", "wineprefix")),
                WINEDEBUG="-all", WINEARCH="win32", WINEDLLOVERRIDES="mscoree,mshtml=")


@contextlib.contextmanager
def small_disk(folder):
    """A 64 KiB file system of its own, mounted at folder for the block;
    the test is skipped where mounting is not allowed."""
    os.makedirs(folder, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder], capture_output=True).returncode:
        raise unittest.SkipTest("mounting a small file system is not allowed here")
    try:
        yield folder
    finally:
        subprocess.run(["umount", folder])


def fill_disk(folder):
    """Takes every free byte of the file system folder is on."""
    filler = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(filler, b"f" * 4096) == 4096:
            pass
    except OSError:
        pass
    os.close(filler)


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quillbrand-tool-")
        # The tool only needs something that looks like a Windows program.
        self.runtime = self.path("runtime.exe")
        with open(self.runtime, "wb") as f:
            f.write(b"MZ" + b"\0" * 62 + b"stub runtime")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def tool(self, *args, env=None):
        # English unless a test asks for another language.
        environment = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        environment.update(env or {})
        return subprocess.run([TOOL] + list(args), capture_output=True, text=True, env=environment)

    def build(self, toml, name="patch.exe", *extra):
        description = self.write(name + ".toml", toml)
        return self.tool("build", description, "-o", self.path(name), "--runtime", self.runtime, *extra)


FULL_PACKAGE = """
scrambled = %s
reserved_byte = 9
caption = "补丁 caption"
title = "标题"
description = "说明\\r\\n第二行"
about = "关于"
link1 = { caption = "主页", target = "http://example.org" }
link2 = { caption = "文档", target = "readme.txt" }

[[target]]
file_name = "game.exe"
expected_size = 1234
expected_crc = "CBF43926"
check_size = true
check_crc = false
size_text = "1234 字节"
has_date = true
date_text = "2026-12-11"
file_filter = "程序|*.exe"
reserved_flag = 3
reserved_text = "r"

[[target.entry]]
kind = "write_at"
offset = 16
data = "41 42"

[[target.entry]]
kind = "replace_all_wildcard"
offset = 4
pattern = "48 8B ?? 05"
data = "58 ?? 5A"

[[target.entry]]
kind = "truncate_at"
offset = 1000

[[target]]
file_name = "\\"数据文件\\""
"""


class BuildAndInspect(ToolTest):
    def test_build_then_inspect_gives_back_every_field(self):
        for scrambled in ("false", "true"):
            with self.subTest(scrambled=scrambled):
                self.assertEqual(self.build(FULL_PACKAGE % scrambled).returncode, 0)
                result = self.tool("inspect", self.path("patch.exe"), "--json")
                self.assertEqual(result.returncode, 0, result.stderr)
                got = json.loads(result.stdout)
                self.assertEqual(got["format"], 2)
                self.assertEqual(got["scrambled"], scrambled == "true")
                self.assertEqual(got["reserved_byte"], 9)
                self.assertEqual((got["caption"], got["title"], got["description"], got["about"]),
                                 ("补丁 caption", "标题", "说明\r\n第二行", "关于"))
                self.assertEqual(got["link1"], {"caption": "主页", "target": "http://example.org"})
                self.assertEqual(got["link2"], {"caption": "文档", "target": "readme.txt"})
                self.assertEqual((got["damaged"], got["trailing_bytes"]), (False, 0))
                first, second = got["target"]
                self.assertEqual(first["file_name"], "game.exe")
                self.assertEqual((first["expected_size"], first["expected_crc"]), (1234, "CBF43926"))
                self.assertEqual((first["check_size"], first["check_crc"], first["has_date"]), (True, False, True))
                self.assertEqual((first["size_text"], first["date_text"], first["file_filter"]),
                                 ("1234 字节", "2026-12-11", "程序|*.exe"))
                self.assertEqual((first["reserved_flag"], first["reserved_text"]), (3, "r"))
                self.assertEqual(first["entry"], [
                    {"kind": "write_at", "offset": 16, "data": "41 42"},
                    {"kind": "replace_all_wildcard", "offset": 4, "data": "58 3F 5A", "pattern": "48 8B 3F 05"},
                    {"kind": "truncate_at", "offset": 1000, "data": "", "pattern": ""},
                ])
                self.assertEqual(second["file_name"], '"数据文件"')
                self.assertEqual(second["entry"], [])

    def test_refusals_name_the_field_and_the_limit(self):
        long_text = "长" * 128  # 256 bytes in code page 936
        many = "".join('[[target]]\nfile_name = "t%d"\n' % i for i in range(17))
        rows = [
            ('title = "%s"\n[[target]]\n' % long_text, "title: 256 bytes after encoding, the limit is 255"),
            ('title = "x"\n', "no target"),
            (many, "17 targets, the limit is 16"),
            ('[[target]]\n[[target.entry]]\nkind = 6\noffset = 0\npattern = "41"\n', "kind: 6 has no name"),
            ('[[target]]\n[[target.entry]]\nkind = "replace_all"\noffset = 0\npattern = "%s"\n' % ("41 " * 256),
             "target[0].entry[0].pattern: 256 bytes after encoding, the limit is 255"),
            ('title = "a@._P-DATA_.@b"\n[[target]]\n', "scrambled = true may avoid it"),
            ('title = "😀"\n[[target]]\n', "title: has a character that code page 936 cannot store"),
            ('[[target]]\n[[target.entry]]\nkind = "write_at"\noffset = 0\ndata = "4"\n', "hex byte pairs"),
        ]
        for toml, message in rows:
            with self.subTest(message):
                result = self.build(toml)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.path("patch.exe")))
        forced = self.build(rows[3][0], "patch.exe", "--force")
        self.assertEqual(forced.returncode, 0, forced.stderr)

    def test_inspect_tells_no_package_damage_and_trailing_bytes(self):
        self.assertEqual(self.tool("inspect", self.runtime).returncode, 2)
        self.assertIn("carries no package", self.tool("inspect", self.runtime).stdout)
        self.build(FULL_PACKAGE % "false")
        whole = self.read("patch.exe")
        self.write("cut.exe", whole[:-5])
        result = self.tool("inspect", self.path("cut.exe"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("DAMAGED: the payload declares 2 targets and ends early: 1 complete", result.stdout)
        # A package left with no whole target, or with its count of targets
        # gone to zero, is damaged too: no package has none.
        self.build('caption = "c"\ntitle = "t"\ndescription = "d"\nabout = "a"\n[[target]]\nfile_name = "t.bin"\n'
                   '[[target.entry]]\nkind = "write_at"\noffset = 0\ndata_text = "X"\n', "one.exe")
        one = self.read("one.exe")
        count_at = json.loads(self.tool("inspect", "--json", self.path("one.exe")).stdout)["marker_offset"] + 12 + 14
        self.assertEqual(one[count_at], 1)
        no_count = one[:count_at] + b"\0" + one[count_at + 1:]
        for name, data, damage in (("cut-one.exe", one[:-3], "the payload declares 1 targets and ends early: 0 complete"),
                                   ("no-count.exe", no_count, "the payload declares no targets")):
            with self.subTest(name):
                self.write(name, data)
                result = self.tool("inspect", self.path(name))
                self.assertEqual(result.returncode, 1)
                self.assertIn("DAMAGED: " + damage, result.stdout)
                self.assertIn("caption:     c", result.stdout)
                self.assertEqual(self.tool("apply", self.path(name), self.write("t.bin", b"old")).returncode, 2)
                self.assertEqual(self.read("t.bin"), b"old")
        self.write("tail.exe", whole + b"\0" * 7)
        result = self.tool("inspect", self.path("tail.exe"))
        self.assertEqual(result.returncode, 0)
        self.assertIn("7 trailing bytes follow the package", result.stdout)


class DiffAndApply(ToolTest):
    def test_diff_then_apply_reproduces_the_patched_file(self):
        base = bytes((i * 7 + i // 300) & 0xFF for i in range(3000))

        def changed(data, at, new):
            return data[:at] + new + data[at + len(new):]

        rows = [
            ("at the start", changed(base, 0, b"\x01\x02\x03")),
            ("at the end", changed(base, 2990, b"ZZZZZZZZZZ")),
            ("across 255-byte runs", changed(base, 100, bytes(600))),
            ("nearby runs", changed(changed(base, 500, b"A"), 503, b"B")),
            ("shorter", base[:1234]),
            ("longer", base + b"appended" * 100),
            ("identical", base),
        ]
        for what, patched in rows:
            with self.subTest(what):
                self.write("original.bin", base)
                self.write("patched.bin", patched)
                result = self.tool("diff", self.path("original.bin"), self.path("patched.bin"), "-o",
                                   self.path("diff.toml"), "--build", self.path("diff.exe"), "--runtime", self.runtime)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.write("target.bin", base)
                applied = self.tool("apply", self.path("diff.exe"), self.path("target.bin"))
                self.assertEqual(self.read("target.bin"), patched)
                if patched == base:  # a package that changes nothing is applied to nothing
                    self.assertIn("do not differ: the patch changes nothing", result.stderr)
                    self.assertEqual(applied.returncode, 1, applied.stdout + applied.stderr)
                    self.assertIn("nothing to patch", applied.stderr)
                    self.assertFalse(os.path.exists(self.path("target.bin.bak")))
                    continue
                self.assertEqual(applied.returncode, 0, applied.stdout + applied.stderr)
                self.assertEqual(self.read("target.bin.bak"), base)
                os.remove(self.path("target.bin.bak"))
                # Once more on the patched file: already patched, nothing written.
                again = self.tool("apply", self.path("diff.exe"), self.path("target.bin"))
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertIn("already patched", again.stdout)
                self.assertFalse(os.path.exists(self.path("target.bin.bak")))
                info = json.loads(self.tool("inspect", self.path("diff.exe"), "--json").stdout)
                for entry in info["target"][0]["entry"]:
                    self.assertLessEqual(len(entry["data"].split()), 255)
                self.assertEqual(info["target"][0]["expected_crc"], "%08X" % zlib.crc32(base))

    def test_apply_exit_codes_and_messages(self):
        data = b"original DEMO bytes"
        toml = ('[[target]]\nfile_name = "t.bin"\nexpected_size = %d\nexpected_crc = "%08X"\ncheck_size = true\n'
                'check_crc = true\n[[target.entry]]\nkind = "replace_all"\noffset = 0\npattern_text = "DEMO"\n'
                'data_text = "FULL"\n') % (len(data), zlib.crc32(data))
        self.assertEqual(self.build(toml).returncode, 0)
        rows = [
            ("t.bin", data, 0, "quillbrand: %s: patched, 4 bytes written", "success"),
            ("short.bin", b"short", 1, "quillbrand: %s: size mismatch: expected 19 bytes, found 5", "a size mismatch"),
            ("crc.bin", data.replace(b"o", b"0"), 1,
             "quillbrand: %%s: CRC-32 mismatch: expected %08X, found %08X" % (zlib.crc32(data),
                                                                             zlib.crc32(data.replace(b"o", b"0"))),
             "a CRC mismatch"),
            ("missing.bin", None, 1, "quillbrand: %s: cannot be opened for patching: no such file", "a missing file"),
        ]
        for name, content, code, message, what in rows:
            with self.subTest(what):
                if content is not None:
                    self.write(name, content)
                result = self.tool("apply", self.path("patch.exe"), self.path(name))
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertEqual((result.stdout if code == 0 else result.stderr).strip(), message % self.path(name))
                if content is not None and code:
                    self.assertEqual(self.read(name), content)
                    self.assertFalse(os.path.exists(self.path(name + ".bak")))
        # An existing backup is kept as it was.
        self.write("t.bin", data)
        self.write("t.bin.bak", b"older")
        self.assertEqual(self.tool("apply", self.path("patch.exe"), self.path("t.bin")).returncode, 0)
        self.assertEqual(self.read("t.bin.bak"), b"older")
        # Bad usage and unreadable packages.
        self.assertEqual(self.tool("apply", self.path("patch.exe")).returncode, 2)
        self.assertEqual(self.tool("apply", self.runtime, self.path("t.bin")).returncode, 2)
        self.assertEqual(self.tool("apply", self.path("patch.exe"), self.path("t.bin"), "--target", "3").returncode, 2)

    def test_a_dry_run_changes_nothing_and_lists_the_ranges(self):
        data = b"original DEMO bytes"
        toml = '[[target]]\nfile_name = "t.bin"\n[[target.entry]]\nkind = "replace_all"\noffset = 0\npattern_text = "DEMO"\ndata_text = "FULL"\n'
        self.build(toml)
        self.write("t.bin", data)
        result = self.tool("apply", self.path("patch.exe"), self.path("t.bin"), "--dry-run")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("bytes 9 to 12", result.stdout)
        self.assertEqual(self.read("t.bin"), data)
        self.assertFalse(os.path.exists(self.path("t.bin.bak")))



class Safety(ToolTest):
    """Nothing half-written, nothing patched that was not named, nothing left behind."""

    CHECKED = ('[[target]]\nfile_name = "t.bin"\nexpected_size = %d\nexpected_crc = "%08X"\ncheck_size = true\n'
               'check_crc = true\n[[target.entry]]\nkind = "replace_first"\noffset = 0\npattern_text = "P"\n'
               'data_text = "Q"\n')
    UNCHECKED = ('[[target]]\nfile_name = "t.bin"\n[[target.entry]]\nkind = "write_at"\noffset = 0\n'
                 'data_text = "JJ"\n[[target.entry]]\nkind = "write_at"\noffset = 60000\n'
                 'data_text = "far past the end"\n')

    def test_special_files_are_refused_at_once(self):
        self.assertEqual(self.build(self.UNCHECKED).returncode, 0)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        # (A folder is no special file to the tool: it patches the files in it.)
        for target in (fifo, "/dev/zero"):
            for extra in ((), ("--dry-run",)):
                with self.subTest(target=target, extra=extra):
                    result = subprocess.run([TOOL, "apply", self.path("patch.exe"), target] + list(extra),
                                            capture_output=True, text=True, timeout=20)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn("not a regular file", result.stderr)
        self.assertFalse(os.path.exists(self.folder + ".bak"))

    @unittest.skipIf(UNDER_WINE, "the memory limit is set on the native tool")
    def test_memory_does_not_grow_with_the_changes_and_running_out_stops_cleanly(self):
        # Two million changes in 200 MiB of address space: the patch holds
        # its changes in a scratch file; a dry run, which lists where each
        # one lies, runs out of memory and says so, leaving nothing.
        self.assertEqual(self.build('[[target]]\nfile_name = "t.bin"\n[[target.entry]]\nkind = "replace_all"\n'
                                    'offset = 0\npattern = "01"\ndata = "02"\n').returncode, 0)
        original = b"\x01\x00" * (2 << 20)
        self.write("t.bin", original)
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))
        apply = [TOOL, "apply", self.path("patch.exe"), self.path("t.bin")]
        dry = subprocess.run(apply + ["--dry-run"], capture_output=True, text=True, preexec_fn=limit, timeout=120)
        self.assertEqual((dry.returncode, dry.stderr), (1, "quillbrand: not enough memory to finish\n"))
        self.assertEqual(sorted(os.listdir(self.folder)), ["patch.exe", "patch.exe.toml", "runtime.exe", "t.bin"])
        real = subprocess.run(apply, capture_output=True, text=True, preexec_fn=limit, timeout=300)
        self.assertEqual(real.returncode, 0, real.stderr)
        self.assertTrue(self.read("t.bin") == original.replace(b"\x01", b"\x02"))
        self.assertTrue(self.read("t.bin.bak") == original)
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["patch.exe", "patch.exe.toml", "runtime.exe", "t.bin", "t.bin.bak"])

    def test_a_dry_run_predicts_what_the_real_run_does_and_leaves_nothing(self):
        self.assertEqual(self.build(self.UNCHECKED).returncode, 0)
        tmp = self.path("tmpdir")
        os.mkdir(tmp)
        env = dict(os.environ, TMPDIR=tmp)
        self.write("t.bin", b"o" * 100)
        dry = subprocess.run([TOOL, "apply", self.path("patch.exe"), self.path("t.bin"), "--dry-run"],
                             capture_output=True, text=True, env=env)
        self.assertEqual(dry.returncode, 0, dry.stderr)
        self.assertIn("bytes 0 to 1", dry.stdout)
        self.assertIn("length 100 -> 60016", dry.stdout)
        self.assertEqual(self.read("t.bin"), b"o" * 100)
        # A dry run cut short by a closed pipe leaves nothing either.
        pipe = subprocess.Popen("'%s' apply '%s' '%s' --dry-run | head -c 1 >/dev/null" %
                                (TOOL, self.path("patch.exe"), self.path("t.bin")), shell=True, env=env)
        pipe.wait(timeout=30)
        # (Wine keeps folders of its own there; the tool leaves nothing.)
        self.assertEqual([name for name in os.listdir(tmp) if not name.startswith("wine-")], [])
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(["patch.exe", "patch.exe.toml", "runtime.exe",
                                                                   "t.bin", "tmpdir"]))
        # A target that cannot be written is predicted to fail, as it fails.
        if subprocess.run(["chattr", "+i", self.path("t.bin")], capture_output=True).returncode != 0:
            self.skipTest("no immutable flag on this file system")
        try:
            real = self.tool("apply", self.path("patch.exe"), self.path("t.bin"))
            dry = self.tool("apply", self.path("patch.exe"), self.path("t.bin"), "--dry-run")
            self.assertEqual((dry.returncode, dry.stderr), (real.returncode, real.stderr))
            self.assertEqual(real.returncode, 1)
            self.assertIn("access denied", real.stderr)
        finally:
            subprocess.run(["chattr", "-i", self.path("t.bin")])

    def test_a_failed_write_leaves_the_file_as_it_was(self):
        with small_disk(self.path("disk")) as disk:
            self.assertEqual(self.build(self.UNCHECKED).returncode, 0)
            target = os.path.join(disk, "t.bin")
            with open(target, "wb") as f:
                f.write(b"o" * 8000)
            fill_disk(disk)
            # No room even for the journal: refused before the first change.
            result = self.tool("apply", self.path("patch.exe"), target, "--no-backup")
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("t.bin.journal cannot be made or read: no room left on the disk; nothing was written",
                          result.stderr)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"o" * 8000)
            self.assertEqual(sorted(os.listdir(disk)), ["filler", "t.bin"])
            # Room for the journal, not for the growth: the patch fails and is put back.
            os.truncate(os.path.join(disk, "filler"), os.path.getsize(os.path.join(disk, "filler")) - 4096)
            result = self.tool("apply", self.path("patch.exe"), target, "--no-backup")
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("no room left on the disk; the file was left as it was", result.stderr)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"o" * 8000)
            self.assertEqual(sorted(os.listdir(disk)), ["filler", "t.bin"])
            # With a backup wanted and no room for it: said, and --require-backup refuses.
            refused = self.tool("apply", self.path("patch.exe"), target, "--require-backup")
            self.assertEqual(refused.returncode, 1, refused.stderr)
            self.assertIn("a backup was required and none was made", refused.stderr)

    def test_two_runs_at_once_patch_once(self):
        data = b"P" * (4 << 20)
        self.assertEqual(self.build(self.CHECKED % (len(data), zlib.crc32(data))).returncode, 0)
        for trial in range(8):
            with self.subTest(trial=trial):
                self.write("t.bin", data)
                for leftover in ("t.bin.bak",):
                    if os.path.exists(self.path(leftover)):
                        os.remove(self.path(leftover))
                runs = [subprocess.Popen([TOOL, "apply", "-q", self.path("patch.exe"), self.path("t.bin")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(2)]
                codes = sorted(run.wait(timeout=60) for run in runs)
                self.assertEqual(self.read("t.bin"), b"Q" + data[1:])
                self.assertEqual(self.read("t.bin.bak"), data)
                self.assertIn(0, codes)

    def test_a_long_path_never_patches_the_file_its_first_bytes_name(self):
        self.assertEqual(self.build(self.UNCHECKED).returncode, 0)
        short = os.path.join(self.folder, "s" * (254 - len(self.folder) - 1))
        self.assertEqual(len(short.encode()), 254)
        with open(short, "wb") as f:
            f.write(b"o" * 10)
        result = self.tool("apply", self.path("patch.exe"), short + "-and-the-rest")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no such file", result.stderr)
        self.assertEqual(self.read(short), b"o" * 10)
        self.assertFalse(os.path.exists(short + ".bak"))

    def test_a_path_of_any_length(self):
        self.assertEqual(self.build(self.UNCHECKED).returncode, 0)
        folder = self.folder
        for part in range(6):
            folder = os.path.join(folder, "a-rather-long-folder-name-%02d-%s" % (part, "x" * 40))
        os.makedirs(folder)
        target = os.path.join(folder, "t.bin")
        self.assertGreater(len(target), 300)
        with open(target, "wb") as f:
            f.write(b"o" * 10)
        result = self.tool("apply", self.path("patch.exe"), target)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(2), b"JJ")

    def test_packages_the_runtime_cannot_load_are_refused(self):
        entries = "".join('[[target.entry]]\nkind = "write_at"\noffset = %d\ndata = "41"\n' % i for i in range(3))
        toml = '[[target]]\nfile_name = "t.bin"\n' + entries
        self.assertEqual(self.build(toml).returncode, 0)
        # A package past the limit, written by hand: count 1,000,001 entries of 6 bytes.
        whole = self.read("patch.exe")
        at = whole.rindex(MARKER) + 12
        head = whole[:at] + bytes(2) + bytes(8) + bytes([1]) + bytes([5]) + b"t.bin" + bytes(4) + bytes(3) + bytes(4) \
            + bytes(4) + bytes(1)
        count = 1_000_001
        big = head + count.to_bytes(4, "little") + (bytes([0]) + bytes(4) + bytes([1]) + b"A") * count
        self.write("big.exe", big)
        for command in (["inspect", self.path("big.exe")], ["apply", self.path("big.exe"), self.path("t.bin")]):
            with self.subTest(command[0]):
                result = self.tool(*command)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("more than 1000000 entries", result.stderr)



class Interruptions(ToolTest):
    """Whatever stops an apply, the file is the original or the patched file
    once the next run is done; in between, a file that is neither always has
    its journal beside it."""

    SIZE = 48 << 20

    def make_patch(self):
        rng = random.Random(15)
        original = bytearray(rng.randbytes(self.SIZE))
        patched = bytearray(original)
        # 2,000 changes of 4 KiB, spread over the file: several batches of
        # journal and writes, so that a kill finds the run in the middle.
        for k in range(2000):
            at = k * (self.SIZE // 2000)
            patched[at:at + 4096] = rng.randbytes(4096)
        self.write("original.bin", bytes(original))
        self.write("patched.bin", bytes(patched))
        result = self.tool("diff", self.path("original.bin"), self.path("patched.bin"), "--name", "t.bin",
                           "--build", self.path("patch.exe"), "--runtime", self.runtime)
        self.assertEqual(result.returncode, 0, result.stderr)
        return bytes(original), bytes(patched)

    def leftovers(self):
        return sorted(name for name in os.listdir(self.folder) if name.startswith("t.bin."))

    def start(self, *extra):
        environment = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        return subprocess.Popen([TOOL, "apply", self.path("patch.exe"), self.path("t.bin")] + list(extra),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment)

    def finish_and_check(self, original, patched, backup):
        again = self.tool("apply", self.path("patch.exe"), self.path("t.bin"), *(() if backup else ("--no-backup",)))
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertTrue(self.read("t.bin") == patched, "the next run did not finish the patch")
        self.assertEqual([name for name in self.leftovers() if name != "t.bin.bak"], [])
        if os.path.exists(self.path("t.bin.bak")):
            self.assertTrue(self.read("t.bin.bak") == original, "a backup that is not the original")

    def test_a_kill_at_any_moment_is_finished_by_the_next_run(self):
        original, patched = self.make_patch()
        half = 0
        for delay in (0.05, 0.15, 0.3, 0.5, 0.8, 1.2):
            for backup in (True, False):
                with self.subTest(delay=delay, backup=backup):
                    self.write("t.bin", original)
                    for name in self.leftovers():
                        os.remove(self.path(name))
                    run = self.start(*(() if backup else ("--no-backup",)))
                    time.sleep(delay * (4 if UNDER_WINE else 1))
                    run.kill()
                    run.communicate()
                    now = self.read("t.bin")
                    if now != original and now != patched:
                        half += 1
                        self.assertIn("t.bin.journal", self.leftovers(), "a half-patched file without its journal")
                    self.assertNotIn("t.bin.bak", [n for n in self.leftovers()
                                                   if n == "t.bin.bak" and self.read(n) != original])
                    if not backup and "t.bin.journal" in self.leftovers():
                        # With no backup, restore puts back what the journal holds.
                        restored = self.tool("restore", self.path("t.bin"))
                        self.assertEqual(restored.returncode, 0, restored.stderr)
                        self.assertTrue(self.read("t.bin") == original, "restore did not put the journal back")
                    self.finish_and_check(original, patched, backup)
        print("\n  kills that left a half-patched file, finished by the next run: %d" % half, file=sys.stderr)

    def test_ctrl_c_and_termination_put_the_file_back(self):
        original, patched = self.make_patch()
        outcomes = []
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            for delay in (0.05, 0.15, 0.3, 0.6):
                with self.subTest(signal=signal_number, delay=delay):
                    self.write("t.bin", original)
                    for name in self.leftovers():
                        os.remove(self.path(name))
                    run = self.start("--no-backup")
                    # (Wine takes most of a second to reach the program: a signal
                    # before that ends it with exit code 0, before any work.)
                    time.sleep(0.7 + delay * 2 if UNDER_WINE else delay)
                    run.send_signal(signal_number)
                    _, err = run.communicate()
                    now = self.read("t.bin")
                    outcomes.append(run.returncode)
                    if run.returncode == 130:
                        # Stopped in the write phase: put back at once, and said;
                        # or stopped just after the last change, and said so.
                        self.assertTrue(now == original or now == patched)
                        if now == patched:
                            self.assertIn("patched", err)
                        elif not UNDER_WINE or err:
                            # (The Windows tool stopped before its write phase ends with 130 too.)
                            self.assertIn("interrupted; the file was left as it was", err)
                        self.assertEqual(self.leftovers(), [])
                    elif run.returncode == 0:
                        self.assertTrue(now == patched or (UNDER_WINE and now == original))
                    else:
                        # Ended by the signal outside the write phase: before it,
                        # nothing was changed; after it, the patch is whole. (Wine
                        # ends a console program on SIGTERM at any moment, like a
                        # kill: then the journal is there for the next run.)
                        self.assertEqual(run.returncode, -signal_number, err)
                        self.assertTrue(now == original or now == patched or
                                        (UNDER_WINE and "t.bin.journal" in self.leftovers()))
                    self.finish_and_check(original, patched, False)
        print("\n  exit codes after a signal: %s" % outcomes, file=sys.stderr)

    def test_recover_puts_back_and_says_what_it_found(self):
        self.write("t.bin", b"nothing to put back")
        # What a run that died part way through its read leaves goes too.
        self.write("t.bin.bak.partial", b"half a copy")
        self.write("t.bin.journal.scratch", b"changes found")
        result = self.tool("recover", self.path("t.bin"))
        self.assertEqual((result.returncode, result.stdout.strip()),
                         (0, "quillbrand: %s: no interrupted patch to put back" % self.path("t.bin")))
        self.assertEqual(self.leftovers(), [])
        # Another program's file of the journal's name is left alone, and blocks the apply.
        self.write("t.bin.journal", "[settings]\n")
        for command in (("recover", self.path("t.bin")), ("apply", self.path("patch.exe"), self.path("t.bin"))):
            if command[0] == "apply":
                self.assertEqual(self.build(Safety.UNCHECKED).returncode, 0)
            result = self.tool(*command)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("t.bin.journal is no journal of this file as it is now", result.stderr)
            self.assertEqual(self.read("t.bin.journal"), b"[settings]\n")
            self.assertEqual(self.read("t.bin"), b"nothing to put back")


class CommandLine(ToolTest):
    """The conventions of the command-line tools patch authors know."""

    DATA = b"original DEMO bytes"
    PACKAGE = ('[[target]]\nfile_name = "t.bin"\nexpected_size = %d\nexpected_crc = "%08X"\ncheck_size = true\n'
               'check_crc = true\n[[target.entry]]\nkind = "replace_all"\noffset = 0\npattern_text = "DEMO"\n'
               'data_text = "FULL"\n')

    def setUp(self):
        super().setUp()
        self.assertEqual(self.build(self.PACKAGE % (len(self.DATA), zlib.crc32(self.DATA))).returncode, 0)

    def test_check_failures_in_both_languages_with_values(self):
        wrong_crc = self.DATA.replace(b"o", b"0")
        rows = [
            ("short.bin", b"short", "{}: size mismatch: expected 19 bytes, found 5",
             "{}：文件大小不符：应为 19 字节，实为 5 字节"),
            ("crc.bin", wrong_crc, "{}: CRC-32 mismatch: expected %08X, found %08X" % (zlib.crc32(self.DATA), zlib.crc32(wrong_crc)),
             "{}：CRC-32 不符：应为 %08X，实为 %08X" % (zlib.crc32(self.DATA), zlib.crc32(wrong_crc))),
            ("missing.bin", None, "{}: cannot be opened for patching: no such file", "{}：无法打开以进行补丁：文件不存在"),
        ]
        for name, content, english, chinese in rows:
            for language, message in (("C.UTF-8", english), ("zh_CN.UTF-8", chinese)):
                with self.subTest(name=name, language=language):
                    if content is not None:
                        self.write(name, content)
                    result = self.tool("apply", self.path("patch.exe"), self.path(name),
                                       env={"LC_ALL": language, "LANG": language})
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, "")
                    self.assertEqual(result.stderr, "quillbrand: " + message.format(self.path(name)) + "\n")

    def test_every_kind_of_line_is_whole_in_chinese(self):
        # Under a Chinese locale no line mixes in English words of the tool's
        # own: the help, the parser's complaints, inspect's labels and the
        # description reader's errors. (Keys, paths and option names stay.)
        chinese = {"LC_ALL": "zh_CN.UTF-8", "LANG": "zh_CN.UTF-8"}
        self.write("bad.toml", '[[target]]\nfile_name = "t"\n[[target.entry]]\nkind = "replace_all"\noffset = 0\n')
        rows = [
            (("--help",), "stdout", "退出码：0 完成", ("Exit codes", "Options", "Usage")),
            (("apply", "--help"), "stdout", "像补丁程序一样检查并补丁 TARGET", ("Positionals", "REQUIRED", "Options")),
            (("apply", self.path("patch.exe"), "a", "b"), "stderr", "多余的参数：b", ("not expected", "Run with")),
            (("apply", self.path("patch.exe"), "a", "--target"), "stderr", "--target：缺少一个值", ("required",)),
            (("inspect", self.path("patch.exe")), "stdout", "窗口标题：", ("caption:", "checked", "entries")),
            (("build", self.path("bad.toml"), "-o", self.path("bad.exe"), "--runtime", self.runtime), "stderr",
             "target[0].entry[0].pattern：搜索需要模式", ("a search needs",)),
        ]
        for args, stream, expected, english in rows:
            with self.subTest(args=args[:2]):
                text = getattr(self.tool(*args, env=chinese), stream)
                self.assertIn(expected, text)
                for word in english:
                    self.assertNotIn(word, text)

    def test_already_patched_and_nothing_to_patch(self):
        self.write("t.bin", self.DATA)
        first = self.tool("apply", self.path("patch.exe"), self.path("t.bin"), "--no-backup")
        self.assertEqual(first.returncode, 0, first.stderr)
        # The package's own result would change nothing, but the pattern is gone:
        # the CRC check fails and the package proves nothing about the file.
        again = self.tool("apply", self.path("patch.exe"), self.path("t.bin"), "--no-backup")
        self.assertEqual(again.returncode, 1)
        # A write_at package on a file that holds its bytes already: already patched.
        toml = ('[[target]]\nfile_name = "w.bin"\nexpected_size = 4\nexpected_crc = "%08X"\ncheck_size = true\n'
                'check_crc = true\n[[target.entry]]\nkind = "write_at"\noffset = 1\ndata = "58 59"\n') % zlib.crc32(b"abcd")
        self.build(toml, "w.exe")
        self.write("w.bin", b"aXYd")
        result = self.tool("apply", self.path("w.exe"), self.path("w.bin"))
        self.assertEqual((result.returncode, result.stdout.strip()),
                         (0, "quillbrand: %s: already patched; nothing written" % self.path("w.bin")))
        self.assertFalse(os.path.exists(self.path("w.bin.bak")))
        # Checks that pass and a pattern that is absent: nothing to patch, exit 1.
        self.build('[[target]]\nfile_name = "n.bin"\n[[target.entry]]\nkind = "replace_all"\noffset = 0\n'
                   'pattern_text = "ABSENT"\ndata_text = "x"\n', "n.exe")
        self.write("n.bin", b"nothing here")
        result = self.tool("apply", self.path("n.exe"), self.path("n.bin"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("nothing to patch", result.stderr)
        self.assertFalse(os.path.exists(self.path("n.bin.bak")))

    def test_the_backup_is_never_decided_silently(self):
        self.write("t.bin", self.DATA)
        self.write("t.bin.bak", b"older")
        refused = self.tool("apply", self.path("patch.exe"), self.path("t.bin"), "--require-backup")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("a backup was required and none was made", refused.stderr)
        self.assertEqual(self.read("t.bin"), self.DATA)
        result = self.tool("apply", self.path("patch.exe"), self.path("t.bin"))
        self.assertEqual(result.returncode, 0)
        self.assertIn("warning: %s.bak exists already: it was kept, and no new backup was made" % self.path("t.bin"),
                      result.stderr)
        self.assertEqual(self.read("t.bin.bak"), b"older")

    def test_restore_puts_the_backup_back(self):
        self.write("t.bin", self.DATA)
        self.assertEqual(self.tool("apply", self.path("patch.exe"), self.path("t.bin")).returncode, 0)
        patched = self.read("t.bin")
        # A backup that is not the package's original is refused with --package.
        self.write("t.bin.bak", b"something else")
        refused = self.tool("restore", self.path("t.bin"), "--package", self.path("patch.exe"))
        self.assertEqual(refused.returncode, 1)
        self.assertIn("the backup does not match the package", refused.stderr)
        self.assertIn("expected 19 bytes, found 14", refused.stderr)
        self.assertEqual(self.read("t.bin"), patched)
        # Without the package a stale backup cannot be told from a good one: refused unless --force.
        self.write("t.bin.bak", b"xx")
        unchecked = self.tool("restore", self.path("t.bin"))
        self.assertEqual(unchecked.returncode, 1)
        self.assertIn("without --package the backup cannot be checked", unchecked.stderr)
        self.assertEqual((self.read("t.bin"), self.read("t.bin.bak")), (patched, b"xx"))
        for extra, kept in ((("--force",), ["t.bin.replaced"]), (("--package", self.path("patch.exe")), [])):
            with self.subTest(extra=extra):
                self.write("t.bin", patched)
                self.write("t.bin.bak", self.DATA)
                os.chmod(self.path("t.bin"), 0o4751)
                result = self.tool("restore", self.path("t.bin"), *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read("t.bin"), self.DATA)
                self.assertFalse(os.path.exists(self.path("t.bin.bak")))
                if not UNDER_WINE:
                    self.assertEqual(os.stat(self.path("t.bin")).st_mode & 0o7777, 0o4751)
                self.assertEqual(sorted(os.listdir(self.folder)),
                                 sorted(["patch.exe", "patch.exe.toml", "runtime.exe", "t.bin"] + kept))
                if kept:
                    self.assertIn("the file it replaced is kept as", result.stdout)
                    self.assertEqual(self.read("t.bin.replaced"), patched)
                    os.remove(self.path("t.bin.replaced"))
        missing = self.tool("restore", self.path("t.bin"))
        self.assertEqual(missing.returncode, 1)
        self.assertIn("no backup to restore", missing.stderr)

    @unittest.skipIf(UNDER_WINE, "Unix links")
    def test_restore_through_links_restores_the_file_they_name(self):
        os.makedirs(self.path("real"))
        self.write("real/t.bin", b"patched")
        os.symlink(self.path("real/t.bin"), self.path("t.bin"))
        os.link(self.path("real/t.bin"), self.path("hard.bin"))
        self.write("t.bin.bak", b"original bytes")
        result = self.tool("restore", self.path("t.bin"), "--force")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(self.path("t.bin")))
        for name in ("real/t.bin", "hard.bin"):
            self.assertEqual(self.read(name), b"original bytes")
        # A patch run holding the file keeps restore out.
        self.write("t.bin.bak", b"older")
        import fcntl
        with open(self.path("real/t.bin"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            busy = self.tool("restore", self.path("t.bin"), "--force")
        self.assertEqual(busy.returncode, 1)
        self.assertIn("in use by another program", busy.stderr)
        self.assertEqual(self.read("real/t.bin"), b"original bytes")

    def test_strict_descriptions_name_the_key_and_its_line(self):
        rows = [
            ('[[target]]\n[[target.entry]]\nkind = "replace_all_wildcard"\noffset = 0\npattern_text = "a?c"\n',
             'target[0].entry[0].pattern_text: has "?", which the patch program takes as a wildcard in this kind'),
            ('[[target]]\n[[target.entry]]\nkind = "replace_first_wildcard"\noffset = 0\npattern = "41"\n'
             'data_text = "?!"\n', 'target[0].entry[0].data_text: has "?", which the patch program takes as a wildcard'),
            # A letter outside a string once reached undefined behaviour in the TOML reader.
            ('caption = "x"\nabc\u00c3 = 1\n', "2: Error while parsing key-value pair: expected '=', saw '\u00c3'"),
            ('[[target]]\nfile_name = "t"\nexpeced_size = 4\n',
             'line 3: target[0]: unknown key "expeced_size"; did you mean "expected_size"?'),
            ('captoin = "x"\n[[target]]\n', 'line 1: unknown key "captoin"; did you mean "caption"?'),
            ('[[target]]\n[[target.entry]]\nkind = "write_at"\nofset = 1\n',
             'line 4: target[0].entry[0]: unknown key "ofset"; did you mean "offset"?'),
            ('[[target]]\ncheck_size = true\n', "target[0].check_size: is true, but expected_size is not given"),
            ('[[target]]\ncheck_crc = true\n', "target[0].check_crc: is true, but expected_crc is not given"),
            ('[[target]]\nexpected_crc = 3421780262\n', "target[0].expected_crc: must be eight hex digits"),
            ('[[target]]\nexpected_crc = "CBF4392"\n', "target[0].expected_crc: must be eight hex digits"),
            ('[[target]]\n[[target.entry]]\nkind = "replace_all"\noffset = 0\npattern = "41 ?? 42"\n',
             'target[0].entry[0].pattern: "??" is a wildcard, and wildcards belong only to the patterns and data of '
             'replace_first_wildcard and replace_all_wildcard; use one of those kinds, or write the byte itself as 3F'),
            ('[[target]]\n[[target.entry]]\nkind = "write_at"\noffset = 0\ndata = "41 *"\n',
             'target[0].entry[0].data: "*" is a wildcard'),
            ('[[target]]\n[[target.entry]]\nkind = "replace_all_wildcard"\noffset = 0\npattern = "41 3F"\n',
             'target[0].entry[0].pattern: 3F is the byte "?", which the patch program takes as a wildcard'),
            ('[[target]]\n[[target.entry]]\nkind = "replace_all_wildcard"\noffset = 0\npattern = "41 2A 42"\n',
             'target[0].entry[0].pattern: 2A is the byte "*", which the patch program takes as a wildcard'),
            ('[[target]]\n[[target.entry]]\nkind = "replace_all_wildcard"\noffset = 0\npattern = "41"\ndata = "3F"\n',
             'target[0].entry[0].data: 3F is the byte "?", which the patch program takes as "keep the file\'s byte"'),
        ]
        for toml, message in rows:
            with self.subTest(message):
                result = self.build(toml, "strict.exe")
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.path("strict.exe")))
        ok = self.build('[[target]]\n[[target.entry]]\nkind = "replace_all_wildcard"\noffset = 0\n'
                        'pattern = "41 ?? * 42"\ndata = "?? 2A"\n', "wild.exe")
        self.assertEqual(ok.returncode, 0, ok.stderr)

    def test_inspect_toml_builds_the_same_program_byte_for_byte(self):
        every_kind = "".join('[[target.entry]]\nkind = "%s"\noffset = %d\ndata = "41 42"\n%s' % (
            kind, number, "" if kind == "write_at" else 'pattern = "%s"\n' % ("43 ?? *" if "wildcard" in kind else "43 3F 2A"))
            for number, kind in enumerate(["write_at", "replace_first", "replace_all", "replace_first_wildcard",
                                           "replace_all_wildcard", "truncate_at"]))
        rows = [
            ("plain", FULL_PACKAGE % "false"),
            ("scrambled", FULL_PACKAGE % "true"),
            ("every kind", 'title = "每一种"\n[[target]]\nfile_name = "k.bin"\n' + every_kind),
            ("bytes that are no text", 'caption_hex = "80 FF 00 41"\n[[target]]\nfile_name_hex = "22 A1"\n'
                                       'reserved_text_hex = "FF"\nreserved_flag = 200\ncheck_size = 7\nexpected_size = 1\n'),
            ("an empty target", '[[target]]\nentry_count = -5\n'),
        ]
        for what, toml in rows:
            with self.subTest(what):
                first = self.build(toml, "first.exe")
                self.assertEqual(first.returncode, 0, first.stderr)
                described = self.tool("inspect", self.path("first.exe"), "--toml")
                self.assertEqual(described.returncode, 0, described.stderr)
                self.write("again.toml", described.stdout)
                again = self.tool("build", self.path("again.toml"), "-o", self.path("again.exe"), "--runtime",
                                  self.runtime)
                self.assertEqual(again.returncode, 0, again.stderr + described.stdout)
                self.assertEqual(self.read("again.exe"), self.read("first.exe"))

    def test_outputs_are_atomic_and_never_an_input(self):
        description = self.path("patch.exe.toml")
        for args, what in (
                (["build", description, "-o", description, "--runtime", self.runtime], "the description"),
                (["build", description, "-o", self.runtime, "--runtime", self.runtime], "the runtime"),
                (["diff", self.runtime, description, "-o", description], "a file being diffed")):
            with self.subTest(what):
                before = self.read(os.path.basename(args[args.index("-o") + 1]))
                result = self.tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("is also an input; refusing to overwrite it", result.stderr)
                self.assertEqual(self.read(os.path.basename(args[args.index("-o") + 1])), before)
        with small_disk(self.path("disk")) as disk:
            output = os.path.join(disk, "out.exe")
            with open(output, "wb") as f:
                f.write(b"the previous program")
            big = self.write("big.bin", b"MZ" + os.urandom(80000).replace(b"@", b"#"))
            self.write("big2.bin", os.urandom(80000))
            for args in (["build", description, "-o", output, "--runtime", big],
                         ["diff", big, self.path("big2.bin"), "-o", output]):
                with self.subTest(args[0]):
                    result = self.tool(*args)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn("cannot be written", result.stderr)
                    with open(output, "rb") as f:
                        self.assertEqual(f.read(), b"the previous program")
                    self.assertEqual(os.listdir(disk), ["out.exe"])

    def test_every_kind_of_output_path(self):
        """One writer for every output: what each kind of path becomes."""
        expected = self.tool("diff", self.path("patch.exe.toml"), self.runtime).stdout.encode()
        self.assertTrue(expected)
        os.makedirs(self.path("outputs"))
        out = lambda name: self.path("outputs/" + name)
        rows = [("a new path", "new.toml", None, 0), ("a regular file", "old.toml", "old", 0),
                ("a folder: refused", "folder", "folder", 2), ("-: standard output", "-", None, 0)]
        if not UNDER_WINE:  # Unix links and special files
            rows += [("a link to a file: the file replaced, the link kept", "link.toml", "link", 0),
                     ("a FIFO: written through", "fifo", "fifo", 0),
                     ("a character device: written through, still a device", "null", "device", 0)]
        for what, name, kind, code in rows:
            with self.subTest(what):
                path = "-" if name == "-" else out(name)
                if kind == "old":
                    self.write("outputs/old.toml", "previous")
                elif kind == "link":
                    self.write("outputs/linked.toml", "previous")
                    os.symlink("linked.toml", path)
                elif kind == "folder":
                    os.makedirs(path)
                elif kind == "fifo":
                    os.mkfifo(path)
                    received = []
                    def read_all(path=path, received=received):
                        with open(path, "rb") as f:
                            received.append(f.read())
                    reader = threading.Thread(target=read_all)
                    reader.start()
                elif kind == "device":
                    if subprocess.run(["mknod", path, "c", "1", "3"], capture_output=True).returncode:
                        continue  # no devices may be made here
                result = self.tool("diff", self.path("patch.exe.toml"), self.runtime, "-o", path)
                self.assertEqual(result.returncode, code, result.stderr)
                if kind == "folder":
                    self.assertIn("is a folder or a special file; refusing to write it", result.stderr)
                    self.assertEqual(os.listdir(path), [])
                elif name == "-":
                    self.assertEqual(result.stdout.encode(), expected)
                elif kind == "link":
                    self.assertTrue(os.path.islink(path))
                    self.assertEqual(self.read("outputs/linked.toml"), expected)
                elif kind == "fifo":
                    reader.join(timeout=30)
                    self.assertEqual(received, [expected])
                    self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))
                elif kind == "device":
                    self.assertTrue(stat.S_ISCHR(os.lstat(path).st_mode))
                else:
                    self.assertEqual(self.read("outputs/" + name), expected)
        self.assertEqual(sorted(n for n in os.listdir(self.path("outputs")) if ".tmp-" in n), [])
        # build - reads the description from standard input.
        with open(self.path("patch.exe.toml"), "rb") as description:
            built = subprocess.run([TOOL, "build", "-", "-o", self.path("from-stdin.exe"), "--runtime", self.runtime],
                                   stdin=description, capture_output=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        self.assertEqual(self.read("from-stdin.exe"), self.read("patch.exe"))

    def test_what_an_adversary_found_in_the_commands(self):
        # build -o - writes the program alone to standard output.
        self.write("t.bin", self.DATA)
        built = subprocess.run([TOOL, "build", self.path("patch.exe.toml"), "-o", "-", "--runtime", self.runtime],
                               capture_output=True)
        self.assertEqual(built.returncode, 0)
        self.assertEqual(built.stdout, self.read("patch.exe"))
        # --target -1 is no target number.
        for command in (("apply", self.path("patch.exe"), self.path("t.bin")), ("restore", self.path("t.bin"))):
            result = self.tool(*command, "--target", "-1")
            self.assertEqual(result.returncode, 2)
            self.assertIn("--target -1: targets are numbered from 0", result.stderr)
        # inspect --toml of a damaged package says so beside the description.
        self.write("cut.exe", self.read("patch.exe")[:-20])
        damaged = self.tool("inspect", "--toml", self.path("cut.exe"))
        self.assertEqual(damaged.returncode, 1)
        self.assertIn("the package is damaged", damaged.stderr)
        # Through a link, the journal is the one beside the file itself:
        # a foreign one there stops the run.
        if not UNDER_WINE:
            os.makedirs(self.path("real"))
            self.write("real/l.bin", self.DATA)
            os.symlink(self.path("real/l.bin"), self.path("l.bin"))
            self.write("real/l.bin.journal", b"not a journal of anything")
            stopped = self.tool("apply", self.path("patch.exe"), self.path("l.bin"), "--no-backup")
            self.assertEqual(stopped.returncode, 1)
            self.assertIn("is no journal of this file", stopped.stderr)
            self.assertEqual(self.read("real/l.bin"), self.DATA)
            # A loop of links is said as such.
            os.symlink("loop2", self.path("loop1"))
            os.symlink("loop1", self.path("loop2"))
            looped = self.tool("apply", self.path("patch.exe"), self.path("loop1"))
            self.assertIn("links that lead round in a loop", looped.stderr)
        # A backup of a set-user program gets the bit only with the owner.
        if os.geteuid() == 0 and not UNDER_WINE:
            self.write("s.bin", self.DATA)
            os.chown(self.path("s.bin"), 1234, 5678)
            os.chmod(self.path("s.bin"), 0o4755)
            self.assertEqual(self.tool("apply", self.path("patch.exe"), self.path("s.bin")).returncode, 0)
            backup = os.stat(self.path("s.bin.bak"))
            self.assertEqual((backup.st_uid, backup.st_gid, backup.st_mode & 0o7777), (1234, 5678, 0o4755))

    def test_help_version_and_unknown_commands(self):
        help_text = self.tool("--help").stdout
        for word in ("Exit codes: 0", "build", "diff", "inspect", "apply", "restore"):
            self.assertIn(word, help_text)
        self.assertIn("TARGET", self.tool("apply", "--help").stdout)
        version = self.tool("--version")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^quillbrand \d+\.\d+\.\d+")
        unknown = self.tool("aply", "x", "y")
        self.assertEqual(unknown.returncode, 2)
        self.assertEqual(unknown.stderr, "quillbrand: unknown command 'aply'; did you mean 'apply'?\n")
        self.assertEqual(self.tool("apply").returncode, 2)

    def test_quiet_and_verbose(self):
        self.write("t.bin", self.DATA)
        quiet = self.tool("apply", "-q", self.path("patch.exe"), self.path("t.bin"))
        self.assertEqual((quiet.returncode, quiet.stdout, quiet.stderr), (0, "", ""))
        self.write("t.bin", self.DATA)
        os.remove(self.path("t.bin.bak"))
        verbose = self.tool("apply", "-v", self.path("patch.exe"), self.path("t.bin"))
        self.assertIn("backup: %s.bak" % self.path("t.bin"), verbose.stdout)

    def test_a_star_without_a_question_mark_is_warned_of(self):
        result = self.build('[[target]]\nfile_name = "t"\n[[target.entry]]\nkind = "replace_all_wildcard"\n'
                            'offset = 0\npattern = "41 * 42"\ndata = "43"\n', "star.exe")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("target[0].entry[0].pattern: a wildcard pattern without ?? is searched for plainly", result.stderr)

    def test_each_entry_says_what_it_did(self):
        toml = ('[[target]]\nfile_name = "t.bin"\n'
                '[[target.entry]]\nkind = "replace_first"\noffset = 0\npattern_text = "ABSENT"\ndata_text = "x"\n'
                '[[target.entry]]\nkind = "replace_all"\noffset = 0\npattern_text = "DEMO"\ndata_text = "FULL"\n'
                '[[target.entry]]\nkind = "write_at"\noffset = 0\ndata_text = "o"\n')
        self.assertEqual(self.build(toml, "entries.exe").returncode, 0)
        for extra in ((), ("--dry-run",)):
            with self.subTest(extra=extra):
                self.write("t.bin", b"original DEMO DEMO")
                result = self.tool("apply", self.path("entries.exe"), self.path("t.bin"), "--no-backup", *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("t.bin: entry 0 (replace_first): pattern not found", result.stderr)
                self.assertNotIn("entry 1", result.stderr + result.stdout)
                self.write("t.bin", b"original DEMO DEMO")
                verbose = self.tool("apply", "-v", self.path("entries.exe"), self.path("t.bin"), "--no-backup", *extra)
                self.assertIn("t.bin: entry 1 (replace_all): 2 write(s), 8 bytes, at 9, 14", verbose.stdout)
                self.assertIn("t.bin: entry 2 (write_at): 1 write(s), 1 bytes, at 0", verbose.stdout)
        # A dry run over many places lists a few dozen ranges and how many more; -v all of them.
        self.write("t.bin", b"DEMO." * 100)
        dry = self.tool("apply", self.path("entries.exe"), self.path("t.bin"), "--dry-run")
        self.assertEqual(dry.stdout.count("  bytes "), 32)
        self.assertIn("... and 68 more ranges (-v lists them all)", dry.stdout)
        self.assertEqual(self.tool("apply", "-v", self.path("entries.exe"), self.path("t.bin"),
                                   "--dry-run").stdout.count("  bytes "), 100)

    def test_diff_texts_and_a_shift(self):
        base = os.urandom(20000)
        self.write("old.bin", base)
        self.write("new.bin", base[:100] + b"inserted" + base[100:])
        result = self.tool("diff", self.path("old.bin"), self.path("new.bin"), "--caption", "我的补丁", "--title", "标题",
                           "--description", "说明", "--about", "关于", "--name", "game.exe", "-o", self.path("d.toml"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: the files differ by a shift", result.stderr)
        with open(self.path("d.toml"), encoding="utf-8") as f:
            toml = f.read()
        for line in ('caption = "我的补丁"', 'title = "标题"', 'description = "说明"', 'about = "关于"',
                     'file_name = "game.exe"'):
            self.assertIn(line, toml)
        self.write("near.bin", base[:100] + b"X" + base[101:])
        quiet = self.tool("diff", self.path("old.bin"), self.path("near.bin"))
        self.assertNotIn("shift", quiet.stderr)
        # The package is larger than the new file: said, with both sizes.
        self.assertRegex(result.stderr, r"warning: the package \(\d+ bytes\) is larger than the new file "
                                        r"\(20008 bytes\): shipping the new file is smaller")
        # Each number where the language puts it; -q silences warnings.
        english = re.search(r"(\d+) of the (\d+) bytes after offset (\d+) differ", result.stderr).groups()
        chinese = self.tool("diff", self.path("old.bin"), self.path("new.bin"), env={"LC_ALL": "zh_CN.UTF-8"})
        self.assertIn("偏移 %s 之后的 %s 字节中有 %s 字节不同" % (english[2], english[1], english[0]), chinese.stderr)
        silent = self.tool("diff", self.path("old.bin"), self.path("new.bin"), "-q", "-o", self.path("d.toml"))
        self.assertEqual((silent.returncode, silent.stderr), (0, ""))

    def test_package_texts_cannot_drive_the_terminal(self):
        self.assertEqual(self.build('caption = "red \\u001b[31m text"\nabout = "bell \\u0007, tab\\tend"\n'
                                    '[[target]]\nfile_name = "t\\u001b]0;title\\u0007.bin"\n[[target.entry]]\nkind = "write_at"\n'
                                    'offset = 0\ndata = "41"\n').returncode, 0)
        shown = self.tool("inspect", self.path("patch.exe")).stdout
        for control in ("\x1b", "\x07", "\t"):
            self.assertNotIn(control, shown)
        self.assertIn("t\\x1B]0;title\\x07.bin", shown)
        self.assertIn("red \\x1B[31m text", shown)
        self.assertIn("bell \\x07, tab\\tend", shown)



def code_bytes():
    """Real x86 code: the .text section of the runtime this tree builds."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "dist", "quillbrand-runtime.exe"), "rb") as f:
        image = f.read()
    pe = int.from_bytes(image[0x3C:0x40], "little")
    sections = int.from_bytes(image[pe + 6:pe + 8], "little")
    table = pe + 24 + int.from_bytes(image[pe + 20:pe + 22], "little")
    for k in range(sections):
        entry = image[table + 40 * k:table + 40 * (k + 1)]
        if entry[:5] == b".text":
            size = int.from_bytes(entry[16:20], "little")
            start = int.from_bytes(entry[20:24], "little")
            return image[start:start + size]
    raise AssertionError("no .text section")


class Portable(ToolTest):
    """diff --portable on real code: entries found by content in other builds."""

    def setUp(self):
        super().setUp()
        self.code = code_bytes()[:0x6000]

    def patch(self, original, changes):
        patched = bytearray(original)
        for at, data in changes:
            patched[at:at + len(data)] = data
        return bytes(patched)

    def derive(self, original, patched, others=()):
        self.write("o.bin", original)
        self.write("p.bin", patched)
        also = []
        for k, other in enumerate(others):
            also += ["--also", self.write("also%d.bin" % k, other)]
        result = self.tool("diff", self.path("o.bin"), self.path("p.bin"), "--portable", *also,
                           "-o", self.path("port.toml"), "--build", self.path("port.exe"), "--runtime", self.runtime)
        return result

    def entries(self):
        inspected = json.loads(self.tool("inspect", "--json", self.path("port.exe")).stdout)
        return inspected["target"][0]

    def apply(self, name, content, *extra):
        self.write(name, content)
        return self.tool("apply", self.path("port.exe"), self.path(name), "--no-backup", *extra)

    def test_entries_found_by_content_in_other_builds(self):
        code = self.code
        change = (0x2000, b"\x90\x90")
        inserted = code[:0x1000] + code[0x5000:0x5000 + 300] + code[0x1000:]
        # Addresses relocated on both sides of the change: no window of the
        # change avoids them, so the pattern needs wildcards.
        relocated = bytearray(inserted)
        relocated[0x2000 + 300 - 4:0x2000 + 300] = b"\x11\x22\x33\x44"
        relocated[0x2000 + 300 + 4:0x2000 + 300 + 8] = b"\x55\x66\x77\x88"
        twice = bytearray(code)
        twice[0x4000:0x4040] = code[0x2000 - 0x20:0x2000 + 0x20]
        twice = bytes(twice)
        last = len(code) - 1
        rows = [
            # (what, original, changes, other builds, kinds wanted, test of the pattern)
            ("shifted by an insertion before it", code, [change], [inserted], ["replace_first"], None),
            ("a relocated address in the context", code, [change], [bytes(relocated)], ["replace_first_wildcard"], None),
            ("the same code twice: the context grows past it", twice, [change], [], ["replace_first"],
             lambda pattern: len(pattern.split()) > 0x20),
            ("the first and the last byte", code, [(0, b"\xCC"), (last, b"\xCC")], [inserted],
             ["replace_first", "replace_first"], None),
            ("two changes closer than their context are one entry", code, [(0x2000, b"\x90"), (0x2006, b"\x90")],
             [inserted], ["replace_first"], None),
        ]
        for what, original, changes, others, kinds, check in rows:
            with self.subTest(what):
                patched = self.patch(original, changes)
                derived = self.derive(original, patched, others)
                self.assertEqual(derived.returncode, 0, derived.stderr)
                target = self.entries()
                self.assertEqual([entry["kind"] for entry in target["entry"]], kinds)
                self.assertFalse(target["check_size"] or target["check_crc"])
                if check:
                    self.assertTrue(check(target["entry"][0]["pattern"]), target["entry"][0])
                # The original becomes the patched file; each other build gets
                # the same bytes where its code now is.
                self.assertEqual(self.apply("t.bin", original).returncode, 0)
                self.assertEqual(self.read("t.bin"), patched)
                for other in others:
                    shift = len(other) - len(original)
                    expected = bytearray(other)
                    for at, data in changes:
                        where = at + (shift if at >= 0x1000 else 0)
                        expected[where:where + len(data)] = data
                    applied = self.apply("u.bin", other, "-v")
                    self.assertEqual(applied.returncode, 0, applied.stderr)
                    self.assertEqual(self.read("u.bin"), bytes(expected))
                    self.assertIn("found by content", derived.stdout)
                # Once patched, it is patched.
                again = self.apply("t.bin", patched)
                self.assertEqual(again.returncode, 0)
                self.assertIn("already patched", again.stdout)

    def test_a_change_that_cannot_be_unique_stays_at_its_offset(self):
        original = self.code[:0x1000] + bytes(0x1000) + self.code[0x1000:0x2000]
        patched = self.patch(original, [(0x1800, b"\x01"), (0x2800, b"\x90")])
        derived = self.derive(original, patched)
        self.assertEqual(derived.returncode, 0, derived.stderr)
        self.assertIn("the change at offset %d gets no pattern that is unique" % 0x1800, derived.stderr)
        target = self.entries()
        self.assertEqual([entry["kind"] for entry in target["entry"]], ["write_at", "replace_first"])
        self.assertTrue(target["check_size"])  # that entry holds for this build only
        self.assertEqual(self.apply("t.bin", original).returncode, 0)
        self.assertEqual(self.read("t.bin"), patched)

    def test_an_entry_not_found_writes_nothing(self):
        code = self.code
        relocated = bytearray(code)
        relocated[0x2000 - 4:0x2000] = b"\x11\x22\x33\x44"
        relocated[0x2000 + 4:0x2000 + 8] = b"\x55\x66\x77\x88"
        patched = self.patch(code, [(0x2000, b"\x90\x90"), (0x3000, bytes([code[0x3000] ^ 0xFF]))])
        derived = self.derive(code, patched, [bytes(relocated)])
        self.assertEqual(derived.returncode, 0, derived.stderr)
        self.assertIn("its pattern needs wildcards", derived.stderr)
        entry = self.entries()["entry"][0]
        self.assertEqual(entry["kind"], "replace_first_wildcard")
        # Another build where that wildcard pattern lies across one of the
        # patch program's 1024-byte blocks: the entry is not found there.
        length = len(entry["pattern"].split())
        start = 0x2000 - next(k for k, byte in enumerate(entry["data"].split()) if byte != "3F")  # "?": kept
        shift = (1024 - (start - entry["offset"]) % 1024) - length // 2
        straddling = code[:0x100] + code[0x5000:0x5000 + shift] + code[0x100:]
        self.assertGreater((start + shift - entry["offset"]) % 1024 + length, 1024)
        applied = self.apply("s.bin", straddling)
        self.assertEqual(applied.returncode, 1)
        self.assertIn("entry 0 (replace_first_wildcard): pattern not found", applied.stderr)
        self.assertIn("nothing was written", applied.stderr)
        self.assertEqual(self.read("s.bin"), straddling)
        self.assertFalse(os.path.exists(self.path("s.bin.journal")))
        # --partial applies what is found.
        partial = self.apply("s.bin", straddling, "--partial")
        self.assertEqual(partial.returncode, 0, partial.stderr)
        self.assertNotEqual(self.read("s.bin"), straddling)

    def test_a_build_without_the_code_keeps_the_change_at_its_offset(self):
        # The other build holds other bytes where the fix is made: no pattern
        # would be the same code there, so the entry stays at its offset.
        other = bytearray(self.code)
        other[0x2000:0x2002] = b"\xC3\xC3"
        patched = self.patch(self.code, [(0x2000, b"\x90\x90")])
        derived = self.derive(self.code, patched, [bytes(other)])
        self.assertEqual(derived.returncode, 0, derived.stderr)
        self.assertIn("the code the change at offset %d is made to is not in %s" % (0x2000, self.path("also0.bin")),
                      derived.stderr)
        target = self.entries()
        self.assertEqual([entry["kind"] for entry in target["entry"]], ["write_at"])
        self.assertTrue(target["check_size"])

    def test_hard_cases_an_adversary_found(self):
        code = self.code
        # One change copies the bytes around another: the later entry's
        # pattern must not be found first in what the earlier one wrote.
        copied = self.patch(code, [(0x1000, code[0x3FFC:0x400C]), (0x4000, bytes([code[0x4000] ^ 0xFF]))])
        self.assertEqual(self.derive(code, copied).returncode, 0)
        self.assertEqual(self.apply("t.bin", code).returncode, 0)
        self.assertEqual(self.read("t.bin"), copied)
        # A build cut short before one change's code: that change stays at
        # its offset, the rest is proven on the cut build.
        patched = self.patch(code, [(0x1000, b"\x90"), (0x5000, b"\x90")])
        derived = self.derive(code, patched, [code[:0x3000]])
        self.assertEqual(derived.returncode, 0, derived.stderr)
        self.assertRegex(derived.stderr, r"the change at offset %d .*: it stays a write_at entry" % 0x5000)
        # Applied twice: the second time it is already patched, the change
        # kept at its offset included.
        self.assertEqual(self.apply("t.bin", code).returncode, 0)
        again = self.apply("t.bin", self.read("t.bin"))
        self.assertEqual((again.returncode, "already patched" in again.stdout), (0, True), again.stderr)
        # A fix that writes the byte 2A with a wildcard pattern: found patched
        # afterwards (2A is "any run" in that kind's patterns).
        other = bytearray(code)
        other[0x2000 - 4:0x2000] = b"\x11\x22\x33\x44"
        other[0x2000 + 2:0x2000 + 6] = b"\x55\x66\x77\x88"
        star = self.patch(code, [(0x2000, b"\x2A")])
        self.assertEqual(self.derive(code, star, [bytes(other)]).returncode, 0)
        self.assertEqual(self.entries()["entry"][0]["kind"], "replace_first_wildcard")
        self.assertEqual(self.apply("t.bin", code).returncode, 0)
        again = self.apply("t.bin", star)
        self.assertEqual((again.returncode, "already patched" in again.stdout), (0, True), again.stderr)
        # The outputs may not overwrite an --also build.
        self.write("also.bin", code)
        refused = self.tool("diff", self.path("o.bin"), self.path("p.bin"), "--portable", "--also", self.path("also.bin"),
                            "-o", self.path("also.bin"))
        self.assertEqual(refused.returncode, 2)
        self.assertEqual(self.read("also.bin"), code)

    def test_portable_needs_files_of_one_size(self):
        result = self.derive(self.code, self.code + b"\x00")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--portable needs two files of one size", result.stderr)
        self.assertEqual(self.tool("diff", self.path("o.bin"), self.path("p.bin"), "--also", self.path("o.bin")).returncode, 2)


class Installation(ToolTest):
    def test_installed_tool_builds_without_naming_the_runtime(self):
        build_dir = os.environ.get("QB_BUILD_DIR")
        if not build_dir:
            self.skipTest("QB_BUILD_DIR names no build folder to install from")
        prefix = self.path("prefix")
        install = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], capture_output=True, text=True)
        self.assertEqual(install.returncode, 0, install.stderr)
        runtime = os.path.join(prefix, "share", "quillbrand", "quillbrand-runtime.exe")
        if not os.path.exists(runtime):
            self.skipTest("the Windows runtime was not built, so it was not installed")
        for installed in ("share/man/man1/quillbrand.1", "share/bash-completion/completions/quillbrand"):
            self.assertTrue(os.path.exists(os.path.join(prefix, installed)), installed)
        description = self.write("p.toml", '[[target]]\nfile_name = "t.bin"\n')
        tool = os.path.join(prefix, "bin", "quillbrand")
        result = subprocess.run([tool, "build", description, "-o", self.path("p.exe")], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(runtime, "rb") as f:
            self.assertTrue(self.read("p.exe").startswith(f.read() + MARKER))
        completion = subprocess.run(["bash", "-n", os.path.join(prefix, "share/bash-completion/completions/quillbrand")])
        self.assertEqual(completion.returncode, 0)



class Folders(ToolTest):
    """Folder patches: one target per changed file, applied whole or not at all."""

    def make_tree(self, root, files):
        for name, data in files.items():
            path = os.path.join(self.path(root), *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def read_tree(self, root):
        found = {}
        for folder, _, names in os.walk(self.path(root)):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, self.path(root)).replace(os.sep, "/")] = f.read()
        return found

    def test_folder_diffs(self):
        same = os.urandom(3000)
        rows = [
            ("changed files in subfolders, an unchanged file, a file only in one folder",
             {"game.exe": b"MZ version 1.00" + same, "data/levels.pak": b"LEVELS A", "数据/存档.dat": b"old save",
              "readme.txt": same, "old-only.txt": b"gone"},
             {"game.exe": b"MZ version 1.01" + same, "data/levels.pak": b"LEVELS B", "数据/存档.dat": b"new save",
              "readme.txt": same, "new-only.txt": b"new"},
             0, ["data\\levels.pak", "game.exe", "数据\\存档.dat"],
             ["new-only.txt is only in", "a byte patch cannot create a file", "old-only.txt is only in",
              "a byte patch cannot delete a file"]),
            ("17 changed files",
             dict(("f%02d.bin" % k, b"old %d" % k) for k in range(17)),
             dict(("f%02d.bin" % k, b"new %d" % k) for k in range(17)),
             2, None, ["17 files changed; a patch program holds at most 16:", "  f16.bin"]),
            ("a name outside code page 936",
             {"ok.bin": b"a", "😀.bin": b"b"}, {"ok.bin": b"A", "😀.bin": b"B"},
             2, None, ["cannot be stored in code page 936", "  😀.bin"]),
        ]
        for what, old, new, code, names, messages in rows:
            with self.subTest(what):
                for root in ("old", "new"):
                    shutil.rmtree(self.path(root), ignore_errors=True)
                self.make_tree("old", old)
                self.make_tree("new", new)
                result = self.tool("diff", self.path("old"), self.path("new"), "--build", self.path("folder.exe"),
                                   "--runtime", self.runtime, "--caption", "整套补丁")
                self.assertEqual(result.returncode, code, result.stderr)
                for message in messages:
                    self.assertIn(message, result.stderr + result.stdout)
                if code:
                    continue
                info = json.loads(self.tool("inspect", self.path("folder.exe"), "--json").stdout)
                self.assertEqual(sorted(t["file_name"] for t in info["target"]), names)
                self.assertEqual(info["caption"], "整套补丁")
                applied = self.tool("apply", self.path("folder.exe"), self.path("old"))
                self.assertEqual(applied.returncode, 0, applied.stderr)
                self.assertEqual(len(applied.stdout.strip().splitlines()), 3)  # one line per target
                tree = self.read_tree("old")
                for name in new:
                    if name in old:
                        self.assertEqual(tree[name], new[name], name)
                again = self.tool("apply", self.path("folder.exe"), self.path("old"), "--no-backup")
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(again.stdout.count("already patched"), 3)

    def test_a_folder_apply_that_fails_on_its_third_target_leaves_the_first_two_as_they_were(self):
        old = {"a.bin": b"first old", "b/b.bin": b"second old", "c.bin": b"third old"}
        new = {"a.bin": b"first new", "b/b.bin": b"second new", "c.bin": b"third new"}
        self.make_tree("old", old)
        self.make_tree("new", new)
        result = self.tool("diff", self.path("old"), self.path("new"), "--build", self.path("folder.exe"),
                           "--runtime", self.runtime)
        self.assertEqual(result.returncode, 0, result.stderr)
        # The third target has a .bak already, so --require-backup makes it
        # fail after the first two are patched.
        with open(self.path("old/c.bin.bak"), "wb") as f:
            f.write(b"an older backup")
        failed = self.tool("apply", self.path("folder.exe"), self.path("old"), "--require-backup")
        self.assertEqual(failed.returncode, 1, failed.stdout + failed.stderr)
        self.assertIn("the folder was left as it was", failed.stderr)
        tree = self.read_tree("old")
        self.assertEqual(tree, dict(old, **{"c.bin.bak": b"an older backup"}))
        # A check that fails writes nothing at all.
        os.remove(self.path("old/c.bin.bak"))
        with open(self.path("old/c.bin"), "wb") as f:
            f.write(b"something else")
        refused = self.tool("apply", self.path("folder.exe"), self.path("old"))
        self.assertEqual(refused.returncode, 1)
        self.assertIn("a target failed its checks; nothing was written", refused.stderr)
        self.assertEqual(self.read_tree("old"), dict(old, **{"c.bin": b"something else"}))

    def test_an_undone_folder_apply_puts_each_file_back_in_place(self):
        # The first file has another name (a hard link outside the folder)
        # and the set-user bit: undone, the same file gets its bytes back,
        # so every name shows them, and it keeps its owner and mode.
        old = {"a.bin": b"first old", "c.bin": b"third old"}
        self.make_tree("old", old)
        self.make_tree("new", {"a.bin": b"first new", "c.bin": b"third new"})
        self.assertEqual(self.tool("diff", self.path("old"), self.path("new"), "--build", self.path("folder.exe"),
                                   "--runtime", self.runtime).returncode, 0)
        os.link(self.path("old/a.bin"), self.path("elsewhere.bin"))
        os.chmod(self.path("old/a.bin"), 0o4750)
        before = os.stat(self.path("old/a.bin"))
        self.write("old/c.bin.bak", b"an older backup")
        failed = self.tool("apply", self.path("folder.exe"), self.path("old"), "--require-backup")
        self.assertEqual(failed.returncode, 1)
        after = os.stat(self.path("old/a.bin"))
        self.assertEqual((after.st_ino, after.st_mode, after.st_uid), (before.st_ino, before.st_mode, before.st_uid))
        self.assertEqual(self.read("elsewhere.bin"), b"first old")
        self.assertEqual(self.read_tree("old"), dict(old, **{"c.bin.bak": b"an older backup"}))

    def test_a_folder_is_restored_whole_or_not_at_all(self):
        old = {"a.bin": b"first old", "b.bin": b"second old"}
        self.make_tree("old", old)
        self.make_tree("new", {"a.bin": b"first new", "b.bin": b"second new"})
        self.assertEqual(self.tool("diff", self.path("old"), self.path("new"), "--build", self.path("folder.exe"),
                                   "--runtime", self.runtime).returncode, 0)
        self.assertEqual(self.tool("apply", self.path("folder.exe"), self.path("old")).returncode, 0)
        self.write("old/b.bin.bak", b"not the backup")
        refused = self.tool("restore", self.path("old"), "--package", self.path("folder.exe"))
        self.assertEqual(refused.returncode, 1)
        self.assertIn("no file of the folder was restored", refused.stderr)
        self.assertEqual(self.read("old/a.bin"), b"first new")  # checked first, so not restored either
        os.remove(self.path("old/b.bin.bak"))
        partly = self.tool("restore", self.path("old"), "--package", self.path("folder.exe"))
        self.assertEqual(partly.returncode, 0, partly.stderr)
        self.assertIn("%s: no backup to restore" % self.path("old/b.bin"), partly.stderr)
        self.assertEqual(self.read("old/a.bin"), b"first old")

    def test_a_folder_and_the_files_in_it_are_targets_by_name(self):
        old = {"a.bin": b"first old", "win/x64/7za.exe": b"second old", "c.bin": b"third old"}
        new = {"a.bin": b"first new", "win/x64/7za.exe": b"second new", "c.bin": b"third new"}
        self.make_tree("new", new)
        self.make_tree("old", old)
        self.assertEqual(self.tool("diff", self.path("old"), self.path("new"), "--build", self.path("folder.exe"),
                                   "--runtime", self.runtime).returncode, 0)
        names = [t["file_name"] for t in json.loads(self.tool("inspect", self.path("folder.exe"), "--json").stdout)["target"]]
        second = names.index("win\\x64\\7za.exe")
        # --target with a folder: only that target.
        result = self.tool("apply", self.path("folder.exe"), self.path("old"), "--target", str(second))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual({n: d for n, d in self.read_tree("old").items() if not n.endswith(".bak")},
                         dict(old, **{"win/x64/7za.exe": b"second new"}))
        # A file inside: its target found by its path, without --target.
        result = self.tool("apply", self.path("folder.exe"), self.path("old/c.bin"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("old/c.bin"), b"third new")
        # Restored by its path, then the folder whole.
        result = self.tool("restore", self.path("old/win/x64/7za.exe"), "--package", self.path("folder.exe"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("old/win/x64/7za.exe"), b"second old")
        result = self.tool("restore", self.path("old"), "--package", self.path("folder.exe"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read_tree("old"), old)

    def test_names_that_lead_out_of_the_folder_are_refused(self):
        self.make_tree("game", {"inside.bin": b"inside", "sub/x.bin": b"x"})
        self.write("victim.bin", b"victim")
        os.makedirs(self.path("elsewhere"))
        self.write("elsewhere/x.bin", b"elsewhere")
        names = ["..\\victim.bin", "sub\\..\\..\\victim.bin", "/etc/victim.bin", "C:\\victim.bin", "\\victim.bin"]
        if not UNDER_WINE:  # the Windows build compares full paths; it does not follow links
            os.symlink(self.path("elsewhere"), self.path("game/link"))
            names.append("link\\x.bin")
        for name in names:
            with self.subTest(name):
                toml = ('[[target]]\nfile_name = "inside.bin"\n[[target.entry]]\nkind = "write_at"\noffset = 0\n'
                        'data_text = "I"\n[[target]]\nfile_name = "%s"\n[[target.entry]]\nkind = "write_at"\n'
                        'offset = 0\ndata_text = "V"\n') % name.replace("\\", "\\\\")
                self.assertEqual(self.build(toml).returncode, 0)
                result = self.tool("apply", self.path("patch.exe"), self.path("game"))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn('target "%s": the name leads out of the folder' % name, result.stderr)
                self.assertEqual(self.read("victim.bin"), b"victim")
                self.assertEqual(self.read("elsewhere/x.bin"), b"elsewhere")
                self.assertEqual(self.read("game/inside.bin"), b"inside")

    @unittest.skipIf(UNDER_WINE, "Unix links")
    def test_a_journal_is_never_followed_out_of_the_folder(self):
        # A folder from elsewhere with a link to a file outside and a journal
        # for that link: neither recover nor apply writes through it.
        self.write("victim.bin", b"victim bytes")
        self.make_tree("game", {"a.bin": b"aaaa"})
        os.symlink(self.path("victim.bin"), self.path("game/link.bin"))
        self.assertEqual(self.build('[[target]]\nfile_name = "a.bin"\n[[target.entry]]\nkind = "write_at"\n'
                                    'offset = 0\ndata_text = "A"\n').returncode, 0)
        # (Its content does not matter: it is not even read. Read, this one
        # would count as torn and be removed.)
        with open(self.path("game/link.bin.journal"), "wb") as f:
            f.write(b"QBJRNL1\n" + b"\0" * 280)
        for command in (("recover", self.path("game")), ("apply", self.path("patch.exe"), self.path("game"))):
            result = self.tool(*command)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("link.bin: leads out of the folder", result.stderr)
            self.assertEqual(self.read("victim.bin"), b"victim bytes")
            self.assertTrue(os.path.exists(self.path("game/link.bin.journal")))

    def test_a_damaged_package_is_applied_by_no_command(self):
        self.make_tree("game", {"a.bin": b"aaaa", "b.bin": b"bbbb"})
        toml = "".join('[[target]]\nfile_name = "%s"\n[[target.entry]]\nkind = "write_at"\noffset = 0\n'
                       'data_text = "X"\n' % name for name in ("a.bin", "b.bin"))
        self.assertEqual(self.build(toml).returncode, 0)
        self.write("cut.exe", self.read("patch.exe")[:-3])  # cut inside the last target
        for command in (("apply", self.path("cut.exe"), self.path("game")),
                        ("apply", self.path("cut.exe"), self.path("game/a.bin")),
                        ("apply", self.path("cut.exe"), self.path("game/a.bin"), "--dry-run")):
            with self.subTest(command):
                result = self.tool(*command)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn("the package is damaged (the payload declares 2 targets and ends early: 1 complete)",
                              result.stderr)
                self.assertEqual(self.read_tree("game"), {"a.bin": b"aaaa", "b.bin": b"bbbb"})

    def test_an_interrupted_folder_apply_is_put_back_whole(self):
        rng = random.Random(3)
        old = {"a.bin": rng.randbytes(12 << 20), "b/b.bin": rng.randbytes(12 << 20), "c.bin": rng.randbytes(12 << 20)}
        new = {}
        for name, data in old.items():
            changed = bytearray(data)
            for k in range(200):
                at = k * (len(data) // 200)
                changed[at:at + 512] = rng.randbytes(512)
            new[name] = bytes(changed)
        self.make_tree("new", new)
        self.make_tree("old", old)
        result = self.tool("diff", self.path("old"), self.path("new"), "--build", self.path("folder.exe"),
                           "--runtime", self.runtime)
        self.assertEqual(result.returncode, 0, result.stderr)
        whole_states = 0
        for delay in (0.1, 0.3, 0.6, 1.0):
            with self.subTest(delay=delay):
                shutil.rmtree(self.path("old"))
                self.make_tree("old", old)
                run = subprocess.Popen([TOOL, "apply", self.path("folder.exe"), self.path("old")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(delay * (4 if UNDER_WINE else 1))
                run.kill()
                run.wait()
                recovered = self.tool("recover", self.path("old"))
                self.assertEqual(recovered.returncode, 0, recovered.stdout + recovered.stderr)
                tree = self.read_tree("old")
                files = {name: data for name, data in tree.items() if not name.endswith(".bak")}
                # Nothing but the files and their backups: no copy, journal or partial file left.
                self.assertEqual(sorted(files), sorted(old))
                self.assertTrue(files == old or files == new, "recover left the folder neither old nor new")
                whole_states += files == new
                for name, data in tree.items():
                    if name.endswith(".bak"):
                        self.assertTrue(data == old[name[:-4]], name)
                again = self.tool("apply", self.path("folder.exe"), self.path("old"))
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertEqual({n: d for n, d in self.read_tree("old").items() if not n.endswith(".bak")}, new)

    def test_chinese_names_and_a_long_path(self):
        deep = "/".join("很长的文件夹名字-%02d-%s" % (k, "x" * 30) for k in range(8))
        old = {deep + "/游戏.exe": b"MZ old bytes here"}
        new = {deep + "/游戏.exe": b"MZ new bytes here"}
        self.make_tree("旧版", old)
        self.make_tree("新版", new)
        target = os.path.join(self.path("旧版"), *deep.split("/"), "游戏.exe")
        self.assertGreater(len(target), 300)
        result = self.tool("diff", self.path("旧版"), self.path("新版"), "--build", self.path("中文.exe"),
                           "--runtime", self.runtime)
        self.assertEqual(result.returncode, 2, result.stderr)  # its name inside the folder is over 255 bytes
        self.assertIn("longer than 255 bytes", result.stderr)
        # A file patch on the same long path works.
        single = self.tool("diff", target, os.path.join(self.path("新版"), *deep.split("/"), "游戏.exe"),
                           "--build", self.path("中文.exe"), "--runtime", self.runtime)
        self.assertEqual(single.returncode, 0, single.stderr)
        applied = self.tool("apply", self.path("中文.exe"), target)
        self.assertEqual(applied.returncode, 0, applied.stderr)
        self.assertIn(target, applied.stdout)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"MZ new bytes here")
        self.assertTrue(os.path.exists(target + ".bak"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
