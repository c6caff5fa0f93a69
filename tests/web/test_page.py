"""The page in a real browser (headless Chromium driven by Selenium): the
files go into its inputs, and what it offers for download must be what the
native tool makes of the same inputs, byte for byte."""
import functools
import hashlib
import http.server
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PAGE = os.environ.get("QB_WEB_DIR") or os.path.join(ROOT, "dist", "web")
TOOL = os.environ.get("QUILLBRAND") or os.path.join(ROOT, "dist", "quillbrand")
RUNTIME = os.path.join(ROOT, "dist", "quillbrand-runtime.exe")


def patched_by_the_program_under_wine(program, path):
    """The patch program started under Wine on path, through its window:
    whether it reported success and ended with 0."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    import test_patch_program as e2e
    e2e.setUpModule()
    try:
        window = e2e.Window(program)
        window.set_path(e2e.gbk(e2e.session.wine_path(path)))
        window.driver("click 1")
        caption, _ = window.owned(60000)
        window.answer(1)
        code = window.exit_code()
        window.close()
        return caption == e2e.REPORT_CAPTION and code == 0
    finally:
        e2e.tearDownModule()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def setUpModule():
    global server, address
    handler = functools.partial(QuietHandler, directory=PAGE)
    server = socketserver.TCPServer(("127.0.0.1", 0), handler)
    address = "http://127.0.0.1:%d/index.html" % server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()


def tearDownModule():
    server.shutdown()
    server.server_close()


def browser(downloads, language="en-US"):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--lang=" + language):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False,
                                              "intl.accept_languages": language})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class PageTest(unittest.TestCase):
    language = "en-US"
    from_disk = False

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quillbrand-web-")
        self.downloads = os.path.join(self.folder, "downloads")
        os.mkdir(self.downloads)
        self.driver = browser(self.downloads, self.language)
        self.open_page()

    def open_page(self):
        """The page afresh, with no downloads yet."""
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        self.driver.get("file://" + os.path.join(os.path.abspath(PAGE), "index.html") if self.from_disk else address)

    def tearDown(self):
        self.driver.quit()
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return self.path(name)

    def program(self, name, targets):
        """A patch program built by the native tool; targets: (file name,
        original or None for no checks, entries as TOML text)."""
        text = ['caption = "Web test"\ntitle = "A title"\ndescription = "Says what it fixes"\nabout = "About"\n']
        for file_name, original, entries in targets:
            text.append('[[target]]\nfile_name = "%s"\n' % file_name)
            if original is not None:
                text.append("expected_size = %d\nexpected_crc = \"%08X\"\ncheck_size = true\ncheck_crc = true\n"
                            % (len(original), zlib.crc32(original)))
            text.append(entries)
        description = self.write(name + ".toml", "".join(text))
        subprocess.run([TOOL, "build", description, "-o", self.path(name), "--runtime", RUNTIME], check=True,
                       stdout=subprocess.DEVNULL)
        return self.path(name)

    def tool_result(self, program, name, data, target=None):
        """What the native tool makes of data (as the package's target
        given, or the one its name gives): (exit code, bytes)."""
        folder = tempfile.mkdtemp(dir=self.folder)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        given = [] if target is None else ["--target", str(target)]
        code = subprocess.run([TOOL, "apply", program, path, "--no-backup"] + given, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
        with open(path, "rb") as f:
            return code, f.read()

    def apply_in_page(self, program, paths):
        self.driver.find_element(By.ID, "program").send_keys(program)
        self.driver.find_element(By.ID, "targets").send_keys("\n".join(paths))
        WebDriverWait(self.driver, 30).until(lambda d: d.find_element(By.ID, "run").is_enabled())
        self.driver.find_element(By.ID, "run").click()
        WebDriverWait(self.driver, 120).until(lambda d: d.find_elements(By.CSS_SELECTOR, "pre.result"))
        lines = [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "pre.result")]
        links = self.driver.find_elements(By.CSS_SELECTOR, "a.download")
        return lines, links

    def digest(self, link):
        """The SHA-256 of what a download link offers, taken in the page."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0].href).then((r) => r.arrayBuffer()).then((b) => crypto.subtle.digest('SHA-256', b))"
            ".then((d) => done(Array.from(new Uint8Array(d), (x) => x.toString(16).padStart(2, '0')).join('')));", link)

    def download(self, link, name):
        link.click()
        target = os.path.join(self.downloads, name)
        deadline = time.time() + 60
        while time.time() < deadline:
            if os.path.exists(target) and not os.path.exists(target + ".crdownload"):
                with open(target, "rb") as f:
                    return f.read()
            time.sleep(0.1)
        self.fail("no download of " + name)


