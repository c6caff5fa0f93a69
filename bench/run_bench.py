#!/usr/bin/env python3
"""Runs the benchmarks side by side with their baselines and prints, last,
one line per goal: NAME: RATIO (goal >= GOAL)."""
import glob
import os
import re
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
NATIVE_BENCH = os.path.join(ROOT, "build", "bench", "engine_bench")
WINE_BENCH = os.path.join(ROOT, "build", "win32", "engine-bench.exe")
TOOL = os.path.join(ROOT, "dist", "quillbrand")
WINE_TOOL = os.path.join(ROOT, "dist", "quillbrand.exe")
RUNTIME = os.path.join(ROOT, "dist", "quillbrand-runtime.exe")
PE_FILES = sorted(glob.glob("/usr/lib/i386-linux-gnu/wine/i386-windows/*.dll"))[:300]


def parse(output):
    figures = {}
    for line in output.splitlines():
        name, value = line.split()
        figures[name] = float(value)
    return figures


def engine_goals(figures, where):
    f = figures
    return [
        ("crc32_vs_zlib_" + where, f["crc32_quillbrand"] / f["crc32_zlib"], 1.0),
        ("findplain_4_vs_read_" + where, f["findplain_4"] / f["read_32k_blocks"], 1.0),
        ("findplain_16_vs_read_" + where, f["findplain_16"] / f["read_32k_blocks"], 1.0),
        ("findplain_pe_00_4_vs_read_" + where, f["findplain_pe_00_4"] / f["read_32k_blocks_pe"], 1.0),
        ("findplain_pe_00_16_vs_read_" + where, f["findplain_pe_00_16"] / f["read_32k_blocks_pe"], 1.0),
        ("findwildcard_vs_findplain_" + where, f["findwildcard_pe_16"] / f["findplain_pe_16"], 0.5),
        ("apply_plain_vs_read_" + where, f["apply_plain"] / f["read_32k_blocks_file"], 0.8),
        ("apply_wildcard_vs_read_" + where, f["apply_wildcard"] / f["read_32k_blocks_file"], 0.25),
        # Every byte of 64 MiB matches: at most 100 times the time of a pattern that matches none.
        ("apply_dense_vs_absent_" + where, f["apply_dense_64mib"] / f["apply_absent_64mib"], 0.01),
    ]


def timed(command):
    # Output to a pipe, not /dev/null: cmp stops at the first difference
    # when it sees its output go nowhere.
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start


