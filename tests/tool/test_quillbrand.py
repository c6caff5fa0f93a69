"""The quillbrand tool from the command line: build, inspect, diff, apply."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zlib

TOOL = os.environ.get("QUILLBRAND") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "native",
                                                    "quillbrand")
MARKER = b"@._P-DATA_.@"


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

    def tool(self, *args):
        return subprocess.run([TOOL] + list(args), capture_output=True, text=True)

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
data_text = "X?Z"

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
                self.assertEqual(got["scrambled"], scrambled == "true")
                self.assertEqual(got["reservedByte"], 9)
                self.assertEqual((got["caption"], got["title"], got["description"], got["about"]),
                                 ("补丁 caption", "标题", "说明\r\n第二行", "关于"))
                self.assertEqual(got["link1"], {"caption": "主页", "target": "http://example.org"})
                self.assertEqual(got["link2"], {"caption": "文档", "target": "readme.txt"})
                self.assertEqual((got["damaged"], got["trailingBytes"]), (False, 0))
                first, second = got["targets"]
                self.assertEqual(first["fileName"], "game.exe")
                self.assertEqual((first["expectedSize"], first["expectedCrc"]), (1234, 0xCBF43926))
                self.assertEqual((first["checkSize"], first["checkCrc"], first["hasDate"]), (True, False, True))
                self.assertEqual((first["sizeText"], first["dateText"], first["fileFilter"]),
                                 ("1234 字节", "2026-12-11", "程序|*.exe"))
                self.assertEqual((first["reservedFlag"], first["reservedText"]), (3, "r"))
                self.assertEqual(first["entries"], [
                    {"kind": 0, "kindName": "write_at", "offset": 16, "data": "41 42"},
                    {"kind": 4, "kindName": "replace_all_wildcard", "offset": 4, "data": "58 3F 5A",
                     "pattern": "48 8B 3F 05"},
                    {"kind": 5, "kindName": "truncate_at", "offset": 1000, "data": "", "pattern": ""},
                ])
                self.assertEqual(second["fileName"], '"数据文件"')
                self.assertEqual(second["entries"], [])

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
                for entry in info["targets"][0]["entries"]:
                    self.assertLessEqual(len(entry["data"].split()), 255)
                self.assertEqual(info["targets"][0]["expectedCrc"], zlib.crc32(base))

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
        for target in (fifo, self.folder, "/dev/zero"):
            for extra in ((), ("--dry-run",)):
                with self.subTest(target=target, extra=extra):
                    result = subprocess.run([TOOL, "apply", self.path("patch.exe"), target] + list(extra),
                                            capture_output=True, text=True, timeout=20)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn("not a regular file", result.stderr)
        self.assertFalse(os.path.exists(self.folder + ".bak"))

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
        self.assertEqual(os.listdir(tmp), [])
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
        disk = self.path("disk")
        os.mkdir(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk],
                          capture_output=True).returncode != 0:
            self.skipTest("mounting a small file system is not allowed here")
        try:
            self.assertEqual(self.build(self.UNCHECKED).returncode, 0)
            target = os.path.join(disk, "t.bin")
            with open(target, "wb") as f:
                f.write(b"o" * 8000)
            filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT)
            try:
                while os.write(filler, b"f" * 4096) == 4096:
                    pass
            except OSError:
                pass
            os.close(filler)
            result = self.tool("apply", self.path("patch.exe"), target, "--no-backup")
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("no room left on the disk; the file was left as it was", result.stderr)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"o" * 8000)
            self.assertEqual(sorted(os.listdir(disk)), ["filler", "t.bin"])
            # With a backup wanted and no room for it: said, and --require-backup refuses.
            os.truncate(os.path.join(disk, "filler"), os.path.getsize(os.path.join(disk, "filler")) - 4096)
            refused = self.tool("apply", self.path("patch.exe"), target, "--require-backup")
            self.assertEqual(refused.returncode, 1, refused.stderr)
            self.assertIn("a backup was required and none was made", refused.stderr)
        finally:
            subprocess.run(["umount", disk])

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