FIX = ('[[target.entry]]\nkind = "write_at"\noffset = 4\ndata = "50 41 54 43 48"\n'
       '[[target.entry]]\nkind = "replace_all"\noffset = 0\npattern = "44 45 4D 4F"\ndata = "64 65 6D 6F"\n')


# Writes past the end: the file grows, with zeros between (a page that
# builds its download from the changes alone must not lose those bytes).
GROW = ('[[target.entry]]\nkind = "write_at"\noffset = 73006\ndata = "45 4E 44 21 21"\n'
        '[[target.entry]]\nkind = "write_at"\noffset = 80000\ndata = "46 41 52"\n')
# A cut, then a write past the new end.
CUT = ('[[target.entry]]\nkind = "truncate_at"\noffset = 5000\n'
       '[[target.entry]]\nkind = "write_at"\noffset = 6000\ndata = "41 46 54 45 52"\n')


class Apply(PageTest):
    def test_a_fix_gives_the_tools_bytes(self):
        original = os.urandom(3000) + b"DEMO" + os.urandom(70000) + b"DEMO"
        for name, entries in (("fix", FIX), ("grow", GROW), ("cut", CUT)):
            with self.subTest(name):
                self.open_page()
                program = self.program(name + ".exe", [("game.bin", original, entries)])
                target = self.write("game.bin", original)
                lines, links = self.apply_in_page(program, [target])
                self.assertEqual(len(links), 1, lines)
                code, expected = self.tool_result(program, "game.bin", original)
                self.assertEqual(code, 0)
                got = self.download(links[0], "game.bin")
                self.assertTrue(got == expected, "the page's file differs from the tool's")
                # The page shows the package: its caption and target.
                self.assertIn("Web test", self.driver.find_element(By.ID, "package").text)
                self.assertIn("game.bin", self.driver.find_element(By.ID, "target-table").text)

    def test_a_wrong_version_says_both_values_and_offers_nothing(self):
        original = b"the right version " * 100
        program = self.program("fix.exe", [("game.bin", original, FIX)])
        other = self.write("game.bin", b"another version!! " * 100)
        lines, links = self.apply_in_page(program, [other])
        self.assertEqual(links, [])
        self.assertIn("%08X" % zlib.crc32(original), lines[0])
        self.assertIn("%08X" % zlib.crc32(b"another version!! " * 100), lines[0])

    def test_already_patched_is_said(self):
        original = b"MZ" + b"x" * 500 + b"DEMO" + b"y" * 500
        program = self.program("fix.exe", [("game.bin", original, FIX)])
        _, patched = self.tool_result(program, "game.bin", original)
        lines, links = self.apply_in_page(program, [self.write("game.bin", patched)])
        self.assertEqual(links, [])
        self.assertIn("already patched", lines[0])

    def test_two_targets_each_matched_by_name(self):
        first, second = b"first file DEMO " * 40, b"second DEMO file " * 40
        program = self.program("two.exe", [("a.dat", first, FIX), ("b.dat", second, FIX)])
        paths = [self.write("b.dat", second), self.write("a.dat", first)]
        lines, links = self.apply_in_page(program, paths)
        self.assertEqual(len(links), 2, lines)
        for link in links:
            name = link.get_attribute("download")
            data = first if name == "a.dat" else second
            self.assertTrue(self.download(link, name) == self.tool_result(program, name, data)[1], name)

    def test_a_folders_files_are_matched_by_path_and_by_choice(self):
        x, y, save, z = b"x game DEMO " * 50, b"y game DEMO " * 60, b"save DEMO data " * 30, b"z DEMO " * 9
        program = self.program("four.exe", [("x\\\\game.bin", x, FIX), ("y\\\\game.bin", y, FIX),
                                            ('\\"the save (save.dat)\\"', save, FIX), (".\\\\z.bin", z, FIX)])
        files = (("x/game.bin", x), ("y/game.bin", y), ("save.dat", save), ("z.bin", z))
        for name, data in files:
            os.makedirs(os.path.dirname(self.path("root/" + name)), exist_ok=True)
            self.write("root/" + name, data)
        self.driver.find_element(By.ID, "program").send_keys(program)
        self.driver.find_element(By.ID, "folder").send_keys(self.path("root"))
        WebDriverWait(self.driver, 30).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "select.file-choice")) == 4)
        choices = lambda: [Select(e) for e in self.driver.find_elements(By.CSS_SELECTOR, "select.file-choice")]
        chosen = lambda: [c.first_selected_option.text for c in choices()]
        self.assertEqual(chosen(), ["root/x/game.bin", "root/y/game.bin", "(none given)", "root/z.bin"])
        # A described name names no file: the user picks it. A file goes to
        # one target: given to another, the first gives it up.
        choices()[2].select_by_visible_text("root/z.bin")
        self.assertEqual(chosen(), ["root/x/game.bin", "root/y/game.bin", "root/z.bin", "(none given)"])
        choices()[2].select_by_visible_text("root/save.dat")
        choices()[3].select_by_visible_text("root/z.bin")
        self.assertEqual(chosen(), ["root/x/game.bin", "root/y/game.bin", "root/save.dat", "root/z.bin"])
        self.driver.find_element(By.ID, "run").click()
        WebDriverWait(self.driver, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "pre.result"))
        links = self.driver.find_elements(By.CSS_SELECTOR, "a.download")
        self.assertEqual(len(links), 4)
        for index, (link, (name, data)) in enumerate(zip(links, files)):
            code, patched = self.tool_result(program, os.path.basename(name), data, index)
            self.assertEqual(code, 0)
            expected = hashlib.sha256(patched).hexdigest()
            self.assertEqual(self.digest(link), expected, name)

    def test_a_file_gone_since_it_was_chosen_is_said(self):
        # (No checks: nothing else would ask for the file's size before the run.)
        original = b"x" * 3000 + b"DEMO"
        program = self.program("fix.exe", [("game.bin", None, FIX)])
        path = self.write("game.bin", original)
        self.driver.find_element(By.ID, "program").send_keys(program)
        self.driver.find_element(By.ID, "targets").send_keys(path)
        WebDriverWait(self.driver, 30).until(lambda d: d.find_element(By.ID, "run").is_enabled())
        os.remove(path)
        self.driver.find_element(By.ID, "run").click()
        WebDriverWait(self.driver, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "pre.result"))
        self.assertIn("game.bin: cannot be read:", self.driver.find_element(By.CSS_SELECTOR, "pre.result").text)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "a.download"), [])

    def test_one_target_failing_holds_back_every_result(self):
        first, second = b"first file DEMO " * 40, b"second DEMO file " * 40
        program = self.program("two.exe", [("a.dat", first, FIX), ("b.dat", second, FIX)])
        lines, links = self.apply_in_page(program, [self.write("a.dat", first), self.write("b.dat", b"wrong")])
        self.assertEqual(links, [])
        self.assertTrue(self.driver.find_elements(By.ID, "not-all"))