def timed_with_memory(command):
    """Seconds and peak resident memory (MiB) of one run. GNU time starts
    the command itself: a child of this process would count the memory
    this process held when it was started."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        took = time.perf_counter() - start
        return took, int(report.read().split()[-1]) / 1024.0


def tool_goals(folder):
    size = 256 << 20
    original = os.path.join(folder, "original.bin")
    patched = os.path.join(folder, "patched.bin")
    target = os.path.join(folder, "target.bin")
    data = bytearray(os.urandom(size))
    with open(original, "wb") as f:
        f.write(data)
    for k in range(300):  # a few hundred scattered changes
        at = (k * 894_427) % (size - 16)
        data[at:at + 8] = b"PATCHED!"
    with open(patched, "wb") as f:
        f.write(data)
    del data
    program = os.path.join(folder, "patch.exe")
    best_cmp = best_diff = best_apply = best_dry = 1e9
    dry_memory = 0.0
    for _ in range(3):
        best_cmp = min(best_cmp, timed(["cmp", "-l", original, patched]))
        best_diff = min(best_diff, timed([TOOL, "diff", original, patched, "--build", program, "--runtime", RUNTIME]))
        subprocess.run(["cp", original, target], check=True)
        dry, memory = timed_with_memory([TOOL, "apply", program, target, "--dry-run"])
        best_dry, dry_memory = min(best_dry, dry), max(dry_memory, memory)
        best_apply = min(best_apply, timed([TOOL, "apply", program, target, "--no-backup"]))
    with open(target, "rb") as a, open(patched, "rb") as b:
        assert a.read() == b.read(), "apply did not reproduce the patched file"
    print("cmp %.3f s, diff %.3f s, apply %.3f s, dry run %.3f s using %.1f MiB (256 MiB)" %
          (best_cmp, best_diff, best_apply, best_dry, dry_memory))
    return [("diff_vs_cmp", best_cmp / best_diff, 0.5), ("apply_vs_cmp", best_cmp / best_apply, 0.5),
            # A dry run takes at most 1.2 times the real apply, in at most 32 MiB.
            ("apply_vs_dry_run", best_apply / best_dry, 1 / 1.2),
            ("dry_run_32mib_vs_peak_memory", 32.0 / dry_memory, 1.0)]


def write_pair(folder, size, changes):
    """A random file and a copy with `changes` scattered 8-byte changes."""
    original = os.path.join(folder, "original-%d.bin" % size)
    patched = os.path.join(folder, "patched-%d.bin" % size)
    data = bytearray(os.urandom(size))
    with open(original, "wb") as f:
        f.write(data)
    for k in range(changes):
        at = (k * 894_427) % (size - 16)
        data[at:at + 8] = b"PATCHED!"
    with open(patched, "wb") as f:
        f.write(data)
    return original, patched


def streaming_diff_goals(folder):
    """diff of a 512 MiB pair against cmp -l writing its list to a file, and its peak memory."""
    original, patched = write_pair(folder, 512 << 20, 300)
    listing = os.path.join(folder, "cmp-list.txt")
    best_cmp = best_diff = 1e9
    memory = 0.0
    for _ in range(3):
        start = time.perf_counter()
        with open(listing, "w") as out:
            subprocess.run(["cmp", "-l", original, patched], stdout=out)
        best_cmp = min(best_cmp, time.perf_counter() - start)
        took, used = timed_with_memory([TOOL, "diff", original, patched, "-o", os.path.join(folder, "d.toml")])
        best_diff, memory = min(best_diff, took), max(memory, used)
    for path in (original, patched, listing):
        os.remove(path)
    print("cmp -l %.3f s, diff %.3f s using %.1f MiB (512 MiB)" % (best_cmp, best_diff, memory))
    return [("diff_512mib_vs_cmp_list", best_cmp / best_diff, 1 / 1.5),
            ("diff_64mib_vs_peak_memory", 64.0 / memory, 1.0)]


def portable_diff_goals(folder):
    """diff --portable of a 64 MiB pair with 50 changes against a plain diff
    of the same pair, and the context lengths it chose."""
    original, patched = write_pair(folder, 64 << 20, 50)
    best_plain = best_portable = 1e9
    for _ in range(3):
        best_plain = min(best_plain, timed([TOOL, "diff", original, patched, "-o", os.path.join(folder, "plain.toml")]))
        best_portable = min(best_portable, timed([TOOL, "diff", original, patched, "--portable",
                                                  "-o", os.path.join(folder, "portable.toml")]))
    report = subprocess.run([TOOL, "diff", original, patched, "--portable", "-v", "-o",
                             os.path.join(folder, "portable.toml")], capture_output=True, text=True).stdout
    contexts = re.search(r"median (\d+), largest (\d+)", report)
    for path in (original, patched):
        os.remove(path)
    print("diff %.3f s, diff --portable %.3f s (64 MiB, 50 changes); context bytes: median %s, largest %s" %
          (best_plain, best_portable, contexts.group(1), contexts.group(2)))
    return [("diff_vs_portable_diff", best_plain / best_portable, 1 / 5.0)]


def wine_tool_goals(folder):
    """quillbrand.exe under Wine against the Linux tool, applying a 256 MiB
    patch. Each side's process start (its --version) is taken off, so that
    the figure compares the work, not Wine's start-up."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    from wine_session import WineSession
    original, patched = write_pair(folder, 256 << 20, 300)
    program = os.path.join(folder, "wine-patch.exe")
    target = os.path.join(folder, "wine-target.bin")
    subprocess.run([TOOL, "diff", original, patched, "--build", program, "--runtime", RUNTIME], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with WineSession() as session:
        server = subprocess.Popen(["wineserver", "-p"], env=session.env)
        wine = ["wine", WINE_TOOL]

        def best(command, prepare=None):
            fastest = 1e9
            for _ in range(3):
                if prepare:
                    prepare()
                start = time.perf_counter()
                subprocess.run(command, env=session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                fastest = min(fastest, time.perf_counter() - start)
            return fastest

        def fresh_target():
            # Written out before the clock starts: the apply flushes the
            # target, and the copy's own write-back is not the apply's work.
            subprocess.run(["cp", original, target], check=True)
            subprocess.run(["sync", target], check=True)

        linux = best([TOOL, "apply", program, target, "--no-backup"], fresh_target) - best([TOOL, "--version"])
        windows = best(wine + ["apply", program, target, "--no-backup"], fresh_target) - best(wine + ["--version"])
        subprocess.run(["wineserver", "-k"], env=session.env)
        server.wait(timeout=60)
    for path in (original, patched, program, target):
        os.remove(path)
    print("apply of 256 MiB, start-up taken off: Linux tool %.3f s, quillbrand.exe under Wine %.3f s" % (linux, windows))
    return [("wine_tool_apply_vs_linux_tool", linux / windows, 1 / 1.3)]


def package_toml(size, crc, entries):
    """A one-target package description that checks size and CRC-32."""
    text = ['[[target]]\nfile_name = "target.bin"\nexpected_size = %d\nexpected_crc = "%08X"\n'
            'check_size = true\ncheck_crc = true\n' % (size, crc)]
    for kind, offset, pattern, data in entries:
        text.append('[[target.entry]]\nkind = "%s"\noffset = %d\n' % (kind, offset))
        if pattern:
            text.append('pattern = "%s"\n' % pattern.hex(" "))
        text.append('data = "%s"\n' % data.hex(" "))
    return "".join(text)


def planted_target(path, size, patterns, copies):
    """Random bytes with each pattern planted `copies` times."""
    data = bytearray(os.urandom(size))
    for k, pattern in enumerate(patterns):
        for c in range(copies):
            at = ((k * copies + c) * 7_919_993 + 4096) % (size - 64)
            data[at:at + len(pattern)] = pattern
    with open(path, "wb") as f:
        f.write(data)
    return zlib.crc32(bytes(data))


def read_packages(folder, size, crc):
    """The three kinds of package the read is counted for."""
    patterns = [bytes([0xA0 + k]) + b"-PATTERN-%02d" % k for k in range(16)]
    writes = [("write_at", (k * 211_727) % (size - 8), b"", b"PATCHED!") for k in range(300)]
    one = [("replace_all", 0, patterns[0], b"REPLACED")]
    sixteen = [("replace_all", 0, p, b"REPLACED") for p in patterns]
    programs = {}
    for name, entries in (("writes", writes), ("one_search", one), ("sixteen_replace_all", sixteen)):
        description = os.path.join(folder, name + ".toml")
        with open(description, "w") as f:
            f.write(package_toml(size, crc, entries))
        programs[name] = os.path.join(folder, name + ".exe")
        subprocess.run([TOOL, "build", description, "-o", programs[name], "--runtime", RUNTIME], check=True,
                       stdout=subprocess.DEVNULL)
    return patterns, programs


STRACE_CALL = re.compile(r"^(\d+)\s+(?:read|pread64|readv|preadv2?)\(\d+<([^>]*)>")
STRACE_RESUMED = re.compile(r"^(\d+)\s+<\.\.\. (?:read|pread64|readv|preadv2?) resumed>")
STRACE_RETURN = re.compile(r"\)\s+=\s+(\d+)")


def bytes_read_from(command, target, env=None):
    """Bytes the command's processes read from target, from the system
    calls: a call another thread cut in two is joined again by its pid."""
    real = os.path.realpath(target)
    total = 0
    pending = {}
    with tempfile.NamedTemporaryFile("r") as log:
        subprocess.run(["strace", "-f", "-qq", "-y", "-s", "0", "-e", "trace=read,pread64,readv,preadv,preadv2",
                        "-o", log.name] + command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in log:
            call, resumed = STRACE_CALL.search(line), STRACE_RESUMED.search(line)
            if call and line.rstrip().endswith("<unfinished ...>"):
                pending[call.group(1)] = call.group(2)
                continue
            path = call.group(2) if call else pending.pop(resumed.group(1), None) if resumed else None
            returned = STRACE_RETURN.search(line)
            if path == real and returned:
                total += int(returned.group(1))
    return total


def one_read_goals(folder):
    """Bytes read from a 64 MiB target over its size, for the tool natively
    and quillbrand.exe under Wine, three packages, with and without a
    backup; then sixteen replace_all entries over 256 MiB against cat."""
    size = 64 << 20
    original = os.path.join(folder, "read-original.bin")
    target = os.path.join(folder, "target.bin")
    crc = planted_target(original, size, [bytes([0xA0 + k]) + b"-PATTERN-%02d" % k for k in range(16)], 4)
    patterns, programs = read_packages(folder, size, crc)
    goals = []
    session = None
    if os.path.exists(WINE_TOOL):
        sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
        from wine_session import WineSession
        session = WineSession()
        session.__enter__()
    try:
        sides = [("tool", lambda program: [TOOL, "apply", program, target], None)]
        if session:
            sides.append(("wine", lambda program: ["wine", WINE_TOOL, "apply", program, target], session.env))
        for side, command, env in sides:
            for name, program in programs.items():
                for backup in (False, True):
                    subprocess.run(["cp", original, target], check=True)
                    for leftover in (target + ".bak",):
                        if os.path.exists(leftover):
                            os.remove(leftover)
                    extra = [] if backup else ["--no-backup"]
                    read = bytes_read_from(command(program) + extra, target, env)
                    label = "read_amplification_%s_%s_%s" % (side, name, "backup" if backup else "no_backup")
                    print("%s: %d bytes read of %d" % (label, read, size))
                    goals.append((label, read / size, 1.01, "<="))
    finally:
        if session:
            session.__exit__(None, None, None)
    os.remove(original)

    # Time and memory: sixteen replace_all entries over 256 MiB in the page cache.
    size = 256 << 20
    crc = planted_target(original, size, patterns, 4)
    description = os.path.join(folder, "sixteen-256.toml")
    with open(description, "w") as f:
        f.write(package_toml(size, crc, [("replace_all", 0, p, b"REPLACED") for p in patterns]))
    program = os.path.join(folder, "sixteen-256.exe")
    subprocess.run([TOOL, "build", description, "-o", program, "--runtime", RUNTIME], check=True,
                   stdout=subprocess.DEVNULL)
    best_cat = best_apply = 1e9
    memory = 0.0
    for _ in range(3):
        subprocess.run(["cp", original, target], check=True)
        start = time.perf_counter()
        subprocess.run(["cat", target], stdout=subprocess.DEVNULL)
        best_cat = min(best_cat, time.perf_counter() - start)
        took, used = timed_with_memory([TOOL, "apply", program, target, "--no-backup"])
        best_apply, memory = min(best_apply, took), max(memory, used)
    for path in (original, target):
        os.remove(path)
    print("sixteen replace_all over 256 MiB: apply %.3f s using %.1f MiB, cat %.3f s" % (best_apply, memory, best_cat))
    goals.append(("replace_all_16_256mib_vs_cat", best_apply / best_cat, 6.0, "<="))
    goals.append(("replace_all_16_256mib_peak_memory_mib", memory, 64.0, "<="))
    return goals


def page_figures(folder):
    """The page's test of a 512 MiB target, timed, beside the native tool's
    apply of the same patch (both with the CRC-32 checked)."""
    result = subprocess.run(["/usr/bin/python3", "-m", "unittest", "test_page.LargeTarget"],
                            cwd=os.path.join(ROOT, "tests", "web"), capture_output=True, text=True)
    page = re.search(r"512 MiB in the page: ([0-9.]+) s", result.stdout + result.stderr)
    many = re.search(r"a million changes over 64 MiB in the page: ([0-9.]+) s", result.stdout + result.stderr)
    size = 512 << 20
    original = os.path.join(folder, "page-original.bin")
    target = os.path.join(folder, "big.bin")
    crc = planted_target(original, size, [b"DEMO"], 1)
    description = os.path.join(folder, "page.toml")
    with open(description, "w") as f:
        f.write(package_toml(size, crc, [("replace_all", 0, b"DEMO", b"demo")]).replace("target.bin", "big.bin"))
    program = os.path.join(folder, "page.exe")
    subprocess.run([TOOL, "build", description, "-o", program, "--runtime", RUNTIME], check=True,
                   stdout=subprocess.DEVNULL)
    best = 1e9
    for _ in range(3):
        subprocess.run(["cp", original, target], check=True)
        best = min(best, timed([TOOL, "apply", program, target, "--no-backup"]))
    for path in (original, target):
        os.remove(path)
    print("512 MiB: the page %s s (the browser's download included), the native tool %.2f s" %
          (page.group(1) if page else "(failed)", best))
    print("a million changes over 64 MiB: the page %s s (the download included)" % (many.group(1) if many else "(failed)"))


def main():
    goals = []
    with tempfile.TemporaryDirectory(prefix="quillbrand-bench-") as folder:
        native = subprocess.run([NATIVE_BENCH, folder] + PE_FILES, capture_output=True, text=True, check=True).stdout
        print("native:\n" + native)
        goals += engine_goals(parse(native), "native")
        if os.path.exists(WINE_BENCH):
            sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
            from wine_session import WineSession
            with WineSession() as session:
                args = [session.wine_path(folder)] + [session.wine_path(p) for p in PE_FILES]
                wine = session.run([WINE_BENCH] + args, timeout=1200).stdout.decode()
            print("wine (i686, as shipped):\n" + wine)
            goals += engine_goals(parse(wine), "wine")
        goals += tool_goals(folder)
        goals += streaming_diff_goals(folder)
        goals += portable_diff_goals(folder)
        if os.path.exists(WINE_TOOL):
            goals += wine_tool_goals(folder)
        goals += one_read_goals(folder)
        page_figures(folder)
    print()
    for name, ratio, goal, *direction in goals:
        at_most = direction == ["<="]
        met = ratio <= goal if at_most else ratio >= goal
        print("%s: %.2f (goal %s %.2f)%s" % (name, ratio, "<=" if at_most else ">=", goal, "" if met else "  MISSED"))


if __name__ == "__main__":
    main()