class LargeTarget(PageTest):
    def test_a_512_mib_target_is_patched_without_the_tab_dying(self):
        size = 512 << 20
        path = self.path("big.bin")
        with open(path, "wb") as f:
            for k in range(size >> 24):
                block = bytearray(os.urandom(1 << 24))
                block[4096:4100] = b"DEMO"
                f.write(block)
        with open(path, "rb") as f:
            crc = 0
            for chunk in iter(lambda: f.read(1 << 24), b""):
                crc = zlib.crc32(chunk, crc)
        text = ('[[target]]\nfile_name = "big.bin"\nexpected_size = %d\nexpected_crc = "%08X"\n'
                "check_size = true\ncheck_crc = true\n%s" % (size, crc, FIX))
        description = self.write("big.toml", text)
        program = self.path("big.exe")
        subprocess.run([TOOL, "build", description, "-o", program, "--runtime", RUNTIME], check=True,
                       stdout=subprocess.DEVNULL)
        start = time.perf_counter()
        lines, links = self.apply_in_page(program, [path])
        self.assertEqual(len(links), 1, lines)
        # The bar followed the one read of the file to its end.
        self.assertEqual(self.driver.find_element(By.ID, "bar").get_attribute("value"), "100")
        got = self.download(links[0], "big.bin")
        print("\n  512 MiB in the page: %.1f s, download included" % (time.perf_counter() - start))
        expected_path = self.path("expected.bin")
        shutil.copy(path, expected_path)
        subprocess.run([TOOL, "apply", program, expected_path, "--no-backup", "-q"], check=True)
        with open(expected_path, "rb") as f:
            self.assertTrue(got == f.read(), "the page's 512 MiB file differs from the tool's")

    def test_a_million_changes_come_out_whole(self):
        # Two bytes changed in every 64 over 64 MiB, the file growing past
        # its end too: the download is built from many pieces.
        original = (b"\x01\x02" + os.urandom(62)) * (1 << 20)
        entries = ('[[target.entry]]\nkind = "replace_all"\noffset = 0\npattern = "01 02"\ndata = "03 04"\n'
                   '[[target.entry]]\nkind = "write_at"\noffset = %d\ndata = "45 4E 44"\n' % (len(original) + 5000))
        program = self.program("many.exe", [("many.bin", None, entries)])
        start = time.perf_counter()
        lines, links = self.apply_in_page(program, [self.write("many.bin", original)])
        self.assertEqual(len(links), 1, lines)
        got = self.download(links[0], "many.bin")
        print("\n  a million changes over 64 MiB in the page: %.1f s, download included" % (time.perf_counter() - start))
        code, expected = self.tool_result(program, "many.bin", original)
        self.assertEqual(code, 0)
        self.assertTrue(got == expected, "the page's file differs from the tool's")


class Make(PageTest):
    def make_in_page(self, original, patched, caption):
        self.driver.find_element(By.ID, "original").send_keys(original)
        self.driver.find_element(By.ID, "patched").send_keys(patched)
        self.driver.find_element(By.ID, "caption").send_keys(caption)
        self.driver.find_element(By.ID, "link1-caption").send_keys("Home $& $$")
        self.driver.find_element(By.ID, "link1-target").send_keys("http://example.org/")
        WebDriverWait(self.driver, 30).until(lambda d: d.find_element(By.ID, "build").is_enabled())
        self.driver.find_element(By.ID, "build").click()
        WebDriverWait(self.driver, 120).until(lambda d: d.find_elements(By.ID, "make-report"))
        return self.driver.find_element(By.ID, "make-report").text

    def test_a_program_made_in_the_page_patches_like_the_tools(self):
        before = os.urandom(100000)
        after = bytearray(before)
        after[10:14] = b"FIX!"
        after[70000:70002] = b"OK"
        original, patched = self.write("game.bin", before), self.write("game-new.bin", bytes(after))
        report = self.make_in_page(original, patched, "Page made")
        link = self.driver.find_elements(By.ID, "program-download")
        self.assertEqual(len(link), 1, report)
        self.assertIn("built patch.exe", report)  # as the user gets it, not where it was made
        program = self.write("made.exe", self.download(link[0], "patch.exe"))
        self.assertIn('kind = "write_at"', self.driver.find_element(By.ID, "made-toml").text)
        # The native tool applies it...
        code, result = self.tool_result(program, "game.bin", before)
        self.assertEqual(code, 0)
        self.assertTrue(result == bytes(after), "the tool did not make the patched file")
        # ...and so does the patch program itself, under Wine.
        target = self.write("game.bin", before)
        self.assertTrue(patched_by_the_program_under_wine(program, target))
        with open(target, "rb") as f:
            self.assertTrue(f.read() == bytes(after), "the patch program did not make the patched file")
        # ...and the page reads it back with its texts and its link.
        self.driver.find_element(By.ID, "program").send_keys(program)
        WebDriverWait(self.driver, 30).until(lambda d: "Page made" in d.find_element(By.ID, "package").text)
        link = self.driver.find_element(By.CSS_SELECTOR, "#package a")
        self.assertEqual((link.text, link.get_attribute("href")), ("Home $& $$", "http://example.org/"))

    def test_two_folders_make_a_program_for_every_changed_file(self):
        for side in ("old", "new"):
            os.makedirs(self.path(side + "/sub"))
        before = {"a.bin": os.urandom(5000), "sub/b.bin": os.urandom(7000), "same.bin": b"same" * 100}
        after = dict(before, **{"a.bin": b"A" + before["a.bin"][1:], "sub/b.bin": before["sub/b.bin"][:-2] + b"BB"})
        for name in before:
            self.write("old/" + name, before[name])
            self.write("new/" + name, after[name])
        self.driver.find_element(By.ID, "original-folder").send_keys(self.path("old"))
        self.driver.find_element(By.ID, "patched-folder").send_keys(self.path("new"))
        WebDriverWait(self.driver, 30).until(lambda d: d.find_element(By.ID, "build").is_enabled())
        self.driver.find_element(By.ID, "build").click()
        WebDriverWait(self.driver, 120).until(lambda d: d.find_elements(By.ID, "make-report"))
        link = self.driver.find_elements(By.ID, "program-download")
        self.assertEqual(len(link), 1, self.driver.find_element(By.ID, "make-report").text)
        program = self.write("folders.exe", self.download(link[0], "patch.exe"))
        # The tool applies it to a copy of the old folder: the new one comes out.
        shutil.copytree(self.path("old"), self.path("copy"))
        subprocess.run([TOOL, "apply", program, self.path("copy"), "--no-backup", "-q"], check=True)
        for name in before:
            with open(self.path("copy/" + name), "rb") as f:
                self.assertTrue(f.read() == after[name], name)


class FromDisk(PageTest):
    from_disk = True

    def test_the_page_opened_from_the_disk_patches_too(self):
        original = os.urandom(5000) + b"DEMO" + os.urandom(100)
        program = self.program("fix.exe", [("game.bin", original, FIX)])
        lines, links = self.apply_in_page(program, [self.write("game.bin", original)])
        self.assertEqual(len(links), 1, lines)
        self.assertTrue(self.download(links[0], "game.bin") == self.tool_result(program, "game.bin", original)[1])


class ChineseApply(PageTest):
    language = "zh-CN"

    def test_messages_follow_the_browsers_language(self):
        original = b"the right version " * 100
        program = self.program("fix.exe", [("game.bin", original, FIX)])
        lines, _ = self.apply_in_page(program, [self.write("game.bin", b"another version!! " * 100)])
        self.assertIn("CRC", lines[0])
        self.assertTrue(any("\u4e00" <= c <= "\u9fff" for c in lines[0]), lines[0])


if __name__ == "__main__":
    unittest.main()
